// AsyncInput: the receiving side of an asynchronous connection, implemented
// by program classes.  Every method is abstract; the runtime calls a
// program's implementation by instance position, so the rows' order
// (interfacerows.h) is what a program class's overrides line up with.
// `output` is typed by AsyncOutput, whose class object the registry makes
// before either interface is declared.
#include "builtindecls.h"
#include "interfacerows.h"

void declareAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, interfacerows::kAsyncInput);
}
