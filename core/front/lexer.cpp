// The parser's scan entry for a single token (the scanner is lexscan.h).
#include "lexscan.h"

int nyLexSyntax::scanToken(int offset, int& kind) {
    const int len = lexscan::scanAt(cursor, offset, kind);
    if (len < 0 && listener) listener->onBadChar(cursor);
    return len;
}
