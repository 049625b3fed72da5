/*
 * Matches by interpreting the pattern text directly, with no compiled form. The entry point fills
 * a PatternState and runs attempt, which reads one element after another and hands each to
 * evaluate for modifiers, repetition and rollback. Searches and groups call attempt again on a
 * nested state whose captures chain to the enclosing ones and are copied outward only on a match.
 * All levels share one section array and one step counter in the result record, so failed work
 * must be undone by cutting sectionsUsed back. Element handlers report what they consumed in
 * advance; evaluate alone moves the position past it.
 */
#include "nypattern.h"

#include <cstring>

namespace nystl {

// The innermost set wins, so a value read inside a group hides the outer one. The mask must be
// tested first because reset leaves the values array untouched. i is not checked against 0..25.
int64_t CaptureSet::get(int i) const noexcept {
    for (const CaptureSet* s = this; s != nullptr; s = s->parent) {
        if (s->mask & (1u << i)) return s->values[i];
    }
    return 0;
}

// Parent values are left out: both callers here pass the parent itself as the target. Letters
// already set there are overwritten.
void CaptureSet::mergeInto(CaptureSet& into) const noexcept {
    for (int i = 0; i < 26; ++i) {
        if (mask & (1u << i)) into.set(i, values[i]);
    }
}

namespace {

// These numbers go unchanged into the public status field, where 0 means success.
constexpr int32_t MATCHED = 0;
constexpr int32_t NO_MATCH = -1;
constexpr int32_t BAD_PATTERN = -2;
constexpr int32_t STEP_LIMIT = -3;

// Statuses that end the whole match: no alternative or later search
// position is tried after them.
bool aborts(int32_t status) { return status < NO_MATCH; }

// One element as read from the pattern text.
struct Element {
    char kind;
    int64_t start;                // position of its first character
    // Equal, giving an empty body, for elements without brackets.
    int64_t bodyStart, bodyEnd;   // between the brackets of '[', '{' and '('
    int64_t modStart, modEnd;     // between '<' and '>'; modStart < 0: no list
    bool modUnclosed;             // '<' without a '>'
    int64_t next;                 // first position after element and list
};

// Modifier values of one evaluation of an element.
struct Modifiers {
    // len, min and max mean something only with their flag set; rep needs no flag because it
    // defaults to 1.
    bool hasLen, hasMin, hasMax;
    int32_t len, min, max, rep;
};

struct Matcher {
    const uint8_t* data;
    const char* pat;
    nyPatternMatcher& result;

    int32_t attempt(PatternState& st, int64_t p, int64_t pEnd, int depth);
    int32_t evaluate(PatternState& st, const Element& e, int64_t pEnd, int depth);
    int32_t evaluateOnce(PatternState& st, const Element& e, const Modifiers& m, int64_t pEnd, int depth);
    int32_t bytes(PatternState& st, const Element& e);
    int32_t field(PatternState& st, const Element& e, const Modifiers& m);
    int32_t search(PatternState& st, const Element& e, int64_t pEnd, int depth);
    int32_t group(PatternState& st, const Element& e, int depth);
    int32_t modifiers(const PatternState& st, const Element& e, Modifiers& m, int depth);
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the element at p. False for a bad pattern: an unknown element
// character or a bracket that is never closed.
bool read_element(const char* pat, int64_t p, int64_t pEnd, Element& e) {
    e.kind = pat[p];
    e.start = p;
    e.bodyStart = e.bodyEnd = p + 1;
    e.modStart = e.modEnd = -1;
    e.modUnclosed = false;
    int64_t after = p + 1;
    char close = 0;
    switch (e.kind) {
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '(': close = ')'; break;
    case '&': case '*': case '.': case '?': case '|': break;
    default: return false;
    }
    if (close != 0) {
        int64_t depth = 1, q = p + 1;
        for (; q < pEnd; ++q) {
            // Only brackets of the element's own kind are counted. In "(?(?))" the depth goes 1,
            // 2, 1, 0 and the body ends at the last ')'.
            if (pat[q] == e.kind) {
                ++depth;
            } else if (pat[q] == close && --depth == 0) {
                break;
            }
        }
        if (q >= pEnd) return false;
        e.bodyEnd = q;
        after = q + 1;
    }
    e.next = after;
    if (after < pEnd && pat[after] == '<') {
        e.modStart = after + 1;
        int64_t q = e.modStart;
        while (q < pEnd && pat[q] != '>') ++q;
        e.modEnd = q;
        if (q >= pEnd) {
            // Reported only if the element is evaluated.
            e.modUnclosed = true;
            // With no '>' to resume after, the list takes the rest of the pattern.
            e.next = pEnd;
        } else {
            e.next = q + 1;
        }
    }
    return true;
}

// Signed 32-bit expressions of modifier lists: decimal numbers, capture
// letters, parentheses, '*' and '/' over '+' and '-'. Arithmetic wraps.
struct Expression {
    const char* s;
    int64_t p, end;
    const CaptureSet& captures;
    // Starts at the matcher's nesting depth, so parentheses and the groups or searches around them
    // draw on the same MAX_DEPTH levels.
    int depth;
    bool bad = false;

