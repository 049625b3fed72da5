// NativeAsyncOutput: the runtime's own AsyncOutput, whose objects pass the
// calls on to a native sending side such as the socket engine.  It
// redeclares AsyncOutput's six methods with natives, which keep their
// instance positions 0 to 5, and appends finalize as 6.  The peer field
// "!obj" is instance field 0.
#include "builtindecls.h"
#include "interfacerows.h"

namespace {

constexpr BuiltinMethodRow kOwnMethods[] = {
    {"finalize", T_VOID, {}},
};
constexpr auto kNativeAsyncOutputMethods = redeclareWithNatives(interfacerows::kAsyncOutput, kOwnMethods);

}  // namespace

void declareNativeAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "!obj", T_LONG);
    declareBuiltinMethods(context, cls, kNativeAsyncOutputMethods.data(), kNativeAsyncOutputMethods.size());
}
