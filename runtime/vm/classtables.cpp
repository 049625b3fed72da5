#include "classtables.h"

#include "nativecallpath.h"
#include "forceinline.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "imageread.h"
#include "context.h"
#include "instance.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Entry of an image table: +0 u32 type, +4 i64 name reference (relative to
// +4), +12 u32 name length, +16 i64 path reference (relative to +16),
// +24 u32 path length, +32 the 32-byte value.
constexpr uint64_t ENTRY_SIZE = 64;
constexpr uint64_t TABLE_HEADER = 8;

#ifdef QUARN_DEBUG_SUPPORT
MemberName entryName(const uint8_t* e) {
    return {reinterpret_cast<const char*>(e + 4 + readI64(e + 4)), readU32(e + 12)};
}
#endif
MemberName entryPath(const uint8_t* e) {
    return {reinterpret_cast<const char*>(e + 16 + readI64(e + 16)), readU32(e + 24)};
}

nystl::nyFixedPool* memberPool = nullptr;
SpinWord64 memberPoolSpin;

// Pools of whole tables by member count (0 to SIZED_LIMIT), under the same
// spin word: the header, the element count, the values and the slot list.
constexpr uint32_t SIZED_LIMIT = 16;
nystl::nyFixedPool* sizedPools[SIZED_LIMIT + 1] = {};

constexpr uint64_t SIZED_VALUES_AT = MemberTable::storedBytes() + 8;
constexpr uint64_t sizedBlockBytes(uint32_t n) { return SIZED_VALUES_AT + uint64_t(n) * (sizeof(ValueSlot) + sizeof(ValueSlot*)); }

struct MemberPoolReaper {
    ~MemberPoolReaper() { memberTablePoolDestroy(); }
} memberPoolReaper;

// Native call stubs of built-in natives, freed at runtime teardown.
nystl::nyvector<void*> stubs;

}  // namespace

// ---- pool ---------------------------------------------------------------------------------------

void memberTablePoolCreate() {
    memberPoolSpin.lock();
    if (memberPool == nullptr) memberPool = nystl::nyFixedPool::create(0, 64, 32, 8);
    memberPoolSpin.unlock();
}

void memberTablePoolDestroy() {
    memberPoolSpin.lock();
    if (memberPool) nystl::nyFixedPool::destroy(memberPool);
    memberPool = nullptr;
    for (auto*& p : sizedPools) {
        if (p) nystl::nyFixedPool::destroy(p);
        p = nullptr;
    }
    memberPoolSpin.unlock();
}

uint64_t memberTablesInUse() {
    memberPoolSpin.lock();
    uint64_t n = memberPool ? nystl::nyFixedPool::liveCount(memberPool) : 0;
    for (auto* p : sizedPools) n += p ? nystl::nyFixedPool::liveCount(p) : 0;
    memberPoolSpin.unlock();
    return n;
}

MemberTable* newMemberTable() {
    memberPoolSpin.lock();
    if (memberPool == nullptr) memberPool = nystl::nyFixedPool::create(0, 64, 32, 8);
    void* block = memberPool ? nystl::nyFixedPool::alloc(memberPool) : nullptr;
    memberPoolSpin.unlock();
    if (block == nullptr) return nullptr;
    auto* t = static_cast<MemberTable*>(block);
    t->init();
    return t;
}

MemberTable* newSizedMemberTable(uint32_t n) {
    if (n > SIZED_LIMIT) {
        MemberTable* t = newMemberTable();
        if (t) t->allocate(n);
        return t;
    }
    memberPoolSpin.lock();
    nystl::nyFixedPool*& pool = sizedPools[n];
    if (pool == nullptr) pool = nystl::nyFixedPool::create(0, sizedBlockBytes(n), 32, 8);
    void* block = pool ? nystl::nyFixedPool::alloc(pool) : nullptr;
    memberPoolSpin.unlock();
    if (block == nullptr) return nullptr;
    auto* t = static_cast<MemberTable*>(block);
    t->init();
    t->storage = n + 1;
    auto* bytes = static_cast<uint8_t*>(block);
    reinterpret_cast<uint64_t*>(bytes + SIZED_VALUES_AT)[-1] = n;
    MemberTable::Store& st = t->store();
    st.values = reinterpret_cast<ValueSlot*>(bytes + SIZED_VALUES_AT);
    for (uint32_t i = 0; i < n; ++i) new (&st.values[i]) ValueSlot;
    st.valueCount = n;
    st.slots = reinterpret_cast<ValueSlot**>(bytes + SIZED_VALUES_AT + uint64_t(n) * sizeof(ValueSlot));
    st.slotCapacity = n;
    return t;
}

