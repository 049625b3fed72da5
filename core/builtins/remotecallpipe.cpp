// RemoteCallPipe<S, C>: the remote-call object.  S is the interface of the
// local object that answers the peer's calls, C the interface of the peer,
// whose methods a program calls on the pipe itself.  Each instantiation
// gets C's methods redeclared at positions 0 .. n-1 (each bound to the
// runtime's client stub of that position), fillers up to position 255 and
// the nine methods of the pipe at 256 .. 264, so every instance shares the
// native keys of class 51.
//
// Creating a pipe pushes two byte tables before the constructor call, the
// remote-call signatures of S and then of C; the runtime's constructor takes
// them off again and learns from them how to pack and answer each method.
#include <array>
#include <utility>

#include "builtindecls.h"
#include "compilecontext.h"
#include "resourcetable.h"

namespace {

constexpr char kNotInterface[] = "RCP模板参数必须为接口";
constexpr char kFirstNotLong[] = "RCP模板要求第一个参数必须为long类型";
constexpr char kTooManyMethods[] = "RCP接口的方法数量不能超过256";
constexpr char kNotTransferable[] = "接口中的方法类型与参数类型必须全为Pod类型或者Object类型";

// Remote methods an instance can have: one client stub per position.
constexpr uint64_t kStubPositions = 256;

// The stubs the declarations point at: 256 distinct functions that do
// nothing.  Only their presence matters to the compiler (a present entry
// makes a native method); the runtime binds its own stubs by key.
template <size_t K>
void emptyStub() {}

using StubFn = void (*)();

template <size_t... K>
constexpr std::array<StubFn, sizeof...(K)> makeStubs(std::index_sequence<K...>) {
    return {&emptyStub<K>...};
}

const BuiltinType T_ASYNC_OUTPUT{&builtinAsyncOutputClass};
const BuiltinType T_ASYNC_INPUT{&builtinAsyncInputClass};
const BuiltinType T_EVENT_HANDLER{&builtinRcpEventHandlerClass};
constexpr BuiltinType T_LOCAL = boundType(0);

// Ordinals 256 .. 264, in this order.
const BuiltinMethodRow kFixedMethods[] = {
    {"RemoteCallPipe", T_NONE, {}},
    {"create", T_BOOL,
     {{T_ASYNC_OUTPUT, "output"}, {T_EVENT_HANDLER, "handler"}, {T_LOCAL, "local"}, {T_BOOL, "bServer"}}},
    {"startForServer", T_INT, {}},
    {"startForClient", T_INT, {{T_LONG, "context"}, {T_INT, "timeout"}}},
    {"ping", T_INT, {}},
    {"remoteTimeMillis", T_LONG, {}},
    {"getAsyncDirectInput", T_ASYNC_INPUT, {}},
    {"close", T_VOID, {}},
    {"finalize", T_VOID, {}},
};

// The class a type argument stands for, through any entries that stand for
// another; null for what is no class.
ClassObject* classOf(const ObjectHandle<IRObject>& type) {
    ObjectHandle<IRObject> t = type;
    for (int depth = 0; depth < 8 && !t.empty() && t->isProxy(); ++depth) {
        ObjectHandle<IRObject> next = t->target();
        if (next.empty()) break;
        t = next;
    }
    return t.empty() ? nullptr : dynamic_cast<ClassObject*>(t.get());
}

bool isInterfaceType(const ObjectHandle<IRObject>& type) {
    return !type.empty() && type->isInterface() && classOf(type) != nullptr;
}

// A method without parameters passes; otherwise its first parameter must be
// declared long itself.
bool firstParameterIsLong(const ObjectHandle<IRObject>& method) {
    if (method->paramCount() == 0) return true;
    ObjectHandle<IRObject> first = method->param(0);
    ObjectHandle<IRObject> type = first.empty() ? ObjectHandle<IRObject>() : first->typeOf();
    return !type.empty() && !builtinLongClass.empty() && isBuiltin(type.get(), builtinLongClass);
}

uint64_t methodCount(const ObjectHandle<IRObject>& type) {
    ClassObject* c = classOf(type);
    if (!c) return 0;
    c->ensureMembers();
    return c->instanceMethods->members.count;
}

// The type argument entries of the instance, S then C.
ObjectHandle<IRObject> typeArgument(const ObjectHandle<ClassObject>& instance, uint64_t i) {
    if (instance->typeParameters->members.count <= i) return ObjectHandle<IRObject>();
    return instance->typeParameters->members.data[i];
}

}  // namespace

const void* RcpMethodStubTable[256] = {};

