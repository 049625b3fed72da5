// The productions of the quarn grammar as flat records, interpreted by the
// rule function of nyLexSyntax.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn_grammar {

enum ElementOp : uint8_t {
    kTerm,      // a token kind (or the rule's own seed): tested in the matched set, reported when absent
    kNonterm,   // another nonterminal: taken from the matched set or run as a rule
    kChoice,    // ordered choice of the sequences of a group
    kOptional,  // the group's single sequence, all or nothing
    kEnd,       // ends a sequence
};

struct Element {
    uint8_t op;
    uint8_t symbol;
    uint16_t group;
};

struct Range {
    uint32_t first;
    uint32_t count;
    uint32_t simple;  // every member sequence is a single token or nonterminal
};

// A sequence is a run of elements closed by kEnd and named by the index of
// its first element; a group lists the sequences of a choice or an option.
struct Table {
    std::vector<Element> elements;
    std::vector<uint32_t> groupSeqs;  // first element of each member sequence
    std::vector<Range> groups;        // ranges of groupSeqs
    uint32_t ruleGroup[256];          // alternatives of each nonterminal
    // The first-symbol verdict (see findFirstSets): firstSymbols holds every
    // token kind and rule through which an attempt of the rule can start at
    // an entry; verdict says the rule and every rule it runs first cannot
    // match empty, so an entry holding none of them refuses the attempt.
    bool verdict[256];
    uint64_t firstSymbols[256][4];
    // Whether the rule tests a token (or its seed) where it starts, and the
    // rules it runs there: firstRules[firstRuleBegin[n] .. firstRuleEnd[n]).
    bool firstTerm[256];
    uint16_t firstRuleBegin[256];
    uint16_t firstRuleEnd[256];
    std::vector<uint8_t> firstRules;
    // Every rule a refused attempt of the rule would enter when none of them
    // is running or tried at the entry yet (the rule itself and the rules it
    // runs first, transitively), and whether one of those tests a token.
    uint64_t reach[256][4];
    bool reachTerm[256];
    // For each symbol, the rules whose attempt can start at an entry holding
    // it: those with the symbol among their first symbols, and every rule
    // without a verdict. An entry's startable set is the union over the
    // symbols it holds (for the sentinel, which holds none, just the rules
    // without a verdict: noVerdict).
    uint64_t starters[256][4];
    uint64_t noVerdict[4];
};

const Table& table();

}  // namespace quarn_grammar
