// Writes the parser's compiled rules: one C++ function per nonterminal that
// does what the table interpreter of nyLexSyntax does for that rule, with the
// grammar's symbols, alternatives and first-symbol sets written in as
// constants. Each function is a template on Rec: its recording form also
// notes every step for the replayed calls (see rulememo.cpp). The table
// stays the one description of the grammar; this program runs at build time
// and its output is included by rulecode.cpp.
//
//   grammargen TABLES RULES VIEW
//
// VIEW holds the whole table the parser reads (the productions and every
// set derived from them) as constant data, so that no run of the compiler
// builds the grammar or computes its first sets.
#include <cstdio>
#include <string>
#include <vector>

#include "grammar_table.h"
#include "lexsyntax.h"

using quarn_grammar::Element;
using quarn_grammar::Range;
using quarn_grammar::Table;

namespace {

const Table& T = quarn_grammar::table();

// The rules whose calls go on after their first alternative through a call
// of their own, which the parser can replay (see CompiledRules::splitRule):
// the operator expression, whose first alternative takes the operand and
// whose later ones climb the operator levels on it and the entry after it.
// Each has three memo keys of its own, from nyLexSyntax::kSplitRestKey on,
// in this order.
constexpr int kSplitRules[] = {NT_OperatorExpression};

// The index of n among the split rules, or -1.
int splitIndex(int n) {
    for (int i = 0; i < int(sizeof kSplitRules / sizeof kSplitRules[0]); ++i)
        if (kSplitRules[i] == n) return i;
    return -1;
}

bool defined(int n) { return n >= SYMBOL_FIRST_NONTERMINAL && n <= SYMBOL_LAST_NONTERMINAL && T.ruleGroup[n] != UINT32_MAX; }

// The operand and operator rules of a binary operator level, a rule whose
// one alternative is "(seed | operand) operator operand"; false for any
// other rule.
bool binaryLevel(int n, int& operand, int& op) {
    if (!defined(n)) return false;
    const Range& alts = T.groups[T.ruleGroup[n]];
    if (alts.count != 1 || alts.simple) return false;
    const Element* e = &T.elements[T.groupSeqs[alts.first]];
    if (e[0].op != quarn_grammar::kChoice || e[1].op != quarn_grammar::kNonterm ||
        e[2].op != quarn_grammar::kNonterm || e[3].op != quarn_grammar::kEnd)
        return false;
    const Range& g = T.groups[e[0].group];
    if (!g.simple || g.count != 2) return false;
    const Element& seed = T.elements[T.groupSeqs[g.first]];
    const Element& left = T.elements[T.groupSeqs[g.first + 1]];
    if (seed.op != quarn_grammar::kTerm || seed.symbol != n || left.op != quarn_grammar::kNonterm ||
        left.symbol != e[2].symbol)
        return false;
    operand = left.symbol;
    op = e[1].symbol;
    return true;
}

// An operand rule of a binary level: two alternatives, the level below
// (A, a binary level) and that level's own operand; A, or 0.
int operandLevel(int n) {
    if (!defined(n)) return 0;
    const Range& alts = T.groups[T.ruleGroup[n]];
    if (!alts.simple || alts.count != 2) return 0;
    const Element& a = T.elements[T.groupSeqs[alts.first]];
    const Element& b = T.elements[T.groupSeqs[alts.first + 1]];
    if (a.op != quarn_grammar::kNonterm || b.op != quarn_grammar::kNonterm) return 0;
    int operand = 0, op = 0;
    if (!binaryLevel(a.symbol, operand, op) || operand != b.symbol) return 0;
    return a.symbol;
}

std::string words(const uint64_t* w) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{0x%llxull, 0x%llxull, 0x%llxull, 0x%llxull}", (unsigned long long)w[0],
                  (unsigned long long)w[1], (unsigned long long)w[2], (unsigned long long)w[3]);
    return buf;
}

// The test of one token or nonterminal element: an expression that is true
// when the symbol matched (cur moved past it) and false when it did not (cur
// unchanged).
// atStart: the element is tested at the rule's own position, where a
// missing token is never recorded as the failure.
std::string symbolTest(const Element& e, int n, bool atStart) {
    char buf[160];
    if (e.op == quarn_grammar::kTerm)
        std::snprintf(buf, sizeof buf, "R::term<%d, %s, Rec>(p, %d, pos, cur)", e.symbol, atStart ? "true" : "false",
                      n);
    else
        std::snprintf(buf, sizeof buf, "R::nonterm<%d, rule%d<false>, rule%d<true>, Rec>(p, pos, cur, changed)",
                      e.symbol, e.symbol, e.symbol);
    return buf;
}

