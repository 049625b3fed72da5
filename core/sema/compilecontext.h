// The state of one build (one analysis in the language service): scopes,
// template tables, the code lists instructions are emitted into, the tables
// of the image, the candidate results of the last analysed expression, the
// jump targets and return-path record of the method being compiled, the
// diagnostics the declaration pass defers and the error flag that stops
// every analyser.  Single-threaded; never shared between builds.
//
// The declarations live here, in the analysis library, because every
// analyser takes the context as its first argument; the image writer and
// the build driver come in later libraries and add their operations there.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "analysissupport.h"
#include "classobject.h"
#include "compileoptions.h"
#include "container.h"
#include "irresult.h"
#include "modelcontext.h"
#include "nativeimport.h"
#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
#include "scopestack.h"

class SourceRegistry;
class SourceTextCache;
class ResourceTable;
class SymbolLineTable;
class CompileContext;
class IRFunction;
struct DeclarationPassState;
struct ImageInfoBlock;

// A code list is a CodeVector of instruction handles, allocated on its own
// so that the context can swap lists by pointer.

// The token that undoes a switch of the current code list.
struct CodeListGuard {
    CodeVector* list = nullptr;          // null: pop the list stack
    CompileContext* context = nullptr;   // null once restored, or never armed
    int32_t kind = -1;                   // -1 current list, 0 main list, 1 class list

    void restore();
};

// Bits of MethodFlow::flags.
enum MethodFlowFlags : uint32_t { FLOW_IN_FINALLY = 0x20 };

// Bits of CompileContext::analysisFlags.  While ANALYSIS_CONDITION is set a
// comparison compiles to a bare cmp whose flag the caller's jump tests.
// ANALYSIS_OPERATOR_METHOD tells the condition compiler that the comparison
// became a call of an operator method instead: its value is a bool in eax
// and no cmp has set the flag.
enum AnalysisFlagBits : uint32_t { ANALYSIS_CONDITION = 0x1, ANALYSIS_OPERATOR_METHOD = 0x8 };

// The return-path record of one method body.  A region's returnFlag says a
// return was compiled in it outside loops.  Children are the regions of
// constructs inside it:
//   FLOW_ONE_WAY  the branch of an if without else, or a part of a try or a
//                 switch (the construct judges its parts itself): never
//                 enough on its own;
//   FLOW_TWO_WAY  the then and else branches of an if, added as a pair: the
//                 region returns when both do;
//   FLOW_WHOLE    a try or a switch, which every path passes through: the
//                 region returns when it does.
enum FlowRegionKind : uint8_t { FLOW_ONE_WAY = 0, FLOW_TWO_WAY = 1, FLOW_WHOLE = 2 };

struct MethodFlow : MethodFlowRecord {
    ObjectHandle<IRObject> returnType;
    uint32_t flags = 0;
    uint8_t inLoop = 0;

    MethodFlow() { current = &root; }
};

// Whether every path through the region returns.
bool flowAlwaysReturns(const FlowNode& node);

struct PackageReference {
    ObjectHandle<IRObject> packageClass;  // empty until verifyPackages finds it
    AstNode node;                         // the import that names it
};

struct DeferredReport {
    nystl::nystring message;
    AstNode node;
};

// Image section ends, in image order.
struct SectionEnds {
    uint64_t mainCode = 0;
    uint64_t classCode = 0;
    uint64_t declarations = 0;
    uint64_t resources = 0;
    uint64_t imports = 0;
};

