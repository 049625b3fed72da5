// Call expressions: overload resolution among the candidates of the callee,
// argument conversion with typed pushes (and variadic packing), the call
// sequence itself, the synchronisation calls and the two intrinsics.
#include "arrayobject.h"
#include "expressionsupport.h"
#include "nodeaccess.h"
#include "resourcetable.h"
#include "variant.h"

#include <typeinfo>

namespace {

const char kNoMethod[] = "找不到方法(参数不正确或找不到对应的方法)";
const char kAmbiguousCall[] = "调用不明确(找到多个可能使用的对象,但无法确定唯一选择)";

// Returns null for an empty handle or an object of another class, so callers test the pointer
// before asking whether it is a constructor.
FunctionObject* asFunction(const ObjectHandle<IRObject>& object) {
    if (object.empty()) return nullptr;
    // Nearly every candidate is a plain function object: told by its type
    // alone, without the walk of the class tree.
    IRObject* o = object.get();
    if (typeid(*o) == typeid(FunctionObject)) return static_cast<FunctionObject*>(o);
    return dynamic_cast<FunctionObject*>(o);
}

// The object a candidate stands for, behind an instance proxy.
ObjectHandle<IRObject> unwrapped(const ObjectHandle<IRObject>& object) {
    // Removes one proxy layer and passes an empty handle through, so callers have to test the
    // result.
    if (object.empty()) return object;
    return object->isProxy() ? object->target() : object;
}

// The push that converts a value to the parameter's type.
int32_t pushOpcodeFor(const ObjectHandle<IRObject>& parameterType, const ObjectHandle<IRObject>& valueType,
                      const OperandSlot& value) {
    // The opcode follows the parameter's type, not the value's: an int value that needs conversion
    // for a long parameter gets OP_PUSH_LONG. Parameter types without a typed push, such as
    // string, fall back to OP_PUSH.
    if (!needsSlotConversion(parameterType, valueType, value)) return OP_PUSH;
    if (expr::isType(parameterType, builtinByteClass)) return OP_PUSH_BYTE;
    if (expr::isType(parameterType, builtinIntClass)) return OP_PUSH_INT;
    if (expr::isType(parameterType, builtinShortClass)) return OP_PUSH_SHORT;
    if (expr::isType(parameterType, builtinCharClass)) return OP_PUSH_CHAR;
    if (expr::isType(parameterType, builtinLongClass)) return OP_PUSH_LONG;
    if (expr::isType(parameterType, builtinDoubleClass)) return OP_PUSH_DOUBLE;
    return OP_PUSH;
}

// A last parameter of type Object[] is what makes a function variadic; convertArguments looks for
// no other mark.
bool isObjectArrayParameter(const ObjectHandle<IRObject>& parameter) {
    if (parameter.empty()) return false;
    ObjectHandle<IRObject> type = parameter->typeOf();
    if (type.empty() || !type->isArray()) return false;
    return expr::isType(parameter->elementType(), builtinObjectClass);
}

// Keep these names in step with syncOpcode, which turns the same four into instructions.
bool isSyncFunction(const IRObject* f) {
    const nystl::nystring& n = f->name();
    return n.equals_cstr("$special/_sync_wait") || n.equals_cstr("$special/_sync_waittime") ||
           n.equals_cstr("$special/_sync_notify") || n.equals_cstr("$special/_sync_notifyall");
}

int32_t syncOpcode(const IRObject* f) {
    const nystl::nystring& n = f->name();
    if (n.equals_cstr("$special/_sync_wait")) return OP_WAIT;
    if (n.equals_cstr("$special/_sync_waittime")) return OP_AWAIT;
    if (n.equals_cstr("$special/_sync_notify")) return OP_NOTIFY;
    // This is the fallback for any other name, so call this function only after isSyncFunction has
    // said yes.
    return OP_NOTIFYALL;
}

// Types whose values emitCall refuses as the object of a wait or notify.
bool isPrimitiveOrString(const ObjectHandle<IRObject>& type) {
    return expr::isType(type, builtinByteClass) || expr::isType(type, builtinCharClass) ||
           expr::isType(type, builtinShortClass) || expr::isType(type, builtinIntClass) ||
           expr::isType(type, builtinLongClass) || expr::isType(type, builtinDoubleClass) ||
           expr::isType(type, builtinStringClass);
}

// The interrupt number as written: an optional sign, then decimal digits or
// '.', a trailing 'H' allowed, "0x" skipped by the check.
bool interruptLiteral(const nystl::nystring& text, int32_t& value) {
    const char* p = text.c_str();
    const char* end = p + text.length;
    const char* check = p;
    if (check < end && (*check == '+' || *check == '-')) ++check;
    if (end - check >= 2 && check[0] == '0' && check[1] == 'x') check += 2;
    // A lone sign, or nothing at all, is refused. The output value is written only when the text
    // passes the whole check.
    if (check >= end) return false;
    for (const char* c = check; c < end; ++c) {
        if ((*c >= '0' && *c <= '9') || *c == '.') continue;
        if (c + 1 == end && (*c == 'H' || *c == 'h')) continue;
        return false;
    }
    const char* digits = p;
    const bool negative = digits < end && *digits == '-';
    while (digits < end && (*digits < '0' || *digits > '9')) ++digits;
    // Accumulated unsigned, so that a long digit string wraps instead of overflowing a signed
    // integer.
    uint32_t v = 0;
    if (digits < end) {
        // A leading 0 selects base 8: 017 gives 1 * 8 + 7 = 15, while 17 stays 17.
        const uint32_t base = *digits == '0' ? 8 : 10;
        for (; digits < end && *digits >= '0' && *digits <= '9'; ++digits) v = v * base + uint32_t(*digits - '0');
    }
    value = negative ? int32_t(0u - v) : int32_t(v);
    return true;
}

}  // namespace

