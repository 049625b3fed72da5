// DgramSocket: an IPv4 datagram socket.  Nineteen instance natives, no base:
// the constructor is 0 and finalize 18.  `available` and `sendTo` are
// overloaded; the one parameter of `setTimeout` is called `port`.  The peer
// field "obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_INET_ADDRESS{&builtinInetAddressClass};

const BuiltinMethodRow kDgramSocketMethods[] = {
    {"DgramSocket", T_NONE, {}},
    {"bind", T_BOOL, {{T_STRING, "host"}, {T_INT, "port"}}},
    {"read", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"write", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"close", T_VOID, {}},
    {"available", T_LONG, {{T_BOOL, "bwait"}}},
    {"available", T_INT, {{T_LONG, "timemillis"}, {T_INT, "flags"}}},
    {"getHandle", T_INT, {}},
    {"connect", T_BOOL, {{T_STRING, "host"}, {T_INT, "port"}}},
    {"getRemoteInetAddress", T_INET_ADDRESS, {}},
    {"getLocalInetAddress", T_INET_ADDRESS, {}},
    {"getRemoteAddress", T_INT, {}},
    {"getRemotePort", T_INT, {}},
    {"getLocalAddress", T_INT, {}},
    {"getLocalPort", T_INT, {}},
    {"sendTo", T_INT, {{T_STRING, "host"}, {T_INT, "port"}, {T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"sendTo", T_INT, {{T_INET_ADDRESS, "addr"}, {T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"setTimeout", T_BOOL, {{T_INT, "port"}}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareDgramSocketMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kDgramSocketMethods);
}
