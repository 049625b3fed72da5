// Three kinds of class object with their own answers: array types (kind 52),
// proxies of members reached through an object (kind 35) and class
// templates (kind 34).
#pragma once

#include <type_traits>

#include "classobject.h"

// The type of an array: its element type is `type`; one instance member,
// "length" of the built-in long type.  Array types are made where needed and
// never shared: two are the same type when their element types are.
class ArrayObject : public ClassObject {
public:
    explicit ArrayObject(const ObjectHandle<IRObject>& elementTypeHandle);

    bool convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) override;
    nystl::nystring displayName() const override;
    bool isArray() const override { return true; }
    bool isValueType() const override { return false; }
    uint64_t primitiveSize() const override;
    ObjectHandle<IRObject> elementType() const override { return ObjectHandle<IRObject>(); }
    ObjectHandle<IRObject> baseElementType(int32_t& counter) override;
    ObjectHandle<IRObject> typeOf() const override { return type; }
    void rebuildFullName() override;
    bool sameType(const ObjectHandle<IRObject>& other) override;
};
static_assert(std::is_base_of_v<IRObject, ArrayObject>);

// Stands for a member found through an object expression and carries that
// expression's result; nearly every question is answered by the member.
class InstanceObject : public ClassObject {
public:
    InstanceObject(const ObjectHandle<IRObject>& memberHandle, const IRResult& reachedThrough);

    // ---- own answers ----------------------------------------------------------------
    bool isProxy() const override { return true; }
    ObjectHandle<IRObject> target() override { return targetHandle; }
    ObjectHandle<IRObject> baseElementType(int32_t&) override { return ObjectHandle<IRObject>(this); }

    // ---- answered by the member ------------------------------------------------------
    int64_t imageOffset() const override;
    bool convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) override;
    const nystl::nystring& name() const override;
    nystl::nystring displayName() const override;
    bool isArray() const override;
    uint64_t parameterCount() const override;
    ObjectHandle<IRObject> parameterAt(uint64_t i) const override;
    AstNode declarationNode() const override;
    OperandSlot* initialiserOperand() override;
    OperandSlot* importTableOperand() override;
    bool isValueType() const override;
    ObjectHandle<IRObject> elementType() const override;
    bool isKind(int32_t k) const override;
    ObjectHandle<IRObject> typeOf() const override;
    bool findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                        const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                        const nystl::nystring& memberName, const AstNode& node) override;
    bool mayHaveOperatorMembers() const override;
    int32_t kind() const override;
    ObjectHandle<TempalteClassObject> templateOrigin() const override;
    ObjectHandle<TempalteClassObject> nativeOrigin() const override;
    AstNode originNode() const override;
    void setOriginNode(const AstNode& node) override;
    void setTemplateOrigin(const ObjectHandle<IRObject>& templ, const AstNode& node) override;
    const nystl::nystring& fullName() const override;
    void setStatic(bool value) override;
    bool isStatic() const override;
    uint64_t templateArgCount() const override;
    bool isAbstract() const override;
    bool isPackage() const override;
    bool isInterfaceType() const override;
    bool isFinal() const override;
    void setFinal(bool value) override;
    bool collectAbstractMethods(ObjectHandleVector& handles) override;
    void appendParameterList(nystl::nystring& text) override;
    void setConstantValue(const OperandSlot& value) override;
    bool overrideFlag() const override;
    void setOverrideFlag(bool value) override;
    bool hasConstant() const override;
    OperandSlot constantValue() const override;
    OperandSlot lockOperand(CompileContext* context, uint32_t requestedKind) override;
    void setNativeTemplate(bool value) override;
    bool isNativeTemplate() const override;
    void setTemplateParamCount(uint32_t n) override;
    uint32_t templateParamCount() const override;
    void instantiate(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                     const AstNode& node) override;
    void setInstantiateCallback(InstantiateFn fn) override;
    void checkInstance(CompileContext* context, IRResult& code, const AstNode& node) override;
    void setCheckCallback(CheckFn fn) override;
    uint32_t builtinClassId() const override;
    void setBuiltinClassId(uint32_t id) override;
    bool supportsOperator(int32_t opcode, const ObjectHandle<IRObject>& operand) override;
    bool isStaticAccess() const override;

private:
    // Null once the end-of-build release has unlinked the proxy; the proxy
    // then answers from its own fields.
    IRObject* member() const { return targetHandle.get(); }
};
static_assert(std::is_base_of_v<IRObject, InstanceObject>);

// A class template (or a generic built-in class): kept with its declaration
// node, instantiated on use, and never written to the image.
class TempalteClassObject : public ClassObject {
public:
    TempalteClassObject() noexcept;

    // Takes the node's text as name and holds the node.
    void setDeclaration(const AstNode& node);

    uint64_t imageSize() const override { return 0; }
    uint64_t assignImageOffset(CompileContext*, uint64_t position) override {
        imagePosition = int64_t(position);
        return position;
    }
    bool resolveOperands(CompileContext*) override { return true; }
    virtual bool isTemplateClass() const { return true; }
};
static_assert(std::is_base_of_v<IRObject, TempalteClassObject>);
