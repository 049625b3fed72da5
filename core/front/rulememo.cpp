// Replayed rule calls.
//
// Most calls of the rules that stand for whole expressions and operands read
// no entry beyond the one after their own position, and reduce nothing but
// those two entries in place: an operand followed by an operator or a closing
// token climbs the whole ladder of expression levels that way, trying every
// operator at every level on the same next entry. What such a call does
// depends only on the sets of those two entries. So the first call on
// entries in a given state runs in the recording form of the compiled rules,
// which notes every step, and a later call on entries in the same state
// replays the notes: the same reductions (each handed to the listener),
// failure records, acceptance changes and token scan in the same order, and
// the same memo bits left on both entries. Calls that read further are noted
// too, so that they are not recorded again, and run in full.
#include <cstring>
#include <vector>

#include "lexscan.h"
#include "lexsyntax.h"

namespace {

// A recorded step, in the low two bits of each word.
enum MemoOp : uint32_t {
    kOpReduce = 0,   // bit 2: at the next entry; bit 3: one entry (else empty); bits 8..15: nonterminal
    kOpFailure = 1,  // a missing token at the next entry; bits 8..15: rule, 16..23: expected kind
    kOpClear = 2,    // a failed test that clears the acceptance flag once a token was seen
    kOpScan = 3,     // the next entry enters the buffer
};

// The rule and the next entry's kind when it is not scanned yet, then the
// matched, active and tried sets of the entry and of the next one. Rules are
// never in the first word of a set, and only rules run or are tried.
constexpr int kEntryWords = 10;
constexpr int kKeyWords = 1 + 2 * kEntryWords;
constexpr int kNotScanned = 1 << 8;

// Enough for every state that ordinary code brings about many times over;
// past it, calls without a record run in full.
constexpr size_t kMaxRecords = size_t(1) << 15;

// A row's mark for a kind before which a call stayed within the two entries.
constexpr uint8_t kSeenReplayable = 255;

static_assert(SYMBOL_FIRST_NONTERMINAL >= 64);

__attribute__((always_inline)) inline void copySets(uint64_t* to, const LexToken* e) {
    for (int w = 0; w < 4; ++w) to[w] = e->matched.words[w];
    for (int w = 1; w < 4; ++w) to[3 + w] = e->active.words[w];
    for (int w = 1; w < 4; ++w) to[6 + w] = e->tried.words[w];
}

void restoreSets(LexToken* e, const uint64_t* from) {
    for (int w = 0; w < 4; ++w) e->matched.words[w] = from[w];
    e->active.words[0] = e->tried.words[0] = 0;
    for (int w = 1; w < 4; ++w) e->active.words[w] = from[3 + w];
    for (int w = 1; w < 4; ++w) e->tried.words[w] = from[6 + w];
}

}  // namespace

struct nyLexSyntax::MemoRecording {
    int pos = 0;
    std::vector<uint32_t> ops;
};

struct nyLexSyntax::RuleMemo {
    struct Key {
        uint64_t w[kKeyWords];
    };
    struct Record {
        Key key;
        uint64_t hash;
        bool replayable;  // the call stayed within the two entries
        int32_t result;
        int32_t changed;
        uint32_t opsBegin;
        uint32_t opsCount;
        uint32_t segmentsBegin;
        uint32_t segmentsCount;
        // What the call left on the entry and on the next one.
        LexBits active0, tried0, active1, tried1;
    };

