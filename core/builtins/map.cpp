// Map: the generic ordered map of quarn programs.  The registrar makes the
// template and its nested iterator template; template resolution calls
// instantiateMap for each pair of key and value types a build names, and
// the class made then gets the hidden record field and the thirteen methods
// below.  Each such class names the iterator class of the same types, the
// one template resolution gives `Map.Iterator<K,V>`, whichever of the two a
// program names first.
//
// The runtime orders keys by their kind (numbers by value, texts by length
// and then bytes) and an object key by calling the key class's own ">",
// "<" and "==" methods.  Which methods those are is settled when a program
// constructs a map: the construction check pushes their positions in the
// key class's method table before the constructor call, and the
// constructor takes them off again.
#include "builtindecls.h"
#include "compilecontext.h"

namespace {

// The key and value types and the iterator class of the same types.
constexpr BuiltinType T_KEY = boundType(0);
constexpr BuiltinType T_VALUE = boundType(1);
constexpr BuiltinType T_ITERATOR = boundType(2);

const BuiltinMethodRow kMapMethods[] = {
    {"size", T_INT, {}},
    {"Map", T_VOID, {}},
    {"put", T_VOID, {{T_KEY, "key"}, {T_VALUE, "value"}}},
    {"get", T_VALUE, {{T_KEY, "index"}}},
    {"findAsc", T_VALUE, {{T_KEY, "index"}, {T_BOOL, "bIgnoreEqu"}}},
    {"findDesc", T_VALUE, {{T_KEY, "index"}, {T_BOOL, "bIgnoreEqu"}}},
    {"containsKey", T_BOOL, {{T_KEY, "key"}}},
    {"remove", T_VOID, {{T_KEY, "key"}}},
    {"remove", T_VOID, {{T_ITERATOR, "iter"}}},
    {"clear", T_VOID, {}},
    {"iterator", T_ITERATOR, {}},
    {"find", T_ITERATOR, {{T_KEY, "index"}}},
    {"finalize", T_VOID, {}},
};

// The operators a key class must have, in the order their positions are
// pushed (the constructor pops them in reverse).
const char* const kKeyOperators[] = {">", "<", "==", "!="};

constexpr char kNoOperators[] = "模板参数对象没有重载 < > == != 运算符";
constexpr char kNotBool[] = "模板参数对象的 < > == != 运算符返回值不为 bool 类型";
constexpr char kWrongParameter[] = "模板参数对象的 < > == != 运算符参数不符";
constexpr char kAmbiguous[] = "模板参数对象的 < > == != 存在多个不明确的选择";

// Keys the runtime compares by their kind, without any method of theirs:
// the numbers and String, by type identity.  (Object would accept a number
// too, yet its keys have no kind the runtime can compare.)
bool comparedByKind(const ObjectHandle<IRObject>& key) {
    const ObjectHandle<ClassObject>* kinds[] = {&builtinByteClass, &builtinCharClass,   &builtinShortClass,
                                                &builtinIntClass,  &builtinLongClass,   &builtinDoubleClass,
                                                &builtinStringClass};
    for (const ObjectHandle<ClassObject>* kind : kinds)
        if (!kind->empty() && key->sameType(ObjectHandle<IRObject>(*kind))) return true;
    return false;
}

void emitPush(CompileContext* context, IRResult& code, int32_t value) {
    code.emitCopy(qvircode::makePushInt(value), currentScopeOwner(context), AstNode());
}

// Gives the context its candidate list back however the check ends.
struct HeldResults {
    CompileContext* context;
    IRResultVector held;
    explicit HeldResults(CompileContext* c) : context(c) { context->takeResults(held); }
    ~HeldResults() {
        context->clearResults();
        context->takeResults(held);
    }
};

}  // namespace

void bindMapTypes(const ObjectHandle<ClassObject>& cls, IRResultVector& typeArgs) {
    OperandSlot ignored;
    cls->bindTypeParameter(ignored, nystl::nystring("!_k"), typeArgs.data[0].object);
    cls->bindTypeParameter(ignored, nystl::nystring("!_v"), typeArgs.data[1].object);
}

