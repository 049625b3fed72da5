// The declarations of the built-in classes: the registry that makes every
// built-in class of the system library known to one build, and the members
// functions and registrars of the classes declared here.
#pragma once

#include "builtinframe.h"

// Creates every built-in class in its fixed order with its identifier, flags,
// base and owner, declares its members (its methods possibly on first use,
// see setBuiltinMethodsOnDemand) and makes it known to the context.
// Each run makes new class objects and points the process-wide handles at
// them.  One build at a time: the handles and the live-object set are
// process-wide and unlocked.
void declareBuiltinClasses(CompileContext* context);

// Points declareBuiltinTypes' member hooks at the members functions below
// (declareBuiltinClasses does it before it runs).
void installBuiltinMemberHooks();

// ---- core types (made by declareBuiltinTypes) ---------------------------------------------
void declareStringMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareExceptionMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
// For each of the nine runtime exception classes, once it inherits from Exception.
void declareExceptionSubclassMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareICrashHandlerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareSystemMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareThreadMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// ---- library classes ---------------------------------------------------------------------
void declareMathMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareBase64Members(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// Streams, processes, asynchronous connections and timers.
void declareStreamMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareProcessMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareNativeAsyncInputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareNativeAsyncOutputMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareTimerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareTimerTaskMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// Networking and remote-call events.
void declareHttpRequestMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareInetAddressMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareUnsiMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareStreamSocketMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareDgramSocketMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareRcpEventHandlerMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// Archives, ciphers and XML.
void declareCryptoMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareZipFileMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareZipEntryMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareZipArchiveMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareKDomNodeMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declareLibraryMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

ObjectHandle<ClassObject> declareJsonNodeClass(CompileContext* context);
void declareJsonNodeMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
// Makes JsonObject and JsonArray (JsonObject's methods name JsonArray) and
// completes JsonObject; answers JsonObject.
ObjectHandle<ClassObject> declareJsonClasses(CompileContext* context);
void declareJsonObjectMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
// Completes the JsonArray object made by declareJsonClasses.
ObjectHandle<ClassObject> declareJsonArrayClass(CompileContext* context);
void declareJsonArrayMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// ---- patterns ------------------------------------------------------------------------------
// Makes Pattern, then its nested Result (declared inside Pattern), then
// Pattern's members; answers Pattern for the registry to declare.
ObjectHandle<ClassObject> declarePatternClass(CompileContext* context);
ObjectHandle<ClassObject> declarePatternResultClass(const ObjectHandle<ClassObject>& pattern,
                                                    CompileContext* context);
void declarePatternMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
void declarePatternResultMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
// Makes KRegular, then its nested Result (Match returns it), declares Match
// and declares Result with KRegular as its outer class; answers KRegular.
ObjectHandle<ClassObject> declareKRegularClass(CompileContext* context);
void declareKRegularMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);
ObjectHandle<ClassObject> declareKRegularResultClass(CompileContext* context, const ObjectHandle<ClassObject>& outer);
void declareKRegularResultMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls);

// ---- remote calls ------------------------------------------------------------------------
// One empty function per remote-call position: a method bound to entry k is
// native, and the runtime binds client stub k under its key.  Filled at the
// start of every build, before any class is declared.
extern const void* RcpMethodStubTable[256];
void initRcpMethodStubTable();
// The RemoteCallPipe template; template resolution calls
// instantiateRemoteCallPipe for each pair of interfaces <S, C> a build
// names.  The instance inherits from C, redeclares C's methods at positions
// 0 .. n-1, fills the positions up to 255 and declares the pipe's nine
// methods at 256 .. 264.  Errors are reported at the instantiation node.
ObjectHandle<ClassObject> declareRemoteCallPipeClass(CompileContext* context);
void instantiateRemoteCallPipe(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                               AstNode node);
void declareRemoteCallPipeMembers(CompileContext* context, const ObjectHandle<ClassObject>& pipe,
                                  IRResultVector& typeArgs, const AstNode& node);
// The creation hook: the remote-call signature tables of S and of C, each a
// data resource of the image, pushed in that order before the constructor
// call.  An interface a table cannot describe is reported at the creation.
void rcpCreationHook(CompileContext* context, ObjectHandle<ClassObject> pipe, IRResult& code, AstNode node);

// ---- collections ---------------------------------------------------------------------------
// Each template's callback makes the class for one list of type arguments and
// declares its members.
ObjectHandle<ClassObject> declareVectorClass(CompileContext* context);
void instantiateVector(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                       AstNode node);
void declareVectorMembers(CompileContext* context, const ObjectHandle<ClassObject>& vector,
                          IRResultVector& typeArgs);

// Makes the List template and its nested iterator template, declares the
// iterator with List as its outer class and answers List.
ObjectHandle<ClassObject> declareListClass(CompileContext* context);
ObjectHandle<ClassObject> declareListIteratorClass(CompileContext* context, const ObjectHandle<ClassObject>& list);
void instantiateList(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                     AstNode node);
void instantiateListIterator(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                             AstNode node);
void declareListMembers(CompileContext* context, const ObjectHandle<ClassObject>& list, IRResultVector& typeArgs,
                        const AstNode& node);
void declareListIteratorMembers(CompileContext* context, const ObjectHandle<ClassObject>& iterator,
                                IRResultVector& typeArgs);

// Makes the Map template and its nested iterator template, declares the
// iterator with Map as its outer class and answers Map.  A Map class and
// its iterator class are made for a key type K and a value type V, which
// both hold in their nested-type tables as "!_k" and "!_v" (bindMapTypes).
ObjectHandle<ClassObject> declareMapClass(CompileContext* context);
ObjectHandle<ClassObject> declareMapIteratorClass(CompileContext* context, const ObjectHandle<ClassObject>& map);
void instantiateMap(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                    AstNode node);
void instantiateMapIterator(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                            AstNode node);
void declareMapMembers(CompileContext* context, const ObjectHandle<ClassObject>& map, IRResultVector& typeArgs,
                       const AstNode& node);
void declareMapIteratorMembers(CompileContext* context, const ObjectHandle<ClassObject>& iterator,
                               IRResultVector& typeArgs);
void bindMapTypes(const ObjectHandle<ClassObject>& cls, IRResultVector& typeArgs);
// A Map class's construction check: appends to `code` four pushes, the
// positions of the key class's ">", "<", "==" and "!=" methods in its
// instance method table, or four zeros for keys the runtime compares by
// their kind (the numbers and String).  A key class without exactly one
// fitting method of each name is reported and pushes no more.
void checkMapKeyOperators(CompileContext* context, ObjectHandle<ClassObject> map, IRResult& code, AstNode node);
// Takes the context's candidates for one operator: true when there is
// exactly one, returning bool and taking a key; `chosen` then holds its
// access operand.  Anything else is reported.
bool selectMapKeyOperator(CompileContext* context, const ObjectHandle<IRObject>& key, OperandSlot& chosen);
