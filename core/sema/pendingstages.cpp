// Analysers the statement dispatcher reaches that come with later stages
// (conditions and loops, logical operators, switch, try, synchronized,
// native imports).  Until an analyser is in place its node compiles to
// nothing, and a warning says so: an image must never leave a construct out
// without the user being told.
#include "compilecontext.h"

namespace {
const char kNotYetSupported[] = "编译器尚不支持此语法, 已忽略";
}

void CompileContext::declareNativeImports(const AstNode& node, const ObjectHandle<IRObject>&, int32_t, bool) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileIf(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileFor(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileWhile(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileDoWhile(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileTryCatch(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileSwitch(const AstNode& node) { reportWarning(kNotYetSupported, node); }
void CompileContext::compileSynchronized(const AstNode& node) { reportWarning(kNotYetSupported, node); }
int32_t CompileContext::compileLogical(int32_t, const AstNode& node) { reportWarning(kNotYetSupported, node); return 0; }

