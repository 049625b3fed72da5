/*
 * Checks the pattern matcher, which walks a text pattern over a range of bytes and reports a
 * status, the end position, the matched sections and the values captured under letters. A table of
 * patterns, data and expected outcomes drives the first test. The later ones cover the mapping of
 * sections back to the pattern, ranges inside larger buffers, deep nesting, the step limit and
 * capture sets. The status is 0 for a match, -1 for data that does not fit, -2 for a pattern that
 * is bad or refused, and -3 when the step limit ends the match.
 */
#include "nypattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace nystl;

namespace {

// Bytes from pairs of hex digits; anything else between them is ignored.
std::string hexbytes(const char* hex) {
    std::string out;
    // Holds the first digit of a pair until the second arrives, or -1 when none is waiting. It
    // survives ignored characters, and a last digit without a partner is dropped.
    int hi = -1;
    for (const char* p = hex; *p; ++p) {
        int v = -1;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// One table row. An empty section list means that the sections are not compared, not that there
// are none, and captures are compared just for the letters listed.
struct Case {
    const char* pattern;
    std::string data;
    int32_t status;
    int64_t position;                                   // checked when status is 0
    std::vector<std::pair<int64_t, int64_t>> sections;  // data position, length; checked when status is 0
    std::vector<std::pair<char, int64_t>> captures;
};

// A field takes its length from the <len:...> after it, and the final skip takes its length from
// the capture l. With a payload of 3 bytes the frame ends at 2 + 2 + 4 + 4 + 3 = 15.
const char* kFrame = "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:4>{l:LEBB}<len:4>*<len:l>";

// In a byte sequence each operator tests one byte. Over 42 41 41 03 01 41, !41 passes because 42
// differs, <42 and >40 because 41 lies between them, &01 and |00 because the result is not zero,
// and ~BE because the complement of BE is 41.
std::vector<Case> cases() {
    std::string spaces41 = hexbytes("20 20 41");
    // Some results are easy to misread. A nine-byte little-endian field folds its ninth byte onto
    // the first, so 01 and 02 give 3, while the big-endian one loses its leading FF. Twenty ones
    // do not fit in 64 signed bits and fail. Subtraction groups from the left, so 10-2-3 is 5. A
    // letter without a capture reads as 0, which makes 4/a a division by zero. In the last row
    // each repetition records two sections, so 200 of them would need 400 where 256 are allowed.
    return {
        // The debugger's frame: marker, command, value, length, payload.
        {kFrame, hexbytes("FF FE 01 00 05 00 00 00 03 00 00 00 61 62 63"), 0, 15,
         {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 3}}, {{'c', 1}, {'t', 5}, {'l', 3}}},
        {kFrame, hexbytes("FF FE 01 00 05 00 00 00 03 00 00 00 61 62"), -1, 0, {}, {}},
        // Byte sequences: a mismatch fails; data running out after a match succeeds.
        {"[FFFE]", hexbytes("FF FD"), -1, 0, {}, {}},
        {"[FFFE]", hexbytes("FF"), 0, 1, {{0, 1}}, {}},
        {"[fffe]", hexbytes("FF FE 00"), 0, 2, {{0, 2}}, {}},
        {"[FFFE]", "", -1, 0, {}, {}},
        {"[]", "x", 0, 0, {{0, 0}}, {}},
        {"[F]", "x", -1, 0, {}, {}},
        {"[!41<42>40&01|00~BE]", hexbytes("42 41 41 03 01 41"), 0, 6, {{0, 6}}, {}},
        {"[^41]", hexbytes("41"), -1, 0, {}, {}},
        {"[<41]", hexbytes("41"), -1, 0, {}, {}},
        {"[>41]", hexbytes("41"), -1, 0, {}, {}},
        {"[&0F]", hexbytes("F0"), -1, 0, {}, {}},
        {"[|00]", hexbytes("00"), -1, 0, {}, {}},
        {"[~41]", hexbytes("41"), -1, 0, {}, {}},
        // Fields: ASCII decimal (leading 0 = octal), hex, reversed; binary endianness.
        {"{a:A}<len:3>", "017", 0, 3, {{0, 3}}, {{'a', 15}}},
        {"{a:A}<len:3>", "117", 0, 3, {{0, 3}}, {{'a', 117}}},
        {"{a:A}<len:3>", "-12", 0, 3, {{0, 3}}, {{'a', -12}}},
        {"{a:AH}<len:3>", "0fF", 0, 3, {{0, 3}}, {{'a', 255}}},
        {"{a:AH}<len:4>", "0x1g", 0, 4, {{0, 4}}, {{'a', 1}}},
        {"{a:AR}<len:3>", "123", 0, 3, {{0, 3}}, {{'a', 321}}},
        {"{a:A}<len:20>", std::string(20, '1'), -1, 0, {}, {}},
        {"{a:BE}<len:2>", hexbytes("12 34"), 0, 2, {{0, 2}}, {{'a', 0x1234}}},
        {"{a:XX}<len:2>", hexbytes("12 34"), 0, 2, {{0, 2}}, {{'a', 0x3412}}},
        {"{a:LB}<len:1>", hexbytes("12"), 0, 1, {{0, 1}}, {{'a', 0x21}}},
        {"{a:BE}<len:9>", hexbytes("FF 01 02 03 04 05 06 07 08"), 0, 9, {{0, 9}}, {{'a', 0x0102030405060708}}},
        {"{a:LE}<len:9>", hexbytes("01 00 00 00 00 00 00 00 02"), 0, 9, {{0, 9}}, {{'a', 3}}},
        {"{A:BE}<len:1>", hexbytes("07"), 0, 1, {{0, 1}}, {{'a', 7}}},
        {"{a:BE}", "", 0, 0, {{0, 0}}, {{'a', 0}}},
        {"{a:BE}<len:3>", hexbytes("01 02"), -1, 0, {}, {}},
        {"{a:BE}<len:1,min:2>", hexbytes("01"), -1, 0, {}, {}},
        {"{a:BE}<len:1,max:2>", hexbytes("03"), -1, 0, {}, {}},
        {"{a:BE}<len:1,min:2,max:3>", hexbytes("03"), 0, 1, {{0, 1}}, {{'a', 3}}},
        // Searches: '.' records no section, '*' records the skipped bytes.
        {".[41]", spaces41, 0, 3, {{2, 1}}, {}},
        {"*[41]", spaces41, 0, 3, {{0, 2}, {2, 1}}, {}},
        {".[42]", spaces41, -1, 0, {}, {}},
        {".{a:BE}<len:1,min:5>", hexbytes("01 02 07"), 0, 3, {{2, 1}}, {{'a', 7}}},
        // Alternatives: the element after '|' runs only when the one before failed.
        {"[41]|[42]", hexbytes("42"), 0, 1, {{0, 1}}, {}},
        {"[41]|[42]", hexbytes("43"), -1, 0, {}, {}},
        {"[41]|[42]|[43]", hexbytes("43"), 0, 1, {{0, 1}}, {}},
        {"[41]|[42][43]", hexbytes("41 43"), 0, 2, {{0, 1}, {1, 1}}, {}},
        {"([41][42])|([41][43])", hexbytes("41 43"), 0, 2, {{0, 1}, {1, 1}}, {}},
        {"[41]|?<bad:1>", hexbytes("41"), 0, 1, {{0, 1}}, {}},
        // Groups, separators, repetition and skips.
        {"({a:BE}<len:1>)*<len:a>[FF]", hexbytes("02 00 00 FF"), 0, 4, {{0, 1}, {1, 2}, {3, 1}}, {{'a', 2}}},
        {"[41]&[42]", hexbytes("41 42"), 0, 2, {{0, 1}, {1, 0}, {1, 1}}, {}},
        {"?<rep:3>", hexbytes("01 02"), -1, 0, {}, {}},
        {"?<rep:3>", hexbytes("01 02 03"), 0, 3, {{0, 1}, {1, 1}, {2, 1}}, {}},
        {"{n:BE}<len:1>?<rep:n>[FF]", hexbytes("03 AA BB CC FF"), 0, 5, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}},
         {{'n', 3}}},
        {"?<rep:256>", std::string(256, 'x'), 0, 256, {}, {}},
        {"*<len:2+3*2>", std::string(10, 'x'), 0, 8, {{0, 8}}, {}},
        {"*<len:(2+3)*2>", std::string(10, 'x'), 0, 10, {{0, 10}}, {}},
        {"*<len:10-2-3>", std::string(10, 'x'), 0, 5, {{0, 5}}, {}},
        {"*<len:7/2>", std::string(10, 'x'), 0, 3, {{0, 3}}, {}},
        {"*<len: -2--5>", std::string(10, 'x'), 0, 3, {{0, 3}}, {}},
        {"*<len:-1>", std::string(10, 'x'), -1, 0, {}, {}},
        {"*<len:11>", std::string(10, 'x'), -1, 0, {}, {}},
        // Bad patterns.
        {"[41]*", "A", -2, 0, {}, {}},
        {"a[41]", "A", -2, 0, {}, {}},
        {"", "A", -2, 0, {}, {}},
        {"[41", "A", -2, 0, {}, {}},
        {"([41]", "A", -2, 0, {}, {}},
        {"{ab:BE}<len:1>", "A", -2, 0, {}, {}},
        {"{:BE}<len:1>", "A", -2, 0, {}, {}},
        {"?<foo:1>", "A", -2, 0, {}, {}},
        {"?<len:1", "A", -2, 0, {}, {}},
        {"?<len1>", "A", -2, 0, {}, {}},
        {".?<foo:1>", "AB", -2, 0, {}, {}},
        // Refused: division by zero and a 257th section.
        {"*<len:4/a>", std::string(10, 'x'), -2, 0, {}, {}},
        {"{a:BE}<len:1>*<len:8/(a-1)>", hexbytes("01 00 00"), -2, 0, {}, {}},
        {"?<rep:257>", std::string(300, 'x'), -2, 0, {}, {}},
        {"(?[41])<rep:200>", std::string(400, 'A'), -2, 0, {}, {}},
    };
}