class CompileContext {
public:
    uint8_t errorFlag;
    ScopeStack scopes;
    Container templateClasses;
    Container templateInstances;
    // The language service lends its project's registry; the command line's
    // context (newConsoleContext) makes its own, which releaseProgram frees.
    SourceRegistry* sources;
    uint8_t ownsSources;
    OperandSlot iconResource;
    uint32_t analysisFlags;
    CompileOptions* options;   // not owned, set by the creator
    nystl::nyvector<CodeVector*> codeListStack;
    nystl::nyvector<ObjectHandle<IRObject>> queuedClasses;
    CodeVector* mainCode;
    CodeVector* classCode;
    CodeVector* declarationCode;
    CodeVector* builtinClasses;
    SymbolLineTable* symbols;
    ResourceTable* resources;
    ImportTable* imports;  // owned through one reference
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, PackageReference>> referencedPackages;
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, ObjectHandle<IRObject>>> declaredPackages;
    CodeVector* currentCode;
    uint64_t stringPoolPosition;
    StringPool stringPool;  // bytes and the index of pooled strings
    uint32_t stringPoolOpcode;
    // The language service's sinks (null in a command-line build): the
    // scope model the analysers record into, and the result set that a
    // lookup of a completion marker fills.  Neither is owned.
    SourceTextCache* languageServiceFiles;
    IntelliSenseResults* completionResults;
    OperandSlot* unwindTargetSlot;
    MethodFlow* methodFlow;
    OperandSlot* breakTargetSlot;
    OperandSlot* continueTargetSlot;
    OperandSlot entryPoint;
    uint8_t entryPointSet;
    int32_t nestingDepth;
    SectionEnds sectionEnds;
    IRResultVector results;
    int32_t declarationProgress;
    int32_t deferredReportCount;
    nystl::nyrbtree<nystl::nymapitem<nyAbstractNode*, uint64_t>> deferredIndex;
    // The array types made so far, one per element type: every use of an
    // array of the same element type shares one (with its length member and
    // its table), instead of a type of its own per use.
    std::unordered_map<const IRObject*, ObjectHandle<IRObject>> arrayTypes;
    // The array type of elements of `element`, made on first use.
    ArrayObject* arrayTypeOf(const ObjectHandle<IRObject>& element);
    nystl::nyvector<DeferredReport> deferredReports;

    CompileContext();
    // The command line's context: it owns a new, empty source registry.
    static CompileContext* newConsoleContext();
    CompileContext(const CompileContext&) = delete;
    CompileContext& operator=(const CompileContext&) = delete;
    ~CompileContext();

    bool hasError() const { return errorFlag != 0; }
    // Tears down what the build produced; only destruction may follow.
    void releaseProgram();

    // ---- candidate results -------------------------------------------------------------
    // Inline: most lookups start from an empty list, which has nothing to let go.
    void clearResults() {
        if (results.data || results.capacity) releaseResults();
    }
    void releaseResults();
    void addResult(const IRResult& result) { results.push_back(result); }
    void addResult(IRResult&& result) { results.push_back(std::move(result)); }
    void setResults(const IRResultVector& candidates);
    // The same for a list the caller gives up: taken over, not copied.
    void setResults(IRResultVector&& candidates);
    void takeResults(IRResultVector& out) { results.swap(out); }
    uint64_t resultCount() const { return results.count; }
    IRResult* resultData() { return results.data; }

    // ---- jump targets and the return path ------------------------------------------------
    OperandSlot* setUnwindTarget(OperandSlot* target);
    OperandSlot* unwindTarget() const { return unwindTargetSlot; }
    OperandSlot* setBreakTarget(OperandSlot* target);
    OperandSlot* breakTarget() const { return breakTargetSlot; }
    OperandSlot* setContinueTarget(OperandSlot* target);
    OperandSlot* continueTarget() const { return continueTargetSlot; }
    MethodFlow* setMethodFlow(MethodFlow* flow);
    ObjectHandle<IRObject> currentReturnType() const;
    bool methodAlwaysReturns() const;

    // ---- scopes and class contexts -------------------------------------------------------
    uint64_t scopeMark() const { return scopes.currentScopeSize(); }
    void scopeRelease(uint64_t mark) { scopes.truncateScope(mark); }
    int32_t setDeclarationMode(int32_t mode) { return scopes.setMode(mode); }
    int32_t declarationMode() const { return scopes.mode(); }
    void pushClassContext(const ObjectHandle<IRObject>& object) { scopes.pushClassContext(object); }
    void popClassContext() { scopes.popClassContext(); }
    ObjectHandle<IRObject> currentClass() const { return scopes.topClass(); }
    int32_t currentMemberFlags() const { return scopes.topMemberFlags(); }
    void pushMemberFlags(bool isStatic, bool ownOnly);
    void popMemberFlags();
    void setScopeOwner(const ObjectHandle<IRObject>& object) { scopes.setOwner(object); }
    void clearScopeOwner() { scopes.clearOwner(); }

    // ---- deferred diagnostics ------------------------------------------------------------
    int32_t deferDiagnostic(const char* message, const AstNode& node);
    // Records without counting (the package check).
    void recordDeferred(const char* message, const AstNode& node);
    void clearDeferred();
    // Reports every entry still pending, in order.
    void reportDeferred();

