// The scannerless, memoising, backtracking parser of quarn source texts.
//
// Tokens are scanned on demand into a fixed buffer of 390 entries; grammar
// rules work directly on that buffer and collapse the entries they match into
// one entry per reduction. Every reduction is handed to the listener, which
// returns the syntax node stored on the reduced entry.
#pragma once

#include <cstdint>

#include "astnode.h"

namespace quarn_grammar {
struct Element;
}
struct ParserGrammarView;

// Symbol kinds: one numbering for tokens (14..86) and nonterminals (87..195).
enum SymbolKind : int {
    TK_END = 0,
    TK_WHITESPACE = 14,
    TK_IMPORT = 15,
    TK_CDECL = 16,
    TK_STDCALL = 17,
    TK_FASTCALL = 18,
    TK_PASCAL = 19,
    TK_OPERATOR = 20,
    TK_FOR = 21,
    TK_WHILE = 22,
    TK_DO = 23,
    TK_TRY = 24,
    TK_CATCH = 25,
    TK_IF = 26,
    TK_BREAK = 27,
    TK_CONTINUE = 28,
    TK_DEFAULT = 29,
    TK_INTERFACE = 30,
    TK_CLASS = 31,
    TK_PACKAGE = 32,
    TK_STATIC = 33,
    TK_CONST = 34,
    TK_THROW = 35,
    TK_SWITCH = 36,
    TK_CASE = 37,
    TK_ELSE = 38,
    TK_RETURN = 39,
    TK_NEW = 40,
    TK_INCLUDE = 41,
    TK_USING = 42,
    TK_REQUIRE = 43,
    TK_FINALLY = 44,
    TK_FINAL = 45,
    TK_SYNCHRONIZED_READ = 46,
    TK_SYNCHRONIZED_WRITE = 47,
    TK_SYNCHRONIZED = 48,
    TK_DECLARE = 49,
    TK_OVERRIDE = 50,
    TK_HEX = 51,
    TK_FLOAT = 52,
    TK_LONG = 53,
    TK_INTEGER = 54,
    TK_IDENTIFIER = 55,
    TK_COLON = 56,
    TK_QUESTION = 57,
    TK_COMMENT = 58,
    TK_COMPOUND_ASSIGN = 59,
    TK_OROR = 60,
    TK_ANDAND = 61,
    TK_OR = 62,
    TK_XOR = 63,
    TK_AND = 64,
    TK_EQUALITY = 65,
    TK_SHL = 66,
    TK_GE = 67,
    TK_LE = 68,
    TK_LT = 69,
    TK_GT = 70,
    TK_INCREMENT = 71,
    TK_NOT = 72,
    TK_ADDITIVE = 73,
    TK_MULTIPLICATIVE = 74,
    TK_ASSIGN = 75,
    TK_DOT = 76,
    TK_LPAREN = 77,
    TK_RPAREN = 78,
    TK_LBRACE = 79,
    TK_RBRACE = 80,
    TK_LBRACKET = 81,
    TK_RBRACKET = 82,
    TK_SEMICOLON = 83,
    TK_COMMA = 84,
    TK_STRING = 85,
    TK_CHAR = 86,

