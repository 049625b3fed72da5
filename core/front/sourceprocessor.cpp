// The parse listener: token protocol, syntax errors and the reduction
// dispatch over nonterminals 87..195.
#include "sourceprocessor.h"

#include <array>

#include "nylog.h"
#include "reductionview.h"

namespace {

const char kSyntaxError[] = "语法错误,编译中断.";
const char kExpectedMissing[] = "语法不正确:找不到预期的符号或者表达式.";

// "<file>(行:<line>, 字:<column>) 错误:\n\n<message>" at the error level.
void logSyntaxMessage(const char* fileName, int64_t line1, int64_t column1, const char* message) {
    nystl::nystring text(fileName);
    text.append_format("(行:%d, 字:%d) 错误:\n\n%s", int(line1), int(column1), message);
    nystl::log_printf(MSG_ERROR, "%s\n", text.c_str());
}

// The default rule's node for a token: a name with the token's text, at its
// position. Kept out of onReduce, whose other answers need no frame.
[[gnu::noinline]] AstNode nameOfToken(int32_t file, const LexToken* e) {
    AstNode n = nyAbstractNode::make(NODE_NAME, file, uint32_t(e->line), uint32_t(e->column));
    n->startOffset = uint32_t(e->start);
    n->endOffset = uint32_t(e->start + e->length);
    n->text.assign_bytes(e->cursor->text + e->start, uint32_t(e->length));
    return n;
}

// Default rule: one entry passes its node up, or becomes a name when it has
// none; no entry or several give nothing.
AstNode defaultRule(const ReductionView& r) {
    if (r.count != 1) return AstNode();
    if (r.raw(0)) return r.node(0);
    // The entry is there: reductions are built only while the parse runs.
    return nameOfToken(int32_t(r.proc->currentFile), r.e(0));
}

// Argument and type-argument lists: "[list ','] item".
AstNode listRule(const ReductionView& r) {
    AstNode list;
    AstNode item;
    if (r.count >= 3 && (r.is(0, NT_ArgumentList) || r.is(0, NT_TypeList))) {
        list = r.node(0);
        item = r.node(2);
    } else {
        list = r.makeAt(NODE_LIST, 0);
        item = r.node(0);
    }
    if (list) appendChild(list, item);
    return list;
}

// For-initialiser and for-step lists: the first item heads the sequence.
AstNode commaSequenceRule(const ReductionView& r, int nonterminal) {
    if (r.count >= 3 && r.is(0, nonterminal)) {
        AstNode head = r.node(0);
        AstNode item = r.node(2);
        if (!head) return item;
        if (item) appendExtra(head, item);
        return head;
    }
    return r.node(0);
}

// "[list] dotted-name ';'" of a using block.
AstNode usingListRule(const ReductionView& r) {
    AstNode list;
    AstNode item;
    if (r.count >= 2 && r.is(0, NT_UsingNameList)) {
        list = r.node(0);
        item = r.node(1);
    } else {
        list = r.makeBare(NODE_USING, 0);
        item = r.node(0);
    }
    if (list) appendChild(list, item);
    return list;
}

}  // namespace

nySourceProcessor::~nySourceProcessor() {
    parser.listener = this;  // so that every entry goes back through freeToken
    parser.clearBuffer();
    parser.reset();
    for (LexToken* e : spareTokens_) delete e;
}

// ---- token protocol ---------------------------------------------------------------

bool nySourceProcessor::acceptToken(SourceCursor*, int, int kind) {
    return kind != TK_WHITESPACE && kind != TK_COMMENT;
}

LexToken* nySourceProcessor::newToken() {
    if (spareTokens_.empty()) return new LexToken();
    // A spare entry holds no node; everything else starts at zero as in a new one.
    LexToken* e = spareTokens_.back();
    spareTokens_.pop_back();
    e->cursor = nullptr;
    e->start = e->length = e->span = 0;
    e->line = e->column = e->endLine = e->endColumn = 0;
    e->active.clearAll();
    e->matched.clearAll();
    e->tried.clearAll();
    return e;
}

void nySourceProcessor::freeToken(LexToken* entry) {
    if (!entry) return;
    entry->node.reset();
    spareTokens_.push_back(entry);
}

// ---- syntax errors ------------------------------------------------------------------

void nySourceProcessor::reportSyntaxError(int64_t line, int64_t column) {
    if (!registry) return;
    logSyntaxMessage(registry->name(currentFile), line + 1, column + 1, kSyntaxError);
}

void nySourceProcessor::onBadChar(SourceCursor* cursor) {
    reportSyntaxError(cursor ? cursor->line : 0, cursor ? cursor->column : 0);
}

void nySourceProcessor::onStackOverflow(SourceCursor* cursor) {
    reportSyntaxError(cursor ? cursor->line : 0, cursor ? cursor->column : 0);
}

