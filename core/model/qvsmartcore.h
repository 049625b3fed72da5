// Reference-counted program-model objects, the handles that own them, the
// process-wide set of live objects and the generation counters.
//
// Counting cannot free the reference cycles the program model is full of
// (a class and its methods, an instruction and the objects it names), so
// every object the analysis creates is also listed in the live-object set;
// the end-of-build sweep walks that set and clears the links of every object
// of one generation, after which ordinary counting frees the graph.
//
// The compiler core is single-threaded: counts are plain integers and none of
// the process-wide state here is locked.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "nyrbtree.h"
#include "nysanitizer.h"
#include "nyvector.h"

class qvSmartCore;
class qvircode;
class IRObject;
class ClassObject;
class ArrayObject;
class InstanceObject;
class FunctionObject;
class TempalteClassObject;
class ImportedFunction;
class ResourceItem;
class CompileContext;
class AstNode;

// Generation stamped into every object at construction, and the generation
// that sweepLiveObjects releases.  brask leaves both at 0; the language
// service advances newObjectGeneration per analysis.
extern uint32_t newObjectGeneration;
extern uint32_t sweepGeneration;

// Storage of program objects and of the model's list blocks: one free list
// per 8-byte size class (an instruction is 88 bytes; no object or block
// needs more than 8-byte alignment), refilled from large blocks that are
// never given back (freed storage is reused by the next request of its
// size).  Per
// thread, so that cores used from several threads need no lock; storage
// freed on another thread joins that thread's list.  Larger requests, and
// every request in the address-checked build (whose checker must see each
// lifetime), go to the heap.  A request its free list can serve is served
// inline: the model makes and drops objects and list blocks by the hundred
// thousand per build.
namespace modelstorage {
constexpr std::size_t kGrain = 8;
constexpr std::size_t kLargest = 2048;
struct FreeSlot {
    FreeSlot* next;
};
struct SpareBlock {
    SpareBlock* next;
    std::size_t bytes;
};
struct PerThread {
    FreeSlot* lists[kLargest / kGrain];
    char* bump;         // unused rest of the current block
    std::size_t left;
    SpareBlock* spares; // freed heap blocks kept as blocks (keepFreedBlocks)
};
#if !defined(NY_ADDRESS_CHECKED)
extern constinit thread_local PerThread perThread;
#endif
// Storage from a free list or from the rest of the current block, or null
// when neither has it (or the size is not pooled).
inline void* takeListed(std::size_t size) noexcept {
#if !defined(NY_ADDRESS_CHECKED)
    if (size - 1 < kLargest) {  // size 0 wraps around
        PerThread& t = perThread;
        const std::size_t c = (size - 1) / kGrain;
        if (FreeSlot* slot = t.lists[c]) {
            t.lists[c] = slot->next;
            return slot;
        }
        const std::size_t bytes = (c + 1) * kGrain;
        if (t.left >= bytes) {
            void* out = t.bump;
            t.bump += bytes;
            t.left -= bytes;
            return out;
        }
    }
#else
    (void)size;
#endif
    return nullptr;
}
// Storage from a new block, or from the heap; null when there is no memory.
void* takeCarved(std::size_t size) noexcept;
void giveToHeap(void* storage, std::size_t size) noexcept;
// Whether heap blocks freed from now on (lists grown past the pooled sizes)
// are kept to be cut up as blocks instead of going back to the heap: for a
// build that ends the process, whose storage is never given back anyway.
void keepFreedBlocks(bool on) noexcept;
inline void give(void* storage, std::size_t size) noexcept {
    if (!storage) return;
#if !defined(NY_ADDRESS_CHECKED)
    if (size - 1 < kLargest) {
        FreeSlot*& head = perThread.lists[(size - 1) / kGrain];
        FreeSlot* slot = static_cast<FreeSlot*>(storage);
        slot->next = head;
        head = slot;
        return;
    }
#endif
    giveToHeap(storage, size);
}
// takeCarved, with std::bad_alloc when there is no memory.
void* takeCarvedOrThrow(std::size_t size);
}  // namespace modelstorage