struct Writer {
    FILE* out;
    std::vector<bool> written;

    // A sequence as a function: true with cur past it, or false with cur
    // where it was. Nested groups are written first.
    // atStart: the sequence starts at the rule's own position.
    void sequence(uint32_t seq, int n, bool atStart) {
        if (written[seq]) return;
        written[seq] = true;
        for (uint32_t i = seq; T.elements[i].op != quarn_grammar::kEnd; ++i) {
            const Element& e = T.elements[i];
            if (e.op != quarn_grammar::kChoice && e.op != quarn_grammar::kOptional) continue;
            const Range& g = T.groups[e.group];
            if (g.simple) continue;
            for (uint32_t k = 0; k < g.count; ++k) sequence(T.groupSeqs[g.first + k], n, atStart && i == seq);
        }
        std::fprintf(out, "template <bool Rec>\nQUARN_RULE_INLINE bool seq%u(nyLexSyntax& p, int pos, int& cur, int& changed) {\n",
                     seq);
        std::fprintf(out, "    (void)p; (void)pos; (void)cur; (void)changed;\n");
        // Only a symbol or a choice can fail the sequence and take cur back.
        bool canFail = false;
        for (uint32_t i = seq; T.elements[i].op != quarn_grammar::kEnd; ++i)
            if (T.elements[i].op != quarn_grammar::kOptional) canFail = true;
        if (canFail) std::fprintf(out, "    const int start = cur;\n");
        for (uint32_t i = seq; T.elements[i].op != quarn_grammar::kEnd; ++i) {
            const Element& e = T.elements[i];
            if (e.op == quarn_grammar::kTerm || e.op == quarn_grammar::kNonterm) {
                std::fprintf(out, "    if (!%s) { cur = start; return false; }\n",
                             symbolTest(e, n, atStart && i == seq).c_str());
                continue;
            }
            const Range& g = T.groups[e.group];
            std::string tests;
            for (uint32_t k = 0; k < g.count; ++k) {
                const uint32_t member = T.groupSeqs[g.first + k];
                if (!tests.empty()) tests += " ||\n          ";
                if (g.simple)
                    tests += symbolTest(T.elements[member], n, atStart && i == seq);
                else
                    tests += "seq" + std::to_string(member) + "<Rec>(p, pos, cur, changed)";
            }
            if (e.op == quarn_grammar::kOptional)
                std::fprintf(out, "    (void)(%s);\n", tests.c_str());
            else
                std::fprintf(out, "    if (!(%s)) { cur = start; return false; }\n", tests.c_str());
        }
        std::fprintf(out, "    return true;\n}\n\n");
    }

    // The alternatives of a rule in order, each from the rule's position:
    // true with cur past the first that matched. Only those from..to-1 when
    // given (named name).
    void alternatives(int n, const char* name = "alternatives", uint32_t from = 0, uint32_t to = UINT32_MAX) {
        const Range& alts = T.groups[T.ruleGroup[n]];
        if (to > alts.count) to = alts.count;
        for (uint32_t k = from; k < to; ++k)
            if (!alts.simple) sequence(T.groupSeqs[alts.first + k], n, true);
        std::fprintf(out, "// %s\n", symbolName(n));
        std::fprintf(out,
                     "template <bool Rec>\nQUARN_RULE_INLINE bool %s%d(nyLexSyntax& p, int pos, int& cur, "
                     "int& changed) {\n",
                     name, n);
        std::fprintf(out, "    (void)changed;\n");
        for (uint32_t k = from; k < to; ++k) {
            const uint32_t member = T.groupSeqs[alts.first + k];
            if (alts.simple)
                std::fprintf(out, "    if (%s) return true;\n", symbolTest(T.elements[member], n, true).c_str());
            else
                std::fprintf(out, "    cur = pos;\n    if (seq%u<Rec>(p, pos, cur, changed)) return true;\n", member);
        }
        std::fprintf(out, "    return false;\n}\n\n");
    }
};

}  // namespace

