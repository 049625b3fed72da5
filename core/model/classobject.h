// Class objects: classes, interfaces, packages and every built-in type.  A
// class owns six member tables and writes its own image record (opcode 153):
//   +0 u32 153, +4 nine operands {u32 kind, i64 value} (class slot, record
//   length, name, instance initialiser, finalizer, base class, path, import
//   table, import handle), +112 u32 value type code, +116 the entry tables of
//   the instance methods, static methods, instance fields, static fields and
//   anonymous classes.
// Relative operand values count from the end of the whole record.
#pragma once

#include <cstdint>
#include <type_traits>

#include "builtinids.h"
#include "container.h"
#include "functionobject.h"
#include "irobject.h"

// What the class objects need of the compile context beyond the model's
// common services; the pipeline fills the table once at start-up.  A service
// left null answers the neutral value.
struct ClassServices {
    // The context's text resource for the bytes, as an operand referring to it.
    OperandSlot (*textResource)(CompileContext* context, const nystl::nystring& text);
    // Rebuilds the function's full name, points its operand 1 at the text
    // resource of that name and appends it to the context's function list.
    void (*registerFunction)(CompileContext* context, const ObjectHandle<IRObject>& function);
    bool (*hasError)(CompileContext* context);
    void (*declareBuiltinClass)(CompileContext* context, const ObjectHandle<IRObject>& owner,
                                const ObjectHandle<ClassObject>& cls, int32_t flag);
    // The program globals heap of the context's scope stack.
    Container* (*globalsHeap)(CompileContext* context);
    // Opens a child scope; answers the previous scope when it has members,
    // else null (and opens nothing).
    Container* (*pushChildScope)(CompileContext* context);
    void (*popScope)(CompileContext* context);
};
extern ClassServices classServices;

// Built-in methods a class declares the first time anything looks into its
// method tables, in place of declaring them when the class is made (most
// programs look into few of the built-in classes).
class PendingMethods {
public:
    virtual ~PendingMethods() = default;
    // Declares the methods on the class, which no longer holds this object.
    virtual void declare(ClassObject* cls) = 0;
    // What a class made now inheriting from the class that holds this object
    // (`base`) waits for in its place: the base's methods copied once they
    // are declared.  Null: the class inherits them at once.
    virtual PendingMethods* inheritedBy(ClassObject* base) {
        (void)base;
        return nullptr;
    }
};

// One member table of a class, made on its first use for writing.  Most
// class objects hold nothing in most of their tables: an array type holds
// its length field and nothing else, a member proxy holds nothing at all,
// and those are made by the thousand per MB of source.  An unmade table
// takes one pointer, and reading it reads a shared empty table of the same
// kind, which answers every question as an empty table of the class would.
template <uint32_t Kind>
class ClassTable {
public:
    ClassTable() noexcept : table(nullptr) {}
    ClassTable(const ClassTable&) = delete;
    ClassTable& operator=(const ClassTable&) = delete;
    ~ClassTable() { delete table; }

    // For anything that may change the table: made now when it was not.
    Container* operator->() { return table ? table : make(); }
    Container& operator*() { return *operator->(); }
    // For reading only.
    const Container* operator->() const { return &read(); }
    const Container& operator*() const { return read(); }
    const Container& read() const { return table ? *table : empty(); }
    operator const Container&() const { return read(); }
    // The table when it was made, else null.
    Container* made() const { return table; }

private:
    Container* table;

    [[gnu::noinline]] Container* make() {
        table = new Container(Kind);
        return table;
    }
    static const Container& empty() {
        static const Container shared(Kind);
        return shared;
    }
};

class ClassObject : public IRObject {
public:
    uint8_t codeEmitted;
    uint8_t anonymous;
    uint8_t capturesScope;
    uint8_t rebuildPending;
    uint8_t recheckPending;
    // bindFinalizer was called while the methods were still pending: it
    // runs again once they are declared.
    uint8_t finalizerPending;
    ObjectHandle<ClassObject> superClass;
    ClassTable<TABLE_INSTANCE_METHODS> instanceMethods;
    ClassTable<TABLE_PLAIN> staticMethods;
    ClassTable<TABLE_INSTANCE_FIELDS> instanceFields;
    ClassTable<TABLE_STATIC_FIELDS> staticFields;
    ClassTable<TABLE_CLASS_POINTERS> classPointers;
    // Own classPointers, or the base's table: one per class chain.  Null
    // while the own table is unmade (and once the links are cleared).
    Container* classPointerTable;
    ClassTable<TABLE_PLAIN> typeParameters;
    Container* capturedScope;      // not owned while the class is compiled; then capturedCopy
    uint64_t recordPosition;
    // What the class still sees of its captured scope once the class body is
    // compiled: the scope itself dies with the enclosing method's block.
    ClassTable<TABLE_PLAIN> capturedCopy;
    // The unnamed variable of the class's type that stands for "this" in the
    // class's code; made on first request by the analysis.
    ObjectHandle<IRObject> thisObject;
    // Methods still to declare (owned); null once they are, and for every
    // class but some built-in ones.
    PendingMethods* pendingMethods;

    ClassObject() noexcept;
    explicit ClassObject(const nystl::nystring& name);
    explicit ClassObject(const char* name) : ClassObject(nystl::nystring(name)) {}
    ~ClassObject() override;