ObjectHandle<ClassObject> declareMapClass(CompileContext* context) {
    ObjectHandle<ClassObject> map = createBuiltinTemplate(BUILTIN_MAP, 0, 2, instantiateMap);
    ObjectHandle<ClassObject> iterator = declareMapIteratorClass(context, map);
    declareBuiltinClassToContext(context, map, iterator);
    return map;
}

void instantiateMap(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                    AstNode node) {
    if (typeArgs.count < 2) return;
    ObjectHandle<ClassObject> map = createBuiltinInstance(builtinMapClass, typeArgs, 2);
    bindMapTypes(map, typeArgs);
    map->setCheckCallback(checkMapKeyOperators);
    declareMapMembers(context, map, typeArgs, node);
    completeBuiltinInstance(map);
    out = map;
}

void declareMapMembers(CompileContext* context, const ObjectHandle<ClassObject>& map, IRResultVector& typeArgs,
                       const AstNode& node) {
    if (map.empty() || typeArgs.count < 2) return;
    ObjectHandle<ClassObject> iterator = builtinInstanceFor(context, builtinMapIteratorClass, typeArgs, node);
    // Field 0: the address of the map's native record.
    addBuiltinField(map, "!obj", T_LONG);
    const ObjectHandle<IRObject> bound[] = {typeArgs.data[0].object, typeArgs.data[1].object,
                                            ObjectHandle<IRObject>(iterator)};
    declareBuiltinMethods(context, map, kMapMethods, BoundTypes{bound, 3});
}

bool selectMapKeyOperator(CompileContext* context, const ObjectHandle<IRObject>& key, OperandSlot& chosen) {
    IRResultVector candidates;
    context->takeResults(candidates);
    if (candidates.count == 0 || candidates.data[0].object.empty()) {
        context->reportError(kNoOperators, AstNode());
        return false;
    }
    const IRResult& first = candidates.data[0];
    ObjectHandle<IRObject> returns = first.object->typeOf();
    if (returns.empty() || builtinBoolClass.empty() ||
        !ObjectHandle<IRObject>(builtinBoolClass)->acceptsType(returns, true)) {
        context->reportError(kNotBool, AstNode());
        return false;
    }
    // An operator without parameters has nothing to take the other key.
    ObjectHandle<IRObject> parameter = first.object->paramCount() ? first.object->param(0) : ObjectHandle<IRObject>();
    ObjectHandle<IRObject> parameterType = parameter.empty() ? ObjectHandle<IRObject>() : parameter->typeOf();
    if (parameterType.empty() || !key->acceptsType(parameterType, true)) {
        context->reportError(kWrongParameter, AstNode());
        return false;
    }
    chosen = first.operand;
    if (candidates.count > 1) {
        context->reportError(kAmbiguous, AstNode());
        return false;
    }
    return true;
}

void checkMapKeyOperators(CompileContext* context, ObjectHandle<ClassObject> map, IRResult& code, AstNode node) {
    if (map.empty() || map->typeParameters->members.count == 0) return;
    ObjectHandle<IRObject> key = map->typeParameters->members.data[0];
    if (key.empty()) return;
    // The target of the nested type's entry, when the entry stands for it.
    if (key->isProxy() && !key->target().empty()) key = key->target();
    if (comparedByKind(key)) {
        for (size_t i = 0; i < sizeof kKeyOperators / sizeof kKeyOperators[0]; ++i) emitPush(context, code, 0);
        return;
    }
    HeldResults held(context);
    for (const char* name : kKeyOperators) {
        key->findOwnMembers(context, ObjectHandle<IRObject>(), nullptr, 2, 0, nystl::nystring(name), node);
        OperandSlot chosen;
        if (!selectMapKeyOperator(context, key, chosen)) return;
        emitPush(context, code, int32_t(uint32_t(uint64_t(chosen.value) & 0xFFFFFFFFu)));
        context->clearResults();
    }
}
