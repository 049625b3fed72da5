// Map.Iterator: a position in a Map, nested in the Map template.  Its
// instances are made for one key and value type each, by template
// resolution or by the Map class of the same types, and carry two hidden
// fields: the map walked and the address of the iterator's cursor.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_KEY = boundType(0);
constexpr BuiltinType T_VALUE = boundType(1);

const BuiltinMethodRow kMapIteratorMethods[] = {
    {"hasNext", T_BOOL, {}},
    {"next", T_VOID, {}},
    {"hasPrevious", T_BOOL, {}},
    {"getKey", T_KEY, {}},
    {"getValue", T_VALUE, {}},
    // The value's parameter is called "key": programs see that name.
    {"setValue", T_VOID, {{T_VALUE, "key"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

ObjectHandle<ClassObject> declareMapIteratorClass(CompileContext*, const ObjectHandle<ClassObject>& map) {
    ObjectHandle<ClassObject> iterator = createBuiltinTemplate(BUILTIN_MAP_ITERATOR, 0, 2, instantiateMapIterator);
    // The owner makes the full name "/Map/Iterator", the text template
    // resolution forms the key of `Map.Iterator<K,V>` from.
    iterator->setResult(IRResult(ObjectHandle<IRObject>(map)));
    return iterator;
}

void instantiateMapIterator(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                            AstNode) {
    if (typeArgs.count < 2) return;
    ObjectHandle<ClassObject> iterator = createBuiltinInstance(builtinMapIteratorClass, typeArgs, 2);
    bindMapTypes(iterator, typeArgs);
    declareMapIteratorMembers(context, iterator, typeArgs);
    completeBuiltinInstance(iterator);
    out = iterator;
}

void declareMapIteratorMembers(CompileContext* context, const ObjectHandle<ClassObject>& iterator,
                               IRResultVector& typeArgs) {
    if (iterator.empty() || typeArgs.count < 2) return;
    // Field 0 holds the Map walked, field 1 the address of the cursor.
    addBuiltinField(iterator, "ownner", T_LONG);
    addBuiltinField(iterator, "obj", T_LONG);
    const ObjectHandle<IRObject> bound[] = {typeArgs.data[0].object, typeArgs.data[1].object};
    declareBuiltinMethods(context, iterator, kMapIteratorMethods, BoundTypes{bound, 2});
}
