// Expression nodes: the operator text decoded to the opcode it compiles to,
// and the hand-off to the analyser of its operator family.
#include "compilecontext.h"
#include "opcodes.h"

namespace {

struct OperatorRow {
    const char* text;
    int32_t code;
    bool unary;  // "~" and "!": the operand is entry 1
};

// Every operator text is one to three bytes long: a node whose text is longer
// or empty (a name, a literal, a statement) is answered without comparing.
constexpr uint32_t kLongestOperator = 3;

// No two rows share a text.
constexpr OperatorRow kOperators[] = {
    {".", 42, false},   {"=", 105, false},  {"+", 61, false},   {"+=", 114, false}, {"-", 62, false},
    {"-=", 115, false}, {"~", 70, true},    {"*", 63, false},   {"*=", 116, false}, {"/", 64, false},
    {"/=", 117, false}, {"<<", 59, false},  {"<<=", 112, false}, {">>", 60, false}, {">>=", 113, false},
    {"%", 67, false},   {"%=", 118, false}, {"|", 69, false},   {"|=", 120, false}, {"&", 68, false},
    {"&=", 119, false}, {"^", 71, false},   {"^=", 121, false}, {"[]", 51, false},  {"==", 65, false},
    {"===", 65, false}, {"!=", 65, false},  {"!", 74, true},    {"<", 65, false},   {"<=", 65, false},
    {">", 65, false},   {">=", 65, false},
};

// A text of at most kLongestOperator bytes packed with its length into one
// word, so that a row is told by one compare.
constexpr uint32_t packOperator(const char* t, uint32_t n) {
    uint32_t key = n << 24;
    for (uint32_t i = 0; i < n; ++i) key |= uint32_t(uint8_t(t[i])) << (8 * i);
    return key;
}

constexpr uint32_t textLength(const char* t) {
    uint32_t n = 0;
    while (t[n]) ++n;
    return n;
}

// The rows' texts packed, in the rows' order (no two rows share a text).
struct PackedOperators {
    uint32_t keys[sizeof kOperators / sizeof kOperators[0]] = {};
    constexpr PackedOperators() {
        for (uint32_t i = 0; i < sizeof kOperators / sizeof kOperators[0]; ++i)
            keys[i] = packOperator(kOperators[i].text, textLength(kOperators[i].text));
    }
};
constexpr PackedOperators kPackedOperators;

// The rows by their packed text: an open-addressed table of row numbers
// (-1 free), probed from a multiplicative hash of the key.
constexpr uint32_t kOperatorSlots = 128;
constexpr uint32_t operatorSlot(uint32_t key) { return (key * 0x9E3779B1u) >> 25; }
struct OperatorIndex {
    int8_t rows[kOperatorSlots] = {};
    constexpr OperatorIndex() {
        for (uint32_t s = 0; s < kOperatorSlots; ++s) rows[s] = -1;
        for (uint32_t i = 0; i < sizeof kOperators / sizeof kOperators[0]; ++i) {
            uint32_t s = operatorSlot(kPackedOperators.keys[i]);
            while (rows[s] >= 0) s = (s + 1) % kOperatorSlots;
            rows[s] = int8_t(i);
        }
    }
};
constexpr OperatorIndex kOperatorIndex;

// The row of the packed text; -1 when no row has it.
int32_t findOperatorRow(uint32_t key) {
    for (uint32_t s = operatorSlot(key);; s = (s + 1) % kOperatorSlots) {
        const int32_t row = kOperatorIndex.rows[s];
        if (row < 0 || kPackedOperators.keys[row] == key) return row;
    }
}

AstNode entry(const AstNode& node, uint64_t i) {
    return i < node->children.size() ? node->children[i] : AstNode();
}

}  // namespace

int32_t decodeOperator(const AstNode& node, AstNode* left, AstNode* right, int32_t* count) {
    if (node.empty()) return 0;
    const AstText& text = node->text;
    if (text.length == 0 || text.length > kLongestOperator) return 0;
    const uint32_t key = packOperator(text.data(), text.length);
    if (const int32_t i = findOperatorRow(key); i >= 0) {
        const OperatorRow& row = kOperators[i];
        if (row.unary) {
            if (left) *left = entry(node, 1);
            if (count) *count = 1;
        } else {
            if (left) *left = entry(node, 0);
            if (right) *right = entry(node, 1);
            if (count) *count = 2;
        }
        return row.code;
    }
    const bool increment = key == packOperator("++", 2);
    if (increment || key == packOperator("--", 2)) {
        const bool postfix = !entry(node, 0).empty();
        if (left) *left = postfix ? entry(node, 0) : entry(node, 1);
        if (count) *count = 1;
        if (increment) return postfix ? OP_BINC : OP_FINC;
        return postfix ? OP_BDEC : OP_FDEC;
    }
    if (key == packOperator("&&", 2) || key == packOperator("||", 2)) {
        if (left) *left = entry(node, 0);
        if (right) *right = entry(node, 1);
        if (count) *count = 2;
        return text.data()[0] == '&' ? kOperatorLogicalAnd : kOperatorLogicalOr;
    }
    return 0;
}

int32_t operatorCode(const AstNode& node) { return decodeOperator(node, nullptr, nullptr, nullptr); }

int32_t CompileContext::compileExpression(const AstNode& node) {
    const int32_t code = operatorCode(node);
    switch (code) {
    case kOperatorLogicalAnd:
    case kOperatorLogicalOr:
        return compileLogical(code, node);
    case 42:
        compileMemberAccess(node);
        return 0;
    case 65:
        compileComparison(65, node);
        return 0;
    case 100:
    case 101:
    case 102:
    case 103:
        compileIncDec(code, node);
        return 0;
    case 105:
    case 112: case 113: case 114: case 115: case 116: case 117: case 118: case 119: case 120: case 121:
        compileAssignment(code, node);
        return 0;
    default:
        compileOperator(node);
        return 0;
    }
}
