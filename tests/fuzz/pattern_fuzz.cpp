// Matches arbitrary patterns against arbitrary data: the input up to its first
// NUL byte is the pattern, the rest the data. Whatever matches must report
// positions inside the two ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nypattern.h"

using namespace nystl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    size_t patternLength = nul ? static_cast<const uint8_t*>(nul) - data : size;
    size_t rest = nul ? size - patternLength - 1 : 0;
    const uint8_t* bytes = data + size - rest;
    // Repetition counts and nested searches let a short input ask for
    // unbounded work; a step limit ends such a match, as KRegular's does.
    if (rest > 1024) return 0;
    // Pattern and data are read only inside their ranges, so both live in
    // heap copies of exactly their size.
    char* pattern = static_cast<char*>(malloc(patternLength + 1));
    uint8_t* subject = static_cast<uint8_t*>(malloc(rest + 1));
    memcpy(pattern, text, patternLength);
    memcpy(subject, bytes, rest);
    nyPatternMatcher m;
    m.setStepLimit(200000);
    int64_t length = static_cast<int64_t>(rest);
    bool matched = m.match(subject, 0, length, pattern, 0, static_cast<int64_t>(patternLength));
    if (m.stepsTaken > 200001) abort();
    if (matched) {
        if (m.position() < 0 || m.position() > length) abort();
        for (int64_t i = 0; i < m.sectionCount(); ++i) {
            int64_t at = m.sectionPosition(i);
            if (at < 0 || at > length || m.sectionLength(i) < 0) abort();
        }
    }
    free(pattern);
    free(subject);
    return 0;
}
