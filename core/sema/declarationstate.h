// What the declaration pass keeps between its walks besides the deferred
// diagnostics: the frames of the scope walks in progress, with the class
// headers of each that wait for a base name, the classes whose whole base
// chain has been walked completely, and the nesting of template
// instantiations.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "astnode.h"
#include "irobject.h"

struct DeclarationFrame {
    ObjectHandle<IRObject> owner;
    // Base name -> class headers of this walk that failed to find it.
    std::unordered_map<std::string, std::vector<AstNode>> waiting;
    // Names declared in this walk whose waiting headers are still to be retried.
    std::vector<std::string> woken;
    bool retrying = false;
};

struct DeclarationPassState {
    std::vector<DeclarationFrame*> frames;  // innermost last, not owned
    // Classes whose own body and every base's body were walked with nothing
    // left unresolved: walking them again could change nothing.
    std::unordered_set<const IRObject*> completeChains;
    // Classes whose body the chain walk has entered at least once.
    std::unordered_set<const IRObject*> bodiesEntered;
    // Class declaration nodes whose body walk is running.
    std::unordered_map<const nyAbstractNode*, int32_t> activeScopes;
    int32_t instantiationDepth = 0;
    // The instances whose base class is being resolved, by key, and how
    // many times each base clause is being resolved.
    std::unordered_map<std::string, ObjectHandle<IRObject>> instancesInProgress;
    std::unordered_map<const nyAbstractNode*, int32_t> baseNodesInProgress;
    // Classes of instances in progress that a type argument or a member
    // named, by key, until their instance is made: a later attempt takes
    // the same class.
    std::unordered_map<std::string, ObjectHandle<IRObject>> handedOutInstances;
    uint64_t instancesCreated = 0;
    // Classes with an empty body, by whether some base above them has an
    // initialiser routine (theirs then calls it).
    std::unordered_map<const IRObject*, bool> initialiserRoutines;

    void clear() {
        frames.clear();
        completeChains.clear();
        bodiesEntered.clear();
        activeScopes.clear();
        instantiationDepth = 0;
        instancesInProgress.clear();
        baseNodesInProgress.clear();
        handedOutInstances.clear();
        instancesCreated = 0;
        initialiserRoutines.clear();
    }
};

// The analysis bit 0x4000000 as the declaration pass uses it: set on a class
// declaration whose body walk left nothing unresolved.
inline constexpr uint32_t FLAG_SCOPE_COMPLETE = FLAG_IN_PROGRESS;

// Deepest nesting of template instantiations through members (an instance
// whose members need another instance, and so on) and most instances one
// build makes.  Chains of generic bases are walked without nesting and are
// bounded only by the number of instances.
inline constexpr int32_t kMaxInstantiationDepth = 64;
inline constexpr uint64_t kMaxTemplateInstances = 20000;

// The object a declaration node keeps across passes: a class, template,
// function or variable.  The node stores it untyped.
inline IRObject* objectLink(const AstNode& node) {
    return node.node ? reinterpret_cast<IRObject*>(node.node->classObject()) : nullptr;
}
inline void setObjectLink(const AstNode& node, IRObject* object) {
    if (node.node) node.node->setClassObject(reinterpret_cast<ClassObject*>(object));
}
inline bool hasNodeFlag(const AstNode& node, uint32_t flag) { return node.node && (node.node->flags & flag) != 0; }
inline void setNodeFlag(const AstNode& node, uint32_t flag) {
    if (node.node) node.node->flags |= flag;
}
inline void clearNodeFlag(const AstNode& node, uint32_t flag) {
    if (node.node) node.node->flags &= ~flag;
}
