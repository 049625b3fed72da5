// The element operations the interpreter's array instructions call: creation
// from the frame stack or constant bytes, loads, stores and the compound
// element assignments.  One-dimensional arrays of primitives, strings and
// objects; the element class and multi-dimensional arrays belong with the
// array storage itself.
#include <new>

#include "context.h"
#include "instance.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

uint32_t elementSize(uint32_t type) {
    switch (type) {
        case VT_BYTE:
        case VT_BOOL: return 1;
        case VT_CHAR:
        case VT_SHORT: return 2;
        case VT_INT: return 4;
        case VT_LONG:
        case VT_DOUBLE: return 8;
        default: return 0;
    }
}

bool slotElements(uint32_t type) { return type == VT_STRING || type == VT_OBJECT; }

void raiseIndex(Context* ctx, Array* a, int64_t index) {
    char text[160];
    std::snprintf(text, sizeof text, "object = 0x%08X , type = %d, length of array  = %lld, access index = %lld",
                  unsigned(reinterpret_cast<uintptr_t>(a)), int(a->type), (long long)a->elementCount(),
                  (long long)index);
    ctx->raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), text);
}

// Reads element i into the slot in the element's kind.
void loadElement(Array* a, int64_t i, ValueSlot& out) {
    const uint8_t* p = static_cast<const uint8_t*>(a->data);
    switch (a->type) {
        case VT_BYTE: out.setByte(p[i]); return;
        case VT_BOOL: out.setBool(p[i]); return;
        case VT_CHAR: out.setChar(reinterpret_cast<const uint16_t*>(p)[i]); return;
        case VT_SHORT: out.setShort(reinterpret_cast<const int16_t*>(p)[i]); return;
        case VT_INT: out.setInt(reinterpret_cast<const int32_t*>(p)[i]); return;
        case VT_LONG: out.setLong(reinterpret_cast<const int64_t*>(p)[i]); return;
        case VT_DOUBLE: out.setDouble(reinterpret_cast<const double*>(p)[i]); return;
        case VT_STRING:
        case VT_OBJECT: out.assign(static_cast<ValueSlot*>(a->data)[i]); return;
        default: return;
    }
}

// Stores the value converted to the element type.
void storeElement(Array* a, int64_t i, const ValueSlot& v) {
    uint8_t k = v.kind();
    if (slotElements(a->type)) {
        static_cast<ValueSlot*>(a->data)[i].assign(v);
        return;
    }
    if (k < VT_BYTE || k > VT_BOOL) return;
    if (a->type == VT_BOOL) {
        if (k == VT_BOOL) static_cast<uint8_t*>(a->data)[i] = uint8_t(v.payload);
        return;
    }
    int64_t n = 0;
    double d = 0;
    if (k == VT_DOUBLE) {
        d = v.asDouble();
        n = a->type == VT_LONG ? truncateToInt64(d) : int64_t(truncateToInt32(d));
    } else {
        n = k == VT_BOOL ? int64_t(uint8_t(v.payload)) : v.integerValue();
        d = double(n);
    }
    uint8_t* p = static_cast<uint8_t*>(a->data);
    switch (a->type) {
        case VT_BYTE: p[i] = uint8_t(n); return;
        case VT_CHAR:
        case VT_SHORT: reinterpret_cast<uint16_t*>(p)[i] = uint16_t(n); return;
        case VT_INT: reinterpret_cast<int32_t*>(p)[i] = int32_t(n); return;
        case VT_LONG: reinterpret_cast<int64_t*>(p)[i] = n; return;
        case VT_DOUBLE: reinterpret_cast<double*>(p)[i] = d; return;
        default: return;
    }
}

bool checkIndex(Context* ctx, Array* a, const ValueSlot& index, int64_t* i) {
    *i = int64_t(index.payload);
    if (*i < 0 || uint64_t(*i) >= a->elementCount() || a->data == nullptr) {
        raiseIndex(ctx, a, *i);
        return false;
    }
    return true;
}

// Element op= value through a temporary in the element's kind.
template <typename Op>
void compound(Context* ctx, Array* a, const ValueSlot& index, Op op, ValueSlot& result) {
    int64_t i;
    if (!checkIndex(ctx, a, index, &i)) return;
    ValueSlot e, r;
    loadElement(a, i, e);
    bool raisedBefore = ctx->unwinding;
    op(e, r);
    if (ctx->unwinding == raisedBefore || !ctx->unwinding) storeElement(a, i, e);
    if (r.kind() != VT_VOID) result.assign(r);
    e.clear();
    r.clear();
}

}  // namespace

bool Array::allocate(Context* ctx, uint32_t elementType, int64_t count) {
    if (count < 0 || (elementSize(elementType) == 0 && !slotElements(elementType))) {
        ctx->raise(keptClass(KEPT_OUT_OF_MEMORY), nullptr);
        return false;
    }
    setType(elementType);
    if (slotElements(elementType)) {
        auto* block = static_cast<uint64_t*>(std::malloc(8 + uint64_t(count + 1) * sizeof(ValueSlot)));
        if (block == nullptr) return false;
        block[0] = uint64_t(count + 1);
        auto* slots = reinterpret_cast<ValueSlot*>(block + 1);
        for (int64_t i = 0; i <= count; ++i) {
            new (&slots[i]) ValueSlot;
            slots[i].setOwner(this);
        }
        data = slots;
        dataBytes = uint64_t(count + 1) * sizeof(ValueSlot);
    } else {
        dataBytes = uint64_t(count + 1) * elementSize(elementType);
        data = std::calloc(1, dataBytes);
        if (data == nullptr) return false;
    }
    lengthSlot.setLong(count);
    return true;
}

