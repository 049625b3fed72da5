// NativeAsyncInput: the runtime's own AsyncInput, whose objects pass the
// calls on to a native receiving side.  It redeclares AsyncInput's five
// methods, which keep their instance positions 0 to 4 so that calls through
// an AsyncInput reference reach the natives, and appends finalize as 5.
// dataArrives alone is declared without a native entry (an interface
// record), although the runtime binds a native under its key as under the
// others.  The peer field "!obj" is instance field 0.
#include "builtindecls.h"
#include "interfacerows.h"

namespace {

constexpr BuiltinMethodRow kOwnMethods[] = {
    {"finalize", T_VOID, {}},
};
constexpr auto kNativeAsyncInputMethods =
    redeclareWithNatives(interfacerows::kAsyncInput, kOwnMethods, "dataArrives");

}  // namespace

void declareNativeAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kNativeAsyncInputMethods.data(), kNativeAsyncInputMethods.size());
}