// Bool and double are left out. Array indexes and dimension sizes are tested with this.
bool isIntegralType(const ObjectHandle<IRObject>& type) {
    return expr::isType(type, builtinByteClass) || expr::isType(type, builtinCharClass) ||
           expr::isType(type, builtinShortClass) || expr::isType(type, builtinIntClass) ||
           expr::isType(type, builtinLongClass);
}

// These numbers end up in the generated code as the element type of array allocations. The value
// 10 covers everything without a code of its own and also appears as a literal where variadic
// arguments are packed into an Object[]; isBuiltinValueType depends on the range 1 to 8.
int32_t expr::valueTypeCode(const ObjectHandle<IRObject>& type) {
    if (isType(type, builtinByteClass)) return 1;
    if (isType(type, builtinCharClass)) return 2;
    if (isType(type, builtinShortClass)) return 3;
    if (isType(type, builtinIntClass)) return 4;
    if (isType(type, builtinLongClass)) return 5;
    if (isType(type, builtinDoubleClass)) return 6;
    if (isType(type, builtinBoolClass)) return 7;
    if (isType(type, builtinStringClass)) return 8;
    return 10;
}

// ---- argument conversion ----------------------------------------------------------------------

bool CompileContext::convertArguments(const ObjectHandle<IRObject>& function, ArgumentLists& arguments,
                                      const AstNode& node) {
    // On success the context's results hold one entry per parameter, each ending in the push of
    // its value. A plain mismatch returns false without an error, so that resolveCall can go on to
    // the next candidate; emitCall clears what is left behind.
    clearResults();
    const uint64_t n = function->paramCount();
    const uint64_t m = arguments.count;
    // A variadic function needs at least one argument for its array parameter too: for f(int,
    // Object[]), the call f(1) has n = 2 and m = 1 and does not fit.
    if (n > m) return false;
    IRResultVector output;
    uint64_t consumed = 0;
    const bool variadic = n > 0 && isObjectArrayParameter(function->param(n - 1));
    if (!variadic && m > n) return false;
    const ObjectHandle<IRObject> owner = currentScopeOwner(this);

    // The array parameter of a variadic function is left to the block after this loop.
    const uint64_t plain = variadic ? n - 1 : n;
    for (uint64_t k = 0; k < plain; ++k) {
        ObjectHandle<IRObject> parameter = function->param(k);
        if (parameter.empty()) {
            reportError("无效的参数", node);
            return false;
        }
        ObjectHandle<IRObject> target = parameter->typeOf();
        // Nothing is pushed for a parameter without a type, so the consumed count falls short and
        // the candidate does not fit.
        if (target.empty()) continue;
        IRResultVector& list = arguments.data[k];
        for (uint64_t i = 0; i < list.count; ++i) {
            IRResult& c = list.data[i];
            if (c.object.empty()) {
                reportError("无效的参数", node);
                return false;
            }
            if (!c.object->isKind(KIND_VARIABLE)) continue;
            ObjectHandle<IRObject> valueType = c.object->typeOf();
            if (valueType.empty()) {
                reportError("无效的类型", node);
                return false;
            }
            // A value that does not convert is not counted, which makes the final comparison fail
            // without reporting an error.
            if (!valueType->acceptsType(target, true)) continue;
            IRResult pushed(c.object);
            pushed.node = c.node;
            pushed.appendCodeOf(c);
            // A final object with a known value is pushed as that constant instead of being read
            // from its storage.
            const bool known = c.object->isFinal() && c.object->hasConstantValue();
            OperandSlot value = known ? c.object->constantValue() : c.operand;
            ++consumed;
            const int32_t opcode = pushOpcodeFor(target, valueType, value);
            if (!isSameType(target, valueType)) warnConversion(target, valueType, value, node);
            pushed.emit(opcode, {value}, owner, node);
            // Results are added in parameter order, which is the order in which emitCall lays out
            // the pushes.
            output.push_back(std::move(pushed));
        }
    }

    if (variadic) {
        const uint64_t k = n - 1;
        IRResultVector& last = arguments.data[k];
        ObjectHandle<IRObject> objectClass(builtinObjectClass);
        bool passedThrough = false;
        // A single argument that is already an Object[] is handed over as it is; packing it would
        // wrap the array in another array.
        if (m == n && last.count == 1 && !last.data[0].object.empty()) {
            IRResult& c = last.data[0];
            ObjectHandle<IRObject> type = c.object->typeOf();
            if (!type.empty() && type->isArray() && expr::isType(c.object->elementType(), builtinObjectClass)) {
                IRResult pushed(expr::temporary(objectClass));
                pushed.node = c.node;
                pushed.appendCodeOf(c);
                pushed.emitCopy(expr::instruction(OP_PUSH, {c.operand}), owner, node);
                output.push_back(std::move(pushed));
                ++consumed;
                passedThrough = true;
            }
        }
        if (!passedThrough) {
            ArrayObject* arrayType = arrayTypeOf(objectClass);
            IRResult packed(expr::temporary(ObjectHandle<IRObject>(arrayType)));
            packed.node = node;
            // Saves eax, because the allocation returns the new array there. The array then moves
            // to edx and eax is restored before the arguments' code runs.
            expr::emit(this, packed, OP_PUSH, {expr::reg(expr::kEax)}, node);
            expr::emit(this, packed, OP_PUSH, {OperandSlot::immediate(0, OPK_INT)}, node);
            expr::emit(this, packed, OP_PUSH, {OperandSlot::immediate(10, OPK_TYPEID)}, node);
            // With n = 2 and m = 4, k is 1: the array gets size 3, and arguments 1 to 3 become its
            // elements 0 to 2.
            expr::emit(this, packed, OP_PUSH, {OperandSlot::immediate(int64_t(m - k), OPK_INT)}, node);
            expr::emit(this, packed, OP_ALLOC_ARRAY0, {}, node);
            expr::emit(this, packed, OP_MOV, {expr::reg(expr::kEdx), expr::reg(expr::kEax)}, node);
            expr::emit(this, packed, OP_POP, {expr::reg(expr::kEax)}, node);
            int64_t element = 0;
            for (uint64_t i = k; i < m; ++i, ++element) {
                IRResultVector& list = arguments.data[i];
                for (uint64_t j = 0; j < list.count; ++j) {
                    IRResult& c = list.data[j];
                    // Each argument's code comes directly before its store, since several
                    // arguments may leave their value in the same register.
                    packed.appendCodeOf(c);
                    expr::emit(this, packed, OP_MOV_ELEM,
                               {expr::reg(expr::kEdx), OperandSlot::immediate(element, OPK_LONG), c.operand}, node);
                    ++consumed;
                }
            }
            // The whole array is one push and one result, so the call instruction counts it as a
            // single argument.
            expr::emit(this, packed, OP_PUSH, {expr::reg(expr::kEdx)}, node);
            output.push_back(std::move(packed));
        }
    }
    setResults(std::move(output));
    // Holds when every argument found its place. It relies on one candidate per argument, which
    // compileCallExpression ensures before resolving the call.
    return consumed == m;
}

