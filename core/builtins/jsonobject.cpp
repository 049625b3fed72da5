// JsonObject: a JSON object in quarn programs, derived from JsonNode.  Rows 0
// to 5 take the places of JsonNode's abstract methods; the rest follow.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_JSON_NODE{&builtinJsonNodeClass};
constexpr BuiltinType T_JSON_OBJECT{&builtinJsonObjectClass};
constexpr BuiltinType T_JSON_ARRAY{&builtinJsonArrayClass};

// Positions follow the rows here too: the two constructors are 6 and 7, the getters with a key 8
// to 11, and those without one, which read the node itself, 12 to 15. Each put (21 to 26) is typed
// to return a JsonObject, while JsonArray's return nothing.
const BuiltinMethodRow kJsonObjectMethods[] = {
    {"isArray", T_BOOL, {}},
    {"next", T_JSON_NODE, {}},
    {"prev", T_JSON_NODE, {}},
    {"child", T_JSON_NODE, {}},
    {"clone", T_JSON_NODE, {}},
    {"getName", T_STRING, {}},
    {"JsonObject", T_NONE, {}},
    {"JsonObject", T_NONE, {{T_STRING, "text"}}},
    {"getInt", T_INT, {{T_STRING, "key"}}},
    {"getDouble", T_DOUBLE, {{T_STRING, "key"}}},
    {"getBool", T_BOOL, {{T_STRING, "key"}}},
    {"getString", T_STRING, {{T_STRING, "key"}}},
    {"getInt", T_INT, {}},
    {"getDouble", T_DOUBLE, {}},
    {"getBool", T_BOOL, {}},
    {"getString", T_STRING, {}},
    {"getArray", T_JSON_ARRAY, {{T_STRING, "key"}}},
    {"get", T_JSON_NODE, {{T_STRING, "key"}}},
    {"isNull", T_BOOL, {{T_STRING, "key"}}},
    {"has", T_BOOL, {{T_STRING, "key"}}},
    {"remove", T_BOOL, {{T_STRING, "key"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_INT, "val"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_DOUBLE, "val"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_BOOL, "val"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_STRING, "val"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_JSON_ARRAY, "val"}}},
    {"put", T_JSON_OBJECT, {{T_STRING, "key"}, {T_JSON_OBJECT, "val"}}},
    {"equals", T_BOOL, {{T_JSON_NODE, "key"}}},
    {"toString", T_STRING, {{T_BOOL, "format"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

// JsonNode has to be declared before this runs, since its handle serves both as the base and as a
// type in the rows. Only JsonObject is returned; JsonArray is reached through
// builtinJsonArrayClass.
ObjectHandle<ClassObject> declareJsonClasses(CompileContext* context) {
    // Both objects exist before JsonObject's methods name JsonArray; JsonArray
    // gets its base and members afterwards (declareJsonArrayClass).
    prepareBuiltinClass(BUILTIN_JSON_OBJECT);
    prepareBuiltinClass(BUILTIN_JSON_ARRAY);
    // Completing JsonArray here gives it no methods yet, but its handle can already serve as the
    // type of getArray and of one put overload.
    completeBuiltinClass(BUILTIN_JSON_ARRAY, 0);
    ObjectHandle<ClassObject> object = completeBuiltinClass(BUILTIN_JSON_OBJECT, 0);
    // As with JsonArray, the base precedes the members so that rows 0 to 5 take over the inherited
    // positions.
    object->inheritFrom(ObjectHandle<IRObject>(builtinJsonNodeClass));
    declareJsonObjectMembers(context, object);
    return object;
}

void declareJsonObjectMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kJsonObjectMethods);
}
