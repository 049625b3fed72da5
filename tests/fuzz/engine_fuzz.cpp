// Parses arbitrary bytes with the compiled rules and with the table
// interpreter: both must hand over the same tokens and reductions in the same
// order and end with the same outcome. The compiled rules parse the text
// twice on one parser, the second time mostly replaying calls recorded the
// first time; a first byte below 32 also has the listener stop the parse
// after that many reductions.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lexsyntax.h"
#include "reductiontrace.h"

namespace {

std::string record(nyLexSyntax& p, const std::string& text, int stopAfter) {
    ReductionTrace t;
    t.stopAfter = stopAfter;
    const bool ok = t.run(p, text);
    std::string order;
    for (const ReductionTrace::Reduction& r : t.reductions) order += " " + std::to_string(r.tokensBefore);
    return t.tokenLines(text.c_str()) + t.reductionLines() + order + (ok ? " ok " : " error ") +
           std::to_string(t.failLine) + ":" + std::to_string(t.failColumn) + " " + std::to_string(t.failWord) + " " +
           std::to_string(t.badChars) + " " + std::to_string(t.overflows) + " " + std::to_string(t.syntaxErrors) +
           " " + std::to_string(t.reductionCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int stopAfter = size > 0 && data[0] < 32 ? int(data[0]) : -1;
    nyLexSyntax table;
    table.compiledRules = false;
    const std::string expected = record(table, text, stopAfter);
    nyLexSyntax compiled;
    if (record(compiled, text, -1) != record(table, text, -1)) abort();
    if (record(compiled, text, stopAfter) != expected) abort();
    return 0;
}
