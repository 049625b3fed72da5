// The scan dispatcher: the length and kind of the token at a byte offset.
// Recognisers are tried in ascending kind order and the first match wins, so
// the kind number is also the priority. Only ASCII is known; bytes from 128 up
// are legal only inside literals and comments.
#include <cstring>

#include "lexsyntax.h"

namespace {

inline bool isWhitespace(unsigned char b) { return b >= 1 && b <= 32; }
inline bool isLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool isHexDigit(unsigned char b) {
    return isDigit(b) || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}
inline bool isIdentByte(unsigned char b) { return isLetter(b) || isDigit(b) || b == '_'; }

struct Keyword {
    const char* text;
    int len;
    int kind;
};

// Keywords grouped by first byte, each group in kind order. A keyword is
// accepted only at a word boundary, so at most one of them can match and the
// grouping gives the same result as trying all of them in kind order.
#define KW(s, k) {s, int(sizeof(s) - 1), k}
const Keyword kwAt[] = {KW("@Declare", TK_DECLARE)};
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

template <size_t N>
int matchKeywords(const Keyword (&list)[N], const unsigned char* t, int off, int L, int& kind) {
    for (const Keyword& k : list) {
        if (L - off < k.len) continue;
        if (std::memcmp(t + off, k.text, size_t(k.len)) != 0) continue;
        if (off + k.len < L && isIdentByte(t[off + k.len])) continue;
        kind = k.kind;
        return k.len;
    }
    return 0;
}

int keyword(const unsigned char* t, int off, int L, int& kind) {
    switch (t[off]) {
    case '@': return matchKeywords(kwAt, t, off, L, kind);
    case 'b': return matchKeywords(kwB, t, off, L, kind);
    case 'c': return matchKeywords(kwC, t, off, L, kind);
    case 'd': return matchKeywords(kwD, t, off, L, kind);
    case 'e': return matchKeywords(kwE, t, off, L, kind);
    case 'f': return matchKeywords(kwF, t, off, L, kind);
    case 'i': return matchKeywords(kwI, t, off, L, kind);
    case 'n': return matchKeywords(kwN, t, off, L, kind);
    case 'o': return matchKeywords(kwO, t, off, L, kind);
    case 'p': return matchKeywords(kwP, t, off, L, kind);
    case 'r': return matchKeywords(kwR, t, off, L, kind);
    case 's': return matchKeywords(kwS, t, off, L, kind);
    case 't': return matchKeywords(kwT, t, off, L, kind);
    case 'u': return matchKeywords(kwU, t, off, L, kind);
    case 'w': return matchKeywords(kwW, t, off, L, kind);
    default: return 0;
    }
}

inline int digitRun(const unsigned char* t, int i, int L) {
    while (i < L && isDigit(t[i])) ++i;
    return i;
}

// Hex, float, long and integer literals, in that order; 0 when none fits.
int number(const unsigned char* t, int off, int L, int& kind) {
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
        int j = digitRun(t, off + 1, L);
        if (j > off + 1 && j < L && (t[j] == 'f' || t[j] == 'F')) {
            kind = TK_FLOAT;
            return j + 1 - off;
        }
        return 0;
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
int comment(const unsigned char* t, int off, int L) {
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
int quoted(const unsigned char* t, int off, int L, unsigned char q) {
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

int operators(const unsigned char* t, int off, int L, int& kind) {
    const unsigned char b = t[off];
    const unsigned char b1 = off + 1 < L ? t[off + 1] : 0;
    const unsigned char b2 = off + 2 < L ? t[off + 2] : 0;
    if (b == ':') { kind = TK_COLON; return 1; }
    if (b == '?') { kind = TK_QUESTION; return 1; }
    if (b == '/') {
        if (int n = comment(t, off, L)) { kind = TK_COMMENT; return n; }
    }
    // compound assignments
    if ((b == '>' || b == '<') && b1 == b && b2 == '=') { kind = TK_COMPOUND_ASSIGN; return 3; }
    if (b1 == '=' && (b == '|' || b == '^' || b == '&' || b == '%' || b == '/' || b == '*' || b == '-' || b == '+')) {
        kind = TK_COMPOUND_ASSIGN;
        return 2;
    }
    if (b == '|' && b1 == '|') { kind = TK_OROR; return 2; }
    if (b == '&' && b1 == '&') { kind = TK_ANDAND; return 2; }
    if (b == '|') { kind = TK_OR; return 1; }
    if (b == '^') { kind = TK_XOR; return 1; }
    if (b == '&') { kind = TK_AND; return 1; }
    if ((b == '=' || b == '!') && b1 == '=') { kind = TK_EQUALITY; return 2; }
    if (b == '<' && b1 == '<') { kind = TK_SHL; return 2; }
    if (b == '>' && b1 == '=') { kind = TK_GE; return 2; }
    if (b == '<' && b1 == '=') { kind = TK_LE; return 2; }
    if (b == '<') { kind = TK_LT; return 1; }
    if (b == '>') { kind = TK_GT; return 1; }
    if ((b == '+' || b == '-') && b1 == b) { kind = TK_INCREMENT; return 2; }
    if (b == '!' || b == '~') { kind = TK_NOT; return 1; }
    if (b == '+' || b == '-') { kind = TK_ADDITIVE; return 1; }
    if (b == '*' || b == '/' || b == '%') { kind = TK_MULTIPLICATIVE; return 1; }
    switch (b) {
    case '=': kind = TK_ASSIGN; return 1;
    case '.': kind = TK_DOT; return 1;
    case '(': kind = TK_LPAREN; return 1;
    case ')': kind = TK_RPAREN; return 1;
    case '{': kind = TK_LBRACE; return 1;
    case '}': kind = TK_RBRACE; return 1;
    case '[': kind = TK_LBRACKET; return 1;
    case ']': kind = TK_RBRACKET; return 1;
    case ';': kind = TK_SEMICOLON; return 1;
    case ',': kind = TK_COMMA; return 1;
    default: break;
    }
    if (b == '"') {
        if (int n = quoted(t, off, L, '"')) { kind = TK_STRING; return n; }
    } else if (b == '\'') {
        if (int n = quoted(t, off, L, '\'')) { kind = TK_CHAR; return n; }
    }
    return 0;
}

}  // namespace

int nyLexSyntax::scanToken(int offset, int& kind) {
    const int L = cursor->length;
    if (offset >= L) return 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(cursor->text);
    const unsigned char b = t[offset];
    int n;
    if (isWhitespace(b)) {
        int i = offset + 1;
        while (i < L && isWhitespace(t[i])) ++i;
        kind = TK_WHITESPACE;
        return i - offset;
    }
    if ((n = keyword(t, offset, L, kind)) > 0) return n;
    if ((isDigit(b) || b == '.') && (n = number(t, offset, L, kind)) > 0) return n;
    if (isLetter(b) || b == '_') {
        int i = offset + 1;
        while (i < L && isIdentByte(t[i])) ++i;
        kind = TK_IDENTIFIER;
        return i - offset;
    }
    if ((n = operators(t, offset, L, kind)) > 0) return n;
    if (listener) listener->onBadChar(cursor);
    return -1;
}