    NT_AssignOperator = 87,
    NT_AssignmentExpression = 88,
    NT_ConditionalExpression = 89,
    NT_LogicalOrOperator = 90,
    NT_LogicalOrOperand = 91,
    NT_LogicalOrExpression = 92,
    NT_LogicalAndOperator = 93,
    NT_LogicalAndOperand = 94,
    NT_LogicalAndExpression = 95,
    NT_BitOrOperator = 96,
    NT_BitOrOperand = 97,
    NT_BitOrExpression = 98,
    NT_BitXorOperator = 99,
    NT_BitXorOperand = 100,
    NT_BitXorExpression = 101,
    NT_BitAndOperator = 102,
    NT_BitAndOperand = 103,
    NT_BitAndExpression = 104,
    NT_EqualityOperator = 105,
    NT_EqualityOperand = 106,
    NT_EqualityExpression = 107,
    NT_RelationalOperator = 108,
    NT_RelationalOperand = 109,
    NT_RelationalExpression = 110,
    NT_ShiftOperator = 111,
    NT_ShiftOperand = 112,
    NT_ShiftExpression = 113,
    NT_AdditiveOperator = 114,
    NT_AdditiveOperand = 115,
    NT_AdditiveExpression = 116,
    NT_MultiplicativeOperator = 117,
    NT_MultiplicativeOperand = 118,
    NT_MultiplicativeExpression = 119,
    NT_PrefixOperator = 120,
    NT_UnaryOperand = 121,
    NT_UnaryExpression = 122,
    NT_Literal = 123,
    NT_Name = 124,
    NT_MemberName = 125,
    NT_MemberAccess = 126,
    NT_ElementAccess = 127,
    NT_GenericType = 128,
    NT_NewExpression = 129,
    NT_ArrayType = 130,
    NT_SizedArrayType = 131,
    NT_NewArrayExpression = 132,
    NT_ChainedMemberAccess = 133,
    NT_ChainedElementAccess = 134,
    NT_CallExpression = 135,
    NT_Type = 136,
    NT_ParenthesizedExpression = 137,
    NT_CastExpression = 138,
    NT_ReturnClause = 139,
    NT_ThrowClause = 140,
    NT_Statement = 141,
    NT_Primary = 142,
    NT_OperatorExpression = 143,
    NT_Expression = 144,
    NT_AnonymousClassExpression = 145,
    NT_ArgumentList = 146,
    NT_TypeList = 147,
    NT_ArrayLiteral = 148,
    NT_SynchronizedStatement = 149,
    NT_IfStatement = 150,
    NT_ForInitList = 151,
    NT_ForUpdateList = 152,
    NT_ForCondition = 153,
    NT_ForStatement = 154,
    NT_WhileStatement = 155,
    NT_DoWhileStatement = 156,
    NT_SwitchCaseList = 157,
    NT_SwitchStatement = 158,
    NT_CatchClauseList = 159,
    NT_TryStatement = 160,
    NT_StatementOrBlock = 161,
    NT_StatementList = 162,
    NT_VariableDeclaratorList = 163,
    NT_VariableDeclaration = 164,
    NT_VariableDeclarationStatement = 165,
    NT_ParameterList = 166,
    NT_NativeParameterList = 167,
    NT_StringLiteralList = 168,
    NT_RequireDirective = 169,
    NT_IncludeDirective = 170,
    NT_QualifiedName = 171,
    NT_UsingNameList = 172,
    NT_UsingDirective = 173,
    NT_MethodDefinition = 174,
    NT_ConstructorDefinition = 175,
    NT_ConstructorDeclaration = 176,
    NT_OperatorDefinition = 177,
    NT_MethodMember = 178,
    NT_ClassBaseClause = 179,
    NT_NativeFunctionDeclaration = 180,
    NT_NativeFunctionList = 181,
    NT_NativeImportBlock = 182,
    NT_ClassMemberList = 183,
    NT_ClassDeclaration = 184,
    NT_InterfaceBaseClause = 185,
    NT_MethodDeclaration = 186,
    NT_OperatorDeclaration = 187,
    NT_MemberDeclaration = 188,
    NT_InterfaceMemberList = 189,
    NT_InterfaceDeclaration = 190,
    NT_PackageMemberList = 191,
    NT_PackageDeclaration = 192,
    NT_DeclareDeclaration = 193,
    NT_TopLevelItemList = 194,
    NT_SourceFile = 195,

    SYMBOL_FIRST_TOKEN = 14,
    SYMBOL_LAST_TOKEN = 86,
    SYMBOL_FIRST_NONTERMINAL = 87,
    SYMBOL_LAST_NONTERMINAL = 195,
};

// The name of a token kind or nonterminal ("identifier", "Expression"), or
// null for numbers that name no symbol.
const char* symbolName(int kind);

// A set of symbol kinds 0..255; bit k is bit k % 64 of word k / 64.
struct LexBits {
    uint64_t words[4];

    bool test(int k) const { return (words[k >> 6] >> (k & 63)) & 1u; }
    void set(int k) { words[k >> 6] |= uint64_t(1) << (k & 63); }
    void reset(int k) { words[k >> 6] &= ~(uint64_t(1) << (k & 63)); }
    void clearAll() { words[0] = words[1] = words[2] = words[3] = 0; }
    void fillAll() { words[0] = words[1] = words[2] = words[3] = ~uint64_t(0); }
    bool none() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
};

// The text under parse. Owned by the caller; the parser and every entry point at it.
struct SourceCursor {
    const char* text;
    int32_t length;
    int32_t offset;     // next byte not yet scanned
    int32_t line;       // 0-based line of offset
    int32_t column;     // 0-based column of offset, in bytes
    int32_t fileIndex;  // source registry index, copied into the failure record
};

