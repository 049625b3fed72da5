// The productions of nonterminals 87..195, in the order their alternatives are
// tried. Each matched symbol is one buffer entry; the engine hands exactly the
// matched entries of a production to the listener.
#include <initializer_list>
#include <vector>

#include "grammar_table.h"
#include "lexsyntax.h"

namespace quarn_grammar {
namespace {

// One piece of a production while it is still a tree. op decides which other field counts: a term
// or nonterminal uses symbol, while a choice or optional group uses seqs and leaves symbol at 0.
// Builder flattens these trees into the index-based tables, so they are needed only during the
// build.
struct B {
    uint8_t op;
    int symbol;
    std::vector<std::vector<B>> seqs;
};

using Seq = std::vector<B>;

// Lies outside the unsigned 8-bit range that table symbols are stored in, so it cannot be mistaken
// for one. Builder::sequence swaps it for the number of the rule being defined, which lets the
// single constant S serve every rule.
constexpr int kSeedSymbol = -1;

// T and N differ only in op: a term is compared with the entry itself, while a nonterminal may be
// run as a rule at that position.
B T(int kind) { return B{kTerm, kind, {}}; }
B N(int nonterminal) { return B{kNonterm, nonterminal, {}}; }
// The rule's own nonterminal as the left-recursion seed: tested like a token.
const B S{kTerm, kSeedSymbol, {}};
// Members keep their written order, which becomes the order of their ids in the table. A member
// may be an empty sequence, and the choice can then match without taking an entry.
B C(std::initializer_list<Seq> members) { return B{kChoice, 0, std::vector<Seq>(members)}; }
// Holds exactly one sequence, skipped or matched as a unit: O({S, T(TK_COMMA)}) wants both the
// seed and the comma, or neither.
B O(Seq group) { return B{kOptional, 0, {std::move(group)}}; }

// Compiles pattern trees into three flat arrays: elements holds sequences closed by kEnd,
// groupSeqs holds the start index of each group's members, and groups holds ranges over groupSeqs.
// group and sequence call each other for nested patterns, so inner groups are stored before the
// groups that contain them.
class Builder {
public:
    explicit Builder(Table& t) : t_(t) {
        // Group 0 is a real group, so a number without a production needs another mark.
        // findFirstSets tests for this value before it follows a rule's group.
        for (auto& g : t_.ruleGroup) g = UINT32_MAX;
    }

    // A rule's alternatives are stored as an ordinary choice group, so the walkers below treat
    // rules and nested choices alike. Defining the same n twice would make ruleGroup point at the
    // later group.
    void def(int n, std::initializer_list<Seq> alternatives) {
        t_.ruleGroup[n] = group(n, std::vector<Seq>(alternatives));
    }

private:
    Table& t_;

    uint32_t group(int n, const std::vector<Seq>& members) {
        // The ids are gathered here first, because compiling a member may append the ids of its
        // nested groups to groupSeqs. Pushing them directly would break up this group's run. With
        // two members, one of which nests a choice of three, the three inner ids are stored first
        // and the two outer ids follow side by side.
        std::vector<uint32_t> ids;
        for (const Seq& s : members) ids.push_back(sequence(n, s));
        // Must be read after the loop above, once nested groups have stopped growing groupSeqs.
        uint32_t first = uint32_t(t_.groupSeqs.size());
        uint32_t simple = 1;
        for (uint32_t id : ids) {
            t_.groupSeqs.push_back(id);
            const Element& e = t_.elements[id];
            // A group stays simple when each member is one term or one nonterminal followed by
            // kEnd, as with the six tokens of NT_Literal. An empty member has kEnd as its first
            // element, so the left side already decides and the element after it, which may not
            // exist, is not read.
            if ((e.op != kTerm && e.op != kNonterm) || t_.elements[id + 1].op != kEnd) simple = 0;
        }
        t_.groups.push_back(Range{first, uint32_t(ids.size()), simple});
        return uint32_t(t_.groups.size() - 1);
    }

