// The walk over the scopes of one file that hold a line, shared by member
// completion and the symbol queries.  Each query brings a step for a class
// scope and a step for a function scope; the walk only decides which scopes
// and in which order:
//   1. every filed class that holds the line, by first line: its class step,
//      then the function step of each of its filed methods that holds the
//      line, then of its pending method when that holds it;
//   2. the pending class, when it holds the line, the same way;
//   3. the function step of every filed function of no class that holds it.
// A model that does not know the path (bytes compared exactly) gives nothing.
#pragma once

#include <cstdint>

#include "irobject.h"
#include "sourcetextcache.h"

template <class ClassStep, class FunctionStep>
void walkScopesAt(const SourceTextCache* model, const char* path, int32_t line, ClassStep&& classStep,
                  FunctionStep&& functionStep) {
    if (!model || !path) return;
    auto* file = model->files.find_cstr(path);
    if (!file) return;
    const FileScopeModel* scopes = file->element.value;
    auto visitClass = [&](ClassScope* cls) {
        classStep(cls);
        for (auto* m = cls->methodScopes.first(); m; m = decltype(cls->methodScopes)::next(m))
            if (treeScopeHolds(m->element.value->firstLine, m->element.value->lastLine, line))
                functionStep(m->element.value);
        if (FunctionScope* pending = cls->pendingMethod)
            if (pendingScopeHolds(pending->firstLine, pending->lastLine, line)) functionStep(pending);
    };
    for (auto* c = scopes->classScopes.first(); c; c = decltype(scopes->classScopes)::next(c))
        if (treeScopeHolds(c->element.value->firstLine, c->element.value->lastLine, line)) visitClass(c->element.value);
    if (ClassScope* pending = scopes->pendingClass)
        if (pendingScopeHolds(pending->firstLine, pending->lastLine, line)) visitClass(pending);
    for (auto* f = scopes->functionScopes.first(); f; f = decltype(scopes->functionScopes)::next(f))
        if (treeScopeHolds(f->element.value->firstLine, f->element.value->lastLine, line))
            functionStep(f->element.value);
}

// The owner chain of a class scope: the declared class, then whatever
// declares it, outwards until nothing does.  The visitor returns false to
// stop early.
template <class Visit>
void walkOwnerChain(const ClassScope* scope, Visit&& visit) {
    for (ObjectHandle<IRObject> object = scope->owner; !object.empty(); object = object->owner())
        if (!visit(object)) return;
}

// A function scope's parameters and locals in order, then the function.
template <class Visit>
void forScopeSymbols(const FunctionScope* scope, Visit&& visit) {
    for (const ObjectHandle<IRObject>& symbol : scope->symbols) visit(symbol);
    visit(scope->owner);
}
