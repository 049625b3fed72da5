#include "project.h"

#include <unordered_set>
#include <vector>

#include "builtindecls.h"
#include "classobject.h"
#include "compilecontext.h"
#include "nyinit.h"
#include "nystream.h"
#include "nysys.h"
#include "sourcetextcache.h"
#include "staticlibrary.h"
#include "variant.h"

std::mutex& senseCoreMutex() {
    static std::mutex mutex;
    return mutex;
}

void startLanguageService() {
    static std::once_flag once;
    std::call_once(once, [] {
        nystl::startup_unit_run(nullptr);
        installLanguageServiceVariant();
    });
}

IntelliSenseProject::IntelliSenseProject(const char* path) : projectPath(path) {
    // Warnings would only reach the log, which nobody listens to here.
    options.noWarnings = 1;
}

// ---- libraries ---------------------------------------------------------------------------------

nystl::nystring locateLibrary(const nystl::nystring& name, const nystl::nyvector<nystl::nystring>& directories) {
    if (nystl::file_exists(name.c_str())) return name;
    for (const nystl::nystring& directory : directories) {
        nystl::nystring candidate = joinUnderRoot(directory, name.c_str());
        if (nystl::file_exists(candidate.c_str())) return candidate;
        nystl::nystring rooted = resolveSourcePath(candidate.c_str());
        if (nystl::file_exists(rooted.c_str())) return rooted;
    }
    return nystl::nystring();
}

void loadProjectLibraries(SourceRegistry& registry, const CompileOptions& options) {
    for (uint64_t i = 0; i < options.libraries.size(); ++i) {
        const nystl::nystring path = locateLibrary(options.libraries[i], options.libraryPaths);
        if (path.length == 0) return;
        nystl::nyFileInputStream file(path);
        if (!file.open()) return;
        AstNode root;
        const LibraryReadResult read = readLibraryFile(file, file.size(), registry, root, uint16_t(i));
        file.close();
        if (read != LibraryReadResult::Loaded || root.empty()) return;
        if (registry.programRoot.empty()) registry.programRoot = root;
        else registry.programRoot->extra.push_back(root);
    }
}

// ---- syntax trees -----------------------------------------------------------------------------

void releaseSyntaxTree(AstNode& root) {
    // Every node reachable from the root gives up its lists; the walk holds
    // a reference on each node it has yet to visit, so none goes early, and
    // no node is made meanwhile, so an address seen stays that node's.
    std::vector<AstNode> pending;
    std::unordered_set<const nyAbstractNode*> seen;
    pending.push_back(std::move(root));
    root.reset();
    while (!pending.empty()) {
        AstNode node = std::move(pending.back());
        pending.pop_back();
        if (node.empty() || !seen.insert(node.get()).second) continue;
        for (const AstNode& child : node->children)
            if (!child.empty()) pending.push_back(child);
        for (const AstNode& entry : node->extra)
            if (!entry.empty()) pending.push_back(entry);
        node->dropChildLists();
    }
}

namespace {

void dropCachedTrees(SourceRegistry& registry) {
    for (CachedTree& tree : registry.cachedTrees) tree.reset();
}

void appendMembers(nystl::nyvector<ObjectHandle<IRObject>>& out, const Container* table) {
    if (!table) return;
    for (uint64_t i = 0; i < table->members.count; ++i)
        if (!table->members.data[i].empty()) out.push_back(table->members.data[i]);
}

// The program's top-level symbols: the global heap, the built-in heap, then
// the members of every referenced package in key order.
void fillTopLevel(CompileContext& context, SourceTextCache& model) {
    appendMembers(model.topLevel, context.scopes.programHeap);
    appendMembers(model.topLevel, context.scopes.builtinHeap);
    for (auto* n = context.referencedPackages.first(); n; n = decltype(context.referencedPackages)::next(n)) {
        auto* package = dynamic_cast<ClassObject*>(n->element.value.packageClass.get());
        if (!package) continue;
        appendMembers(model.topLevel, &package->instanceMethods.read());
        appendMembers(model.topLevel, &package->staticMethods.read());
        appendMembers(model.topLevel, &package->instanceFields.read());
        appendMembers(model.topLevel, &package->staticFields.read());
    }
}

}  // namespace

// ---- analysis ----------------------------------------------------------------------------------