bool Array::allocateFromFrame(Context* ctx) {
    Closesure* fs = ctx->frameStack;
    uint64_t marker = fs->count;
    while (marker > 0 && fs->slots[marker - 1].kind() != VT_WORD) --marker;
    if (marker == 0) return false;
    uint64_t dimensions = fs->count - marker;
    if (dimensions != 1) {
        ctx->raise(keptClass(KEPT_OUT_OF_MEMORY), nullptr);
        return false;
    }
    uint32_t type = uint32_t(fs->slots[marker - 1].payload);
    int64_t length = int32_t(uint32_t(fs->slots[fs->count - 1].payload));
    if (!allocate(ctx, type, length)) return false;
    // The lengths, the type word and the class slot below it.
    fs->truncate(marker >= 2 ? marker - 2 : 0);
    return true;
}

bool Array::allocateAndFill(Context* ctx) {
    int64_t values = ctx->operandValue(0);
    Closesure* fs = ctx->frameStack;
    // The initial values lie above the allocation's own operands.
    if (values < 0 || uint64_t(values) > fs->count) return false;
    uint64_t first = fs->count - uint64_t(values);
    uint64_t saved = fs->count;
    fs->count = uint32_t(first);
    bool ok = allocateFromFrame(ctx);
    uint64_t below = fs->count;
    // Move the values down over the popped allocation operands.
    for (int64_t i = 0; ok && i < values; ++i) {
        ValueSlot index;
        index.setLong(i);
        ok = writeElement(ctx, index, fs->slots[first + uint64_t(i)]);
    }
    fs->count = uint32_t(saved);
    if (ok) {
        for (uint64_t i = first; i < saved; ++i) fs->slots[i].clear();
        fs->count = uint32_t(below);
    }
    return ok;
}

bool Array::initFromBytes(Context*, uint32_t elementType, const uint8_t* bytes, uint64_t length) {
    setType(elementType);
    data = std::malloc(length + 1);
    if (data == nullptr) return false;
    std::memcpy(data, bytes, length);
    dataBytes = length + 1;
    uint32_t size = elementSize(elementType);
    lengthSlot.setLong(size ? int64_t(length / size) : 0);
    return true;
}

bool Array::readElementAt(Context* ctx, const ValueSlot& index, ValueSlot& result) {
    int64_t i;
    if (!checkIndex(ctx, this, index, &i)) return false;
    loadElement(this, i, result);
    return true;
}

bool Array::writeElement(Context* ctx, const ValueSlot& index, const ValueSlot& value) {
    int64_t i;
    if (!checkIndex(ctx, this, index, &i)) return false;
    storeElement(this, i, value);
    return true;
}

void Array::incrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    compound(ctx, this, index,
             [&](ValueSlot& e, ValueSlot& r) { prefix ? ValueSlot::preIncrement(e, r) : ValueSlot::postIncrement(e, r); },
             result);
}

void Array::decrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    compound(ctx, this, index,
             [&](ValueSlot& e, ValueSlot& r) { prefix ? ValueSlot::preDecrement(e, r) : ValueSlot::postDecrement(e, r); },
             result);
}

#define QUARN_ELEMENT_OP(NAME, CALL)                                                                  \
    void Array::NAME(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {  \
        compound(ctx, this, index, [&](ValueSlot& e, ValueSlot& r) { CALL; }, result);               \
    }
QUARN_ELEMENT_OP(shlElement, ValueSlot::shiftLeftAssign(e, int32_t(v.integerValue()), r))
QUARN_ELEMENT_OP(shrElement, ValueSlot::shiftRightAssign(e, int32_t(v.integerValue()), r))
QUARN_ELEMENT_OP(addElement, ValueSlot::addAssign(e, v, r))
QUARN_ELEMENT_OP(subElement, ValueSlot::subtractAssign(e, v, r))
QUARN_ELEMENT_OP(mulElement, ValueSlot::multiplyAssign(e, v, r))
QUARN_ELEMENT_OP(divElement, ValueSlot::divideAssign(e, ctx, v, r))
QUARN_ELEMENT_OP(modElement, ValueSlot::moduloAssign(e, ctx, v.integerValue(), r))
QUARN_ELEMENT_OP(andElement, ValueSlot::bitAndAssign(e, v.integerValue(), r))
QUARN_ELEMENT_OP(orElement, ValueSlot::bitOrAssign(e, v.integerValue(), r))
QUARN_ELEMENT_OP(xorElement, ValueSlot::bitXorAssign(e, v.integerValue(), r))
#undef QUARN_ELEMENT_OP

}  // namespace quarnvm
