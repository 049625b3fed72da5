// The parser engine: entry fetch, token entry, reduction, failure record and
// the rule function that interprets the productions of the grammar table.
#include "lexsyntax.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "grammar_table.h"
#include "lexscan.h"
#include "nysys.h"

#if defined(__GNUC__) && !defined(__clang__)
#define QUARN_WORDWISE __attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#define QUARN_FEWWORDS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define QUARN_WORDWISE
#define QUARN_FEWWORDS
#endif

namespace {

// The bounds of the calling thread's stack, looked up once per thread.
struct ThreadStack {
    uintptr_t low = 0;
    size_t size = 0;
    bool known = false;
};

const ThreadStack& threadStack() {
    thread_local ThreadStack stack;
    if (stack.known) return stack;
    stack.known = true;
    uintptr_t low = 0;
    size_t size = 0;
    if (!nystl::current_thread_stack(&low, &size)) return stack;
    stack.low = low;
    stack.size = size;
    return stack;
}

// Rule calls nest once per nonterminal that is still open, up to some
// thousands of calls for text nested as deep as the buffer allows. Whatever
// the thread's stack size, running short of it ends the parse with the
// overflow report rather than a crash. The reserve is left for the listener.
uintptr_t stackFloor() {
    const ThreadStack& stack = threadStack();
    if (stack.low == 0) return 0;
    // A parse running on a stack of its own making gets no guard.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < stack.low || here - stack.low > stack.size) return 0;
    size_t reserve = stack.size / 8;
    if (reserve < (size_t(256) << 10)) reserve = stack.size / 4;
    if (reserve > (size_t(1) << 20)) reserve = size_t(1) << 20;
    return stack.low + reserve;
}

inline void advanceOver(SourceCursor* c, int len) {
    const char* t = c->text;
    int end = c->offset + len;
    // Counted in locals: the text's bytes could alias the cursor's fields.
    int32_t line = c->line;
    int32_t column = c->column;
    for (int i = c->offset; i < end; ++i) {
        if (t[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    c->line = line;
    c->column = column;
    c->offset = end;
}

// Whitespace: mostly a line break and the next line's indent, or one space.
// The column comes from the last line break, found from the end.
inline void advanceOverSpace(SourceCursor* c, int len) {
    const char* t = c->text;
    const int start = c->offset;
    const int end = start + len;
    int i = end;
    while (i > start && t[i - 1] != '\n') --i;
    c->offset = end;
    if (i == start) {
        c->column += len;
        return;
    }
    c->column = end - i;
    int32_t line = c->line + 1;
    for (int j = start; j < i - 1; ++j) line += t[j] == '\n';
    c->line = line;
}

// The token kinds whose text may hold a line break.
constexpr auto kMayBreakLines = [] {
    std::array<bool, SYMBOL_LAST_TOKEN + 1> m{};
    m[TK_STRING] = m[TK_CHAR] = m[TK_WHITESPACE] = m[TK_COMMENT] = true;
    return m;
}();

}  // namespace

// The grammar table in plain arrays, looked up once.
struct ParserGrammarView {
    const quarn_grammar::Element* elements;
    const uint32_t* groupSeqs;
    const quarn_grammar::Range* groups;
    const uint32_t* ruleGroup;
    const bool* verdict;
    const uint64_t (*firstSymbols)[4];
    const bool* firstTerm;
    const uint16_t* firstRuleBegin;
    const uint16_t* firstRuleEnd;
    const uint8_t* firstRules;
    const uint64_t (*reach)[4];
    const bool* reachTerm;
    const uint64_t (*starters)[4];
    const uint64_t* noVerdict;
    // The alternatives of each nonterminal: groups[ruleGroup[n]].
    quarn_grammar::Range ruleAlts[256];
    // The first symbols of each rule with a verdict, all symbols for the
    // others: an entry always holds at least one symbol, so only a rule with
    // a verdict can find none of its own there.
    uint64_t firstMask[256][4];
    // The startable set of a token of each kind, which holds that kind alone.
    uint64_t tokenStartable[256][4];
};

namespace {

// The view every parser reads, written at build time from the grammar
// table (tools/grammargen): nothing of it is computed when a parser starts.
// The rule functions read it at its fixed address rather than through a
// pointer in the parser.
#include "grammar_view.inc"

const ParserGrammarView& grammar() { return grammarView; }

}  // namespace

LexToken* const nyLexSyntax::noEntries_[nyLexSyntax::kBufferSize + 1] = {};

nyLexSyntax::nyLexSyntax() : starters_(grammar().starters), grammar_(&grammar()) { init(); }

nyLexSyntax::~nyLexSyntax() {
    reset();
    freeMemo();
    freeWalks();
}

void nyLexSyntax::init() {
    for (auto& e : entries) e = nullptr;
    cursor = nullptr;
    listener = nullptr;
    stopped = false;
    view_ = entries;
    chooseVerdict();
    sentinel.cursor = nullptr;
    sentinel.start = sentinel.length = sentinel.span = 0;
    sentinel.line = sentinel.column = sentinel.endLine = sentinel.endColumn = 0;
    sentinel.matched.clearAll();
    for (int w = 0; w < 4; ++w) sentinel.startable.words[w] = grammar_->noVerdict[w];
    sentinel.active.fillAll();
    sentinel.tried.fillAll();
    sentinel.node.release();
    failFile = failDistance = failLine = failColumn = 0;
    failExpected = failRule = 0;
    accepted = 1;
    tokenSeen = 0;
}

void nyLexSyntax::chooseVerdict() {
    static const bool noVerdict[256] = {};
    verdict_ = firstSymbolVerdict ? grammar_->verdict : noVerdict;
    struct AllSymbols {
        uint64_t mask[256][4];
    };
    static const AllSymbols all = [] {
        AllSymbols a;
        for (auto& m : a.mask) m[0] = m[1] = m[2] = m[3] = ~uint64_t(0);
        return a;
    }();
    firstMask_ = firstSymbolVerdict ? grammar_->firstMask : all.mask;
}

void nyLexSyntax::clearBuffer() {
    if (listener) {
        for (int i = 0; i < kBufferSize; ++i) {
            listener->freeToken(entries[i]);
            entries[i] = nullptr;
        }
        while (spareCount_ > 0) listener->freeToken(spareEntries_[--spareCount_]);
    }
    stopped = false;
    view_ = entries;
    peekText_ = nullptr;
    peekScanCount_ = 0;
    peekScanAt_ = -1;
    peekOffset_ = -1;
    failFile = failDistance = failLine = failColumn = 0;
    failExpected = failRule = 0;
    tokenSeen = 0;
    accepted = 1;
    cursor = nullptr;
    listener = nullptr;
}

void nyLexSyntax::reset() {
    clearBuffer();
    sentinel.node.release();
}

void nyLexSyntax::stackOverflow() {
    if (!stopped) {
        requestStop();
        if (listener) listener->onStackOverflow(cursor);
    }
}


LexToken* nyLexSyntax::tokenAt(int position) {
    return position < kBufferSize ? fetch(position) : fetchSlow(position);
}

// Expanded into fetchSlow, its one caller in the parse: a token entered costs one call less.
__attribute__((always_inline)) inline LexToken* nyLexSyntax::nextToken() {
    int kind;
    int len;
    for (;;) {
        kind = 0;  // the end of the text is kind 0 even after skipped tokens
        // Answered from the look-ahead's scans where they reach.
        const int offset = cursor->offset;
        if (offset == peekScanAt_) {
            len = scanAgain(kind);
        } else {
            len = lexscan::scanAt(cursor, offset, kind);
            if (len < 0 && listener) listener->onBadChar(cursor);
        }
        if (len < 0) {
            requestStop();
            return nullptr;
        }
        // A listener that skips exactly whitespace and comments is not asked
        // about them, and one that does nothing else about no token.
        if (listenerSkipsSpaceAndComments) {
            if (len > 0 && (kind == TK_WHITESPACE || kind == TK_COMMENT)) {
                if (kind == TK_WHITESPACE)
                    advanceOverSpace(cursor, len);
                else
                    advanceOver(cursor, len);
                continue;
            }
            if (listenerOnlyFiltersTokens) {
                if (len > 0) tokenSeen = 1;
                break;
            }
        }
        bool accept = listener->acceptToken(cursor, len, kind);
        if (!accept && len > 0) {
            advanceOver(cursor, len);
            continue;
        }
        if (accept && len > 0) tokenSeen = 1;
        break;
    }
    LexToken* e;
    if (spareCount_ > 0) {
        // As the listener would hand it out: the fields below are all set.
        e = spareEntries_[--spareCount_];
        e->active.clearAll();
        e->matched.clearAll();
        e->tried.clearAll();
    } else {
        e = listener->newToken();
    }
    e->length = len;
    e->cursor = cursor;
    e->span = 1;
    e->start = cursor->offset;
    e->line = cursor->line;
    e->column = cursor->column;
    if (kMayBreakLines[kind]) {
        advanceOver(cursor, len);
    } else {
        // Names, keywords, numbers and operators hold no line break.
        cursor->offset += len;
        cursor->column += len;
    }
    e->endLine = cursor->line;
    e->endColumn = cursor->column;
    e->matched.set(kind);
    for (int w = 0; w < 4; ++w) e->startable.words[w] = grammar_->tokenStartable[kind][w];
    return e;
}

LexToken* nyLexSyntax::fetchSlow(int p) {
    if (p >= kBufferSize) {
        stackOverflow();
        return &sentinel;
    }
    if (stopped) return &sentinel;
    LexToken* e = nextToken();
    entries[p] = e;
    return e ? e : &sentinel;
}

// The startable set of an entry from all it holds.
void nyLexSyntax::setStartable(LexToken* e) {
    for (int w = 0; w < 4; ++w) e->startable.words[w] = grammar_->noVerdict[w];
    for (int w = 0; w < 4; ++w)
        for (uint64_t bits = e->matched.words[w]; bits; bits &= bits - 1) {
            const uint64_t* add = grammar_->starters[w * 64 + __builtin_ctzll(bits)];
            for (int v = 0; v < 4; ++v) e->startable.words[v] |= add[v];
        }
}

// The listener's node for a reduction, unless a replay stopped by the
// listener has made this one already (see RuleMemo::stoppedInReplay).
inline void nyLexSyntax::handOver(LexToken* e, int pos, int count, int n) {
    if (__builtin_expect(silentReductions_ != 0, 0)) {
        if (--silentReductions_ == 0) requestStop();
    } else if (count == 1 && keptNodeRules.test(n) && e->node.node && !stopped) {
        // The entry's node goes on as it is.
    } else {
        e->node = listener->onReduce(this, pos, count, n);
    }
}

int nyLexSyntax::reduceEntries(int pos, int& cur, int count, int n) {
    if (count >= 2) return absorbEntries(pos, cur, count, n);
    LexToken* e = entries[pos];
    if (count > 0) {
        accepted = 1;
        if (failDistance < pos) failDistance = 0;
    }
    handOver(e, pos, count, n);
    if (count == 0) return 0;
    // One entry: it stands for n as well.
    e->active.clearAll();
    e->tried.clearAll();
    if (e->span < 1) {
        e->span = 1;
        e->matched.clearAll();
        e->matched.set(n);
        setStartable(e);
        return 1;
    }
    e->matched.set(n);
    // Starters are rules: the first word (token kinds) is always empty.
    static_assert(SYMBOL_FIRST_NONTERMINAL >= 64);
    const uint64_t* add = grammar_->starters[n];
    e->startable.words[1] |= add[1];
    e->startable.words[2] |= add[2];
    e->startable.words[3] |= add[3];
    return 1;
}

// A reduction of two or more entries into the first.
__attribute__((noinline)) QUARN_FEWWORDS int nyLexSyntax::absorbEntries(int pos, int& cur, int count, int n) {
    LexToken* e = entries[pos];
    accepted = 1;
    if (failDistance < pos) failDistance = 0;
    handOver(e, pos, count, n);
    LexToken* last = entries[pos + count - 1];
    e->length = last->start + last->length - e->start;
    e->endLine = last->endLine;
    e->endColumn = last->endColumn;
    e->active.clearAll();
    e->tried.clearAll();
    e->span = 1;
    e->matched.clearAll();
    e->matched.set(n);
    for (int w = 0; w < 4; ++w) e->startable.words[w] = grammar_->starters[n][w];
    const int absorbedEnd = pos + count;
    if (listenerRecyclesTokens) {
        // What the listener's freeToken does first; the entry stays here.
        for (int j = pos + 1; j < absorbedEnd; ++j) {
            LexToken* t = entries[j];
            if (spareCount_ == kBufferSize) {
                listener->freeToken(t);
                continue;
            }
            t->node.reset();
            spareEntries_[spareCount_++] = t;
        }
    } else {
        for (int j = pos + 1; j < absorbedEnd; ++j) listener->freeToken(entries[j]);
    }
    // The buffer is filled without gaps from its start, so the entries after
    // the absorbed ones move down in one block and the slots they leave at
    // the end become empty.
    // Rarely more than a few entries follow: a loop, not a library call.
    int to = pos + 1;
    int from = absorbedEnd;
    for (; from < kBufferSize && entries[from]; ++from, ++to) entries[to] = entries[from];
    for (; to < from; ++to) entries[to] = nullptr;
    cur -= count - 1;
    return 1;
}

void nyLexSyntax::recordFailure(int start, int end, int rule, int expected) {
    if (tokenSeen) accepted = 0;
    if (failDistance != 0 || end <= start) return;
    writeFailure(end - start, end < kBufferSize ? entries[end] : nullptr, uint32_t(rule), uint32_t(expected));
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

// Whether the rule k runs or was tried at e: one test of both sets.
inline bool runningOrTried(const LexToken* e, int k) {
    return ((e->active.words[k >> 6] | e->tried.words[k >> 6]) >> (k & 63)) & 1u;
}

// A single token or nonterminal at cur: the new cur, or -1.
__attribute__((always_inline)) inline int nyLexSyntax::matchSymbol(const quarn_grammar::Element* el, int n, int pos, int cur, int& changed) {
    LexToken* e = fetch(cur);
    const int k = el->symbol;
    if (el->op == quarn_grammar::kTerm) {
        if (e->matched.test(k)) return cur + e->span;
        if (tokenSeen) accepted = 0;
        if (failDistance == 0 && cur > pos) recordFailure(pos, cur, n, k);
        return -1;
    }
    if (e->matched.test(k)) return cur + e->span;
    if (runningOrTried(e, k)) return -1;  // the rule would refuse at once
    {
        const uint64_t* first = firstMask_[k];
        const uint64_t* m = e->matched.words;
        if (((first[0] & m[0]) | (first[1] & m[1]) | (first[2] & m[2]) | (first[3] & m[3])) == 0) {
            refuseAttempt(e, k);
            return -1;
        }
    }
    int sub = 0;
    int r = ruleFunction(k, cur, sub);
    changed |= sub;
    return r < 0 ? -1 : cur + r;
}

// What the full attempt of a refused rule leaves behind (see findFirstSets):
// the tried bit of every rule it would enter at e (those not running or tried
// there already, reached through the rules run first), and a cleared
// acceptance flag when one of them tests a token.
// The bits are read and written a word at a time: the caller has just set
// single bits of the same words, and a wider read of them would have to wait
// for those writes to reach the cache.
QUARN_WORDWISE void nyLexSyntax::refuseAttempt(LexToken* e, int k) {
    const ParserGrammarView& g = grammarView;
    const uint64_t* reach = g.reach[k];
    uint64_t overlap = 0;
    for (int w = 0; w < 4; ++w) overlap |= (e->active.words[w] | e->tried.words[w]) & reach[w];
    if (overlap == 0) {
        // Nothing on the way is refused already: the walk below would enter
        // every rule it can reach.
        for (int w = 0; w < 4; ++w) e->tried.words[w] |= reach[w];
        if (g.reachTerm[k] && tokenSeen) accepted = 0;
        return;
    }
    refuseWalk(e, k);
}

// The rules a refused attempt of k enters, given the rules already running
// or tried among those it can reach: the same few combinations come back
// over and over, so the walk's answers are kept, one slot per combination's
// hash (a newer answer takes the slot).  A slot holds an answer once its
// bit in `filled` is set; the slots themselves start unwritten, so that a
// small source touches only the few it uses rather than clearing all 56 KiB.
struct nyLexSyntax::WalkCache {
    static constexpr int kSlots = 1024;
    struct Slot {
        uint64_t refused[3];  // words 1..3: rules lie there alone
        uint64_t entered[3];
        int16_t rule;
        bool tested;
    };
    uint64_t filled[kSlots / 64] = {};
    Slot slots[kSlots];

    bool holds(unsigned at) const { return (filled[at / 64] >> (at % 64)) & 1; }
    void fill(unsigned at) { filled[at / 64] |= uint64_t(1) << (at % 64); }

    static unsigned slotOf(int k, const uint64_t* refused) {
        uint64_t h = (refused[0] * 0x9e3779b97f4a7c15ull) ^ (refused[1] * 0xc2b2ae3d27d4eb4full) ^
                     (refused[2] * 0x165667b19e3779f9ull) ^ uint64_t(k);
        h ^= h >> 29;
        return unsigned(h ^ (h >> 17)) & (kSlots - 1);
    }
};

void nyLexSyntax::freeWalks() {
    delete walks_;
    walks_ = nullptr;
}

// The walk of a refused attempt through the rules run first, for an entry
// where some of them run or were tried already.
QUARN_WORDWISE __attribute__((noinline)) void nyLexSyntax::refuseWalk(LexToken* e, int k) {
    const ParserGrammarView& g = grammarView;
    static_assert(SYMBOL_FIRST_NONTERMINAL >= 64, "rules lie in words 1..3");
    // Only the rules the walk can reach decide where it goes.
    const uint64_t* reach = g.reach[k];
    const uint64_t seen[3] = {(e->active.words[1] | e->tried.words[1]) & reach[1],
                              (e->active.words[2] | e->tried.words[2]) & reach[2],
                              (e->active.words[3] | e->tried.words[3]) & reach[3]};
    if (__builtin_expect(walks_ == nullptr, 0)) walks_ = new WalkCache;
    const unsigned at = WalkCache::slotOf(k, seen);
    WalkCache::Slot& slot = walks_->slots[at];
    if (!walks_->holds(at) || slot.rule != k || slot.refused[0] != seen[0] || slot.refused[1] != seen[1] ||
        slot.refused[2] != seen[2]) {
        LexBits refused;
        refused.words[0] = 0;
        for (int w = 1; w < 4; ++w) refused.words[w] = seen[w - 1];
        LexBits entered;
        entered.clearAll();
        uint8_t stack[256];
        int depth = 0;
        bool tested = false;
        auto enter = [&](int m) {
            refused.set(m);
            entered.set(m);
            tested |= g.firstTerm[m];
            stack[depth++] = uint8_t(m);
        };
        enter(k);
        while (depth > 0) {
            const int m = stack[--depth];
            for (uint16_t i = g.firstRuleBegin[m]; i < g.firstRuleEnd[m]; ++i)
                if (!refused.test(g.firstRules[i])) enter(g.firstRules[i]);
        }
        slot.rule = int16_t(k);
        for (int w = 0; w < 3; ++w) {
            slot.refused[w] = seen[w];
            slot.entered[w] = entered.words[w + 1];
        }
        slot.tested = tested;
        walks_->fill(at);
    }
    e->tried.words[1] |= slot.entered[0];
    e->tried.words[2] |= slot.entered[1];
    e->tried.words[3] |= slot.entered[2];
    if (slot.tested) {
        // (The compiled rules' walk too: note it while a call is recorded.)
        noteClear();
        if (tokenSeen) accepted = 0;
    }
}

bool nyLexSyntax::matchSequence(int sequence, int n, int pos, int& cur, int& changed) {
    const ParserGrammarView& g = grammarView;
    const int start = cur;
    for (const quarn_grammar::Element* el = g.elements + sequence;; ++el) {
        const uint8_t op = el->op;
        if (op == quarn_grammar::kEnd) return true;
        if (op <= quarn_grammar::kNonterm) {
            int next = matchSymbol(el, n, pos, cur, changed);
            if (next < 0) {
                cur = start;
                return false;
            }
            cur = next;
            continue;
        }
        const quarn_grammar::Range grp = g.groups[el->group];
        const uint32_t* member = g.groupSeqs + grp.first;
        if (op == quarn_grammar::kOptional) {
            if (grp.simple) {
                int next = matchSymbol(g.elements + member[0], n, pos, cur, changed);
                if (next >= 0) cur = next;
            } else {
                matchSequenceAt(int(member[0]), n, pos, cur, changed);
            }
            continue;
        }
        bool ok = false;
        if (grp.simple) {
            for (uint32_t k = 0; k < grp.count; ++k) {
                int next = matchSymbol(g.elements + member[k], n, pos, cur, changed);
                if (next >= 0) {
                    cur = next;
                    ok = true;
                    break;
                }
            }
        } else {
            for (uint32_t k = 0; k < grp.count && !ok; ++k) ok = matchSequenceAt(int(member[k]), n, pos, cur, changed);
        }
        if (!ok) {
            cur = start;
            return false;
        }
    }
}

// matchSequence with the sequence's first symbol tested here: most sequences
// tried fail at their first symbol, and then cost no call.
__attribute__((always_inline)) inline bool nyLexSyntax::matchSequenceAt(int sequence, int n, int pos, int& cur,
                                                                         int& changed) {
    const quarn_grammar::Element* el = grammarView.elements + sequence;
    if (el->op > quarn_grammar::kNonterm) return matchSequence(sequence, n, pos, cur, changed);
    const int next = matchSymbol(el, n, pos, cur, changed);
    if (next < 0) return false;
    const int start = cur;
    cur = next;
    if (matchSequence(sequence + 1, n, pos, cur, changed)) return true;
    cur = start;
    return false;
}

// One run of the rule of n at pos without its growth and retry: the guard,
// the alternatives in order, and the reduction of the first that matches.
__attribute__((always_inline)) inline int nyLexSyntax::ruleAttempt(int n, int pos, int& changed, bool& matched) {
    matched = false;
    LexToken* e = fetch(pos);
    if (runningOrTried(e, n)) return -1;
    e->active.set(n);
    e->tried.set(n);
    const ParserGrammarView& g = grammarView;
    const quarn_grammar::Range alts = g.ruleAlts[n];
    const uint32_t* alt = g.groupSeqs + alts.first;
    const uint32_t* const altEnd = alt + alts.count;
    int cur = pos;
    if (alts.simple) {
        for (; alt != altEnd; ++alt) {
            cur = matchSymbol(g.elements + *alt, n, pos, pos, changed);
            if (cur >= 0) goto found;
        }
    } else {
        for (; alt != altEnd; ++alt) {
            cur = pos;
            if (matchSequenceAt(int(*alt), n, pos, cur, changed)) goto found;
        }
    }
    if (!stopped) e->active.reset(n);
    return -1;
found:
    // Sub-rules work at pos and beyond, so the entry at pos is still e
    // unless the parse was stopped.
    if (!stopped) e->active.reset(n);
    changed |= reduce(pos, cur, cur - pos, n);
    matched = true;
    return cur - pos;
}

// The growth attempt after a changing match and the retry after a failed
// attempt that changed the buffer are loops here rather than nested calls, so
// a list of any length is grown without deepening the stack. Each round starts
// with a fresh change flag, as a nested call would; the result is what the
// nested calls would have returned: the latest positive match, else 0 when an
// empty match was made, else -1.
int nyLexSyntax::ruleFunction(int n, int pos, int& changed) {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackFloor_) {
        stackOverflow();
        return -1;
    }
    // The first round was judged by the caller; most attempts end with it,
    // the buffer unchanged.
    int round = 0;
    bool matched = false;
    int r = ruleAttempt(n, pos, round, matched);
    if (!round) return r;
    changed |= round;
    int best = matched ? r : -1;
    if (!matched) {
        LexToken* s = fetch(pos);  // retry on the changed buffer
        if (s != &sentinel) s->tried.clearAll();
    }
    const ParserGrammarView& g = grammarView;
    for (;;) {
        round = 0;
        matched = false;
        r = -1;
        // A growth or retry round starts at an entry the previous round
        // changed.
        LexToken* e = verdict_[n] ? fetch(pos) : nullptr;
        const uint64_t* m = e ? e->matched.words : nullptr;
        const uint64_t* first = g.firstSymbols[n];
        if (e && ((first[0] & m[0]) | (first[1] & m[1]) | (first[2] & m[2]) | (first[3] & m[3])) == 0) {
            if (!e->active.test(n) && !e->tried.test(n)) refuseAttempt(e, n);
        } else {
            r = ruleAttempt(n, pos, round, matched);
        }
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
    return best;
}

bool nyLexSyntax::parse() {
    chooseVerdict();
    peekText_ = nullptr;
    peekScanCount_ = 0;
    peekScanAt_ = -1;
    peekOffset_ = -1;
    stackFloor_ = stackFloor();
    int changed = 0;
    int r = firstSymbolVerdict && compiledRules ? runCompiledRules(changed) : ruleFunction(NT_SourceFile, 0, changed);
    if (!stopped && r >= 0 && accepted && cursor->offset >= cursor->length) {
        // Everything was scanned, but the entry behind the root must be the
        // end of the text: trailing tokens that no item took are an error.
        // A failure recorded inside them is the better report; otherwise
        // the first of them is reported.
        LexToken* after = fetch(r);
        if (!stopped && after->matched.test(TK_END)) return true;
        if (after != &sentinel) {
            bool recordedInside = failDistance != 0 &&
                                  (failLine > after->line || (failLine == after->line && failColumn >= after->column));
            if (!recordedInside) {
                failFile = cursor->fileIndex;
                failDistance = 1;
                failLine = after->line;
                failColumn = after->column;
                failRule = NT_SourceFile;
                failExpected = TK_END;
            }
        }
    }
    listener->onSyntaxError(cursor);
    return false;
}
