// A parse listener that records what the parser does: the tokens that enter
// the buffer, every reduction with its text, and the outcome. Used by the
// parse trace tool, the tests and the parse benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lexsyntax.h"

class ReductionTrace : public nyLexSyntax::OnParseListener {
public:
    struct Token {
        int kind;
        int start;
        int length;
        int line;
        int column;
    };
    struct Reduction {
        int nonterminal;
        int position;
        int count;
        std::string text;  // source text the matched entries cover (its ends only, when long)
        int tokensBefore;  // tokens that had entered the buffer when it was made
    };
    bool recordTokens = true;
    bool recordReductions = true;
    // onReduce returns a pool node whose type is the reduced nonterminal
    // instead of an empty handle.
    bool makeNodes = false;
    int stopAfter = -1;      // ask the parser to stop once this many reductions were seen

    std::vector<Token> tokens;
    std::vector<Reduction> reductions;
    int reductionCount = 0;
    int badChars = 0;
    int syntaxErrors = 0;
    int overflows = 0;
    int liveTokens = 0;
    int badCharLine = -1, badCharColumn = -1;

    // Outcome of the last parse, read before the buffer is cleared.
    bool ok = false;
    int failLine = 0, failColumn = 0;
    uint64_t failWord = 0;
    int rootNonterminal = 0;  // nonterminal of entry 0's node when makeNodes is set

    // Parses text with parser p, fills the outcome and clears the buffer.
    bool run(nyLexSyntax& p, const char* text, int length, int fileIndex = 0);
    bool run(nyLexSyntax& p, const std::string& text) { return run(p, text.data(), int(text.size())); }

    // One line per reduction: "<n> <name> @<position> <count> |<text>|".
    std::string reductionLines() const;
    // One line per token: "<line>:<column> <kind> <name> |<text>|".
    std::string tokenLines(const char* text) const;

    AstNode onReduce(nyLexSyntax* parser, int position, int count, int nonterminal) override;
    void onBadChar(SourceCursor* cursor) override;
    bool acceptToken(SourceCursor* cursor, int length, int kind) override;
    LexToken* newToken() override;
    void freeToken(LexToken* entry) override;
    void onSyntaxError(SourceCursor* cursor) override;
    void onStackOverflow(SourceCursor* cursor) override;

    virtual ~ReductionTrace() = default;
};

// The text with newlines, tabs and control bytes shown as escapes.
std::string traceEscape(const char* text, int length);
