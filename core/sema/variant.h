// The behaviour that differs between the two programs built on the compiler
// core.  brask describes lookup candidates in its messages, marks the objects
// the analysis uses (so unused ones can be warned about) and appends the call
// of the entry method; the language service does none of that.  One set of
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
};
extern CoreVariantHooks coreVariantHooks;

void diagPrintObject(CompileContext* context, IRResultVector& candidates, nystl::nystring& message);
void diagTypeNotFound(IRResultVector& candidates, nystl::nystring& message);
void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message);
void diagCallArguments(nystl::nyvector<IRResultVector>& arguments, nystl::nystring& message);
void diagMethodCandidates(ObjectHandleVector& entries, nystl::nystring& message);

// The entry hook as the driver calls it: the installed one, or nothing.
void noOpHook(CompileContext* context);
// Called by the build driver and the language service around a build.
void guardEnter();
void guardLeave();

// brask's entry hook: appends the call of the recorded entry method, or
// reports that the program has none.
void reportMissingEntryPoint(CompileContext* context);
// brask's use marking: the object counts as used.
void markObjectUsedFlag(IRObject* object, CompileContext* context, const AstNode& node);

// Sets the hooks of the command-line build this core provides (use
// marking, the entry call, both console writers); the lookup diagnostics are
// brask's own and it sets them itself.
void installCommandLineVariant();
// Empties every hook: the language service's behaviour.
void installLanguageServiceVariant();