void returnMemberTable(MemberTable* table) {
    const uint32_t storage = table->storage;
    table->destroy();
    if (storage == MemberTable::INLINE) return;
    memberPoolSpin.lock();
    nystl::nyFixedPool::free(storage ? sizedPools[storage - 1] : memberPool, table);
    memberPoolSpin.unlock();
}

void releaseMemberTable(MemberTable* table) {
    if (table == nullptr) return;
    table->clearValues();
    returnMemberTable(table);
}

void releaseGoingMemberTable(MemberTable* table, const gcObject* owner) {
    if (table == nullptr) return;
    table->releaseGoingValues(owner);
    returnMemberTable(table);
}

// ---- member tables ------------------------------------------------------------------------------

namespace {
// The header alone, as an object's table starts.
void initHeader(MemberTable* t, uint16_t storage) {
    t->slotCount = 0;
    t->kind = 0;
    t->storage = storage;
#ifdef QUARN_DEBUG_SUPPORT
    t->names = nullptr;
    t->namesBorrowed = 0;
#endif
}
}  // namespace

void MemberTable::init() {
    initHeader(this, 0);
    store() = Store{nullptr, nullptr, 0, 0};
}

void MemberTable::appendSlot(ValueSlot* slot) {
    Store& st = store();
    if (slotCount >= st.slotCapacity) {
        uint32_t capacity = 2 * slotCount + 1;
        st.slots = static_cast<ValueSlot**>(std::realloc(st.slots, capacity * sizeof(ValueSlot*)));
        st.slotCapacity = capacity;
    }
    st.slots[slotCount++] = slot;
}

void MemberTable::allocate(uint64_t n) {
    auto* block = static_cast<uint64_t*>(std::malloc(8 + n * sizeof(ValueSlot)));
    block[0] = n;
    Store& st = store();
    st.values = reinterpret_cast<ValueSlot*>(block + 1);
    for (uint64_t i = 0; i < n; ++i) new (&st.values[i]) ValueSlot;
    st.valueCount = uint32_t(n);
    if (st.slotCapacity < n) {
        st.slots = static_cast<ValueSlot**>(std::realloc(st.slots, n * sizeof(ValueSlot*)));
        st.slotCapacity = uint32_t(n);
    }
}

void MemberTable::addSymbolSlot(VMRuntime* runtime, const char* path, uint64_t length) {
    runtime->addSymbol(path, length, int32_t(slotCount));
    ValueSlot* v = &store().values[slotCount];
    v->markShared();
    appendSlot(v);
}

uint64_t MemberTable::load(VMRuntime* runtime, const uint8_t* table, uint64_t length, bool isStatic) {
    if (length < TABLE_HEADER) return length;
    kind = uint16_t(readU32(table));
    uint32_t n = readU32(table + 4);
    uint64_t bytes = TABLE_HEADER + ENTRY_SIZE * n;
    if (bytes > length) return length;
#ifdef QUARN_DEBUG_SUPPORT
    names = static_cast<MemberName*>(std::calloc(n ? n : 1, sizeof(MemberName)));
    uint32_t named = 0;
#endif
    if (!isStatic) {
        allocate(n);
        slotCount = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = table + TABLE_HEADER + ENTRY_SIZE * i;
        uint32_t type = readU32(e);
        const uint8_t* value = e + 32;
        switch (type) {
            case ENTRY_VARIABLE:
#ifdef QUARN_DEBUG_SUPPORT
                names[named++] = entryName(e);
#endif
                if (!isStatic) {
                    MemberName path = entryPath(e);
                    addSymbolSlot(runtime, path.text, path.length);
                } else {
                    appendSlot(reinterpret_cast<ValueSlot*>(const_cast<uint8_t*>(value + readI64(value))));
                }
                break;
            case ENTRY_CLASS_REFERENCE:
            case ENTRY_TEMPLATE_CLASS: {
                // The entry names the nested class's record; the member is the
                // slot that record publishes its class in.  A template keeps
                // no record of its own (the value is 0) and so no slot.
#ifdef QUARN_DEBUG_SUPPORT
                names[named++] = entryName(e);
#endif
                ValueSlot* target = nullptr;
                if (int64_t v = readI64(value)) target = Class::publishedSlot(const_cast<uint8_t*>(value + v));
                writeI64(const_cast<uint8_t*>(value), int64_t(reinterpret_cast<uintptr_t>(target)));
                appendSlot(target);
                break;
            }
            default:
                break;
        }
    }
    return bytes;
}