    // ---- diagnostics -----------------------------------------------------------------------
    int32_t reportError(const char* message, const AstNode& node);
    int32_t reportWarning(const char* message, const AstNode& node);
    int32_t reportHint(const char* message, const AstNode& node);
    nystl::nystring sourceFileName(const AstNode& node) const;
    nystl::nystring sourceExcerpt(const AstNode& node) const;

    // ---- code lists ------------------------------------------------------------------------
    CodeVector* currentCodeList() const { return currentCode; }
    void enterCodeList(int32_t which, CodeListGuard* guard);
    void switchCodeList(CodeVector* list, CodeListGuard* guard);
    void replaceInitList(CodeVector* list, CodeListGuard* guard);
    uint64_t codeSize() const { return currentCode->count; }
    ObjectRef<qvircode>* codeAt(uint64_t index) const { return currentCode->data + index; }
    ObjectHandle<qvircode> lastInstruction() const;
    ObjectHandle<qvircode> newInstruction(const qvircode& templateCode, const AstNode& node);
    // The same, taking over the content of a template that is not used again.
    ObjectHandle<qvircode> newInstruction(qvircode&& templateCode, const AstNode& node);
    // The same for an instruction made with `new` and filled by the caller
    // (opcode and operands only): placed as is, with no template to drop.
    ObjectHandle<qvircode> newFilled(qvircode* filled, const AstNode& node);
    void appendCode(CodeVector& handles);
    uint64_t appendInitCode(CodeVector& handles);
    void emitResultCode(IRResult& result);
    void emitAndTakeValue(IRResult* result, OperandSlot& out);
    void flushSingleResult();
    void eraseCode(uint64_t index, uint64_t count);
    void resolveJumpTargets(uint64_t from, uint64_t to);

    // ---- context services ------------------------------------------------------------------
    void resolveName(const nystl::nystring& name, const AstNode& node);
    void lookupInPackages(const nystl::nystring& name, const AstNode& node);
    void lookupTemplateClass(const nystl::nystring& name, const AstNode& node);
    OperandSlot createClassObject(const nystl::nystring& name, const ObjectHandle<IRObject>& cls, bool declare,
                                  uint8_t isStatic);
    void declareBuiltinClass(const ObjectHandle<IRObject>& package, const ObjectHandle<IRObject>& cls,
                             uint8_t isStatic);
    void registerFunction(const ObjectHandle<IRObject>& function);
    void setEntryPoint(const ObjectHandle<qvircode>& firstInstruction);
    void verifyPackages();
    void buildStructMap(JsonItem* object);

    // ---- name lookup -----------------------------------------------------------------------
    void resolveTypeExpression(const AstNode& node);
    // The results become each member named `member` of each candidate in
    // `qualifiers`, wrapped in a proxy that remembers how it was reached.
    // With keepCandidate the proxy keeps the whole candidate (its code too)
    // and the result the member's node; otherwise only the candidate's object.
    void qualifyMembers(IRResultVector& qualifiers, const nystl::nystring& member, const AstNode& memberNode,
                        bool keepCandidate);

    // ---- the program driver ------------------------------------------------------------------
    int32_t compileProgram(const AstNode& root);
    int32_t runDeclarationPass(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot, const AstNode& outerNode);
    int32_t compileQueuedClasses();

    // ---- the program image (defined with the image writer) -----------------------------------
    void layoutImage();
    bool resolveImage();
    bool writeImage(nystl::nyistream& stream, const CompileOptions& options);
    void fillImageInfo(ImageInfoBlock& block, int32_t reserved, const CompileOptions& options);