    // A replayable record's steps, cut at its scans into segments. A
    // segment of chain links onto entries that hold a node, failures and
    // clears asks nothing of the listener, and what it leaves behind is
    // known in advance for every state of the failure record and of the
    // acceptance flag that matters: it is then made in one step.
    struct Segment {
        uint32_t opsBegin;  // its steps among ops, made one by one when it cannot be summed up
        uint32_t opsCount;
        uint16_t reductions;
        bool scan;     // the scan of the next entry alone
        bool summed;   // only chain links, failures and clears
        uint8_t reduced;  // bit 0: a reduction at the entry, bit 1: at the next one
        // The nonterminals reduced at the entry and at the next one, and the
        // rules they let start there (rules lie in words 1 to 3).
        uint64_t add[2][4];
        uint64_t startable[2][4];
        // By the failure record's state (0: none; 1: a distance below the
        // call's position, which every reduction clears) and whether a token
        // was seen: what the segment leaves. (A longer distance, which
        // ordinary text never brings to a replayed call, has the steps made
        // one by one.)
        struct Outcome {
            uint8_t accepted;      // kKeep, kSetZero or kSetOne
            uint8_t distance;      // kKeep, kSetZero or kSetOne
            uint32_t lastFailure;  // the failure step written last, or 0
        } outcome[2][2];
    };
    static constexpr uint8_t kKeep = 0, kSetZero = 1, kSetOne = 2;

    std::vector<Record> records;
    std::vector<Segment> segments;
    // Open addressing: record index + 1 in the low half (0: empty), the
    // hash's high half above it, so that a probe rarely reads a record that
    // is not the one looked for.
    std::vector<uint64_t> slots;
    std::vector<uint32_t> ops;
    MemoRecording recording;
    // By rule and the kind of the next token: how many calls read beyond it
    // (up to kMemoGiveUp), or kSeenReplayable once one did not. Rules get a row
    // when first looked up.
    uint8_t rowOf[256] = {};
    uint8_t rows = 0;
    uint8_t outcomes[32][256] = {};
    uint8_t* outcomeRow(int n) {
        if (!rowOf[n]) {
            if (rows == 31) return nullptr;
            rowOf[n] = ++rows;
        }
        return outcomes[rowOf[n]];
    }

    // The words of a key as the entries hold them: the key word, then the
    // sets of the entry and of the next one (none when the next entry is
    // not scanned yet, whose words in the key are zeros). A lookup reads
    // them where they are, and a key is written out only for a new record.
    struct Probe {
        uint64_t w0;
        const LexToken* e;
        const LexToken* next;
    };

    // The hash of a key. A key whose next entry is not scanned yet (marked in
    // its first word) has zeros in the next entry's words, so they are left
    // out of its hash.
    __attribute__((always_inline)) static uint64_t hashOf(const Probe& k) {
        // Three independent lanes, so that the multiplications overlap.
        constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
        uint64_t a = 0x243f6a8885a308d3ull, b = 0x13198a2e03707344ull, c = 0xa4093822299f31d0ull;
        a = (a ^ k.w0) * kMul;
        lanes(a, b, c, k.e, true);
        if (k.next) lanes(a, b, c, k.next, false);
        // The slot comes from the low bits: a last multiplication of the
        // folded lanes gives every bit of them a say there.
        uint64_t x = a ^ (b >> 21) ^ (c << 19);
        x = (x ^ (x >> 32)) * kMul;
        return x ^ (x >> 32);
    }
    // The ten words of an entry's sets, in the key's order, into the lanes
    // (the entry's own after the key word, so its first word goes to b).
    __attribute__((always_inline)) static void lanes(uint64_t& a, uint64_t& b, uint64_t& c, const LexToken* t,
                                                     bool first) {
        constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
        const uint64_t w[kEntryWords] = {t->matched.words[0], t->matched.words[1], t->matched.words[2],
                                         t->matched.words[3], t->active.words[1],  t->active.words[2],
                                         t->active.words[3],  t->tried.words[1],   t->tried.words[2],
                                         t->tried.words[3]};
        if (first) {
            b = (b ^ w[0]) * kMul;
            c = (c ^ w[1]) * kMul;
            a = (a ^ w[2]) * kMul;
            b = (b ^ w[3]) * kMul;
            c = (c ^ w[4]) * kMul;
            a = (a ^ w[5]) * kMul;
            b = (b ^ w[6]) * kMul;
            c = (c ^ w[7]) * kMul;
            a = (a ^ w[8]) * kMul;
            b = (b ^ w[9]) * kMul;
        } else {
            c = (c ^ w[0]) * kMul;
            a = (a ^ w[1]) * kMul;
            b = (b ^ w[2]) * kMul;
            c = (c ^ w[3]) * kMul;
            a = (a ^ w[4]) * kMul;
            b = (b ^ w[5]) * kMul;
            c = (c ^ w[6]) * kMul;
            a = (a ^ w[7]) * kMul;
            b = (b ^ w[8]) * kMul;
            c = (c ^ w[9]) * kMul;
        }
    }

