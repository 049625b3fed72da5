/*
 * Narrows a name's candidates to a single entry. The kind-based entry points funnel into one pass
 * that tallies matches per storage group, then scans the groups in rank order; the
 * convertible-type search runs its own loop. Results point into the caller's vector, so they last
 * only while its elements stay in place.
 */
#include "candidateselect.h"

#include "opcodes.h"

namespace {

int32_t priorityOf(const OperandSlot& operand) {
    // Only the low byte decides; the rank indexes the four-element tallies in selectForKindList,
    // so a new rank must enlarge them.
    switch (operand.kind & 0xFF) {
    case 7:  // stack slot
        return 0;
    case 12:  // object member
        return 1;
    case 14:  // method relative to this
        return 2;
    default:
        return 3;
    }
}

}  // namespace

int32_t IRResultList::selectForKindList(IRResultVector& candidates, const int32_t* kinds, int32_t count,
                                        IRResult** out) {
    IRResult* first[4] = {nullptr, nullptr, nullptr, nullptr};
    uint64_t found[4] = {0, 0, 0, 0};
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        if (c.object.empty()) continue;
        for (int32_t k = 0; k < count; ++k) {
            if (!c.object->isKind(kinds[k])) continue;
            int32_t group = priorityOf(c.operand);
            if (found[group]++ == 0) first[group] = &c;
        }
    }
    for (int group = 0; group < 4; ++group) {
        // Tallies of {2, 1, 0, 0} skip the two stack slots and choose the member.
        if (found[group] == 1) {
            if (out) *out = first[group];
            return SELECT_CHOSEN;
        }
    }
    // On failure out is left unwritten.
    return SELECT_NONE;
}

int32_t IRResultList::selectForType(IRResultVector& candidates, int32_t kind, IRResult** out) {
    return selectForKindList(candidates, &kind, 1, out);
}

int32_t selectCandidateByKind(IRResultVector& candidates, int32_t firstKind, int32_t secondKind, IRResult** out) {
    // Equal kinds would count each match twice, giving SELECT_NONE.
    const int32_t kinds[2] = {firstKind, secondKind};
    return IRResultList::selectForKindList(candidates, kinds, 2, out);
}

int32_t IRResultList::selectConvertibleVariable(IRResultVector& candidates, const ObjectHandle<IRObject>& type,
                                                IRResult** out) {
    if (type.empty()) return SELECT_NOT_CONVERTIBLE;
    ObjectHandle<IRObject> target = type->target();
    int32_t code = SELECT_NOT_CONVERTIBLE;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        if (c.object.empty() || !c.object->isKind(KIND_VARIABLE)) continue;
        ObjectHandle<IRObject> valueType = c.object->typeOf();
        if (valueType.empty() || !valueType->acceptsType(target, true)) continue;
        // No break here: a later match overwrites an earlier one.
        if (out) *out = &c;
        code = SELECT_CHOSEN;
    }
    return code;
}