class qvSmartCore {
public:
    int32_t refCount;    // 0 after construction: nobody owns a new object yet
    uint32_t generation; // newObjectGeneration at construction, never changed

    qvSmartCore() noexcept : refCount(0), generation(newObjectGeneration) {}
    qvSmartCore(const qvSmartCore&) = delete;
    qvSmartCore& operator=(const qvSmartCore&) = delete;
    virtual ~qvSmartCore() {}

    // Drops one reference; true when none is left.  The argument is unused.
    // Not virtual: every handle that lets go calls it, and no class counts
    // differently.
    bool unref(uintptr_t) {
        --refCount;
        return refCount == 0;
    }

    // Drops every handle the object holds to other program-model objects;
    // the object stays valid but unlinked.
    virtual void clearLinks() {}

    // Program objects are made and dropped by the hundred thousand per
    // build, in a handful of sizes: their storage comes from per-size free
    // lists carved out of large blocks instead of one heap call each.  The
    // virtual destructor hands the dynamic size back to the delete.
    static void* operator new(std::size_t size) {
        if (void* storage = modelstorage::takeListed(size)) return storage;
        return modelstorage::takeCarvedOrThrow(size);
    }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        if (void* storage = modelstorage::takeListed(size)) return storage;
        return modelstorage::takeCarved(size);
    }
    static void operator delete(void* storage, std::size_t size) noexcept { modelstorage::give(storage, size); }
    static void operator delete(void* storage, const std::nothrow_t&) noexcept;
};

// Erases the object from the live-object set (when listed), destroys it and
// frees its storage.  The release function of every handle class.
void deleteProgramObject(qvSmartCore* object);

// The blocks of the model's growable lists (code lists, expression results):
// from the same per-size storage as the objects, since they too are made and
// dropped by the hundred thousand per build.  A list's length follows its
// own growth (a code list moved into its parent's has any length), so from
// kExactLargest bytes up to the largest pooled size a list grows to the next
// of eight block sizes per doubling (fit_bytes): a block freed when its list
// grows or is moved on then serves a later list of about its length, where
// exact lengths left one idle block of nearly every size (a quarter MiB for
// a quarter MiB of source).
struct ModelBlocks {
    static constexpr uint64_t kExactLargest = 128;
    static constexpr uint64_t fit_bytes(uint64_t bytes) {
        if (bytes <= kExactLargest || bytes > modelstorage::kLargest) return bytes;
        // Steps of an eighth of the power of two just below: 16 bytes up to
        // 256, 32 up to 512, and so on.
        const int shift = std::bit_width(bytes - 1) - 4;
        return (((bytes - 1) >> shift) + 1) << shift;
    }
    static void* allocate(uint64_t bytes) {
        if (void* block = modelstorage::takeListed(std::size_t(bytes))) return block;
        return modelstorage::takeCarvedOrThrow(std::size_t(bytes));
    }
    static void release(void* block, uint64_t bytes) noexcept { modelstorage::give(block, std::size_t(bytes)); }
};

// Every program-model class derives from qvSmartCore by single inheritance
// without other bases, so the base part starts at the object's own address.
// Handles rely on that to count and release objects whose class is only
// declared where the handle is used.
template <typename T>
inline qvSmartCore* smartCoreOf(T* object) noexcept {
    return reinterpret_cast<qvSmartCore*>(object);
}

template <typename U>
concept ProgramObjectType =
    std::is_same_v<U, qvircode> || std::is_same_v<U, IRObject> || std::is_same_v<U, ClassObject> ||
    std::is_same_v<U, ArrayObject> || std::is_same_v<U, InstanceObject> || std::is_same_v<U, FunctionObject> ||
    std::is_same_v<U, TempalteClassObject> || std::is_same_v<U, ImportedFunction> ||
    std::is_same_v<U, ResourceItem>;