    // Whether a record's key is the one probed: all differences or-ed
    // together, as nearly every compared key is the same one.
    __attribute__((always_inline)) static bool sameKey(const Key& a, const Probe& k) {
        uint64_t d = a.w[0] ^ k.w0;
        d |= differences(a.w + 1, k.e);
        // A key whose next entry is not scanned has zeros there, as has any
        // key with the same first word.
        if (k.next) d |= differences(a.w + 1 + kEntryWords, k.next);
        return d == 0;
    }
    __attribute__((always_inline)) static uint64_t differences(const uint64_t* w, const LexToken* t) {
        uint64_t d = 0;
        for (int i = 0; i < 4; ++i) d |= w[i] ^ t->matched.words[i];
        for (int i = 1; i < 4; ++i) d |= w[3 + i] ^ t->active.words[i];
        for (int i = 1; i < 4; ++i) d |= w[6 + i] ^ t->tried.words[i];
        return d;
    }

    __attribute__((always_inline)) Record* find(const Probe& k, uint64_t hash) {
        if (slots.empty()) return nullptr;
        const size_t mask = slots.size() - 1;
        const uint64_t tag = hash & ~uint64_t(0xffffffffu);
        for (size_t i = size_t(hash) & mask; slots[i]; i = (i + 1) & mask) {
            if ((slots[i] & ~uint64_t(0xffffffffu)) != tag) continue;
            Record& r = records[uint32_t(slots[i]) - 1];
            if (r.hash == hash && sameKey(r.key, k)) return &r;
        }
        return nullptr;
    }

    bool full() const { return records.size() >= kMaxRecords; }

    void insert(const Record& r) {
        if ((records.size() + 1) * 2 > slots.size()) {
            std::vector<uint64_t> grown(slots.empty() ? 1024 : slots.size() * 2, 0);
            slots.swap(grown);
            for (size_t j = 0; j < records.size(); ++j) place(records[j].hash, uint32_t(j));
        }
        records.push_back(r);
        place(r.hash, uint32_t(records.size() - 1));
    }

    void place(uint64_t hash, uint32_t index) {
        const size_t mask = slots.size() - 1;
        size_t i = size_t(hash) & mask;
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = (hash & ~uint64_t(0xffffffffu)) | (index + 1);
    }

    static int record(nyLexSyntax& p, RuleCode recording, int pos, const Probe& probe, uint64_t hash, int& changed,
                      uint8_t& outcome);
    static int replay(nyLexSyntax& p, const Record& m, int pos, LexToken* e, int& changed, RuleCode rule);
    static bool replaySteps(nyLexSyntax& p, const uint32_t* op, const uint32_t* end, int pos, int& made);
    void addSegments(Record& m, const LexBits& kept, const uint64_t (*starters)[4]);
    static int stoppedInReplay(nyLexSyntax& p, const Record& m, int pos, int made, const int32_t* saved,
                               int& changed, RuleCode rule);
};

void nyLexSyntax::freeMemo() {
    delete memo_;
    memo_ = nullptr;
    memoRowOf_ = nullptr;
    memoOutcomes_ = nullptr;
}