namespace {
// Gives the object's table t (values in place, kind and names set) the
// members of the class's table: each value owned by the object, a nested
// class's member a binding of it to the object, every other one shared.
// Only a member holding an object can hold a class: the kind, read without
// the slot's lock, spares the locked test for every other one.
// The member of a nested class: a binding of it to the object; false,
// nothing done, for any other member.
[[gnu::noinline]] bool bindNestedMember(const ValueSlot* from, ValueSlot& v, gcObject* owner) {
    VMRuntime* runtime = nullptr;
    if (from->holdsClass() && owner && owner->heap()) runtime = owner->heap()->runtime;
    if (runtime == nullptr) return false;
    Instance* binding = runtime->newInstance();
    if (binding) {
        binding->bindTo(static_cast<Object*>(owner), *from);
        v.setObjectRef(binding);
        binding->dropRootReference();
    }
    return true;
}

QUARN_FORCE_INLINE inline void fillMember(const ValueSlot* from, ValueSlot& v, gcObject* owner) {
    v.setOwner(owner);
    if (from && from->kind() == VT_OBJECT && bindNestedMember(from, v, owner)) return;
    v.markShared();
}

void fillObjectTable(const MemberTable& source, MemberTable* t, gcObject* owner) {
    ValueSlot* values = t->values();
    ValueSlot** list = t->slotList();
    const uint32_t n = source.slotCount;
    for (uint32_t i = 0; i < n; ++i) {
        ValueSlot& v = values[i];
        fillMember(source.slot(int32_t(i)), v, owner);
        if (list) list[i] = &v;
    }
    t->slotCount = n;
}
}  // namespace

MemberTable* MemberTable::cloneFor(Context*, ValueSlot& result) {
    MemberTable* t = newSizedMemberTable(slotCount);
    if (t == nullptr) return nullptr;
    t->kind = kind;
#ifdef QUARN_DEBUG_SUPPORT
    t->names = names;
    t->namesBorrowed = 1;
#endif
    fillObjectTable(*this, t, result.object());
    return t;
}

void MemberTable::fillNestedMember(const ValueSlot* from, ValueSlot& v, gcObject* owner) {
    new (&v) ValueSlot;
    fillMember(from, v, owner);
}

void MemberTable::declareNames([[maybe_unused]] const char* const* list, uint32_t count) {
    allocate(count);
#ifdef QUARN_DEBUG_SUPPORT
    names = static_cast<MemberName*>(std::calloc(count ? count : 1, sizeof(MemberName)));
#endif
    slotCount = 0;
    Store& st = store();
    for (uint32_t i = 0; i < count; ++i) {
        st.values[i].markShared();
#ifdef QUARN_DEBUG_SUPPORT
        names[i] = {list[i], std::strlen(list[i])};
#endif
        appendSlot(&st.values[i]);
    }
    st.valueCount = count;
}

void MemberTable::clearValues() {
    ValueSlot* v = values();
    const uint32_t n = valueCount();
    for (uint64_t i = 0; i < n; ++i) v[i].clear();
    slotCount = 0;
}

void MemberTable::releaseGoingValues(const gcObject* owner) {
    ValueSlot* v = values();
    const uint32_t n = valueCount();
    for (uint32_t i = 0; i < n; ++i) {
        ValueSlot& s = v[i];
        const uint8_t f = s.flags;
        if ((f & ValueSlot::KIND_MASK) < VT_STRING) {
            s.setKind(VT_VOID);
            continue;
        }
        // Taken out as takeOut does, in line: a going object's members are
        // let go one after the other, every one through here.
        const uint8_t k = f & ValueSlot::KIND_MASK;
        const uint64_t payload = s.payload;
        gcObject* const held = s.owner;
        if (k == VT_STRING) s.length = 0;
        s.payload = 0;
        s.flags = uint8_t(f & ~(ValueSlot::KIND_MASK | ValueSlot::BORROWED));
        if ((f & ValueSlot::BORROWED) != 0 || (k != VT_STRING && k != VT_OBJECT)) continue;
        // An edge of the owner's own: the set lost it already.
        if (k == VT_OBJECT && held == owner) {
            gcObject::dropOwned(reinterpret_cast<gcObject*>(uintptr_t(payload)));
            continue;
        }
        PendingRelease old{payload, held, k};
        old.run();
    }
    slotCount = 0;
}

