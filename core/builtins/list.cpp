// List: the generic doubly linked list of quarn programs.  The registrar
// makes the template and its nested iterator template; template resolution
// calls instantiateList for each element type a build names, and the class
// made then gets the hidden record field and the ten methods below.  Each
// such class names the iterator class of the same element type, which is
// the one template resolution gives `List.Iterator<T>`, whichever of the two
// a program names first.
#include "builtindecls.h"

namespace {

// The element type and the iterator class of the same element type.
constexpr BuiltinType T_ELEMENT = boundType(0);
constexpr BuiltinType T_ITERATOR = boundType(1);

const BuiltinMethodRow kListMethods[] = {
    {"size", T_INT, {}},
    {"List", T_VOID, {}},
    {"add", T_VOID, {{T_ELEMENT, "object"}}},
    {"insert", T_VOID, {{T_ITERATOR, "pos"}, {T_ELEMENT, "object"}}},
    {"remove", T_VOID, {{T_ITERATOR, "index"}}},
    {"clear", T_VOID, {}},
    {"iterator", T_ITERATOR, {}},
    {"pollLast", T_ELEMENT, {}},
    {"pollHead", T_ELEMENT, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

ObjectHandle<ClassObject> declareListClass(CompileContext* context) {
    ObjectHandle<ClassObject> list = createBuiltinTemplate(BUILTIN_LIST, 0, 1, instantiateList);
    ObjectHandle<ClassObject> iterator = declareListIteratorClass(context, list);
    declareBuiltinClassToContext(context, list, iterator);
    return list;
}

void instantiateList(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                     AstNode node) {
    if (typeArgs.count == 0) return;
    ObjectHandle<ClassObject> list = createBuiltinInstance(builtinListClass, typeArgs, 1);
    declareListMembers(context, list, typeArgs, node);
    completeBuiltinInstance(list);
    out = list;
}

void declareListMembers(CompileContext* context, const ObjectHandle<ClassObject>& list, IRResultVector& typeArgs,
                        const AstNode& node) {
    if (list.empty() || typeArgs.count == 0) return;
    ObjectHandle<ClassObject> iterator = builtinInstanceFor(context, builtinListIteratorClass, typeArgs, node);
    // Field 0: the address of the list's native record.
    addBuiltinField(list, "!obj", T_LONG);
    const ObjectHandle<IRObject> bound[] = {typeArgs.data[0].object, ObjectHandle<IRObject>(iterator)};
    declareBuiltinMethods(context, list, kListMethods, BoundTypes{bound, 2});
}