int nyLexSyntax::memoCall(int n, int pos, LexToken* e, int& changed, RuleCode rule, RuleCode recording,
                          int nextKind) {
    if (!ruleMemo || !listenerSkipsSpaceAndComments || pos + 1 >= kBufferSize) return rule(*this, pos, e, changed);
    if (__builtin_expect(memo_ == nullptr, 0)) {
        memo_ = new RuleMemo();
        memoRowOf_ = memo_->rowOf;
        memoOutcomes_ = memo_->outcomes;
    }
    const LexToken* next = entries[pos + 1];
    RuleMemo::Probe probe{0, e, next};
    int kind = nextKind;
    if (next) {
        probe.w0 = uint64_t(n);
    } else if (kind >= 0) {
        probe.w0 = uint64_t(n) | kNotScanned | uint64_t(kind) << 16;
    } else {
        // The kind of the token the next scan will enter, found without
        // entering it or telling the listener. Calls at every level of an
        // expression ask at the same offset before the token is entered, so
        // the last answer is kept (the text does not change during a parse).
        if (cursor->offset != peekOffset_ || cursor->text != peekText_) {
            peekKind_ = -1;
            peekScanCount_ = 0;
            for (int offset = cursor->offset;;) {
                int k = 0;
                const int len = lexscan::scanAt(cursor, offset, k);
                if (len < 0) break;
                if (peekScanCount_ < kPeekScans) peekScans_[peekScanCount_++] = {offset, len, k};
                if (len > 0 && (k == TK_WHITESPACE || k == TK_COMMENT)) {
                    offset += len;
                    continue;
                }
                peekKind_ = k;
                break;
            }
            peekOffset_ = cursor->offset;
            peekText_ = cursor->text;
            peekScanNext_ = 0;
            peekScanAt_ = peekScanCount_ ? peekScans_[0].offset : -1;
        }
        if (peekKind_ < 0) return rule(*this, pos, e, changed);
        kind = peekKind_;
        probe.w0 = uint64_t(n) | kNotScanned | uint64_t(kind) << 16;
    }
    uint8_t* row = memo_->outcomeRow(n);
    if (!row) return rule(*this, pos, e, changed);
    uint8_t& outcome = row[kind];
    if (outcome == kMemoGiveUp) return rule(*this, pos, e, changed);
    const uint64_t hash = RuleMemo::hashOf(probe);
    const RuleMemo::Record* m = memo_->find(probe, hash);
    if (!m) {
        if (memo_->full()) return rule(*this, pos, e, changed);
        return RuleMemo::record(*this, recording, pos, probe, hash, changed, outcome);
    }
    if (m->replayable) {
        ++replayedCalls_;
        return RuleMemo::replay(*this, *m, pos, e, changed, rule);
    }
    if (outcome < kMemoGiveUp) ++outcome;
    return rule(*this, pos, e, changed);
}

// Runs the call in the recording rule functions, which note every step while
// the call stays within the entry and the next one.
int nyLexSyntax::RuleMemo::record(nyLexSyntax& p, RuleCode recording, int pos, const Probe& probe, uint64_t hash,
                                  int& changed, uint8_t& outcome) {
    RuleMemo& memo = *p.memo_;
    // The key as the entries are before the call changes them.
    Key key{};
    key.w[0] = probe.w0;
    copySets(key.w + 1, probe.e);
    if (probe.next) copySets(key.w + 1 + kEntryWords, probe.next);
    MemoRecording& rec = memo.recording;
    rec.pos = pos;
    rec.ops.clear();
    p.rec_ = &rec;  // until a step reaches further
    int sub = 0;
    const int r = recording(p, pos, p.entries[pos], sub);
    const bool local = p.rec_ != nullptr;  // nothing beyond the next entry read or reduced
    p.rec_ = nullptr;
    changed |= sub;
    // A stop (by the listener or a full buffer) is no outcome of the two
    // entries alone.
    if (p.stopped) return r;
    Record m{};
    m.key = key;
    m.hash = hash;
    m.replayable = local;
    if (!local && outcome < kMemoGiveUp) ++outcome;
    if (local) {
        outcome = kSeenReplayable;
        m.result = r;
        m.changed = sub;
        m.opsBegin = uint32_t(memo.ops.size());
        m.opsCount = uint32_t(rec.ops.size());
        memo.ops.insert(memo.ops.end(), rec.ops.begin(), rec.ops.end());
        memo.addSegments(m, p.keptNodeRules, p.starters_);
        const LexToken* e = p.entries[pos];
        m.active0 = e->active;
        m.tried0 = e->tried;
        if (const LexToken* next = p.entries[pos + 1]) {
            m.active1 = next->active;
            m.tried1 = next->tried;
        }
    }
    memo.insert(m);
    return r;
}

