/*
 * Keeps a tree of owned scopes: file models own classes and the functions of no class, and classes
 * own their methods. A path needs addFile before add or openFunction can record anything for it.
 * openFunction creates a scope and pushes it on the open_ stack; closeFunction pops it and fills
 * its symbols, so nested bodies must close in reverse order. open_ holds plain pointers to scopes
 * owned elsewhere, so replacing or dropping a scope while recording goes through the drop
 * functions, which null matching stack entries before freeing.
 */
#include "sourcetextcache.h"

#include "container.h"
#include "nodeaccess.h"
#include "sourceprocessor.h"

namespace {

using FunctionTree = nystl::nyrbtree<nystl::nymapitem<int32_t, FunctionScope*>>;

// Deletes the values while the nodes stay in place, so next can still step from a node whose scope
// is gone; clear then removes the nodes and their dangling pointers.
void deleteFunctionScopes(FunctionTree& tree) {
    for (auto* n = tree.first(); n; n = FunctionTree::next(n)) delete n->element.value;
    tree.clear();
}

}  // namespace

// ---- destruction ------------------------------------------------------------------------------

void ClassScope::destroy() {
    // Clearing the tree and nulling pendingMethod lets destroy be called by hand and again by the
    // destructor without freeing a scope twice.
    deleteFunctionScopes(methodScopes);
    delete pendingMethod;
    pendingMethod = nullptr;
    owner.release();
}

void FileScopeModel::destroy() {
    for (auto* n = classScopes.first(); n; n = decltype(classScopes)::next(n)) delete n->element.value;
    classScopes.clear();
    delete pendingClass;
    pendingClass = nullptr;
    deleteFunctionScopes(functionScopes);
}

void SourceTextCache::destroy() {
    for (auto* n = files.first(); n; n = decltype(files)::next(n)) delete n->element.value;
    files.clear();
    topLevel.clear();
    // Bodies still open lose their scopes with the model.
    for (FunctionScope*& s : open_) s = nullptr;
}

// Nulls the entry rather than removing it: the stack keeps its depth, so each later closeFunction
// still pops the entry of its own body.
void SourceTextCache::forgetOpen(const FunctionScope* scope) {
    if (!scope) return;
    for (FunctionScope*& s : open_)
        if (s == scope) s = nullptr;
}

void SourceTextCache::forgetOpenIn(const ClassScope* scope) {
    if (!scope || open_.empty()) return;
    for (auto* n = scope->methodScopes.first(); n; n = FunctionTree::next(n)) forgetOpen(n->element.value);
    forgetOpen(scope->pendingMethod);
}

void SourceTextCache::dropFunction(FunctionScope* scope) {
    forgetOpen(scope);
    delete scope;
}

void SourceTextCache::dropClass(ClassScope* scope) {
    forgetOpenIn(scope);
    delete scope;
}

// Visits the filed classes, the pending class and the file's own functions before the delete,
// since a body still open may be recorded in any of them. With no open body the walk is skipped.
void SourceTextCache::dropFile(FileScopeModel* model) {
    if (!model) return;
    if (!open_.empty()) {
        for (auto* n = model->classScopes.first(); n; n = decltype(model->classScopes)::next(n))
            forgetOpenIn(n->element.value);
        forgetOpenIn(model->pendingClass);
        for (auto* n = model->functionScopes.first(); n; n = FunctionTree::next(n)) forgetOpen(n->element.value);
    }
    delete model;
}

// ---- queries ----------------------------------------------------------------------------------

ClassScope* FileScopeModel::innermostClassAt(int32_t line) const {
    ClassScope* best = nullptr;
    for (auto* n = classScopes.first(); n; n = decltype(classScopes)::next(n)) {
        ClassScope* scope = n->element.value;
        if (!treeScopeHolds(scope->firstLine, scope->lastLine, line)) continue;
        if (!best || scope->lastLine < best->lastLine) best = scope;
    }
    if (!pendingClass) return best;
    if (!best) return pendingClass;
    if (best->firstLine < pendingClass->firstLine && pendingClass->lastLine < best->lastLine) return pendingClass;
    return best;
}

// ---- recording ----------------------------------------------------------------------------------

void SourceTextCache::addFile(const nystl::nystring& path) {
    if (files.find(path)) return;
    FileScopeModel* model = new FileScopeModel();
    model->path = path;
    files.insert(nystl::nymapitem<nystl::nystring, FileScopeModel*>{path, model});
}

