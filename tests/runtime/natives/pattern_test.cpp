// Pattern and Pattern.Result natives: the option constants against the
// installed library's, the match loop over a table of patterns and texts,
// views derived from views that are gone, misuse, and backtracking that
// must end with the library's limit codes, on a thread with a small stack
// too.
#include <pcre.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

enum PatternInstance : uint32_t { P_CONSTRUCT, P_CONSTRUCT_OPTIONS, P_MATCH, P_FINALIZE };
enum PatternStatic : uint32_t { P_COMPILE, P_COMPILE_OPTIONS, P_TEST };
enum ResultOrdinal : uint32_t { R_GET, R_START, R_END, R_LENGTH, R_ERROR_CODE, R_FINALIZE };

struct Constant {
    const char* name;
    int32_t value;
};

// The runtime's table, in its order.
std::vector<Constant> runtimeConstants() {
    std::vector<Constant> constants;
#define VM_INT_CONSTANT(cls, name, value) \
    if (CLS_##cls == CLS_PATTERN) constants.push_back({name, int32_t(value)});
#include "builtinclasses.def"
#undef VM_INT_CONSTANT
    return constants;
}

TEST(PatternConstants, EqualTheLibraryOptionBitsOfTheSameNames) {
#define OPTION(name) {#name, PCRE_##name}
    const Constant library[] = {
        OPTION(CASELESS),        OPTION(MULTILINE),         OPTION(DOTALL),          OPTION(EXTENDED),
        OPTION(ANCHORED),        OPTION(DOLLAR_ENDONLY),    OPTION(EXTRA),           OPTION(NOTBOL),
        OPTION(NOTEOL),          OPTION(UNGREEDY),          OPTION(NOTEMPTY),        OPTION(UTF8),
        OPTION(UTF16),           OPTION(UTF32),             OPTION(NO_AUTO_CAPTURE), OPTION(NO_UTF8_CHECK),
        OPTION(NO_UTF16_CHECK),  OPTION(NO_UTF32_CHECK),    OPTION(AUTO_CALLOUT),    OPTION(PARTIAL_SOFT),
        OPTION(PARTIAL),         OPTION(NEVER_UTF),         OPTION(DFA_SHORTEST),    OPTION(NO_AUTO_POSSESS),
        OPTION(DFA_RESTART),     OPTION(FIRSTLINE),         OPTION(DUPNAMES),        OPTION(NEWLINE_CR),
        OPTION(NEWLINE_LF),      OPTION(NEWLINE_CRLF),      OPTION(NEWLINE_ANY),     OPTION(NEWLINE_ANYCRLF),
        OPTION(BSR_ANYCRLF),     OPTION(BSR_UNICODE),       OPTION(JAVASCRIPT_COMPAT), OPTION(NO_START_OPTIMIZE),
        OPTION(NO_START_OPTIMISE), OPTION(PARTIAL_HARD),    OPTION(NOTEMPTY_ATSTART), OPTION(UCP),
    };
#undef OPTION
    std::vector<Constant> runtime = runtimeConstants();
    ASSERT_EQ(runtime.size(), sizeof library / sizeof library[0]);
    for (size_t i = 0; i < runtime.size(); ++i) {
        EXPECT_STREQ(runtime[i].name, library[i].name) << i;
        EXPECT_EQ(runtime[i].value, library[i].value) << library[i].name;
    }
}

class PatternNatives : public NativesFixture {
protected:
    ValueSlot pattern;

    void TearDown() override {
        pattern.clear();
        NativesFixture::TearDown();
    }

    static void setText(ValueSlot& slot, const std::string& text) { slot.setString(text.data(), text.size()); }

    // A new Pattern made by the one-argument or two-argument constructor;
    // "" when it compiled, else what was raised.
    std::string construct(const char* regx, int options = -1) {
        pattern.clear();
        auto* cls = static_cast<Class*>(globalSlot(CLS_PATTERN)->asObject());
        EXPECT_NE(cls, nullptr);
        EXPECT_TRUE(cls->newInstance(ctx, pattern));
        ValueSlot args[2], result;
        if (regx) setText(args[0], regx);
        args[1].setInt(options);
        bool returned = callInstance(CLS_PATTERN, options < 0 ? P_CONSTRUCT : P_CONSTRUCT_OPTIONS, pattern, args,
                                     options < 0 ? 1 : 2, result);
        std::string what = returned ? "" : takeRaised();
        result.clear();
        args[0].clear();
        return what;
    }

    void match(const std::string& text, int options, ValueSlot& result) {
        ValueSlot args[2];
        setText(args[0], text);
        args[1].setInt(options);
        ASSERT_TRUE(callInstance(CLS_PATTERN, P_MATCH, pattern, args, 2, result));
        ASSERT_NE(result.object(), nullptr);
        args[0].clear();
    }

    int64_t call(ValueSlot& view, uint32_t ordinal) {
        ValueSlot result;
        EXPECT_TRUE(callInstance(CLS_PATTERN_RESULT, ordinal, view, nullptr, 0, result));
        int64_t value = result.integerValue();
        result.clear();
        return value;
    }

    // get(index): true with the view in `out` (nil when none is stored),
    // false with the exception taken.
    bool get(ValueSlot& view, int64_t index, ValueSlot& out, std::string* raised = nullptr) {
        ValueSlot args[1];
        args[0].setInt(index);
        out.clear();
        if (callInstance(CLS_PATTERN_RESULT, R_GET, view, args, 1, out)) return true;
        std::string what = takeRaised();
        if (raised) *raised = what;
        return false;
    }

    // The all-matches view as text: "start..end" of every span of every
    // match ("-" for an unset group), matches separated by " | ", then the
    // error code.
    std::string render(ValueSlot& all) {
        std::string text;
        int64_t matches = call(all, R_LENGTH);
        for (int64_t i = 0; i < matches; ++i) {
            ValueSlot one;
            EXPECT_TRUE(get(all, i, one));
            if (i) text += " | ";
            int64_t spans = call(one, R_LENGTH);
            for (int64_t k = 0; k < spans; ++k) {
                ValueSlot span;
                EXPECT_TRUE(get(one, k, span));
                if (k) text += " ";
                if (span.object() == nullptr) text += "-";
                else text += std::to_string(call(span, R_START)) + ".." + std::to_string(call(span, R_END));
                span.clear();
            }
            one.clear();
        }
        return text + " ; " + std::to_string(call(all, R_ERROR_CODE));
    }

    std::string matchAll(const char* regx, const std::string& text, int compileOptions = 0, int matchOptions = 0) {
        std::string made = construct(regx, compileOptions);
        if (!made.empty()) return made;
        ValueSlot all;
        match(text, matchOptions, all);
        std::string rendered = render(all);
        all.clear();
        return rendered;
    }

    bool test(const char* text, const char* regex, int options, bool whole) {
        ValueSlot args[4], result;
        if (text) setText(args[0], text);
        if (regex) setText(args[1], regex);
        args[2].setInt(options);
        args[3].setBool(whole);
        EXPECT_TRUE(callStatic(CLS_PATTERN, P_TEST, args, 4, result));
        bool answer = result.asBool();
        args[0].clear();
        args[1].clear();
        return answer;
    }
};

TEST_F(PatternNatives, MatchLoopFindsEveryMatchAndAlwaysAdvances) {
    const std::string helloUtf8 = "h\xC3\xA9\xC3\xA9";
    const struct {
        const char* regx;
        std::string text;
        int compileOptions;
        int matchOptions;
        const char* expected;
    } cases[] = {
        {"([a-z]+)-([0-9]+)", "ab-12 cd-34 ef-56", 0, 0, "0..5 0..2 3..5 | 6..11 6..8 9..11 | 12..17 12..14 15..17 ; 3"},
        // Unset groups: the trailing one is not reported, a middle one is.
        {"(k)(v)?", "kv k", 0, 0, "0..2 0..1 1..2 | 3..4 3..4 ; 2"},
        {"(a)?(b)", "b", 0, 0, "0..1 - 0..1 ; 3"},
        // Empty matches step one byte, or one character in UTF-8 mode.
        {"x*", "ab", 0, 0, "0..0 | 1..1 | 2..2 ; 1"},
        {"x*", "", 0, 0, "0..0 ; 1"},
        {"x*", helloUtf8, PCRE_UTF8, 0, "0..0 | 1..1 | 3..3 | 5..5 ; 1"},
        {"x*", helloUtf8, 0, 0, "0..0 | 1..1 | 2..2 | 3..3 | 4..4 | 5..5 ; 1"},
        // A match that ends before the text: the last round finds nothing.
        {"a", "aab", 0, 0, "0..1 | 1..2 ; -1"},
        {"z", "abc", 0, 0, " ; -1"},
        // Compile options at compile time; a match option; a compile option
        // passed to the matcher is refused by it.
        {"abc", "ABC", PCRE_CASELESS, 0, "0..3 ; 1"},
        {"^a", "aa", 0, PCRE_NOTBOL, " ; -1"},
        {"abc", "abc", 0, PCRE_CASELESS, " ; -3"},
        // The unchecked-UTF-8 bit is dropped: invalid text is reported.
        {"a", "\xFF" "a", PCRE_UTF8 | PCRE_NO_UTF8_CHECK, PCRE_NO_UTF8_CHECK, " ; -10"},
        // \K in a lookahead reports a match that ends before it starts.
        {"(?=ab\\K)", "abab", 0, 0, "2..0 | 4..2 ; -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchAll(c.regx, c.text, c.compileOptions, c.matchOptions), c.expected) << c.regx << " on " << c.text;
}

TEST_F(PatternNatives, ViewsReportSpansAndBounds) {
    ASSERT_EQ(construct("([a-z]+)-([0-9]+)"), "");
    ValueSlot all, one, span, none;
    match("ab-12 cd-34", 0, all);
    EXPECT_EQ(call(all, R_START), 0);
    EXPECT_EQ(call(all, R_END), 5);  // the first match's whole span
    ASSERT_TRUE(get(all, 1, one));
    EXPECT_EQ(call(one, R_START), 6);
    EXPECT_EQ(call(one, R_END), 11);  // span 0, not the last group's end
    EXPECT_EQ(call(one, R_LENGTH), 3);
    // The top-level node's code: the last match reached the end of the text.
    EXPECT_EQ(call(one, R_ERROR_CODE), 3);
    ASSERT_TRUE(get(one, 2, span));
    EXPECT_EQ(call(span, R_LENGTH), 2);
    EXPECT_EQ(call(span, R_ERROR_CODE), 3);
    // A span view has no parts, whatever the index.
    for (int64_t index : {0, -1, 7}) {
        ASSERT_TRUE(get(span, index, none));
        EXPECT_EQ(none.object(), nullptr) << index;
    }
    std::string raised;
    for (ValueSlot* view : {&all, &one})
        for (int64_t index : {int64_t(-1), call(*view, R_LENGTH), int64_t(INT32_MIN)}) {
            EXPECT_FALSE(get(*view, index, none, &raised)) << index;
            EXPECT_EQ(raised, "illegal: out of bound");
        }
    none.clear();
    all.clear();
    one.clear();
    span.clear();

    ValueSlot empty;
    match("nothing", 0, empty);
    EXPECT_EQ(call(empty, R_LENGTH), 0);
    EXPECT_EQ(call(empty, R_START), -1);
    EXPECT_EQ(call(empty, R_END), -1);
    empty.clear();
}

TEST_F(PatternNatives, DerivedViewsOutliveTheViewsTheyCameFrom) {
    ASSERT_EQ(construct("(\\w)(\\w)"), "");
    ValueSlot all, one, span;
    match("abcd", 0, all);
    ASSERT_TRUE(get(all, 1, one));
    ASSERT_TRUE(get(one, 2, span));
    // Finalized first, then dropped: the later views keep the data alive.
    ValueSlot ignored;
    EXPECT_TRUE(callInstance(CLS_PATTERN_RESULT, R_FINALIZE, all, nullptr, 0, ignored));
    all.clear();
    one.clear();
    pattern.clear();
    EXPECT_EQ(call(span, R_START), 3);
    EXPECT_EQ(call(span, R_END), 4);
    EXPECT_EQ(call(span, R_ERROR_CODE), 3);
    span.clear();
}

TEST_F(PatternNatives, FinalizedObjectsRefuseOrAnswerTheNoPatternResult) {
    ASSERT_EQ(construct("a"), "");
    ValueSlot all, result;
    match("aa", 0, all);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(callInstance(CLS_PATTERN_RESULT, R_FINALIZE, all, nullptr, 0, result));
    for (uint32_t ordinal : {R_START, R_END, R_LENGTH, R_ERROR_CODE}) {
        EXPECT_FALSE(callInstance(CLS_PATTERN_RESULT, ordinal, all, nullptr, 0, result)) << ordinal;
        EXPECT_EQ(takeRaised(), "illegal: result is nilptr");
    }
    ValueSlot none;
    EXPECT_FALSE(get(all, 0, none));
    all.clear();

    for (int i = 0; i < 2; ++i) EXPECT_TRUE(callInstance(CLS_PATTERN, P_FINALIZE, pattern, nullptr, 0, result));
    match("aa", 0, all);
    EXPECT_EQ(render(all), " ; -2");
    all.clear();
}

TEST_F(PatternNatives, CompileErrorsAndNilArguments) {
    const struct {
        const char* regx;
        const char* raised;
    } cases[] = {
        {"a(b", "illegal: compile error: missing ), on offset:3"},
        {"*", "illegal: compile error: nothing to repeat, on offset:0"},
        {nullptr, "illegal: args is nilptr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(construct(c.regx), c.raised);
        EXPECT_EQ(construct(c.regx, PCRE_CASELESS), c.raised);
        ValueSlot args[1], result;
        if (c.regx) setText(args[0], c.regx);
        EXPECT_FALSE(callStatic(CLS_PATTERN, P_COMPILE, args, 1, result));
        EXPECT_EQ(takeRaised(), c.raised);
        args[0].clear();
    }
    // The library reads a pattern up to a NUL: such a text is refused, not
    // compiled short.
    ValueSlot args[2], result;
    setText(args[0], std::string("ab\0c", 4));
    args[1].setInt(0);
    EXPECT_FALSE(callStatic(CLS_PATTERN, P_COMPILE_OPTIONS, args, 2, result));
    EXPECT_EQ(takeRaised(), "illegal: compile error: NUL byte in pattern, on offset:2");
    // Undefined option bits are the library's compile error.
    args[0].clear();
    setText(args[0], "a");
    args[1].setInt(int32_t(0x40000000));
    EXPECT_FALSE(callStatic(CLS_PATTERN, P_COMPILE_OPTIONS, args, 2, result));
    EXPECT_EQ(takeRaised().rfind("illegal: compile error: ", 0), 0u);
    args[0].clear();
}

TEST_F(PatternNatives, CompileMakesAPatternThatMatches) {
    ValueSlot args[2], made, all;
    setText(args[0], "B+");
    args[1].setInt(PCRE_CASELESS);
    ASSERT_TRUE(callStatic(CLS_PATTERN, P_COMPILE_OPTIONS, args, 2, made));
    ASSERT_NE(made.object(), nullptr);
    pattern.assign(made);
    made.clear();
    match("abbc", 0, all);
    EXPECT_EQ(render(all), "1..3 ; -1");
    all.clear();
    args[0].clear();
}

TEST_F(PatternNatives, TestTakesMatchOptionsAndAWholeTextFlag) {
    const struct {
        const char* text;
        const char* regex;
        int options;
        bool whole;
        bool expected;
    } cases[] = {
        {"xx abc yy", "b+c", 0, false, true},
        {"xx abc yy", "b+c", 0, true, false},
        {"abc", "a.c", 0, true, true},
        {"abcabc", "abc", 0, true, false},
        {"", "x*", 0, true, true},
        {"ABC", "abc", PCRE_CASELESS, false, false},  // a compile option: the matcher refuses it
        {"abc", "^abc", PCRE_NOTBOL, false, false},
        {"abc", "(?i)ABC", 0, true, true},
        {"abc", "a(", 0, false, false},
        {nullptr, "a", 0, false, false},
        {"a", nullptr, 0, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test(c.text, c.regex, c.options, c.whole), c.expected)
            << (c.text ? c.text : "nil") << " ~ " << (c.regex ? c.regex : "nil");
}

// Backtracking that would take for ever, and a group repeated once per
// character of the text, which without a depth limit would run off the
// stack (100000 frames of about 500 bytes).
struct Runaway {
    PatternNatives* fixture;
    int64_t backtrackCode = 0;
    int64_t backtrackMatches = -1;
    bool backtrackTested = true;
    int64_t deepCode = 0;
    bool deepTested = true;
};

class PatternLimits : public PatternNatives {
protected:
    void limitCode(const char* regx, const std::string& text, int64_t& code, int64_t* matches, bool& tested) {
        ASSERT_EQ(construct(regx), "");
        ValueSlot all;
        match(text, 0, all);
        if (matches) *matches = call(all, R_LENGTH);
        code = call(all, R_ERROR_CODE);
        all.clear();
        tested = test(text.c_str(), regx, 0, false);
    }

    void runaway(Runaway& r) {
        std::string text(100000, 'a');
        limitCode("(a+)+$", text + "b", r.backtrackCode, &r.backtrackMatches, r.backtrackTested);
        limitCode("(a|b)*c", text + "c", r.deepCode, nullptr, r.deepTested);
    }

    static void* onSmallStack(void* argument) {
        auto* r = static_cast<Runaway*>(argument);
        static_cast<PatternLimits*>(r->fixture)->runaway(*r);
        return nullptr;
    }

    static void expectLimited(const Runaway& r) {
        EXPECT_EQ(r.backtrackMatches, 0);
        EXPECT_TRUE(r.backtrackCode == PCRE_ERROR_MATCHLIMIT || r.backtrackCode == PCRE_ERROR_RECURSIONLIMIT)
            << r.backtrackCode;
        EXPECT_FALSE(r.backtrackTested);
        EXPECT_EQ(r.deepCode, PCRE_ERROR_RECURSIONLIMIT);
        EXPECT_FALSE(r.deepTested);
    }
};

TEST_F(PatternLimits, RunawayMatchesEndWithALimitCode) {
    Runaway here{this};
    runaway(here);
    expectLimited(here);

    // A thread with a small stack, as a host's thread attached to the
    // runtime may have: the depth limit follows the room it has.
    Runaway small{this};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, onSmallStack, &small), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    expectLimited(small);
}

}  // namespace
}  // namespace quarnvm