    // ---- the declaration pass ----------------------------------------------------------------
    // A declaring operation: (owner, declaration node, node type) -> the object
    // declared for the node, or an empty handle.
    using DeclareCallback = ObjectHandle<IRObject> (CompileContext::*)(const ObjectHandle<IRObject>& owner,
                                                                       const AstNode& node, uint32_t nodeType);
    void collectPackageReferences(const AstNode& root);
    void declareScope(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot, const AstNode& outerNode);
    int32_t walkDeclarations(const ObjectHandle<IRObject>& owner, const AstNode& node, DeclareCallback callback,
                             uint32_t nodeType);
    int32_t declareClassScope(const ObjectHandle<IRObject>& cls, uint32_t nodeType, DeclareCallback callback);
    int32_t declareTypes(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot);
    int32_t declareMembers(const ObjectHandle<IRObject>& owner, const AstNode& scopeRoot);
    ObjectHandle<IRObject> declareClassHeader(const ObjectHandle<IRObject>& owner, const AstNode& node, uint32_t nodeType);
    ObjectHandle<IRObject> declareTemplateClass(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                uint32_t nodeType);
    ObjectHandle<IRObject> declareField(const ObjectHandle<IRObject>& owner, const AstNode& node, uint32_t nodeType);
    ObjectHandle<IRObject> declareMethod(const ObjectHandle<IRObject>& owner, const AstNode& node, uint32_t nodeType);
    ObjectHandle<IRObject> declareOperatorMethod(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                 uint32_t nodeType);
    ObjectHandle<IRObject> declareFunctionSignature(const ObjectHandle<IRObject>& owner, const IRFunction& record,
                                                    int32_t isOperator);
    ObjectHandle<IRObject> declareNativeImportNode(const ObjectHandle<IRObject>& owner, const AstNode& node,
                                                   uint32_t nodeType);
    // Retries the class headers of the current walk that wait for a base of that name.
    void retryWaitingHeaders(const nystl::nystring& name);
    // Whether a class may be extended by a declaration with that static flag.
    bool canExtendType(const ObjectHandle<IRObject>& cls, bool isStatic);

    // ---- template instances and type names of the declaration pass ---------------------------
    void instantiateTemplate(const ObjectHandle<IRObject>& owner, const ObjectHandle<IRObject>& templ,
                             const AstNode& typeNode, bool declareInScope);
    ObjectHandle<IRObject> resolveInstanceBase(const ObjectHandle<IRObject>& owner, const AstNode& baseNode);
    // Records an instance a built-in template's callback made for the key
    // (the template's full name with the arguments): it gets the template's
    // owner and the secondary name "Name<...>" and joins the template
    // instances, where a later use of the same key finds it.
    void adoptNativeInstance(const ObjectHandle<IRObject>& templ, const ObjectHandle<IRObject>& instance,
                             const nystl::nystring& key);
    void resolveTypeName(const ObjectHandle<IRObject>& owner, const AstNode& node);

    // State of the declaration pass beyond the deferred-diagnostic table.
    DeclarationPassState* declarationState;

    // ---- statements -------------------------------------------------------------------------
    void addIconResource();
    // Chooses the analyser by the node type; clears the result list first.
    int32_t compileStatement(const AstNode& node);
    // compileStatement under the nesting limit: the one way to descend.
    void compileNested(const AstNode& node);
    // The node, then every entry of its extra list.
    void compileStatementList(const AstNode& root);
    void compileBlock(const AstNode& node);
    void compileVariableDeclaration(const AstNode& node);
    void warnConversion(const ObjectHandle<IRObject>& target, const ObjectHandle<IRObject>& source,
                        const OperandSlot& value, const AstNode& node);
    // A constant object for a literal and its result, the only candidate.
    void addLiteral(const ObjectHandle<IRObject>& type, int32_t operandKind, int64_t value, const AstNode& node);
    // jmp to a jump-target slot: a copy of a bound reference, else a link.
    void emitJumpTo(OperandSlot* target, const AstNode& node);
    bool takeSingleValue(IRResultVector& candidates, const AstNode& node, const AstNode& valueNode = AstNode());
    // A plain name used as a value (an argument, an operand, a returned or
    // thrown value) keeps only the candidate it most plausibly means: a local
    // or parameter over a field, a field over a method, and among fields the
    // nearest (its own class and bases before an enclosing class).  Candidates
    // that are truly alike are all kept, for the caller's ambiguity error.
    void preferPlainValue(IRResultVector& candidates, const AstNode& valueNode);
    // Why the class may not take this base (its chain of bases leads back to
    // the class, or is closed), or null when it may.
    static const char* inheritanceRefusal(const IRObject* cls, const ObjectHandle<IRObject>& base,
                                          nystl::nystring& message);
    void compileReturn(const AstNode& node);
    void compileThrow(const AstNode& node);
    int32_t compileExpression(const AstNode& node);
    // The class a catch clause names: the first candidate that is Exception
    // or a subclass, refused with a diagnostic when there is none.
    bool resolveCatchType(const AstNode& typeNode, IRResult& caught);

