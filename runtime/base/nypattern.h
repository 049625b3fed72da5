// The pattern engine: matches a compact byte-oriented pattern against a byte
// range, reporting how far it matched, where each element matched (sections)
// and the numeric fields it read (captures a to z). It serves the KRegular
// class and the debugger agent's frame reader, e.g.
//   [FFFE]{c:LEBB}<len:2>{t:LEBB}<len:4>{l:LEBB}<len:4>*<len:l>
// (marker FF FE, 16-bit command c, 32-bit value t, 32-bit length l, then l
// payload bytes).
//
// Elements: '[' byte items ']', '{' letter ':' type '}' (a field), '?' (any
// byte), '*' (skip "len" bytes, or search without "len"), '.' (search without
// a section of its own), '(' pattern ')' (a group), '|' (alternative between
// the elements on its two sides), '&' (nothing). Each element may carry one
// modifier list '<' key ':' expression, ... '>' with the keys len, min, max
// and rep.
//
// The engine has no global state and never allocates: every attempt lives on
// the caller's stack. Group and search nesting (and parentheses in modifier
// expressions) is limited to MAX_DEPTH levels; deeper patterns are bad
// patterns, as are a division by zero in a modifier expression and a match
// that would record more than 256 sections.
//
// Depth bounds the stack, not the time: nested searches over a long range
// take time that grows as a power of its length.  A matcher given a step
// limit stops after that many element evaluations and fails with -3.
#pragma once
#include <cstdint>

namespace nystl {

// Capture values a to z; a letter missing here is looked up in the parent.
struct CaptureSet {
    int64_t values[26];
    uint32_t mask;  // bit i: letter i has a value in this set
    const CaptureSet* parent;

    void reset(const CaptureSet* parentSet) noexcept {
        mask = 0;
        parent = parentSet;
    }
    // The value of letter i (0..25) through the parent chain; 0 when unset.
    int64_t get(int i) const noexcept;
    void set(int i, int64_t value) noexcept {
        values[i] = value;
        mask |= 1u << i;
    }
    // Copies every value this set holds into `into`.
    void mergeInto(CaptureSet& into) const noexcept;
};

class nyPatternMatcher {
public:
    static constexpr int MAX_SECTIONS = 256;
    static constexpr int MAX_DEPTH = 64;

    int64_t matchEnd;    // data position just after the last element matched
    int64_t patternEnd;  // pattern position reached
    int32_t status;      // 0 matched, -1 no match, -2 bad pattern, -3 step limit reached
    int64_t sectionData[MAX_SECTIONS];
    int64_t sectionPattern[MAX_SECTIONS][2];  // pattern position, pattern length
    int64_t sectionsUsed;
    CaptureSet captures;
    int64_t stepLimit = 0;  // element evaluations one match may take; 0: no limit
    int64_t stepsTaken;     // by the last match

    nyPatternMatcher() noexcept { reset(); }

    // Kept across matches (reset leaves it).
    void setStepLimit(int64_t steps) noexcept { stepLimit = steps > 0 ? steps : 0; }

    void reset() noexcept;
    // Matches pattern[patternStart, patternStart + patternLength) against
    // data[start, start + length), anchored at start (begin the pattern with
    // '.' or '*' to find it anywhere). Positions reported are indexes into
    // data and pattern. A null or empty pattern, or one ending in '*', is bad
    // (-2) without looking at the data.
    bool match(const uint8_t* data, int64_t start, int64_t length, const char* pattern, int64_t patternStart,
               int64_t patternLength) noexcept;

    bool succeeded() const noexcept { return status == 0; }
    int32_t errorCode() const noexcept { return status; }
    int64_t position() const noexcept { return matchEnd; }
    // Upper case folded; 0 when unset or not a letter.
    int64_t namedCapture(int letter) const noexcept;

    // Section accessors do not check i; callers keep it below sectionCount.
    int64_t sectionCount() const noexcept { return sectionsUsed; }
    int64_t sectionPosition(int64_t i) const noexcept { return sectionData[i]; }
    int64_t sectionLength(int64_t i) const noexcept;
    int64_t expressionSectionPosition(int64_t i) const noexcept { return sectionPattern[i][0]; }
    int64_t expressionSectionLength(int64_t i) const noexcept;
    // Data position of section 0; -1 without a match or without sections.
    int64_t firstSectionPosition() const noexcept;
};

// The working record of one match attempt (the whole pattern, a group, or
// the rest of a pattern at one candidate position of a search). Sections are
// written straight into the result record and rolled back when an element or
// an attempt fails, so a nested attempt costs only this small record.
struct PatternState {
    const uint8_t* data;
    int64_t position;  // current data position
    int64_t end;       // data end
    int32_t status;
    bool alternation;  // a '|' was read: the next element is the alternative
    CaptureSet captures;
    int lastKind;       // the last element read
    int64_t advance;    // bytes the last element consumed
    bool evaluated;     // the last element was evaluated, not skipped
    int64_t pattern;    // pattern position reached
};

}  // namespace nystl