    // Passes n down through nested groups, so a seed inside a choice or optional part still means
    // the rule being defined, not the group around it.
    uint32_t sequence(int n, const Seq& s) {
        // The sequence is staged locally because group() appends the nested sequences to the same
        // elements array. Writing straight into the table would mix their elements into this one.
        std::vector<Element> flat;
        for (const B& b : s) {
            Element e{b.op, 0, 0};
            if (b.op == kTerm || b.op == kNonterm) {
                // Symbols are narrowed to 8 bits, which matches the 256-wide arrays in
                // findFirstSets.
                e.symbol = uint8_t(b.symbol == kSeedSymbol ? n : b.symbol);
            } else {
                // Group indices are narrowed to 16 bits here although group() returns 32, so the
                // grammar has to stay below 65536 groups.
                e.group = uint16_t(group(n, b.seqs));
            }
            flat.push_back(e);
        }
        uint32_t first = uint32_t(t_.elements.size());
        for (const Element& e : flat) t_.elements.push_back(e);
        // The walkers have no length to go by and stop at this element. An empty sequence is just
        // this one entry; the three nonterminals of NT_AssignmentExpression take four.
        t_.elements.push_back(Element{kEnd, 0, 0});
        return first;
    }
};

// "final" "static" | "static" "final" | "final" | "static" | nothing
B modifierPrefix() {
    // The two-word forms stand before the single words they begin with, so they are tried first.
    // The empty last member makes the whole prefix skippable: the first symbols of
    // NT_ClassDeclaration are therefore "final", "static" and "class".
    return C({{T(TK_FINAL), T(TK_STATIC)}, {T(TK_STATIC), T(TK_FINAL)}, {T(TK_FINAL)}, {T(TK_STATIC)}, {}});
}

// The overloadable operator after "operator".
B operatorSymbol() {
    // Each call builds a fresh pattern, which is compiled separately into every rule that uses it.
    // Most members take one entry, but "[]" takes two, so a rule cannot count on a fixed length
    // after "operator".
    return C({{N(NT_AssignOperator)},
              {T(TK_OROR)},
              {T(TK_ANDAND)},
              {T(TK_OR)},
              {T(TK_XOR)},
              {T(TK_AND)},
              {T(TK_EQUALITY)},
              {T(TK_SHL)},
              {N(NT_RelationalOperator)},
              {T(TK_INCREMENT)},
              {T(TK_NOT)},
              {T(TK_ADDITIVE)},
              {T(TK_MULTIPLICATIVE)},
              {T(TK_DOT)},
              {T(TK_LBRACKET), T(TK_RBRACKET)}});
}

// (seed | operand) operator operand
Seq binaryLevel(int operand, int op) { return {C({{S}, {N(operand)}}), N(op), N(operand)}; }

// A set is four 64-bit words covering symbols 0 to 255. The upper bits of k pick the word and the
// low six the bit: symbol 130 is bit 2 of word 2.
inline void addSymbol(uint64_t* set, int k) { set[k >> 6] |= uint64_t(1) << (k & 63); }
// Reads the same layout as addSymbol, so k must likewise lie between 0 and 255.
inline bool hasSymbol(const uint64_t* set, int k) { return (set[k >> 6] >> (k & 63)) & 1u; }

// Whether a sequence can match without taking an entry.
bool sequenceNullable(const Table& t, uint32_t sequence, const bool* nullable) {
    // nullable may still be incomplete when this runs, so a false answer can turn true in a later
    // round, while a true one stays true. An empty sequence meets kEnd at once and yields true.
    for (const Element* e = &t.elements[sequence]; e->op != kEnd; ++e) {
        if (e->op == kTerm) return false;
        if (e->op == kNonterm) {
            if (!nullable[e->symbol]) return false;
        } else if (e->op == kChoice) {
            // One member that can match nothing is enough for the choice to be passed, so the
            // search stops at the first.
            const Range& g = t.groups[e->group];
            bool any = false;
            for (uint32_t k = 0; k < g.count && !any; ++k) any = sequenceNullable(t, t.groupSeqs[g.first + k], nullable);
            if (!any) return false;
        }
        // an optional group can always be skipped
    }
    return true;
}

// The symbols a sequence tests at the entry where it starts: token tests
// (and seeds) into terms, rules into rules; returns whether it can go on past
// them without taking an entry.
bool firstPositions(const Table& t, uint32_t sequence, const bool* nullable, uint64_t* terms, uint64_t* rules) {
    for (const Element* e = &t.elements[sequence]; e->op != kEnd; ++e) {
        // A seed is a term too, so a left-recursive rule puts its own number into terms. In
        // NT_ArgumentList the walk of the optional part ends at the seed, and the comma behind it
        // is not recorded as a first symbol.
        if (e->op == kTerm) {
            addSymbol(terms, e->symbol);
            return false;
        }
        // The rule is recorded even when it can match empty, but in that case the symbols after it
        // can also stand at the same entry, so the walk goes on.
        if (e->op == kNonterm) {
            addSymbol(rules, e->symbol);
            if (!nullable[e->symbol]) return false;
            continue;
        }
        const Range& g = t.groups[e->group];
        // An optional group can be passed from the outset, a choice only if one of its members
        // can. The loop below still visits every member after that is settled, because each adds
        // its own first symbols.
        bool passes = e->op == kOptional;
        for (uint32_t k = 0; k < g.count; ++k)
            if (firstPositions(t, t.groupSeqs[g.first + k], nullable, terms, rules)) passes = true;
        if (!passes) return false;
    }
    return true;
}

// The first-symbol verdict of every rule. A rule's attempt at an entry can
// only succeed through a symbol of its first set held by the entry: a token
// or seed it tests first, or a rule it runs first (taken from the entry or
// run there, recursively). When the entry holds none of them and no rule on
// the way can match empty, the attempt fails before taking any entry, and
// all it leaves behind is the tried bit of every rule it enters and the
// effect of its failed token tests on the acceptance flag; the engine then
// sets just those instead of descending.
void findFirstSets(Table& t) {
    // Grows from all false to a fixed point: a rule becomes nullable once one alternative consists
    // of parts that can match nothing. Entries only change from false to true, so the loop ends.
    // NT_SourceFile, a lone optional group, is found in the first round.
    bool nullable[256] = {};
    for (bool grew = true; grew;) {
        grew = false;
        for (int n = 0; n < 256; ++n) {
            if (t.ruleGroup[n] == UINT32_MAX || nullable[n]) continue;
            const Range& alts = t.groups[t.ruleGroup[n]];
            for (uint32_t k = 0; k < alts.count && !nullable[n]; ++k)
                if (sequenceNullable(t, t.groupSeqs[alts.first + k], nullable)) nullable[n] = grew = true;
        }
    }
    // Holds just the rules each rule runs first, apart from its tokens and seeds. The firstRules
    // lists are taken from it, and the closure below follows those lists.
    uint64_t direct[256][4] = {};
    for (int n = 0; n < 256; ++n) {
        for (auto& w : t.firstSymbols[n]) w = 0;
        t.firstTerm[n] = false;
        // Begin and end start out equal, so a number without a production gets an empty range and
        // the closure loop passes over it.
        t.firstRuleBegin[n] = t.firstRuleEnd[n] = uint16_t(t.firstRules.size());
        t.verdict[n] = false;
        if (t.ruleGroup[n] == UINT32_MAX) continue;
        uint64_t terms[4] = {};
        const Range& alts = t.groups[t.ruleGroup[n]];
        for (uint32_t k = 0; k < alts.count; ++k)
            firstPositions(t, t.groupSeqs[alts.first + k], nullable, terms, direct[n]);
        // Set by seeds as well as by tokens, since both count as term tests.
        t.firstTerm[n] = (terms[0] | terms[1] | terms[2] | terms[3]) != 0;
        // Lists the rules by ascending number, not in the order the grammar tries them, so this
        // list says nothing about precedence.
        for (int m = 0; m < 256; ++m)
            if (hasSymbol(direct[n], m)) t.firstRules.push_back(uint8_t(m));
        t.firstRuleEnd[n] = uint16_t(t.firstRules.size());
        // Only the rule's own first tests so far; what its first rules test in turn is added by
        // the closure.
        for (int w = 0; w < 4; ++w) t.firstSymbols[n][w] = terms[w] | direct[n][w];
    }
    // Close over the rules run first (left recursion makes the graph cyclic).
    for (bool grew = true; grew;) {
        // Each pass merges the sets of the rules run first into the rule that runs them, until a
        // pass changes nothing. Sets only gain bits, so cycles also settle. For instance, NT_Name
        // tests an identifier, NT_Primary runs NT_Name, and NT_UnaryOperand runs NT_Primary, so
        // the identifier ends up in all three sets.
        grew = false;
        for (int n = 0; n < 256; ++n) {
            for (uint16_t i = t.firstRuleBegin[n]; i < t.firstRuleEnd[n]; ++i) {
                const int m = t.firstRules[i];
                for (int w = 0; w < 4; ++w) {
                    const uint64_t merged = t.firstSymbols[n][w] | t.firstSymbols[m][w];
                    if (merged != t.firstSymbols[n][w]) {
                        t.firstSymbols[n][w] = merged;
                        grew = true;
                    }
                }
            }
        }
    }
    for (int n = 0; n < 256; ++n) {
        // A nullable rule can succeed at an entry that holds none of its first symbols, so a
        // missing symbol proves nothing about it.
        if (t.ruleGroup[n] == UINT32_MAX || nullable[n]) continue;
        bool safe = true;
        // The same holds at one remove: if a rule reached first can match empty, the attempt may
        // get past it without any listed symbol. m also runs over token numbers, which have no
        // production and are skipped.
        for (int m = 0; m < 256 && safe; ++m)
            if (t.ruleGroup[m] != UINT32_MAX && hasSymbol(t.firstSymbols[n], m) && nullable[m]) safe = false;
        t.verdict[n] = safe;
    }
    // The first symbols already hold the closure of the rules run first.
    const uint64_t rulesOnly[4] = {0, ~((uint64_t(1) << (SYMBOL_FIRST_NONTERMINAL - 64)) - 1), ~uint64_t(0),
                                   ~uint64_t(0)};
    for (int n = 0; n < 256; ++n) {
        // The mask drops token bits and keeps rules. With nonterminals starting at 87, word 0 is
        // cleared whole and word 1 loses its low 23 bits, symbols 64 to 86.
        for (int w = 0; w < 4; ++w) t.reach[n][w] = t.firstSymbols[n][w] & rulesOnly[w];
        // The closure contains n itself only when the rule is left-recursive, but entering any
        // rule marks that rule as tried, so it is added here explicitly.
        addSymbol(t.reach[n], n);
        bool term = false;
        // True when at least one rule entered on the way makes a term test of its own. A failed
        // attempt then has the acceptance-flag effect to reproduce as well as the tried bits.
        for (int m = 0; m < 256; ++m)
            if (hasSymbol(t.reach[n], m) && t.firstTerm[m]) term = true;
        t.reachTerm[n] = term;
    }
    for (auto& w : t.noVerdict) w = 0;
    // Rules without a verdict have to be attempted at every entry. Here these are NT_SourceFile
    // and NT_NativeFunctionList, the two that can match nothing.
    for (int n = 0; n < 256; ++n)
        if (t.ruleGroup[n] != UINT32_MAX && !t.verdict[n]) addSymbol(t.noVerdict, n);
    // Turns the first sets round: for a symbol held by an entry, the rules worth attempting there.
    // No rule starts with a semicolon, so that row holds just the rules without a verdict, while
    // the row for "import" adds NT_NativeImportBlock and the lists that can begin with one. s
    // covers nonterminals too, since an entry can hold a reduced rule.
    for (int s = 0; s < 256; ++s) {
        for (int w = 0; w < 4; ++w) t.starters[s][w] = t.noVerdict[w];
        for (int n = 0; n < 256; ++n)
            if (t.ruleGroup[n] != UINT32_MAX && t.verdict[n] && hasSymbol(t.firstSymbols[n], s))
                addSymbol(t.starters[s], n);
    }
}

// Rules refer to each other by number, so they may be used before they are defined. The order of
// the def calls affects where things lie in the table, not what is matched; the order of
// alternatives inside a def does matter.
void build(Table& t) {
    Builder b(t);

    // Assignment, conditional and the binary levels.
    b.def(NT_AssignOperator, {{T(TK_COMPOUND_ASSIGN)}, {T(TK_ASSIGN)}});
    // The left side is a primary and the right side a full expression, so assignment groups to the
    // right: a = b = c is a = (b = c).
    b.def(NT_AssignmentExpression, {{N(NT_Primary), N(NT_AssignOperator), N(NT_Expression)}});
    // Starts with NT_Expression, which can itself lead back here. This recursion runs through
    // other rules instead of a seed, and it is one of the cycles the first-set closure has to cope
    // with.
    b.def(NT_ConditionalExpression,
          {{N(NT_Expression), T(TK_QUESTION), N(NT_Expression), T(TK_COLON), N(NT_Expression)}});
    b.def(NT_LogicalOrOperator, {{T(TK_OROR)}});
    // Each level's expression rule demands an operator, so its operand rule offers the next
    // tighter expression or that level's operand. A bare name thus drops through all the operand
    // rules down to NT_UnaryOperand and NT_Primary.
    b.def(NT_LogicalOrOperand, {{N(NT_LogicalAndExpression)}, {N(NT_LogicalAndOperand)}});
    b.def(NT_LogicalOrExpression, {binaryLevel(NT_LogicalOrOperand, NT_LogicalOrOperator)});
    b.def(NT_LogicalAndOperator, {{T(TK_ANDAND)}});
    b.def(NT_LogicalAndOperand, {{N(NT_BitOrExpression)}, {N(NT_BitOrOperand)}});
    b.def(NT_LogicalAndExpression, {binaryLevel(NT_LogicalAndOperand, NT_LogicalAndOperator)});
    b.def(NT_BitOrOperator, {{T(TK_OR)}});
    b.def(NT_BitOrOperand, {{N(NT_BitXorExpression)}, {N(NT_BitXorOperand)}});
    b.def(NT_BitOrExpression, {binaryLevel(NT_BitOrOperand, NT_BitOrOperator)});
    b.def(NT_BitXorOperator, {{T(TK_XOR)}});
    b.def(NT_BitXorOperand, {{N(NT_BitAndExpression)}, {N(NT_BitAndOperand)}});
    b.def(NT_BitXorExpression, {binaryLevel(NT_BitXorOperand, NT_BitXorOperator)});
    b.def(NT_BitAndOperator, {{T(TK_AND)}});
    b.def(NT_BitAndOperand, {{N(NT_EqualityExpression)}, {N(NT_EqualityOperand)}});
    b.def(NT_BitAndExpression, {binaryLevel(NT_BitAndOperand, NT_BitAndOperator)});
    b.def(NT_EqualityOperator, {{T(TK_EQUALITY)}});
    b.def(NT_EqualityOperand, {{N(NT_RelationalExpression)}, {N(NT_RelationalOperand)}});
    b.def(NT_EqualityExpression, {binaryLevel(NT_EqualityOperand, NT_EqualityOperator)});
    b.def(NT_RelationalOperator, {{T(TK_GE)}, {T(TK_GT)}, {T(TK_LE)}, {T(TK_LT)}});
    b.def(NT_RelationalOperand, {{N(NT_ShiftExpression)}, {N(NT_ShiftOperand)}});
    b.def(NT_RelationalExpression, {binaryLevel(NT_RelationalOperand, NT_RelationalOperator)});
    // A right shift is two ">" entries, not one token. The end of a nested generic such as A<B<C>>
    // can therefore close two type lists, each of which wants its own ">".
    b.def(NT_ShiftOperator, {{T(TK_SHL)}, {T(TK_GT), T(TK_GT)}});
    b.def(NT_ShiftOperand, {{N(NT_AdditiveExpression)}, {N(NT_AdditiveOperand)}});
    b.def(NT_ShiftExpression, {binaryLevel(NT_ShiftOperand, NT_ShiftOperator)});
    b.def(NT_AdditiveOperator, {{T(TK_ADDITIVE)}});
    b.def(NT_AdditiveOperand, {{N(NT_MultiplicativeExpression)}, {N(NT_MultiplicativeOperand)}});

    // Arithmetic, unary and primary expressions.
    b.def(NT_AdditiveExpression, {binaryLevel(NT_AdditiveOperand, NT_AdditiveOperator)});
    b.def(NT_MultiplicativeOperator, {{T(TK_MULTIPLICATIVE)}});
    b.def(NT_MultiplicativeOperand, {{N(NT_UnaryExpression)}, {N(NT_UnaryOperand)}});
    b.def(NT_MultiplicativeExpression, {binaryLevel(NT_MultiplicativeOperand, NT_MultiplicativeOperator)});
    b.def(NT_PrefixOperator, {{T(TK_NOT)}, {T(TK_INCREMENT)}, {T(TK_ADDITIVE)}});
    b.def(NT_UnaryOperand, {{N(NT_Primary)}});
    // The seed allows a unary expression as the operand of another, as in !-a. TK_INCREMENT
    // appears both as a prefix operator and as the postfix one.
    b.def(NT_UnaryExpression, {{N(NT_PrefixOperator), C({{S}, {N(NT_UnaryOperand)}})},
                               {C({{S}, {N(NT_UnaryOperand)}}), T(TK_INCREMENT)}});
    b.def(NT_Literal, {{T(TK_HEX)}, {T(TK_LONG)}, {T(TK_INTEGER)}, {T(TK_FLOAT)}, {T(TK_STRING)}, {T(TK_CHAR)}});
    b.def(NT_Name, {{T(TK_IDENTIFIER)}});
    b.def(NT_MemberName, {{T(TK_OPERATOR), operatorSymbol()}, {N(NT_Name)}});
    // The left side is limited to names, literals, generics, parentheses and earlier member
    // accesses. a.b.c matches here, whereas f().x starts with a call and belongs to
    // NT_ChainedMemberAccess.
    b.def(NT_MemberAccess,
          {{C({{S}, {N(NT_GenericType)}, {N(NT_ParenthesizedExpression)}, {N(NT_Name)}, {N(NT_Literal)}}),
            T(TK_DOT), N(NT_MemberName)}});
    b.def(NT_ElementAccess,
          {{C({{S}, {N(NT_MemberAccess)}, {N(NT_ParenthesizedExpression)}, {N(NT_Name)}}), T(TK_LBRACKET),
            N(NT_Expression), T(TK_RBRACKET)}});
    b.def(NT_GenericType, {{C({{N(NT_MemberAccess)}, {N(NT_ParenthesizedExpression)}, {N(NT_Name)}}), T(TK_LT),
                            N(NT_TypeList), T(TK_GT)}});
    b.def(NT_NewExpression,
          {{T(TK_NEW),
            C({{N(NT_GenericType)}, {N(NT_MemberAccess)}, {N(NT_ParenthesizedExpression)}, {N(NT_Name)}}),
            T(TK_LPAREN), O({N(NT_ArgumentList)}), T(TK_RPAREN)}});
    // The array type's own seed is run like any nonterminal, so an absent seed reports nothing.
    b.def(NT_ArrayType, {{C({{N(NT_ArrayType)},
                             {N(NT_GenericType)},
                             {N(NT_MemberAccess)},
                             {N(NT_ParenthesizedExpression)},
                             {N(NT_Name)}}),
                          T(TK_LBRACKET), T(TK_RBRACKET)}});
    b.def(NT_SizedArrayType, {{C({{S},
                                  {N(NT_GenericType)},
                                  {N(NT_MemberAccess)},
                                  {N(NT_ParenthesizedExpression)},
                                  {N(NT_Name)}}),
                               T(TK_LBRACKET), N(NT_Expression), T(TK_RBRACKET)}});
    b.def(NT_NewArrayExpression, {{T(TK_NEW), N(NT_SizedArrayType)}});
    // This rule, NT_ChainedElementAccess and NT_CallExpression feed one another to build long
    // chains. For f(1).g(2), f(1) is a call, f(1).g a chained member access, and the whole a call
    // again with that access as its callee.
    b.def(NT_ChainedMemberAccess, {{C({{S},
                                       {N(NT_NewExpression)},
                                       {N(NT_NewArrayExpression)},
                                       {N(NT_ChainedElementAccess)},
                                       {N(NT_ElementAccess)},
                                       {N(NT_CallExpression)},
                                       {N(NT_AnonymousClassExpression)}}),
                                    T(TK_DOT), N(NT_MemberName)}});
    b.def(NT_ChainedElementAccess, {{C({{S}, {N(NT_CallExpression)}, {N(NT_ChainedMemberAccess)}}),
                                     T(TK_LBRACKET), N(NT_Expression), T(TK_RBRACKET)}});
    b.def(NT_CallExpression,
          {{C({{N(NT_ChainedMemberAccess)}, {N(NT_MemberAccess)}, {N(NT_MemberName)}}), T(TK_LPAREN),
            O({N(NT_ArgumentList)}), T(TK_RPAREN)}});
    b.def(NT_Type, {{N(NT_GenericType)}, {N(NT_ArrayType)}, {N(NT_MemberAccess)}, {N(NT_Name)}});
    // The array type is listed separately because NT_Expression does not cover it; without it a
    // cast such as (T[]) x could not be read.
    b.def(NT_ParenthesizedExpression,
          {{T(TK_LPAREN), C({{S}, {N(NT_ArrayType)}, {N(NT_Expression)}}), T(TK_RPAREN)}});
    // The type is read as a parenthesised expression, and the cast reaches just the following
    // primary. (T) a + b casts a alone, and (T) - a is a subtraction, because -a is not a primary.
    b.def(NT_CastExpression, {{N(NT_ParenthesizedExpression), N(NT_Primary)}});

    // Statements.
    b.def(NT_ReturnClause, {{T(TK_RETURN), O({N(NT_Expression)})}});
    b.def(NT_ThrowClause, {{T(TK_THROW), O({N(NT_Expression)})}});
    // Compound statements, do-while and variable declarations bring their own ending. The last
    // alternative gathers the kinds that share the one semicolon written after the inner choice.
    b.def(NT_Statement, {{N(NT_SynchronizedStatement)},
                         {N(NT_IfStatement)},
                         {N(NT_ForStatement)},
                         {N(NT_WhileStatement)},
                         {N(NT_DoWhileStatement)},
                         {N(NT_SwitchStatement)},
                         {N(NT_TryStatement)},
                         {N(NT_VariableDeclarationStatement)},
                         {N(NT_MethodDefinition)},
                         {C({{N(NT_ClassDeclaration)},
                             {N(NT_Expression)},
                             {T(TK_BREAK)},
                             {T(TK_CONTINUE)},
                             {N(NT_ThrowClause)},
                             {N(NT_ReturnClause)}}),
                          T(TK_SEMICOLON)}});
    b.def(NT_Primary, {{N(NT_CastExpression)},
                       {N(NT_ArrayLiteral)},
                       {N(NT_CallExpression)},
                       {N(NT_ChainedElementAccess)},
                       {N(NT_ChainedMemberAccess)},
                       {N(NT_AnonymousClassExpression)},
                       {N(NT_NewArrayExpression)},
                       {N(NT_NewExpression)},
                       {N(NT_GenericType)},
                       {N(NT_ElementAccess)},
                       {N(NT_MemberAccess)},
                       {N(NT_ParenthesizedExpression)},
                       {N(NT_Name)},
                       {N(NT_Literal)}});
    b.def(NT_OperatorExpression, {{N(NT_AssignmentExpression)},
                                  {N(NT_ConditionalExpression)},
                                  {N(NT_LogicalOrExpression)},
                                  {N(NT_LogicalAndExpression)},
                                  {N(NT_BitOrExpression)},
                                  {N(NT_BitXorExpression)},
                                  {N(NT_BitAndExpression)},
                                  {N(NT_EqualityExpression)},
                                  {N(NT_RelationalExpression)},
                                  {N(NT_ShiftExpression)},
                                  {N(NT_AdditiveExpression)},
                                  {N(NT_MultiplicativeExpression)},
                                  {N(NT_UnaryExpression)}});
    b.def(NT_Expression, {{N(NT_OperatorExpression)}, {N(NT_Primary)}});
    b.def(NT_AnonymousClassExpression,
          {{N(NT_NewExpression), T(TK_LBRACE), O({N(NT_ClassMemberList)}), T(TK_RBRACE)}});
    // The usual list pattern here: an optional "list so far, comma" and then one item. For a, b, c
    // the list grows from a to a, b and then to a, b, c. An item must follow each comma, so a
    // trailing comma does not match.
    b.def(NT_ArgumentList, {{O({S, T(TK_COMMA)}), N(NT_Expression)}});
    b.def(NT_TypeList, {{O({S, T(TK_COMMA)}), N(NT_Type)}});
    // The argument list is required, so {} is not an array literal. This agrees with the shape
    // table, which asks for at least one child.
    b.def(NT_ArrayLiteral, {{T(TK_LBRACE), N(NT_ArgumentList), T(TK_RBRACE)}});
    b.def(NT_SynchronizedStatement,
          {{C({{T(TK_SYNCHRONIZED)}, {T(TK_SYNCHRONIZED_READ)}, {T(TK_SYNCHRONIZED_WRITE)}}), T(TK_LPAREN),
            C({{N(NT_MemberAccess)}, {N(NT_Name)}}), T(TK_RPAREN), T(TK_LBRACE), O({N(NT_StatementList)}),
            T(TK_RBRACE)}});
    b.def(NT_IfStatement, {{T(TK_IF), T(TK_LPAREN), N(NT_Expression), T(TK_RPAREN), N(NT_StatementOrBlock),
                            O({T(TK_ELSE), N(NT_StatementOrBlock)})}});
    b.def(NT_ForInitList,
          {{O({S, T(TK_COMMA)}), C({{N(NT_VariableDeclaration)}, {N(NT_Expression)}})}});
    b.def(NT_ForUpdateList, {{O({S, T(TK_COMMA)}), N(NT_Expression)}});
    b.def(NT_ForCondition, {{N(NT_Expression)}});
    // The three header parts are optional but both semicolons are not, so for (;;) matches with a
    // body after it.
    b.def(NT_ForStatement,
          {{T(TK_FOR), T(TK_LPAREN), O({N(NT_ForInitList)}), T(TK_SEMICOLON), O({N(NT_ForCondition)}),
            T(TK_SEMICOLON), O({N(NT_ForUpdateList)}), T(TK_RPAREN), N(NT_StatementOrBlock)}});
    b.def(NT_WhileStatement,
          {{T(TK_WHILE), T(TK_LPAREN), N(NT_Expression), T(TK_RPAREN), N(NT_StatementOrBlock)}});

    // Compound statements, declarators and directives.
    b.def(NT_DoWhileStatement, {{T(TK_DO), N(NT_StatementOrBlock), T(TK_WHILE), T(TK_LPAREN), N(NT_Expression),
                                 T(TK_RPAREN), T(TK_SEMICOLON)}});
    // One clause is added per step, and its statements are optional, so case 1: case 2: gives two
    // clauses of which the first has no body.
    b.def(NT_SwitchCaseList, {{O({S}), C({{T(TK_CASE), N(NT_Expression)}, {T(TK_DEFAULT)}}), T(TK_COLON),
                               O({N(NT_StatementList)})}});
    b.def(NT_SwitchStatement, {{T(TK_SWITCH), T(TK_LPAREN), N(NT_Expression), T(TK_RPAREN), T(TK_LBRACE),
                                N(NT_SwitchCaseList), T(TK_RBRACE)}});
    b.def(NT_CatchClauseList,
          {{O({S}), T(TK_CATCH), T(TK_LPAREN), N(NT_Expression), N(NT_Name), T(TK_RPAREN), T(TK_LBRACE),
            O({N(NT_StatementList)}), T(TK_RBRACE)}});
    b.def(NT_TryStatement, {{T(TK_TRY), T(TK_LBRACE), O({N(NT_StatementList)}), T(TK_RBRACE),
                             O({N(NT_CatchClauseList)}),
                             O({T(TK_FINALLY), T(TK_LBRACE), O({N(NT_StatementList)}), T(TK_RBRACE)})}});
    // The block form comes first because "{" can also open an array literal, which NT_Statement
    // would reach through an expression.
    b.def(NT_StatementOrBlock,
          {{T(TK_LBRACE), O({N(NT_StatementList)}), T(TK_RBRACE)}, {N(NT_Statement)}});
    b.def(NT_StatementList, {{O({S}), N(NT_StatementOrBlock)}});
    // An initialiser takes the plain "=" token, not NT_AssignOperator, so a compound assignment
    // cannot follow a declared name.
    b.def(NT_VariableDeclaratorList,
          {{O({S, T(TK_COMMA)}), N(NT_Name), O({T(TK_ASSIGN), N(NT_Expression)})}});
    // The two modifiers are separate optional parts in fixed order: static const matches, const
    // static does not.
    b.def(NT_VariableDeclaration,
          {{O({T(TK_STATIC)}), O({T(TK_CONST)}), N(NT_Type), N(NT_VariableDeclaratorList)}});
    b.def(NT_VariableDeclarationStatement, {{N(NT_VariableDeclaration), T(TK_SEMICOLON)}});
    b.def(NT_ParameterList, {{O({S, T(TK_COMMA)}), N(NT_Type), O({N(NT_Name)})}});
    b.def(NT_NativeParameterList, {{O({S, T(TK_COMMA)}), N(NT_Name), O({N(NT_Name)})}});
    b.def(NT_StringLiteralList, {{O({S, T(TK_COMMA)}), T(TK_STRING)}});
    b.def(NT_RequireDirective, {{T(TK_REQUIRE), T(TK_LPAREN), N(NT_StringLiteralList), T(TK_RPAREN)}});
    b.def(NT_IncludeDirective, {{T(TK_INCLUDE), T(TK_LPAREN), N(NT_StringLiteralList), T(TK_RPAREN)}});
    // The seed is not optional here: the second alternative starts the name and the first extends
    // it. A.B.C goes from A to A.B to A.B.C.
    b.def(NT_QualifiedName, {{S, T(TK_DOT), N(NT_Name)}, {N(NT_Name)}});
    b.def(NT_UsingNameList, {{O({S}), N(NT_QualifiedName), T(TK_SEMICOLON)}});
    b.def(NT_UsingDirective,
          {{T(TK_USING), T(TK_LBRACE), N(NT_UsingNameList), T(TK_RBRACE), T(TK_SEMICOLON)}});

    // Members, types and the source file.
    b.def(NT_MethodDefinition,
          {{modifierPrefix(), N(NT_Type), N(NT_Name), T(TK_LPAREN), O({N(NT_ParameterList)}), T(TK_RPAREN),
            O({T(TK_OVERRIDE)}), T(TK_LBRACE), O({N(NT_StatementList)}), T(TK_RBRACE)}});
    // Has no modifiers and no return type, which is what tells a constructor from a method: its
    // name is followed directly by the parenthesis.
    b.def(NT_ConstructorDefinition, {{N(NT_Name), T(TK_LPAREN), O({N(NT_ParameterList)}), T(TK_RPAREN),
                                      T(TK_LBRACE), O({N(NT_StatementList)}), T(TK_RBRACE)}});
    b.def(NT_ConstructorDeclaration,
          {{N(NT_Name), T(TK_LPAREN), O({N(NT_ParameterList)}), T(TK_RPAREN), T(TK_SEMICOLON)}});
    b.def(NT_OperatorDefinition,
          {{modifierPrefix(), N(NT_Type), T(TK_OPERATOR), operatorSymbol(), T(TK_LPAREN),
            O({N(NT_ParameterList)}), T(TK_RPAREN), O({T(TK_OVERRIDE)}), T(TK_LBRACE), O({N(NT_StatementList)}),
            T(TK_RBRACE)}});
    b.def(NT_MethodMember, {{N(NT_ConstructorDefinition)},
                            {N(NT_ConstructorDeclaration)},
                            {N(NT_MethodDefinition)},
                            {N(NT_OperatorDefinition)}});
    // A single base is written bare, while several need angle brackets, as in : <A, B>.
    b.def(NT_ClassBaseClause,
          {{T(TK_COLON), C({{T(TK_LT), N(NT_TypeList), T(TK_GT)}, {N(NT_Type)}})}});
    b.def(NT_NativeFunctionDeclaration,
          {{N(NT_Type), C({{T(TK_CDECL)}, {T(TK_STDCALL)}, {T(TK_FASTCALL)}, {T(TK_PASCAL)}}), N(NT_Name),
            T(TK_LPAREN), O({N(NT_NativeParameterList)}), T(TK_RPAREN), T(TK_SEMICOLON)}});
    // Both parts are optional, so this rule can match without taking an entry. That is why it gets
    // no first-symbol verdict and appears in every starters row.
    b.def(NT_NativeFunctionList, {{O({S}), O({N(NT_NativeFunctionDeclaration)})}});
    b.def(NT_NativeImportBlock, {{T(TK_IMPORT), O({T(TK_STRING)}), T(TK_LBRACE),
                                  O({N(NT_NativeFunctionList)}), T(TK_RBRACE), T(TK_SEMICOLON)}});
    // Definitions with a body are tried through NT_MethodMember before the forms of
    // NT_MemberDeclaration that end in a semicolon. Both begin alike and differ only after the
    // parameter list.
    b.def(NT_ClassMemberList, {{O({S}), C({{N(NT_MethodMember)},
                                           {N(NT_MemberDeclaration)},
                                           {N(NT_NativeImportBlock)},
                                           {N(NT_ClassDeclaration)},
                                           {N(NT_VariableDeclarationStatement)}})}});
    b.def(NT_ClassDeclaration,
          {{modifierPrefix(), T(TK_CLASS), N(NT_Name), O({T(TK_LT), N(NT_TypeList), T(TK_GT)}),
            O({N(NT_ClassBaseClause)}), T(TK_LBRACE), O({N(NT_ClassMemberList)}), T(TK_RBRACE),
            T(TK_SEMICOLON)}});
    b.def(NT_InterfaceBaseClause, {{T(TK_COLON), N(NT_Type)}});
    b.def(NT_MethodDeclaration, {{modifierPrefix(), N(NT_Type), N(NT_Name), T(TK_LPAREN),
                                  O({N(NT_ParameterList)}), T(TK_RPAREN), T(TK_SEMICOLON)}});
    b.def(NT_OperatorDeclaration,
          {{modifierPrefix(), N(NT_Type), T(TK_OPERATOR), operatorSymbol(), T(TK_LPAREN),
            O({N(NT_ParameterList)}), T(TK_RPAREN), T(TK_SEMICOLON)}});
    b.def(NT_MemberDeclaration,
          {{N(NT_MethodDeclaration)}, {N(NT_OperatorDeclaration)}, {N(NT_InterfaceDeclaration)}});
    b.def(NT_InterfaceMemberList, {{O({S}), N(NT_MemberDeclaration)}});
    b.def(NT_InterfaceDeclaration,
          {{T(TK_INTERFACE), N(NT_Name), O({N(NT_InterfaceBaseClause)}), T(TK_LBRACE),
            O({N(NT_InterfaceMemberList)}), T(TK_RBRACE), T(TK_SEMICOLON)}});
    b.def(NT_PackageMemberList,
          {{O({S}), C({{N(NT_PackageDeclaration)}, {N(NT_ClassDeclaration)}, {N(NT_InterfaceDeclaration)}})}});
    b.def(NT_PackageDeclaration, {{T(TK_PACKAGE), N(NT_Name), T(TK_LBRACE), O({N(NT_PackageMemberList)}),
                                   T(TK_RBRACE), T(TK_SEMICOLON)}});
    b.def(NT_DeclareDeclaration,
          {{T(TK_DECLARE),
            C({{N(NT_PackageDeclaration)}, {N(NT_ClassDeclaration)}, {N(NT_InterfaceDeclaration)}})}});
    // Most items carry their own ending. Include and require directives stop at the closing
    // parenthesis, and the expression alternative adds its semicolon here because NT_Expression
    // has none.
    b.def(NT_TopLevelItemList, {{O({S}), C({{N(NT_DeclareDeclaration)},
                                            {N(NT_MethodDefinition)},
                                            {N(NT_UsingDirective)},
                                            {N(NT_IncludeDirective)},
                                            {N(NT_RequireDirective)},
                                            {N(NT_NativeImportBlock)},
                                            {N(NT_PackageDeclaration)},
                                            {N(NT_VariableDeclarationStatement)},
                                            {N(NT_ClassDeclaration)},
                                            {N(NT_InterfaceDeclaration)},
                                            {N(NT_Expression), T(TK_SEMICOLON)}})}});
    // The item list is optional, so an input without items still matches as a source file.
    b.def(NT_SourceFile, {{O({N(NT_TopLevelItemList)})}});
    // Has to come last: the first sets are derived from the finished groups, and a rule defined
    // afterwards would be missing from them.
    findFirstSets(t);
}

}  // namespace

// The table is built on the first call and shared as const from then on. C++ runs the initialiser
// of a local static once, even when several threads arrive together, and the reference stays valid
// until the program ends.
const Table& table() {
    static const Table t = [] {
        Table x;
        build(x);
        return x;
    }();
    return t;
}

}  // namespace quarn_grammar

