/*
 * Answers type questions for arrays, for members reached through an object, and for class
 * templates. An array works structurally: conversion, sameness, naming and size all recurse into
 * its element type, so nested arrays need no code of their own. A proxy hands each question below
 * to its member by a virtual call and falls back to a fixed answer or its own fields once the
 * member link is null. A template only takes its name and declaration node here.
 */
#include "arrayobject.h"

#include "builtinhandles.h"
#include "nodeaccess.h"


// ---- ArrayObject ------------------------------------------------------------------------

ArrayObject::ArrayObject(const ObjectHandle<IRObject>& elementTypeHandle) {
    nameText = "array";
    kindCode = KIND_ARRAY;
    // The element type has to be in place before rebuildFullName at the end, which composes the
    // array's name from it.
    type = elementTypeHandle;
    // The length property, its full name built once its owner is set.
    IRObject* length = new IRObject(IRObject::UnnamedTag{});
    length->nameText.init_cstr("length");
    length->kindCode = KIND_VARIABLE;
    length->type = ObjectHandle<IRObject>(builtinLongClass);
    length->opcode = OP_VARIABLE;
    registerLiveObject(length);
    // This handle holds the new property while it is given its owner and entered among the
    // instance fields.
    ObjectHandle<IRObject> lengthHandle(length);
    length->setResult(IRResult(ObjectHandle<IRObject>(this)));
    // A class made just now has no member to conflict with.
    instanceFields->resolveMember(length->nameText, lengthHandle);
    rebuildFullName();
}

// Object and ObjectPtr accept an array only when conversion is allowed; other targets must be
// arrays themselves. The elements then decide: String[][] against Object[][] compares String[]
// with Object[] and, one level further down, String with Object.
bool ArrayObject::convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) {
    if (targetType.empty()) return false;
    // Unwrapping comes first because the kind test below reads the kindCode field directly, and in
    // a proxy that field holds the proxy's own kind, not the member's.
    if (targetType->isProxy()) return convertsTo(targetType->target(), allowConversion);
    IRObject* t = targetType.get();
    if (allowConversion && (isBuiltin(t, builtinObjectClass) || isBuiltin(t, builtinObjectPtrClass))) return true;
    if (t->kindCode != KIND_ARRAY) return false;
    ObjectHandle<IRObject> element = type;
    ObjectHandle<IRObject> targetElement = t->typeOf();
    // Two arrays without an element type match each other; an array with one does not match an
    // array without.
    if (element.empty() || targetElement.empty()) return element.get() == targetElement.get();
    // Value elements are not widened: int[] does not become long[] even with conversion allowed.
    // They must be the very same type object, or the target's element must be Object.
    if (element->isValueType())
        return targetElement.get() == element.get() || isBuiltin(targetElement.get(), builtinObjectClass);
    if (targetElement->isValueType()) return targetElement.get() == element.get();
    return element->convertsTo(targetElement, allowConversion);
}

// The untyped element "*" is shown as "Object", so its array reads "Object[]". Nesting adds one
// pair of brackets per level, and a missing element type leaves just "[]".
nystl::nystring ArrayObject::displayName() const {
    nystl::nystring text;
    if (!type.empty()) text = type->displayName();
    if (text.equals_cstr("*")) text = "Object";
    text.append_cstr("[]");
    return text;
}

// Reports the size of the element, not of the array reference; for nested arrays the question
// travels down to the innermost element type.
uint64_t ArrayObject::primitiveSize() const { return type.empty() ? 0 : type->primitiveSize(); }

// Each array level adds one to the counter before passing it on, so for int[][] this method adds 2
// and the answer then comes from int. The caller sets the starting value. A missing element type
// ends the walk with an empty handle, its level already counted.
ObjectHandle<IRObject> ArrayObject::baseElementType(int32_t& counter) {
    ++counter;
    if (type.empty()) return ObjectHandle<IRObject>();
    return type->baseElementType(counter);
}

// The element's full name is read at this moment, so it must have been built before. Going through
// target() makes an element given as a proxy contribute the name of what it stands for.
void ArrayObject::rebuildFullName() {
    FullNameBuffer text;
    if (!type.empty()) {
        ObjectHandle<IRObject> element = type->target();
        if (!element.empty()) text.append(element->fullName());
    }
    text.append("[]", 2);
    fullNameText.assign_bytes(text.data(), text.size());
}

// Array types are separate objects even for equal elements, so identity would be too strict and
// the element types are compared instead. A proxy of an array needs no unwrapping here, since
// isArray and typeOf are forwarded to its member.
bool ArrayObject::sameType(const ObjectHandle<IRObject>& other) {
    if (other.empty() || !other->isArray()) return false;
    ObjectHandle<IRObject> theirs = other->typeOf();
    if (type.empty()) return theirs.empty();
    if (theirs.empty()) return false;
    return type->sameType(theirs);
}

