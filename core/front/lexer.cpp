// The scan dispatcher's entries for the parser (the scanner is lexscan.h).
#include "lexscan.h"

int nyLexSyntax::scanToken(int offset, int& kind) {
    const int len = lexscan::scanAt(cursor, offset, kind);
    if (len < 0 && listener) listener->onBadChar(cursor);
    return len;
}

// scanToken without the report of a byte that starts no token.
int nyLexSyntax::scanKind(int offset, int& kind) const { return lexscan::scanAt(cursor, offset, kind); }
