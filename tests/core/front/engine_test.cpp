// The parser engine: buffer, reductions, failure record, outcome, limits.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "lexsyntax.h"
#include "reductiontrace.h"

namespace {

// Builds s repeated n times, and 0 gives an empty string. n must not be negative, since the cast
// to size_t would turn it into a huge reservation.
std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A parser positioned on a text, for driving the engine's operations directly.
struct Driven {
    // Declared before cursor, because members are initialised in declaration order and the cursor
    // takes this string's data pointer and size. The string must keep its contents as long as the
    // cursor is in use.
    std::string text;
    SourceCursor cursor;
    ReductionTrace listener;
    nyLexSyntax p;

    explicit Driven(std::string t) : text(std::move(t)), cursor{text.data(), int(text.size()), 0, 0, 0, 3} {
        // The parser gets plain pointers to this object's own members, so a Driven has to stay
        // where it was built.
        p.cursor = &cursor;
        p.listener = &listener;
    }
    // The body runs before any member is destroyed, so the entries are cleared while the cursor
    // they point to and the listener still exist.
    ~Driven() { p.clearBuffer(); }
};

TEST(Engine, FreshParserState) {
    nyLexSyntax p;
    for (LexToken* e : p.entries) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(p.cursor, nullptr);
    EXPECT_EQ(p.listener, nullptr);
    EXPECT_FALSE(p.stopped);
    EXPECT_EQ(p.accepted, 1);
    EXPECT_EQ(p.tokenSeen, 0);
    EXPECT_EQ(p.failDistance, 0);
    // The sentinel is what tokenAt hands out once the parser has stopped. It matches nothing, yet
    // has each of its 256 active and tried bits set from the start.
    EXPECT_EQ(p.sentinel.span, 0);
    EXPECT_TRUE(p.sentinel.matched.none());
    for (int k = 0; k < 256; ++k) {
        ASSERT_TRUE(p.sentinel.active.test(k));
        ASSERT_TRUE(p.sentinel.tried.test(k));
    }
}

// The texts cover no bytes at all, blanks alone, comments ended by a newline and a comment ended
// by the end of the text. Each leaves the end token alone in the buffer, so the source file
// reduces 0 entries.
TEST(Engine, EmptyAndBlankTextsMatchWithAnEmptySourceFile) {
    for (const char* text : {"", "   \n\t", "/* only */ // comments\n", "// last line"}) {
        nyLexSyntax p;
        ReductionTrace t;
        t.makeNodes = true;
        EXPECT_TRUE(t.run(p, std::string(text))) << text;
        ASSERT_EQ(t.reductions.size(), 1u) << text;
        EXPECT_EQ(t.reductions[0].nonterminal, NT_SourceFile);
        EXPECT_EQ(t.reductions[0].count, 0);
        EXPECT_EQ(t.rootNonterminal, NT_SourceFile) << "the empty match's node lands on entry 0";
        EXPECT_EQ(t.tokens.size(), 1u);
        EXPECT_EQ(t.tokens[0].kind, TK_END);
    }
}

// The parser and trace live in an inner scope, so the pool is counted after both are gone and a
// node still live then has leaked.
TEST(Engine, RootNodeAndNoLeaks) {
    {
        nyLexSyntax p;
        ReductionTrace t;
        t.makeNodes = true;
        EXPECT_TRUE(t.run(p, std::string("class A { int f() { return 1 + 2; } }; x = y;")));
        EXPECT_EQ(t.rootNonterminal, NT_SourceFile);
        EXPECT_EQ(t.liveTokens, 0);
        // The missing operand after + makes the parse fail halfway, with tokens and nodes already
        // made, and those must be released too.
        EXPECT_FALSE(t.run(p, std::string("class A { int f() { return 1 + ; } };")));
        EXPECT_EQ(t.liveTokens, 0);
    }
    EXPECT_EQ(nodePoolLiveCount(), 0u);
}

// A nonterminal in keptNodeRules is not handed to the listener when it
// reduces one entry that holds a node already; every other reduction is,
// and the parse itself goes as before.
TEST(Engine, KeptNodeRulesPassOnlyChainLinksOverTheListener) {
    // The text is parsed twice, once plainly and once with three kept rules. The expected trace is
    // the plain one with the skipped reductions filtered out, so order and positions are compared
    // as well as counts.
    const std::string text = "int f() { x = a + b * c; return (y); }";
    nyLexSyntax plain;
    ReductionTrace all;
    all.makeNodes = true;
    ASSERT_TRUE(all.run(plain, text));
    nyLexSyntax keeping;
    keeping.keptNodeRules.set(NT_Name);
    keeping.keptNodeRules.set(NT_Primary);
    keeping.keptNodeRules.set(NT_UnaryOperand);
    ReductionTrace kept;
    kept.makeNodes = true;
    ASSERT_TRUE(kept.run(keeping, text));
    std::string expected;
    int names = 0;
    for (const ReductionTrace::Reduction& r : all.reductions) {
        if (r.nonterminal == NT_Name) ++names;  // made on bare tokens: still handed over
        // Mirrors the engine's condition: a Primary or UnaryOperand over one entry is left out,
        // while one over several entries stays in the expected list.
        if (r.count == 1 && (r.nonterminal == NT_Primary || r.nonterminal == NT_UnaryOperand)) continue;
        expected += std::to_string(r.nonterminal) + "@" + std::to_string(r.position) + " ";
    }
    std::string got;
    for (const ReductionTrace::Reduction& r : kept.reductions)
        got += std::to_string(r.nonterminal) + "@" + std::to_string(r.position) + " ";
    // Guards against an empty proof: without a Name reduction in the text, the case of a kept rule
    // applied to a bare token would go untested.
    EXPECT_GT(names, 0);
    EXPECT_EQ(got, expected);
    // Shows that something really was skipped; otherwise two identical traces would pass the
    // comparison above.
    EXPECT_LT(kept.reductions.size(), all.reductions.size());
    EXPECT_EQ(kept.rootNonterminal, NT_SourceFile);
    EXPECT_EQ(kept.tokens.size(), all.tokens.size());
}

// One parser runs four texts, alternating failure and success. The fields are read after run has
// returned, so they show that the failed parse left the parser in its fresh state.
TEST(Engine, ParserIsReusableAfterClearBuffer) {
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_FALSE(t.run(p, std::string("x = ;\n")));
    EXPECT_EQ(p.failDistance, 0);
    EXPECT_EQ(p.failLine, 0);
    EXPECT_EQ(p.accepted, 1);
    EXPECT_EQ(p.tokenSeen, 0);
    EXPECT_EQ(p.cursor, nullptr);
    EXPECT_EQ(p.listener, nullptr);
    for (LexToken* e : p.entries) ASSERT_EQ(e, nullptr);
    EXPECT_TRUE(t.run(p, std::string("x = 1;\n")));
    // A lone 0xC3 is a UTF-8 lead byte with no continuation byte behind it.
    EXPECT_FALSE(t.run(p, std::string("\xC3")));
    EXPECT_FALSE(p.stopped) << "clearBuffer clears the stop flag";
    EXPECT_TRUE(t.run(p, std::string("y;")));
}

TEST(Engine, TokenEntriesCarryPositionsAndKind) {
    Driven d("ab\r\n  cd");
    LexToken* a = d.p.tokenAt(0);
    LexToken* c = d.p.tokenAt(1);
    EXPECT_EQ(a, d.p.entries[0]);
    EXPECT_EQ(a->cursor, &d.cursor);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(a->length, 2);
    EXPECT_EQ(a->span, 1);
    EXPECT_TRUE(a->matched.test(TK_IDENTIFIER));
    EXPECT_EQ(a->endLine, 0);
    EXPECT_EQ(a->endColumn, 2);
    EXPECT_EQ(c->start, 6);
    EXPECT_EQ(c->line, 1);
    EXPECT_EQ(c->column, 2);
    EXPECT_EQ(c->endColumn, 4);
    EXPECT_EQ(d.p.tokenSeen, 1);
    // Every request behind the end makes one more end-of-text entry.
    LexToken* end1 = d.p.tokenAt(2);
    LexToken* end2 = d.p.tokenAt(3);
    EXPECT_NE(end1, end2);
    for (LexToken* e : {end1, end2}) {
        EXPECT_TRUE(e->matched.test(TK_END));
        EXPECT_EQ(e->length, 0);
        // The end entries lie at offset 8, the length of the text.
        EXPECT_EQ(e->start, 8);
    }
}

TEST(Engine, SkipsWhitespaceAndCommentsAndCountsLines) {
    Driven d("a /* x\ny */ b\r\nc // d\n\te");
    struct Pos {
        int kind, line, column;
    } expected[] = {{TK_IDENTIFIER, 0, 0}, {TK_IDENTIFIER, 1, 5}, {TK_IDENTIFIER, 2, 0}, {TK_IDENTIFIER, 3, 1},
                    {TK_END, 3, 2}};
    for (int i = 0; i < 5; ++i) {
        LexToken* e = d.p.tokenAt(i);
        EXPECT_TRUE(e->matched.test(expected[i].kind)) << i;
        EXPECT_EQ(e->line, expected[i].line) << i;
        EXPECT_EQ(e->column, expected[i].column) << i;
    }
    EXPECT_EQ(d.listener.tokens.size(), 5u) << "skipped tokens never become entries";
}

TEST(Engine, UnitReductionKeepsEarlierBitsAndIsNotRepeated) {
    Driven d("a b");
    int cur = 1;
    // Planted so that the check of tried below can show that a reduction empties the set.
    d.p.tokenAt(0)->tried.set(NT_Primary);
    // reduce returns 1 when it changed the entry and 0 when the bit was already there; in the
    // second case the listener is not called either.
    EXPECT_EQ(d.p.reduce(0, cur, 1, NT_Name), 1);
    EXPECT_EQ(d.p.reduce(0, cur, 1, NT_Name), 0) << "the same unit reduction again changes nothing";
    EXPECT_EQ(d.listener.reductionCount, 1);
    EXPECT_EQ(d.p.reduce(0, cur, 1, NT_Primary), 1);
    LexToken* e = d.p.entries[0];
    EXPECT_TRUE(e->matched.test(TK_IDENTIFIER));
    EXPECT_TRUE(e->matched.test(NT_Name));
    EXPECT_TRUE(e->matched.test(NT_Primary));
    EXPECT_TRUE(e->tried.none());
    EXPECT_EQ(cur, 1);
}

TEST(Engine, ReductionOfSeveralEntriesCollapsesAndShifts) {
    Driven d("a + b * c;");
    for (int i = 0; i < 7; ++i) d.p.tokenAt(i);  // a + b * c ; end
    LexToken* a = d.p.entries[0];
    // cur is the position just behind the match. Entries 2 to 4 become one, so it drops by two,
    // from 5 to 3, and the entries behind them move down by two.
    int cur = 5;
    EXPECT_EQ(d.p.reduce(2, cur, 3, NT_MultiplicativeExpression), 1);
    EXPECT_EQ(cur, 3);
    EXPECT_EQ(d.listener.liveTokens, 5) << "the two absorbed entries were freed";
    EXPECT_EQ(d.p.entries[0], a);
    LexToken* m = d.p.entries[2];
    // The merged entry spans from the start of b at 4 to the end of c at 9, blanks included, hence
    // length 5.
    EXPECT_EQ(m->start, 4);
    EXPECT_EQ(m->length, 5);
    EXPECT_EQ(m->endColumn, 9);
    EXPECT_TRUE(m->matched.test(NT_MultiplicativeExpression));
    EXPECT_FALSE(m->matched.test(TK_IDENTIFIER)) << "a collapsed entry matches only its nonterminal";
    EXPECT_TRUE(d.p.entries[3]->matched.test(TK_SEMICOLON));
    EXPECT_TRUE(d.p.entries[4]->matched.test(TK_END));
    EXPECT_EQ(d.p.entries[5], nullptr);
    EXPECT_EQ(d.p.entries[6], nullptr);
    // An empty match stores the node on the following entry and leaves it as it was.
    d.listener.makeNodes = true;
    cur = 3;
    // The result is 0 although a node was made: an empty match neither adds a bit nor moves cur.
    EXPECT_EQ(d.p.reduce(3, cur, 0, NT_NativeFunctionList), 0);
    EXPECT_NE(d.p.entries[3]->node.node, nullptr);
    EXPECT_TRUE(d.p.entries[3]->matched.test(TK_SEMICOLON));
    EXPECT_FALSE(d.p.entries[3]->matched.test(NT_NativeFunctionList));
}

TEST(Engine, FailureRecordKeepsTheFirstDistantFailure) {
    Driven d("a b c d");
    for (int i = 0; i < 4; ++i) d.p.tokenAt(i);
    // The distance is the failing position less the rule's start, here 1 - 1 = 0. The next report
    // gives 3 - 1 = 2, with the column taken from entry 3, where d starts at 6.
    d.p.recordFailure(1, 1, NT_Name, TK_IDENTIFIER);
    EXPECT_EQ(d.p.accepted, 0) << "every report clears accepted once a token was seen";
    EXPECT_EQ(d.p.failDistance, 0) << "a report at the rule's start is not kept";
    d.p.recordFailure(1, 3, NT_ConditionalExpression, TK_COLON);
    EXPECT_EQ(d.p.failDistance, 2);
    EXPECT_EQ(d.p.failFile, 3);
    EXPECT_EQ(d.p.failColumn, 6);
    EXPECT_EQ(d.p.failWord(), (uint64_t(89) << 32) | 56);
    // This report also has distance 2, so a tie does not replace the record. Its own word would be
    // 111 and 70, as the last check shows after re-arming.
    d.p.recordFailure(0, 2, NT_ShiftOperator, TK_GT);
    EXPECT_EQ(d.p.failWord(), (uint64_t(89) << 32) | 56) << "only the first failure stays";
    // A reduction of entries beyond the failure distance re-arms the record.
    int cur = 4;
    d.p.reduce(3, cur, 1, NT_Name);
    EXPECT_EQ(d.p.failDistance, 0);
    EXPECT_EQ(d.p.accepted, 1);
    d.p.recordFailure(0, 2, NT_ShiftOperator, TK_GT);
    EXPECT_EQ(d.p.failWord(), (uint64_t(111) << 32) | 70);
    EXPECT_EQ(d.p.failColumn, 4);
}

TEST(Engine, LastReducedEntry) {
    // Three bare tokens give null. After the second reduction, entry 2 is still a bare token and
    // is passed over in favour of entry 1.
    Driven d("a b c");
    for (int i = 0; i < 3; ++i) d.p.tokenAt(i);
    EXPECT_EQ(d.p.lastReducedEntry(), nullptr);
    int cur = 1;
    d.p.reduce(0, cur, 1, NT_Name);
    EXPECT_EQ(d.p.lastReducedEntry(), d.p.entries[0]);
    cur = 2;
    d.p.reduce(1, cur, 1, NT_SourceFile);
    EXPECT_EQ(d.p.lastReducedEntry(), d.p.entries[1]);
}

TEST(Engine, LeftRecursiveLevelsGrowToTheLeft) {
    nyLexSyntax p;
    ReductionTrace t;
    ASSERT_TRUE(t.run(p, std::string("a || b || c;")));
    std::vector<std::string> ors;
    for (const auto& r : t.reductions)
        if (r.nonterminal == NT_LogicalOrExpression) ors.push_back(std::to_string(r.position) + ":" + r.text);
    // The first match collapses into entry 0 and becomes the left operand of the second, so both
    // are reported at position 0.
    EXPECT_EQ(ors, (std::vector<std::string>{"0:a || b", "0:a || b || c"}));
}

TEST(Engine, OutcomeRequiresTheWholeText) {
    // In the failing cases the prefix "a;" is a complete source file by itself, so accepting a
    // matching prefix would let them through. Each must give exactly one syntax error.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"a;", true},
        {"a; // trailing comment without a newline", true},
        {"a;\n", true},
        {"a; b c", false},
        {"a; b ", false},
        // A lone unmatched token at the very end is an error as well.
        {"a; b", false},
        {"a; )", false},
    };
    for (const Case& c : cases) {
        nyLexSyntax p;
        ReductionTrace t;
        EXPECT_EQ(t.run(p, std::string(c.text)), c.ok) << c.text;
        EXPECT_EQ(t.syntaxErrors, c.ok ? 0 : 1) << c.text;
    }
}

