#include "vmruntime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "context.h"
#include "forceinline.h"
#ifdef QUARN_DEBUG_SUPPORT
#include "debughooks.h"
#endif
#include "instance.h"
#include "nativeimports.h"
#include "poolblocks.h"
#include "vmclass.h"

namespace quarnvm {

#ifdef QUARN_DEBUG_SUPPORT
std::atomic<int32_t> jsonBytesInUse{0};
#endif

namespace {

GlobalSlots globals;
ValueSlot preallocated[3];
Class*(&kept)[KEPT_COUNT] = keptClasses;

const char* const keptPaths[KEPT_COUNT] = {
    "/Object", "/String", "/Exception", "/DivByZeroException", "/ClassCastException", "/ArrayStoreException",
    "/NullPointerException", "/OutOfMemoryException", "/StackOverflowException", "/IllegalArgumentException",
    "/InvalidIteratorException", "/IndexOutOfBoundsException",
};

struct GlobalsReaper {
    ~GlobalsReaper() { globals.destroy(); }
} globalsReaper;

nystl::nystring makeText(const char* text, uint64_t length) {
    nystl::nystring s;
    s.assign_bytes(text, length);
    return s;
}

// Text-keyed lookup: equal length and bytes match; shorter keys go left.
StringIndexMap::node* findText(const StringIndexMap& map, const char* text, uint64_t length) {
    StringIndexMap::node* n = map.root;
    while (n) {
        int c = nystl::nykey_compare_bytes(text, length, n->element.key);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

}  // namespace

// ---- process-wide tables ---------------------------------------------------------------------------

void GlobalSlots::reserve(uint64_t n) {
    if (capacity - count >= n) return;
    uint64_t grown = count + n;
    // An empty slot is all zero bits, so the system's zeroed memory is the
    // table: constructing thousands of slots wrote every page of it, where
    // a program touches only the few its classes take.
    auto* moved = static_cast<ValueSlot*>(std::calloc(grown, sizeof(ValueSlot)));
    if (moved == nullptr) throw std::bad_alloc();
    for (uint64_t i = 0; i < count; ++i) {
        moved[i].payload = slots[i].payload;
        moved[i].flags = slots[i].flags;
        moved[i].length = slots[i].length;
        moved[i].owner = slots[i].owner;
    }
    std::free(slots);
    slots = moved;
    capacity = grown;
}

void GlobalSlots::resize(uint64_t n) {
    if (n > capacity) reserve(n - count);
    count = n;
}

void GlobalSlots::destroy() {
    std::free(slots);
    slots = nullptr;
    count = capacity = 0;
}

GlobalSlots& globalSlots() { return globals; }

ValueSlot* globalSlot(uint32_t index) { return index < globals.count ? &globals.slots[index] : nullptr; }

ValueSlot* preallocatedException(int which) { return which >= 0 && which < 3 ? &preallocated[which] : nullptr; }

Class* keptClasses[KEPT_COUNT] = {};

// ---- life ---------------------------------------------------------------------------------------------

VMRuntime::VMRuntime() : crashHandlers(nystl::nyrb_array_alloc, nystl::nyrb_array_free) {}

VMRuntime::~VMRuntime() {
    // Under the spin words: a thread that ended gave its shelved blocks
    // back under them.
    for (PoolWithSpin* p : {&objectPool, &arrayPool, &classPool, &instancePool, &contextPool, &closurePool}) {
        p->spin.lock();
        if (p->pool) nystl::nyFixedPool::destroy(p->pool);
        p->pool = nullptr;
        p->spin.unlock();
    }
    for (PoolWithSpin& p : memberBlockPools) {
        p.spin.lock();
        if (p.pool) nystl::nyFixedPool::destroy(p.pool);
        p.pool = nullptr;
        p.spin.unlock();
    }
    for (SymbolEntry* e : symbols) delete e;
    symbols.clear();
    for (auto* n = importBindings.first(); n; n = importBindings.next(n)) delete n->element.value;
    for (auto* n = libraryBindings.first(); n; n = libraryBindings.next(n)) delete n->element.value;
}

void VMRuntime::readExecutableDirectory() {
    char buffer[512];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    buffer[n > 0 ? n : 0] = 0;
    uint64_t length = n > 0 ? uint64_t(n) : 0;
    uint64_t cut = length;
    for (uint64_t i = length; i > 0; --i) {
        if (buffer[i - 1] == '/' || buffer[i - 1] == '\\') {
            cut = i - 1;
            break;
        }
    }
    executableDirectory.assign_bytes(buffer, cut);
}

void VMRuntime::readWorkingDirectory() {
    char buffer[1000] = {};
    if (getcwd(buffer, sizeof buffer - 1) == nullptr) buffer[0] = 0;
    workingDirectory.assign_bytes(buffer, std::strlen(buffer));
}

bool VMRuntime::init(const char* path) {
    readExecutableDirectory();
    readWorkingDirectory();
    const uint64_t sizes[6] = {OBJECT_BLOCK, ARRAY_BLOCK, CLASS_BLOCK, INSTANCE_BLOCK, CONTEXT_BLOCK, CLOSURE_BLOCK};
    PoolWithSpin* pools[6] = {&objectPool, &arrayPool, &classPool, &instancePool, &contextPool, &closurePool};
    for (int i = 0; i < 6; ++i) {
        pools[i]->spin.lock();
        if (pools[i]->pool == nullptr) pools[i]->pool = nystl::nyFixedPool::create(0, sizes[i], 32, 8);
        pools[i]->shelf = uint8_t(i);
        pools[i]->spin.unlock();
    }
    if (classPool.pool != nullptr) classTick.set(classPool.pool->slotsPerBlock);
    // The pools of objects with their members in line are made by their
    // first object (newClassObjectWithMembers): most programs use a few of
    // the seventeen sizes, and each pool takes a chunk and two tables.
    for (uint32_t n = 0; n <= MEMBER_BLOCK_LIMIT; ++n) memberBlockPools[n].shelf = uint8_t(6 + n);
    gcHeap.bind(this);
    programPath.assign_bytes(path ? path : "", path ? std::strlen(path) : 0);
    globals.reserve(4096);
    for (int i = 0; i < 10; ++i) primitiveClassSlots.push_back(0);
    return true;
}

bool VMRuntime::setNativeResolver(NativeResolver resolver) {
    nativeResolver = resolver;
    return true;
}

NativeFunction VMRuntime::resolveNative(int64_t key) { return nativeResolver ? nativeResolver(key) : nullptr; }

void VMRuntime::prepareRun(Context* mainContext) {
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.programLoaded) debugAgent.programLoaded();
#endif
    const KeptClass made[3] = {KEPT_OUT_OF_MEMORY, KEPT_DIV_BY_ZERO, KEPT_ARRAY_STORE};
    for (int i = 0; i < 3; ++i) {
        if (kept[made[i]]) kept[made[i]]->newInstance(mainContext, preallocated[i]);
    }
    // The entry points of the modules the image imports, on the main
    // Context, before any program code runs.
    importLock.lock();
    nystl::nyvector<ModuleHook> entries;
    entries.swap(moduleInitHooks);
    importLock.unlock();
    for (ModuleHook entry : entries) {
        if (moduleEntryCaller.main) moduleEntryCaller.main(reinterpret_cast<void*>(entry), mainContext);
    }
}

void VMRuntime::runExitHooks(Context* mainContext) {
    // The main program's thread has ended: the main Context belongs to the
    // thread that runs the hooks now.
    if (mainContext) mainContext->threadId = currentThreadKey();
    importLock.lock();
    nystl::nyvector<ModuleHook> hooks;
    hooks.swap(moduleExitHooks);
    importLock.unlock();
    for (ModuleHook hook : hooks) {
        if (moduleEntryCaller.exit && mainContext) moduleEntryCaller.exit(reinterpret_cast<void*>(hook), mainContext);
    }
}

void VMRuntime::shutdown() {
    gcHeap.collectAll();
    for (gcObject* o : pinned) o->dropRootReference();
    pinned.clear();
    for (ValueSlot* s : staticSlots) s->clear();
    staticSlots.clear();
    classByName.clear();
    primitiveClassSlots.clear();
    gcHeap.collectAll();
    for (SymbolEntry* e : symbols) delete e;
    symbols.clear();
    symbolByName.clear();
}

void VMRuntime::releaseAll(bool strayRoots) {
    freeNativeStubs();
    symbolByPointer.clear();
    for (auto* n = crashHandlers.first(); n; n = crashHandlers.next(n)) n->element->dropRootReference();
    crashHandlers.clear();
    for (Class* c : classTable) c->dropRootReference();
    classTable.clear();
    gcHeap.collectAll();
    // Only the slots in use: the table is mostly pages no one has touched.
    for (uint64_t i = 0; i < globals.count; ++i)
        if (globals.slots[i].kind() != VT_VOID) globals.slots[i].clear();
    globals.destroy();
    for (ValueSlot& s : preallocated) s.clear();
    for (Class*& c : kept) c = nullptr;
    if (strayRoots) gcHeap.forgetRoots();
    gcHeap.collectAll();
    gcHeap.reset();
}

// ---- allocation ------------------------------------------------------------------------------------------

namespace {

// The free blocks a thread keeps of each pool of the runtime it last
// allocated or freed on: most objects are made and freed with no word shared
// with other threads.  Given back when the thread ends or turns to another
// runtime, unless that runtime has gone meanwhile (its pools, blocks and all,
// with it).
constexpr uint32_t SHELF_BLOCKS = 256;
struct Shelf {
    uint32_t count = 0;
    void* blocks[SHELF_BLOCKS] = {};
};

struct ThisThreadsShelves {
    VMRuntime* runtime = nullptr;
    uint64_t serial = 0;
    uint8_t slot = 0;
    bool ended = false;  // the thread is ending: what it frees from now on goes straight back
    Shelf shelves[VMRuntime::SHELVED_POOLS];