    void init();
    bool needsCode() const { return codeEmitted == 0; }
    void markCodeEmitted() { codeEmitted = 1; }
    uint64_t fieldCount() const { return instanceFields->members.count; }
    uint64_t fieldCount2() const { return fieldCount(); }
    int32_t checkConflictAll(const ObjectHandle<IRObject>& object) const;
    // Declares the pending methods, if any.  Whatever reads or adds to the
    // method tables calls it first, so that the tables hold what they would
    // hold had the methods been declared with the class.
    void ensureMembers() const {
        if (pendingMethods) declarePendingMethods();
    }
    // The class chain's table of anonymous classes; the own one, made now,
    // when the class has none yet.
    Container* pointerTable() {
        if (!classPointerTable) classPointerTable = &*classPointers;
        return classPointerTable;
    }
    // Hands the class methods to declare on first use (see ensureMembers).
    void deferMethods(PendingMethods* pending);

    // ---- inheritance and checks ----------------------------------------------------
    void inheritFrom(const ObjectHandle<IRObject>& baseHandle);
    void checkOverrides(CompileContext* context);
    void bindFinalizer();

    // ---- members -------------------------------------------------------------------
    void addField(OperandSlot& result, const nystl::nystring& name, const ObjectHandle<IRObject>& field, bool isStatic);
    void addProperty(OperandSlot& result, const nystl::nystring& name, const ObjectHandle<IRObject>& object,
                     bool isStatic);
    void addNativeObjectField(OperandSlot& result, const ObjectHandle<IRObject>& field);
    void addStaticConstant(OperandSlot& result, CompileContext* context, const ObjectHandle<IRObject>& field);
    void addMethod(OperandSlot& result, const nystl::nystring& name, const ObjectHandle<IRObject>& method,
                   bool isStatic);
    void addInnerClass(OperandSlot& result, const nystl::nystring& name, const ObjectHandle<ClassObject>& inner,
                       bool forceStatic);
    void bindTypeParameter(OperandSlot& result, const nystl::nystring& name, const ObjectHandle<IRObject>& type);

    // Declares a built-in method and answers its native key.  Without a
    // listed record the method is registered with the context (its name
    // becomes a text resource and it joins the declaration list); with one
    // (an entry of that list, made for the method before), the method takes
    // the record's name resource and its place in the list.
    uint64_t declareMethod(CompileContext* context, const nystl::nystring& name, const ObjectHandle<IRObject>& returnType,
                           const ObjectHandle<IRObject>* parameters, int32_t parameterCount, bool isStatic,
                           bool isFinal, bool hasNoNativeEntry, ObjectRef<qvircode>* listedRecord = nullptr);
    // {u32 n, n remote signature records}; null when a method cannot be
    // described.  The caller frees the array with delete[].
    uint8_t* methodSignatureTable(uint64_t& lengthOut) const;

    // ---- captured scope --------------------------------------------------------------
    void captureScope(CompileContext* context);
    void releaseCapturedScope(CompileContext* context);

    // ---- virtual operations ------------------------------------------------------------
    void clearLinks() override;
    uint64_t imageSize() const override;
    uint64_t assignImageOffset(CompileContext* context, uint64_t position) override;
    bool resolveOperands(CompileContext* context) override;
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) override;
    bool convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) override;
    bool writeJson(JsonItem* object) override;
    const nystl::nystring& name() const override;
    ClassObject* asClassObject() override { return this; }
    OperandSlot* initialiserOperand() override { return &operand(3); }
    OperandSlot* importTableOperand() override { return &operand(7); }
    bool isValueType() const override { return valueType != 0 && valueType != VALUE_OBJECT; }
    bool collectNamed(IntelliSenseResults* results, const nystl::nystring& searched) override;
    bool collectMembers(IntelliSenseResults* results) override;
    bool findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                        const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                        const nystl::nystring& memberName, const AstNode& node) override;
    bool mayHaveOperatorMembers() const override;
    bool collectAbstractMethods(ObjectHandleVector& handles) override {
        ensureMembers();
        return instanceMethods->collectAbstractMethods(handles);
    }
    bool findOwnMembers(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                        const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                        const nystl::nystring& memberName, const AstNode& node) override;
    int64_t recordImagePosition() const override { return int64_t(recordPosition); }
    virtual ObjectHandle<ClassObject> findInSuper(const nystl::nystring& searched) const;

private:
    void declarePendingMethods() const;
    // The name of an unnamed native peer field.
    nystl::nystring peerFieldName(const ObjectHandle<IRObject>& field) const;
};
static_assert(std::is_base_of_v<IRObject, ClassObject>);

// One built-in method as the declarations describe it.
struct MethodDescriptor {
    nystl::nystring name;
    ObjectHandle<IRObject> returnType;
    ObjectHandle<IRObject> parameters[32];
    int32_t parameterCount = 0;
    const void* nativeEntry = nullptr;  // only tested for null
    uint8_t isStatic = 0;
    uint8_t isFinal = 0;

    // Releases the parameters (last first), the return type and the name.
    void destroy();
};

// Declares the described methods in array order.
void declareMethodTable(CompileContext* context, const ObjectHandle<ClassObject>& classHandle,
                        const MethodDescriptor* descriptors, int64_t count);

// Whether the name is an operator method's: it occurs in the operator text.
bool isOperatorName(const nystl::nystring& name);

// The native key of a built-in method.
inline uint64_t nativeKey(int32_t classId, bool isStatic, uint64_t position) {
    return (uint64_t(int64_t(classId)) << 48) | (uint64_t(isStatic ? 0x17 : 0x0E) << 32) | position;
}