TEST(Engine, LoneTrailingTokenIsReportedAtThatToken) {
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_FALSE(t.run(p, std::string("a;\n  b")));
    // Read from the trace, because run leaves the parser's own failure record cleared.
    EXPECT_EQ(t.failLine, 1);
    EXPECT_EQ(t.failColumn, 2);
}

// The lists have far more tokens than the buffer's 390 positions, so they pass only if finished
// elements are collapsed while the list is still being read.
TEST(Engine, LongListsDoNotDeepenTheStack) {
    nyLexSyntax p;
    ReductionTrace t;
    t.recordTokens = false;
    t.recordReductions = false;
    EXPECT_TRUE(t.run(p, repeat("a;", 100000)));
    std::string args = "f(a" + repeat(", a", 9999) + ");";
    EXPECT_TRUE(t.run(p, args));
    std::string block = "void f() {" + repeat(" x++;", 5000) + " }";
    EXPECT_TRUE(t.run(p, block));
    EXPECT_EQ(t.overflows, 0);
}

TEST(Engine, BufferLimitIsReportedOnce) {
    // Each open parenthesis holds one entry until its partner is seen.
    struct Case {
        // Depth 150 needs 153 entries up to the inner a, which fits; at 400 the parentheses alone
        // exceed the 390 positions.
        int depth;
        bool ok;
    } cases[] = {{150, true}, {400, false}, {5000, false}};
    for (const Case& c : cases) {
        nyLexSyntax p;
        ReductionTrace t;
        t.recordReductions = false;
        std::string text = "x = " + repeat("(", c.depth) + "a" + repeat(")", c.depth) + ";";
        EXPECT_EQ(t.run(p, text), c.ok) << c.depth;
        EXPECT_EQ(t.overflows, c.ok ? 0 : 1) << c.depth;
    }
}