// ---- call resolution ------------------------------------------------------------------------

void CompileContext::reportCallFailure(const nystl::nystring& diagnostics, const nystl::nystring& message,
                                       const AstNode& node) {
    // What was learned about constructors comes first, as an error of its own, followed by the
    // general message.
    if (diagnostics.length) reportError(diagnostics.c_str(), node);
    reportError(message.c_str(), node);
}

// Returns true once it has refused the class and reported why, and false if the class may be
// instantiated.
bool refuseAbstractInstance(CompileContext* context, const ObjectHandle<IRObject>& cls, const AstNode& node) {
    // Every abstract entry of the instance methods, inherited ones included,
    // except those of the built-in interfaces (Stream, AsyncInput, ...):
    // the runtime gives each of them a body (a native that does nothing),
    // so a program class may leave them to the interface.  Only methods
    // written in source without a body count.
    ObjectHandleVector collected, abstract;
    if (!cls->collectAbstractMethods(collected)) return false;
    for (uint64_t i = 0; i < collected.count; ++i)
        if (!collected.data[i]->declarationNode().empty()) abstract.push_back(collected.data[i]);
    if (abstract.count == 0) return false;
    nystl::nystring message;
    message.init_format("对象%s [%s] 不能被实例化,因为下列方法是抽象的:\n", cls->name().c_str(),
                        cls->fullName().c_str());
    diagMethodCandidates(abstract, message);
    context->reportError(message.c_str(), node);
    return true;
}

