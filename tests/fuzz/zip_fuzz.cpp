// Opens arbitrary bytes as a zip archive and reads every entry it lists.
#include <cstdint>
#include <cstdlib>

#include "nyzip.h"

using namespace nystl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyByteStream in(data, size);
    nyZipArchive archive;
    if (!archive.open(&in)) {
        if (archive.entryCount() != 0) abort();
        return 0;
    }
    static uint8_t buffer[70000];
    // Inflated output is bounded so that a small input cannot make a run
    // crawl through gigabytes.
    int64_t budget = 4 << 20;
    for (uint64_t i = 0; i < archive.entryCount() && budget > 0; ++i) {
        nyZipEntry local;
        if (archive.entryAt(i)->openForRead(local) != 0 || !local.beginRead()) continue;
        for (int32_t piece = 1; budget > 0; piece = piece * 3 % 65521 + 1) {
            int32_t n = local.read(buffer, piece);
            if (n > piece) abort();
            if (n <= 0) break;
            budget -= n;
        }
        local.close();
    }
    archive.close();
    return 0;
}
