// Named program objects: every variable, field, parameter, constant,
// function, class, template, array type and instance proxy the analysis
// knows.  A named object is also an instruction record (qvircode), so that
// the image writer lays out and writes it like any instruction.
//
// Fields whose natural names are taken by the operations that read them
// (name(), kind(), fullName(), isFinal(), ...) carry a suffix.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "astnode.h"
#include "irresult.h"
#include "nystring.h"
#include "nyvector.h"
#include "qvircode.h"

struct JsonItem;
class IntelliSenseResults;

// Kind codes of named objects.
enum ObjectKind : int32_t {
    KIND_VARIABLE = 18,  // variable, field, parameter, constant
    KIND_FUNCTION = 23,
    KIND_CLASS = 31,
    KIND_TEMPLATE = 34,
    KIND_INSTANCE_PROXY = 35,
    KIND_ARRAY = 52,
    KIND_CLASS_REFERENCE = 85,  // the hidden global "$class%d@%s" holding a class as a value
};

// Kinds of "synchronized" statements, as node types.
enum LockKind : uint32_t { LOCK_PLAIN = 66, LOCK_READ = 67, LOCK_WRITE = 68 };

using ObjectHandleVector = nystl::nyvector<ObjectHandle<IRObject>>;

// A full name while it is composed.  Full names are rebuilt whenever a part
// changes (name, owner, type, parameters), several times per declared
// object, so the text is put together on the stack and stored with one copy.
class FullNameBuffer {
public:
    FullNameBuffer() = default;
    FullNameBuffer(const FullNameBuffer&) = delete;
    FullNameBuffer& operator=(const FullNameBuffer&) = delete;
    ~FullNameBuffer() {
        if (text != local) delete[] text;
    }
    void append(const char* s, uint64_t n) {
        if (n == 0) return;
        if (n > room - used) grow(used + n);
        std::memcpy(text + used, s, n);
        used += n;
    }
    void append(const nystl::nystring& s) {
        if (s.data) append(s.data, s.length);
    }
    void append(char c) { append(&c, 1); }
    void clear() { used = 0; }
    const char* data() const { return text; }
    uint64_t size() const { return used; }

private:
    void grow(uint64_t needed);
    char local[240];
    char* text = local;
    uint64_t used = 0;
    uint64_t room = sizeof local;
};

class IRObject : public qvircode {
public:
    using InstantiateFn = void (*)(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                                   AstNode node);
    // A construction check: runs each time analysis compiles a construction
    // of the class, and appends to `code` what must run before the
    // constructor call (a Map's key comparison operators, for one).
    using CheckFn = void (*)(CompileContext* context, ObjectHandle<ClassObject> classHandle, IRResult& code,
                             AstNode node);

    uint32_t passStamp;        // last language-service name query that visited the object
    uint32_t builtinClassIdValue;
    uint64_t storageWord;      // static field: class id << 32 | index in the static-field table
    ObjectHandle<ClassObject> nativeOriginHandle;  // generic built-in class an instance was made from
    nystl::nystring nameText;
    uint8_t used;
    uint8_t isOperator;
    int32_t kindCode;
    ObjectHandle<IRObject> type;   // declared type; of a function its return type
    IRResult embeddedResult;       // object = owner; operand = where the value lives
    ObjectHandle<IRObject> targetHandle;          // the object a proxy stands for
    ObjectHandle<IRObject> templateOriginHandle;  // program template a class was made from
    uint8_t namedInScope;      // cleared when a table hides the name at scope exit
    uint8_t staticFlag;
    uint8_t overrideMark;
    uint8_t uncheckedAdd;      // tables add the method without overload checks
    int32_t numericRank;       // 1 byte .. 6 double, -1 nil, 0 otherwise
    int32_t valueType;         // ValueTypeCode of a class
    uint32_t lockKind;         // 0 or the LockKind of the statements using the object
    AstNode declNode;
    IRResultVector templateArgs;  // type arguments of a class instance
    nystl::nystring fullNameText;
    nystl::nystring linkName;     // used instead of the name in the full name when set
    AstNode originNodeHandle;
    uint8_t finalFlag;
    uint8_t hasConstantFlag;
    uint8_t interfaceFlag;     // interface flag of a class without declaration node
    uint8_t initialised;
    // The byte fields share the word after initialised (no padding between
    // the object's fields: thousands of objects are made per build).
    uint8_t declaredAbstract;  // built-in method declared without a native entry
    uint8_t nativeTemplateFlag;
    uint8_t builtinLibraryClass;
    // Set while the object's declaration or definition is incomplete: a
    // variable or function whose types are not resolved yet, a class whose
    // body is being compiled.  A class carrying it is refused as a base.
    uint8_t inProgress;
    OperandSlot constantSlot;
    uint32_t templateParamTotal;
    InstantiateFn instantiateCallback;
    CheckFn checkCallback;
    OperandSlot lockSlot;      // reference to the object's lock record
    OperandSlot auxOperand;
    // Of an unnamed temporary whose full name was not asked for yet: the
    // type it was made with (its full name is that type's, then "@/").
    // Empty once the full name is made.
    ObjectRef<IRObject> pendingNameType;