void nySourceProcessor::onSyntaxError(SourceCursor*) {
    LexToken* e = parser.lastReducedEntry();
    if (!e) return;
    const char* name = registry ? registry->name(currentFile) : "";
    logSyntaxMessage(name, int64_t(e->endLine) + 1, int64_t(e->endColumn) + 1, kExpectedMissing);
}

// ---- reduction dispatch ---------------------------------------------------------------

namespace {

// What buildReduction does with a reduction of one entry, by nonterminal:
// kHandOn, the entry's node goes on as it is (the expression and type
// alternatives, the first item of a sequence); kDefaultRule, the same, and a
// bare token becomes a name (the operand levels of the binary operators, the
// operators themselves, names). About two thirds of all reductions are such
// chain links, so onReduce answers them before any builder is set up.
enum SingleEntryRule : uint8_t { kBuild, kHandOn, kDefaultRule };
constexpr auto kSingleEntry = [] {
    std::array<uint8_t, SYMBOL_LAST_NONTERMINAL + 1> t{};
    for (int n : {NT_Primary, NT_Type, NT_ForInitList, NT_ForUpdateList, NT_StatementList, NT_ClassMemberList,
                  NT_InterfaceMemberList, NT_PackageMemberList, NT_TopLevelItemList})
        t[size_t(n)] = kHandOn;
    // Every nonterminal that buildReduction leaves to its default rule.
    for (int n : {NT_AssignOperator,   NT_LogicalOrOperator,     NT_LogicalOrOperand,   NT_LogicalAndOperator,
                  NT_LogicalAndOperand, NT_BitOrOperator,        NT_BitOrOperand,       NT_BitXorOperator,
                  NT_BitXorOperand,    NT_BitAndOperator,        NT_BitAndOperand,      NT_EqualityOperator,
                  NT_EqualityOperand,  NT_RelationalOperator,    NT_RelationalOperand,  NT_ShiftOperand,
                  NT_AdditiveOperator, NT_AdditiveOperand,       NT_MultiplicativeOperator,
                  NT_MultiplicativeOperand, NT_PrefixOperator,   NT_UnaryOperand,       NT_Name,
                  NT_OperatorExpression, NT_Expression,          NT_ForCondition,       NT_MethodMember,
                  NT_MemberDeclaration, NT_SourceFile})
        t[size_t(n)] = kDefaultRule;
    return t;
}();

}  // namespace

LexBits nySourceProcessor::keptNodeRules() {
    LexBits kept = {};
    for (int n = SYMBOL_FIRST_NONTERMINAL; n <= SYMBOL_LAST_NONTERMINAL; ++n)
        if (kSingleEntry[size_t(n)] != kBuild) kept.set(n);
    return kept;
}

AstNode nySourceProcessor::onReduce(nyLexSyntax* p, int position, int count, int nonterminal) {
    if (count == 1 && unsigned(nonterminal) <= SYMBOL_LAST_NONTERMINAL) {
        const uint8_t rule = kSingleEntry[size_t(nonterminal)];
        if (rule != kBuild && !p->isStopped()) {
            // The same answers as buildReduction's, without the view and dispatch.
            const LexToken* e = p->entries[position];
            if (e && e->node.node) return e->node;
            if (e && rule == kDefaultRule) return nameOfToken(int32_t(currentFile), e);
        }
    }
    return buildReduction(p, position, count, nonterminal);
}

