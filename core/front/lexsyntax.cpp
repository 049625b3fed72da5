// The parser engine: entry fetch, token entry, reduction, failure record and
// the rule function that interprets the productions of the grammar table.
#include "lexsyntax.h"

#include "grammar_table.h"

namespace {

// Rule calls nest once per nonterminal that is still open. Text can nest only
// as deep as the buffer lets it, but a pathological stack of same-position
// calls must end in the overflow report rather than a crashed stack.
constexpr int kMaxRuleDepth = 12000;

inline void advanceOver(SourceCursor* c, int len) {
    const char* t = c->text;
    int end = c->offset + len;
    for (int i = c->offset; i < end; ++i) {
        if (t[i] == '\n') {
            ++c->line;
            c->column = 0;
        } else {
            ++c->column;
        }
    }
    c->offset = end;
}

}  // namespace

nyLexSyntax::nyLexSyntax() { init(); }

nyLexSyntax::~nyLexSyntax() { reset(); }

void nyLexSyntax::init() {
    for (auto& e : entries) e = nullptr;
    cursor = nullptr;
    listener = nullptr;
    stopped = false;
    sentinel.cursor = nullptr;
    sentinel.start = sentinel.length = sentinel.span = 0;
    sentinel.line = sentinel.column = sentinel.endLine = sentinel.endColumn = 0;
    sentinel.matched.clearAll();
    sentinel.active.fillAll();
    sentinel.tried.fillAll();
    sentinel.node.release();
    failFile = failDistance = failLine = failColumn = 0;
    failExpected = failRule = 0;
    accepted = 1;
    tokenSeen = 0;
    ruleDepth_ = 0;
}

void nyLexSyntax::clearBuffer() {
    if (listener) {
        for (int i = 0; i < kBufferSize; ++i) {
            listener->freeToken(entries[i]);
            entries[i] = nullptr;
        }
    }
    stopped = false;
    failFile = failDistance = failLine = failColumn = 0;
    failExpected = failRule = 0;
    tokenSeen = 0;
    accepted = 1;
    cursor = nullptr;
    listener = nullptr;
    ruleDepth_ = 0;
}

void nyLexSyntax::reset() {
    clearBuffer();
    sentinel.node.release();
}

void nyLexSyntax::stackOverflow() {
    if (!stopped) {
        stopped = true;
        if (listener) listener->onStackOverflow(cursor);
    }
}

inline LexToken* nyLexSyntax::fetch(int p) {
    if (p >= kBufferSize) {
        stackOverflow();
        return &sentinel;
    }
    if (stopped) return &sentinel;
    if (LexToken* e = entries[p]) return e;
    LexToken* e = nextToken();
    entries[p] = e;
    return e ? e : &sentinel;
}

LexToken* nyLexSyntax::tokenAt(int position) { return fetch(position); }

LexToken* nyLexSyntax::nextToken() {
    int kind = 0;
    int len;
    for (;;) {
        len = scanToken(cursor->offset, kind);
        if (len < 0) {
            stopped = true;
            return nullptr;
        }
        bool accept = listener->acceptToken(cursor, len, kind);
        if (!accept && len > 0) {
            advanceOver(cursor, len);
            continue;
        }
        if (accept && len > 0) tokenSeen = 1;
        break;
    }
    LexToken* e = listener->newToken();
    e->length = len;
    e->cursor = cursor;
    e->span = 1;
    e->start = cursor->offset;
    e->line = cursor->line;
    e->column = cursor->column;
    advanceOver(cursor, len);
    e->endLine = cursor->line;
    e->endColumn = cursor->column;
    e->matched.set(kind);
    return e;
}

int nyLexSyntax::reduce(int pos, int& cur, int count, int n) {
    LexToken* e = entries[pos];
    if (!e) return 0;  // only while stopped: nothing left to reduce onto
    if (e->span == count && e->matched.test(n)) return 0;
    if (count > 0) {
        accepted = 1;
        if (failDistance < pos) failDistance = 0;
    }
    e->node = listener->onReduce(this, pos, count, n);
    if (count == 0) return 0;
    if (count == 1) {
        e->active.clearAll();
        e->tried.clearAll();
        if (e->span < 1) {
            e->span = 1;
            e->matched.clearAll();
        }
        e->matched.set(n);
        return 1;
    }
    LexToken* last = entries[pos + count - 1];
    e->length = last->start + last->length - e->start;
    e->endLine = last->endLine;
    e->endColumn = last->endColumn;
    e->active.clearAll();
    e->tried.clearAll();
    e->span = 1;
    e->matched.clearAll();
    e->matched.set(n);
    const int absorbedEnd = pos + count;
    for (int j = pos + 1;; ++j) {
        if (j < absorbedEnd) listener->freeToken(entries[j]);
        int src = j + count - 1;
        if (src < kBufferSize && entries[src]) {
            entries[j] = entries[src];
            entries[src] = nullptr;
        } else {
            entries[j] = nullptr;
            if (j >= absorbedEnd) break;
        }
    }
    cur -= count - 1;
    return 1;
}