// An owning reference to a program-model object: one machine word, copied
// and embedded by value.  Converting between handle classes takes the pointee
// unchanged (the converting code knows the class).  The release function and
// the two reserved words are the same for every handle of a class, so they
// are constants of the class rather than fields: a handle sits in every
// expression result, container entry and model object, several times over.
template <typename T>
class ObjectHandle {
public:
    using release_fn = void (*)(T*);

    T* object;
    static void deleteObject(T* p) { deleteProgramObject(smartCoreOf(p)); }
    static constexpr release_fn releaseFn = &ObjectHandle::deleteObject;
    static constexpr uintptr_t reserved0 = 0;
    static constexpr uintptr_t reserved1 = 0;  // handed to unref

    ObjectHandle() noexcept : object(nullptr) {}
    ObjectHandle(T* p) noexcept : ObjectHandle() { take(p); }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    ObjectHandle(U* p) noexcept : ObjectHandle() {
        take(reinterpret_cast<T*>(p));
    }
    // Only 0 is ever passed: the absence of an object.
    ObjectHandle(int) noexcept : ObjectHandle() {}
    ObjectHandle(const ObjectHandle& other) noexcept : ObjectHandle() { take(other.object); }
    template <typename U>
    ObjectHandle(const ObjectHandle<U>& other) noexcept : ObjectHandle() {
        take(reinterpret_cast<T*>(other.object));
    }
    ObjectHandle(ObjectHandle&& other) noexcept : object(other.object) { other.object = nullptr; }
    ~ObjectHandle() { release(); }

    ObjectHandle& operator=(const ObjectHandle& other) noexcept {
        // The new pointee is counted first, so assigning an object's last
        // handle to itself keeps the object alive.
        T* old = object;
        if (other.object) ++smartCoreOf(other.object)->refCount;
        object = other.object;
        drop(old);
        return *this;
    }
    ObjectHandle& operator=(ObjectHandle&& other) noexcept {
        if (this != &other) {
            T* old = object;
            object = other.object;
            other.object = nullptr;
            drop(old);
        }
        return *this;
    }
    template <typename U>
    ObjectHandle& operator=(const ObjectHandle<U>& other) noexcept {
        ObjectHandle tmp(other);
        return *this = tmp;
    }
    ObjectHandle& operator=(T* p) noexcept {
        ObjectHandle tmp(p);
        return *this = tmp;
    }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    ObjectHandle& operator=(U* p) noexcept {
        ObjectHandle tmp(p);
        return *this = tmp;
    }
    ObjectHandle& operator=(int) noexcept {
        release();
        return *this;
    }

    // Lets go of the pointee; the last reference destroys it.
    void release() noexcept {
        T* old = object;
        object = nullptr;
        drop(old);
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    bool empty() const noexcept { return object == nullptr; }
    explicit operator bool() const noexcept { return object != nullptr; }

    template <typename U>
    bool operator==(const ObjectHandle<U>& other) const noexcept {
        return static_cast<const void*>(object) == static_cast<const void*>(other.object);
    }
    bool operator==(const T* p) const noexcept { return object == p; }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    bool operator==(const U* p) const noexcept {
        return static_cast<const void*>(object) == static_cast<const void*>(p);
    }
    // With 0, the only value passed: whether the handle is empty.
    bool operator==(int value) const noexcept { return reinterpret_cast<intptr_t>(object) == intptr_t(value); }

private:
    void take(T* p) noexcept {
        object = p;
        if (p) ++smartCoreOf(p)->refCount;
    }
    void drop(T* old) noexcept {
        if (old && smartCoreOf(old)->unref(reserved1)) releaseFn(old);
    }
};

// A handle is an object pointer: a vector of them
// may move them as bytes when it grows.
namespace nystl {
template <typename T>
inline constexpr bool relocatable<ObjectHandle<T>> = true;
}  // namespace nystl

// A one-word owning reference, for the fields that exist once per
// instruction (an operand's target, the owner of the code).  Counting and release are the handle's:
// a reference is taken when the pointee is stored, and the last one
// dropped erases the object from the live-object set, destroys and frees
// it.  It converts to and from handles of any class, taking the pointee
// unchanged.
template <typename T>
class ObjectRef {
public:
    T* object = nullptr;