    // Folds from the left, so "10-3-2" gives 7 and then 5. It returns at a ')' without consuming
    // it; operand does that for the parenthesis it opened.
    int32_t sum() {
        int32_t v = product();
        for (;;) {
            if (p >= end || (s[p] != '+' && s[p] != '-')) return v;
            char op = s[p++];
            int32_t r = product();
            // Done in unsigned arithmetic because signed overflow would be undefined behaviour.
            v = static_cast<int32_t>(op == '+' ? static_cast<uint32_t>(v) + static_cast<uint32_t>(r)
                                               : static_cast<uint32_t>(v) - static_cast<uint32_t>(r));
        }
    }

    int32_t product() {
        int32_t v = operand();
        for (;;) {
            if (p >= end || (s[p] != '*' && s[p] != '/')) return v;
            char op = s[p++];
            int32_t r = operand();
            if (op == '*') {
                v = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(r));
            } else if (r == 0) {
                // Parsing carries on after this; modifiers looks at the flag once the whole
                // expression has been read. A missing divisor counts as 0, so "a/" is refused too.
                bad = true;  // refused rather than given some arbitrary value
                return 0;
            } else {
                // The 64-bit division avoids the one overflowing case, -2147483648 / -1, which
                // then wraps back to -2147483648.
                v = static_cast<int32_t>(static_cast<int64_t>(v) / r);
            }
        }
    }

