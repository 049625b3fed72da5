// Method, constructor and operator-method bodies: the declaration of a
// method the declaration pass did not reach, the frame, the implicit
// base-constructor calls, the statements, the exit, the return-path check,
// the symbol-table entry and the program's entry method.
#include <utility>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "classobject.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "functionobject.h"
#include "irdecl.h"
#include "nodeaccess.h"
#include "opcodes.h"
#include "resourcetable.h"
#include "sourcetextcache.h"
#include "variant.h"

namespace {

// Tested against the method node's flags, both for the member flags pushed around the body and for
// the entry-method check.
constexpr uint32_t kMethodStatic = 0x1;

// Saves the break, continue and unwind targets and clears them: a method
// declared inside a loop does not see the loop's targets.
struct IsolatedTargets {
    CompileContext* c;
    OperandSlot* breakSlot;
    OperandSlot* continueSlot;
    OperandSlot* unwindSlot;
    // Each setter returns the target it replaces, so saving and clearing are one step. The slots
    // are borrowed, not owned; the destructor puts the same pointers back.
    explicit IsolatedTargets(CompileContext* context)
        : c(context),
          breakSlot(context->setBreakTarget(nullptr)),
          continueSlot(context->setContinueTarget(nullptr)),
          unwindSlot(context->setUnwindTarget(nullptr)) {}
    ~IsolatedTargets() {
        c->setBreakTarget(breakSlot);
        c->setContinueTarget(continueSlot);
        c->setUnwindTarget(unwindSlot);
    }
};

// A parameter of type String[] (a variable answers its array's element type).
bool isStringArrayParameter(const ObjectHandle<IRObject>& parameter) {
    if (parameter.empty()) return false;
    ObjectHandle<IRObject> type = parameter->typeOf();
    // The element type is asked for only once the parameter is known to be an array, so a plain
    // String parameter is turned down here.
    if (type.empty() || !type->isArray()) return false;
    ObjectHandle<IRObject> element = parameter->elementType();
    return isBuiltin(element.get(), builtinStringClass);
}

}  // namespace

int32_t CompileContext::compileMethodDefinition(const AstNode& node) {
    // Declared before the body is compiled, so the outer targets come back on every return of
    // compileMethodBody, including those after an error.
    IsolatedTargets targets(this);
    IRFunction record(node);
    return compileMethodBody(record, node, 0);
}

int32_t CompileContext::compileOperatorMethod(const AstNode& node) {
    IsolatedTargets targets(this);
    IROperator record(node);
    record.operatorName = operatorMethodKey(node);
    return compileMethodBody(record, node, 1);
}

// One class or array type of a type expression: the type, or an empty
// handle after reporting ambiguous / unknown at the type node.
ObjectHandle<IRObject> CompileContext::resolveSingleType(const AstNode& typeNode, const char* ambiguous,
                                                         const char* unknown) {
    resolveTypeExpression(typeNode);
    IRResultVector candidates;
    takeResults(candidates);
    // Without this, one type found by two routes would count as 2 and be reported as ambiguous.
    uniqueResults(candidates);
    ObjectHandle<IRObject> found;
    uint64_t count = 0;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const ObjectHandle<IRObject>& o = candidates.data[i].object;
        if (o.empty() || !(o->isKind(KIND_CLASS) || o->isKind(KIND_ARRAY))) continue;
        if (++count == 1) found = o;
    }
    if (count > 1) {
        reportError(ambiguous, typeNode);
        return ObjectHandle<IRObject>();
    }
    // Both failures end in an empty handle with the error already reported, so callers only test
    // for empty and return.
    if (count == 0) reportError(unknown, typeNode);
    return found;
}

