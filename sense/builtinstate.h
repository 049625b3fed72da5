// The built-in classes of one analysis, moved out of the compiler core's
// process-wide handles and back.  Every analysis creates a complete set of
// built-in classes in those handles; a project that adopts the analysis
// takes them over (the handles end empty), and gives them back only while
// the analysis is torn down, so that each project's model keeps its own.
#pragma once

#include <array>

#include "qvsmartcore.h"

inline constexpr int kBuiltinStateSlots = 61;

// One slot per process-wide built-in class handle, in a fixed order shared
// by the three operations below.
struct BuiltinState {
    std::array<ObjectHandle<ClassObject>, kBuiltinStateSlots> slots;
};

// The process-wide handle of slot i (0-based).
ObjectHandle<ClassObject>& builtinStateHandle(int slot);

// Each handle's reference moves into its slot (releasing what the slot
// held); the handles end empty.
void saveBuiltinState(BuiltinState& state);
// Each slot's reference moves into its handle (releasing what the handle
// held); the slots end empty.
void restoreBuiltinState(BuiltinState& state);
// Empties every handle.
void clearBuiltinState();
