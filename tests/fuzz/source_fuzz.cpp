// Parses arbitrary bytes as a quarn source file and builds its syntax tree;
// afterwards every syntax node must be back in the node pool.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "astnode.h"
#include "nylog.h"
#include "sourceprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Loading statements would read files of this machine: leave them to the unit tests.
    if (text.find("include") != std::string::npos || text.find("require") != std::string::npos) return 0;
    char* owned = new char[text.size() + 1];
    std::memcpy(owned, text.c_str(), text.size() + 1);
    {
        SourceRegistry registry;
        nySourceProcessor processor;
        registry.add("fuzz.brs", owned);
        AstNode root = processor.parseFile(&registry, "fuzz.brs");
        root.release();
    }
    if (nodePoolLiveCount() != 0) abort();
    return 0;
}