void MemberTable::destroy() {
    if (isInline()) {
        // The values are the object's block: nothing of theirs to free.
        ValueSlot* v = values();
        for (uint64_t i = 0, n = valueCount(); i < n; ++i) v[i].~ValueSlot();
        slotCount = 0;
    } else {
        Store& st = store();
        if (st.values) {
            for (uint64_t i = 0; i < st.valueCount; ++i) st.values[i].~ValueSlot();
            if (!storage) std::free(reinterpret_cast<uint64_t*>(st.values) - 1);
        }
        st.values = nullptr;
        st.valueCount = 0;
        if (!storage) std::free(st.slots);
        st.slots = nullptr;
        slotCount = st.slotCapacity = 0;
    }
#ifdef QUARN_DEBUG_SUPPORT
    if (!namesBorrowed) std::free(names);
    names = nullptr;
#endif
}

// ---- method tables ------------------------------------------------------------------------------

void MethodTable::init() {
    kind = 0;
    entries = nullptr;
    quiet = nullptr;
    count = capacity = 0;
    bySymbol = new nystl::nyrbtree<nystl::nymapitem<uint32_t, void*>>(nystl::nyrb_array_alloc, nystl::nyrb_array_free);
}

void MethodTable::add(VMRuntime* runtime, uint32_t symbol, void* record) {
    bySymbol->insert({symbol, record}, true);
    if (count >= capacity) {
        uint32_t grown = 2 * count + 1;
        entries = static_cast<void**>(std::realloc(entries, grown * sizeof(void*)));
        quiet = static_cast<QuietNative*>(std::realloc(static_cast<void*>(quiet), grown * sizeof(QuietNative)));
        capacity = grown;
    }
    entries[count] = record;
    quiet[count] = nullptr;
    runtime->setSymbolValue(symbol, int32_t(count));
    ++count;
}

void* MethodTable::addNative(VMRuntime* runtime, uint32_t symbol, NativeFunction function) {
    void* stub = makeNativeStub(function);
    add(runtime, symbol, stub);
    quiet[count - 1] = quietNativeOf(function);
    return stub;
}

void* MethodTable::findBySymbol(uint32_t symbol) const {
    auto* n = bySymbol->find(symbol);
    return n ? n->element.value : nullptr;
}

uint64_t MethodTable::load(VMRuntime* runtime, Class*, uint8_t* table, uint64_t length) {
    if (length < TABLE_HEADER) return length;
    kind = readU32(table);
    uint32_t n = readU32(table + 4);
    uint64_t bytes = TABLE_HEADER + ENTRY_SIZE * n;
    if (bytes > length) return length;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = table + TABLE_HEADER + ENTRY_SIZE * i;
        MemberName path = entryPath(e);
        int64_t symbol = runtime->symbolIndex(path.text, path.length);
        uint8_t* value = e + 32;
        const bool added = readU32(e) == ENTRY_FUNCTION;
        if (added) {
            runtime->setSymbolPointer(symbol, value);
            add(runtime, uint32_t(symbol), value);
        }
        uint32_t op = readU32(value);
        // A built-in interface's method that a program class leaves to the
        // interface is a native record like any other: it leads to the
        // interface's native, or to none when the key has no function.
        if (op == RECORD_SYSCALL || op == RECORD_INTERFACE) {
            NativeFunction f = runtime->resolveNative(readI64(value + 8));
            runtime->setSymbolPointer(symbol, reinterpret_cast<void*>(f));
            writeI64(value + 8, int64_t(uintptr_t(reinterpret_cast<void*>(f))) - int64_t(uintptr_t(value)) - 28);
            if (added) quiet[count - 1] = quietNativeOf(f);
        }
    }
    return bytes;
}

void MethodTable::destroy() {
    delete bySymbol;
    bySymbol = nullptr;
    std::free(entries);
    entries = nullptr;
    std::free(static_cast<void*>(quiet));
    quiet = nullptr;
    count = capacity = 0;
}

// ---- native call stubs --------------------------------------------------------------------------

void* makeNativeStub(NativeFunction function) {
    auto* stub = static_cast<uint8_t*>(std::malloc(16));
    uint32_t opcode = RECORD_SYSCALL, operandKind = OPK_OFFSET;
    std::memcpy(stub, &opcode, 4);
    std::memcpy(stub + 4, &operandKind, 4);
    // Unsigned arithmetic: a missing native (null) must come back as null.
    uint64_t offset = uint64_t(uintptr_t(reinterpret_cast<void*>(function))) - uint64_t(uintptr_t(stub)) - 28;
    std::memcpy(stub + 8, &offset, 8);
    stubs.push_back(stub);
    return stub;
}

void freeNativeStubs() {
    for (void* s : stubs) std::free(s);
    stubs.clear();
}

uint64_t nativeStubCount() { return stubs.count; }
const nystl::nyvector<void*>& nativeStubList() { return stubs; }

}  // namespace quarnvm