namespace {

FILE* openOutput(const std::string& path) {
    FILE* out = std::fopen((path + ".tmp").c_str(), "w");
    if (!out) {
        std::perror((path + ".tmp").c_str());
        return nullptr;
    }
    std::fprintf(out, "// Generated by grammargen from the grammar table; do not edit.\n\n");
    return out;
}

// Written beside the final name and renamed, so a failed run leaves no
// half-written file that the build would take as up to date.
bool closeOutput(FILE* out, const std::string& path) {
    if (std::fclose(out) != 0 || std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The parser's view of the table (ParserGrammarView in lexsyntax.cpp), its
// arrays and the view itself as an initialised definition.
bool writeView(const char* path) {
    FILE* out = openOutput(path);
    if (!out) return false;
    auto boolArray = [&](const char* name, const bool* v) {
        std::fprintf(out, "const bool %s[256] = {", name);
        for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", v[n] ? 1 : 0);
        std::fprintf(out, "};\n");
    };
    auto setArray = [&](const char* name, const uint64_t (*v)[4]) {
        std::fprintf(out, "const uint64_t %s[256][4] = {\n", name);
        for (int n = 0; n < 256; ++n) std::fprintf(out, "    %s,\n", words(v[n]).c_str());
        std::fprintf(out, "};\n");
    };
    std::fprintf(out, "const quarn_grammar::Element kViewElements[%zu] = {\n", T.elements.size());
    for (const Element& e : T.elements)
        std::fprintf(out, "    {%u, %u, %u},\n", unsigned(e.op), unsigned(e.symbol), unsigned(e.group));
    std::fprintf(out, "};\n");
    std::fprintf(out, "const uint32_t kViewGroupSeqs[%zu] = {", T.groupSeqs.size());
    for (size_t i = 0; i < T.groupSeqs.size(); ++i) std::fprintf(out, "%s%u", i ? ", " : "", T.groupSeqs[i]);
    std::fprintf(out, "};\n");
    std::fprintf(out, "const quarn_grammar::Range kViewGroups[%zu] = {\n", T.groups.size());
    for (const Range& g : T.groups) std::fprintf(out, "    {%u, %u, %u},\n", g.first, g.count, g.simple);
    std::fprintf(out, "};\n");
    std::fprintf(out, "const uint32_t kViewRuleGroup[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%uu", n ? ", " : "", T.ruleGroup[n]);
    std::fprintf(out, "};\n");
    boolArray("kViewVerdict", T.verdict);
    setArray("kViewFirstSymbols", T.firstSymbols);
    boolArray("kViewFirstTerm", T.firstTerm);
    std::fprintf(out, "const uint16_t kViewFirstRuleBegin[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%u", n ? ", " : "", unsigned(T.firstRuleBegin[n]));
    std::fprintf(out, "};\nconst uint16_t kViewFirstRuleEnd[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%u", n ? ", " : "", unsigned(T.firstRuleEnd[n]));
    std::fprintf(out, "};\n");
    std::fprintf(out, "const uint8_t kViewFirstRules[%zu] = {", T.firstRules.size() + 1);
    for (size_t i = 0; i < T.firstRules.size(); ++i) std::fprintf(out, "%u, ", unsigned(T.firstRules[i]));
    std::fprintf(out, "0};\n");
    setArray("kViewReach", T.reach);
    boolArray("kViewReachTerm", T.reachTerm);
    setArray("kViewStarters", T.starters);
    std::fprintf(out, "const uint64_t kViewNoVerdict[4] = %s;\n", words(T.noVerdict).c_str());

    std::fprintf(out, "ParserGrammarView grammarView = {\n");
    std::fprintf(out, "    kViewElements, kViewGroupSeqs, kViewGroups, kViewRuleGroup, kViewVerdict, kViewFirstSymbols,\n");
    std::fprintf(out, "    kViewFirstTerm, kViewFirstRuleBegin, kViewFirstRuleEnd, kViewFirstRules, kViewReach,\n");
    std::fprintf(out, "    kViewReachTerm, kViewStarters, kViewNoVerdict,\n    {\n");
    for (int n = 0; n < 256; ++n) {
        Range r{0, 0, 0};
        if (defined(n)) r = T.groups[T.ruleGroup[n]];
        std::fprintf(out, "        {%u, %u, %u},\n", r.first, r.count, r.simple);
    }
    std::fprintf(out, "    },\n    {\n");
    for (int n = 0; n < 256; ++n) {
        uint64_t w[4];
        for (int k = 0; k < 4; ++k) w[k] = T.verdict[n] ? T.firstSymbols[n][k] : ~uint64_t(0);
        std::fprintf(out, "        %s,\n", words(w).c_str());
    }
    std::fprintf(out, "    },\n    {\n");
    for (int n = 0; n < 256; ++n) {
        uint64_t w[4];
        for (int k = 0; k < 4; ++k) w[k] = T.noVerdict[k] | T.starters[n][k];
        std::fprintf(out, "        %s,\n", words(w).c_str());
    }
    std::fprintf(out, "    },\n};\n");
    return closeOutput(out, path);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: grammargen TABLES RULES VIEW\n");
        return 2;
    }
    if (!writeView(argv[3])) return 1;
    // The sets the element tests read, as constants.
    FILE* out = openOutput(argv[1]);
    if (!out) return 1;
    std::fprintf(out, "constexpr bool kVerdict[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", T.verdict[n] ? 1 : 0);
    std::fprintf(out, "};\n");
    std::fprintf(out, "constexpr bool kReachTerm[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", T.reachTerm[n] ? 1 : 0);
    std::fprintf(out, "};\n");
    std::fprintf(out, "constexpr uint64_t kFirstSymbols[256][4] = {\n");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "    %s,\n", words(T.firstSymbols[n]).c_str());
    std::fprintf(out, "};\n");
    // Per binary operator level, its operand and operator rules (0: not a
    // binary level).
    int operand[256] = {}, op[256] = {};
    for (int n = 0; n < 256; ++n)
        if (!binaryLevel(n, operand[n], op[n])) operand[n] = op[n] = 0;
    std::fprintf(out, "constexpr uint8_t kLevelOperand[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", operand[n]);
    std::fprintf(out, "};\n");
    std::fprintf(out, "constexpr uint8_t kLevelOperator[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", op[n]);
    std::fprintf(out, "};\n");
    // Per operand rule of a binary level, the level below it (see
    // operandLevel; 0 for other rules).
    std::fprintf(out, "constexpr uint8_t kOperandLevel[256] = {");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "%s%d", n ? ", " : "", operandLevel(n));
    std::fprintf(out, "};\n");
    std::fprintf(out, "constexpr uint64_t kReach[256][4] = {\n");
    for (int n = 0; n < 256; ++n) std::fprintf(out, "    %s,\n", words(T.reach[n]).c_str());
    std::fprintf(out, "};\n");
    if (!closeOutput(out, argv[1])) return 1;