AstNode nySourceProcessor::buildReduction(nyLexSyntax* p, int position, int count, int nonterminal) {
    if (p->isStopped()) return AstNode();
    ReductionView r(this, position, count);
    if (count <= 0) {
        // An empty match (an empty file, an empty native function list):
        // nothing is built, and the node the entry holds stays where it is.
        LexToken* at = position >= 0 && position < nyLexSyntax::kBufferSize ? p->entries[position] : nullptr;
        return at ? at->node : AstNode();
    }
    switch (nonterminal) {
    case NT_AssignmentExpression:
    case NT_LogicalOrExpression:
    case NT_LogicalAndExpression:
    case NT_EqualityExpression:
    case NT_RelationalExpression:
        return buildBinaryExpression(position, count);
    case NT_ConditionalExpression:
        return buildConditional(position, count);
    case NT_BitOrExpression:
    case NT_BitXorExpression:
    case NT_BitAndExpression:
    case NT_ShiftExpression:
        return buildBitwise(position, count, nonterminal);
    case NT_ShiftOperator: {
        AstNode n = r.makeSpanning(NODE_NAME, 0);
        for (int k = 0; k < count; ++k) r.appendText(k, n->text);
        return n;
    }
    case NT_AdditiveExpression:
        return buildAdditive(position, count, nonterminal);
    case NT_MultiplicativeExpression:
        return buildMultiplicative(position, count, nonterminal);
    case NT_UnaryExpression:
        return buildUnary(position, count);
    case NT_Literal:
        return buildLiteral(position, count);
    case NT_MemberName:
        return buildMemberName(position, count);
    case NT_MemberAccess:
    case NT_ChainedMemberAccess:
        return buildMemberAccess(position, count);
    case NT_ElementAccess:
    case NT_SizedArrayType:
    case NT_ChainedElementAccess:
        return buildIndex(position, count);
    case NT_GenericType:
        return buildTemplateType(position, count);
    case NT_NewExpression:
        return buildCall(position, count, CALL_NEW);
    case NT_ArrayType:
        return buildArrayType(position, count);
    case NT_NewArrayExpression: {
        AstNode n = r.node(1);
        if (n) n->flags |= FLAG_NEW;
        return n;
    }
    case NT_CallExpression:
        return buildCall(position, count, CALL_PLAIN);
    case NT_Type:
        return buildType(position, count);
    case NT_ParenthesizedExpression:
        return r.node(1);
    case NT_CastExpression:
        return buildCast(position, count);
    case NT_ReturnClause:
        return buildReturn(position, count, NODE_RETURN);
    case NT_ThrowClause:
        return buildReturn(position, count, NODE_THROW);
    case NT_Statement:
        return buildStatement(position, count);
    case NT_Primary:
        return buildPrimary(position, count);
    case NT_AnonymousClassExpression:
        return buildAnonymousClass(position, count);
    case NT_ArgumentList:
    case NT_TypeList:
        return listRule(r);
    case NT_ArrayLiteral: {
        // The grammar takes no "{ }", so entry 1 is always the argument list.
        AstNode n = r.node(1);
        if (n) n->type = NODE_ARRAY_LITERAL;
        return n;
    }
    case NT_SynchronizedStatement:
        return buildSynchronized(position, count);
    case NT_IfStatement:
        return buildIf(position, count);
    case NT_ForInitList:
    case NT_ForUpdateList:
        return commaSequenceRule(r, nonterminal);
    case NT_ForStatement:
        return buildFor(position, count);
    case NT_WhileStatement:
        return buildWhile(position, count);
    case NT_DoWhileStatement:
        return buildDoWhile(position, count);
    case NT_SwitchCaseList:
        return buildCaseList(position, count);
    case NT_SwitchStatement:
        return buildSwitch(position, count);
    case NT_CatchClauseList:
        return buildCatchList(position, count);
    case NT_TryStatement:
        return buildTry(position, count);
    case NT_StatementOrBlock:
        return buildBody(position, count);
    case NT_StatementList:
    case NT_ClassMemberList:
    case NT_InterfaceMemberList:
    case NT_PackageMemberList:
    case NT_TopLevelItemList:
        return buildSequence(position, count, nonterminal);
    case NT_VariableDeclaratorList:
        return buildDeclaratorList(position, count);
    case NT_VariableDeclaration:
        return buildVariableDeclaration(position, count);
    case NT_VariableDeclarationStatement:
        return r.node(0);
    case NT_ParameterList:
        return buildParameterList(position, count);
    case NT_NativeParameterList:
        return buildNativeParameterList(position, count);
    case NT_StringLiteralList:
        return buildPathList(position, count);
    case NT_RequireDirective:
        return loadImported(position, count, true);
    case NT_IncludeDirective:
        return loadImported(position, count, false);
    case NT_QualifiedName:
        return buildDottedName(position, count);
    case NT_UsingNameList:
        return usingListRule(r);
    case NT_UsingDirective:
        return r.node(2);
    case NT_MethodDefinition:
    case NT_ConstructorDefinition:
        return buildMethod(position, count, WITH_BODY);
    case NT_ConstructorDeclaration:
    case NT_MethodDeclaration:
        return buildMethod(position, count, BODILESS);
    case NT_OperatorDefinition:
        return buildOperatorMethod(position, count, WITH_BODY);
    case NT_OperatorDeclaration:
        return buildOperatorMethod(position, count, BODILESS);
    case NT_ClassBaseClause:
        return r.is(1, TK_LT) ? r.node(2) : r.node(1);
    case NT_NativeFunctionDeclaration:
        return buildNativeFunction(position, count);
    case NT_NativeFunctionList:
        return buildNativeFunctionList(position, count);
    case NT_NativeImportBlock:
        return buildNativeImport(position, count);
    case NT_ClassDeclaration:
        return buildClass(position, count, FORM_CLASS);
    case NT_InterfaceBaseClause:
        return r.node(1);
    case NT_InterfaceDeclaration:
        return buildClass(position, count, FORM_INTERFACE);
    case NT_PackageDeclaration:
        return buildClass(position, count, FORM_PACKAGE);
    case NT_DeclareDeclaration: {
        AstNode n = r.makeBare(NODE_DECLARE, 0);
        appendChild(n, r.node(1));
        return n;
    }
    default:
        return defaultRule(r);
    }
}

AstNode nySourceProcessor::buildSequence(int first, int count, int nonterminal) {
    ReductionView r(this, first, count);
    if (count >= 2 && r.is(0, nonterminal)) {
        AstNode head = r.node(0);
        AstNode item = r.node(1);
        if (!head) return item;
        if (item) appendExtra(head, item);
        return head;
    }
    return r.node(0);
}