// One buffer entry: a scanned token or a reduced nonterminal.
struct LexToken {
    SourceCursor* cursor;
    int32_t start;
    int32_t length;
    int32_t span;  // positions the entry stands for: 1, or 0 for the sentinel
    int32_t line;
    int32_t column;
    int32_t endLine;
    int32_t endColumn;
    LexBits active;   // rules running with this entry at their start
    LexBits matched;  // token kind and nonterminals recognised here
    LexBits tried;    // rules already entered at this entry
    // Rules whose attempt can start here, given the symbols in matched (kept
    // with it by the parser).
    LexBits startable;
    AstNode node;     // node of the entry's latest reduction
};

class nyLexSyntax {
public:
    static constexpr int kBufferSize = 390;

    class OnParseListener {
    public:
        virtual AstNode onReduce(nyLexSyntax* parser, int position, int count, int nonterminal) = 0;
        virtual void onBadChar(SourceCursor* cursor) = 0;
        virtual bool acceptToken(SourceCursor* cursor, int length, int kind) = 0;
        virtual LexToken* newToken() = 0;
        virtual void freeToken(LexToken* entry) = 0;
        virtual void onSyntaxError(SourceCursor* cursor) = 0;
        virtual void onStackOverflow(SourceCursor* cursor) = 0;

    protected:
        ~OnParseListener() = default;
    };

    // One slot more than the buffer holds, always empty: a rule can look one
    // position past a full buffer, and finds no entry there without a bounds
    // test.
    LexToken* entries[kBufferSize + 1];
    SourceCursor* cursor;
    OnParseListener* listener;
    bool stopped;
    LexToken sentinel;
    int32_t failFile;
    int32_t failDistance;  // 0: no failure recorded
    int32_t failLine;
    int32_t failColumn;
    uint32_t failExpected;  // symbol kind that was expected
    uint32_t failRule;      // nonterminal whose rule failed
    int32_t accepted;
    int32_t tokenSeen;
    // Off: every rule attempt descends in full instead of being refused by
    // its first symbols. The results are the same either way; the tests
    // compare the two.
    bool firstSymbolVerdict = true;
    // Off: the rules run through the table interpreter instead of the
    // compiled rule functions (which serve only with the verdict on). The
    // results are the same either way; the tests compare the two.
    bool compiledRules = true;
    // Off: the compiled rules run every call in full instead of replaying
    // what an earlier call on entries in the same state did (see RuleMemo).
    // The results are the same either way; the tests compare the two.
    bool ruleMemo = true;
    // Set by a listener whose acceptToken skips exactly whitespace and
    // comments and takes every other token. The parser may then learn the
    // kind of the next token without scanning it into the buffer, which the
    // replayed calls need; without it they are not used.
    bool listenerSkipsSpaceAndComments = false;
    // Set as well by such a listener whose acceptToken does nothing else:
    // the parser then asks it about no token at all.
    bool listenerOnlyFiltersTokens = false;
    // Set by a listener whose newToken hands out an entry as its freeToken
    // took it back, the node released and everything else cleared: the
    // entries a reduction frees are then kept by the parser and filled with
    // the next tokens, and handed back to the listener by clearBuffer.
    bool listenerRecyclesTokens = false;
    // Nonterminals whose reduction of one entry that already holds a node
    // leaves that node where it is, as the listener itself would answer
    // (the chain links of expressions and types: about two thirds of all
    // reductions). While the parse runs, such reductions are made without
    // asking the listener. Empty unless the listener fills it.
    LexBits keptNodeRules = {};

    // The compiled rule functions (rulecode.cpp), generated from the grammar.
    struct CompiledRules;
    // The recorded calls of the compiled rules (rulememo.cpp).
    struct RuleMemo;
    struct MemoRecording;

    nyLexSyntax();
    ~nyLexSyntax();
    nyLexSyntax(const nyLexSyntax&) = delete;
    nyLexSyntax& operator=(const nyLexSyntax&) = delete;

    void init();
    void clearBuffer();
    void reset();

    bool parse();