namespace {

// What the construction of a class candidate came to.
enum ConstructionOutcome { CONSTRUCT_NO_FIT, CONSTRUCT_CALLED, CONSTRUCT_DEFAULT, CONSTRUCT_FAILED };

}  // namespace

// A class that still has abstract methods cannot be instantiated; only the
// command line checks this (the language service has no such hook).
static bool checkInstantiable(CompileContext* c, const ObjectHandle<IRObject>& cls, const AstNode& node) {
    // Without a hook every class passes. The hook answers whether it refused, hence the negation.
    return !coreVariantHooks.refuseAbstractInstance || !coreVariantHooks.refuseAbstractInstance(c, cls, node);
}

// CONSTRUCT_CALLED leaves the finished call in the context's results, while CONSTRUCT_DEFAULT
// appends it to collected. CONSTRUCT_FAILED means an error has been reported, and CONSTRUCT_NO_FIT
// lets the caller try its next candidate.
static int constructClass(CompileContext* c, IRResult& candidate, const ObjectHandle<IRObject>& cls,
                          CompileContext::ArgumentLists& arguments, const AstNode& node, IRResultVector& collected,
                          nystl::nystring* diagnostics) {
    if (candidate.object->isPackage() || cls->isProxy()) {
        c->reportError("对象不能被实例化", node);
        return CONSTRUCT_FAILED;
    }
    if (!checkInstantiable(c, cls, node)) return CONSTRUCT_FAILED;
    // Constructors are looked up under the class's own name. The lookup leaves them in the
    // context's results, so they are taken out before anything else is resolved.
    cls->findOwnMembers(c, candidate.object, &candidate.operand, 2, 0, cls->name(), node);
    IRResultVector constructors;
    c->takeResults(constructors);
    // What was tried, in case no constructor fits: the caller reports it.  It
    // is read only when the call does not come to exactly one result, so the
    // text is made only then, from the list as it was found (resolution
    // drops repeats from it), and put where it would have stood.
    IRResultVector tried;
    // Remembers where this class's text belongs, because the nested resolution may append text of
    // its own.
    const uint64_t at = diagnostics ? diagnostics->length : 0;
    if (diagnostics) tried = constructors;
    // Resolves again with the constructors as candidates and the class as the result to allocate
    // from.
    const bool called = c->resolveCall(&candidate, constructors, arguments, true, node, diagnostics);
    if (diagnostics && (!called || c->hasError() || c->resultCount() != 1)) {
        nystl::nystring text;
        diagMethodNotFound(tried, text);
        // If the nested resolution added nothing, the text goes at the end. Otherwise it is
        // inserted: with "AB" before and "ABCD" now, at is 2 and the outcome is "AB", the text,
        // then "CD".
        if (at == diagnostics->length) {
            diagnostics->append_string(text);
        } else {
            nystl::nystring whole;
            whole.append_len(diagnostics->data, at);
            whole.append_string(text);
            whole.append_len(diagnostics->data + at, diagnostics->length - at);
            *diagnostics = whole;
        }
    }
    if (called) return CONSTRUCT_CALLED;
    if (c->hasError()) return CONSTRUCT_FAILED;
    // A class that declares any constructor gets no implicit one, and a class without constructors
    // accepts no arguments.
    if (constructors.count != 0 || arguments.count != 0) return CONSTRUCT_NO_FIT;

    // No constructor at all: allocate and run the base classes' parameterless ones.
    IRObject* made = new (std::nothrow) IRObject();
    if (!made) {
        c->reportError("内存溢出", node);
        return CONSTRUCT_FAILED;
    }
    registerLiveObject(made);
    ObjectHandle<IRObject> object(made);
    made->kindCode = KIND_VARIABLE;
    // Only strings, objects and codes below 1 can be allocated this way; other value types are
    // refused.
    const int32_t code = cls->valueType;
    if (!(code == VALUE_STRING || code == VALUE_OBJECT || code < 1)) {
        c->reportError("该类型无法被new创建", node);
        return CONSTRUCT_FAILED;
    }
    made->setType(cls);
    IRResult r(object);
    r.node = node;
    r.appendCodeOf(candidate);
    IRResult creation;
    // The code from the creation callback is placed ahead of the allocation, in the same order
    // that emitCall uses for declared constructors.
    cls->runCreationCallback(c, creation, node);
    if (c->hasError()) return CONSTRUCT_FAILED;
    r.takeCodeOf(creation);
    expr::emit(c, r, OP_ALLOC, {candidate.operand}, node);
    IRResult bases;
    if (!c->emitBaseConstructorCalls(cls, bases, node)) {
        c->reportError("无法为基类找到合适的构造方法", node);
        return CONSTRUCT_FAILED;
    }
    if (bases.hasCode()) {
        // The base constructors need the new object as their `this`. Their calls leave results in
        // eax, so the object is copied back from `this` before `this` is popped; otherwise the
        // expression would yield the last call's result.
        expr::emit(c, r, OP_PUSHLOAD_THIS_OPERAND, {expr::reg(expr::kEax)}, node);
        r.appendCodeList(bases.code);
        expr::emit(c, r, OP_THIS_TO_EAX, {}, node);
        expr::emit(c, r, OP_POP_THIS, {}, node);
    }
    r.setOperand(expr::reg(expr::kEax));
    candidate.checkUse(c, node);
    collected.push_back(std::move(r));
    return CONSTRUCT_DEFAULT;
}

