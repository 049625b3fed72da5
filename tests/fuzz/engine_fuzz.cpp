// Parses arbitrary bytes with the compiled rules and with the table
// interpreter: both must hand over the same tokens and reductions in the same
// order and end with the same outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lexsyntax.h"
#include "reductiontrace.h"

namespace {

std::string record(const std::string& text, bool compiled) {
    nyLexSyntax p;
    p.compiledRules = compiled;
    ReductionTrace t;
    const bool ok = t.run(p, text);
    return t.tokenLines(text.c_str()) + t.reductionLines() + (ok ? "ok " : "error ") + std::to_string(t.failLine) +
           ":" + std::to_string(t.failColumn) + " " + std::to_string(t.failWord) + " " +
           std::to_string(t.badChars) + " " + std::to_string(t.overflows) + " " + std::to_string(t.syntaxErrors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (record(text, true) != record(text, false)) abort();
    return 0;
}
