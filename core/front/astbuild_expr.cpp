// Builders of expression nodes: literals, names, member access, indexing,
// calls, casts, operators, and the folding of literal arithmetic.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "reductionview.h"

namespace {

bool isNumeric(const nyAbstractNode* n) { return n && (n->type == NODE_INTEGER || n->type == NODE_FLOAT); }
bool isText(const nyAbstractNode* n) { return n && (n->type == NODE_STRING || n->type == NODE_CHAR); }

// The value of a numeric literal as a double; integer literals are read as
// integers first, so hexadecimal and octal forms keep their values.
double numericAsDouble(const nyAbstractNode* n) {
    if (n->type == NODE_INTEGER) return double(literalIntegerValue(n->text.c_str(), n->text.length));
    return literalFloatValue(n->text.c_str(), n->text.length);
}

// Truncation toward zero that saturates instead of overflowing.
int64_t truncateToInt64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x < -9223372036854775808.0) return INT64_MIN;
    return int64_t(x);
}

void setFloatText(nyAbstractNode* n, double v) {
    nystl::nystring text;
    formatFloatLiteral(text, v);
    n->text.assign(text);
}

// The operator text of a binary reduction: the source text of entry 1, or
// for a shift written as two '>' tokens the operator node's joined text. Both
// stay in place while the reduction is built.
std::string_view operatorText(const ReductionView& r) {
    if (r.is(1, NT_ShiftOperator) && r.raw(1)) {
        const AstText& text = r.raw(1)->text;
        return std::string_view(text.c_str(), text.length);
    }
    return std::string_view(r.bytes(1), r.size(1));
}

// Not folded: "op" [L, R] covering the reduction.
AstNode operatorNode(const ReductionView& r, std::string_view op, const AstNode& left, const AstNode& right) {
    AstNode n = r.makeSpanning(NODE_EXPRESSION, 0);
    n->text.assign_bytes(op.data(), op.size());
    n->children.reserve(2);
    appendChild(n, left);
    appendChild(n, right);
    return n;
}

}  // namespace

// ---- literals and names -------------------------------------------------------------------

AstNode nySourceProcessor::buildLiteral(int first, int count) {
    ReductionView r(this, first, count);
    if (r.is(0, TK_STRING)) return buildStringLiteral(first, count, NODE_STRING);
    if (r.is(0, TK_CHAR)) return buildStringLiteral(first, count, NODE_CHAR);
    if (r.is(0, TK_HEX) || r.is(0, TK_LONG) || r.is(0, TK_INTEGER)) {
        int64_t value;
        if (!readIntegerLiteral(r.bytes(0), r.size(0), value)) {
            // An octal literal with a digit 8 or 9 has no value.
            LexToken* e = r.e(0);
            reportSyntaxError(e->line, e->column);
            parser.requestStop();
            return AstNode();
        }
        AstNode n = r.makeSpanning(NODE_INTEGER, 0);
        r.textInto(0, n->text);
        return n;
    }
    if (r.is(0, TK_FLOAT)) {
        AstNode n = r.makeSpanning(NODE_FLOAT, 0);
        r.textInto(0, n->text);
        return n;
    }
    return AstNode();
}

AstNode nySourceProcessor::buildStringLiteral(int first, int count, uint32_t type) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(type, 0);
    r.unquotedInto(0, n->text);
    return n;
}

AstNode nySourceProcessor::buildPrimary(int first, int count) {
    ReductionView r(this, first, count);
    if (r.raw(0)) return r.node(0);
    AstNode n = r.makeSpanning(NODE_NAME, 0);
    r.textInto(0, n->text);
    if (n->text.equals_cstr("true") || n->text.equals_cstr("false")) n->type = NODE_BOOLEAN;
    return n;
}

AstNode nySourceProcessor::buildType(int first, int count) {
    ReductionView r(this, first, count);
    if (r.raw(0)) return r.node(0);
    AstNode n = r.makeSpanning(NODE_NAME, 0);
    r.textInto(0, n->text);
    return n;
}

