// Pattern texts and subjects through Pattern's natives, as a program reaches
// them: the first byte picks compile and match options, the pattern runs up
// to the first NUL byte and the subject is the rest (its first 32 bytes).  A pattern either
// compiles or raises; every match, span and group of the result is read,
// the views are dropped in an awkward order, and `test` runs the same pair.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "natives_runtime.h"

using namespace quarnvm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativesRuntime vm;
    static NativeFunction compile = NativesRuntime::staticNative(CLS_PATTERN, 1);
    static NativeFunction test = NativesRuntime::staticNative(CLS_PATTERN, 2);
    static NativeFunction match = NativesRuntime::instanceNative(CLS_PATTERN, 2);
    static NativeFunction finalize = NativesRuntime::instanceNative(CLS_PATTERN, 3);
    static NativeFunction get = NativesRuntime::instanceNative(CLS_PATTERN_RESULT, 0);
    static NativeFunction length = NativesRuntime::instanceNative(CLS_PATTERN_RESULT, 3);
    static NativeFunction start = NativesRuntime::instanceNative(CLS_PATTERN_RESULT, 1);
    static NativeFunction end = NativesRuntime::instanceNative(CLS_PATTERN_RESULT, 2);
    static NativeFunction code = NativesRuntime::instanceNative(CLS_PATTERN_RESULT, 4);
    if (!compile || !test || !match || !finalize || !get || !length || !start || !end || !code) abort();
    if (size == 0) return 0;
    // Caseless, multiline, dot-all, extended, UTF-8, ungreedy; match-time
    // not-empty and partial.
    static const int32_t kCompileBits[] = {0x1, 0x2, 0x4, 0x8, 0x800, 0x200};
    static const int32_t kMatchBits[] = {0x400, 0x8000};
    int32_t compileOptions = 0, matchOptions = 0;
    for (int i = 0; i < 6; ++i)
        if (data[0] & (1 << i)) compileOptions |= kCompileBits[i];
    for (int i = 0; i < 2; ++i)
        if (data[0] & (1 << (6 + i))) matchOptions |= kMatchBits[i];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const void* nul = std::memchr(rest, 0, restSize);
    const size_t patternSize = nul ? size_t(static_cast<const char*>(nul) - rest) : restSize;
    const std::string regx(rest, patternSize);
    std::string subject = nul ? std::string(rest + patternSize + 1, restSize - patternSize - 1) : regx;
    // Each successful round of the match loop may use the whole step limit:
    // a short subject keeps one input within the fuzzer's time limit.
    if (subject.size() > 32) subject.resize(32);

    Context* ctx = vm.ctx;
    ValueSlot args[4], pattern, all, scratch;
    args[0].setString(regx.data(), regx.size());
    args[1].setInt(compileOptions);
    compile(ctx, &scratch, args, 2, &pattern);
    if (ctx->unwinding) {
        vm.clearRaised();
    } else {
        args[0].setString(subject.data(), subject.size());
        args[1].setInt(matchOptions);
        match(ctx, &pattern, args, 2, &all);
        ValueSlot n, one, span, last;
        length(ctx, &all, nullptr, 0, &n);
        code(ctx, &all, nullptr, 0, &scratch);
        const int64_t matches = n.integerValue();
        for (int64_t i = 0; i < matches && i < 64; ++i) {
            args[2].setInt(i);
            get(ctx, &all, &args[2], 1, &one);
            ValueSlot spans;
            length(ctx, &one, nullptr, 0, &spans);
            for (int64_t k = -1; k <= spans.integerValue(); ++k) {
                args[2].setInt(k);
                get(ctx, &one, &args[2], 1, &span);
                if (ctx->unwinding) vm.clearRaised();  // the two indexes out of bound
                if (span.object()) {
                    start(ctx, &span, nullptr, 0, &scratch);
                    end(ctx, &span, nullptr, 0, &scratch);
                    last.assign(span);
                }
            }
            one.clear();
        }
        // The top view goes first; the last span view keeps it alive.
        all.clear();
        finalize(ctx, &pattern, nullptr, 0, &scratch);
        if (last.object()) length(ctx, &last, nullptr, 0, &scratch);
        last.clear();
        span.clear();
    }
    args[0].setString(subject.data(), subject.size());
    args[1].setString(regx.data(), regx.size());
    args[2].setInt(matchOptions);
    args[3].setBool(data[0] & 1);
    test(ctx, &scratch, args, 4, &scratch);
    for (ValueSlot& a : args) a.clear();
    pattern.clear();
    scratch.clear();
    return 0;
}
