// StreamSocket: a stream socket, derived from Stream.  It redeclares
// Stream's seven methods with natives, which take the inherited places 0 to
// 6 (now keys of class 39); the constructor follows as 7 and the second
// `available`, an overload, is appended as 8.  Stream's three seek constants
// come with the base.  The peer field "obj" is the only instance field.
#include "builtindecls.h"
#include "interfacerows.h"

namespace {

constexpr BuiltinType T_INET_ADDRESS{&builtinInetAddressClass};
constexpr BuiltinType T_STREAM_SOCKET{&builtinStreamSocketClass};

constexpr BuiltinMethodRow kOwnMethods[] = {
    {"StreamSocket", T_NONE, {}},
    {"available", T_INT, {{T_LONG, "timemillis"}, {T_INT, "flags"}}},
    {"getHandle", T_INT, {}},
    {"connect", T_BOOL, {{T_STRING, "host"}, {T_INT, "port"}}},
    {"listen", T_BOOL, {{T_INT, "port"}, {T_INT, "backlog"}}},
    {"getRemoteInetAddress", T_INET_ADDRESS, {}},
    {"getLocalInetAddress", T_INET_ADDRESS, {}},
    {"getRemoteAddress", T_INT, {}},
    {"getRemotePort", T_INT, {}},
    {"getLocalAddress", T_INT, {}},
    {"getLocalPort", T_INT, {}},
    {"accept", T_STREAM_SOCKET, {}},
    {"isConnected", T_BOOL, {}},
    {"setTimeout", T_BOOL, {{T_INT, "timemillis"}}},
    {"enableNagle", T_BOOL, {{T_BOOL, "bE"}}},
    {"enableKeepAlive", T_BOOL, {{T_BOOL, "bE"}}},
    {"isNagleEnabled", T_BOOL, {}},
    {"isKeepAliveEnabled", T_BOOL, {}},
    {"finalize", T_VOID, {}},
};
constexpr auto kStreamSocketMethods = redeclareWithNatives(interfacerows::kStream, kOwnMethods);

}  // namespace

void declareStreamSocketMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kStreamSocketMethods.data(), kStreamSocketMethods.size());
}