    // ---- methods, classes and templates ---------------------------------------------------------
    int32_t compileMethodDefinition(const AstNode& node);
    int32_t compileOperatorMethod(const AstNode& node);
    int32_t compileMethodBody(const IRFunction& record, const AstNode& node, int32_t isOperator);
    ObjectHandle<IRObject> declareMethodObject(const IRFunction& record, const AstNode& node, int32_t isOperator);
    ObjectHandle<IRObject> resolveSingleType(const AstNode& typeNode, const char* ambiguous, const char* unknown);
    bool emitBaseConstructorCalls(const ObjectHandle<IRObject>& cls, IRResult& result, const AstNode& node);
    int32_t compileClassDeclaration(const AstNode& node, const ObjectHandle<IRObject>& templ, int32_t declareInScope);
    // A queued template instance, compiled as itself: the nodes it was made
    // from are shared with the other instances of its template.
    void compileQueuedClass(const ObjectHandle<IRObject>& cls);
    int32_t compileAnonymousClass(const AstNode& node, const ObjectHandle<IRObject>& templ);
    bool compileClassBody(const ObjectHandle<IRObject>& cls, const AstNode& declaration, bool anonymous,
                          const AstNode& node);
    // The instance of a template for a type expression: found or made, named
    // and declared; false after an error.
    bool instantiateTemplateClass(const ObjectHandle<IRObject>& templ, const AstNode& typeNode,
                                  ObjectHandle<IRObject>& cls, OperandSlot& value);
    int32_t compileTypeInstance(const AstNode& node);
    ObjectHandle<IRObject> resolveBaseType(const AstNode& baseNode);
    int32_t compileTemplateDeclaration(const AstNode& node);
    void compileTemplateInstance(const ObjectHandle<IRObject>& templ, const AstNode& node);

    // ---- calls, construction, member access and operators --------------------------------------
    using ArgumentLists = nystl::nyvector<IRResultVector>;
    // Chooses among overloaded functions (or constructs a class candidate of
    // a call marked new); the result list holds what was produced.  The
    // constructors tried for a class candidate are described into
    // `diagnostics` (when given), which the caller reports if nothing fits.
    bool resolveCall(IRResult* thisResult, IRResultVector& candidates, ArgumentLists& arguments, bool wantConstructor,
                     const AstNode& node, nystl::nystring* diagnostics = nullptr);
    // A call that resolved to no method or to several: the description of
    // the constructors tried (when there is one), then the message.
    void reportCallFailure(const nystl::nystring& diagnostics, const nystl::nystring& message, const AstNode& node);
    bool emitCall(IRResult* thisResult, IRResult& candidate, ArgumentLists& arguments, bool wantConstructor,
                  const AstNode& node);
    // One result per pushed argument value; true when every argument was used.
    bool convertArguments(const ObjectHandle<IRObject>& function, ArgumentLists& arguments, const AstNode& node);
    // True when an operator method of the left operand's type was called.
    bool resolveOverload(IRResultVector& left, IRResult* right, const AstNode& node);
    // The same for an operator already decoded (its code and left operand
    // node).  When movedOut is given, the candidate at movedIndex holds only
    // its object, the rest having been moved to *movedOut: it is put back
    // before an operator method is reached through the candidates.
    bool resolveOverload(IRResultVector& left, IRResult* right, const AstNode& node, int32_t code,
                         const AstNode& leftNode, const IRResult* movedOut, uint64_t movedIndex);
    void compileIdentifierAccess(const AstNode& objectNode, IRResultVector* candidates, const nystl::nystring& member,
                                 const AstNode& node);
    void checkConstantCondition(const ObjectHandle<IRObject>& left, const ObjectHandle<IRObject>& right,
                                const nystl::nystring& text, const AstNode& node);
    void convertArrayLiteral(IRResult& candidate, const ObjectHandle<IRObject>& type, const AstNode& node);
    void compileCharLiteral(char value, const AstNode& node);

    // ---- conditions, loops, switch, try, synchronized ------------------------------------------
    // Leaves the condition's code, ending in a cmp, as the only result and
    // sets the conditional jump the caller emits (taken when the condition
    // is false with jumpWhenFalse, when true otherwise).
    void compileCondition(const AstNode& node, int32_t& jump, bool jumpWhenFalse);
    // The counted form of a for loop as one JLOOP; false, with nothing
    // emitted, when the loop has another form (or an error was reported).
    // start: where the loop's code began, before its initialisation.
    bool compileCountedLoop(const AstNode& node, uint64_t start);
    // inst seh, the protected body, its normal exit and the landing pads of
    // the targets that exist.  A handler's region (inHandler) takes the
    // reason of each way out off again with setef: the finally sees the one
    // that the catch left.
    void compileProtectedRegion(const AstNode& body, uint64_t catchCount, bool inHandler = false);

