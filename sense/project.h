// The record behind a language-service handle: the project's files and
// option lists, its adopted analysis (model, compile context, program root,
// built-in classes) and the analysis that was not adopted, the result set of
// its last query and the buffers of the texts it returns.
//
// The compiler core's process-wide state (built-in class handles, generation
// counters, search roots, syntax-node slabs, live-object set) has no lock of
// its own, so every call that touches it also holds senseCoreMutex, after
// the project's lock and never across two calls.
#pragma once

#include <cstdint>
#include <mutex>

#include "builtinstate.h"
#include "compileoptions.h"
#include "intellisenseresults.h"
#include "nystring.h"
#include "sourceprocessor.h"

class CompileContext;
class SourceTextCache;

// Guards the compiler core's process-wide state for every project.
std::mutex& senseCoreMutex();
// The library's start-up: the foundation library, and the core's hooks set
// to the language service's behaviour.  Runs once; later calls do nothing.
void startLanguageService();

struct IntelliSenseProject {
    nystl::nystring projectPath;
    CompileContext* context = nullptr;  // the analysis in progress or the last one not adopted
    SourceRegistry registry;
    nySourceProcessor processor;
    uint32_t generation = 0;  // of the latest analysis started here
    CompileOptions options;
    std::mutex lock;
    nystl::nystring infoText;
    nystl::nystring structMapText;
    BuiltinState builtins;  // the adopted analysis's built-in classes
    SourceTextCache* model = nullptr;
    CompileContext* modelContext = nullptr;
    uint32_t modelGeneration = 0;
    AstNode modelRoot;
    IntelliSenseResults results;

    explicit IntelliSenseProject(const char* path);
    IntelliSenseProject(const IntelliSenseProject&) = delete;
    IntelliSenseProject& operator=(const IntelliSenseProject&) = delete;

    // A full analysis; 1 when it was adopted.  0 when the project is busy,
    // a source failed to parse, or the analysis reported errors while an
    // earlier model exists (that model stays).  Takes both locks itself.
    int analyze();
    // Drops the adopted analysis (nothing without one).  No lock of its own.
    void resetModel();
    // Drops the analysis that was not adopted (nothing without one).
    void discardContext();
    // Fills infoText with one field of an object (empty for an empty handle).
    void itemField(const ObjectHandle<IRObject>& object, int field);
    // Tears everything down; the caller holds both locks, then deletes.
    void teardown();
};

// The two locks of one call, the core's innermost; released in reverse.  A
// call that must not be skipped waits for the project; the others try once.
class ProjectCall {
public:
    explicit ProjectCall(IntelliSenseProject* project, bool wait = false)
        : own_(project->lock, std::defer_lock) {
        if (wait) own_.lock();
        else own_.try_lock();
        if (own_.owns_lock()) core_ = std::unique_lock<std::mutex>(senseCoreMutex());
    }
    bool busy() const { return !own_.owns_lock(); }

private:
    std::unique_lock<std::mutex> own_;
    std::unique_lock<std::mutex> core_;
};

// The path under which a library name is found: the name itself, else for
// each directory in order the name joined under it, then that candidate
// under the search roots.  Empty when none exists.
nystl::nystring locateLibrary(const nystl::nystring& name, const nystl::nyvector<nystl::nystring>& directories);
// Hangs every library of the options under the registry's program root, in
// order, until one is missing or damaged: that one and the ones after it
// are left out, silently.
void loadProjectLibraries(SourceRegistry& registry, const CompileOptions& options);
// Breaks the cycles of the tree below root, walked from root (no other
// tree is touched), and lets go of root.
void releaseSyntaxTree(AstNode& root);