void nyLexSyntax::recordFailure(int start, int end, int rule, int expected) {
    if (tokenSeen) accepted = 0;
    if (failDistance != 0 || end <= start) return;
    failDistance = end - start;
    failFile = cursor ? cursor->fileIndex : 0;
    if (end < kBufferSize && entries[end]) {
        failLine = entries[end]->line;
        failColumn = entries[end]->column;
    }
    failRule = uint32_t(rule);
    failExpected = uint32_t(expected);
}

LexToken* nyLexSyntax::lastReducedEntry() {
    for (int i = kBufferSize - 1; i >= 0; --i) {
        LexToken* e = entries[i];
        if (!e) continue;
        // nonterminals are 87..255: bits 87..127 of word 1 and words 2 and 3
        if ((e->matched.words[1] & ~((uint64_t(1) << (87 - 64)) - 1)) || e->matched.words[2] ||
            e->matched.words[3])
            return e;
    }
    return nullptr;
}

bool nyLexSyntax::matchSequence(int sequence, int n, int pos, int& cur, int& changed) {
    const quarn_grammar::Table& g = quarn_grammar::table();
    const quarn_grammar::Range seq = g.sequences[sequence];
    const int start = cur;
    for (uint32_t i = 0; i < seq.count; ++i) {
        const quarn_grammar::Element el = g.elements[seq.first + i];
        switch (el.op) {
        case quarn_grammar::kTerm: {
            LexToken* e = fetch(cur);
            if (e->matched.test(el.symbol)) {
                cur += e->span;
                break;
            }
            recordFailure(pos, cur, n, el.symbol);
            cur = start;
            return false;
        }
        case quarn_grammar::kNonterm: {
            LexToken* e = fetch(cur);
            int r;
            if (e->matched.test(el.symbol)) {
                r = e->span;
            } else {
                int sub = 0;
                r = ruleFunction(el.symbol, cur, sub);
                changed |= sub;
            }
            if (r < 0) {
                cur = start;
                return false;
            }
            cur += r;
            break;
        }
        case quarn_grammar::kChoice: {
            const quarn_grammar::Range grp = g.groups[el.group];
            bool ok = false;
            for (uint32_t k = 0; k < grp.count && !ok; ++k)
                ok = matchSequence(int(g.groupSeqs[grp.first + k]), n, pos, cur, changed);
            if (!ok) {
                cur = start;
                return false;
            }
            break;
        }
        case quarn_grammar::kOptional: {
            const quarn_grammar::Range grp = g.groups[el.group];
            matchSequence(int(g.groupSeqs[grp.first]), n, pos, cur, changed);
            break;
        }
        }
    }
    return true;
}

// One run of the rule of n at pos without its growth and retry: the guard,
// the alternatives in order, and the reduction of the first that matches.
int nyLexSyntax::ruleAttempt(int n, int pos, int& changed, bool& matched) {
    matched = false;
    LexToken* e = fetch(pos);
    if (e->active.test(n) || e->tried.test(n)) return -1;
    e->active.set(n);
    e->tried.set(n);
    const quarn_grammar::Table& g = quarn_grammar::table();
    const quarn_grammar::Range alts = g.groups[g.ruleGroup[n]];
    for (uint32_t k = 0; k < alts.count; ++k) {
        int cur = pos;
        if (!matchSequence(int(g.groupSeqs[alts.first + k]), n, pos, cur, changed)) continue;
        LexToken* s = fetch(pos);
        if (s != &sentinel) s->active.reset(n);
        changed |= reduce(pos, cur, cur - pos, n);
        matched = true;
        return cur - pos;
    }
    LexToken* s = fetch(pos);
    if (s != &sentinel) s->active.reset(n);
    return -1;
}

// The growth attempt after a changing match and the retry after a failed
// attempt that changed the buffer are loops here rather than nested calls, so
// a list of any length is grown without deepening the stack. Each round starts
// with a fresh change flag, as a nested call would; the result is what the
// nested calls would have returned: the latest positive match, else 0 when an
// empty match was made, else -1.
int nyLexSyntax::ruleFunction(int n, int pos, int& changed) {
    if (ruleDepth_ >= kMaxRuleDepth) {
        stackOverflow();
        return -1;
    }
    ++ruleDepth_;
    int best = -1;
    for (;;) {
        int round = 0;
        bool matched;
        int r = ruleAttempt(n, pos, round, matched);
        changed |= round;
        if (matched) {
            if (r > best) best = r;
            if (!round) break;
            continue;  // growth attempt
        }
        if (!round) break;
        LexToken* s = fetch(pos);  // retry on the changed buffer
        if (s != &sentinel) s->tried.clearAll();
    }
    --ruleDepth_;
    return best;
}

bool nyLexSyntax::parse() {
    int changed = 0;
    int r = ruleFunction(NT_SourceFile, 0, changed);
    if (!stopped && r >= 0 && accepted && cursor->offset >= cursor->length) {
        // Everything was scanned, but the entry behind the root must be the
        // end of the text: a last token that no item took is an error there.
        LexToken* after = fetch(r);
        if (!stopped && after->matched.test(TK_END)) return true;
        if (after != &sentinel) {
            failFile = cursor->fileIndex;
            failLine = after->line;
            failColumn = after->column;
            failRule = NT_SourceFile;
            failExpected = TK_END;
            if (failDistance == 0) failDistance = 1;
        }
    }
    listener->onSyntaxError(cursor);
    return false;
}
