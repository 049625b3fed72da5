// The built-in class registry: every class of the system library, created in
// one fixed order at the start of each build.  The order matters: a class
// exists before the declarations that name it (a base before its derived
// classes, AsyncOutput and AsyncInput before either is declared, JsonNode
// before JsonObject), and a nested class is declared, with its outer class
// as owner, before the outer class.
//
// A class whose members are not declared yet exists here with its
// identifier, name, flags, base and owner; its members function (or, for a
// generic class, its instantiation callback) goes into its row.
#include "builtindecls.h"

namespace {

enum RowFlag : uint32_t {
    ROW_FINAL = CLASS_FINAL,
    ROW_INTERFACE = CLASS_INTERFACE,
    // Nested in the class of the row above; declared with it as owner.
    ROW_NESTED = 4,
    // The class object is made, bare, together with the other prepared
    // classes when the first of them is reached, so that each can name the
    // others before any is declared.
    ROW_PREPARED = 8,
};

struct RegistryRow {
    BuiltinClassId id;
    uint32_t flags = 0;
    uint32_t typeParameters = 0;  // > 0: a generic class
    BuiltinClassId base = BUILTIN_NONE;
    BuiltinMembersFn members = nullptr;
    // A class made by a registrar of its own (flags, base and members are
    // then the registrar's business).
    BuiltinRegistrarFn registrar = nullptr;
    IRObject::InstantiateFn instantiate = nullptr;
};

const RegistryRow kRegistry[] = {
    {BUILTIN_VECTOR, 0, 0, BUILTIN_NONE, nullptr, declareVectorClass},
    {BUILTIN_LIST, 0, 0, BUILTIN_NONE, nullptr, declareListClass},
    {BUILTIN_LIST_ITERATOR, ROW_NESTED},  // made and declared by declareListClass
    {BUILTIN_MAP, 0, 0, BUILTIN_NONE, nullptr, declareMapClass},
    {BUILTIN_MAP_ITERATOR, ROW_NESTED},  // made and declared by declareMapClass
    {BUILTIN_STREAM, ROW_INTERFACE, 0, BUILTIN_NONE, declareStreamMembers},
    {BUILTIN_PATTERN, 0, 0, BUILTIN_NONE, nullptr, declarePatternClass},
    {BUILTIN_PATTERN_RESULT, ROW_NESTED},  // made and declared by declarePatternClass
    {BUILTIN_HTTP_REQUEST, 0, 0, BUILTIN_NONE, declareHttpRequestMembers},
    {BUILTIN_ASYNC_OUTPUT, ROW_INTERFACE | ROW_PREPARED, 0, BUILTIN_NONE, declareAsyncOutputMembers},
    {BUILTIN_ASYNC_INPUT, ROW_INTERFACE | ROW_PREPARED, 0, BUILTIN_NONE, declareAsyncInputMembers},
    {BUILTIN_INET_ADDRESS, 0, 0, BUILTIN_NONE, declareInetAddressMembers},
    {BUILTIN_UNSI, 0, 0, BUILTIN_NONE, declareUnsiMembers},
    {BUILTIN_MATH, ROW_FINAL, 0, BUILTIN_NONE, declareMathMembers},
    {BUILTIN_BASE64, ROW_FINAL, 0, BUILTIN_NONE, declareBase64Members},
    {BUILTIN_JSON_NODE, 0, 0, BUILTIN_NONE, nullptr, declareJsonNodeClass},
    {BUILTIN_JSON_OBJECT, 0, 0, BUILTIN_NONE, nullptr, declareJsonClasses},
    {BUILTIN_JSON_ARRAY, 0, 0, BUILTIN_NONE, nullptr, declareJsonArrayClass},
    // TimerTask is a top-level class (programs derive from `TimerTask`),
    // declared before Timer, whose `schedule` rows name it.
    {BUILTIN_TIMER_TASK, ROW_INTERFACE, 0, BUILTIN_NONE, declareTimerTaskMembers},
    {BUILTIN_TIMER, 0, 0, BUILTIN_NONE, declareTimerMembers},
    {BUILTIN_STREAM_SOCKET, 0, 0, BUILTIN_STREAM, declareStreamSocketMembers},
    {BUILTIN_DGRAM_SOCKET, 0, 0, BUILTIN_NONE, declareDgramSocketMembers},
    {BUILTIN_PROCESS, 0, 0, BUILTIN_NONE, declareProcessMembers},
    {BUILTIN_KREGULAR, 0, 0, BUILTIN_NONE, nullptr, declareKRegularClass},
    {BUILTIN_KREGULAR_RESULT, ROW_NESTED},  // made and declared by declareKRegularClass
    {BUILTIN_CRYPTO, ROW_FINAL, 0, BUILTIN_NONE, declareCryptoMembers},
    {BUILTIN_ZIP_FILE, ROW_FINAL, 0, BUILTIN_NONE, declareZipFileMembers},
    {BUILTIN_ZIP_ENTRY, ROW_FINAL, 0, BUILTIN_NONE, declareZipEntryMembers},
    {BUILTIN_ZIP_ARCHIVE, ROW_FINAL, 0, BUILTIN_NONE, declareZipArchiveMembers},
    {BUILTIN_NATIVE_ASYNC_INPUT, ROW_INTERFACE, 0, BUILTIN_ASYNC_INPUT, declareNativeAsyncInputMembers},
    {BUILTIN_NATIVE_ASYNC_OUTPUT, ROW_INTERFACE, 0, BUILTIN_ASYNC_OUTPUT, declareNativeAsyncOutputMembers},
    {BUILTIN_IRCP_EVENT_HANDLER, ROW_INTERFACE, 0, BUILTIN_NONE, declareRcpEventHandlerMembers},
    {BUILTIN_REMOTE_CALL_PIPE, 0, 0, BUILTIN_NONE, nullptr, declareRemoteCallPipeClass},
    {BUILTIN_KDOM_NODE, 0, 0, BUILTIN_NONE, declareKDomNodeMembers},
    {BUILTIN_LIBRARY, 0, 0, BUILTIN_NONE, declareLibraryMembers},
};
constexpr size_t kRows = sizeof kRegistry / sizeof kRegistry[0];

constexpr uint32_t kClassFlags = CLASS_FINAL | CLASS_INTERFACE;

// Name, flags, identifier and base; members come later.
ObjectHandle<ClassObject> makeClass(const RegistryRow& row) {
    ObjectHandle<ClassObject> c;
    if (row.flags & ROW_PREPARED) c = completeBuiltinClass(row.id, row.flags & kClassFlags);
    else if (row.typeParameters)
        c = createBuiltinTemplate(row.id, row.flags & kClassFlags, row.typeParameters, row.instantiate);
    else c = createBuiltinClass(row.id, row.flags & kClassFlags);
    if (row.base != BUILTIN_NONE) {
        ObjectHandle<ClassObject>* base = builtinClassHandle(row.base);
        if (base && !base->empty()) c->inheritFrom(ObjectHandle<IRObject>(*base));
    }
    return c;
}

void runMembers(CompileContext* context, const RegistryRow& row, const ObjectHandle<ClassObject>& c) {
    if (row.members && !c.empty()) row.members(context, c);
}

void prepareClasses() {
    for (const RegistryRow& row : kRegistry)
        if (row.flags & ROW_PREPARED) prepareBuiltinClass(row.id);
}

}  // namespace