// Declares the function of a method node the declaration pass left alone.
ObjectHandle<IRObject> CompileContext::declareMethodObject(const IRFunction& record, const AstNode& node,
                                                           int32_t isOperator) {
    // Unlike the declaration pass, this gets one attempt: errors are reported at once instead of
    // deferred, and the function is entered in the scopes last, when its parameters and return
    // type are complete and can be compared with other overloads.
    FunctionObject* f = new (std::nothrow) FunctionObject();
    if (!f) {
        reportError("内存溢出", node);
        return ObjectHandle<IRObject>();
    }
    registerLiveObject(f);
    ObjectHandle<IRObject> handle(f);
    f->isOperator = uint8_t(isOperator ? 1 : 0);
    f->setOverride(record.isOverride());
    f->declNode = node;
    f->node = node;
    f->setName(record.name());
    f->setFinal(record.isFinal());
    f->setStatic(record.isStatic());

    const nystl::nystring& name = f->name();
    if (name.equals_cstr("[]") || name.equals_cstr(".") || name.equals_cstr("&&") || name.equals_cstr("||")) {
        reportError("不支持重载此操作符", node);
        return ObjectHandle<IRObject>();
    }
    // The int of a postfix operator is checked but not added, so the function has no parameters
    // and the body declares no variable for it.
    if (name.equals_cstr("++b") || name.equals_cstr("--b")) {
        AstNode typeNode = record.parameterTypeNode(0);
        if (record.parameterCount() != 1 || typeNode.empty() || !typeNode->text.equals_cstr("int")) {
            reportError("后置自增或者自减操作需要一个int参数", node);
            return ObjectHandle<IRObject>();
        }
    } else {
        AstNode list = nodeaccess::child(node.node, 1);
        for (uint64_t i = 0; i < record.parameterCount(); ++i) {
            // The parameter starts with the general object type and keeps it when the source gives
            // no type; a type that is written replaces it before the parameter is added.
            IRObject* p = new (std::nothrow) IRObject(record.parameterName(i), KIND_VARIABLE, builtinAnyObject);
            if (!p) {
                reportError("内存溢出", node);
                return ObjectHandle<IRObject>();
            }
            registerLiveObject(p);
            ObjectHandle<IRObject> parameter(p);
            AstNode parameterNode = nodeaccess::child(list.node, i);
            p->declNode = parameterNode;
            AstNode typeNode = record.parameterTypeNode(i);
            if (!typeNode.empty()) {
                ObjectHandle<IRObject> type = resolveSingleType(typeNode, "不明确的参数类型", "未知的参数类型");
                if (type.empty()) return ObjectHandle<IRObject>();
                p->setType(type);
            }
            if (!f->addParameter(parameter)) {
                reportError("相同命名的参数已存在", parameterNode);
                return ObjectHandle<IRObject>();
            }
        }
    }
    ObjectHandle<IRObject> returnType;
    AstNode returnNode = record.returnTypeNode();
    // A missing return type is not an error here; the function's type just stays empty, which is
    // what a constructor needs.
    if (!returnNode.empty()) {
        returnType = resolveSingleType(returnNode, "不明确的返回值类型", "未知的返回值类型");
        if (returnType.empty()) return ObjectHandle<IRObject>();
    }
    f->setType(returnType);
    f->setResult(IRResult(currentClass()));
    setObjectLink(node, f);

    OperandSlot declared = scopes.declareFunction(f->name(), handle, record.isStatic());
    // On refusal the slot's value carries the reason. Inside a class it selects the message, with
    // the default covering every code not listed; 151, for example, reports that a static method
    // cannot be overridden.
    if (declared.kind == OPK_REFUSED) {
        ObjectHandle<IRObject> cls = currentClass();
        if (!cls.empty() && cls->isKind(KIND_CLASS)) {
            const char* message;
            switch (declared.value) {
            case 130: message = "方法无法重载,相同的方法已经存在"; break;
            case 151: message = "不能重写静态方法"; break;
            case 153: message = "方法重载要求至少有一个参数的类型不相同"; break;
            case 154: message = "无法对声明为final的方法重写"; break;
            case 155: message = "方法与重写/重载的原型仅有返回值不同"; break;
            default: message = "找不到要重写的方法,基类不存在此方法原型"; break;
            }
            nystl::nystring text(message);
            // Collects the class's members of the same name so that the message can show what the
            // new method was compared with.
            cls->findOwnMembers(this, ObjectHandle<IRObject>(), nullptr, 3, 0, f->name(), node);
            IRResultVector members;
            takeResults(members);
            diagMethodNotFound(members, text);
            reportError(text.c_str(), node);
        } else {
            // Outside a class there are no methods to override, so only the override mark decides
            // between the two messages.
            reportError(f->overrideFlag() ? "该方法不是一个有效的类成员方法" : "相同命名的对象已存在", node);
        }
        return ObjectHandle<IRObject>();
    }
    return handle;
}

