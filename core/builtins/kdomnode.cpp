// KDomNode: an XML document or one of its nodes or attributes.  Fifteen
// instance natives; the peer field "!obj" is instance field 0 and takes no
// method position, so createPINode is 2 and finalize 14.  `attribute`
// answers the first attribute as a KDomNode, which `getName`, `getValue`
// and `next` then walk.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_KDOM_NODE{&builtinKDomNodeClass};

const BuiltinMethodRow kKDomNodeMethods[] = {
    {"KDomNode", T_NONE, {}},
    {"KDomNode", T_NONE, {{T_STRING, "text"}}},
    {"createPINode", T_KDOM_NODE, {{T_STRING, "name"}}},
    {"createNode", T_KDOM_NODE, {{T_STRING, "name"}}},
    {"createCommentNode", T_KDOM_NODE, {{T_STRING, "comment"}}},
    {"put", T_KDOM_NODE, {{T_STRING, "key"}, {T_STRING, "value"}}},
    {"putAttribute", T_BOOL, {{T_STRING, "name"}, {T_STRING, "text"}}},
    {"child", T_KDOM_NODE, {{T_STRING, "name"}}},
    {"next", T_KDOM_NODE, {{T_STRING, "name"}}},
    {"removeNode", T_BOOL, {{T_KDOM_NODE, "node"}}},
    {"getValue", T_STRING, {}},
    {"getName", T_STRING, {}},
    {"attribute", T_KDOM_NODE, {}},
    {"toString", T_STRING, {{T_BOOL, "bFormat"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareKDomNodeMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kKDomNodeMethods);
}
