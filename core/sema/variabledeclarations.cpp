// Variable and constant declarations (locals, fields, globals) and the
// warnings of implicit conversions that may lose data.
#include <utility>

#include "builtinhandles.h"
#include "candidateselect.h"
#include "compilecontext.h"
#include "declarationstate.h"
#include "nodeaccess.h"
#include "opcodes.h"
#include "variant.h"

namespace {

// Bits tested in the flags of a declaration node. They are independent, so a declaration can be
// both static and const.
constexpr uint32_t kDeclarationStatic = 0x1;
constexpr uint32_t kDeclarationConst = 0x4;

// The zero a primitive variable starts with; false for every other type.
bool defaultValue(const IRObject* type, OperandSlot& out) {
    struct Entry {
        ObjectHandle<ClassObject>* handle;
        int32_t kind;
    };
    const Entry entries[] = {
        {&builtinBoolClass, OPK_BOOL},  {&builtinByteClass, OPK_BYTE}, {&builtinCharClass, OPK_CHAR},
        {&builtinShortClass, OPK_SHORT}, {&builtinIntClass, OPK_INT},   {&builtinLongClass, OPK_LONG},
        {&builtinDoubleClass, OPK_DOUBLE},
    };
    // The first builtin that matches decides the operand kind, so an int gets a 0 of kind OPK_INT
    // and a double one of kind OPK_DOUBLE. When nothing matches, as for String, out is left
    // untouched and the caller must not use it.
    for (const Entry& e : entries) {
        if (isBuiltin(type, *e.handle)) {
            out = OperandSlot::immediate(0, e.kind);
            return true;
        }
    }
    return false;
}

// Whether a constant of the operand's kind fits the target type; -1 when
// the target has no range check for that kind, 2 for a double constant
// (which always loses precision).
int32_t constantFits(const IRObject* target, const OperandSlot& value) {
    // Only the low byte of the kind is compared; higher bits are ignored.
    const int32_t k = value.kind & 0xFF;
    // The unsigned copy lets one comparison test both ends of a range. A negative value wraps to a
    // huge number, so -1 fails v <= 255 just as 256 does.
    const uint64_t v = uint64_t(value.value);
    if (isBuiltin(target, builtinByteClass)) {
        if (k == OPK_DOUBLE) return 2;
        if (k == OPK_INT || k == OPK_LONG || k == OPK_CHAR || k == OPK_SHORT) return v <= 255;
    } else if (isBuiltin(target, builtinIntClass)) {
        if (k == OPK_DOUBLE) return 2;
        // Adding 2^31 shifts the signed range to start at 0: -2147483648 becomes 0 and 2147483647
        // becomes 4294967295, both accepted, while 2147483648 becomes 4294967296 and is refused.
        if (k == OPK_LONG) return v + 2147483648ull <= 4294967295ull;
    } else if (isBuiltin(target, builtinShortClass)) {
        if (k == OPK_DOUBLE) return 2;
        // The same shift for 16 bits: -32768 becomes 0, 32767 becomes 65535, and -32769 wraps
        // round to the largest 64-bit value and fails.
        if (k == OPK_INT || k == OPK_LONG) return v + 32768ull <= 65535ull;
    } else if (isBuiltin(target, builtinCharClass)) {
        if (k == OPK_DOUBLE) return 2;
        if (k == OPK_INT || k == OPK_LONG || k == OPK_SHORT) return v <= 65535ull;
    } else if (isBuiltin(target, builtinLongClass)) {
        if (k == OPK_DOUBLE) return 2;
    }
    // Also reached by pairs without a test above, such as a byte constant for an int target; the
    // caller then goes by numeric rank alone.
    return -1;
}

}  // namespace