AstNode nySourceProcessor::buildMemberName(int first, int count) {
    ReductionView r(this, first, count);
    // Most member names are a name the entry already holds as its own node,
    // equal to the one made here.
    if (r.holdsPlainNode(NODE_NAME)) return r.node(0);
    AstNode n = r.makeSpanning(NODE_NAME, 0);
    if (!r.is(0, TK_OPERATOR)) {
        r.textInto(0, n->text);
    } else {
        for (int k = 1; k < count; ++k) r.appendText(k, n->text);
    }
    return n;
}

// ---- postfix forms ----------------------------------------------------------------------

AstNode nySourceProcessor::buildMemberAccess(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_EXPRESSION, 0);
    n->text.set_cstr(".");
    n->children.reserve(2);
    appendChild(n, r.node(0));
    appendChild(n, r.node(2));
    return n;
}

AstNode nySourceProcessor::buildIndex(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_ARRAY, 0);
    n->text.set_cstr("[]");
    n->children.reserve(2);
    appendChild(n, r.node(0));
    appendChild(n, r.node(2));
    return n;
}

AstNode nySourceProcessor::buildArrayType(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_ARRAY, 0);
    n->text.set_cstr("[]");
    appendChild(n, r.node(0));
    return n;
}

AstNode nySourceProcessor::buildTemplateType(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_TEMPLATE_TYPE, 0);
    n->children.reserve(2);
    appendChild(n, r.node(0));
    appendChild(n, r.node(2));
    return n;
}

AstNode nySourceProcessor::buildCall(int first, int count, CallForm form) {
    ReductionView r(this, first, count);
    const int callee = form == CALL_NEW ? 1 : 0;
    AstNode n = r.makeAt(NODE_CALL, callee);
    n->startOffset = r.startOf(callee);
    n->endOffset = r.reductionEnd();
    if (form == CALL_NEW) n->flags |= FLAG_NEW;
    n->children.reserve(count > callee + 3 ? 2 : 1);
    appendChild(n, r.node(callee));
    if (count > callee + 3) appendChild(n, r.node(callee + 2));
    return n;
}

AstNode nySourceProcessor::buildCast(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_CAST, 0);
    n->children.reserve(2);
    appendChild(n, r.node(0));
    appendChild(n, r.node(1));
    return n;
}

// ---- unary, conditional, binary ------------------------------------------------------------

AstNode nySourceProcessor::buildUnary(int first, int count) {
    ReductionView r(this, first, count);
    const bool prefix = r.is(0, NT_PrefixOperator) || r.is(0, TK_INCREMENT);
    if (prefix && r.textIs(0, "-") && isNumeric(r.raw(1))) {
        // The minus becomes part of the literal; a repeated reduction of the
        // same text gets the literal it already negated.
        auto key = std::make_tuple(r.reductionStart(), r.reductionEnd(), int(NT_UnaryExpression));
        auto it = foldMemo_.find(key);
        if (it != foldMemo_.end()) return it->second;
        AstNode operand = r.node(1);
        AstText& t = operand->text;
        if (t.length > 0 && t.data()[0] == '-') {
            // Negating a negative literal drops its sign.
            t.assign_bytes(t.data() + 1, t.length - 1);
        } else {
            t.prepend("-", 1);
        }
        foldMemo_[key] = operand;
        return operand;
    }
    AstNode n = r.makeSpanning(NODE_EXPRESSION, 0);
    if (prefix) {
        r.textInto(0, n->text);
        n->children.reserve(2);
        appendChild(n, AstNode());
        appendChild(n, r.node(1));
    } else {
        r.textInto(1, n->text);
        appendChild(n, r.node(0));
    }
    return n;
}

AstNode nySourceProcessor::buildConditional(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_CONDITIONAL, 0);
    n->children.reserve(3);
    appendChild(n, r.node(0));
    appendChild(n, r.node(2));
    appendChild(n, r.node(4));
    return n;
}

AstNode nySourceProcessor::buildBinaryExpression(int first, int count) {
    ReductionView r(this, first, count);
    AstNode right = r.node(2);
    // A one-element list that an abandoned alternative left in the entry.
    if (right && right->type == NODE_LIST && right->children.size() == 1) {
        AstNode only = right->children[0];
        right = only;
    }
    return operatorNode(r, operatorText(r), r.node(0), right);
}

// ---- folding -----------------------------------------------------------------------------