TEST(Engine, Position389IsTheLastUsable) {
    // With 400 tokens the text does not end before the limit. Each token takes two bytes, so the
    // one at 389 starts at 778.
    Driven d(repeat("a ", 400));
    for (int i = 0; i < 389; ++i) d.p.tokenAt(i);
    LexToken* last = d.p.tokenAt(389);
    EXPECT_NE(last, &d.p.sentinel);
    EXPECT_EQ(last->start, 2 * 389);
    EXPECT_EQ(d.listener.overflows, 0);
    EXPECT_EQ(d.p.tokenAt(390), &d.p.sentinel);
    EXPECT_TRUE(d.p.stopped);
    EXPECT_EQ(d.listener.overflows, 1);
    EXPECT_EQ(d.p.tokenAt(391), &d.p.sentinel);
    EXPECT_EQ(d.p.tokenAt(0), &d.p.sentinel) << "while stopped every position is the sentinel";
    EXPECT_EQ(d.listener.overflows, 1) << "the overflow is reported once";
    int changed = 0;
    // A rule asked for while the parser is stopped returns -1 and leaves changed alone.
    EXPECT_EQ(d.p.ruleFunction(NT_Name, 0, changed), -1);
    EXPECT_EQ(changed, 0);
}

TEST(Engine, DeepNestingOfEveryKindEndsInAReport) {
    const std::pair<std::string, std::string> shapes[] = {
        {"f(", ")"}, {"-(", ")"}, {"{", "}"}, {"a[", "]"}, {"new A(", ")"}, {"List<", ">"}, {"a ? b : ", ""},
        {"a * (", ")"}, {"a || b < (", ") + c"}};
    for (const auto& [open, close] : shapes) {
        nyLexSyntax p;
        ReductionTrace t;
        t.recordReductions = false;
        std::string text = "x = " + repeat(open, 2000) + "a" + repeat(close, 2000) + ";";
        EXPECT_FALSE(t.run(p, text)) << open;
        EXPECT_EQ(t.overflows, 1) << open;
    }
}