    void giveBack() {
        if (runtime != nullptr) {
            heapSlotsSpin.lock();
            if (heapsBySlot[slot].load(std::memory_order_relaxed) == &runtime->gcHeap &&
                runtime->gcHeap.serial == serial) {
                for (uint32_t i = 0; i < VMRuntime::SHELVED_POOLS; ++i) {
                    if (shelves[i].count != 0) runtime->emptyShelf(i, shelves[i].blocks, shelves[i].count);
                }
            }
            heapSlotsSpin.unlock();
        }
        for (Shelf& s : shelves) s.count = 0;
        runtime = nullptr;
    }
};
// Plain data, so that reaching it costs no check of its own; the record
// below, made on a thread's first turn to a runtime, empties it when the
// thread ends.
thread_local ThisThreadsShelves thisThreadsShelves;
struct ShelvesAtThreadEnd {
    ~ShelvesAtThreadEnd() {
        thisThreadsShelves.giveBack();
        thisThreadsShelves.ended = true;
    }
};

[[gnu::noinline]] Shelf* shelfForAnotherRuntime(VMRuntime* runtime, const PoolWithSpin& pool) {
    ThisThreadsShelves& mine = thisThreadsShelves;
    if (mine.ended) return nullptr;
    static thread_local ShelvesAtThreadEnd atEnd;
    (void)atEnd;
    mine.giveBack();
    mine.runtime = runtime;
    mine.serial = runtime->gcHeap.serial;
    mine.slot = runtime->gcHeap.slot;
    return &mine.shelves[pool.shelf];
}

// Null once the thread's shelves are gone.
inline Shelf* shelfFor(VMRuntime* runtime, const PoolWithSpin& pool) {
    ThisThreadsShelves& mine = thisThreadsShelves;
    if (mine.runtime == runtime && mine.serial == runtime->gcHeap.serial) [[likely]]
        return &mine.shelves[pool.shelf];
    return shelfForAnotherRuntime(runtime, pool);
}

}  // namespace

void VMRuntime::emptyShelf(uint32_t shelf, void* const* blocks, uint32_t count) {
    PoolWithSpin* pools[6] = {&objectPool, &arrayPool, &classPool, &instancePool, &contextPool, &closurePool};
    PoolWithSpin& p = shelf < 6 ? *pools[shelf] : memberBlockPools[shelf - 6];
    p.spin.lock();
    // A thread may end while its runtime is being destroyed: the heap still
    // answers to its number, but the pool (these blocks with it) may be gone.
    if (p.pool != nullptr) {
        for (uint32_t i = 0; i < count; ++i) nystl::nyFixedPool::free(p.pool, blocks[i]);
    }
    p.spin.unlock();
}

// A block from the thread's shelf; refilled from the pool, half a shelf at a
// time, when empty.  In line on every birth: the refill and the thread
// without shelves are beside it.
QUARN_FORCE_INLINE inline void* VMRuntime::takeBlock(PoolWithSpin& pool) {
    Shelf* mine = shelfFor(this, pool);
    if (mine != nullptr && mine->count != 0) [[likely]]
        return mine->blocks[--mine->count];
    return takeBlockSlow(pool);
}

void* VMRuntime::takeBlockSlow(PoolWithSpin& pool) {
    Shelf* mine = shelfFor(this, pool);
    if (mine == nullptr) [[unlikely]] {
        pool.spin.lock();
        void* block = nystl::nyFixedPool::alloc(pool.pool);
        pool.spin.unlock();
        return block;
    }
    Shelf& shelf = *mine;
    if (shelf.count == 0) [[unlikely]] {
        pool.spin.lock();
        while (shelf.count < SHELF_BLOCKS / 2) {
            void* block = nystl::nyFixedPool::alloc(pool.pool);
            if (block == nullptr) break;
            shelf.blocks[shelf.count++] = block;
        }
        pool.spin.unlock();
        if (shelf.count == 0) return nullptr;
    }
    return shelf.blocks[--shelf.count];
}

// The block onto the thread's shelf; a full shelf first gives the half it
// kept longest back to the pool.  In line on every death, like takeBlock.
QUARN_FORCE_INLINE inline void VMRuntime::putBlock(PoolWithSpin& pool, void* block) {
    Shelf* mine = shelfFor(this, pool);
    if (mine != nullptr && mine->count != SHELF_BLOCKS) [[likely]] {
        mine->blocks[mine->count++] = block;
        return;
    }
    putBlockSlow(pool, block);
}

void VMRuntime::putBlockSlow(PoolWithSpin& pool, void* block) {
    Shelf* mine = shelfFor(this, pool);
    if (mine == nullptr) [[unlikely]] {
        emptyShelf(pool.shelf, &block, 1);
        return;
    }
    Shelf& shelf = *mine;
    if (shelf.count == SHELF_BLOCKS) [[unlikely]] {
        // The half shelved longest goes back.
        pool.spin.lock();
        for (uint32_t i = 0; i < SHELF_BLOCKS / 2; ++i) nystl::nyFixedPool::free(pool.pool, shelf.blocks[i]);
        pool.spin.unlock();
        for (uint32_t i = SHELF_BLOCKS / 2; i < SHELF_BLOCKS; ++i) shelf.blocks[i - SHELF_BLOCKS / 2] = shelf.blocks[i];
        shelf.count -= SHELF_BLOCKS / 2;
    }
    shelf.blocks[shelf.count++] = block;
}

// A collection is tried when the pool's live count, plus one, reaches a
// multiple of 160 within a pool block's worth of slots.
template <typename T>
T* VMRuntime::allocateFrom(PoolWithSpin& pool) {
    if (pool.pool == nullptr) return nullptr;
    void* block = takeBlock(pool);
    if (block == nullptr) return nullptr;
    const uint64_t tick = (pool.live.fetch_add(1, std::memory_order_relaxed) + 1) % pool.pool->slotsPerBlock;
    T* object = new (block) T;
    if (tick != 0 && tick % 160 == 0) gcHeap.maybeCollect();
    gcHeap.track(object);
    return object;
}

template <typename T>
void VMRuntime::freeTo(PoolWithSpin& pool, T* object) {
    object->~T();
    putBlock(pool, object);
}

Array* VMRuntime::newArray() { return allocateFrom<Array>(arrayPool); }
// As allocateFrom, the tick taken from the class blocks of every pool that
// holds them (as the class pool's own tick would be were they all its),
// which the heap counts (GCHeap::trackClassBlock).
QUARN_FORCE_INLINE inline Class* VMRuntime::allocateClassBlock(PoolWithSpin& pool, uint32_t memberBlock, Class* madeFrom) {
    if (pool.pool == nullptr || classPool.pool == nullptr) return nullptr;
    void* block = takeBlock(pool);
    if (block == nullptr) return nullptr;
    Class* object = new (block) Class;
    if (memberBlock) {
        object->blockFields()->slotCount = 0;  // no table until newInstance makes one there
        object->memberBlock = uint8_t(memberBlock);
    }
    if (madeFrom) {
        object->instanceFlag = 1;
        gcObject::countOwned(madeFrom);
        object->link = static_cast<gcObject*>(madeFrom);
    }
    gcHeap.trackClassBlock(object, classTick);
    return object;
}

namespace {

// The pool of objects with n members in line, made by its first object.
[[gnu::noinline]] void startMemberBlockPool(PoolWithSpin& pool, uint32_t n) {
    pool.spin.lock();
    if (pool.pool == nullptr) {
        nystl::nyFixedPool* made = nystl::nyFixedPool::create(0, sizeof(Class) + MemberTable::inlineBytes(n), 32, 8);
        std::atomic_ref<nystl::nyFixedPool*>(pool.pool).store(made, std::memory_order_release);
    }
    pool.spin.unlock();
}

}  // namespace

Class* VMRuntime::newClassObject(Class* madeFrom) { return allocateClassBlock(classPool, 0, madeFrom); }
Class* VMRuntime::newClassObjectWithMembers(uint32_t n, Class* madeFrom) {
    if (n > MEMBER_BLOCK_LIMIT) return nullptr;
    PoolWithSpin& pool = memberBlockPools[n];
    // Published with release under the spin word: a thread that sees the
    // pool here sees it made, and reads it plainly from then on.
    if (std::atomic_ref<nystl::nyFixedPool*>(pool.pool).load(std::memory_order_acquire) == nullptr) [[unlikely]]
        startMemberBlockPool(pool, n);
    return allocateClassBlock(pool, n + 1, madeFrom);
}

Instance* VMRuntime::newInstance() { return allocateFrom<Instance>(instancePool); }
Closesure* VMRuntime::newClosure() { return allocateFrom<Closesure>(closurePool); }
Context* VMRuntime::newContext() {
    Context* c = allocateFrom<Context>(contextPool);
    if (c) c->bindRuntime(this);
    return c;
}

void VMRuntime::freeArray(Array* o) {
    freeTo(arrayPool, o);
    arrayPool.live.fetch_sub(1, std::memory_order_relaxed);
}
void VMRuntime::freeClassObject(Class* o) {
    const uint8_t block = o->memberBlock;
    // Counted out by the heap (GCHeap::free).
    freeTo(block ? memberBlockPools[block - 1] : classPool, o);
}
void VMRuntime::freeInstance(Instance* o) {
    freeTo(instancePool, o);
    instancePool.live.fetch_sub(1, std::memory_order_relaxed);
}
void VMRuntime::freeClosure(Closesure* o) {
    freeTo(closurePool, o);
    closurePool.live.fetch_sub(1, std::memory_order_relaxed);
}
void VMRuntime::freeContext(Context* o) {
    freeTo(contextPool, o);
    contextPool.live.fetch_sub(1, std::memory_order_relaxed);
}

// ---- classes -----------------------------------------------------------------------------------------------

void VMRuntime::insertClassName(StringIndexMap& map, const char* path, uint64_t length, int64_t index) {
    auto* n = findText(map, path, length);
    if (n) {
        n->element.value = index;
        return;
    }
    map.insert({makeText(path, length), index});
}

StringIndexMap::node* VMRuntime::registerClass(const char* path, uint64_t length, Class* cls) {
    int64_t index = int64_t(classTable.count);
    classTable.push_back(cls);
    insertClassName(classByName, path, length, index);
    auto* n = findText(classByName, path, length);
    return n;
}

void VMRuntime::registerGlobalClass(const char* path, Class* cls, uint32_t index) {
    if (index >= globals.count) globals.resize(uint64_t(index) + 4096);
    ValueSlot temporary;
    temporary.setObjectRaw(cls);
    globals.slots[index].assignOwned(nullptr, temporary);
    if (cls->valueType >= 1 && cls->valueType <= 9) primitiveClassSlots[cls->valueType] = index;
    cls->addRootReference();  // the class table's own reference
    uint64_t length = std::strlen(path);
    for (int k = 0; k < KEPT_COUNT; ++k) {
        if (std::strlen(keptPaths[k]) == length && std::memcmp(keptPaths[k], path, length) == 0) kept[k] = cls;
    }
    cls->ownWords().classTableEntry = registerClass(path, length, cls);
}

uint32_t VMRuntime::findClassIndex(const char* path) {
    auto* n = findText(classByName, path, std::strlen(path));
    return n ? uint32_t(n->element.value) : 0xFFFFFFFFu;
}

Class* VMRuntime::findClass(const nystl::nystring& path) {
    auto* n = findText(classByName, path.data, path.length);
    return n ? classTable[uint64_t(n->element.value)] : nullptr;
}

// ---- symbols ----------------------------------------------------------------------------------------------

int64_t VMRuntime::symbolForPointer(void* pointer) {
    auto* n = symbolByPointer.find(pointer);
    if (n && n->element.value != -1) return n->element.value;
    int64_t index = int64_t(symbols.count);
    symbols.push_back(new SymbolEntry{nystl::nystring(), pointer, -1});
    symbolByPointer.insert({pointer, index}, true);
    return index;
}

int64_t VMRuntime::findSymbolIndex(const char* name, uint64_t length) {
    auto* n = findText(symbolByName, name, length);
    return n ? n->element.value : -1;
}

void VMRuntime::addSymbol(const char* name, uint64_t length, int32_t number) {
    if (findSymbolIndex(name, length) != -1) return;
    int64_t index = int64_t(symbols.count);
    symbols.push_back(new SymbolEntry{makeText(name, length), nullptr, number});
    insertClassName(symbolByName, name, length, index);
}

int64_t VMRuntime::symbolIndex(const char* name, uint64_t length) {
    int64_t found = findSymbolIndex(name, length);
    if (found != -1) return found;
    int64_t index = int64_t(symbols.count);
    symbols.push_back(new SymbolEntry{makeText(name, length), nullptr, -1});
    insertClassName(symbolByName, name, length, index);
    return index;
}

int32_t VMRuntime::findSymbolValue(const char* name, uint64_t length) {
    int64_t index = findSymbolIndex(name, length);
    return index == -1 ? -1 : symbols[uint64_t(index)]->number;
}

void VMRuntime::setSymbolValue(int64_t index, int32_t number) {
    if (index >= 0 && uint64_t(index) < symbols.count) symbols[uint64_t(index)]->number = number;
}

void VMRuntime::setSymbolPointer(int64_t index, void* pointer) {
    if (index < 0 || uint64_t(index) >= symbols.count) return;
    symbols[uint64_t(index)]->pointer = pointer;
    symbolByPointer.insert({pointer, index}, true);
}

void VMRuntime::nameSymbol(void* pointer, const char* name, uint64_t length) {
    auto* n = symbolByPointer.find(pointer);
    if (n == nullptr || n->element.value < 0) return;
    symbols[uint64_t(n->element.value)]->name.assign_bytes(name, length);
    insertClassName(symbolByName, name, length, n->element.value);
}

void VMRuntime::bindImport(void* library, void* function, const char* name, const char* module, int64_t* callOperand) {
    importLock.lock();
    // The name a stack trace gives the function: one record per function,
    // whichever class bound it.
    if (importBindings.find(function) == nullptr) {
        auto* binding = new ImportBinding{makeText(name, std::strlen(name)), makeText(module, std::strlen(module)), callOperand};
        importBindings.insert({function, binding});
    }
    auto* lib = libraryBindings.find(library);
    if (lib == nullptr) lib = libraryBindings.insert({library, new LibraryBindings});
    lib->element.value->functions.push_back(function);
    lib->element.value->operands.push_back(callOperand);
    ++libraryBindingTotal;
    importLock.unlock();
}

void VMRuntime::forgetLibrary(void* library, const void* first, const void* end) {
    importLock.lock();
    auto* lib = libraryBindings.find(library);
    if (lib) {
        LibraryBindings* list = lib->element.value;
        auto* kept = new LibraryBindings;
        for (uint64_t i = 0; i < list->operands.count; ++i) {
            int64_t* operand = list->operands[i];
            bool inScope = first == nullptr || (static_cast<const void*>(operand) >= first && static_cast<const void*>(operand) < end);
            if (!inScope) {
                kept->functions.push_back(list->functions[i]);
                kept->operands.push_back(operand);
                continue;
            }
            // Import entries are not 8-byte aligned: write by copy.
            if (operand) std::memset(operand, 0, sizeof *operand);
            --libraryBindingTotal;
        }
        if (kept->operands.count == 0) {
            for (void* f : list->functions) {
                auto* b = importBindings.find(f);
                if (b == nullptr) continue;
                delete b->element.value;
                importBindings.erase(b);
            }
            delete kept;
            delete list;
            libraryBindings.erase(lib);
        } else {
            delete list;
            lib->element.value = kept;
        }
    }
    importLock.unlock();
}

// ---- other operations ------------------------------------------------------------------------------------------

void VMRuntime::addStaticSlot(ValueSlot* slot) {
    slot->markShared();
    staticSlots.push_back(slot);
}

void VMRuntime::deferReference(gcObject* owner, ValueSlot* slot) { deferredReferences.push_back({owner, slot}); }

void VMRuntime::commitDeferredReferences() {
    for (const DeferredReference& d : deferredReferences) {
        if (gcObject* o = d.slot->object()) gcObject::addReference(o, d.owner, nullptr);
    }
    deferredReferences.clear();
}

void VMRuntime::pinObject(gcObject* object) {
    object->addRootReference();
    pinnedLock.lock();
    pinned.push_back(object);
    pinnedLock.unlock();
}

bool VMRuntime::addCrashHandler(gcObject* object) {
    crashHandlersLock.lock();
    bool fresh = crashHandlers.find(object) == nullptr;
    if (fresh) {
        object->addRootReference();
        crashHandlers.insert(object);
    }
    crashHandlersLock.unlock();
    return fresh;
}

void VMRuntime::notifyCrashHandlers(Context* ctx, const char* text) {
    ValueSlot message;
    message.setString(text, std::strlen(text));
    for (auto* n = crashHandlers.first(); n; n = crashHandlers.next(n)) {
        ValueSlot handler, result;
        handler.setObjectRef(n->element);
        void* method = handler.instanceMethod(0, 0);
        // The handler's method 0 takes the report text as its one argument.
        if (method) {
            uint32_t opcode;
            std::memcpy(&opcode, method, 4);
            if (opcode == OP_SYSCALL) {
                if (NativeFunction f = nativeOfRecord(method)) f(ctx, &handler, &message, 1, &result);
            } else if (Context::invokeProgramCode) {
                ctx->frameStack->capture(message);
                Context::invokeProgramCode(ctx, handler, method, 1, result);
            }
        }
        handler.clear();
        result.clear();
    }
    message.clear();
}

void VMRuntime::collectGarbage() { gcHeap.collectAll(); }

void VMRuntime::heapStatistics(HeapStatistics& out) {
    // Blocks on threads' shelves are free blocks: the counts are of blocks
    // objects use.
    auto live = [](PoolWithSpin& p) -> int64_t { return int64_t(p.live.load(std::memory_order_relaxed)); };
    out.objectBlocks = live(objectPool);
    out.arrayBlocks = live(arrayPool);
    out.classBlocks = gcHeap.classBlockCount();
    out.instanceBlocks = live(instancePool);
    out.contextBlocks = live(contextPool);
    out.closureBlocks = live(closurePool);
    out.heapBytes1 = 0;
    out.heapBytes2 = 0;
#ifdef QUARN_DEBUG_SUPPORT
    out.liveRwLocks = Object::liveRwLocks();
    out.liveMonitors = Object::liveMonitors();
    out.jsonBytes = jsonBytesInUse.load(std::memory_order_relaxed);
    out.arrayBytes = Array::storageBytes();
#else
    // The release shell keeps none of these counts.
    out.liveRwLocks = out.liveMonitors = out.jsonBytes = out.arrayBytes = 0;
#endif
}

}  // namespace quarnvm