TEST(PatternMatcher, EdgeCaseTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " over " + std::to_string(c.data.size()) + " bytes");
        // A new matcher for each row keeps captures and sections of earlier rows out of this one.
        nyPatternMatcher m;
        auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        // Both ranges are passed as buffer, start and length.
        bool ok = m.match(data, 0, static_cast<int64_t>(c.data.size()), c.pattern, 0,
                          static_cast<int64_t>(std::strlen(c.pattern)));
        EXPECT_EQ(m.errorCode(), c.status);
        EXPECT_EQ(ok, c.status == 0);
        EXPECT_EQ(m.succeeded(), c.status == 0);
        if (c.status != 0) {
            // A failed match leaves nothing of the attempt behind.
            EXPECT_EQ(m.sectionCount(), 0);
            EXPECT_EQ(m.firstSectionPosition(), -1);
            for (char l = 'a'; l <= 'z'; ++l) EXPECT_EQ(m.namedCapture(l), 0);
            continue;
        }
        EXPECT_EQ(m.position(), c.position);
        if (!c.sections.empty()) {
            // The loop below needs the counts to agree. A mismatch ends the whole test, so later
            // rows do not run.
            ASSERT_EQ(m.sectionCount(), static_cast<int64_t>(c.sections.size()));
            for (size_t i = 0; i < c.sections.size(); ++i) {
                EXPECT_EQ(m.sectionPosition(i), c.sections[i].first) << "section " << i;
                EXPECT_EQ(m.sectionLength(i), c.sections[i].second) << "section " << i;
            }
            EXPECT_EQ(m.firstSectionPosition(), c.sections[0].first);
        }
        for (auto [letter, value] : c.captures) EXPECT_EQ(m.namedCapture(letter), value) << letter;
    }
}