// Cuts a new record's steps into segments and sums up those that can be.
void nyLexSyntax::RuleMemo::addSegments(Record& m, const LexBits& kept, const uint64_t (*starters)[4]) {
    m.segmentsBegin = uint32_t(segments.size());
    const uint32_t* all = ops.data();
    uint32_t i = m.opsBegin;
    const uint32_t end = m.opsBegin + m.opsCount;
    while (i < end) {
        Segment g{};
        g.opsBegin = i;
        // A scan, and a reduction that asks the listener, are segments of
        // their own, made as steps.
        auto alone = [&](uint32_t o) {
            return (o & 3) == kOpScan ||
                   ((o & 3) == kOpReduce && (!((o >> 3) & 1) || !kept.test(int((o >> 8) & 255))));
        };
        if (alone(all[i])) {
            g.scan = (all[i] & 3) == kOpScan;
            g.reductions = g.scan ? 0 : 1;
            g.opsCount = 1;
            segments.push_back(g);
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < end && !alone(all[j])) ++j;
        g.opsCount = j - i;
        g.summed = true;
        for (uint32_t k = i; k < j; ++k) {
            const uint32_t o = all[k];
            if ((o & 3) != kOpReduce) continue;
            ++g.reductions;
            const int nt = int((o >> 8) & 255);
            const int at = int((o >> 2) & 1);
            g.reduced |= uint8_t(1 << at);
            g.add[at][nt >> 6] |= uint64_t(1) << (nt & 63);
            for (int w = 0; w < 4; ++w) g.startable[at][w] |= starters[nt][w];
        }
        // The failure record and the acceptance flag through the steps, for
        // each state they can start in (the call's position at least 2, so
        // that every reduction clears a failure the segment wrote itself).
        for (int state = 0; state < 2 && g.summed; ++state)
            for (int seen = 0; seen < 2; ++seen) {
                Segment::Outcome out{};
                // The distance as the steps leave it: kKeep while it is the
                // incoming one.
                uint8_t distance = kKeep;
                bool zero = state == 0;  // whether the distance is 0 now
                for (uint32_t k = i; k < j; ++k) {
                    const uint32_t o = all[k];
                    switch (o & 3) {
                    case kOpReduce:
                        out.accepted = kSetOne;
                        distance = kSetZero;
                        zero = true;
                        break;
                    case kOpFailure:
                        if (seen) out.accepted = kSetZero;
                        if (zero) {
                            out.lastFailure = o;
                            distance = kSetOne;
                            zero = false;
                        }
                        break;
                    default:
                        if (seen) out.accepted = kSetZero;
                        break;
                    }
                }
                out.distance = distance;
                g.outcome[state][seen] = out;
            }
        segments.push_back(g);
        i = j;
    }
    m.segmentsCount = uint32_t(segments.size()) - m.segmentsBegin;
}