    ObjectRef() noexcept = default;
    ObjectRef(T* p) noexcept : object(p) { retain(); }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    ObjectRef(U* p) noexcept : object(reinterpret_cast<T*>(p)) {
        retain();
    }
    ObjectRef(const ObjectRef& other) noexcept : object(other.object) { retain(); }
    ObjectRef(ObjectRef&& other) noexcept : object(other.object) { other.object = nullptr; }
    template <typename U>
    ObjectRef(const ObjectHandle<U>& handle) noexcept : object(reinterpret_cast<T*>(handle.object)) {
        retain();
    }
    template <typename U>
    ObjectRef(ObjectHandle<U>&& handle) noexcept : object(reinterpret_cast<T*>(handle.object)) {
        handle.object = nullptr;
    }
    ~ObjectRef() { release(); }

    ObjectRef& operator=(const ObjectRef& other) noexcept { return reset(other.object); }
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        if (this != &other) {
            T* old = object;
            object = other.object;
            other.object = nullptr;
            drop(old);
        }
        return *this;
    }
    template <typename U>
    ObjectRef& operator=(const ObjectHandle<U>& handle) noexcept {
        return reset(reinterpret_cast<T*>(handle.object));
    }
    template <typename U>
    ObjectRef& operator=(ObjectHandle<U>&& handle) noexcept {
        T* old = object;
        object = reinterpret_cast<T*>(handle.object);
        handle.object = nullptr;
        drop(old);
        return *this;
    }
    ObjectRef& operator=(T* p) noexcept { return reset(p); }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    ObjectRef& operator=(U* p) noexcept {
        return reset(reinterpret_cast<T*>(p));
    }
    // Only 0 is ever assigned: the reference lets go.
    ObjectRef& operator=(int) noexcept {
        release();
        return *this;
    }

    // A handle of any class to the same pointee, with its own reference.
    template <typename U>
    operator ObjectHandle<U>() const& noexcept {
        return ObjectHandle<U>(reinterpret_cast<U*>(object));
    }
    // Moved out: the handle takes over this reference, which becomes empty.
    template <typename U>
    operator ObjectHandle<U>() && noexcept {
        return take<U>();
    }
    template <typename U = T>
    ObjectHandle<U> take() noexcept {
        ObjectHandle<U> handle;
        handle.object = reinterpret_cast<U*>(object);
        object = nullptr;
        return handle;
    }