// Works in two phases: a single candidate whose parameter types match exactly is emitted at once,
// otherwise each candidate is tried with conversions. True means at least one result, not exactly
// one, so callers still check the count.
bool CompileContext::resolveCall(IRResult* thisResult, IRResultVector& candidates, ArgumentLists& arguments,
                                 bool wantConstructor, const AstNode& node, nystl::nystring* diagnostics) {
    // The same function found twice would count as two exact matches and look ambiguous.
    uniqueResults(candidates);

    // Exact phase: every parameter has an argument of exactly its type.
    const AstNode callee = nodeaccess::child(node.node, 0);
    // Inside a constructor body, super(...) may name a constructor although no object is being
    // created.
    const bool superCall = !wantConstructor && declarationMode() == DECLARE_CONSTRUCTOR_BODY && !callee.empty() &&
                           callee->text.equals_cstr("super");
    int32_t matches = 0;
    IRResult* best = nullptr;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        ObjectHandle<IRObject> f = unwrapped(c.object);
        if (f.empty() || !f->isKind(KIND_FUNCTION)) continue;
        FunctionObject* function = asFunction(f);
        const bool constructor = function && function->isConstructor();
        if (constructor != wantConstructor && !(superCall && constructor)) continue;
        // The counts must agree, so a call that needs its arguments packed into an array is left
        // to the trial phase.
        if (f->paramCount() != arguments.count) continue;
        bool exact = true;
        for (uint64_t k = 0; k < arguments.count && exact; ++k) {
            ObjectHandle<IRObject> parameter = f->param(k);
            ObjectHandle<IRObject> type = parameter.empty() ? ObjectHandle<IRObject>() : parameter->typeOf();
            bool found = false;
            if (!type.empty()) {
                IRResultVector& list = arguments.data[k];
                // One candidate of exactly the parameter's type is enough; the argument's other
                // candidates do not matter.
                for (uint64_t j = 0; j < list.count && !found; ++j) {
                    const ObjectHandle<IRObject>& a = list.data[j].object;
                    found = !a.empty() && isSameType(a->typeOf(), type);
                }
            }
            exact = found;
        }
        if (!exact) continue;
        // A second exact match counts only if it has the same owner as the first; that makes two
        // and sends the call to the trial phase. With different owners, such as a derived class
        // and its base both having f(int), the one found first stays.
        if (matches == 1) {
            ObjectHandle<IRObject> earlier = unwrapped(best->object)->owner();
            ObjectHandle<IRObject> mine = f->owner();
            if (isSameType(earlier, mine)) {
                best = &c;
                matches = 2;
            }
        } else {
            best = &c;
            ++matches;
        }
    }
    if (matches == 1) return emitCall(thisResult, *best, arguments, wantConstructor, node);

    // Trial phase: every candidate whose arguments convert.
    IRResultVector collected;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        ObjectHandle<IRObject> o = unwrapped(c.object);
        if (o.empty()) return false;
        if (o->isKind(KIND_FUNCTION)) {
            FunctionObject* function = asFunction(o);
            if ((function && function->isConstructor()) != wantConstructor) continue;
            // Emitting the call is itself the test of whether it fits. Each success is kept, so
            // two fitting candidates reach the caller as two results and are reported as
            // ambiguous.
            const bool fits = emitCall(thisResult, c, arguments, wantConstructor, node);
            if (hasError()) return false;
            if (fits || resultCount() > 1)
                for (uint64_t j = 0; j < resultCount(); ++j) collected.push_back(std::move(resultData()[j]));
            // Its contents have been moved away, and the next candidate must start with an empty
            // list.
            clearResults();
            continue;
        }
        // A class name can be called only under `new`; without it the candidate is passed over.
        if (o->isKind(KIND_CLASS) && (nodeaccess::flags(node.node) & FLAG_NEW)) {
            const int outcome = constructClass(this, c, o, arguments, node, collected, diagnostics);
            if (outcome == CONSTRUCT_FAILED) return false;
            // The finished call is already in the context's results. Leaving here keeps setResults
            // below from replacing it with collected.
            if (outcome == CONSTRUCT_CALLED) return true;
            if (outcome == CONSTRUCT_DEFAULT) break;
        }
    }
    // Taken before the move, which hands the contents of collected over.
    const bool any = collected.count != 0;
    setResults(std::move(collected));
    return any;
}

