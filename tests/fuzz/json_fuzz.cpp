// Parses arbitrary bytes as JSON; whatever parses must print, re-parse and free cleanly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nyjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    JsonItem* item = json_parse(text.c_str());
    if (!item) return 0;
    char* printed = json_print(item);
    char* compact = json_print_compact(item);
    if (compact) {
        // A printed document must read back.
        JsonItem* again = json_parse(compact);
        if (!again) abort();
        json_release(again);
    }
    json_free(printed);
    json_free(compact);
    JsonItem* copy = json_duplicate(item, 1);
    json_release(copy);
    json_release(item);
    std::string minified = text;
    json_minify(minified.data());
    return 0;
}