void* parseOnSmallStack(void* arg) {
    auto* t = static_cast<ReductionTrace*>(arg);
    nyLexSyntax p;
    // Up to the inner a this takes 2 + 380 + 1 = 383 entries, within the buffer's 390, so it is
    // the small stack that runs out first.
    std::string text = "x = " + repeat("-(", 190) + "a" + repeat(")", 190) + ";";
    t->run(p, text);
    return nullptr;
}

TEST(Engine, ShortStackEndsInTheOverflowReport) {
    ReductionTrace t;
    t.recordReductions = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    // A fatal assertion returns from the test here, so a thread that was never created is not
    // joined.
    ASSERT_EQ(pthread_create(&th, &attr, parseOnSmallStack, &t), 0);
    // The trace lives on this stack and is written by the thread, so it may be read only after the
    // join.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.overflows, 1);
}

TEST(Engine, StopRequestEndsTheParse) {
    nyLexSyntax p;
    ReductionTrace t;
    t.makeNodes = true;
    t.stopAfter = 5;
    EXPECT_FALSE(t.run(p, std::string("class A { int f() { return 1; } };")));
    // The fifth reduction triggers the stop and is itself not recorded, which leaves four.
    EXPECT_EQ(t.reductions.size(), 4u) << "reductions after the stop get empty handles and are not traced";
    EXPECT_EQ(t.syntaxErrors, 1);
    EXPECT_EQ(t.liveTokens, 0);
    // Counted while parser and trace are still alive, so run itself must have let go of the nodes
    // made before the stop.
    EXPECT_EQ(nodePoolLiveCount(), 0u);
    // With -1 no stop is requested, and the same parser then accepts a new text.
    t.stopAfter = -1;
    t.reductions.clear();
    EXPECT_TRUE(t.run(p, std::string("x;")));
}

}  // namespace