// ---- InstanceObject ------------------------------------------------------------------------

InstanceObject::InstanceObject(const ObjectHandle<IRObject>& memberHandle, const IRResult& reachedThrough) {
    kindCode = KIND_INSTANCE_PROXY;
    targetHandle = memberHandle;
    // The embedded result is still empty: its parts are shared in place,
    // as an assignment would share them, without a copy to swap in.
    embeddedResult.object = reachedThrough.object;
    embeddedResult.node = reachedThrough.node;
    embeddedResult.operand = reachedThrough.operand;
    if (reachedThrough.code.count) embeddedResult.code = reachedThrough.code;
}

// Expands to two statements and so has to be the whole body of a function. The call on m is
// virtual, so a proxy whose member is itself a proxy passes the question on. Fallbacks to the base
// class name ClassObject explicitly; an unqualified call would dispatch back to the proxy and
// never end.
#define QUARN_FORWARD(call, fallback) \
    if (IRObject* m = member()) return m->call; \
    return fallback

// For members without a result. The semicolon after the use closes the else branch, so the
// fallback must be a single expression; (void)0 drops the request.
#define QUARN_FORWARD_VOID(call, fallback) \
    if (IRObject* m = member()) m->call; \
    else fallback

int64_t InstanceObject::imageOffset() const { QUARN_FORWARD(imageOffset(), ClassObject::imageOffset()); }
bool InstanceObject::convertsTo(const ObjectHandle<IRObject>& t, bool allow) {
    QUARN_FORWARD(convertsTo(t, allow), ClassObject::convertsTo(t, allow));
}
// The reference comes from whichever object answered, so it must not be kept beyond the life of
// the member.
const nystl::nystring& InstanceObject::name() const { QUARN_FORWARD(name(), ClassObject::name()); }
nystl::nystring InstanceObject::displayName() const { QUARN_FORWARD(displayName(), ClassObject::displayName()); }
bool InstanceObject::isArray() const { QUARN_FORWARD(isArray(), false); }
uint64_t InstanceObject::parameterCount() const { QUARN_FORWARD(parameterCount(), 0); }
ObjectHandle<IRObject> InstanceObject::parameterAt(uint64_t i) const {
    QUARN_FORWARD(parameterAt(i), ObjectHandle<IRObject>());
}
AstNode InstanceObject::declarationNode() const { QUARN_FORWARD(declarationNode(), declNode); }
OperandSlot* InstanceObject::initialiserOperand() { QUARN_FORWARD(initialiserOperand(), ClassObject::initialiserOperand()); }
OperandSlot* InstanceObject::importTableOperand() { QUARN_FORWARD(importTableOperand(), ClassObject::importTableOperand()); }
bool InstanceObject::isValueType() const { QUARN_FORWARD(isValueType(), false); }
ObjectHandle<IRObject> InstanceObject::elementType() const { QUARN_FORWARD(elementType(), ObjectHandle<IRObject>()); }
// While a member is linked, asking for the proxy's own kind tests the member's kind instead.
// Callers that need to recognise a proxy have isProxy for that.
bool InstanceObject::isKind(int32_t k) const { QUARN_FORWARD(isKind(k), kindCode == k); }
ObjectHandle<IRObject> InstanceObject::typeOf() const { QUARN_FORWARD(typeOf(), ObjectHandle<IRObject>()); }
bool InstanceObject::findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                                    const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                                    const nystl::nystring& memberName, const AstNode& node) {
    QUARN_FORWARD(findMemberCall(context, objectHandle, objectOperand, flags, classNumber, memberName, node), false);
}
bool InstanceObject::mayHaveOperatorMembers() const { QUARN_FORWARD(mayHaveOperatorMembers(), false); }
int32_t InstanceObject::kind() const { QUARN_FORWARD(kind(), kindCode); }
ObjectHandle<TempalteClassObject> InstanceObject::templateOrigin() const {
    QUARN_FORWARD(templateOrigin(), ObjectHandle<TempalteClassObject>());
}
ObjectHandle<TempalteClassObject> InstanceObject::nativeOrigin() const {
    QUARN_FORWARD(nativeOrigin(), ObjectHandle<TempalteClassObject>());
}
AstNode InstanceObject::originNode() const { QUARN_FORWARD(originNode(), AstNode()); }
// Setters write through to the member, so the change is seen by everyone who uses that member and
// not just through this proxy.
void InstanceObject::setOriginNode(const AstNode& n) { QUARN_FORWARD_VOID(setOriginNode(n), (void)0); }
void InstanceObject::setTemplateOrigin(const ObjectHandle<IRObject>& templ, const AstNode& n) {
    QUARN_FORWARD_VOID(setTemplateOrigin(templ, n), (void)0);
}
const nystl::nystring& InstanceObject::fullName() const { QUARN_FORWARD(fullName(), fullNameText); }
void InstanceObject::setStatic(bool value) { QUARN_FORWARD_VOID(setStatic(value), (void)0); }
bool InstanceObject::isStatic() const { QUARN_FORWARD(isStatic(), false); }
uint64_t InstanceObject::templateArgCount() const { QUARN_FORWARD(templateArgCount(), 0); }
bool InstanceObject::isAbstract() const { QUARN_FORWARD(isAbstract(), false); }
bool InstanceObject::isPackage() const { QUARN_FORWARD(isPackage(), false); }
bool InstanceObject::isInterfaceType() const { QUARN_FORWARD(isInterfaceType(), false); }
bool InstanceObject::isFinal() const { QUARN_FORWARD(isFinal(), false); }
void InstanceObject::setFinal(bool value) { QUARN_FORWARD_VOID(setFinal(value), (void)0); }
bool InstanceObject::collectAbstractMethods(ObjectHandleVector& handles) {
    QUARN_FORWARD(collectAbstractMethods(handles), true);
}
void InstanceObject::appendParameterList(nystl::nystring& text) { QUARN_FORWARD_VOID(appendParameterList(text), (void)0); }
void InstanceObject::setConstantValue(const OperandSlot& value) { QUARN_FORWARD_VOID(setConstantValue(value), (void)0); }
bool InstanceObject::overrideFlag() const { QUARN_FORWARD(overrideFlag(), false); }
void InstanceObject::setOverrideFlag(bool value) { QUARN_FORWARD_VOID(setOverrideFlag(value), (void)0); }
bool InstanceObject::hasConstant() const { QUARN_FORWARD(hasConstant(), false); }
OperandSlot InstanceObject::constantValue() const { QUARN_FORWARD(constantValue(), OperandSlot()); }
// Without a member the answer is an operand of kind OPK_REFUSED, so the caller has to check the
// kind before using it.
OperandSlot InstanceObject::lockOperand(CompileContext* context, uint32_t requestedKind) {
    QUARN_FORWARD(lockOperand(context, requestedKind), OperandSlot::immediate(0, OPK_REFUSED));
}
void InstanceObject::setNativeTemplate(bool value) { QUARN_FORWARD_VOID(setNativeTemplate(value), (void)0); }
bool InstanceObject::isNativeTemplate() const { QUARN_FORWARD(isNativeTemplate(), false); }
void InstanceObject::setTemplateParamCount(uint32_t n) { QUARN_FORWARD_VOID(setTemplateParamCount(n), (void)0); }
uint32_t InstanceObject::templateParamCount() const { QUARN_FORWARD(templateParamCount(), 0); }
// With no member left, out is not touched and keeps whatever the caller put in it.
void InstanceObject::instantiate(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                                 const AstNode& n) {
    QUARN_FORWARD_VOID(instantiate(out, context, typeArgs, n), (void)0);
}
void InstanceObject::setInstantiateCallback(InstantiateFn fn) { QUARN_FORWARD_VOID(setInstantiateCallback(fn), (void)0); }
void InstanceObject::checkInstance(CompileContext* context, IRResult& code, const AstNode& n) {
    QUARN_FORWARD_VOID(checkInstance(context, code, n), (void)0);
}
void InstanceObject::setCheckCallback(CheckFn fn) { QUARN_FORWARD_VOID(setCheckCallback(fn), (void)0); }
uint32_t InstanceObject::builtinClassId() const { QUARN_FORWARD(builtinClassId(), 0); }
void InstanceObject::setBuiltinClassId(uint32_t id) { QUARN_FORWARD_VOID(setBuiltinClassId(id), (void)0); }
bool InstanceObject::supportsOperator(int32_t op, const ObjectHandle<IRObject>& operand) {
    QUARN_FORWARD(supportsOperator(op, operand), false);
}
// Unlike the other yes-or-no fallbacks of this kind, an unlinked proxy answers true here, as
// collectAbstractMethods does.
bool InstanceObject::isStaticAccess() const { QUARN_FORWARD(isStaticAccess(), true); }

#undef QUARN_FORWARD
#undef QUARN_FORWARD_VOID

// ---- TempalteClassObject ---------------------------------------------------------------------

TempalteClassObject::TempalteClassObject() noexcept { kindCode = KIND_TEMPLATE; }

// The name is replaced before the full name is rebuilt, so that the rebuild can take up the new
// text.
void TempalteClassObject::setDeclaration(const AstNode& node) {
    nameText.assign(nystl::nystring(nodeaccess::text(node.node)));
    rebuildFullName();
    declNode = node;
}
