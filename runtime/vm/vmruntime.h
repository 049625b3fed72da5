// The single virtual machine instance of the process: the six object pools,
// the collector's heap, the class table and its name map, the symbol table,
// native import bindings, module hooks and the program's directories; beside
// it the process-wide global class slots, the classes the raisers need, the
// preallocated exceptions and the native call stubs.
#pragma once
#include <cstdint>

#include "debuginfo.h"
#include "codemap.h"
#include "gcheap.h"
#include "gcobject.h"
#include "classtables.h"
#include "nypool.h"
#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class Array;
class Class;
class Instance;
class Closesure;
class Context;
class Object;

struct SymbolEntry {
    nystl::nystring name;
    void* pointer;
    int32_t number;
};

struct ImportBinding {
    nystl::nystring function;
    nystl::nystring module;
    int64_t* callOperand;
};

// The bindings made from one module, each a function and the call operand
// it was written into (one module may serve several Library classes).
struct LibraryBindings {
    nystl::nyvector<void*> functions;
    nystl::nyvector<int64_t*> operands;
};

struct HeapStatistics {
    int64_t objectBlocks, arrayBlocks, classBlocks, instanceBlocks, contextBlocks, closureBlocks;
    int64_t liveRwLocks, liveMonitors;
    int64_t heapBytes1, heapBytes2;
    int64_t jsonBytes;
    int64_t arrayBytes;
};

struct ImageInfo {
    uint64_t fileVersion;
    uint32_t flags;
    uint32_t field20, field24;
    uint64_t field28;
    uint64_t buildTime;
    uint64_t field44, field52;
    uint64_t iconResource;
};

// A pool shared by the threads of a runtime.  Each thread keeps a few of its
// free blocks on a shelf of its own (VMRuntime::takeBlock/putBlock) and takes
// the spin word only to fill or empty that shelf; `live` counts the blocks
// in use by objects, shelved ones not included.
struct PoolWithSpin {
    nystl::nyFixedPool* pool = nullptr;
    SpinWord64 spin;
    std::atomic<uint64_t> live{0};  // kept for the pools of other than class blocks
    uint8_t shelf = 0;              // its shelf in each thread's set
};

using NativeResolver = NativeFunction (*)(int64_t key);
using ModuleHook = void (*)(void* env, int32_t reason);
using StringIndexMap = nystl::nyrbtree<nystl::nymapitem<nystl::nystring, int64_t>>;


class VMRuntime {
public:
    nystl::nyrbtree<nystl::nymapitem<void*, ImportBinding*>> importBindings;
    SpinWord64 importLock;
    nystl::nyrbtree<nystl::nymapitem<void*, LibraryBindings*>> libraryBindings;
    uint64_t libraryBindingTotal = 0;
    nystl::nyvector<ModuleHook> moduleInitHooks;
    nystl::nyvector<ModuleHook> moduleExitHooks;
    nystl::nyvector<int64_t> primitiveClassSlots;
    nystl::nyvector<SymbolEntry*> symbols;
    StringIndexMap symbolByName;
    nystl::nyrbtree<nystl::nymapitem<void*, int64_t>> symbolByPointer;
    ImageInfo imageInfo{};
    nystl::nystring programPath;
    nystl::nystring workingDirectory;
    nystl::nystring executableDirectory;
    nystl::nyvector<Class*> classTable;
    StringIndexMap classByName;
    nystl::nyvector<ValueSlot*> staticSlots;
    struct DeferredReference {
        gcObject* owner;
        ValueSlot* slot;
    };
    nystl::nyvector<DeferredReference> deferredReferences;
    PoolWithSpin objectPool, arrayPool, classPool, instancePool, contextPool, closurePool;
    // Objects of program classes with up to MEMBER_BLOCK_LIMIT fields, their
    // field table and values in the object's own block: one pool per field
    // count.  Their blocks are class blocks in the heap statistics.
    static constexpr uint32_t MEMBER_BLOCK_LIMIT = 16;
    PoolWithSpin memberBlockPools[MEMBER_BLOCK_LIMIT + 1];
    // Class blocks live in all these pools together, counted by the heap
    // (GCHeap::classBlockCount): collections are tried from the allocation
    // path at the same counts as when every class object came from the
    // class pool.
    nystl::nyvector<gcObject*> pinned;
    SpinWord64 pinnedLock;
    nystl::nyrbtree<gcObject*> crashHandlers;
    SpinWord64 crashHandlersLock;
    NativeResolver nativeResolver = nullptr;
    GCHeap gcHeap;
    // The class pool's slots per block, which class births are counted
    // against (GCHeap::trackClassBlock).
    TickPeriod classTick;
    // The loaded program's instruction starts and method entries.
    CodeMap codeMap;
    DebugInfo debugInfo;
    // The JSON natives' result classes, found by path on first use.
    std::atomic<Class*> jsonObjectClass{nullptr};
    std::atomic<Class*> jsonArrayClass{nullptr};
    // The classes of the wrappers over library connection sides, found by
    // path on first use.
    std::atomic<Class*> nativeAsyncInputClass{nullptr};
    std::atomic<Class*> nativeAsyncOutputClass{nullptr};
    // The zip natives' entry and file wrappers.
    std::atomic<Class*> zipEntryClass{nullptr};
    std::atomic<Class*> zipFileClass{nullptr};
    // The network natives' result classes and the classes their static and
    // argument checks compare with.
    std::atomic<Class*> inetAddressClass{nullptr};
    std::atomic<Class*> streamSocketClass{nullptr};
    std::atomic<Class*> httpRequestClass{nullptr};
    // File suffix tried for a native module named without one: ".dylib" in
    // the shells that read a trailer, ".so" in the ".vm" section shells.
    const char* moduleSuffix = ".dylib";

