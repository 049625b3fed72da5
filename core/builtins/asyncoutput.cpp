// AsyncOutput: the sending side of an asynchronous connection, implemented
// by program classes (a transport).  Every method is abstract; the runtime
// calls a program's implementation by instance position (interfacerows.h).
// `input` is typed by AsyncInput, whose class object exists, still unnamed,
// when these rows are declared.
#include "builtindecls.h"
#include "interfacerows.h"

void declareAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, interfacerows::kAsyncOutput);
}