    out = openOutput(argv[2]);
    if (!out) return 1;
    for (int n = 0; n < 256; ++n)
        if (defined(n))
            std::fprintf(out, "template <bool Rec>\nint rule%d(nyLexSyntax& p, int pos, LexToken* e, int& changed);\n", n);
    std::fprintf(out, "\n");
    Writer w{out, std::vector<bool>(T.elements.size() + 1, false)};
    for (int n = 0; n < 256; ++n) {
        if (!defined(n)) continue;
        w.alternatives(n);
        if (const int split = splitIndex(n); split >= 0) {
            // The call goes on after its first alternative as a rule call
            // of its own, one per change the first alternative made (see
            // CompiledRules::splitRule).
            w.alternatives(n, "firstAlternative", 0, 1);
            w.alternatives(n, "laterAlternatives", 1);
            std::fprintf(out,
                         "template <bool Rec>\n__attribute__((noinline)) int grow%d(nyLexSyntax& p, int pos, "
                         "LexToken* e, int& changed) {\n",
                         n);
            std::fprintf(out, "    (void)e;\n    return R::grow<%d, alternatives%d<Rec>, Rec>(p, pos, changed);\n}\n\n", n,
                         n);
            std::fprintf(out,
                         "template <bool Rec, int FirstChanged>\n__attribute__((noinline)) int rest%d(nyLexSyntax& p, "
                         "int pos, LexToken* e, int& changed) {\n",
                         n);
            std::fprintf(out,
                         "    return R::rest<%d, %d, laterAlternatives%d<Rec>, alternatives%d<Rec>, grow%d<false>, "
                         "grow%d<true>, FirstChanged,\n                   Rec>(p, pos, e, changed);\n}\n\n",
                         n, split, n, n, n, n);
            std::fprintf(out,
                         "template <bool Rec>\n__attribute__((noinline)) int rule%d(nyLexSyntax& p, int pos, LexToken* "
                         "e, int& changed) {\n",
                         n);
            std::fprintf(out,
                         "    return R::splitRule<%d, %d, firstAlternative%d<Rec>, alternatives%d<Rec>, rest%d<false, 0>, "
                         "rest%d<true, 0>,\n                        rest%d<false, 1>, rest%d<true, 1>, grow%d<false>, "
                         "grow%d<true>, Rec>(p, pos, e,\n                        changed);\n}\n\n",
                         n, split, n, n, n, n, n, n, n, n);
            continue;
        }
        std::fprintf(out,
                     "template <bool Rec>\n__attribute__((noinline)) int rule%d(nyLexSyntax& p, int pos, LexToken* e, "
                     "int& changed) {\n",
                     n);
        std::fprintf(out, "    return R::rule<%d, alternatives%d<Rec>, Rec>(p, pos, e, changed);\n}\n\n", n, n);
    }
    return closeOutput(out, argv[2]) ? 0 : 1;
}