TEST(PatternMatcher, SectionsMapBackToThePattern) {
    const char* p = "[FFFE]*[41]";
    std::string d = hexbytes("FF FE 00 00 41");
    nyPatternMatcher m;
    ASSERT_TRUE(m.match(reinterpret_cast<const uint8_t*>(d.data()), 0, 5, p, 0, 11));
    ASSERT_EQ(m.sectionCount(), 3);
    // The elements are [FFFE] at 0 with 6 characters, * at 6 with 1, and [41] at 7 with 4. That
    // puts patternEnd at 11, one past the last character.
    int64_t positions[] = {0, 6, 7}, lengths[] = {6, 1, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.expressionSectionPosition(i), positions[i]);
        EXPECT_EQ(m.expressionSectionLength(i), lengths[i]);
    }
    EXPECT_EQ(m.patternEnd, 11);
}

TEST(PatternMatcher, RangesInsideLargerBuffers) {
    // Data and pattern ranges start inside their buffers; positions stay
    // indexes into those buffers.
    std::string d = hexbytes("00 00 00 20 41 42");
    std::string p = "xx.[41]yy";
    nyPatternMatcher m;
    // The pattern range is ".[41]". The search skips the 20 at index 3 and finds the 41 at 4, so
    // the match ends at 5. The 42 is left over, which is allowed: a match need not use up the
    // data.
    ASSERT_TRUE(m.match(reinterpret_cast<const uint8_t*>(d.data()), 3, 3, p.data(), 2, 5));
    EXPECT_EQ(m.position(), 5);
    EXPECT_EQ(m.firstSectionPosition(), 4);
    EXPECT_EQ(m.expressionSectionPosition(0), 3);
    // The data range ends before the 41.
    EXPECT_FALSE(m.match(reinterpret_cast<const uint8_t*>(d.data()), 3, 1, p.data(), 2, 5));
    EXPECT_EQ(m.errorCode(), -1);
    EXPECT_FALSE(m.match(reinterpret_cast<const uint8_t*>(d.data()), 0, 6, nullptr, 0, 4));
    EXPECT_EQ(m.errorCode(), -2);
}