// Returns static strings that the caller must not free, or null for a number outside both ranges,
// so the result needs a check before it is printed.
const char* symbolName(int kind) {
    static const char* const tokens[] = {
        "whitespace", "import", "cdecl", "stdcall", "fastcall", "pascal", "operator", "for", "while", "do", "try",
        "catch", "if", "break", "continue", "default", "interface", "class", "package", "static", "const", "throw",
        "switch", "case", "else", "return", "new", "include", "using", "require", "finally", "final",
        "synchronized_read", "synchronized_write", "synchronized", "@Declare", "override", "hex", "float", "long",
        "integer", "identifier", "\":\"", "\"?\"", "comment", "compound-assign", "\"||\"", "\"&&\"", "\"|\"",
        "\"^\"", "\"&\"", "equality", "\"<<\"", "\">=\"", "\"<=\"", "\"<\"", "\">\"", "increment", "not",
        "additive", "multiplicative", "\"=\"", "\".\"", "\"(\"", "\")\"", "\"{\"", "\"}\"", "\"[\"", "\"]\"",
        "\";\"", "\",\"", "string", "char"};
    static const char* const nonterminals[] = {
        "AssignOperator", "AssignmentExpression", "ConditionalExpression", "LogicalOrOperator",
        "LogicalOrOperand", "LogicalOrExpression", "LogicalAndOperator", "LogicalAndOperand",
        "LogicalAndExpression", "BitOrOperator", "BitOrOperand", "BitOrExpression", "BitXorOperator",
        "BitXorOperand", "BitXorExpression", "BitAndOperator", "BitAndOperand", "BitAndExpression",
        "EqualityOperator", "EqualityOperand", "EqualityExpression", "RelationalOperator", "RelationalOperand",
        "RelationalExpression", "ShiftOperator", "ShiftOperand", "ShiftExpression", "AdditiveOperator",
        "AdditiveOperand", "AdditiveExpression", "MultiplicativeOperator", "MultiplicativeOperand",
        "MultiplicativeExpression", "PrefixOperator", "UnaryOperand", "UnaryExpression", "Literal", "Name",
        "MemberName", "MemberAccess", "ElementAccess", "GenericType", "NewExpression", "ArrayType",
        "SizedArrayType", "NewArrayExpression", "ChainedMemberAccess", "ChainedElementAccess", "CallExpression",
        "Type", "ParenthesizedExpression", "CastExpression", "ReturnClause", "ThrowClause", "Statement",
        "Primary", "OperatorExpression", "Expression", "AnonymousClassExpression", "ArgumentList", "TypeList",
        "ArrayLiteral", "SynchronizedStatement", "IfStatement", "ForInitList", "ForUpdateList", "ForCondition",
        "ForStatement", "WhileStatement", "DoWhileStatement", "SwitchCaseList", "SwitchStatement",
        "CatchClauseList", "TryStatement", "StatementOrBlock", "StatementList", "VariableDeclaratorList",
        "VariableDeclaration", "VariableDeclarationStatement", "ParameterList", "NativeParameterList",
        "StringLiteralList", "RequireDirective", "IncludeDirective", "QualifiedName", "UsingNameList",
        "UsingDirective", "MethodDefinition", "ConstructorDefinition", "ConstructorDeclaration",
        "OperatorDefinition", "MethodMember", "ClassBaseClause", "NativeFunctionDeclaration",
        "NativeFunctionList", "NativeImportBlock", "ClassMemberList", "ClassDeclaration", "InterfaceBaseClause",
        "MethodDeclaration", "OperatorDeclaration", "MemberDeclaration", "InterfaceMemberList",
        "InterfaceDeclaration", "PackageMemberList", "PackageDeclaration", "DeclareDeclaration",
        "TopLevelItemList", "SourceFile"};
    // The asserts catch a missing or surplus name but not two swapped ones. Both arrays are
    // indexed by offset, so their order has to follow the symbol numbers.
    static_assert(sizeof(tokens) / sizeof(tokens[0]) == SYMBOL_LAST_TOKEN - SYMBOL_FIRST_TOKEN + 1);
    static_assert(sizeof(nonterminals) / sizeof(nonterminals[0]) ==
                  SYMBOL_LAST_NONTERMINAL - SYMBOL_FIRST_NONTERMINAL + 1);
    if (kind == TK_END) return "end";
    if (kind >= SYMBOL_FIRST_TOKEN && kind <= SYMBOL_LAST_TOKEN) return tokens[kind - SYMBOL_FIRST_TOKEN];
    // With nonterminals running from 87 to 195, kind 87 gives index 0, "AssignOperator", and kind
    // 195 gives index 108, "SourceFile".
    if (kind >= SYMBOL_FIRST_NONTERMINAL && kind <= SYMBOL_LAST_NONTERMINAL)
        return nonterminals[kind - SYMBOL_FIRST_NONTERMINAL];
    return nullptr;
}
