// Stages of the analysis that the program driver and the name lookup call
// and that come with their own analysers: until an analyser is in place its
// stage does nothing, which leaves an empty program's analysis complete.
#include "compilecontext.h"

void CompileContext::addIconResource() {}

void CompileContext::collectPackageReferences(const AstNode&) {}

void CompileContext::declareScope(const ObjectHandle<IRObject>&, const AstNode&, const AstNode&) {}

void CompileContext::compileStatementList(const AstNode&) {}

void CompileContext::compileClassDeclaration(const AstNode&, const ObjectHandle<IRObject>&, int32_t) {}

void CompileContext::compileTemplateInstance(const ObjectHandle<IRObject>&, const AstNode&) {}

void CompileContext::compileNested(const AstNode&) {}
