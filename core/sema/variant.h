// The behaviour that differs between the two programs built on the compiler
// core.  brask describes lookup candidates in its messages, marks the objects
// the analysis uses (so unused ones can be warned about, and ones never
// assigned are), refuses `new` of a class with abstract methods, names a bad
// character literal, emits the cast instruction and appends the call of the
// entry method; the language service does none of that.  One set of
// sources serves both: each program sets this small table at start-up, and
// a slot left empty does nothing.
#pragma once

#include "irresult.h"
#include "irobject.h"
#include "nystring.h"
#include "nyvector.h"

class CompileContext;

struct CoreVariantHooks {
    // Lookup diagnostics: each may only add text to the message.
    void (*diagPrintObject)(CompileContext* context, IRResultVector& candidates, nystl::nystring& message);
    void (*diagTypeNotFound)(IRResultVector& candidates, nystl::nystring& message);
    void (*diagMethodNotFound)(IRResultVector& candidates, nystl::nystring& message);
    void (*diagCallArguments)(nystl::nyvector<IRResultVector>& arguments, nystl::nystring& message);
    void (*diagMethodCandidates)(ObjectHandleVector& entries, nystl::nystring& message);
    // Runs after the queued classes, before the final exit instruction.
    void (*entryHook)(CompileContext* context);
    // Reports and answers true when the class still has abstract methods.
    bool (*refuseAbstractInstance)(CompileContext* context, const ObjectHandle<IRObject>& cls, const AstNode& node);
    // The text of the error for a character literal that is not one byte.
    void (*describeBadCharLiteral)(const AstNode& node, nystl::nystring& message);
    // Appends the instruction that retypes the value of a cast to the result.
    void (*emitCast)(CompileContext* context, IRResult& result, IRResult& type, IRResult& value, const AstNode& node);
};
extern CoreVariantHooks coreVariantHooks;

void diagPrintObject(CompileContext* context, IRResultVector& candidates, nystl::nystring& message);
void diagTypeNotFound(IRResultVector& candidates, nystl::nystring& message);
void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message);
void diagCallArguments(nystl::nyvector<IRResultVector>& arguments, nystl::nystring& message);
void diagMethodCandidates(ObjectHandleVector& entries, nystl::nystring& message);

// The printers behind the diagnostics above, and the two pieces they share:
// a node's file with its one-based line and column, and the template a class
// was made from with its arguments.
void diagSourcePosition(CompileContext* context, const AstNode& node, nystl::nystring& message);
void diagDescribeType(const ObjectHandle<IRObject>& cls, nystl::nystring& message);
void installLookupDiagnostics();

// The command line's instantiation check, character-literal text and cast
// instruction.
bool refuseAbstractInstance(CompileContext* context, const ObjectHandle<IRObject>& cls, const AstNode& node);
void describeBadCharLiteral(const AstNode& node, nystl::nystring& message);
void emitCastInstruction(CompileContext* context, IRResult& result, IRResult& type, IRResult& value,
                         const AstNode& node);

// The entry hook as the driver calls it: the installed one, or nothing.
void noOpHook(CompileContext* context);
// Called by the build driver and the language service around a build.
void guardEnter();
void guardLeave();

// brask's entry hook: appends the call of the recorded entry method, or
// reports that the program has none.
void reportMissingEntryPoint(CompileContext* context);
// brask's use marking: the object, the objects its embedded result denotes
// and the object it stands for count as used; one never assigned is warned
// about at the node (or at its declaration).
void markObjectUsedFlag(IRObject* object, CompileContext* context, const AstNode& node);

// Sets every hook of the command-line build: lookup diagnostics, use
// marking, the instantiation check, the cast instruction, the entry call and
// both console writers.
void installCommandLineVariant();
// Empties every hook: the language service's behaviour.
void installLanguageServiceVariant();