// ---- call emission --------------------------------------------------------------------------

bool CompileContext::emitCall(IRResult* thisResult, IRResult& candidate, ArgumentLists& arguments,
                              bool wantConstructor, const AstNode& node) {
    // `reached` is the candidate as found (a proxy knows its receiver);
    // `function` the function behind it.
    ObjectHandle<IRObject> reached = candidate.object;
    ObjectHandle<IRObject> function = unwrapped(reached);
    if (function.empty()) return false;
    FunctionObject* f = asFunction(function);
    // A mismatch is not an error at this point, since another candidate may still fit.
    if (!convertArguments(function, arguments, node)) {
        clearResults();
        return false;
    }

    ObjectHandle<IRObject> type;
    if (!wantConstructor) {
        type = function->typeOf();
        // A constructor called without `new`, as in super(...), has no return type. The class it
        // belongs to is used instead, found through its owner, which may be a proxy, a variable or
        // the class itself.
        if (type.empty() && f && f->isConstructor()) {
            ObjectHandle<IRObject> owner = function->owner();
            if (!owner.empty()) {
                if (owner->isProxy()) type = owner->target();
                else if (owner->isKind(KIND_VARIABLE)) type = owner->typeOf();
                else type = owner;
            }
        }
    } else if (thisResult && !thisResult->object.empty()) {
        // Under `new` the expression has the type of the class being created, whatever the
        // constructor itself declares.
        type = thisResult->object;
    }
    if (type.empty()) {
        clearResults();
        return false;
    }
    IRResult r(expr::temporary(type));
    r.node = node;

    IRResultVector pushed;
    // The converted arguments are taken out of the context's results before later steps can use
    // that list for something else.
    takeResults(pushed);
    bool bracket = false;
    // A bare push is one instruction, so two or more mean that an argument runs code of its own.
    // Pushing two plain variables needs no bracket, but an argument like a + 1 does.
    for (uint64_t i = 0; i < pushed.count; ++i) bracket = bracket || pushed.data[i].codeCount() >= 2;
    if (bracket) expr::emit(this, r, OP_PUSHAR, {}, node);
    for (uint64_t i = 0; i < pushed.count; ++i) {
        r.takeCodeOf(pushed.data[i]);
        pushed.data[i].checkUse(this, node);
    }
    if (bracket) expr::emit(this, r, OP_POPAR, {}, node);

    // The receiver.
    ObjectHandle<IRObject> owner = reached->owner();
    // Ends up telling the tail whether a receiver was pushed and has to be popped. Paths that push
    // none must clear it, or the final OP_POP_THIS would remove the caller's `this`.
    bool ownerMark = !owner.empty();
    ObjectHandle<IRObject> current = currentClass();
    const bool onCurrentObject = ownerMark && !current.empty() && owner->isKind(KIND_CLASS) &&
                                 current->acceptsType(owner, true) &&
                                 (currentMemberFlags() != 1 || function->isStatic());
    if (onCurrentObject && !wantConstructor) {
        // The method belongs to the current class or one it derives from, so the `this` already in
        // place serves as the receiver.
        ownerMark = false;
    } else if (ownerMark || wantConstructor) {
        OperandSlot* own = reached->valueOperand();
        if (candidate.hasCode()) {
            qvircode* last = candidate.code.data[candidate.code.count - 1].get();
            // When the last instruction only looks the method up on this same receiver, it is
            // dropped and its two operands become one immediate: the first is the upper 32 bits,
            // the second the lower. Operands 3 and 7 give (3 << 32) | 7, which the tail splits
            // again.
            if ((last->opcode == OP_METHOD || last->opcode == OP_FUNCTION) && last->operandCount >= 3 &&
                last->operand(0).kind == own->kind && last->operand(0).value == own->value) {
                const int64_t pointer = (last->operand(1).value << 32) | last->operand(2).value;
                candidate.eraseCode(candidate.code.count - 1, 1);
                candidate.setOperand(OperandSlot::immediate(pointer, OPK_METHOD_PTR));
            }
        }
        OperandSlot receiver = *own;
        IRResult* access = reached->accessResult();
        if (!wantConstructor) {
            if (access && access != &candidate) {
                // The code that computes the receiver has to run before the push that reads it.
                r.appendCodeList(access->code);
                access->clearCode();
            }
            if (receiver.kind == 0) {
                // No value operand means that no instance was given. A static function gets its
                // owning class as `this`; any other function gets nothing pushed, so nothing may
                // be popped.
                if (function->isStatic()) {
                    OperandSlot ref;
                    ref.initFunctionRef(ObjectHandle<qvircode>(function->owner()), 0);
                    expr::emit(this, r, OP_PUSHLOAD_THIS_OPERAND, {ref}, node);
                } else {
                    ownerMark = false;
                }
            } else if (!isSyncFunction(function.get())) {
                // The waiting and waking instructions get no receiver: they
                // name their object in their own operand, read with the
                // caller's `this`, and are no calls, so nothing would pop a
                // `this` pushed for them.
                expr::emit(this, r, OP_PUSHLOAD_THIS_OPERAND, {receiver}, node);
            }
        } else {
            if (access && access != &candidate) {
                r.appendCodeList(access->code);
                access->clearCode();
            }
            // Creation runs in a fixed order: the code that yields the class, the callback's
            // additions, the allocation, and then the new object in eax becomes the constructor's
            // `this`.
            r.appendCodeOf(*thisResult);
            // What the class's construction check adds (a Map's key
            // operators) goes right before the allocation and the call.
            IRResult creation;
            thisResult->object->runCreationCallback(this, creation, node);
            if (hasError()) return false;
            r.takeCodeOf(creation);
            expr::emit(this, r, OP_ALLOC, {thisResult->operand}, node);
            expr::emit(this, r, OP_PUSHLOAD_THIS_OPERAND, {expr::reg(expr::kEax)}, node);
            ownerMark = true;
        }
    }

    // The common tail.
    r.takeCodeOf(candidate);
    if (isSyncFunction(function.get())) {
        // Waiting and waking act on the lock of the object the method was reached through.
        ObjectHandle<IRObject> locked = reached->isProxy() ? reached->owner() : reached;
        OperandSlot lock = locked.empty() ? OperandSlot() : locked->syncLockOperand(this, LOCK_PLAIN, node);
        // The lock operand is requested only to learn whether this kind of synchronisation agrees
        // with earlier uses of the object. The instruction below works on the value operand
        // instead.
        if (lock.kind == OPK_REFUSED) {
            reportError("同步的类型不一致,已经对该对象使用过和当前操作不兼容的同步方法", node);
            return false;
        }
        OperandSlot value = *reached->valueOperand();
        // Primitives and strings cannot be waited on, and neither can something that has no value
        // operand.
        if (locked.empty() || isPrimitiveOrString(locked->typeOf()) || value.kind == 0) {
            reportError("此类型无法用于同步语法", node);
            return false;
        }
        expr::emit(this, r, syncOpcode(function.get()), {value}, node);
        r.setOperand(expr::reg(expr::kEax));
        candidate.checkUse(this, node);
        clearResults();
        addResult(std::move(r));
        // Returns ahead of the pops below, which is right because no receiver was pushed for these
        // functions.
        return true;
    }
    OperandSlot callee = candidate.operand;
    // A callee above 32 bits carries a second `this` in its upper half. The unsigned shift keeps
    // the sign bit from spreading; for (3 << 32) | 7, 3 is pushed as `this` and 7 is called.
    const int64_t upper = int64_t(uint64_t(callee.value) >> 32);
    if (upper != 0) {
        expr::emit(this, r, OP_PUSHLOAD_THIS_OPERAND, {OperandSlot::immediate(upper, OPK_THIS)}, node);
        callee.value &= 0xFFFFFFFF;
    }
    // This counts pushed results after packing, so f(int, Object[]) called with four arguments
    // passes 2.
    expr::emit(this, r, OP_CALL, {callee, OperandSlot::immediate(int64_t(pushed.count), OPK_LONG)}, node);
    // The pops mirror the pushes: one for the receiver and one for the callee's upper half, each
    // under the condition that caused its push.
    if (ownerMark) expr::emit(this, r, OP_POP_THIS, {}, node);
    if (upper != 0) expr::emit(this, r, OP_POP_THIS, {}, node);
    r.setOperand(expr::reg(expr::kEax));
    candidate.checkUse(this, node);
    clearResults();
    addResult(std::move(r));
    return true;
}

