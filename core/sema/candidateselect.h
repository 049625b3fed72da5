// Choosing one candidate of a name by where its value lives: a stack slot
// before an object member before a method before everything else, the first
// of these groups that holds exactly one candidate.  A group with several
// candidates is passed over, never reported, so a unique candidate of a
// later group still wins.
#pragma once

#include <cstdint>

#include "irobject.h"

// Answers of the selection family.
enum SelectionCode : int32_t { SELECT_CHOSEN = 0, SELECT_NOT_CONVERTIBLE = 108, SELECT_NONE = 150 };

struct IRResultList {
    // Among the candidates whose object is of the kind; out points into the list.
    static int32_t selectForType(IRResultVector& candidates, int32_t kind, IRResult** out);
    // The same over several kinds; a candidate of two of them counts twice.
    static int32_t selectForKindList(IRResultVector& candidates, const int32_t* kinds, int32_t count, IRResult** out);
    // The last variable-like candidate whose type converts implicitly to
    // the type; SELECT_NOT_CONVERTIBLE when none does.
    static int32_t selectConvertibleVariable(IRResultVector& candidates, const ObjectHandle<IRObject>& type,
                                             IRResult** out);
};

// The same over two kinds (class or array type when resolving type names).
int32_t selectCandidateByKind(IRResultVector& candidates, int32_t firstKind, int32_t secondKind, IRResult** out);