    // With a = 4, "a*-(2+1)" reads 4, then a negated parenthesis of 3, and product returns -12.
    int32_t operand() {
        bool negate = false;
        // Everything before the operand is skipped; each '-' negates it. A
        // ')' ends an empty operand instead, so "(a+)" stays balanced.
        while (p < end && !is_digit(s[p]) && !is_lower(s[p]) && s[p] != '(' && s[p] != ')') {
            if (s[p] == '-') negate = !negate;
            ++p;
        }
        uint32_t v = 0;
        if (p >= end || s[p] == ')') return 0;
        if (s[p] == '(') {
            ++p;
            if (++depth > nyPatternMatcher::MAX_DEPTH) {
                bad = true;
                return 0;
            }
            v = static_cast<uint32_t>(sum());
            --depth;
            if (p < end && s[p] == ')') ++p;
        } else if (is_digit(s[p])) {
            while (p < end && is_digit(s[p])) v = v * 10 + static_cast<uint32_t>(s[p++] - '0');
        } else {
            // Only the first letter counts; the loop below passes over letters and digits attached
            // to it, so "ab" has the value of a. An unset letter gives 0.
            v = static_cast<uint32_t>(captures.get(s[p] - 'a'));
        }
        while (p < end && (is_digit(s[p]) || is_lower(s[p]))) ++p;
        return static_cast<int32_t>(negate ? 0u - v : v);
    }
};

// Expressions see the captures read so far, which lets a length field size a later element. When a
// key appears twice the later item wins.
int32_t Matcher::modifiers(const PatternState& st, const Element& e, Modifiers& m, int depth) {
    m = Modifiers{false, false, false, 0, 0, 0, 1};
    if (e.modStart < 0) return MATCHED;
    if (e.modUnclosed) return BAD_PATTERN;
    int64_t q = e.modStart;
    if (q == e.modEnd) return MATCHED;
    // The bound is inclusive so that a trailing comma leaves one empty item, which the colon test
    // then rejects.
    while (q <= e.modEnd) {
        int64_t itemEnd = q;
        while (itemEnd < e.modEnd && pat[itemEnd] != ',') ++itemEnd;
        int64_t colon = q;
        while (colon < itemEnd && pat[colon] != ':') ++colon;
        // The key comparisons look at three characters, so a shorter key is refused here and a
        // longer one counts by its first three.
        if (colon >= itemEnd || colon - q < 3) return BAD_PATTERN;
        Expression x{pat, colon + 1, itemEnd, st.captures, depth};
        int32_t v = x.sum();
        if (x.bad) return BAD_PATTERN;
        const char* key = pat + q;
        if (std::strncmp(key, "len", 3) == 0) {
            m.hasLen = true;
            m.len = v;
        } else if (std::strncmp(key, "min", 3) == 0) {
            m.hasMin = true;
            m.min = v;
        } else if (std::strncmp(key, "max", 3) == 0) {
            m.hasMax = true;
            m.max = v;
        } else if (std::strncmp(key, "rep", 3) == 0) {
            m.rep = v;
        } else {
            return BAD_PATTERN;
        }
        q = itemEnd + 1;
    }
    return MATCHED;
}

// Elements that record a section when they match.
bool records_section(char kind) { return kind != '|' && kind != '(' && kind != '.'; }

// Runs elements in order while keeping a matched or failed state. For "[41]|[42]" on byte 42, the
// first element fails, the '|' lets the second run, and it matches. On byte 41 the second is
// skipped and the state stays matched.
int32_t Matcher::attempt(PatternState& st, int64_t p, int64_t pEnd, int depth) {
    st.status = MATCHED;
    st.alternation = false;
    while (p < pEnd) {
        Element e;
        if (!read_element(pat, p, pEnd, e)) {
            st.status = BAD_PATTERN;
            break;
        }
        st.lastKind = e.kind;
        st.evaluated = false;
        if (e.kind == '|') {
            st.alternation = true;
            p = e.next;
            continue;
        }
        // After '|' the alternative runs only when the element before it
        // failed; otherwise only a matched state goes on.
        bool run = st.alternation ? st.status == NO_MATCH : st.status == MATCHED;
        st.alternation = false;
        if (!run) {
            p = e.next;
            continue;
        }
        st.evaluated = true;
        st.status = evaluate(st, e, pEnd, depth);
        if (aborts(st.status)) break;
        // A search has already matched the rest of the pattern, alternatives included, and says so
        // by setting st.pattern to pEnd. Continuing at e.next would match that rest twice.
        bool searching = (e.kind == '*' || e.kind == '.') && st.pattern == pEnd;
        p = searching ? pEnd : e.next;
        // A failure can only be rescued by an alternative that follows directly.
        if (st.status == NO_MATCH && !(p < pEnd && pat[p] == '|')) break;
    }
    // After a mismatch this lies past the failing element; after an aborting status it is still on
    // that element.
    st.pattern = p;
    return st.status;
}

// Evaluates an element "rep" times, each repetition from where the previous
// one ended. A failing element consumes nothing and leaves no sections.
int32_t Matcher::evaluate(PatternState& st, const Element& e, int64_t pEnd, int depth) {
    int64_t startPos = st.position;
    int64_t startSections = result.sectionsUsed;
    int32_t status = MATCHED;
    int32_t reps = 1;
    st.pattern = e.next;
    for (int32_t r = 0; r < reps; ++r) {
        // Each repetition counts as a step. With a limit of 5 the sixth evaluation stops the
        // match.
        if (++result.stepsTaken > result.stepLimit && result.stepLimit > 0) {
            status = STEP_LIMIT;
            break;
        }
        Modifiers m;
        // Read again for each repetition because the previous one may have changed a capture used
        // in the list.
        status = modifiers(st, e, m, depth);
        if (status != MATCHED) break;
        // The repeat count is fixed by the first pass; a value of 1 or less still means one
        // evaluation.
        if (r == 0 && m.rep > 1) reps = m.rep;
        if (records_section(e.kind)) {
            int64_t n = result.sectionsUsed;
            if (n >= nyPatternMatcher::MAX_SECTIONS) {
                status = BAD_PATTERN;
                break;
            }
            bool seeking = e.kind == '*' && !m.hasLen;
            // Recorded before the element runs, since a '*' search appends the sections of the
            // rest of the pattern and its own must come first. "?<rep:3>" records three sections.
            result.sectionData[n] = st.position;
            result.sectionPattern[n][0] = e.start;
            result.sectionPattern[n][1] = seeking ? 1 : e.next - e.start;
            result.sectionsUsed = n + 1;
        }
        st.advance = 0;
        status = evaluateOnce(st, e, m, pEnd, depth);
        if (status != MATCHED) break;
        st.position += st.advance;
    }
    if (status != MATCHED) {
        st.position = startPos;
        result.sectionsUsed = startSections;
    }
    return status;
}

int32_t Matcher::evaluateOnce(PatternState& st, const Element& e, const Modifiers& m, int64_t pEnd, int depth) {
    switch (e.kind) {
    case '[': return bytes(st, e);
    case '{': return field(st, e, m);
    case '?':
        if (st.position >= st.end) return NO_MATCH;
        st.advance = 1;
        return MATCHED;
    case '*':
        if (!m.hasLen) return search(st, e, pEnd, depth);
        // Subtracting first keeps the comparison free of overflow for a large len.
        if (m.len < 0 || st.end - st.position < m.len) return NO_MATCH;
        st.advance = m.len;
        return MATCHED;
    case '.': return search(st, e, pEnd, depth);
    case '(': return group(st, e, depth);
    case '&': return st.status;
    default: return BAD_PATTERN;
    }
}

// Compares items with consecutive bytes, each item being two hex digits with an optional operator
// in front. "[41>2F]" on bytes 41 30 passes an equality and a greater-than test and consumes 2.
int32_t Matcher::bytes(PatternState& st, const Element& e) {
    if (st.position >= st.end) return NO_MATCH;
    int64_t q = e.bodyStart, n = 0;
    while (q < e.bodyEnd && st.position + n < st.end) {
        char op = pat[q];
        if (op == '!' || op == '^' || op == '<' || op == '>' || op == '&' || op == '|' || op == '~') {
            ++q;
        } else {
            op = 0;
        }
        if (e.bodyEnd - q < 2) return NO_MATCH;
        int hi = hex_value(pat[q]), lo = hex_value(pat[q + 1]);
        if (hi < 0 || lo < 0) return NO_MATCH;
        unsigned v = static_cast<unsigned>(hi * 16 + lo);
        unsigned b = data[st.position + n];
        bool ok;
        switch (op) {
        case '!': case '^': ok = b != v; break;
        case '<': ok = b < v; break;
        case '>': ok = b > v; break;
        case '&': ok = (b & v) != 0; break;
        case '|': ok = (b | v) != 0; break;
        // The mask drops the high bits set by complementing an unsigned int; "~0F" matches byte
        // F0.
        case '~': ok = b == (~v & 0xFFu); break;
        default: ok = b == v; break;
        }
        if (!ok) return NO_MATCH;
        q += 2;
        ++n;
    }
    st.advance = n;
    return MATCHED;
}

// Bounded by n because the type text lies inside the pattern and has no terminator of its own.
bool contains(const char* s, int64_t n, const char* what) {
    int64_t k = static_cast<int64_t>(std::strlen(what));
    for (int64_t i = 0; i + k <= n; ++i) {
        if (std::memcmp(s + i, what, static_cast<size_t>(k)) == 0) return true;
    }
    return false;
}

// Decimal with an optional sign; a leading 0 makes it octal. Stops at the
// first character that is not a digit of the base.
int64_t read_decimal(const char* s, int64_t n) {
    int64_t i = 0;
    bool negative = false;
    // The sign is taken before the base is chosen, so "-010" gives -8.
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t base = (i < n && s[i] == '0') ? 8 : 10;
    uint64_t v = 0;
    for (; i < n && is_digit(s[i]) && static_cast<uint64_t>(s[i] - '0') < base; ++i) {
        v = v * base + static_cast<uint64_t>(s[i] - '0');
    }
    return static_cast<int64_t>(negative ? 0 - v : v);
}

// The prefix is optional and no digits give 0. Beyond 16 digits only the low 64 bits remain.
int64_t read_hex(const char* s, int64_t n) {
    int64_t i = 0;
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) i = 2;
    uint64_t v = 0;
    for (; i < n && hex_value(s[i]) >= 0; ++i) v = v * 16 + static_cast<uint64_t>(hex_value(s[i]));
    return static_cast<int64_t>(v);
}

int32_t Matcher::field(PatternState& st, const Element& e, const Modifiers& m) {
    int64_t colon = e.bodyStart;
    while (colon < e.bodyEnd && pat[colon] != ':') ++colon;
    char name = pat[e.bodyStart];
    if (colon - e.bodyStart != 1) return BAD_PATTERN;
    if (name >= 'A' && name <= 'Z') name = static_cast<char>(name - 'A' + 'a');
    if (!is_lower(name)) return BAD_PATTERN;
    const char* type = pat + colon + 1;
    // A field without a colon, such as "{c}", gets here with an empty type and is read as
    // little-endian binary.
    int64_t typeLength = colon < e.bodyEnd ? e.bodyEnd - colon - 1 : 0;

    // Without len the field is empty: it captures 0 and consumes nothing.
    int64_t len = m.hasLen ? m.len : 0;
    if (len < 0 || st.end - st.position < len) return NO_MATCH;
    const uint8_t* b = data + st.position;
    int64_t value = 0;
    if (contains(type, typeLength, "A")) {
        // The bound is the size of the text buffer below.
        if (len > 19) return NO_MATCH;
        char text[19];
        for (int64_t i = 0; i < len; ++i) text[i] = static_cast<char>(b[i]);
        if (contains(type, typeLength, "R")) {
            for (int64_t i = 0; i < len / 2; ++i) {
                char t = text[i];
                text[i] = text[len - 1 - i];
                text[len - 1 - i] = t;
            }
            value = read_decimal(text, len);
        } else if (contains(type, typeLength, "H")) {
            value = read_hex(text, len);
        } else {
            value = read_decimal(text, len);
        }
    } else {
        bool swapHalves = contains(type, typeLength, "LB");
        bool bigEndian = contains(type, typeLength, "BE");
        uint64_t v = 0;
        // Bytes 12 34 give 0x1234 with "BE" and 0x3412 otherwise. The modulo keeps the shift count
        // below 64, past which a shift is undefined.
        for (int64_t i = 0; i < len; ++i) {
            uint64_t byte = b[i];
            if (swapHalves) byte = ((byte & 0x0F) << 4) | (byte >> 4);
            if (bigEndian) {
                v = (v << 8) | byte;
            } else {
                v |= byte << (8 * (i % 8));
            }
        }
        value = static_cast<int64_t>(v);
    }
    // Stored before the range test, so an alternative tried after a rejected value can still see
    // it.
    st.captures.set(name - 'a', value);
    if ((m.hasMin && value < m.min) || (m.hasMax && value > m.max)) return NO_MATCH;
    st.advance = len;
    return MATCHED;
}

// Tries the rest of the pattern at every position from here to the last byte;
// the first position where it matches wins.
int32_t Matcher::search(PatternState& st, const Element& e, int64_t pEnd, int depth) {
    if (depth + 1 > nyPatternMatcher::MAX_DEPTH) return BAD_PATTERN;
    int64_t keep = result.sectionsUsed;
    int32_t status = NO_MATCH;
    PatternState sub;
    for (int64_t at = st.position; at < st.end; ++at) {
        // A failed candidate may have recorded sections for elements that matched before the
        // failing one; these must go before the next try.
        result.sectionsUsed = keep;
        sub.data = st.data;
        sub.position = at;
        sub.end = st.end;
        sub.captures.reset(&st.captures);
        status = attempt(sub, e.next, pEnd, depth + 1);
        if (status != NO_MATCH) break;
    }
    st.pattern = pEnd;
    if (status == MATCHED && sub.position > st.end) status = NO_MATCH;
    if (status != MATCHED) return status;
    sub.captures.mergeInto(st.captures);
    st.advance = sub.position - st.position;
    return MATCHED;
}

// The nested run is bounded by the brackets, so a search inside covers only the rest of the group
// and is not resumed if something after the group fails.
int32_t Matcher::group(PatternState& st, const Element& e, int depth) {
    if (depth + 1 > nyPatternMatcher::MAX_DEPTH) return BAD_PATTERN;
    PatternState sub;
    sub.data = st.data;
    sub.position = st.position;
    sub.end = st.end;
    sub.captures.reset(&st.captures);
    int32_t status = attempt(sub, e.bodyStart, e.bodyEnd, depth + 1);
    if (status == MATCHED && sub.position > st.end) status = NO_MATCH;
    if (status != MATCHED) return status;
    sub.captures.mergeInto(st.captures);
    st.advance = sub.position - st.position;
    return MATCHED;
}

}  // namespace