    VMRuntime();
    ~VMRuntime();
    VMRuntime(const VMRuntime&) = delete;
    VMRuntime& operator=(const VMRuntime&) = delete;

    bool init(const char* programPath);

    // The whole life of a program: start-up, loading, the run and teardown;
    // answers the process exit status.  The debug shell also takes the
    // debugger's mode and port.
#ifdef QUARN_DEBUG_SUPPORT
    static int runProgram(const char* path, uint8_t* image, int64_t length, int argc, char** argv, int debugMode,
                          int debugPort);
    // The same for an image that is a file of its own; 103 when it cannot be opened.
    static int runFile(const char* path, int argc, char** argv, int debugMode, int debugPort);
#else
    static int runProgram(const char* path, uint8_t* image, int64_t length, int argc, char** argv);
    static int runFile(const char* path, int argc, char** argv);
#endif
    void setProgramArguments(Context* mainContext, int count, char** texts);
    void readExecutableDirectory();
    void readWorkingDirectory();
    bool setNativeResolver(NativeResolver resolver);
    NativeFunction resolveNative(int64_t key);
    void prepareRun(Context* mainContext);
    void runExitHooks(Context* mainContext);
    void shutdown();
    // strayRoots: the program was ended by unwinding through native frames
    // (only the fuzz driver ends one that way; the shells leave the process
    // at once), so references those frames held are still counted although
    // nothing holds them: they are forgotten before the last collection.
    void releaseAll(bool strayRoots = false);

    // Allocation: each object starts with one root reference, the caller's.
    Array* newArray();
    // madeFrom: for an instance, the class it is made from, linked (and
    // counted) before the heap tracks the object, so that no collector can
    // see it without its link.
    Class* newClassObject(Class* madeFrom = nullptr);
    // A class object whose block also holds a member table of n values
    // (at made + 1); null for n over MEMBER_BLOCK_LIMIT or without memory.
    Class* newClassObjectWithMembers(uint32_t n, Class* madeFrom = nullptr);
    Instance* newInstance();
    Closesure* newClosure();
    Context* newContext();
    void freeArray(Array* object);
    void freeClassObject(Class* object);
    void freeInstance(Instance* object);
    void freeClosure(Closesure* object);
    void freeContext(Context* object);

    // Classes.
    void registerGlobalClass(const char* path, Class* cls, uint32_t index);
    StringIndexMap::node* registerClass(const char* path, uint64_t length, Class* cls);
    uint32_t findClassIndex(const char* path);
    Class* findClass(const nystl::nystring& path);
    static void insertClassName(StringIndexMap& map, const char* path, uint64_t length, int64_t index);