// Steps made one by one; false when the listener stopped the parse in one.
bool nyLexSyntax::RuleMemo::replaySteps(nyLexSyntax& p, const uint32_t* op, const uint32_t* end, int pos,
                                        int& made) {
    for (; op != end; ++op) {
        const uint32_t o = *op;
        switch (o & 3) {
        case kOpReduce: {
            const int at = pos + int((o >> 2) & 1);
            const int count = int((o >> 3) & 1);
            const int nt = int((o >> 8) & 255);
            ++made;
            if (count == 1 && p.keptNodeRules.test(nt)) {
                // A chain link onto an entry that holds a node: what
                // reduceEntries does, less the clearing of the entry's
                // active and tried sets, which the end of the replay sets
                // anyway (the listener is not asked and reads neither).
                LexToken* r = p.entries[at];
                if (r->node.node && r->span >= 1 && p.silentReductions_ == 0 && !p.stopped) {
                    p.accepted = 1;
                    if (p.failDistance < at) p.failDistance = 0;
                    r->matched.set(nt);
                    const uint64_t* add = p.starters_[nt];
                    for (int w = 1; w < 4; ++w) r->startable.words[w] |= add[w];
                    break;
                }
            }
            int cur = at + count;
            p.reduceEntries(at, cur, count, nt);
            if (__builtin_expect(p.stopped, 0)) return false;
            break;
        }
        case kOpFailure:
            if (p.tokenSeen) p.accepted = 0;
            if (p.failDistance == 0) p.writeFailure(1, p.entries[pos + 1], (o >> 8) & 255, (o >> 16) & 255);
            break;
        case kOpClear:
            if (p.tokenSeen) p.accepted = 0;
            break;
        default:
            p.fetch(pos + 1);
            break;
        }
    }
    return true;
}

int nyLexSyntax::RuleMemo::replay(nyLexSyntax& p, const Record& m, int pos, LexToken* e, int& changed,
                                  RuleCode rule) {
    const int32_t saved[] = {p.failFile,   p.failDistance,        p.failLine, p.failColumn,
                             int32_t(p.failExpected), int32_t(p.failRule), p.accepted};
    int made = 0;  // reductions handed to the listener
    RuleMemo& memo = *p.memo_;
    const uint32_t* ops = memo.ops.data();
    const Segment* g = memo.segments.data() + m.segmentsBegin;
    // Whether summed segments may be made in one step. The count of silent
    // reductions only falls while it is not zero, and stops the parse when
    // it reaches zero, which ends the replay; only a scan can stop the parse
    // and go on.
    bool summable = pos >= 2 && p.silentReductions_ == 0 && !p.stopped;
    for (const Segment* const gEnd = g + m.segmentsCount; g != gEnd; ++g) {
        if (g->scan) {
            p.fetch(pos + 1);
            summable = summable && !p.stopped;
            continue;
        }
        if (g->summed && summable) {
            const int d = p.failDistance;
            const int state = d == 0 ? 0 : d < pos ? 1 : -1;
            bool ready = state >= 0;
            const LexBits& kept = p.keptNodeRules;
            for (int at = 0; at < 2 && ready; ++at) {
                if (!(g->reduced & (1 << at))) continue;
                const LexToken* r = p.entries[pos + at];
                ready = r->node.node && r->span >= 1 && !(g->add[at][1] & ~kept.words[1]) &&
                        !(g->add[at][2] & ~kept.words[2]) && !(g->add[at][3] & ~kept.words[3]);
            }
            if (ready) {
                // The same as the steps one by one: the active and tried
                // sets the reductions clear are set at the end below.
                for (int at = 0; at < 2; ++at) {
                    if (!(g->reduced & (1 << at))) continue;
                    LexToken* r = p.entries[pos + at];
                    for (int w = 1; w < 4; ++w) r->matched.words[w] |= g->add[at][w];
                    for (int w = 1; w < 4; ++w) r->startable.words[w] |= g->startable[at][w];
                }
                const Segment::Outcome& out = g->outcome[state][p.tokenSeen ? 1 : 0];
                if (out.lastFailure)
                    p.writeFailure(1, p.entries[pos + 1], (out.lastFailure >> 8) & 255, (out.lastFailure >> 16) & 255);
                if (out.distance == kSetZero) p.failDistance = 0;
                if (out.accepted != kKeep) p.accepted = out.accepted == kSetOne ? 1 : 0;
                made += g->reductions;
                continue;
            }
        }
        if (!replaySteps(p, ops + g->opsBegin, ops + g->opsBegin + g->opsCount, pos, made))
            return stoppedInReplay(p, m, pos, made, saved, changed, rule);
    }
    e->active = m.active0;
    e->tried = m.tried0;
    if (LexToken* next = p.entries[pos + 1]) {
        next->active = m.active1;
        next->tried = m.tried1;
    }
    changed |= m.changed;
    return m.result;
}

