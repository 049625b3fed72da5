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
    // Rules whose every alternative begins with a token test (the rule's own
    // seed counts as one): the tokens that can begin them. At an entry holding
    // none of these the whole attempt is a row of failed tests at its start.
    bool tokenLed[256];
    uint64_t firstTokens[256][4];
};

const Table& table();

}  // namespace quarn_grammar
