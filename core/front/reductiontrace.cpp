/*
 * Drives one parse with the trace object installed as the parser's listener, then turns what was
 * collected into text. During the parse the callbacks count events and append tokens and
 * reductions to vectors. Outcome fields are copied from the parser afterwards, and the two line
 * printers read the vectors. Counters and vectors are not reset between runs, so a reused object
 * accumulates.
 */
#include "reductiontrace.h"

#include <cstdio>

std::string traceEscape(const char* text, int length) {
    std::string out;
    out.reserve(size_t(length));
    for (int i = 0; i < length; ++i) {
        // Unsigned, so bytes from 128 up pass through unchanged instead of comparing as negative
        // and being escaped as control bytes.
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b < 32) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
        } else {
            out += char(b);
        }
    }
    return out;
}

bool ReductionTrace::run(nyLexSyntax& p, const char* text, int length, int fileIndex) {
    SourceCursor c{text, length, 0, 0, 0, fileIndex};
    p.cursor = &c;
    p.listener = this;
    p.listenerSkipsSpaceAndComments = true;  // as acceptToken does
    ok = p.parse();
    failLine = p.failLine;
    failColumn = p.failColumn;
    failWord = p.failWord();
    rootNonterminal = 0;
    // Must come before clearBuffer, while entry 0 can still be read. A failed parse or an empty
    // node handle leaves 0.
    if (ok && p.entries[0] && p.entries[0]->node.node)
        rootNonterminal = int(p.entries[0]->node->type);
    p.clearBuffer();
    return ok;
}

AstNode ReductionTrace::onReduce(nyLexSyntax* parser, int position, int count, int nonterminal) {
    ++reductionCount;
    // A negative stopAfter disables the limit; 0 and 1 both act on the first reduction. Counting
    // comes first, so reductionCount can exceed the number of recorded reductions.
    if (stopAfter >= 0 && reductionCount >= stopAfter) parser->requestStop();
    if (parser->isStopped()) return AstNode();
    if (recordReductions) {
        Reduction r{nonterminal, position, count, {}, int(tokens.size())};
        if (count > 0) {
            LexToken* first = parser->entries[position];
            LexToken* last = parser->entries[position + count - 1];
            const char* t = first->cursor->text + first->start;
            // Measured in the source, so skipped spaces and comments between entries count: starts
            // 10 and 18 with a last length of 3 give 11.
            int len = last->start + last->length - first->start;
            if (len <= 80) {
                r.text = traceEscape(t, len);
            } else {
                // Above 80 bytes the two ends cannot overlap; a length of 100 drops the middle 28.
                r.text = traceEscape(t, 36) + " ... " + traceEscape(t + len - 36, 36);
            }
        }
        reductions.push_back(std::move(r));
    }
    if (makeNodes) {
        // An empty reduction has no entry to take a position from, so its node gets line and
        // column 0.
        LexToken* at = count > 0 ? parser->entries[position] : nullptr;
        return nyAbstractNode::make(uint32_t(nonterminal), parser->cursor ? parser->cursor->fileIndex : 0,
                                    at ? uint32_t(at->line) : 0, at ? uint32_t(at->column) : 0);
    }
    return AstNode();
}

void ReductionTrace::onBadChar(SourceCursor* cursor) {
    ++badChars;
    badCharLine = cursor->line;
    badCharColumn = cursor->column;
}

bool ReductionTrace::acceptToken(SourceCursor* cursor, int length, int kind) {
    if (kind == TK_WHITESPACE || kind == TK_COMMENT) return false;
    if (recordTokens) tokens.push_back(Token{kind, cursor->offset, length, cursor->line, cursor->column});
    return true;
}

LexToken* ReductionTrace::newToken() {
    ++liveTokens;
    return new LexToken();
}

void ReductionTrace::freeToken(LexToken* entry) {
    if (!entry) return;
    --liveTokens;
    entry->node.release();
    delete entry;
}

void ReductionTrace::onSyntaxError(SourceCursor*) { ++syntaxErrors; }

void ReductionTrace::onStackOverflow(SourceCursor*) { ++overflows; }

std::string ReductionTrace::reductionLines() const {
    std::string out;
    char buf[96];
    for (const Reduction& r : reductions) {
        // Only the prefix is bounded by buf; the text is appended separately and so is not cut.
        std::snprintf(buf, sizeof buf, "%d %s @%d %d |", r.nonterminal, symbolName(r.nonterminal), r.position,
                      r.count);
        out += buf;
        out += r.text;
        out += "|\n";
    }
    return out;
}

std::string ReductionTrace::tokenLines(const char* text) const {
    std::string out;
    char buf[96];
    for (const Token& t : tokens) {
        std::snprintf(buf, sizeof buf, "%d:%d %d %s |", t.line + 1, t.column + 1, t.kind, symbolName(t.kind));
        out += buf;
        // Tokens keep offsets only, so text must be the same source that was parsed.
        out += traceEscape(text + t.start, t.length);
        out += "|\n";
    }
    return out;
}