// The depth limit lies somewhere between 10 and 100,000 levels, and going past it gives the same
// -2 as a bad pattern. Groups, searches and parentheses in a length expression are tried
// separately, as each is its own way to nest.
TEST(PatternMatcher, DeepNestingIsRefusedNotFatal) {
    // With depth 2, "(", "[41]" and ")" give "(([41]))". A search has no closing mark, so its
    // close string is empty.
    auto nested = [](int depth, const char* open, const char* inner, const char* close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    std::string d = "A";
    auto run = [&](const std::string& p) {
        nyPatternMatcher m;
        m.match(reinterpret_cast<const uint8_t*>(d.data()), 0, 1, p.data(), 0, static_cast<int64_t>(p.size()));
        return m.errorCode();
    };
    EXPECT_EQ(run(nested(10, "(", "[41]", ")")), 0);
    EXPECT_EQ(run(nested(100000, "(", "[41]", ")")), -2);
    EXPECT_EQ(run(nested(10, ".", "[41]", "")), 0);
    EXPECT_EQ(run(nested(100000, ".", "[41]", "")), -2);
    EXPECT_EQ(run("*<len:" + nested(10, "(", "1", ")") + ">"), 0);
    EXPECT_EQ(run("*<len:" + nested(100000, "(", "1", ")") + ">"), -2);
}

// Nested searches over a long range take time that grows as a power of its
// length; a step limit ends them, and nothing after the limit (a later
// search position, an alternative) turns the failure into a match.
TEST(PatternMatcher, StepLimitEndsRunawayMatches) {
    std::string zeros(65536, '\0');
    auto* z = reinterpret_cast<const uint8_t*>(zeros.data());
    nyPatternMatcher m;
    m.setStepLimit(10000000);
    EXPECT_FALSE(m.match(z, 0, 65536, "......[41]", 0, 10));
    EXPECT_EQ(m.errorCode(), -3);
    // The step that breaks the limit is itself counted before the match stops, hence one more than
    // the limit.
    EXPECT_EQ(m.stepsTaken, 10000001);
    EXPECT_EQ(m.sectionCount(), 0);
    EXPECT_EQ(m.firstSectionPosition(), -1);

    // The limit stays for the next match; a match within it is unchanged.
    std::string frame = hexbytes("FF FE 01 00 05 00 00 00 03 00 00 00 61 62 63");
    ASSERT_TRUE(m.match(reinterpret_cast<const uint8_t*>(frame.data()), 0, 15, kFrame, 0,
                        static_cast<int64_t>(std::strlen(kFrame))));
    // Counting starts again with each match. The five steps are the marker, the three fields and
    // the skip; the <len:...> options add none.
    EXPECT_EQ(m.stepsTaken, 5);
    EXPECT_EQ(m.position(), 15);
    EXPECT_EQ(m.namedCapture('l'), 3);

    // Each evaluation of an element counts, repetitions included: "[41][42]"
    // takes two steps, and so does "?<rep:2>".
    struct Limit {
        const char* pattern;
        int64_t limit;
        int32_t status;
    };
    // "[43]|[41]" spends one step on the failure and one on the alternative, so 2 is enough and 1
    // is not. In "([41][43])|?" a limit of 2 runs out inside the group. ".[4142]" has to try
    // positions 0 to 4, which takes more than 4 steps.
    const Limit limits[] = {
        {"[41][42]", 2, 0}, {"[41][42]", 1, -3}, {"?<rep:2>", 2, 0}, {"?<rep:2>", 1, -3},
        // The search reaches "AB" at position 4 only after the limit: no
        // later position is tried.
        {".[4142]", 4, -3}, {".[4142]", 20, 0},
        // An alternative does not run after the limit.
        {"[43]|[41]", 1, -3}, {"[43]|[41]", 2, 0}, {"([41][43])|?", 2, -3}, {"([41][43])|?", 4, 0},
    };
    std::string text = "xxxxAB";
    for (const Limit& l : limits) {
        SCOPED_TRACE(std::string(l.pattern) + " with " + std::to_string(l.limit) + " steps");
        nyPatternMatcher n;
        n.setStepLimit(l.limit);
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        // Searches start at 0 and have to pass the four x's, while the other patterns start right
        // at the 'A'. The length is reduced by the start, so the range ends at 6 either way.
        int64_t start = l.pattern[0] == '.' ? 0 : 4;
        n.match(data, start, 6 - start, l.pattern, 0, static_cast<int64_t>(std::strlen(l.pattern)));
        EXPECT_EQ(n.errorCode(), l.status);
    }

    // No limit unless one is set (0 or a negative count sets none).
    nyPatternMatcher unlimited;
    unlimited.setStepLimit(-5);
    EXPECT_EQ(unlimited.stepLimit, 0);
    std::string many(2000, 'x');
    // For each outer position the inner search tries the rest of the data, about 2000 + 1999 + ...
    // + 1 = 2,001,000 tries, so the step count must pass 2,000,000.
    EXPECT_FALSE(unlimited.match(reinterpret_cast<const uint8_t*>(many.data()), 0, 2000, "..[41]", 0, 6));
    EXPECT_EQ(unlimited.errorCode(), -1);
    EXPECT_GT(unlimited.stepsTaken, 2000 * 2000 / 2);
}

TEST(PatternMatcher, CaptureSetsReadThroughTheirParents) {
    CaptureSet outer, inner;
    outer.reset(nullptr);
    // outer has to outlive inner, which reads through it. The values set on outer after this call
    // are still seen, so a lookup consults the parent at that moment and not a copy.
    inner.reset(&outer);
    outer.set(2, 30);
    outer.set(3, 40);
    inner.set(3, 4);
    EXPECT_EQ(inner.get(2), 30);
    EXPECT_EQ(inner.get(3), 4);
    EXPECT_EQ(inner.get(4), 0);
    // Carries over just what inner set itself: 3 changes from 40 to 4, while 2, which inner merely
    // read through, keeps its 30.
    inner.mergeInto(outer);
    EXPECT_EQ(outer.get(3), 4);
    EXPECT_EQ(outer.get(2), 30);
}

}  // namespace
