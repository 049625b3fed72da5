// JsonNode: the common base of JsonObject and JsonArray and the type of every
// node whose kind is not fixed.  Its six methods are abstract; both
// subclasses redeclare them with natives at the same positions.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_JSON_NODE{&builtinJsonNodeClass};

const BuiltinMethodRow kJsonNodeMethods[] = {
    {"isArray", T_BOOL, {}, 0, NativeEntry::None},
    {"next", T_JSON_NODE, {}, 0, NativeEntry::None},
    {"prev", T_JSON_NODE, {}, 0, NativeEntry::None},
    {"child", T_JSON_NODE, {}, 0, NativeEntry::None},
    {"clone", T_JSON_NODE, {}, 0, NativeEntry::None},
    {"getName", T_STRING, {}, 0, NativeEntry::None},
};

}  // namespace

ObjectHandle<ClassObject> declareJsonNodeClass(CompileContext* context) {
    // No flag: JsonNode is abstract only through its methods.
    ObjectHandle<ClassObject> node = createBuiltinClass(BUILTIN_JSON_NODE, 0);
    declareJsonNodeMembers(context, node);
    return node;
}

void declareJsonNodeMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kJsonNodeMethods);
}
