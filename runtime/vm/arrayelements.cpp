// The compound element assignments of the array instructions: one element
// changes in place, computed in the element's own width, and register 0
// receives the result with the element's kind.  Elements and operands of
// kinds an operation does not handle leave both the element and register 0
// as they were.
#include <cstring>

#include "array.h"
#include "context.h"
#include "elementrules.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// The element's address after the index check (raised when outside the
// array), or null when the array has no storage.
uint8_t* elementAt(Context* ctx, Array* a, const ValueSlot& indexSlot) {
    int64_t index = Array::indexValue(indexSlot);
    if (index < 0 || uint64_t(index) >= a->elementCount()) {
        ctx->raiseIndexOutOfBounds(a, index);
        return nullptr;
    }
    if (a->data == nullptr) return nullptr;
    return static_cast<uint8_t*>(a->data) + uint64_t(index) * Array::elementSize(a->type);
}

element::Value valueOf(const ValueSlot& v) { return {v.payload, v.kind()}; }

// One compound operation on the element: a zero divisor raises and changes
// nothing; otherwise the element and register 0 change as the rules say.
void compound(Context* ctx, Array* a, const ValueSlot& index, const ValueSlot& v, element::Compound op,
              ValueSlot& result) {
    uint8_t* p = elementAt(ctx, a, index);
    if (p == nullptr) return;
    const element::Value operand = valueOf(v);
    if (element::zeroDivisor(op, a->type, operand)) {
        ctx->raiseDivByZero();
        return;
    }
    element::Value r;
    if (element::compound(op, a->type, p, operand, r)) result.setScalar(r.kind, r.bits);
}

void step(Context* ctx, Array* a, const ValueSlot& index, int64_t delta, int prefix, ValueSlot& result) {
    uint8_t* p = elementAt(ctx, a, index);
    element::Value r;
    if (p != nullptr && element::step(a->type, p, delta, prefix != 0, r)) result.setScalar(r.kind, r.bits);
}

}  // namespace

void Array::incrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    step(ctx, this, index, 1, prefix, result);
}

void Array::decrementElement(Context* ctx, const ValueSlot& index, int prefix, ValueSlot& result) {
    step(ctx, this, index, -1, prefix, result);
}

void Array::shlElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::SHL, result);
}
void Array::shrElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::SHR, result);
}
void Array::addElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::ADD, result);
}
void Array::subElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::SUB, result);
}
void Array::mulElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::MUL, result);
}
void Array::divElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::DIV, result);
}
void Array::modElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::MOD, result);
}
void Array::andElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::AND, result);
}
void Array::orElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::OR, result);
}
void Array::xorElement(Context* ctx, const ValueSlot& index, const ValueSlot& v, ValueSlot& result) {
    compound(ctx, this, index, v, element::XOR, result);
}

}  // namespace quarnvm