namespace {

// The language service's record of the function whose body is analysed: the
// scope is recorded before the parameters are declared and given the
// symbols of the function's own scope when the body is done.  Every way out
// of the body closes the record (without symbols after an error).
class FunctionRecording {
public:
    // The model is null without sources or without language service files, and then opening and
    // closing do nothing.
    FunctionRecording(CompileContext* context, const AstNode& node, const ObjectHandle<IRObject>& function)
        : model_(context->sources ? context->languageServiceFiles : nullptr) {
        if (model_) model_->openFunction(*context->sources, node, function);
    }
    // A copy would hold the same model and close the record a second time.
    FunctionRecording(const FunctionRecording&) = delete;
    FunctionRecording& operator=(const FunctionRecording&) = delete;
    ~FunctionRecording() { close(nullptr); }

    void close(const Container* scope) {
        if (model_) model_->closeFunction(scope);
        // Cleared so that the destructor does nothing after an explicit close; without that call
        // the destructor closes the record with a null scope.
        model_ = nullptr;
    }

private:
    SourceTextCache* model_;
};

}  // namespace

int32_t CompileContext::compileMethodBody(const IRFunction& record, const AstNode& node, int32_t isOperator) {
    // Read before the mode is changed below. The same flag guards the pops at the end, so the push
    // and the pop stay paired on normal exits.
    const bool pushFlags = declarationMode() == DECLARE_CLASS_MEMBERS;
    if (pushFlags) {
        pushMemberFlags((node->flags & kMethodStatic) != 0, false);
        clearResults();
    }
    ObjectHandle<IRObject> function(objectLink(node));
    // The declaration pass normally left the function linked to the node. Only an unlinked node is
    // declared here, and a failure there has already been reported.
    if (function.empty()) {
        function = declareMethodObject(record, node, isOperator);
        if (function.empty()) return 0;
    }
    FunctionObject* f = dynamic_cast<FunctionObject*>(function.get());
    if (!f) return 0;

    // An abstract method gets no frame, scope or body: the function's own instruction becomes the
    // interface form with two operands, and nothing is added to a code list.
    if (f->isAbstract()) {
        if (f->isConstructor()) return reportError("构造函数不能为抽象函数", node);
        if (f->typeOf().empty()) return reportError("该方法需要返回类型", node);
        f->opcode = OP_INTERFACE;
        f->setOperandCount(2);
        if (pushFlags) popMemberFlags();
        return 0;
    }

    // Two lists nest: the class list is entered first and the body is collected in its own list.
    // They are restored in reverse order, body first, so that the finished body can be appended to
    // the class list.
    CodeListGuard classList;
    enterCodeList(1, &classList);
    scopes.pushScope(function, TABLE_SCOPE);
    uint64_t frameSlots = 0;
    // The scopes hold the address of the local frameSlots from here on, so the saved counter must
    // be put back before this function returns, on the error path as well.
    uint64_t* savedCounter = scopes.swapScopeTag(&frameSlots);
    CodeVector* body = new CodeVector();
    CodeListGuard bodyList;
    switchCodeList(body, &bodyList);
    const bool constructor = f->isConstructor();
    const int32_t savedMode = setDeclarationMode(constructor ? DECLARE_CONSTRUCTOR_BODY : DECLARE_METHOD_BODY);

    // On an error the analysis stops: only the lists, the unwind target and
    // the flow record are put back (the body list is dropped with them).
    OperandSlot exitLabel = OperandSlot::immediate(0, OPK_LABEL);
    MethodFlow* flow = nullptr;
    OperandSlot* savedUnwind = nullptr;
    MethodFlow* savedFlow = nullptr;
    bool installed = false;
    // Undoes only what has been set up so far: installed tells whether the unwind target and the
    // flow record exist yet. It must run at most once per call, since it deletes the body list.
    auto abandon = [&]() {
        if (installed) {
            setUnwindTarget(savedUnwind);
            setMethodFlow(savedFlow);
            flow->returnType.release();
            MethodFlowRecord::destroyRecord(*flow);
            delete flow;
        }
        bodyList.restore();
        resetCodeVector(*body);
        delete body;
        scopes.swapScopeTag(savedCounter);
        classList.restore();
    };

    FunctionRecording recording(this, node, function);
    // Parameters enter the function's scope before any statement is compiled, so the body finds
    // them by name like other variables.
    for (uint64_t i = 0; i < f->paramCount(); ++i) {
        ObjectHandle<IRObject> parameter = f->param(i);
        if (parameter.empty()) {
            abandon();
            return reportError("参数存在错误", node);
        }
        OperandSlot slot = scopes.declareVariable(parameter->name(), parameter, false);
        if (slot.kind == OPK_REFUSED) {
            reportError("相同命名的对象已存在", node);
            abandon();
            return 0;
        }
    }
    const bool isVoid = isBuiltin(f->typeOf().get(), builtinVoidClass);

    flow = new MethodFlow();
    flow->returnType = f->typeOf();
    flow->method = function;
    // While the body is compiled, exitLabel is the place its returns jump to. It has no target yet
    // and lives on this stack frame, so the jumps to it must be resolved before the function ends.
    savedUnwind = setUnwindTarget(&exitLabel);
    savedFlow = setMethodFlow(flow);
    installed = true;

    qvircode frameTemplate(1);
    frameTemplate.opcode = OP_CHECKESP;
    frameTemplate.operand(0).initValue(0, OPK_LONG);
    // A placeholder at the head of the body, because the slot count is known only after the
    // statements. The function's own instruction becomes a jump to it, so calls enter here.
    ObjectHandle<qvircode> frame = newInstruction(std::move(frameTemplate), AstNode());
    f->opcode = OP_JMP;
    f->setOperandCount(1);
    f->operand(0).initFunctionRef(frame, 0);

    AstNode statements = record.bodyNode();
    if (statements.empty()) {
        reportError("缺少函数体", node);
        abandon();
        return 0;
    }
    if (constructor) {
        // A body that starts with an explicit super call chooses the base constructor itself; then
        // no implicit calls are emitted and the mode stays that of a constructor body.
        AstNode callee = statements->type == NODE_CALL ? nodeaccess::child(statements.node, 0) : AstNode();
        if (callee.empty() || !callee->text.equals_cstr("super")) {
            IRResult baseCalls;
            if (!emitBaseConstructorCalls(currentClass(), baseCalls, node)) {
                reportError("无法为基类找到合适的构造方法", node);
                abandon();
                return 0;
            }
            setDeclarationMode(DECLARE_METHOD_BODY);
            emitResultCode(baseCalls);
        }
    }
    // A declaration without a body has only its end marker here.
    if (statements->type != NODE_EMPTY) compileStatementList(statements);
    if (hasError()) {
        abandon();
        return 0;
    }
    // Taken before the exit code is added, since afterwards the last instruction would no longer
    // be the body's own.
    ObjectHandle<qvircode> last = lastInstruction();
    if (constructor) {
        if (!f->typeOf().empty()) {
            reportError("构造函数无需返回类型", node);
            abandon();
            return 0;
        }
        qvircode thisToEax;
        thisToEax.opcode = OP_THIS_TO_EAX;
        newInstruction(std::move(thisToEax), AstNode());
    }
    const bool needsValue = !constructor && !isVoid;
    // Values captured from this function's scope need the exit that also releases the frame, and
    // the same answer selects the frame instruction below, so entry and exit match.
    const bool captured = scopes.current->capturedValues.count != 0;
    qvircode exitTemplate;
    exitTemplate.opcode = captured ? OP_RET_DELESP : OP_RET;
    ObjectHandle<qvircode> exit = newInstruction(std::move(exitTemplate), record.endNode());
    // Every return jump refers to the label by address, so setting its target once directs them
    // all to this exit.
    exitLabel.target = exit;
    exitLabel.displacement = 0;

    // A return at the very end of the body falls through to the exit.
    if (!last.empty() && last->opcode == OP_JMP && last->operandCount == 1 && last->operand(0).link() == &exitLabel &&
        last->refCount == 2) {
        // The search runs backwards because the jump sits near the end. In a value method with 5
        // instructions the exit is at index 4 and the jump at 3, so the second step finds it. A
        // reference count of 2 is this handle plus the list's entry; more would mean that
        // something else still refers to the jump, and it stays.
        for (uint64_t i = body->count; i-- > 0;) {
            if (body->data[i].get() != last.get()) continue;
            last.release();
            eraseCode(i, 1);
            break;
        }
    }
    // Comes after the erasure, which shifts positions and shortens the list, and after the label
    // has its target.
    resolveJumpTargets(0, body->count);
    setUnwindTarget(savedUnwind);

    // Asked while the flow record is still installed. On failure the record is destroyed here and
    // installed is cleared first, so abandon does not free it again.
    if (needsValue && !methodAlwaysReturns()) {
        setMethodFlow(savedFlow);
        installed = false;
        flow->returnType.release();
        MethodFlowRecord::destroyRecord(*flow);
        delete flow;
        reportError("方法需要返回值", node);
        abandon();
        return 0;
    }
    setMethodFlow(savedFlow);
    flow->returnType.release();
    MethodFlowRecord::destroyRecord(*flow);
    delete flow;
    installed = false;
    // Makes the class list current again, so the append below adds the body there and not to
    // itself.
    bodyList.restore();

    qvircode finalFrame(1);
    // Both conditions are needed for the allocating form: 3 slots with captured values give
    // OP_ALLOCESP 3, while 3 slots without captures give OP_CHECKESP 3.
    finalFrame.opcode = (frameSlots != 0 && captured) ? OP_ALLOCESP : OP_CHECKESP;
    finalFrame.operand(0).initValue(int64_t(frameSlots), OPK_LONG);
    // Overwrites the placeholder in place. Replacing the object instead would leave the function's
    // jump and the list entry pointing at the old one.
    frame->copyFrom(finalFrame);

    symbols->addFunctionEntry(function, frame, this);
    appendCode(*body);
    delete body;
    // The unused-symbol warnings and the recording both read the function's own scope, so they
    // come before it is popped.
    scopes.warnUnusedSymbols(this);
    recording.close(scopes.current);
    scopes.swapScopeTag(savedCounter);
    scopes.popScope();
    setDeclarationMode(savedMode);
    classList.restore();

    // The entry method is named main and takes exactly one String[] parameter. Compiled as a class
    // member it must also be static; savedMode is the mode on entry, so it still tells the two
    // cases apart here.
    if (f->name().equals_cstr("main") && (savedMode != DECLARE_CLASS_MEMBERS || (node->flags & kMethodStatic)) &&
        f->paramCount() == 1 && isStringArrayParameter(f->param(0)))
        setEntryPoint(frame);
    if (pushFlags) popMemberFlags();
    return 0;
}
