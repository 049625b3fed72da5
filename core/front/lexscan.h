// The token scanner itself: the length and kind of the token at a byte
// offset. Recognisers are tried in ascending kind order and the first match
// wins, so the kind number is also the priority. Only ASCII is known; bytes
// from 128 up are legal only inside literals and comments. Kept in a header
// so that the parser's token entry and look-ahead expand it in place.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "lexsyntax.h"

namespace lexscan {

// Byte classes, one table lookup each.
enum : uint8_t { kSpace = 1, kWordStart = 2, kDigit = 4, kHex = 8 };
constexpr auto kByteClass = [] {
    std::array<uint8_t, 256> c{};
    for (int b = 1; b <= 32; ++b) c[size_t(b)] |= kSpace;
    for (int b = 'A'; b <= 'Z'; ++b) c[size_t(b)] |= kWordStart;
    for (int b = 'a'; b <= 'z'; ++b) c[size_t(b)] |= kWordStart;
    c['_'] |= kWordStart;
    for (int b = '0'; b <= '9'; ++b) c[size_t(b)] |= kDigit | kHex;
    for (int b = 'A'; b <= 'F'; ++b) c[size_t(b)] |= kHex;
    for (int b = 'a'; b <= 'f'; ++b) c[size_t(b)] |= kHex;
    return c;
}();

inline bool isWhitespace(unsigned char b) { return kByteClass[b] & kSpace; }
inline bool isDigit(unsigned char b) { return kByteClass[b] & kDigit; }
inline bool isHexDigit(unsigned char b) { return kByteClass[b] & kHex; }
inline bool isIdentByte(unsigned char b) { return kByteClass[b] & (kWordStart | kDigit); }

struct Keyword {
    const char* text;
    int len;
    int kind;
};

// Keywords starting with a letter, grouped by that letter, each group in kind
// order. A keyword is accepted only at a word boundary, so at most one of
// them can match and the grouping gives the same result as trying all of
// them in kind order.
#define KW(s, k) {s, int(sizeof(s) - 1), k}
const Keyword kwB[] = {KW("break", TK_BREAK)};
const Keyword kwC[] = {KW("cdecl", TK_CDECL), KW("catch", TK_CATCH), KW("continue", TK_CONTINUE),
                       KW("class", TK_CLASS), KW("const", TK_CONST), KW("case", TK_CASE)};
const Keyword kwD[] = {KW("do", TK_DO), KW("default", TK_DEFAULT)};
const Keyword kwE[] = {KW("else", TK_ELSE)};
const Keyword kwF[] = {KW("fastcall", TK_FASTCALL), KW("for", TK_FOR), KW("finally", TK_FINALLY),
                       KW("final", TK_FINAL)};
const Keyword kwI[] = {KW("import", TK_IMPORT), KW("if", TK_IF), KW("interface", TK_INTERFACE),
                       KW("include", TK_INCLUDE)};
const Keyword kwN[] = {KW("new", TK_NEW)};
const Keyword kwO[] = {KW("operator", TK_OPERATOR), KW("override", TK_OVERRIDE)};
const Keyword kwP[] = {KW("pascal", TK_PASCAL), KW("package", TK_PACKAGE)};
const Keyword kwR[] = {KW("return", TK_RETURN), KW("require", TK_REQUIRE)};
const Keyword kwS[] = {KW("stdcall", TK_STDCALL), KW("static", TK_STATIC), KW("switch", TK_SWITCH),
                       KW("synchronized_read", TK_SYNCHRONIZED_READ),
                       KW("synchronized_write", TK_SYNCHRONIZED_WRITE), KW("synchronized", TK_SYNCHRONIZED)};
const Keyword kwT[] = {KW("try", TK_TRY), KW("throw", TK_THROW)};
const Keyword kwU[] = {KW("using", TK_USING)};
const Keyword kwW[] = {KW("while", TK_WHILE)};
#undef KW

// "@Declare", the one keyword that does not start with a letter: accepted
// where no identifier byte follows it.
[[gnu::always_inline]] inline int declareKeyword(const unsigned char* t, int off, int L, int& kind) {
    static const char text[] = "@Declare";
    const int len = int(sizeof(text) - 1);
    if (L - off < len || std::memcmp(t + off, text, size_t(len)) != 0) return 0;
    if (off + len < L && isIdentByte(t[off + len])) return 0;
    kind = TK_DECLARE;
    return len;
}

template <size_t N>
inline int wordKeyword(const Keyword (&list)[N], const unsigned char* w, int n) {
    for (const Keyword& k : list) {
        if (k.len != n) continue;
        int i = 1;  // the first byte chose the group
        while (i < n && w[i] == static_cast<unsigned char>(k.text[i])) ++i;
        if (i == n) return k.kind;
    }
    return 0;
}

// The keyword that the word of n identifier bytes at w is, or 0. Keywords
// are made of identifier bytes and accepted only at a word boundary, so a
// keyword matches exactly when it is the whole word.
[[gnu::always_inline]] inline int wordKeyword(const unsigned char* w, int n) {
    switch (w[0]) {
    case 'b': return wordKeyword(kwB, w, n);
    case 'c': return wordKeyword(kwC, w, n);
    case 'd': return wordKeyword(kwD, w, n);
    case 'e': return wordKeyword(kwE, w, n);
    case 'f': return wordKeyword(kwF, w, n);
    case 'i': return wordKeyword(kwI, w, n);
    case 'n': return wordKeyword(kwN, w, n);
    case 'o': return wordKeyword(kwO, w, n);
    case 'p': return wordKeyword(kwP, w, n);
    case 'r': return wordKeyword(kwR, w, n);
    case 's': return wordKeyword(kwS, w, n);
    case 't': return wordKeyword(kwT, w, n);
    case 'u': return wordKeyword(kwU, w, n);
    case 'w': return wordKeyword(kwW, w, n);
    default: return 0;
    }
}

inline int digitRun(const unsigned char* t, int i, int L) {
    while (i < L && isDigit(t[i])) ++i;
    return i;
}

// Hex, float, long and integer literals, in that order; 0 when none fits.
[[gnu::always_inline]] inline int number(const unsigned char* t, int off, int L, int& kind) {
    if (t[off] == '0' && off + 2 < L && t[off + 1] == 'x' && isHexDigit(t[off + 2])) {
        int i = off + 2;
        while (i < L && isHexDigit(t[i])) ++i;
        kind = TK_HEX;
        return i - off;
    }
    if (isDigit(t[off])) {
        int i = digitRun(t, off, L);
        if (i < L && t[i] == '.') {
            int j = digitRun(t, i + 1, L);
            if (j < L && (t[j] == 'f' || t[j] == 'F')) {
                kind = TK_FLOAT;
                return j + 1 - off;
            }
        }
    } else if (t[off] == '.') {
        // A numeral may start at its point, with or without a suffix (".25",
        // ".5f").  Nothing else lets "." meet a digit: a member name after a
        // dot starts with a letter or the underscore.
        int j = digitRun(t, off + 1, L);
        if (j == off + 1) return 0;
        kind = TK_FLOAT;
        return (j < L && (t[j] == 'f' || t[j] == 'F')) ? j + 1 - off : j - off;
    } else {
        return 0;
    }
    int i = digitRun(t, off, L);
    if (i < L && t[i] == '.') {
        int j = digitRun(t, i + 1, L);
        if (j > i + 1) {
            kind = TK_FLOAT;
            return j - off;
        }
    }
    if (i < L && (t[i] == 'l' || t[i] == 'L')) {
        kind = TK_LONG;
        return i + 1 - off;
    }
    kind = TK_INTEGER;
    return i - off;
}

// Block comments need their "*/"; a line comment ends after its newline or,
// on the last line of a text, at the end of the text. A NUL byte inside makes
// either form no comment.
inline int comment(const unsigned char* t, int off, int L) {
    if (t[off] != '/' || off + 1 >= L) return 0;
    if (t[off + 1] == '*') {
        for (int i = off + 2; i < L; ++i) {
            if (t[i] == 0) return 0;
            if (t[i] == '*' && i + 1 < L && t[i + 1] == '/') return i + 2 - off;
        }
        return 0;
    }
    if (t[off + 1] == '/') {
        int i = off + 2;
        for (; i < L; ++i) {
            if (t[i] == 0) return 0;
            if (t[i] == '\n') return i + 1 - off;
        }
        return i - off;
    }
    return 0;
}

// String and char literals: a backslash takes the next byte with it only when
// at least one more byte follows that pair.
inline int quoted(const unsigned char* t, int off, int L, unsigned char q) {
    int i = off + 1;
    for (;;) {
        if (i < L && t[i] == '\\' && i + 2 < L) {
            i += 2;
        } else if (i < L && t[i] == q) {
            break;
        } else if (i + 1 < L) {
            ++i;
        } else {
            break;
        }
    }
    if (i < L && t[i] == q) return i + 1 - off;
    return 0;
}

// Punctuation, comments and quoted literals, chosen by the first byte; at
// each byte the longest form is tried first.
[[gnu::always_inline]] inline int operators(const unsigned char* t, int off, int L, int& kind) {
    const unsigned char b = t[off];
    const unsigned char b1 = off + 1 < L ? t[off + 1] : 0;
    const unsigned char b2 = off + 2 < L ? t[off + 2] : 0;
    auto one = [&kind](int k) {
        kind = k;
        return 1;
    };
    auto two = [&kind](int k) {
        kind = k;
        return 2;
    };
    switch (b) {
    case ':': return one(TK_COLON);
    case '?': return one(TK_QUESTION);
    case '/':
        if (int n = comment(t, off, L)) {
            kind = TK_COMMENT;
            return n;
        }
        return b1 == '=' ? two(TK_COMPOUND_ASSIGN) : one(TK_MULTIPLICATIVE);
    case '>':
        if (b1 == '>' && b2 == '=') {
            kind = TK_COMPOUND_ASSIGN;
            return 3;
        }
        return b1 == '=' ? two(TK_GE) : one(TK_GT);
    case '<':
        if (b1 == '<' && b2 == '=') {
            kind = TK_COMPOUND_ASSIGN;
            return 3;
        }
        if (b1 == '<') return two(TK_SHL);
        return b1 == '=' ? two(TK_LE) : one(TK_LT);
    case '|':
        if (b1 == '=') return two(TK_COMPOUND_ASSIGN);
        return b1 == '|' ? two(TK_OROR) : one(TK_OR);
    case '&':
        if (b1 == '=') return two(TK_COMPOUND_ASSIGN);
        return b1 == '&' ? two(TK_ANDAND) : one(TK_AND);
    case '^': return b1 == '=' ? two(TK_COMPOUND_ASSIGN) : one(TK_XOR);
    case '%':
    case '*': return b1 == '=' ? two(TK_COMPOUND_ASSIGN) : one(TK_MULTIPLICATIVE);
    case '+':
    case '-':
        if (b1 == '=') return two(TK_COMPOUND_ASSIGN);
        return b1 == b ? two(TK_INCREMENT) : one(TK_ADDITIVE);
    case '=': return b1 == '=' ? two(TK_EQUALITY) : one(TK_ASSIGN);
    case '!': return b1 == '=' ? two(TK_EQUALITY) : one(TK_NOT);
    case '~': return one(TK_NOT);
    case '.': return one(TK_DOT);
    case '(': return one(TK_LPAREN);
    case ')': return one(TK_RPAREN);
    case '{': return one(TK_LBRACE);
    case '}': return one(TK_RBRACE);
    case '[': return one(TK_LBRACKET);
    case ']': return one(TK_RBRACKET);
    case ';': return one(TK_SEMICOLON);
    case ',': return one(TK_COMMA);
    case '"':
        if (int n = quoted(t, off, L, '"')) {
            kind = TK_STRING;
            return n;
        }
        return 0;
    case '\'':
        if (int n = quoted(t, off, L, '\'')) {
            kind = TK_CHAR;
            return n;
        }
        return 0;
    default: return 0;
    }
}

// The length and kind of the token at offset: 0 at the end of the text, -1
// for a byte that starts no token. Expanded where it is used: the parser's
// token entry, its look-ahead and scanToken (lexer.cpp).
[[gnu::always_inline]] inline int scanAt(const SourceCursor* cursor, int offset, int& kind) {
    const int L = cursor->length;
    if (offset >= L) return 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(cursor->text);
    const unsigned char b = t[offset];
    const uint8_t c = kByteClass[b];
    int n;
    if (c & kSpace) {
        int i = offset + 1;
        while (i < L && isWhitespace(t[i])) ++i;
        kind = TK_WHITESPACE;
        return i - offset;
    }
    if (c & kWordStart) {
        int i = offset + 1;
        while (i < L && isIdentByte(t[i])) ++i;
        n = i - offset;
        const int word = wordKeyword(t + offset, n);
        kind = word ? word : TK_IDENTIFIER;
        return n;
    }
    if (b == '@' && (n = declareKeyword(t, offset, L, kind)) > 0) return n;
    if (((c & kDigit) || b == '.') && (n = number(t, offset, L, kind)) > 0) return n;
    if ((n = operators(t, offset, L, kind)) > 0) return n;
    return -1;
}

}  // namespace lexscan
