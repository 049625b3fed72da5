// Stream: the abstract byte stream, implemented by program classes and by
// StreamSocket, which redeclares all seven methods (interfacerows.h) and so
// keeps their instance positions 0 to 6.  Every method is abstract.  The
// three seek origins are int constants (static fields 0 to 2); they take no
// method position.
#include "builtindecls.h"
#include "interfacerows.h"

void declareStreamMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareIntConstant(context, cls, "SeekBegin", 0);
    declareIntConstant(context, cls, "SeekCurrent", 1);
    declareIntConstant(context, cls, "SeekEnd", 2);
    declareBuiltinMethods(context, cls, interfacerows::kStream);
}
