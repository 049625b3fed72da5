// IRCPEventHandler: the interface through which a remote-call pipe reports
// connection events; a program class implements it and hands it to the
// pipe's `create`.  All four methods are abstract, take the connection
// context as a long first and use only bool, int, long and void, so the
// interface can also stand as a remote-call type argument.
#include "builtindecls.h"

namespace {

constexpr NativeEntry ABSTRACT = NativeEntry::None;

const BuiltinMethodRow kRcpEventHandlerMethods[] = {
    {"onNewInstance", T_BOOL, {{T_LONG, "context"}, {T_INT, "processLength"}}, 0, ABSTRACT},
    {"onDeleteInstance", T_BOOL, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"onAccessFailed", T_VOID, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"onTimeout", T_BOOL, {{T_LONG, "context"}}, 0, ABSTRACT},
};

}  // namespace

void declareRcpEventHandlerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kRcpEventHandlerMethods);
}