    // Symbols, stubs and import bindings.
    int64_t symbolForPointer(void* pointer);
    void addSymbol(const char* name, uint64_t length, int32_t number);
    int64_t symbolIndex(const char* name, uint64_t length);
    int64_t findSymbolIndex(const char* name, uint64_t length);
    int32_t findSymbolValue(const char* name, uint64_t length);
    void setSymbolValue(int64_t index, int32_t number);
    void setSymbolPointer(int64_t index, void* pointer);
    void nameSymbol(void* pointer, const char* name, uint64_t length);
    void bindImport(void* library, void* function, const char* name, const char* module, int64_t* callOperand);
    // Clears the call operands bound from the module, only those inside
    // [first, end) when a range is given (one class's import table), and
    // forgets the module's function names once none of its bindings is left.
    void forgetLibrary(void* library, const void* first = nullptr, const void* end = nullptr);

    void addStaticSlot(ValueSlot* slot);
    void deferReference(gcObject* owner, ValueSlot* slot);
    void commitDeferredReferences();
    void pinObject(gcObject* object);
    bool addCrashHandler(gcObject* object);  // false when already registered
    void notifyCrashHandlers(Context* ctx, const char* text);
    void collectGarbage();

    // Native modules: opens the module, trying the name and then the program's
    // directories; failed attempts are described in *error.
    void* loadNativeModule(const nystl::nystring& name, nystl::nystring* error);
    int64_t loadDebugInfo(Context* ctx, const uint8_t* record, uint64_t remaining) {
        return debugInfo.load(ctx, record, remaining);
    }
    void releaseDebugInfo() { debugInfo.clear(); }
    void heapStatistics(HeapStatistics& out);

private:
    template <typename T>
    T* allocateFrom(PoolWithSpin& pool);
    template <typename T>
    void freeTo(PoolWithSpin& pool, T* object);
    Class* allocateClassBlock(PoolWithSpin& pool, uint32_t memberBlock, Class* madeFrom);
    void* takeBlock(PoolWithSpin& pool);
    [[gnu::noinline]] void* takeBlockSlow(PoolWithSpin& pool);
    void putBlock(PoolWithSpin& pool, void* block);
    [[gnu::noinline]] void putBlockSlow(PoolWithSpin& pool, void* block);

public:
    // The number of pools that thread shelves serve.
    static constexpr uint32_t SHELVED_POOLS = 6 + MEMBER_BLOCK_LIMIT + 1;
    // Gives a thread's shelved blocks of one pool back to it.
    void emptyShelf(uint32_t shelf, void* const* blocks, uint32_t count);
};

// Process-wide state beside the instance.
// The global class slots, indexed by built-in class identifier.  Classes
// link to their base through these slots, so the table is sized once, before
// the first class is registered, and never moves while classes exist.
struct GlobalSlots {
    ValueSlot* slots = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    void reserve(uint64_t n);
    void resize(uint64_t n);
    void destroy();
};
GlobalSlots& globalSlots();
ValueSlot* globalSlot(uint32_t index);
ValueSlot* preallocatedException(int which);  // 0 OutOfMemory, 1 DivByZero, 2 ArrayStore

enum KeptClass {
    KEPT_OBJECT, KEPT_STRING, KEPT_EXCEPTION, KEPT_DIV_BY_ZERO, KEPT_CLASS_CAST, KEPT_ARRAY_STORE, KEPT_NULL_POINTER,
    KEPT_OUT_OF_MEMORY, KEPT_STACK_OVERFLOW, KEPT_ILLEGAL_ARGUMENT, KEPT_INVALID_ITERATOR, KEPT_INDEX_OUT_OF_BOUNDS,
    KEPT_COUNT
};
// In line: every birth of a class object asks for the String class.
extern Class* keptClasses[KEPT_COUNT];
inline Class* keptClass(KeptClass which) { return keptClasses[which]; }

#ifdef QUARN_DEBUG_SUPPORT
// Bytes the JSON library holds through its allocation hooks.
extern std::atomic<int32_t> jsonBytesInUse;
#endif

}  // namespace quarnvm