void nyPatternMatcher::reset() noexcept {
    matchEnd = 0;
    patternEnd = 0;
    status = 0;
    sectionsUsed = 0;
    stepsTaken = 0;
    captures.reset(nullptr);
}

bool nyPatternMatcher::match(const uint8_t* data, int64_t start, int64_t length, const char* pattern,
                             int64_t patternStart, int64_t patternLength) noexcept {
    reset();
    // The length is tested before the last character is read. "*<len:l>" passes because it ends in
    // '>'.
    if (pattern == nullptr || patternLength <= 0 || pattern[patternStart + patternLength - 1] == '*') {
        status = BAD_PATTERN;
        return false;
    }
    // Null data becomes an empty range, which a pattern that consumes nothing can still match.
    if (data == nullptr || length < 0) length = 0;
    PatternState st;
    st.data = data;
    st.position = start;
    st.end = start + length;
    st.captures.reset(nullptr);
    st.pattern = patternStart;
    Matcher m{data, pattern, *this};
    m.attempt(st, patternStart, patternStart + patternLength, 0);
    // Both positions are kept on failure too, showing how far the match got.
    matchEnd = st.position;
    patternEnd = st.pattern;
    status = st.status;
    if (status == MATCHED) {
        // The top-level set has a null parent, so the copy holds no pointer into this stack frame.
        captures = st.captures;
    } else {
        sectionsUsed = 0;
        captures.reset(nullptr);
    }
    return status == MATCHED;
}

int64_t nyPatternMatcher::namedCapture(int letter) const noexcept {
    if (letter >= 'A' && letter <= 'Z') letter = letter - 'A' + 'a';
    if (letter < 'a' || letter > 'z') return 0;
    return captures.get(letter - 'a');
}

// Measured to the start of the next section, so bytes skipped by a '.' belong to the section
// before it. "[41].[42]" on bytes 41 00 42 gives lengths 2 and 1.
int64_t nyPatternMatcher::sectionLength(int64_t i) const noexcept {
    int64_t next = i + 1 < sectionsUsed ? sectionData[i + 1] : matchEnd;
    return next - sectionData[i];
}

// Likewise in pattern text: for "[41].[42]" the first length is 5, the '.' included.
int64_t nyPatternMatcher::expressionSectionLength(int64_t i) const noexcept {
    int64_t next = i + 1 < sectionsUsed ? sectionPattern[i + 1][0] : patternEnd;
    return next - sectionPattern[i][0];
}

int64_t nyPatternMatcher::firstSectionPosition() const noexcept {
    // A matcher that was only reset also has status 0, so the section count must be tested as
    // well.
    return status == 0 && sectionsUsed > 0 ? sectionData[0] : -1;
}

}  // namespace nystl