void initRcpMethodStubTable() {
    static const std::array<StubFn, 256> stubs = makeStubs(std::make_index_sequence<256>());
    for (size_t k = 0; k < stubs.size(); ++k) RcpMethodStubTable[k] = reinterpret_cast<const void*>(stubs[k]);
}

ObjectHandle<ClassObject> declareRemoteCallPipeClass(CompileContext*) {
    return createBuiltinTemplate(BUILTIN_REMOTE_CALL_PIPE, 0, 2, instantiateRemoteCallPipe);
}

void instantiateRemoteCallPipe(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                               AstNode node) {
    if (typeArgs.count < 2) return;
    ObjectHandle<ClassObject> pipe = createBuiltinInstance(builtinRemoteCallPipeClass, typeArgs, 2);
    OperandSlot ignored;
    pipe->bindTypeParameter(ignored, nystl::nystring("!_S"), typeArgs.data[0].object);
    pipe->bindTypeParameter(ignored, nystl::nystring("!_C"), typeArgs.data[1].object);
    pipe->setCheckCallback(rcpCreationHook);
    declareRemoteCallPipeMembers(context, pipe, typeArgs, node);
    completeBuiltinInstance(pipe);
    out = pipe;
}

void declareRemoteCallPipeMembers(CompileContext* context, const ObjectHandle<ClassObject>& pipe,
                                  IRResultVector& typeArgs, const AstNode& node) {
    if (pipe.empty() || typeArgs.count < 2) return;
    const ObjectHandle<IRObject> local = typeArgs.data[0].object;
    const ObjectHandle<IRObject> remote = typeArgs.data[1].object;

    if (!isInterfaceType(local)) {
        context->reportError(kNotInterface, node);
        return;
    }
    classOf(local)->ensureMembers();
    const Container& localMethods = classOf(local)->instanceMethods.read();
    for (uint64_t i = 0; i < localMethods.members.count; ++i) {
        const ObjectHandle<IRObject>& m = localMethods.members.data[i];
        if (!m.empty() && m->isAbstract() && !firstParameterIsLong(m)) {
            context->reportError(kFirstNotLong, node);
            return;
        }
    }
    // The runtime keeps 256 method kinds per interface and has 256 stubs.
    if (methodCount(local) > kStubPositions) {
        context->reportError(kTooManyMethods, node);
        return;
    }
    if (!isInterfaceType(remote)) {
        context->reportError(kNotInterface, node);
        return;
    }
    const uint64_t n = methodCount(remote);
    if (n > kStubPositions) {
        context->reportError(kTooManyMethods, node);
        return;
    }

    pipe->inheritFrom(remote);
    const Container& remoteMethods = classOf(remote)->instanceMethods.read();
    for (uint64_t k = 0; k < n; ++k) {
        const ObjectHandle<IRObject> m = remoteMethods.members.data[k];
        if (m.empty() || !m->isAbstract()) continue;
        if (!firstParameterIsLong(m)) {
            context->reportError(kFirstNotLong, node);
            return;
        }
        MethodDescriptor d;
        d.name = m->name();
        d.returnType = m->typeOf();
        const uint64_t count = m->paramCount();
        for (uint64_t p = 0; p < count && p < 32; ++p) d.parameters[p] = m->param(p);
        d.parameterCount = int32_t(count < 32 ? count : 32);
        d.nativeEntry = RcpMethodStubTable[k];
        declareMethodTable(context, pipe, &d, 1);
        d.destroy();
    }

    addBuiltinField(pipe, "!obj", T_LONG);

    for (uint64_t k = n; k < kStubPositions; ++k) {
        MethodDescriptor d;
        d.name.init_format("$method_%d", int(k));
        d.nativeEntry = RcpMethodStubTable[k];
        d.isFinal = 1;
        declareMethodTable(context, pipe, &d, 1);
        d.destroy();
    }

    const ObjectHandle<IRObject> bound[] = {local};
    declareBuiltinMethods(context, pipe, kFixedMethods, BoundTypes{bound, 1});
}

void rcpCreationHook(CompileContext* context, ObjectHandle<ClassObject> pipe, IRResult& code, AstNode node) {
    if (pipe.empty()) return;
    for (uint64_t i = 0; i < 2; ++i) {
        ClassObject* type = classOf(typeArgument(pipe, i));
        uint64_t length = 0;
        uint8_t* table = type ? type->methodSignatureTable(length) : nullptr;
        if (table == nullptr) {
            context->reportError(kNotTransferable, node);
            return;
        }
        OperandSlot resource =
            context->resources->findOrAdd(context, nystl::nystring(""), RESOURCE_DATA, table, length, node);
        delete[] table;
        qvircode push(1);
        push.opcode = OP_PUSH;
        push.operand(0) = resource;
        code.emitCopy(push, currentScopeOwner(context), node);
    }
}