    LexToken* tokenAt(int position);
    LexToken* nextToken();
    int scanToken(int offset, int& kind);
    // Reduces count entries at position to the nonterminal: 1 when the
    // buffer changed, 0 when not (the entry already stands for exactly that,
    // or the parse was stopped and nothing is left to reduce onto).
    int reduce(int position, int& cur, int count, int nonterminal) {
        LexToken* e = entries[position];
        if (!e || (e->span == count && e->matched.test(nonterminal))) return 0;
        // A chain link onto an entry that holds a node (most reductions):
        // what reduceEntries makes of it, without the call.
        if (count == 1 && e->span >= 1 && keptNodeRules.test(nonterminal) && e->node.node &&
            silentReductions_ == 0 && !stopped) {
            accepted = 1;
            if (failDistance < position) failDistance = 0;
            e->active.clearAll();
            e->tried.clearAll();
            e->matched.set(nonterminal);
            // Starters are rules: the first word (token kinds) is always empty.
            const uint64_t* add = starters_[nonterminal];
            e->startable.words[1] |= add[1];
            e->startable.words[2] |= add[2];
            e->startable.words[3] |= add[3];
            return 1;
        }
        return reduceEntries(position, cur, count, nonterminal);
    }
    void recordFailure(int start, int end, int rule, int expected);
    LexToken* lastReducedEntry();

    // The rule function of a nonterminal 87..195: the number of positions the
    // match covers (1, or 0 for an empty match) or -1; changed becomes nonzero
    // when the buffer changed.
    int ruleFunction(int nonterminal, int position, int& changed);

    // Asks the running parse to stop: every later entry fetch yields the
    // sentinel, so pending rules fail and parse() returns false. Stays set
    // until clearBuffer().
    void requestStop() {
        stopped = true;
        view_ = noEntries_;
    }
    bool isStopped() const { return stopped; }

    // rule << 32 | expected
    uint64_t failWord() const { return (uint64_t(failRule) << 32) | failExpected; }

    // Calls answered by replaying a record since the parser was made.
    uint64_t replayedCalls() const { return replayedCalls_; }

private:
    // The entries as fetch sees them: the buffer, or none at all once the
    // parse is stopped (every fetch then yields the sentinel).
    LexToken* const* view_ = entries;
    static LexToken* const noEntries_[kBufferSize + 1];
    // The first-symbol verdict of each rule, or none (see firstSymbolVerdict).
    const bool* verdict_ = nullptr;
    // Per rule, the symbols one of which an entry must hold for an attempt
    // there to start (all symbols where there is no verdict).
    const uint64_t (*firstMask_)[4] = nullptr;
    // Per nonterminal, the rules an entry holding it can start (the
    // grammar's starters, for the replayed reductions).
    const uint64_t (*starters_)[4] = nullptr;
    uintptr_t stackFloor_ = 0;  // lowest frame address a rule may run at
    // The productions the rule functions interpret (which read the same view
    // at its fixed address).
    const ParserGrammarView* grammar_;

    // The calls recorded so far, kept from text to text (created on first use).
    RuleMemo* memo_ = nullptr;
    // Its outcome rows (see RuleMemo): per memo key its row (0: none yet),
    // and per row and kind of the next token how many calls read beyond it.
    const uint8_t* memoRowOf_ = nullptr;
    const uint8_t (*memoOutcomes_)[256] = nullptr;
    // The answers of refused attempts' walks (created on first use).
    struct WalkCache;
    WalkCache* walks_ = nullptr;
    // The call being recorded, while the recording rule functions run it and
    // it stays within its entry and the next.
    MemoRecording* rec_ = nullptr;
    // Reductions still to be made without the listener before the parse
    // stops (see RuleMemo::stoppedInReplay).
    int silentReductions_ = 0;
    uint64_t replayedCalls_ = 0;
    // Entries freed by reductions, kept for the next tokens (see
    // listenerRecyclesTokens).
    LexToken* spareEntries_[kBufferSize];
    int32_t spareCount_ = 0;
    // The kind of the next token to be entered as memoCall last found it
    // (-1: a byte that starts no token), for the text and offset it was found
    // at; forgotten when the buffer is cleared.
    const char* peekText_ = nullptr;
    int32_t peekOffset_ = -1;
    int32_t peekKind_ = 0;
    // The tokens that look-ahead scanned from peekOffset_ on (the skipped
    // whitespace and comments, then the token itself), so that entering
    // them does not scan them again.
    struct PeekScan {
        int32_t offset;
        int32_t length;
        int32_t kind;
    };
    static constexpr int kPeekScans = 4;
    PeekScan peekScans_[kPeekScans];
    int32_t peekScanCount_ = 0;
    int32_t peekScanNext_ = 0;   // the next of them to be entered
    int32_t peekScanAt_ = -1;    // its offset, or -1 when none is left