FileScopeModel* SourceTextCache::findPath(const nystl::nystring& path) const {
    auto* n = files.find(path);
    return n ? n->element.value : nullptr;
}

FileScopeModel* SourceTextCache::find(const SourceRegistry& registry, const AstNode& node) const {
    if (node.empty()) return nullptr;
    auto* n = files.find_cstr(registry.name(nodeaccess::fileIndex(node.node)));
    return n ? n->element.value : nullptr;
}

void SourceTextCache::insertFunction(FunctionTree& tree, FunctionScope* scope) {
    auto* existing = tree.find(scope->firstLine);
    if (!existing) {
        tree.insert(nystl::nymapitem<int32_t, FunctionScope*>{scope->firstLine, scope});
        return;
    }
    // Two functions on one line: the later one stands for the line.
    FunctionScope* replaced = existing->element.value;
    existing->element.value = scope;
    // The tree already points to the new scope when the old one is freed. The comparison keeps a
    // scope filed twice from being deleted while the tree still holds it.
    if (replaced != scope) dropFunction(replaced);
}

void SourceTextCache::add(const SourceRegistry& registry, const AstNode& node, const ObjectHandle<IRObject>& cls) {
    FileScopeModel* model = find(registry, node);
    if (!model) return;
    if (ClassScope* pending = model->pendingClass) {
        model->pendingClass = nullptr;
        if (pending->lastLine == 0) pending->lastLine = int32_t(nodeaccess::line(node.node)) - 1;
        auto* existing = model->classScopes.find(pending->firstLine);
        if (existing) {
            ClassScope* replaced = existing->element.value;
            existing->element.value = pending;
            dropClass(replaced);
        } else {
            model->classScopes.insert(nystl::nymapitem<int32_t, ClassScope*>{pending->firstLine, pending});
        }
    }
    ClassScope* scope = new ClassScope();
    scope->firstLine = int32_t(nodeaccess::line(node.node));
    scope->lastLine = int32_t(nodeaccess::endLine(node.node));
    scope->owner = cls;
    model->pendingClass = scope;
}

void SourceTextCache::openFunction(const SourceRegistry& registry, const AstNode& node,
                                   const ObjectHandle<IRObject>& function) {
    FileScopeModel* model = find(registry, node);
    if (!model) {
        // The null entry keeps the stack paired with the closeFunction call for this body, which
        // then pops it and records nothing.
        open_.push_back(nullptr);
        return;
    }
    FunctionScope* scope = new FunctionScope();
    scope->firstLine = int32_t(nodeaccess::line(node.node));
    scope->lastLine = int32_t(nodeaccess::endLine(node.node));
    scope->owner = function;
    ClassScope* cls = model->pendingClass;
    if (cls && cls->lastLine >= scope->firstLine) {
        if (FunctionScope* previous = cls->pendingMethod) insertFunction(cls->methodScopes, previous);
        cls->pendingMethod = scope;
    } else {
        insertFunction(model->functionScopes, scope);
    }
    open_.push_back(scope);
}

void SourceTextCache::closeFunction(const Container* scope) {
    if (open_.empty()) return;
    FunctionScope* recorded = open_.back();
    // Popped before the checks, so the stack stays in step even when there is nothing to fill or
    // no scope to read from.
    open_.pop_back();
    if (!recorded || !scope) return;
    for (uint64_t i = 0; i < scope->members.count; ++i) recorded->symbols.push_back(scope->members.data[i]);
}

// ---- source update --------------------------------------------------------------------------------

void SourceTextCache::renameFile(const nystl::nystring& oldPath, const char* newPath) {
    auto* n = files.find(oldPath);
    if (!n) return;
    FileScopeModel* model = n->element.value;
    // Erasing the old entry before looking up the new path matters when both are equal: the lookup
    // then finds nothing and the model is inserted again, not dropped as its own replacement. The
    // model's path member is left as it was.
    files.erase(n);
    if (!newPath) {
        dropFile(model);
        return;
    }
    nystl::nystring key(newPath);
    if (auto* existing = files.find(key)) {
        FileScopeModel* replaced = existing->element.value;
        existing->element.key = key;
        existing->element.value = model;
        dropFile(replaced);
        return;
    }
    files.insert(nystl::nymapitem<nystl::nystring, FileScopeModel*>{key, model});
}
