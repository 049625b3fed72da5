// The scope model of one language-service analysis: per source file the
// classes and functions it declares with their line ranges, the symbols of
// each function's own scope, and the program's top-level symbols.  The
// analysers record into it while they run (only when the compile context
// has one: a command-line build records nothing); the language service
// keeps it with the analysis it adopts and answers line-based queries from
// it without analysing again.
//
// Lines are syntax-node lines (zero-based).  A last line of 0 means that it
// was not recorded.  The last class of a file stays its pendingClass and
// the last method of a class that class's pendingMethod: each moves into its
// tree only when the next one of the same file (or class) is recorded.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
#include "qvsmartcore.h"

class SourceRegistry;
class Container;

// Which scopes hold a line.  A scope filed in a tree holds its first line
// through its last (one whose last line was not recorded holds only line 0,
// and only when it starts there).  A pending scope holds the lines after its
// first one, to its last line or, unrecorded, to the end of the file: the
// declaration being typed on its own first line is not inside it yet.
inline bool treeScopeHolds(int32_t firstLine, int32_t lastLine, int32_t line) {
    return firstLine <= line && line <= lastLine;
}
inline bool pendingScopeHolds(int32_t firstLine, int32_t lastLine, int32_t line) {
    return firstLine < line && (lastLine == 0 || line <= lastLine);
}

struct FunctionScope {
    int32_t firstLine = 0;
    int32_t lastLine = 0;
    ObjectHandle<IRObject> owner;                    // the function
    nystl::nyvector<ObjectHandle<IRObject>> symbols;  // parameters and locals, in the scope's order
};

struct ClassScope {
    int32_t firstLine = 0;
    int32_t lastLine = 0;
    ObjectHandle<IRObject> owner;  // the class
    nystl::nyrbtree<nystl::nymapitem<int32_t, FunctionScope*>> methodScopes;  // first line -> owned scope
    FunctionScope* pendingMethod = nullptr;                                  // owned; not in methodScopes

    ClassScope() = default;
    ClassScope(const ClassScope&) = delete;
    ClassScope& operator=(const ClassScope&) = delete;
    ~ClassScope() { destroy(); }
    // Frees every method scope with its handles, then lets go of the class.
    void destroy();
};

struct FileScopeModel {
    nystl::nystring path;  // the key it was created under
    nystl::nyrbtree<nystl::nymapitem<int32_t, ClassScope*>> classScopes;        // first line -> owned scope
    nystl::nyrbtree<nystl::nymapitem<int32_t, FunctionScope*>> functionScopes;  // functions of no class
    ClassScope* pendingClass = nullptr;                                         // owned; not in classScopes

    FileScopeModel() = default;
    FileScopeModel(const FileScopeModel&) = delete;
    FileScopeModel& operator=(const FileScopeModel&) = delete;
    ~FileScopeModel() { destroy(); }
    void destroy();

    // The class that most narrowly encloses the line: among the filed classes
    // that hold it the first with the smallest last line, unless the pending
    // class starts after it and ends before it (an unrecorded end counts as
    // before).  Without a filed one, the pending class.  The result is not
    // checked against the line: the pending class may not hold it.
    ClassScope* innermostClassAt(int32_t line) const;
};

class SourceTextCache {
public:
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, FileScopeModel*>> files;  // path -> owned model
    nystl::nyvector<ObjectHandle<IRObject>> topLevel;

    SourceTextCache() = default;
    SourceTextCache(const SourceTextCache&) = delete;
    SourceTextCache& operator=(const SourceTextCache&) = delete;
    ~SourceTextCache() { destroy(); }
    // Every file model in key order, then the top-level handles.
    void destroy();

    // ---- recording ------------------------------------------------------------------------
    // An empty model for the file root's path, unless the path has one.
    void addFile(const nystl::nystring& path);
    // The model of the node's file (the registry's path at its file index,
    // "" outside the registry), or null.
    FileScopeModel* find(const SourceRegistry& registry, const AstNode& node) const;
    FileScopeModel* findPath(const nystl::nystring& path) const;
    // A class declaration: closes and files the file's pending class, and
    // makes the declaration the new one.  Nothing for a file without model.
    void add(const SourceRegistry& registry, const AstNode& node, const ObjectHandle<IRObject>& cls);
    // A function or method whose body is about to be analysed: a method of
    // the pending class when its range reaches the function's first line,
    // else a function of the file.  Every call is matched by one closeFunction,
    // which fills the recorded scope's symbols from the scope being left.
    void openFunction(const SourceRegistry& registry, const AstNode& node, const ObjectHandle<IRObject>& function);
    void closeFunction(const Container* scope);

    // ---- source update ------------------------------------------------------------------------
    // Moves the model of oldPath to newPath (replacing what newPath held),
    // or destroys it for a null newPath.  Nothing for an unknown oldPath.
    void renameFile(const nystl::nystring& oldPath, const char* newPath);

private:
    // The scopes of the functions whose bodies are being analysed, innermost
    // last; null for one that was not recorded or whose scope is gone.
    nystl::nyvector<FunctionScope*> open_;

    // Frees what an insert or a rename replaces, after forgetting any of its
    // scopes that a body still being analysed would fill.
    void dropFunction(FunctionScope* scope);
    void dropClass(ClassScope* scope);
    void dropFile(FileScopeModel* model);
    void forgetOpen(const FunctionScope* scope);
    void forgetOpenIn(const ClassScope* scope);
    void insertFunction(nystl::nyrbtree<nystl::nymapitem<int32_t, FunctionScope*>>& tree, FunctionScope* scope);
};
