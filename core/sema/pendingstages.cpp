// Analysers the statement dispatcher reaches that come with later stages
// (conditions and loops, switch, try, synchronized, calls, member access,
// the operators, casts, string and array literals, native imports): until
// an analyser is in place its node compiles to nothing.
#include "compilecontext.h"

void CompileContext::declareNativeImports(const AstNode&, const ObjectHandle<IRObject>&, int32_t, bool) {}
void CompileContext::compileStringLiteral(const AstNode&) {}
void CompileContext::compileCharLiteralNode(const AstNode&) {}
void CompileContext::compileArrayLiteral(const AstNode&) {}
void CompileContext::compileIf(const AstNode&) {}
void CompileContext::compileConditional(const AstNode&) {}
void CompileContext::compileFor(const AstNode&) {}
void CompileContext::compileWhile(const AstNode&) {}
void CompileContext::compileDoWhile(const AstNode&) {}
void CompileContext::compileCastExpression(const AstNode&) {}
void CompileContext::compileCallExpression(const AstNode&) {}
void CompileContext::compileTryCatch(const AstNode&) {}
void CompileContext::compileSwitch(const AstNode&) {}
void CompileContext::compileArrayExpression(const AstNode&) {}
void CompileContext::compileSynchronized(const AstNode&) {}
void CompileContext::convertArrayLiteralCandidates(const ObjectHandle<IRObject>&, const AstNode&) {}
void CompileContext::constructAnonymousInstance(const AstNode&) {}
int32_t CompileContext::compileLogical(int32_t, const AstNode&) { return 0; }
void CompileContext::compileMemberAccess(const AstNode&) {}
void CompileContext::compileComparison(int32_t, const AstNode&) {}
void CompileContext::compileIncDec(int32_t, const AstNode&) {}
void CompileContext::compileAssignment(int32_t, const AstNode&) {}
void CompileContext::compileOperator(const AstNode&) {}

