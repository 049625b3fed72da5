// Arrays: element storage packed by element type (strings and objects in
// value slots), multi-dimensional allocation from the frame stack, element
// reads and converting writes, range copies and the array-class tests.  Empty
// arrays also serve as array classes: the element class of a
// multi-dimensional array, cached on the innermost element class per depth.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "nystring.h"
#include "object.h"

namespace quarnvm {

class Array final : public Object {
public:
    void* data = nullptr;
    ValueSlot length;        // element count (64-bit), owned by the array
    ValueSlot elementClass;  // class object of the elements, owned by the array
    uint8_t external = 0;    // storage belongs to someone else: neither freed nor counted
    // The spin word over the element slots of a text or object array: an
    // access to one of them (a copy out with its count taken, a store) holds
    // it while more than one thread runs program code, so that no thread
    // reads a reference another one is letting go (holdElements,
    // memberhold.h).  It lies in the padding after external.
    mutable std::atomic<uint8_t> elementSpin{0};

    static constexpr uint8_t EXACT_TYPE = EXACT_ARRAY;
    Array();
    ~Array() override;

    // Storage for count elements of the type (plus a spare one); primitive
    // elements are left as allocated.
    bool allocate(Context* ctx, uint32_t elementType, int64_t count);
    // The array of `level` + 1 dimensions whose lengths lie on the frame stack
    // (outermost first, innermost on top).
    bool allocateMulti(Context* ctx, int32_t level, uint32_t elementType, ValueSlot* classSlot);
    // The two array-allocation instructions: without and with initial values.
    bool allocateFromFrame(Context* ctx);
    bool allocateAndFill(Context* ctx);
    bool setElementClass(Context* ctx, int32_t depth, ValueSlot& classSlot);
    bool initStrings(Context* ctx, uint32_t elementType, const nystl::nystring* texts, uint64_t count);
    bool initFromBytes(Context* ctx, uint32_t elementType, const uint8_t* bytes, uint64_t byteLength);
    // The buffer (from malloc) becomes the array's storage, without copying.
    bool wrapBuffer(Context* ctx, uint32_t elementType, void* buffer, uint64_t byteLength);
    void adoptBuffer(uint32_t elementType, void* buffer, uint64_t count);
    void adoptForeignBuffer(uint32_t elementType, void* buffer, uint64_t count);
    // Forgets borrowed storage: the array reads as length 0 with no storage
    // afterwards, and whoever still holds it never reaches the bytes again.
    // Owned storage is left alone.
    void detachForeignBuffer();

    bool readElement(Context* ctx, int64_t index, ValueSlot& result);
    // An index operand as a number: integer kinds by their width and sign
    // (an int -1 is -1, not 4294967295), anything else by its payload.
    static int64_t indexValue(const ValueSlot& index) {
        uint8_t k = index.kind();
        return k >= VT_BYTE && k <= VT_LONG ? index.integerValue() : int64_t(index.payload);
    }
    bool readElementAt(Context* ctx, const ValueSlot& index, ValueSlot& result);
    // The value slot of a string or object element in range, else null.
    const ValueSlot* elementSlot(int64_t index) const {
        return holdsSlots() && index >= 0 && uint64_t(index) < elementCount() ? &slots()[index] : nullptr;
    }
    bool writeElement(Context* ctx, const ValueSlot& index, const ValueSlot& value);
    // Element `index` (inside the array) of a text or object array copied
    // into result, and value stored into it, each as assign copies, under
    // the element hold: what the element or result held goes after it.
    void copySlotOut(Context* ctx, uint64_t index, ValueSlot& result) const;
    void storeSlot(Context* ctx, uint64_t index, const ValueSlot& value);
    // The element spin word taken (waiting while another thread holds it)
    // and let go; see elementSpin.
    QUARN_FORCE_INLINE void lockElements() const {
        uint8_t free = 0;
        if (!elementSpin.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            waitForSpinWord(elementSpin);
    }
    QUARN_FORCE_INLINE void unlockElements() const { elementSpin.store(0, std::memory_order_release); }
    // The element slots of a text or object array its maker fills before
    // any other code can reach it (each unshared and empty, as allocate
    // leaves them); null for an array of any other kind.
    ValueSlot* slotsToFill() { return holdsSlots() ? slots() : nullptr; }
    // The compound element assignments (arrayelements.cpp): result := the
    // value the instruction leaves, as the scalar operation gives it.
    void incrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result);
    void decrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result);
    void shlElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void shrElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void addElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void subElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void mulElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void divElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void modElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void andElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void orElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    void xorElement(Context* ctx, const ValueSlot& index, const ValueSlot& value, ValueSlot& result);
    // Copies count elements of source, from sourceIndex on, to destinationIndex on.
    virtual bool copyRange(Context* ctx, Object* source, int64_t sourceIndex, int64_t destinationIndex,
                           int64_t count);

    // Every object an element slot holds, for the collector's marking
    // (element slots keep no edges in the array's set: see
    // gcObject::ELEMENT_OWNER_BIT).  Called with every element writer
    // held at the heap's gate or out by the solo right; the storage is
    // published with a release store once built, and its first word before
    // the slots counts those made.
    template <typename F>
    void forEachElementObject(F&& f) const {
        void* d = __atomic_load_n(&data, __ATOMIC_ACQUIRE);
        if (d == nullptr || (type != VT_STRING && type != VT_OBJECT)) return;
        const auto* s = static_cast<const ValueSlot*>(d);
        const uint64_t made = static_cast<const uint64_t*>(d)[-1];
        for (uint64_t i = 0; i < made; ++i)
            if (s[i].kind() == VT_OBJECT) f(reinterpret_cast<gcObject*>(uintptr_t(s[i].payload)));
    }

    uint64_t elementCount() const {
        const uint8_t f = length.flags;
        if (f == VT_LONG) return uint64_t(std::max<int64_t>(0, int64_t(length.payload)));
        if (f == VT_INT) return uint64_t(std::max<int64_t>(0, int32_t(uint32_t(length.payload))));
        const int64_t n = length.kind() == VT_LONG ? length.asLong() : length.integerValue();
        return n < 0 ? 0 : uint64_t(n);
    }
    // Bytes per element of a type; 0 for types without storage.
    static uint32_t elementSize(uint32_t type);
#ifdef QUARN_DEBUG_SUPPORT
    // Process-wide bytes of owned element storage.
    static int64_t storageBytes();
#endif

    void recycle(VMRuntime* runtime) override;
    void clearReferences() override;
    bool isArray() override { return true; }
    void* arrayData() override { return data; }
    ValueSlot* fieldRef(int32_t level, int32_t index) override;
    bool isArrayOf(Context* ctx, const ValueSlot& classSlot, int32_t depth) override;
    bool inheritsFrom(Object* target) override;

private:
    bool makeStorage(uint32_t elementType, int64_t count, bool zeroed);
    // Takes a buffer as storage: owned (freed with the array) unless foreign.
    void adopt(uint32_t elementType, void* buffer, uint64_t count, bool foreign);
    void releaseStorage();
    void setTypeClass(Context* ctx, uint32_t elementType);
    ValueSlot* slots() const { return static_cast<ValueSlot*>(data); }
    // String and object storage is always a block of value slots.
    bool holdsSlots() const { return (type == VT_STRING || type == VT_OBJECT) && data != nullptr; }
};

// The largest element storage an array may ask for, in bytes; beyond it the
// allocation raises OutOfMemoryException.  A host that runs untrusted
// programs in its own process (the image fuzz target) lowers it.
extern uint64_t arrayStorageLimit;

}  // namespace quarnvm