void installBuiltinMemberHooks() {
    builtinMemberHooks.declareICrashHandlerMembers = declareICrashHandlerMembers;
    builtinMemberHooks.declareStringMembers = declareStringMembers;
    builtinMemberHooks.declareExceptionMembers = declareExceptionMembers;
    builtinMemberHooks.declareSystemMembers = declareSystemMembers;
    builtinMemberHooks.declareThreadMembers = declareThreadMembers;
    builtinMemberHooks.declareExceptionSubclassMembers = declareExceptionSubclassMembers;
}

void declareBuiltinClasses(CompileContext* context) {
    installBuiltinMemberHooks();
    initRcpMethodStubTable();
    declareBuiltinTypes(context);

    bool prepared = false;
    for (size_t i = 0; i < kRows; ++i) {
        const RegistryRow& row = kRegistry[i];
        if (row.flags & ROW_NESTED) continue;  // made with the row above it
        if ((row.flags & ROW_PREPARED) && !prepared) {
            prepareClasses();
            prepared = true;
        }
        if (row.registrar) {
            ObjectHandle<ClassObject> made = row.registrar(context);
            declareBuiltinClassToContext(context, ObjectHandle<ClassObject>(), made);
            continue;
        }
        ObjectHandle<ClassObject> outer = makeClass(row);
        const RegistryRow* nestedRow = nullptr;
        if (i + 1 < kRows && (kRegistry[i + 1].flags & ROW_NESTED)) nestedRow = &kRegistry[i + 1];
        ObjectHandle<ClassObject> nested;
        if (nestedRow) {
            nested = makeClass(*nestedRow);
            nested->setResult(IRResult(ObjectHandle<IRObject>(outer)));
            runMembers(context, *nestedRow, nested);
        }
        runMembers(context, row, outer);
        if (nestedRow) declareBuiltinClassToContext(context, outer, nested);
        declareBuiltinClassToContext(context, ObjectHandle<ClassObject>(), outer);
    }
}