    // Positions never pass kBufferSize: a position is reached only over the
    // entries before it, and the slot at kBufferSize stays empty.
    LexToken* fetch(int position) {
        if (LexToken* e = view_[position]) return e;
        return fetchSlow(position);
    }
    // The steps of a call being recorded; rec_ is null once the call has
    // reached past the next entry.
    void noteFetch(int position) {
        if (rec_) noteFetchNear(position);
    }
    void noteFailure(int start, int end, int rule, int expected) {
        if (rec_) noteFailureNear(start, end, rule, expected);
    }
    void noteClear() {
        if (rec_) noteClearNear();
    }
    void noteReduce(int position, int count, int nonterminal) {
        if (rec_) noteReduceNear(position, count, nonterminal);
    }
    void noteFetchNear(int position);
    void noteFailureNear(int start, int end, int rule, int expected);
    void noteClearNear();
    void noteReduceNear(int position, int count, int nonterminal);
    void noteFarStep();
    void freeMemo();
    void freeWalks();
    // Fills the failure record; at, the entry tested, gives the line and
    // column when there is one.
    void writeFailure(int distance, const LexToken* at, uint32_t rule, uint32_t expected) {
        failDistance = distance;
        failFile = cursor ? cursor->fileIndex : 0;
        if (at) {
            failLine = at->line;
            failColumn = at->column;
        }
        failRule = rule;
        failExpected = expected;
    }
    using RuleCode = int (*)(nyLexSyntax&, int, LexToken*, int&);
    // The memo keys of the rest of a split rule's call after its first
    // alternative, which did not (+0) or did (+1) change the buffer, and of
    // its growth rounds after a match (+2), three per split rule (see
    // CompiledRules::splitRule); beyond the nonterminals' numbers.
    static constexpr int kSplitRestKey = SYMBOL_LAST_NONTERMINAL + 1;
    // nextKind: memoNextKind(position), passed on so that it is not found again.
    int memoCall(int nonterminal, int position, LexToken* entry, int& changed, RuleCode plain, RuleCode recording,
                 int nextKind);
    // Calls of a key before a token of a kind that have all read further this
    // many times are no longer looked up.
    static constexpr uint8_t kMemoGiveUp = 32;
    // The token kind of an entry, or 255 for an entry that is a reduction only.
    static int tokenKindOf(const LexToken* e) {
        if (const uint64_t w = e->matched.words[0]) return __builtin_ctzll(w);
        if (const uint64_t w = e->matched.words[1] & ((uint64_t(1) << (SYMBOL_LAST_TOKEN - 63)) - 1))
            return 64 + __builtin_ctzll(w);
        return 255;
    }
    // The kind of the token after the entry at position: the next entry's,
    // or the one the last look-ahead found when it is not entered yet; -1
    // when that is not known without a look-ahead (memoCall then makes one).
    int memoNextKind(int position) const {
        if (const LexToken* next = entries[position + 1]) return tokenKindOf(next);
        if (cursor->offset == peekOffset_ && cursor->text == peekText_ && peekKind_ >= 0) return peekKind_;
        return -1;
    }
    // Whether memoCall would run a call of the key in full at once, as it
    // does before a next token of the kind (from memoNextKind) where such
    // calls have been given up; false when it has to be asked.
    bool memoGivenUp(int key, int kind) const {
        if (!memoRowOf_ || !memoRowOf_[key] || kind < 0) return false;
        return memoOutcomes_[memoRowOf_[key]][kind] == kMemoGiveUp;
    }
    // The next of the look-ahead's scans, which start at peekScanAt_.
    int scanAgain(int& kind) {
        const PeekScan& s = peekScans_[peekScanNext_++];
        peekScanAt_ = peekScanNext_ < peekScanCount_ ? peekScans_[peekScanNext_].offset : -1;
        kind = s.kind;
        return s.length;
    }
    int runCompiledRules(int& changed);
    void setStartable(LexToken* entry);
    int reduceEntries(int position, int& cur, int count, int nonterminal);
    int absorbEntries(int position, int& cur, int count, int nonterminal);
    void handOver(LexToken* entry, int position, int count, int nonterminal);
    void chooseVerdict();
    LexToken* fetchSlow(int position);
    void stackOverflow();
    int ruleAttempt(int nonterminal, int position, int& changed, bool& matched);
    void refuseAttempt(LexToken* entry, int nonterminal);
    void refuseWalk(LexToken* entry, int nonterminal);
    bool matchSequence(int sequence, int nonterminal, int position, int& cur, int& changed);
    bool matchSequenceAt(int sequence, int nonterminal, int position, int& cur, int& changed);
    int matchSymbol(const quarn_grammar::Element* element, int nonterminal, int position, int cur,
                    int& changed);
};
