// The compiled rules: the rule functions of nyLexSyntax written out per
// nonterminal (by grammargen, from the grammar table), so that every symbol
// test, first-symbol set and alternative is a constant rather than a table
// lookup. They do exactly what the table interpreter in lexsyntax.cpp does
// with the first-symbol verdict on; the tests run both on the same texts.
#include <cstdint>

#include "lexsyntax.h"

#define QUARN_RULE_INLINE __attribute__((always_inline)) static inline

namespace {

#include "rulecode_tables.inc"

}  // namespace

// The steps every compiled rule is made of, with the parser's private state
// at hand.
struct nyLexSyntax::CompiledRules {
    using Alternatives = bool (*)(nyLexSyntax&, int, int&, int&);

    // Whether a refused attempt of k enters no other rule.
    static constexpr bool reachesOnlyItself(int k) {
        for (int w = 0; w < 4; ++w)
            if (kReach[k][w] != (w == (k >> 6) ? uint64_t(1) << (k & 63) : 0)) return false;
        return true;
    }

    // The rules whose calls are looked up among the recorded ones (see
    // RuleMemo): the expression, operand and type rules, whose calls most
    // often stay within their entry and the next, where one replay stands
    // for many attempts. Not the assignment and conditional expressions
    // nor the argument list: their lookups cost more than they save (a
    // local call of theirs ends early or is made of parts looked up on their
    // own, and most argument lists read past the next entry).
    static constexpr bool memoPoint(int k) {
        switch (k) {
        case NT_RelationalOperand:
        case NT_ShiftOperand:
        case NT_AdditiveOperand:
        case NT_MultiplicativeOperand:
        case NT_Type:
        case NT_Primary:
        case NT_Expression:
        case NT_TypeList: return true;
        default: return false;
        }
    }

    template <int K>
    static constexpr int word = K >> 6;
    template <int K>
    static constexpr uint64_t bit = uint64_t(1) << (K & 63);

    // A call looked up among the recorded ones (nyLexSyntax::memoCall), or
    // run at once where the lookup would give it up anyway.
    __attribute__((always_inline)) static int memo(nyLexSyntax& p, int key, int pos, LexToken* e, int& changed,
                                                   RuleCode plain, RuleCode recording) {
        const int kind = p.memoNextKind(pos);
        if (p.memoGivenUp(key, kind)) return plain(p, pos, e, changed);
        return p.memoCall(key, pos, e, changed, plain, recording, kind);
    }

    // An entry fetch, noted while a call is recorded (Rec).
    template <bool Rec>
    __attribute__((always_inline)) static LexToken* fetch(nyLexSyntax& p, int at) {
        if constexpr (Rec) p.noteFetch(at);
        return p.fetch(at);
    }

    // A token kind (or the rule's own seed) at cur. At the rule's own
    // position (AtStart) a missing token is never recorded as the failure.
    template <int K, bool AtStart, bool Rec>
    __attribute__((always_inline)) static bool term(nyLexSyntax& p, int n, int pos, int& cur) {
        LexToken* e = fetch<Rec>(p, cur);
        if (e->matched.words[word<K>] & bit<K>) {
            cur += e->span;
            return true;
        }
        if constexpr (Rec) p.noteFailure(pos, cur, n, K);
        if (p.tokenSeen) p.accepted = 0;
        if (!AtStart && p.failDistance == 0 && cur > pos) p.recordFailure(pos, cur, n, K);
        return false;
    }

    // What a refused attempt of the rule K at e leaves behind (see
    // nyLexSyntax::refuseAttempt), where K is neither running nor tried.
    template <int K, bool Rec>
    __attribute__((always_inline)) static void refuse(nyLexSyntax& p, LexToken* e) {
        if constexpr (reachesOnlyItself(K)) {
            e->tried.words[word<K>] |= bit<K>;
            cleared<K, Rec>(p);
            return;
        }
        // The reach words as constants, so that only the words that hold
        // rules are read and written.
        constexpr uint64_t r0 = kReach[K][0], r1 = kReach[K][1], r2 = kReach[K][2], r3 = kReach[K][3];
        uint64_t overlap = 0;
        if constexpr (r0 != 0) overlap |= (e->active.words[0] | e->tried.words[0]) & r0;
        if constexpr (r1 != 0) overlap |= (e->active.words[1] | e->tried.words[1]) & r1;
        if constexpr (r2 != 0) overlap |= (e->active.words[2] | e->tried.words[2]) & r2;
        if constexpr (r3 != 0) overlap |= (e->active.words[3] | e->tried.words[3]) & r3;
        if (overlap == 0) {
            if constexpr (r0 != 0) e->tried.words[0] |= r0;
            if constexpr (r1 != 0) e->tried.words[1] |= r1;
            if constexpr (r2 != 0) e->tried.words[2] |= r2;
            if constexpr (r3 != 0) e->tried.words[3] |= r3;
            cleared<K, Rec>(p);
            return;
        }
        p.refuseWalk(e, K);
    }

