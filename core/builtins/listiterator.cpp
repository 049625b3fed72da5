// List.Iterator: a position in a List, nested in the List template.  Its
// instances are made for one element type each, by template resolution or
// by the List class of the same element type, and carry two hidden fields:
// the list walked and the address of the iterator's cursor.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_ELEMENT = boundType(0);

const BuiltinMethodRow kListIteratorMethods[] = {
    {"hasNext", T_BOOL, {}},
    {"next", T_ELEMENT, {}},
    {"hasPrevious", T_BOOL, {}},
    {"set", T_VOID, {{T_ELEMENT, "object"}}},
    {"get", T_ELEMENT, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

ObjectHandle<ClassObject> declareListIteratorClass(CompileContext*, const ObjectHandle<ClassObject>& list) {
    ObjectHandle<ClassObject> iterator =
        createBuiltinTemplate(BUILTIN_LIST_ITERATOR, 0, 1, instantiateListIterator);
    // The owner makes the full name "/List/Iterator", the text template
    // resolution forms the key of `List.Iterator<T>` from.
    iterator->setResult(IRResult(ObjectHandle<IRObject>(list)));
    return iterator;
}

void instantiateListIterator(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                             AstNode) {
    if (typeArgs.count == 0) return;
    ObjectHandle<ClassObject> iterator = createBuiltinInstance(builtinListIteratorClass, typeArgs, 1);
    declareListIteratorMembers(context, iterator, typeArgs);
    completeBuiltinInstance(iterator);
    out = iterator;
}

void declareListIteratorMembers(CompileContext* context, const ObjectHandle<ClassObject>& iterator,
                                IRResultVector& typeArgs) {
    if (iterator.empty() || typeArgs.count == 0) return;
    // Field 0 holds the List walked, field 1 the address of the cursor.
    addBuiltinField(iterator, "ownner", T_LONG);
    addBuiltinField(iterator, "obj", T_LONG);
    const ObjectHandle<IRObject> bound[] = {typeArgs.data[0].object};
    declareBuiltinMethods(context, iterator, kListIteratorMethods, BoundTypes{bound, 1});
}
