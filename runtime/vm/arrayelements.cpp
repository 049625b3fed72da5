// The compound element assignments of the array instructions: the element
// is read in its own kind, the operation works on that value, and the result
// is stored back converted to the element type.
#include "array.h"
#include "context.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Element op= value through a temporary in the element's kind.
template <typename Op>
void compound(Context* ctx, Array* a, const ValueSlot& index, Op op, ValueSlot& result) {
    ValueSlot e, r;
    if (!a->readElementAt(ctx, index, e)) return;
    bool raisedBefore = ctx->unwinding;
    op(e, r);
    if (ctx->unwinding == raisedBefore || !ctx->unwinding) a->writeElement(ctx, index, e);
    if (r.kind() != VT_VOID) result.assign(r);
    e.clear();
    r.clear();
}

}  // namespace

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