// Warns only and never stops the declaration. The constant check comes first and ends the matter
// only when the value fits. Each other outcome goes on to the rank comparison, so one conversion
// can give two warnings, one for the value and one for the types.
void CompileContext::warnConversion(const ObjectHandle<IRObject>& target, const ObjectHandle<IRObject>& source,
                                    const OperandSlot& value, const AstNode& node) {
    if (target.empty() || source.empty() || isSameType(target, source)) return;
    nystl::nystring message;
    switch (constantFits(target.get(), value)) {
    case 1:
        return;  // a constant that fits loses nothing
    case 0:
        reportWarning("超过该类型范围的数据将丢失.", node);
        break;
    case 2:
        message.init_format("从 %s 转换到 %s 可能丢失精度.", source->name().c_str(), target->name().c_str());
        reportWarning(message.c_str(), node);
        break;
    default:
        break;
    }
    if (source->numericRank > target->numericRank) {
        message.init_format("从 %s 转换到 %s 可能丢失数据.", source->name().c_str(), target->name().c_str());
        reportWarning(message.c_str(), node);
    }
}

// Resolves the type once, then takes each declarator in turn: find or make its object, enter it in
// the scopes, and emit a move of the initialiser or of a zero. The first error returns at once, so
// later declarators are not handled, while earlier ones stay declared with their code emitted.
void CompileContext::compileVariableDeclaration(const AstNode& node) {
    const uint32_t flags = node->flags;
    const bool isStatic = (flags & kDeclarationStatic) != 0;
    const bool isConst = (flags & kDeclarationConst) != 0;
    CodeListGuard mainGuard;
    // Code for a static variable, its initialiser included, goes to code list 0 instead of the
    // current one until the guard restores it.
    if (isStatic) enterCodeList(0, &mainGuard);
    const bool memberFlags = declarationMode() == DECLARE_CLASS_MEMBERS;
    if (memberFlags) pushMemberFlags(isStatic, false);
    // Undoes the set-up on every return path, of which there are many below. It is declared after
    // mainGuard and so is destroyed before it, while the guard pointer is still valid. pop records
    // whether flags were pushed, which keeps push and pop paired.
    struct Finish {
        CompileContext* c;
        CodeListGuard* guard;
        bool pop;
        ~Finish() {
            guard->restore();
            if (pop) c->popMemberFlags();
            c->clearResults();
        }
    } finish{this, &mainGuard, memberFlags};

    // A declaration without a type expression is refused here instead of
    // guessing a type for it.
    if (node->children.size() != 2) {
        reportError("未知的类型", node);
        return;
    }
    AstNode typeNode = node->children[0];
    AstNode declarators = node->children[1];

    resolveTypeExpression(typeNode);
    IRResultVector candidates;
    takeResults(candidates);
    // Must come before the count below, where a second class or array candidate makes the type
    // ambiguous.
    uniqueResults(candidates);
    ObjectHandle<IRObject> declaredType;
    uint64_t typeCount = 0;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        const ObjectHandle<IRObject>& o = candidates.data[i].object;
        if (o.empty() || !(o->isKind(KIND_CLASS) || o->isKind(KIND_ARRAY))) continue;
        ++typeCount;
        // Holds the last match, which is used only when typeCount turns out to be 1.
        declaredType = o;
    }
    if (typeCount == 0) {
        reportError("未知的类型", node);
        return;
    }
    if (typeCount > 1) {
        nystl::nystring message("不能确定对象的类型");
        diagTypeNotFound(candidates, message);
        reportError(message.c_str(), node);
        return;
    }
    if (isBuiltin(declaredType.get(), builtinVoidClass)) {
        reportError("无效类型", node);
        return;
    }

    const uint64_t count = declarators.empty() ? 0 : declarators->children.size();
    for (uint64_t i = 0; i < count; ++i) {
        AstNode d = declarators->children[i];
        if (d.empty()) continue;
        // A declarator that already has a linked object reuses it; a new object is linked below so
        // that a later visit finds it.
        ObjectHandle<IRObject> variable(objectLink(d));
        if (variable.empty()) {
            IRObject* object =
                new (std::nothrow) IRObject(IRObject::OwnerNextTag{}, AstTextView(d->text), KIND_VARIABLE, declaredType);
            if (!object) {
                reportError("内存溢出", typeNode);
                return;
            }
            registerLiveObject(object);
            variable = ObjectHandle<IRObject>(object);
            object->declNode = node;
            object->setResult(IRResult(currentClass()));
            object->setFinal(isConst);
            setObjectLink(d, object);
        }
        // Read from the variable and not from declaredType, since a reused object brings its own
        // type.
        ObjectHandle<IRObject> type = variable->typeOf();
        if (type.empty()) {
            reportError("找不到对象", typeNode);
            return;
        }
        // The name is entered before the initialiser is compiled, so a clash is reported before
        // any code for the value is emitted.
        OperandSlot slot = scopes.declareVariable(AstTextView(d->text), variable, isStatic);
        if (slot.kind == OPK_REFUSED) {
            reportError("相同命名的对象已存在", node);
            return;
        }

        AstNode value = d->children.size() == 1 ? d->children[0] : AstNode();
        if (!value.empty()) {
            compileNested(value);
            if (hasError()) return;
            // Works on the results still pending from compileNested, so it has to run before
            // takeResults removes them.
            if (type->isArray() && value->type == NODE_ARRAY_LITERAL) convertArrayLiteralCandidates(type, value);
            IRResultVector values;
            takeResults(values);
            if (values.count == 0) {
                reportError("找不到可以初始化的数据", value);
                return;
            }
            IRResult* source = nullptr;
            IRResultList::selectConvertibleVariable(values, type, &source);
            ObjectHandle<IRObject> sourceType =
                source && !source->object.empty() ? source->object->typeOf() : ObjectHandle<IRObject>();
            if (!source || sourceType.empty() || !type->supportsOperator(OP_MOV, sourceType)) {
                nystl::nystring message("类型不匹配,无法赋值");
                message.append_format("\n目标数据类型:\n%s [%s]\n", type->name().c_str(), type->fullName().c_str());
                message.append_cstr("\n源数据类型:\n");
                diagPrintObject(this, values, message);
                reportError(message.c_str(), value);
                return;
            }
            const int32_t moveOpcode = typedMoveOpcode(type);
            warnConversion(type, sourceType, source->operand, node);
            // The code that computes the value must precede the move that reads its operand.
            if (source->hasCode()) emitResultCode(*source);
            IRObject* sourceObject = source->object.get();
            // A final source without a known value (a const initialised by
            // a call) moves its operand: its empty constant would be garbage.
            const bool known = sourceObject->hasConstantValue();
            // Constants carry over from one to the next: with const int a = 5; const int b = a; b
            // also gets the known value 5. A source that is not final passes nothing on, and the
            // move below is emitted either way.
            if (sourceObject->isFinal() && isConst && known) variable->setConstantValue(sourceObject->constantValue());
            qvircode* move = new qvircode(2);
            move->opcode = moveOpcode;
            move->operand(0) = slot;
            move->operand(1) = known ? sourceObject->constantValue() : source->operand;
            newFilled(move, d);
            source->checkUse(this, value);
        } else {
            // markObjectUsedFlag warns about a use of an object whose initialised is not 1, so
            // this makes a read of a local declared without a value reportable. Outside method
            // bodies the field is left as it was.
            if (declarationMode() == DECLARE_METHOD_BODY) variable->initialised = 0;
            if (isConst) {
                reportError("常量数据必须初始化.", d);
                return;
            }
            OperandSlot zero;
            // Types without an entry in the zero table, such as classes and arrays, get no
            // instruction here. The move is a plain OP_MOV whatever the type, unlike the typed
            // move of an initialiser.
            if (defaultValue(type.get(), zero)) {
                qvircode* move = new qvircode(2);
                move->opcode = OP_MOV;
                move->operand(0) = slot;
                move->operand(1) = zero;
                newFilled(move, d);
            }
        }
    }
}