namespace {

enum class FoldResult { Folded, NotFolded, ZeroDivisor };

// An integer literal as the analysis will type it: long with an 'L' suffix
// or when its value does not fit an int, int otherwise.  Folding computes in
// that type exactly as the machine would: ints wrap in 32 bits, shift counts
// are masked to the left operand's width, the most negative value divided
// by -1 gives itself.
struct IntegerLiteral {
    int64_t value;
    bool isLong;
};

IntegerLiteral integerLiteral(const nyAbstractNode* n) {
    const AstText& text = n->text;
    // A floating right operand of a remainder, shift or bitwise operation
    // is read as the machine reads it: truncated to a long.
    if (n->type == NODE_FLOAT) return {truncateToInt64(literalFloatValue(text.c_str(), text.length)), true};
    const int64_t v = literalIntegerValue(text.c_str(), text.length);
    const char last = text.length ? text.data()[text.length - 1] : 0;
    return {v, last == 'l' || last == 'L' || v > INT32_MAX || v < INT32_MIN};
}

// The folded value replaces the left literal's text, in the result's type:
// a long that would read as an int keeps its suffix.
void setIntegerResult(nyAbstractNode* n, int64_t v, bool isLong) {
    if (!isLong) n->text.format("%d", int(int32_t(v)));
    else if (v > INT32_MAX || v < INT32_MIN) n->text.format("%lld", static_cast<long long>(v));
    else n->text.format("%lldL", static_cast<long long>(v));
}

enum class IntegerOp { Add, Sub, Mul, Div, Mod, Shl, Shr, And, Or, Xor };

FoldResult foldIntegers(nyAbstractNode* L, const nyAbstractNode* R, IntegerOp op) {
    const IntegerLiteral a = integerLiteral(L), b = integerLiteral(R);
    const bool wide = a.isLong || b.isLong;
    // A floating right operand (remainder, shifts, bitwise) keeps the
    // literal floating, as it always has been typed.
    const bool floating = R->type == NODE_FLOAT;
    const uint64_t x = uint64_t(a.value), y = uint64_t(b.value);
    int64_t v = 0;
    bool isLong = wide;
    switch (op) {
    case IntegerOp::Add: v = int64_t(x + y); break;
    case IntegerOp::Sub: v = int64_t(x - y); break;
    case IntegerOp::Mul: v = int64_t(x * y); break;
    case IntegerOp::Div:
        if (b.value == 0) return FoldResult::ZeroDivisor;
        if (wide) v = b.value == -1 ? int64_t(0 - x) : a.value / b.value;
        else v = b.value == -1 ? int64_t(int32_t(0u - uint32_t(x))) : int32_t(a.value) / int32_t(b.value);
        break;
    case IntegerOp::Mod:
        if (b.value == 0) return FoldResult::ZeroDivisor;
        v = b.value == -1 ? 0 : a.value % b.value;
        break;
    case IntegerOp::Shl:
    case IntegerOp::Shr: {
        // The count is read as an int; the width is the left operand's.
        const int32_t count = int32_t(uint32_t(y));
        isLong = a.isLong;
        if (a.isLong) {
            v = op == IntegerOp::Shl ? int64_t(x << (count & 63)) : a.value >> (count & 63);
        } else {
            v = op == IntegerOp::Shl ? int64_t(int32_t(uint32_t(x) << (count & 31)))
                                     : int64_t(int32_t(a.value) >> (count & 31));
        }
        break;
    }
    case IntegerOp::And: v = a.value & b.value; break;
    case IntegerOp::Or: v = a.value | b.value; break;
    case IntegerOp::Xor: v = a.value ^ b.value; break;
    }
    if (floating) {
        L->text.format("%lld", static_cast<long long>(v));
        L->type = NODE_FLOAT;
    } else {
        setIntegerResult(L, v, isLong);
    }
    return FoldResult::Folded;
}

FoldResult foldAdditive(nyAbstractNode* L, const nyAbstractNode* R, std::string_view op) {
    const bool plus = op == "+";
    if (isText(L) && isText(R)) {
        // Two characters add as numbers, which the analysis does.
        if (!plus || (L->type == NODE_CHAR && R->type == NODE_CHAR)) return FoldResult::NotFolded;
        L->text.append_len(R->text.c_str(), std::strlen(R->text.c_str()));
        L->type = NODE_STRING;
        return FoldResult::Folded;
    }
    if (L->type == NODE_INTEGER && R->type == NODE_INTEGER)
        return foldIntegers(L, R, plus ? IntegerOp::Add : IntegerOp::Sub);
    if (isNumeric(L) && isNumeric(R) && L->type != R->type) {
        double x = numericAsDouble(L), y = numericAsDouble(R);
        setFloatText(L, plus ? x + y : x - y);
        L->type = NODE_FLOAT;
        return FoldResult::Folded;
    }
    return FoldResult::NotFolded;
}

// Shifts and bitwise operations compute on an integer left operand; the
// machine has no result for a floating one, so that is left to the analysis.
FoldResult foldBitwise(nyAbstractNode* L, const nyAbstractNode* R, std::string_view op) {
    if (L->type != NODE_INTEGER || !isNumeric(R)) return FoldResult::NotFolded;
    if (op == "<<") return foldIntegers(L, R, IntegerOp::Shl);
    if (op == ">>") return foldIntegers(L, R, IntegerOp::Shr);
    if (op == "|") return foldIntegers(L, R, IntegerOp::Or);
    if (op == "&") return foldIntegers(L, R, IntegerOp::And);
    if (op == "^") return foldIntegers(L, R, IntegerOp::Xor);
    return FoldResult::NotFolded;
}

FoldResult foldMultiplicative(nyAbstractNode* L, const nyAbstractNode* R, std::string_view op) {
    if (!isNumeric(L) || !isNumeric(R)) return FoldResult::NotFolded;
    if (L->type == NODE_FLOAT && R->type == NODE_FLOAT) return FoldResult::NotFolded;
    const bool times = op == "*";
    const bool divide = !times && op == "/";
    if (L->type == NODE_INTEGER && R->type == NODE_INTEGER)
        return foldIntegers(L, R, times ? IntegerOp::Mul : divide ? IntegerOp::Div : IntegerOp::Mod);
    // A remainder computes on an integer left operand only.
    if (!times && !divide) return L->type == NODE_INTEGER ? foldIntegers(L, R, IntegerOp::Mod) : FoldResult::NotFolded;
    const double x = numericAsDouble(L), y = numericAsDouble(R);
    if (times) {
        setFloatText(L, x * y);
    } else {
        if (y == 0.0) return FoldResult::ZeroDivisor;
        setFloatText(L, x / y);
    }
    L->type = NODE_FLOAT;
    return FoldResult::Folded;
}

using FoldFn = FoldResult (*)(nyAbstractNode*, const nyAbstractNode*, std::string_view);

// The steps every folding level shares: fold the two literals into the left
// one, or build the operator node.
AstNode foldingBuilder(nySourceProcessor* proc, std::map<std::tuple<uint32_t, uint32_t, int>, AstNode>& memo,
                              int first, int count, int nonterminal, FoldFn fold) {
    ReductionView r(proc, first, count);
    AstNode left = r.node(0);
    AstNode right = r.node(2);
    const std::string_view op = operatorText(r);
    if (left && right) {
        auto key = std::make_tuple(r.reductionStart(), r.reductionEnd(), nonterminal);
        auto it = memo.find(key);
        if (it != memo.end()) return it->second;
        switch (fold(left.node, right.node, op)) {
        case FoldResult::Folded:
            memo[key] = left;
            return left;
        case FoldResult::ZeroDivisor:
            proc->reportSyntaxError(right->line, right->column);
            proc->parser.requestStop();
            return AstNode();
        case FoldResult::NotFolded:
            break;
        }
    }
    return operatorNode(r, op, left, right);
}

}  // namespace

AstNode nySourceProcessor::buildAdditive(int first, int count, int nonterminal) {
    return foldingBuilder(this, foldMemo_, first, count, nonterminal, foldAdditive);
}

AstNode nySourceProcessor::buildBitwise(int first, int count, int nonterminal) {
    return foldingBuilder(this, foldMemo_, first, count, nonterminal, foldBitwise);
}

AstNode nySourceProcessor::buildMultiplicative(int first, int count, int nonterminal) {
    return foldingBuilder(this, foldMemo_, first, count, nonterminal, foldMultiplicative);
}