    // A refused attempt of K that would have tested a token clears the
    // acceptance flag.
    template <int K, bool Rec>
    __attribute__((always_inline)) static void cleared(nyLexSyntax& p) {
        if constexpr (kReachTerm[K]) {
            if constexpr (Rec) p.noteClear();
            if (p.tokenSeen) p.accepted = 0;
        }
    }

    // Whether e holds one of the symbols an attempt of K can start with.
    template <int K>
    __attribute__((always_inline)) static bool startsHere(const LexToken* e) {
        return e->startable.words[word<K>] & bit<K>;
    }

    // A nonterminal at cur: taken from the entry, refused, or run (by its
    // plain or its recording rule function, or as a replay).
    template <int K, int (*Plain)(nyLexSyntax&, int, LexToken*, int&),
              int (*Recording)(nyLexSyntax&, int, LexToken*, int&), bool Rec>
    __attribute__((always_inline)) static bool nonterm(nyLexSyntax& p, int pos, int& cur, int& changed) {
        // A call being recorded that has read past the next entry is no
        // longer noted: what it calls from then on runs as any other call,
        // replayed where it can be.
        if constexpr (Rec) {
            if (!p.rec_) return nonterm<K, Plain, Recording, false>(p, pos, cur, changed);
        }
        LexToken* e = fetch<Rec>(p, cur);
        if (e->matched.words[word<K>] & bit<K>) {
            cur += e->span;
            return true;
        }
        if ((e->active.words[word<K>] | e->tried.words[word<K>]) & bit<K>) return false;
        if (!startsHere<K>(e)) {
            refuse<K, Rec>(p, e);
            return false;
        }
        if constexpr (!Rec && kLevelOperand[K] != 0) {
            if (levelEndsAtOperand<K>(p, cur, e)) return false;
        }
        int sub = 0;
        int r;
        if constexpr (Rec)
            r = Recording(p, cur, e, sub);
        else if constexpr (memoPoint(K))
            r = memo(p, K, cur, e, sub, Plain, Recording);
        else
            r = Plain(p, cur, e, sub);
        changed |= sub;
        if (r < 0) return false;
        cur += r;
        return true;
    }

    // A binary operator level K, "(seed | operand) operator operand", tried
    // at e, which holds K itself (a seed) or its operand, before an entry
    // where its operator can be neither taken nor run: the attempt fails at
    // the operator, and all it leaves is what those tests leave (K tried at
    // e, the seed test failed when e does not hold K, and the operator
    // refused at the next entry or already tried there). Made here without
    // running the rule's alternatives; false when they have to run (neither
    // seed nor operand is there, the operator may follow, or the next entry
    // is not scanned yet). K is neither running nor tried at e.
    template <int K>
    __attribute__((always_inline)) static bool levelFailsAtOperator(nyLexSyntax& p, int at, LexToken* e) {
        constexpr int O = kLevelOperand[K], Op = kLevelOperator[K];
        const bool seed = e->matched.words[word<K>] & bit<K>;
        if ((!seed && !(e->matched.words[word<O>] & bit<O>)) || p.stopped) return false;
        LexToken* next = p.entries[at + e->span];
        if (!next || (next->matched.words[word<Op>] & bit<Op>)) return false;
        const bool blocked = (next->active.words[word<Op>] | next->tried.words[word<Op>]) & bit<Op>;
        if (!blocked && startsHere<Op>(next)) return false;
        e->tried.words[word<K>] |= bit<K>;
        if (!seed && p.tokenSeen) p.accepted = 0;
        if (!blocked) refuse<Op, false>(p, next);
        return true;
    }