// The listener stopped the parse in one of the replayed reductions (a
// literal it cannot take, say). The call goes on from there with every
// entry fetch yielding the sentinel, and what it does then depends on where
// the stop found it. So the two entries and the failure record go back to
// where the call began, and the table interpreter (or, for the rest of a
// split rule's call, its plain rule function) runs the call again: its
// reductions up to the stopping one are made without the listener, which
// has seen them already, and the parse stops where the listener stopped it.
int nyLexSyntax::RuleMemo::stoppedInReplay(nyLexSyntax& p, const Record& m, int pos, int made, const int32_t* saved,
                                           int& changed, RuleCode rule) {
    const int n = int(m.key.w[0] & 255);
    LexToken* e = p.entries[pos];
    restoreSets(e, m.key.w + 1);
    p.setStartable(e);
    if (LexToken* next = p.entries[pos + 1]) {
        if (m.key.w[0] & kNotScanned) {
            // Scanned during the replay: back to a fresh token.
            next->matched.clearAll();
            next->matched.set(int((m.key.w[0] >> 16) & 255));
            next->active.clearAll();
            next->tried.clearAll();
        } else {
            restoreSets(next, m.key.w + 1 + kEntryWords);
        }
        p.setStartable(next);
    }
    p.failFile = saved[0];
    p.failDistance = saved[1];
    p.failLine = saved[2];
    p.failColumn = saved[3];
    p.failExpected = uint32_t(saved[4]);
    p.failRule = uint32_t(saved[5]);
    p.accepted = saved[6];
    p.stopped = false;
    p.view_ = p.entries;
    p.silentReductions_ = made;
    int sub = 0;
    int r;
    if (n <= SYMBOL_LAST_NONTERMINAL) {
        r = p.ruleFunction(n, pos, sub);
    } else {
        // The rest of a split rule's call has no rule of its own in the
        // table: its plain rule function runs it, replaying nothing.
        const bool memo = p.ruleMemo;
        p.ruleMemo = false;
        r = rule(p, pos, e, sub);
        p.ruleMemo = memo;
    }
    p.silentReductions_ = 0;
    changed |= sub;
    return r;
}

// A step that reaches past the next entry: the call is not recorded.
void nyLexSyntax::noteFarStep() { rec_ = nullptr; }

void nyLexSyntax::noteFetchNear(int position) {
    if (position > rec_->pos + 1) return noteFarStep();
    if (position == rec_->pos + 1 && !view_[position]) rec_->ops.push_back(kOpScan);
}

void nyLexSyntax::noteFailureNear(int start, int end, int rule, int expected) {
    MemoRecording& r = *rec_;
    if (end <= start) return noteClearNear();
    if (start != r.pos || end != r.pos + 1) return noteFarStep();
    // After a failure the record is written, so until the next reduction or
    // scan a further one can only clear the acceptance flag again.
    if (!r.ops.empty() && (r.ops.back() & 3) == kOpFailure) return;
    r.ops.push_back(kOpFailure | uint32_t(rule) << 8 | uint32_t(expected) << 16);
}

void nyLexSyntax::noteClearNear() {
    MemoRecording& r = *rec_;
    // A clear right after another clear or a failure changes nothing.
    if (!r.ops.empty() && ((r.ops.back() & 3) == kOpClear || (r.ops.back() & 3) == kOpFailure)) return;
    r.ops.push_back(kOpClear);
}

void nyLexSyntax::noteReduceNear(int position, int count, int nonterminal) {
    MemoRecording& r = *rec_;
    if (count > 1 || position < r.pos || position > r.pos + 1) return noteFarStep();
    // The same reduction again changes nothing and is not handed on.
    const LexToken* e = entries[position];
    if (e->span == count && e->matched.test(nonterminal)) return;
    r.ops.push_back(kOpReduce | uint32_t(position - r.pos) << 2 | uint32_t(count) << 3 | uint32_t(nonterminal) << 8);
}