    // Construction leaves the object unregistered; callers register it.
    IRObject() noexcept;
    // The same with no storage for the name yet: for constructors that set
    // the name at once, which then allocates only for the name.
    struct UnnamedTag {};
    explicit IRObject(UnnamedTag) noexcept;
    IRObject(const nystl::nystring& name, int32_t kind, const ObjectHandle<IRObject>& declaredType);
    // The same from a C text, without a temporary copy of the name.
    IRObject(const char* name, int32_t kind, const ObjectHandle<IRObject>& declaredType);
    // The same without the full name, for a caller that sets the owner
    // (setResult) next, which builds it: the name is built once, for the
    // owner it is to have.  Nothing may ask for the full name before that.
    struct OwnerNextTag {};
    IRObject(OwnerNextTag, const nystl::nystring& name, int32_t kind, const ObjectHandle<IRObject>& declaredType);
    // An unnamed variable of the type, as the constructor above makes it.
    // Its full name is made the first time it is asked for: most of the
    // temporaries of expressions are never named anywhere.
    struct TemporaryTag {};
    IRObject(TemporaryTag, const ObjectHandle<IRObject>& declaredType);
    ~IRObject() override;

    // Replaces the embedded result (its object is the owner), then rebuilds
    // the full name.
    void setResult(const IRResult& result);
    // The same for a result the caller gives up: taken over, not copied.
    void setResult(IRResult&& result);

    // The conversion rules of the built-in types and of template instances,
    // once the target is no proxy.
    bool isCompatibleBuiltin(const ObjectHandle<IRObject>& targetType, bool allowConversion);

    // Whether a value of this object's type can be used where the target
    // type is expected.
    bool typeAccepts(const ObjectHandle<IRObject>& targetType, bool allowConversion);

    // Unlinks and lets go of the built-in type objects, links first.
    static void clearLinksAll();

    // ---- virtual operations ------------------------------------------------------
    void clearLinks() override;

