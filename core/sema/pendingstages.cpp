// Analysers the statement dispatcher reaches that come with later stages
// (calls, member access, the operators, casts, string and array literals).
// Until an analyser is in place its node compiles to nothing, and a warning
// says so: an image must never leave a construct out without the user being
// told.
#include "compilecontext.h"

namespace {
const char kNotYetSupported[] = "编译器尚不支持此语法, 已忽略";
}

void CompileContext::compileStringLiteral(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileCharLiteralNode(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileArrayLiteral(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileConditional(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileCastExpression(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileCallExpression(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileArrayExpression(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::convertArrayLiteralCandidates(const ObjectHandle<IRObject>&, const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::constructAnonymousInstance(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileMemberAccess(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileComparison(int32_t, const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileIncDec(int32_t, const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileAssignment(int32_t, const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileOperator(const AstNode& node) { reportWarning(kNotYetSupported, node); }