    void release() noexcept {
        T* old = object;
        object = nullptr;
        drop(old);
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    bool empty() const noexcept { return object == nullptr; }
    explicit operator bool() const noexcept { return object != nullptr; }

    template <typename U>
    bool operator==(const ObjectRef<U>& other) const noexcept {
        return static_cast<const void*>(object) == static_cast<const void*>(other.object);
    }
    template <typename U>
    bool operator==(const ObjectHandle<U>& other) const noexcept {
        return static_cast<const void*>(object) == static_cast<const void*>(other.object);
    }
    bool operator==(const T* p) const noexcept { return object == p; }
    template <ProgramObjectType U>
        requires(!std::is_same_v<U, T>)
    bool operator==(const U* p) const noexcept {
        return static_cast<const void*>(object) == static_cast<const void*>(p);
    }
    bool operator==(int value) const noexcept { return reinterpret_cast<intptr_t>(object) == intptr_t(value); }

private:
    void retain() noexcept {
        if (object) ++smartCoreOf(object)->refCount;
    }
    ObjectRef& reset(T* p) noexcept {
        // The new pointee is counted first, so storing the last reference
        // to an object over itself keeps the object alive.
        T* old = object;
        if (p) ++smartCoreOf(p)->refCount;
        object = p;
        drop(old);
        return *this;
    }
    static void drop(T* old) noexcept {
        if (old && smartCoreOf(old)->unref(0)) deleteProgramObject(smartCoreOf(old));
    }
};

namespace nystl {
template <typename T>
inline constexpr bool relocatable<ObjectRef<T>> = true;
}  // namespace nystl

// The tree form of a set of object addresses (used to copy such a set whole).
using LiveObjectTree = nystl::nyrbtree<qvSmartCore*>;

// The process-wide set of registered objects.  It holds no references:
// being listed does not keep an object alive.  Registering and erasing cost
// a constant time whatever the number of objects (an open-addressed table of
// addresses); the end-of-build sweep, the one walk over the set, takes the
// addresses in ascending order.
struct LiveObjectSet {
    static bool contains(const qvSmartCore* object);
    // Lists the address; true when it was not listed yet.
    static bool insert(qvSmartCore* object);
    // Removes the address when it is listed.
    static void erase(const qvSmartCore* object);
    // Forgets every address without touching any object.
    static void clear();
    static uint64_t size();
    // The listed addresses in ascending order.
    static nystl::nyvector<qvSmartCore*> sortedAddresses();
    // A process that ends right after its build, without a sweep, may stop
    // listing objects: registering then does nothing.
    static void setTracking(bool on);
    // Whether objects are listed (setTracking's flag): tested inline by the
    // registration every new object goes through.
    static inline bool tracking = true;
};

// Lists a newly constructed object; an object already listed stays once.
inline void registerLiveObject(qvSmartCore* object) {
    if (LiveObjectSet::tracking) LiveObjectSet::insert(object);
}
template <typename T>
void registerLiveObject(T* object) {
    registerLiveObject(smartCoreOf(object));
}

// Runs the object's clearLinks while holding a temporary reference, then
// drops that reference (which may free the object).  Clearing that is
// started while another clear runs is queued and done by the outermost call,
// so a long chain of linked objects does not deepen the native stack.
void clearLinksOf(qvSmartCore* object);
template <typename T>
void clearLinksOf(const ObjectHandle<T>& handle) {
    clearLinksOf(smartCoreOf(handle.object));
}
template <typename T>
void clearLinksOf(const ObjectRef<T>& reference) {
    clearLinksOf(smartCoreOf(reference.object));
}

// Copies the subtree of source (a node of another set) below target, a node
// of set: same shape, colours and object pointers.  The right side is copied
// by recursion, the left side in a loop, so the native stack grows with the
// right spine only (a red-black tree keeps both short).
void copyLiveObjectTree(LiveObjectTree::node* target, LiveObjectTree& set, const LiveObjectTree::node* source);

// End-of-build release: clears the links of every listed object whose
// generation is sweepGeneration, so that counting frees the cycles.
void sweepLiveObjects();

// Clears the links of every handle's object first, then empties the handles
// in the same order: no object is destroyed while another one in the list
// still refers to it.  The release of the built-in type handles uses it.
template <typename... H>
void clearLinksThenRelease(H&... handles) {
    (clearLinksOf(handles), ...);
    (handles.release(), ...);
}

// Behaviour that differs between the programs built on the core (brask marks
// used objects and warns; the language service does nothing).  Each program
// sets the hooks once at start-up.
struct ModelHooks {
    void (*markUsed)(IRObject* object, CompileContext* context, const AstNode& node);
};
extern ModelHooks modelHooks;

// The use of an object found by the analysis or referred to by the image.
inline void markObjectUsed(IRObject* object, CompileContext* context, const AstNode& node) {
    if (modelHooks.markUsed) modelHooks.markUsed(object, context, node);
}
