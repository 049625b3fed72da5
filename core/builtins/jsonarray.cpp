// JsonArray: a JSON array in quarn programs, derived from JsonNode.  Its
// class object is made with JsonObject's; rows 0 to 5 take the places of
// JsonNode's abstract methods.
#include "builtindecls.h"

namespace {

// The descriptor holds the address of the class handle, not the class itself, so the table can
// refer to a class that does not exist yet; the handle only has to be filled by the time the rows
// are declared.
constexpr BuiltinType T_JSON_NODE{&builtinJsonNodeClass};
constexpr BuiltinType T_JSON_ARRAY{&builtinJsonArrayClass};

// No row is static, so a row's index is its instance position: the constructor is 6 and finalize
// 30. The put overloads taking an index are 15 to 20, and those taking only a value repeat the
// same value types in the same order at 21 to 26. A new row in between would shift every later
// position.
const BuiltinMethodRow kJsonArrayMethods[] = {
    {"isArray", T_BOOL, {}},
    {"next", T_JSON_NODE, {}},
    {"prev", T_JSON_NODE, {}},
    {"child", T_JSON_NODE, {}},
    {"clone", T_JSON_NODE, {}},
    {"getName", T_STRING, {}},
    {"JsonArray", T_NONE, {}},
    {"getInt", T_INT, {{T_INT, "index"}}},
    {"getDouble", T_DOUBLE, {{T_INT, "key"}}},
    {"getBool", T_BOOL, {{T_INT, "key"}}},
    {"getString", T_STRING, {{T_INT, "key"}}},
    {"getArray", T_JSON_ARRAY, {{T_INT, "key"}}},
    {"get", T_JSON_NODE, {{T_INT, "key"}}},
    {"isNull", T_BOOL, {{T_INT, "key"}}},
    {"remove", T_BOOL, {{T_INT, "key"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_INT, "val"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_DOUBLE, "val"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_BOOL, "val"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_STRING, "val"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_JSON_ARRAY, "val"}}},
    {"put", T_VOID, {{T_INT, "key"}, {T_JSON_NODE, "val"}}},
    {"put", T_VOID, {{T_INT, "val"}}},
    {"put", T_VOID, {{T_DOUBLE, "val"}}},
    {"put", T_VOID, {{T_BOOL, "val"}}},
    {"put", T_VOID, {{T_STRING, "val"}}},
    {"put", T_VOID, {{T_JSON_ARRAY, "val"}}},
    {"put", T_VOID, {{T_JSON_NODE, "val"}}},
    {"equals", T_BOOL, {{T_JSON_ARRAY, "key"}}},
    {"toString", T_STRING, {{T_BOOL, "format"}}},
    {"length", T_INT, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

// Fetches the class object that declareJsonClasses has already made rather than creating one, so
// that function must run first; without it the handle is empty and is returned unchanged.
ObjectHandle<ClassObject> declareJsonArrayClass(CompileContext* context) {
    ObjectHandle<ClassObject> array = builtinJsonArrayClass;
    if (array.empty()) return array;
    // The base must be set before the members, so that the first six rows find JsonNode's methods
    // to replace.
    array->inheritFrom(ObjectHandle<IRObject>(builtinJsonNodeClass));
    declareJsonArrayMembers(context, array);
    return array;
}

void declareJsonArrayMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kJsonArrayMethods);
}
