#include "qvsmartcore.h"

#include <new>

#include "nyvector.h"

uint32_t newObjectGeneration = 0;
uint32_t sweepGeneration = 0;

ModelHooks modelHooks = {nullptr};

namespace {

// The set's tree is built in storage that is never destroyed: handles in
// process-wide storage may be destroyed after this file's objects at exit,
// and they still look the set up.  LiveSetTeardown frees the nodes at exit
// and leaves an empty, usable tree behind.
alignas(LiveObjectTree) unsigned char liveTreeStorage[sizeof(LiveObjectTree)];

LiveObjectTree* makeLiveTree() {
    return new (liveTreeStorage) LiveObjectTree(nystl::nyrb_array_alloc, nystl::nyrb_array_free);
}

struct LiveSetTeardown {
    ~LiveSetTeardown() { LiveObjectSet::clear(); }
} liveSetTeardown;

// Objects whose clearLinks is pending, each with one temporary reference.
nystl::nyvector<qvSmartCore*>& pendingClears() {
    static nystl::nyvector<qvSmartCore*>* pending = new nystl::nyvector<qvSmartCore*>();
    return *pending;
}
bool clearingLinks = false;

// Objects whose last reference went while another object was being
// destroyed; already out of the live-object set.
nystl::nyvector<qvSmartCore*>& pendingDeletes() {
    static nystl::nyvector<qvSmartCore*>* pending = new nystl::nyvector<qvSmartCore*>();
    return *pending;
}
bool deletingObjects = false;

// Drops a temporary reference taken by the release machinery itself.
void dropTemporary(qvSmartCore* object) {
    if (object->unref(0)) deleteProgramObject(object);
}

}  // namespace

LiveObjectTree& LiveObjectSet::tree() {
    static LiveObjectTree* tree = makeLiveTree();
    return *tree;
}

bool LiveObjectSet::contains(qvSmartCore* object) { return tree().find(object) != nullptr; }

void LiveObjectSet::erase(qvSmartCore* object) {
    LiveObjectTree& t = tree();
    if (LiveObjectTree::node* n = t.find(object)) t.erase(n);
}

void LiveObjectSet::clear() { tree().clear(); }

uint64_t LiveObjectSet::size() { return tree().count; }

LiveObjectTree::node* registerLiveObject(qvSmartCore* object) { return LiveObjectSet::tree().insert(object); }

void deleteProgramObject(qvSmartCore* object) {
    if (!object) return;
    LiveObjectSet::erase(object);
    // A destructor that lets go of the last reference to another object
    // queues it instead of destroying it inside its own frame: dropping the
    // head of a long chain must not nest one destructor per link.
    nystl::nyvector<qvSmartCore*>& pending = pendingDeletes();
    pending.push_back(object);
    if (deletingObjects) return;
    deletingObjects = true;
    while (!pending.empty()) {
        qvSmartCore* next = pending.back();
        pending.pop_back();
        delete next;
    }
    deletingObjects = false;
}

void clearLinksOf(qvSmartCore* object) {
    if (!object) return;
    ++object->refCount;
    nystl::nyvector<qvSmartCore*>& pending = pendingClears();
    pending.push_back(object);
    if (clearingLinks) return;
    clearingLinks = true;
    // Last in, first out keeps the order close to a depth-first walk.
    while (!pending.empty()) {
        qvSmartCore* next = pending.back();
        pending.pop_back();
        next->clearLinks();
        dropTemporary(next);
    }
    clearingLinks = false;
}

void copyLiveObjectTree(LiveObjectTree::node* target, LiveObjectTree& set, const LiveObjectTree::node* source) {
    using Node = LiveObjectTree::node;
    while (source) {
        target->colour = source->colour;
        target->element = source->element;
        if (source->right) {
            Node* right = new (set.map_alloc(sizeof(Node))) Node(nystl::nyrb_red, target);
            target->right = right;
            copyLiveObjectTree(right, set, source->right);
        }
        if (!source->left) break;
        Node* left = new (set.map_alloc(sizeof(Node))) Node(nystl::nyrb_red, target);
        target->left = left;
        target = left;
        source = source->left;
    }
}

void sweepLiveObjects() {
    LiveObjectTree& live = LiveObjectSet::tree();
    if (live.empty()) return;
    // The walk runs over a copy because the set shrinks as objects die.
    LiveObjectTree snapshot(live.map_alloc, live.map_delloc);
    snapshot.root = new (snapshot.map_alloc(sizeof(LiveObjectTree::node))) LiveObjectTree::node(nystl::nyrb_red, nullptr);
    copyLiveObjectTree(snapshot.root, snapshot, live.root);
    snapshot.count = live.count;
    for (LiveObjectTree::node* n = snapshot.first(); n; n = LiveObjectTree::next(n)) {
        qvSmartCore* object = n->element;
        // Tested before touching the object: it may have died already.
        if (!LiveObjectSet::contains(object)) continue;
        if (object->generation != sweepGeneration) continue;
        clearLinksOf(object);
    }
}
