// StreamSocket: a stream socket, derived from Stream.  Its first seven rows
// repeat Stream's methods with the same signatures in Stream's order and
// take the inherited places 0 to 6 (now natives of class 39); the
// constructor follows as 7 and the second `available`, an overload, is
// appended as 8.  Stream's three seek constants come with the base.  The
// peer field "obj" is the only instance field.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_INET_ADDRESS{&builtinInetAddressClass};
constexpr BuiltinType T_STREAM_SOCKET{&builtinStreamSocketClass};

const BuiltinMethodRow kStreamSocketMethods[] = {
    {"read", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"write", T_INT, {{T_BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}},
    {"seek", T_LONG, {{T_INT, "type"}, {T_LONG, "pos"}}},
    {"getPosition", T_LONG, {}},
    {"length", T_LONG, {}},
    {"available", T_LONG, {{T_BOOL, "bwait"}}},
    {"close", T_VOID, {}},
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

}  // namespace

void declareStreamSocketMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kStreamSocketMethods);
}
