// InetAddress: a network address (host and port).  The static
// getHostInetAddress, which resolves a host name to its addresses, is
// declared between getAddress and finalize and takes static position 0, so
// finalize is instance 5.  The peer field "obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_INET_ADDRESS{&builtinInetAddressClass};

const BuiltinMethodRow kInetAddressMethods[] = {
    {"InetAddress", T_NONE, {}},
    {"InetAddress", T_NONE, {{T_STRING, "host"}, {T_INT, "port"}}},
    {"getAddressString", T_STRING, {}},
    {"getPort", T_INT, {}},
    {"getAddress", T_INT, {}},
    {"getHostInetAddress", arrayType(T_INET_ADDRESS), {{T_STRING, "hostname"}}, kStatic},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareInetAddressMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kInetAddressMethods);
}