    // The same for a call from an element test, which would run the rule in
    // a frame of its own: not near the stack's floor, where the rule itself
    // reports the overflow.
    template <int K>
    __attribute__((always_inline)) static bool levelEndsAtOperand(nyLexSyntax& p, int at, LexToken* e) {
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < p.stackFloor_ + kLevelStackMargin) return false;
        return levelFailsAtOperator<K>(p, at, e);
    }
    static constexpr uintptr_t kLevelStackMargin = 64 * 1024;

    // A round of O, the operand rule "K | the operand of K" of the binary
    // level K, at e, which holds O itself and K's operand but not K: K fails
    // at its operator (see levelFailsAtOperator), the operand matches one
    // position, and the reduction to O changes nothing. What the round
    // leaves is O tried at e and what K's early failure leaves; made here
    // without running the alternatives. False when they have to run (also
    // near the stack's floor, where K itself would report the overflow). O
    // is neither running nor tried at e, and may start there.
    template <int O>
    __attribute__((always_inline)) static bool operandRoundEnds(nyLexSyntax& p, int at, LexToken* e) {
        constexpr int K = kOperandLevel[O], Below = kLevelOperand[K];
        if (!(e->matched.words[word<O>] & bit<O>) || !(e->matched.words[word<Below>] & bit<Below>) ||
            (e->matched.words[word<K>] & bit<K>) || ((e->active.words[word<K>] | e->tried.words[word<K>]) & bit<K>) ||
            !startsHere<K>(e) || e->span != 1)
            return false;
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < p.stackFloor_ + kLevelStackMargin) return false;
        if (!levelFailsAtOperator<K>(p, at, e)) return false;
        e->tried.words[word<O>] |= bit<O>;
        return true;
    }

    // One run of the rule N at pos (see nyLexSyntax::ruleAttempt), once e,
    // the entry at pos, is known to have N neither running nor tried.
    template <int N, Alternatives Alts, bool Rec>
    __attribute__((always_inline)) static int attemptAt(nyLexSyntax& p, int pos, LexToken* e, int& changed,
                                                        bool& matched) {
        matched = false;
        e->active.words[word<N>] |= bit<N>;
        e->tried.words[word<N>] |= bit<N>;
        int cur = pos;
        const bool found = Alts(p, pos, cur, changed);
        if (!p.stopped) e->active.words[word<N>] &= ~bit<N>;
        if (!found) return -1;
        if constexpr (Rec) p.noteReduce(pos, cur - pos, N);
        changed |= p.reduce(pos, cur, cur - pos, N);
        matched = true;
        return cur - pos;
    }

    // A rule call from an element test, which has found e, the entry at
    // pos, with N neither running nor tried: the first round, then the
    // growth and retry rounds while a round changes the buffer (see
    // nyLexSyntax::ruleFunction).
    template <int N, Alternatives Alts, bool Rec>
    __attribute__((always_inline)) static int rule(nyLexSyntax& p, int pos, LexToken* e, int& changed) {
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < p.stackFloor_) {
            p.stackOverflow();
            return -1;
        }
        int round = 0;
        bool matched = false;
        const int r = attemptAt<N, Alts, Rec>(p, pos, e, round, matched);
        // Most calls end here, the buffer unchanged.
        if (__builtin_expect(!round, 1)) return r;
        return laterRounds<N, Alts, Rec>(p, pos, changed, round, matched ? r : -1, matched);
    }

    // The growth and retry rounds after a first round that changed the
    // buffer (round), with best its match or -1. One loop holds every
    // round, so the alternatives are written out once per rule.
    template <int N, Alternatives Alts, bool Rec>
    __attribute__((always_inline)) static int laterRounds(nyLexSyntax& p, int pos, int& changed, int round, int best,
                                                          bool matched) {
        changed |= round;
        if (!matched) clearTried<Rec>(p, pos);  // retry on the changed buffer
        for (;;) {
            round = 0;
            matched = false;
            int r = -1;
            // A growth or retry round starts at an entry the previous round
            // changed.
            LexToken* e = fetch<Rec>(p, pos);
            const bool blocked = (e->active.words[word<N>] | e->tried.words[word<N>]) & bit<N>;
            bool run = false;
            if (kVerdict[N] && !startsHere<N>(e)) {
                if (!blocked) refuse<N, Rec>(p, e);
            } else {
                run = !blocked;
            }
            if (run) {
                // A binary level's retry or growth round that ends at its
                // operator, made without running its alternatives.
                if constexpr (kLevelOperand[N] != 0)
                    if (!Rec || !p.rec_) run = !levelFailsAtOperator<N>(p, pos, e);
            }
            // An operand rule's round on an entry that already holds it
            // and the level below's operand, before an entry where that
            // level's operator can be neither taken nor run.
            if constexpr (kOperandLevel[N] != 0) {
                if (run && (!Rec || !p.rec_) && operandRoundEnds<N>(p, pos, e)) {
                    run = false;
                    r = 1;
                    matched = true;
                }
            }
            if (run) r = attemptAt<N, Alts, Rec>(p, pos, e, round, matched);
            changed |= round;
            if (matched) {
                if (r > best) best = r;
                if (!round) break;
                continue;  // growth round
            }
            if (!round) break;
            clearTried<Rec>(p, pos);  // retry on the changed buffer
        }
        return best;
    }

    // A split rule's call (see grammargen): its first alternative is tried
    // as in rule; when it does not match, the rest of the call (the later
    // alternatives of the first round, then the later rounds) is a call of
    // its own, Rest0 or Rest1 by whether the first alternative changed the
    // buffer. For the operator expression the first alternative reads the
    // operand, however long, into one entry; the rest climbs the operator
    // levels on that entry and the next, so it depends on the sets of those
    // two entries alone (or reads further, and is then not replayed) and is
    // looked up among the recorded calls under a key of its own (two per
    // split rule, numbered by Split).
    template <int N, int Split, Alternatives First, Alternatives Alts, RuleCode Rest0, RuleCode RecordingRest0,
              RuleCode Rest1, RuleCode RecordingRest1, RuleCode Grow, RuleCode RecordingGrow, bool Rec>
    __attribute__((always_inline)) static int splitRule(nyLexSyntax& p, int pos, LexToken* e, int& changed) {
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < p.stackFloor_) {
            p.stackOverflow();
            return -1;
        }
        e->active.words[word<N>] |= bit<N>;
        e->tried.words[word<N>] |= bit<N>;
        int cur = pos;
        int round = 0;
        if (First(p, pos, cur, round))
            return ending<N, Split, Alts, Grow, RecordingGrow, Rec>(p, pos, e, changed, round, true, cur);
        int sub = 0;
        int r;
        if (Rec && p.rec_)
            r = round ? RecordingRest1(p, pos, e, sub) : RecordingRest0(p, pos, e, sub);
        else if (p.stopped)
            r = round ? Rest1(p, pos, e, sub) : Rest0(p, pos, e, sub);
        else if (round)
            r = memo(p, nyLexSyntax::kSplitRestKey + 3 * Split + 1, pos, e, sub, Rest1, RecordingRest1);
        else
            r = memo(p, nyLexSyntax::kSplitRestKey + 3 * Split, pos, e, sub, Rest0, RecordingRest0);
        changed |= sub;
        return r;
    }

    // The rest of a split rule's call after its first alternative, which
    // changed the buffer when FirstChanged is 1.
    template <int N, int Split, Alternatives Later, Alternatives Alts, RuleCode Grow, RuleCode RecordingGrow,
              int FirstChanged, bool Rec>
    __attribute__((always_inline)) static int rest(nyLexSyntax& p, int pos, LexToken* e, int& changed) {
        int round = FirstChanged;
        int cur = pos;
        const bool found = Later(p, pos, cur, round);
        return ending<N, Split, Alts, Grow, RecordingGrow, Rec>(p, pos, e, changed, round, found, cur);
    }

    // The end of a first round whose alternatives have been tried (found:
    // one matched, up to cur), as attemptAt ends it, then the later rounds.
    // After a match that made the entry the split rule's own, the growth
    // rounds try every alternative again on that entry and the next one
    // alone (the operand below has been read), so they are a call of their
    // own, looked up among the recorded ones under the split rule's third
    // key.
    template <int N, int Split, Alternatives Alts, RuleCode Grow, RuleCode RecordingGrow, bool Rec>
    __attribute__((always_inline)) static int ending(nyLexSyntax& p, int pos, LexToken* e, int& changed, int round,
                                                     bool found, int cur) {
        if (!p.stopped) e->active.words[word<N>] &= ~bit<N>;
        if (!found) {
            if (!round) return -1;
            return laterRounds<N, Alts, Rec>(p, pos, changed, round, -1, false);
        }
        if constexpr (Rec) p.noteReduce(pos, cur - pos, N);
        round |= p.reduce(pos, cur, cur - pos, N);
        const int r = cur - pos;
        if (!round) return r;
        if (!Rec || !p.rec_) {
            if (r == 1 && !p.stopped) {
                changed |= round;
                int sub = 0;
                const int g = memo(p, nyLexSyntax::kSplitRestKey + 3 * Split + 2, pos, p.entries[pos], sub, Grow,
                                   RecordingGrow);
                changed |= sub;
                return g;
            }
        }
        return laterRounds<N, Alts, Rec>(p, pos, changed, round, r, true);
    }

    // The growth rounds of a split rule after a match of one position (see
    // ending).
    template <int N, Alternatives Alts, bool Rec>
    __attribute__((always_inline)) static int grow(nyLexSyntax& p, int pos, int& changed) {
        return laterRounds<N, Alts, Rec>(p, pos, changed, 1, 1, true);
    }

    template <bool Rec>
    static void clearTried(nyLexSyntax& p, int pos) {
        LexToken* s = fetch<Rec>(p, pos);
        if (s != &p.sentinel) s->tried.clearAll();
    }
};

namespace {

using R = nyLexSyntax::CompiledRules;

#include "rulecode_rules.inc"

}  // namespace

static_assert(NT_SourceFile == 195, "the root rule's function is rule195");

// The root rule is called as an element test would call it.
int nyLexSyntax::runCompiledRules(int& changed) {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackFloor_) {
        stackOverflow();
        return -1;
    }
    LexToken* e = fetch(0);
    if (((e->active.words[NT_SourceFile >> 6] | e->tried.words[NT_SourceFile >> 6]) >> (NT_SourceFile & 63)) & 1u)
        return -1;
    return rule195<false>(*this, 0, e, changed);
}