    // ---- native imports and their glue source ---------------------------------------------------
    // The declared functions of an import node (deferred: diagnostics of
    // the declaration pass, kept for its end).
    void declareNativeImports(const AstNode& node, const ObjectHandle<IRObject>& owner, int32_t deferred,
                              bool dynamicTable);
    // One exported C stub for an imported function.
    nystl::nystring nativeStubText(const ObjectHandle<IRObject>& function) const;
    // "-gs": one glue file per module into the directory; false when a file
    // could not be written (defined with the outputs).
    bool writeNativeGlue(const nystl::nystring& outputPath);

    // ---- literals, casts, operators and assignments --------------------------------------------
    void compileStringLiteral(const AstNode& node);
    void compileCharLiteralNode(const AstNode& node);
    void compileArrayLiteral(const AstNode& node);
    void compileIf(const AstNode& node);
    void compileConditional(const AstNode& node);
    void compileFor(const AstNode& node);
    void compileWhile(const AstNode& node);
    void compileDoWhile(const AstNode& node);
    void compileCastExpression(const AstNode& node);
    void compileCallExpression(const AstNode& node);
    void compileTryCatch(const AstNode& node);
    void compileSwitch(const AstNode& node);
    void compileArrayExpression(const AstNode& node);
    void compileSynchronized(const AstNode& node);
    void convertArrayLiteralCandidates(const ObjectHandle<IRObject>& type, const AstNode& node);
    void constructAnonymousInstance(const AstNode& node);
    int32_t compileLogical(int32_t code, const AstNode& node);
    void compileMemberAccess(const AstNode& node);
    void compileComparison(int32_t code, const AstNode& node);
    void compileIncDec(int32_t code, const AstNode& node);
    void compileAssignment(int32_t code, const AstNode& node);
    void compileOperator(const AstNode& node);
};

// Operator codes of "&&" and "||", which compile to no instruction of their own.
inline constexpr int32_t kOperatorLogicalAnd = 57;
inline constexpr int32_t kOperatorLogicalOr = 58;
// The opcode an expression node's operator compiles to (0 for a text
// outside the operator table), and its operand nodes and count; a unary
// operator fills only left.
int32_t operatorCode(const AstNode& node);
int32_t decodeOperator(const AstNode& node, AstNode* left, AstNode* right, int32_t* count);

// Fills the program model's service tables from the compile context, so
// that the model's lookups and checks reach the context of their build.
void installContextServices();

// The owner of the current scope, which instructions and classes made now
// take.  Inline: every instruction made asks for it.
inline ObjectHandle<IRObject> currentScopeOwner(const CompileContext* context) {
    const Container* scope = context->scopes.current;
    return scope ? scope->owner : ObjectHandle<IRObject>();
}

// The package path of a name of a package import list: "/a/b/C" for a.b.C.
nystl::nystring packagePath(const AstNode& node);
// The built-in type of that name ("short" and "nil" are not among them).
ObjectHandle<IRObject> primitiveTypeByName(const nystl::nystring& text);
// The typed move for a value of the type; OP_MOV for every type without one.
int32_t typedMoveOpcode(const ObjectHandle<IRObject>& type);
// Whether a value entering a slot of the given primitive type (a parameter,
// a returned value) has to be converted to it: its type differs, or it is a
// value computed into a register whose type is narrower than int, which the
// machine computes as an int (byte + byte typed byte holds 400 for 200 + 200).
bool needsSlotConversion(const ObjectHandle<IRObject>& slotType, const ObjectHandle<IRObject>& valueType,
                         const OperandSlot& value);
// Name, integer or floating-point literal: the operands a counted loop takes.
bool isSimpleOperandNode(const AstNode& node);
// The condition code (kind 29) of a comparison text; kind 30 for a text the
// counted loop cannot carry.
OperandSlot conditionCodeOperand(const nystl::nystring& text);

// The first call expression in the tree, depth first through the child lists.
AstNode findCallExpression(const AstNode& node);
// An operator method's name: the symbol without surrounding blanks, with "b"
// (a parameter list with parameters) or "f" appended to + - ++ --.
nystl::nystring operatorMethodKey(const AstNode& node);