int IntelliSenseProject::analyze() {
    std::unique_lock<std::mutex> own(lock, std::try_to_lock);
    if (!own.owns_lock()) return 0;
    std::lock_guard<std::mutex> core(senseCoreMutex());

    results.clear();
    discardContext();
    context = new CompileContext();
    context->sources = &registry;
    generation = ++newObjectGeneration;
    declareBuiltinClasses(context);
    context->options = &options;
    context->completionResults = &results;

    // The search roots are process-wide: whichever project analysed last
    // would otherwise lend its root (and the directories of its files) to
    // this one.
    searchRootList.clear();
    addSearchRoot(projectPath.c_str());
    registry.programRoot = nyAbstractNode::make(NODE_FILE, -1, 0, 0);
    loadProjectLibraries(registry, options);
    if (processor.parseSources(&registry, options.inputFiles) != 0) return 0;

    SourceTextCache* recorded = new SourceTextCache();
    context->languageServiceFiles = recorded;
    {
        AstNode root(registry.programRoot);
        context->compileProgram(root);
    }
    context->completionResults = nullptr;
    // Nothing is laid out or written: the code lists go at once.
    context->mainCode->clear();
    context->classCode->clear();
    fillTopLevel(*context, *recorded);

    if (context->hasError() && model) return 0;

    resetModel();
    model = recorded;
    context->languageServiceFiles = nullptr;
    modelContext = context;
    context = nullptr;
    modelGeneration = generation;
    modelRoot = registry.programRoot;
    registry.programRoot.release();
    dropCachedTrees(registry);
    saveBuiltinState(builtins);
    return 1;
}

void IntelliSenseProject::resetModel() {
    if (!model) return;
    // Whatever the handles hold meanwhile (another project's analysis that
    // was not adopted) is set aside while this analysis's classes come back
    // for its teardown.
    BuiltinState aside;
    saveBuiltinState(aside);
    restoreBuiltinState(builtins);
    delete model;
    model = nullptr;
    clearBuiltinState();
    modelContext->releaseProgram();
    sweepGeneration = modelGeneration;
    sweepLiveObjects();
    delete modelContext;
    modelContext = nullptr;
    releaseSyntaxTree(modelRoot);
    restoreBuiltinState(aside);
}

void IntelliSenseProject::discardContext() {
    if (!context) return;
    delete context->languageServiceFiles;
    context->languageServiceFiles = nullptr;
    context->releaseProgram();
    delete context;
    context = nullptr;
    // Only this analysis's objects: the adopted models of every project
    // carry other generations.
    sweepGeneration = generation;
    sweepLiveObjects();
    AstNode root(std::move(registry.programRoot));
    dropCachedTrees(registry);
    releaseSyntaxTree(root);
}

void IntelliSenseProject::teardown() {
    resetModel();
    discardContext();
    clearBuiltinState();
    results.clear();
    modelRoot.release();
    for (int i = kBuiltinStateSlots; i-- > 0;) builtins.slots[size_t(i)].release();
    options.release();
}

// ---- result items ------------------------------------------------------------------------------

namespace {

// The universal object type is named "*" and shown as "Object".
void setShownName(nystl::nystring& out, const nystl::nystring& name) {
    if (name.length == 1 && name.data[0] == '*') out.set_cstr("Object");
    else out.assign_bytes(name.data, name.length);
}

}  // namespace

void IntelliSenseProject::itemField(const ObjectHandle<IRObject>& object, int field) {
    infoText.set_cstr("");
    if (object.empty()) return;
    switch (field) {
    case 0:
        setShownName(infoText, object->displayName());
        break;
    case 1:
        infoText.format("%d", int(object->kind()));
        break;
    case 2: {
        ObjectHandle<IRObject> type = object->typeOf();
        if (!type.empty()) setShownName(infoText, type->name());
        else if (object->isKind(KIND_CLASS)) setShownName(infoText, object->name());
        break;
    }
    case 3:
        if (object->isFinal()) infoText.append_len("C", 1);
        if (object->isStatic()) infoText.append_len("S", 1);
        break;
    case 5:
    case 6:
    case 7: {
        AstNode node(object->declNode);
        if (node.empty()) {
            if (field != 5) infoText.set_cstr("0");
            break;
        }
        if (field == 5) infoText.set_cstr(registry.name(node->fileIndex));
        else infoText.format("%d", int(field == 6 ? node->line : node->column));
        break;
    }
    default:
        break;
    }
}