    virtual bool convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion);
    virtual void setName(const nystl::nystring& text);
    virtual void setLinkName(const nystl::nystring& text);
    virtual void setType(const ObjectHandle<IRObject>& declaredType);
    // The language-service description; false without a declaration node.
    virtual bool writeJson(JsonItem* object);
    virtual const nystl::nystring& name() const { return nameText; }
    virtual nystl::nystring displayName() const;
    virtual bool isTemplateInstance() const;
    virtual bool isNativeTemplateInstance() const;
    virtual bool isArray() const;
    virtual uint64_t parameterCount() const { return 0; }
    virtual ObjectHandle<IRObject> parameterAt(uint64_t) const { return ObjectHandle<IRObject>(); }
    virtual AstNode declarationNode() const { return declNode; }
    virtual OperandSlot* initialiserOperand() { return &auxOperand; }
    virtual OperandSlot* importTableOperand() { return &auxOperand; }
    // 1: same name, parameters and return type; -1: only the return types
    // differ; 0: otherwise.
    virtual int32_t matchesSignature(const ObjectHandle<IRObject>&) const { return 0; }
    virtual bool isValueType() const;
    virtual uint64_t primitiveSize() const;
    virtual ObjectHandle<IRObject> elementType() const;
    virtual bool isKind(int32_t k) const { return kindCode == k; }
    virtual bool isNumeric() const;
    virtual bool isString() const;
    virtual bool isBool() const;
    // The innermost element type; counter += number of array dimensions.
    virtual ObjectHandle<IRObject> baseElementType(int32_t& counter);
    virtual ObjectHandle<IRObject> typeOf() const;
    virtual bool isProxy() const { return false; }
    // The object as a class of the program model (any class derived from
    // ClassObject); null for every other object.  Asked on every name lookup.
    virtual ClassObject* asClassObject() { return nullptr; }
    virtual ObjectHandle<IRObject> target();
    virtual ObjectHandle<IRObject> owner() const { return embeddedResult.object; }
    IRResult* result() override { return &embeddedResult; }
    virtual OperandSlot* resultOperand() { return &embeddedResult.operand; }
    virtual bool collectNamed(IntelliSenseResults* results, const nystl::nystring& searched);
    virtual bool collectMembers(IntelliSenseResults* results);
    // Appends the members of that name reached through the object to the
    // context's result list.  objectOperand, flags and classNumber are the
    // class lookup's and are passed on unchanged.
    virtual bool findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                                const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                                const nystl::nystring& memberName, const AstNode& node);
    // False only when findMemberCall with flags 7 (static and instance
    // members of the class itself) of an operator's name
    // (MemberTable::isOperatorName) adds no result: the operator lookup
    // passes over such operands.  Every override of findMemberCall has its
    // twin here.
    virtual bool mayHaveOperatorMembers() const;
    virtual void rebuildFullName();
    virtual int32_t kind() const { return kindCode; }
    virtual ObjectHandle<TempalteClassObject> templateOrigin() const {
        return ObjectHandle<TempalteClassObject>(templateOriginHandle);
    }
    virtual ObjectHandle<TempalteClassObject> nativeOrigin() const {
        return ObjectHandle<TempalteClassObject>(nativeOriginHandle);
    }
    virtual AstNode originNode() const { return originNodeHandle; }
    virtual void setOriginNode(const AstNode& node) { originNodeHandle = node; }
    virtual void setTemplateOrigin(const ObjectHandle<IRObject>& templ, const AstNode& node);
    virtual const nystl::nystring& fullName() const {
        if (!pendingNameType.empty()) const_cast<IRObject*>(this)->makePendingFullName();
        return fullNameText;
    }
    virtual void setStatic(bool value) { staticFlag = value ? 1 : 0; }
    virtual bool isStatic() const { return staticFlag != 0; }
    virtual uint64_t templateArgCount() const { return templateArgs.count; }
    virtual bool isAbstract() const;
    virtual bool isPackage() const;
    virtual bool isInterfaceType() const;
    bool isFinal() const override { return finalFlag != 0; }
    virtual void setFinal(bool value) { finalFlag = value ? 1 : 0; }
    virtual bool collectAbstractMethods(ObjectHandleVector&) { return true; }
    virtual void appendParameterList(nystl::nystring&) {}
    virtual void setConstantValue(const OperandSlot& value);
    virtual bool overrideFlag() const { return overrideMark != 0; }
    virtual void setOverrideFlag(bool value) { overrideMark = value ? 1 : 0; }
    bool hasConstant() const override { return hasConstantFlag != 0; }
    OperandSlot constantValue() const override { return constantSlot; }
    // The operand of the object's lock record, made on first use; a refusal
    // (kind 30) when the object is already locked by the other family.
    virtual OperandSlot lockOperand(CompileContext* context, uint32_t requestedKind);
    virtual void setNativeTemplate(bool value) { nativeTemplateFlag = value ? 1 : 0; }
    virtual bool isNativeTemplate() const { return nativeTemplateFlag != 0; }
    virtual void setTemplateParamCount(uint32_t n) { templateParamTotal = n; }
    virtual uint32_t templateParamCount() const { return templateParamTotal; }
    virtual void instantiate(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                             const AstNode& node);
    virtual void setInstantiateCallback(InstantiateFn fn) { instantiateCallback = fn; }
    virtual void checkInstance(CompileContext* context, IRResult& code, const AstNode& node);
    virtual void setCheckCallback(CheckFn fn) { checkCallback = fn; }
    uint32_t builtinClassId() const override { return builtinClassIdValue; }
    virtual void setBuiltinClassId(uint32_t id) { builtinClassIdValue = id; }
    virtual bool supportsOperator(int32_t opcode, const ObjectHandle<IRObject>& operand);
    // Whether the two denote the same type: the same object behind proxies.
    virtual bool sameType(const ObjectHandle<IRObject>& other);
    virtual bool isStaticAccess() const;

    // ---- operations the class objects give a body ---------------------------------
    // A class's lookup in its own tables; nothing for other objects.
    virtual bool findOwnMembers(CompileContext*, const ObjectHandle<IRObject>&, const OperandSlot*, uint32_t,
                                int32_t, const nystl::nystring&, const AstNode&) {
        return false;
    }
    // Where a table entry's value slot points for this object: a class's
    // own record (its image offset is its slot variable's).
    virtual int64_t recordImagePosition() const { return imageOffset(); }

    // ---- second names under which the analysis calls the same operations --------
    bool acceptsType(const ObjectHandle<IRObject>& t, bool implicit) { return convertsTo(t, implicit); }
    void setSecondaryName(const nystl::nystring& text) { setLinkName(text); }
    uint64_t paramCount() const { return parameterCount(); }
    ObjectHandle<IRObject> param(uint64_t i) const { return parameterAt(i); }
    uint64_t valueSize() const { return primitiveSize(); }
    IRResult* accessResult() { return result(); }
    OperandSlot* valueOperand() { return resultOperand(); }
    uint64_t argumentCount() const { return templateArgCount(); }
    bool isInterface() const { return isInterfaceType(); }
    void setOverride(bool value) { setOverrideFlag(value); }
    bool hasConstantValue() const { return hasConstant(); }
    OperandSlot syncLockOperand(CompileContext* context, uint32_t requestedKind, const AstNode&) {
        return lockOperand(context, requestedKind);
    }
    void setInstantiationCallback(InstantiateFn fn) { setInstantiateCallback(fn); }
    void runCreationCallback(CompileContext* context, IRResult& code, const AstNode& node) {
        checkInstance(context, code, node);
    }
    bool canReachWithoutContext() const { return isStaticAccess(); }