// ---- the call expression --------------------------------------------------------------------

void CompileContext::compileCallExpression(const AstNode& node) {
    const AstNode callee = nodeaccess::child(node.node, 0);
    if (callee.empty()) {
        reportError("方法不正确", node);
        return;
    }
    const AstNode argumentList = nodeaccess::child(node.node, 1);
    const uint64_t argumentCount = nodeaccess::childCount(argumentList.node);

    // The two intrinsics are recognised by name before any lookup, so a declared function with
    // either name is not reached by a plain call.
    if (callee->text.equals_cstr("__kPackageResource")) {
        if (argumentCount != 1) {
            reportError("参数不正确", node);
            return;
        }
        const AstNode path = nodeaccess::child(argumentList.node, 0);
        // The resource is entered in the table during compilation, so the path has to be known
        // here and cannot be an expression.
        if (path.empty() || path->type != NODE_STRING) {
            reportError("资源文件位置必须是字面量常量", path.empty() ? node : path);
            return;
        }
        OperandSlot resource = resources->findOrAdd(this, path->text, RESOURCE_FILE, path->text.c_str(),
                                                    path->text.length, node);
        ArrayObject* bytes = arrayTypeOf(ObjectHandle<IRObject>(builtinByteClass));
        IRResult r(expr::temporary(ObjectHandle<IRObject>(bytes)));
        r.node = node;
        // No instruction is needed: the table's operand is itself the value, typed as a byte
        // array.
        r.setOperand(resource);
        clearResults();
        addResult(std::move(r));
        return;
    }
    if (callee->text.equals_cstr("__KInterrupt")) {
        if (argumentCount != 1) {
            reportError("参数不正确", node);
            return;
        }
        const AstNode number = nodeaccess::child(argumentList.node, 0);
        int32_t value = 0;
        if (number.empty() || number->type != NODE_INTEGER || !interruptLiteral(number->text, value)) {
            reportError("中断参数必须是字面量常量", number.empty() ? node : number);
            return;
        }
        // The instruction goes straight into the current code list, and no result is added for the
        // expression.
        newInstruction(expr::instruction(OP_INTERRUPT, {OperandSlot::immediate(value, OPK_INT)}), node);
        return;
    }

    IRResult r0;
    r0.node = node;
    CodeListGuard guard;
    // Code emitted directly while the arguments and the callee are compiled is collected in r0.
    // The error exits below restore the previous list first, so keep that in any new exit.
    switchCodeList(&r0.code, &guard);
    ArgumentLists arguments;
    arguments.reserve(argumentCount);
    for (uint64_t i = 0; i < argumentCount; ++i) {
        const AstNode argument = nodeaccess::child(argumentList.node, i);
        arguments.push_back(IRResultVector());
        CodeVector direct;
        CodeListGuard argumentGuard;
        // Each argument gets a list of its own for directly emitted code. Left in r0, that code
        // would run before the whole call instead of together with its argument.
        switchCodeList(&direct, &argumentGuard);
        compileNested(argument);
        argumentGuard.restore();
        if (hasError()) {
            guard.restore();
            return;
        }
        IRResultVector& list = arguments.data[i];
        takeResults(list);
        // Narrows the candidates first. The two checks after it then insist on exactly one, which
        // the count in convertArguments depends on.
        preferPlainValue(list, argument);
        if (list.count == 0) {
            guard.restore();
            reportError("找不到对象", argument.empty() ? node : argument);
            return;
        }
        if (list.count > 1) {
            guard.restore();
            reportError("无法确定对象", argument);
            return;
        }
        // Placed at the front, so the directly emitted code runs before the argument's own code
        // that may need it.
        list.data[0].insertCodeList(0, direct);
    }

    // The callee is compiled after the arguments, so its direct code follows in r0.
    compileNested(callee);
    if (hasError()) {
        guard.restore();
        return;
    }
    IRResultVector candidates;
    takeResults(candidates);
    if (candidates.count == 0) {
        guard.restore();
        reportError("找不到方法.", callee);
        return;
    }
    // Filled only when a constructor does not fit: no storage until then.
    nystl::nystring diagnostics(nystl::nystring::no_storage);
    // The return value is not used. The number of results decides: one is the call, none means
    // that no method fits, and several mean an ambiguous call.
    resolveCall(nullptr, candidates, arguments, false, node, &diagnostics);
    guard.restore();
    if (hasError()) return;
    if (resultCount() != 1) {
        nystl::nystring message;
        if (resultCount() == 0) {
            // A failed super(...) call gets an extra hint about where such a call may stand,
            // placed before the general message.
            if (callee->text.equals_cstr("super")) message.set_cstr("基类构造调用要求在派生类构造方法的第一行,且仅能调用一次.\n");
            message.append_cstr(kNoMethod);
        } else {
            message.set_cstr(kAmbiguousCall);
        }
        diagMethodNotFound(candidates, message);
        diagCallArguments(arguments, message);
        // An ambiguous call leaves several results behind; they are dropped so that the enclosing
        // expression does not pick them up.
        clearResults();
        reportCallFailure(diagnostics, message, node);
        return;
    }
    // Refers to an entry in the context's own list, so its code and object have to be taken over
    // before clearResults.
    IRResult& called = resultData()[0];
    // The call's code goes behind what r0 has already collected, so code emitted directly for the
    // callee runs before the call.
    r0.takeCodeOf(called);
    r0.object = called.object;
    r0.setOperand(expr::reg(expr::kEax));
    clearResults();
    addResult(std::move(r0));
}
