// Identifiers of the built-in classes (0: a class of the program).
#pragma once

#include <cstdint>

enum BuiltinClassId : int32_t {
    BUILTIN_NONE = 0,
#define QUARN_BUILTIN_CLASS(number, name, text, handle) BUILTIN_##name = number,
#include "builtinids.def"
    BUILTIN_ID_END,  // one past the highest identifier (the table lists them in order)
};

// Value type codes of the built-in types, written as a class record's podid.
enum ValueTypeCode : int32_t {
    VALUE_NONE = 0,
    VALUE_BYTE = 1,
    VALUE_CHAR = 2,
    VALUE_SHORT = 3,
    VALUE_INT = 4,
    VALUE_LONG = 5,
    VALUE_DOUBLE = 6,
    VALUE_BOOL = 7,
    VALUE_STRING = 8,
    VALUE_OBJECT = 10,
    VALUE_POINTER = 11,
};