protected:
    // Rebuilds fullNameText: [type "@"] owner "/" name, or the template
    // origin with its arguments, then the signature, then "#C" when final.
    void buildFullName();
    // The full name the temporary would have had when it was made.
    void makePendingFullName();
    // A function's parameter list; nothing for other objects.  Called while
    // the full name is built, so it must not read the full name itself.
    virtual void appendSignature(FullNameBuffer&) const {}
};

// Handles of other classes take the pointee unchanged: every named class
// starts with its qvSmartCore part (single inheritance only; the tests check
// the addresses).
static_assert(std::is_base_of_v<qvircode, IRObject> && std::is_base_of_v<qvSmartCore, IRObject>);

// Both empty, or neither and the first reports the second as the same type.
inline bool isSameType(const ObjectHandle<IRObject>& a, const ObjectHandle<IRObject>& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return a->sameType(b);
}

// The IRObject part of any handle's object (every named class derives from
// IRObject first).
template <typename T>
inline IRObject* asIRObject(const ObjectHandle<T>& handle) noexcept {
    return reinterpret_cast<IRObject*>(handle.object);
}

// Same length and bytes.
inline bool sameText(const nystl::nystring& a, const nystl::nystring& b) noexcept {
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

// Whether the text is the given keyword, as equals_cstr answers, with the
// keyword's length known at compile time: a name lookup asks for "this" and
// "super" on every name, and nearly every name differs in length.
template <std::size_t N>
inline bool isKeyword(const nystl::nystring& text, const char (&keyword)[N]) noexcept {
    static_assert(N > 1);
    return text.length == N - 1 && std::memcmp(text.data, keyword, N - 1) == 0;
}
