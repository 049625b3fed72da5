// The block sizes of the runtime's six object pools, in the order of the
// pools.  The debug shell's objects carry what the debugger reads and its
// blocks keep the sizes its heap statistics report; the release shell's
// blocks are the sizes of its own, smaller objects.  The number of pools and
// their order are the same in both.
#pragma once
#include <cstdint>

#include "array.h"
#include "context.h"
#include "instance.h"
#include "object.h"
#include "vmclass.h"

namespace quarnvm {

#ifdef QUARN_DEBUG_SUPPORT
constexpr uint64_t OBJECT_BLOCK = 160, ARRAY_BLOCK = 240, CLASS_BLOCK = 304, INSTANCE_BLOCK = 256,
                   CONTEXT_BLOCK = 864, CLOSURE_BLOCK = 176;
#else
constexpr uint64_t OBJECT_BLOCK = sizeof(Object), ARRAY_BLOCK = sizeof(Array), CLASS_BLOCK = sizeof(Class),
                   INSTANCE_BLOCK = sizeof(Instance), CONTEXT_BLOCK = sizeof(Context),
                   CLOSURE_BLOCK = sizeof(Closesure);
#endif

static_assert(sizeof(Object) <= OBJECT_BLOCK, "Object fits its pool block");
static_assert(sizeof(Array) <= ARRAY_BLOCK, "Array fits its pool block");
static_assert(sizeof(Class) <= CLASS_BLOCK, "Class fits its pool block");
static_assert(sizeof(Instance) <= INSTANCE_BLOCK, "Instance fits its pool block");
static_assert(sizeof(Context) <= CONTEXT_BLOCK, "Context fits its pool block");
static_assert(sizeof(Closesure) <= CLOSURE_BLOCK, "Closesure fits its pool block");

}  // namespace quarnvm
