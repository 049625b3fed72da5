#include "classobject.h"

#include <cstring>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "intellisenseresults.h"
#include "modelcontext.h"

ClassServices classServices = {};

namespace {

constexpr uint64_t kClassRecordHead = 4 + 12 * 9 + 4;  // opcode, nine operands, value type code
constexpr char kOperatorText[] = "+ - / * += -= *= /= == != >> << < > <= >= <<= >>= & | ^ ~ &= |= ^=";

bool hasError(CompileContext* context) { return classServices.hasError && classServices.hasError(context); }

ClassObject* classOf(IRObject* object) { return dynamic_cast<ClassObject*>(object); }

// A table's contents are forgotten without touching the members' links.
void resetTable(Container& table) {
    table.memberMap.clear();
    table.members.clear();
}

// A base's table copied into the class's: an unmade table stays unmade when
// the base's is too (the copy would leave it empty).
template <uint32_t Kind>
void copyTable(const ClassTable<Kind>& from, ClassTable<Kind>& to) {
    if (to.made() || from.made()) from.read().copyTo(*to);
}

template <uint32_t Kind>
void clearTable(ClassTable<Kind>& table) {
    if (Container* made = table.made()) made->clearLinks();
}

template <uint32_t Kind>
uint64_t writeTableMembers(ClassTable<Kind>& table, CompileContext* context, uint64_t position) {
    if (Container* made = table.made()) return made->writeMembers(context, position);
    return position + kEntryTableHeaderSize;
}

template <uint32_t Kind>
bool checkTableMembers(ClassTable<Kind>& table, CompileContext* context) {
    Container* made = table.made();
    return !made || made->checkMembers(context);
}

template <uint32_t Kind>
uint64_t writeTableImage(ClassTable<Kind>& table, CompileContext* context, nystl::nyistream& stream,
                         uint64_t position) {
    if (Container* made = table.made()) return made->writeImage(context, stream, position);
    Container empty(Kind);
    return empty.writeImage(context, stream, position);
}

// Calls fn on each table a name lookup asks, in the order it asks them, that
// was made: an unmade table holds no name.
template <typename F>
void forEachLookupTable(ClassObject* c, F fn) {
    for (Container* table : {c->instanceMethods.made(), c->staticMethods.made(), c->instanceFields.made(),
                             c->staticFields.made(), c->typeParameters.made()})
        if (table) fn(table);
}

}  // namespace

bool isOperatorName(const nystl::nystring& name) {
    if (name.length == 0) return false;
    // A name starting with a letter, a digit or '_' is no part of the text:
    // every method name but the operators' answers here.
    const unsigned char first = static_cast<unsigned char>(name.data[0]);
    if (first == '_' || (first >= '0' && first <= '9') || ((first | 0x20) >= 'a' && (first | 0x20) <= 'z'))
        return false;
    std::string_view text(kOperatorText, sizeof kOperatorText - 1);
    return text.find(std::string_view(name.data, name.length)) != std::string_view::npos;
}

// ---- construction ----------------------------------------------------------------

ClassObject::ClassObject() noexcept
    : codeEmitted(0),
      anonymous(0),
      capturesScope(0),
      rebuildPending(0),
      recheckPending(0),
      finalizerPending(0),
      classPointerTable(nullptr),
      capturedScope(nullptr),
      recordPosition(0),
      pendingMethods(nullptr) {
    init();
}

ClassObject::ClassObject(const nystl::nystring& className) : ClassObject() { setName(className); }

ClassObject::~ClassObject() { delete pendingMethods; }

void ClassObject::deferMethods(PendingMethods* pending) {
    delete pendingMethods;
    pendingMethods = pending;
}

void ClassObject::declarePendingMethods() const {
    // Taken off first: the declaration adds to the tables through the same
    // calls that would otherwise come back here.
    ClassObject* self = const_cast<ClassObject*>(this);
    PendingMethods* pending = self->pendingMethods;
    self->pendingMethods = nullptr;
    pending->declare(self);
    delete pending;
    if (self->finalizerPending) {
        self->finalizerPending = 0;
        self->bindFinalizer();
    }
}

void ClassObject::init() {
    kindCode = KIND_CLASS;
    opcode = OP_CLASS;
    setOperandCount(9);
    operand(1).initValue(0, OPK_INT);
    operand(5).initValue(-1, OPK_INT);
    operand(7).initValue(0, OPK_INT);
    operand(8).initValue(0, OPK_INT);
    superClass.release();
    capturedScope = nullptr;
    codeEmitted = anonymous = capturesScope = rebuildPending = recheckPending = 0;
    classPointerTable = classPointers.made();
    recordPosition = 0;
}

int32_t ClassObject::checkConflictAll(const ObjectHandle<IRObject>& object) const {
    // Methods waiting to be declared cannot conflict: a method table holds
    // functions only, and no function conflicts.
    // An unmade table holds nothing to conflict with.
    for (const Container* table : {instanceMethods.made(), staticMethods.made(), instanceFields.made(),
                                   staticFields.made(), typeParameters.made()})
        if (table)
            if (int32_t code = table->checkConflict(object)) return code;
    return 0;
}

// ---- inheritance and checks -------------------------------------------------------

void ClassObject::inheritFrom(const ObjectHandle<IRObject>& baseHandle) {
    if (baseHandle.empty()) return;
    ObjectHandle<IRObject> t = baseHandle->target();
    ClassObject* base = classOf(t.get());
    if (!base) return;
    ensureMembers();
    // A built-in class made with no method yet, on a base whose methods
    // wait: its method tables are copied when either is looked into.
    PendingMethods* later = nullptr;
    if (builtinClassIdValue && base->pendingMethods && instanceMethods.read().members.count == 0 &&
        staticMethods.read().members.count == 0)
        later = base->pendingMethods->inheritedBy(base);
    if (later) {
        pendingMethods = later;
    } else {
        base->ensureMembers();
        copyTable(base->instanceMethods, instanceMethods);
        copyTable(base->staticMethods, staticMethods);
    }
    copyTable(base->instanceFields, instanceFields);
    copyTable(base->staticFields, staticFields);
    superClass = base;
    classPointerTable = base->pointerTable();
    operand(5).initFunctionRef(ObjectHandle<qvircode>(base), 0);
    rebuildPending = 1;
}

void ClassObject::checkOverrides(CompileContext* context) {
    ObjectHandle<IRObject> self(this);
    ensureMembers();
    if (rebuildPending) {
        if (!superClass.empty()) {
            ObjectHandle<ClassObject> base = superClass;
            base->ensureMembers();
            staticMethods->rebuildWithBase(self, context, *base->staticMethods);
            if (hasError(context)) return;
            instanceMethods->rebuildWithBase(self, context, *base->instanceMethods);
            if (hasError(context)) return;
            operand(5).initFunctionRef(ObjectHandle<qvircode>(base), 0);
        }
        rebuildPending = 0;
        recheckPending = 0;
    } else if (recheckPending) {
        if (superClass.empty()) {
            staticMethods->recheckMembers(self, context);
            if (hasError(context)) return;
            instanceMethods->recheckMembers(self, context);
            if (hasError(context)) return;
        }
        recheckPending = 0;
    }
}

void ClassObject::bindFinalizer() {
    // The finalizer is part of the class's record only, which is laid out
    // after the methods are declared (assignImageOffset declares them).
    if (pendingMethods) {
        finalizerPending = 1;
        return;
    }
    ObjectHandle<IRObject> finalizer = instanceMethods->findFirst(nystl::nystring("finalize"));
    if (!finalizer.empty()) operand(4).initFunctionRef(ObjectHandle<qvircode>(finalizer), 0);
}

// ---- members ------------------------------------------------------------------------

void ClassObject::addField(OperandSlot& result, const nystl::nystring& memberName, const ObjectHandle<IRObject>& field,
                           bool isStatic) {
    if (field.empty()) {
        result = refusal(CHECK_NAME_TAKEN);
        return;
    }
    field->setFinal(true);
    if (isStatic)
        field->storageWord = (uint64_t(int64_t(int32_t(builtinClassIdValue))) << 32) | staticFields->members.count;
    if (int32_t code = checkConflictAll(field)) {
        result = refusal(code);
        return;
    }
    result = (isStatic ? *staticFields : *instanceFields).resolveMember(memberName, field);
}

void ClassObject::addProperty(OperandSlot& result, const nystl::nystring& memberName,
                              const ObjectHandle<IRObject>& object, bool isStatic) {
    if (int32_t code = checkConflictAll(object)) {
        result = refusal(code);
        return;
    }
    result = (isStatic ? *staticFields : *instanceFields).resolveMember(memberName, object);
}

nystl::nystring ClassObject::peerFieldName(const ObjectHandle<IRObject>& field) const {
    if (!field.empty() && field->name().length) return nystl::nystring(field->name());
    nystl::nystring text("$native_object@");
    text.append_string(nameText);
    text.append_format("!%d", int(instanceFields->members.count));
    return text;
}

void ClassObject::addNativeObjectField(OperandSlot& result, const ObjectHandle<IRObject>& field) {
    addField(result, peerFieldName(field), field, false);
}

void ClassObject::addStaticConstant(OperandSlot& result, CompileContext* context, const ObjectHandle<IRObject>& field) {
    if (field.empty()) {
        result = refusal(CHECK_NAME_TAKEN);
        return;
    }
    // The heap name carries the class name: two classes may both define a
    // constant of one name.
    if (Container* heap = classServices.globalsHeap ? classServices.globalsHeap(context) : nullptr) {
        // "$class@name", laid out in one block: the text and two NULs, as
        // appending the parts would leave it.
        const nystl::nystring& fieldName = field->name();
        FullNameBuffer parts;
        parts.append('$');
        parts.append(nameText);
        parts.append('@');
        parts.append(fieldName);
        nystl::nystring heapName(nystl::nystring::no_storage);
        heapName.assign_bytes(parts.data(), parts.size());
        heapName.push_back(char(0));
        heap->resolveMember(heapName, field);
    }
    addField(result, peerFieldName(field), field, true);
}

void ClassObject::addMethod(OperandSlot& result, const nystl::nystring& memberName, const ObjectHandle<IRObject>& method,
                            bool isStatic) {
    if (method.empty()) {
        result = refusal(CHECK_NAME_TAKEN);
        return;
    }
    ensureMembers();
    if (method->uncheckedAdd) {
        recheckPending = 1;
    } else if (int32_t code = checkConflictAll(method)) {
        result = refusal(code);
        return;
    }
    result = (isStatic ? *staticMethods : *instanceMethods).addMember(memberName, method);
}

void ClassObject::addInnerClass(OperandSlot& result, const nystl::nystring& memberName,
                                const ObjectHandle<ClassObject>& inner, bool forceStatic) {
    if (inner.empty()) {
        result = refusal(CHECK_NAME_TAKEN);
        return;
    }
    if (inner->anonymous) {
        Container& table = *pointerTable();
        result = table.resolveMemberOf(memberName, inner);
        return;
    }
    ObjectHandle<IRObject> object(inner);
    if (int32_t code = checkConflictAll(object)) {
        result = refusal(code);
        return;
    }
    bool toStatic = isPackage() || inner->isInterfaceType() || forceStatic;
    result = (toStatic ? *staticFields : *instanceFields).resolveMember(memberName, object);
}

void ClassObject::bindTypeParameter(OperandSlot& result, const nystl::nystring& memberName,
                                    const ObjectHandle<IRObject>& typeObject) {
    if (int32_t code = checkConflictAll(typeObject)) {
        result = refusal(code);
        return;
    }
    result = typeParameters->resolveMember(memberName, typeObject);
}

// ---- built-in methods -----------------------------------------------------------------

uint64_t ClassObject::declareMethod(CompileContext* context, const nystl::nystring& methodName,
                                    const ObjectHandle<IRObject>& returnType, const ObjectHandle<IRObject>* parameters,
                                    int32_t parameterCount, bool isStatic, bool isFinal, bool hasNoNativeEntry,
                                    ObjectRef<qvircode>* listedRecord) {
    ensureMembers();
    FunctionObject* f = new FunctionObject(IRObject::UnnamedTag{});
    registerLiveObject(f);
    ObjectHandle<IRObject> function(f);
    // Owner, name and type set as the setters would, but the full name is
    // built once instead of after each: by registerFunction once the
    // signature is complete (without that service, here, as setType did).
    // The built-in classes declare hundreds of methods at the start of
    // every build.
    // The fresh result holds nothing else: only its object is set.
    f->embeddedResult.object = ObjectHandle<IRObject>(this);
    if (isOperatorName(methodName)) f->isOperator = 1;
    f->nameText.assign(methodName);
    f->type = returnType;
    if (!classServices.registerFunction) f->rebuildFullName();
    int32_t n = parameterCount < 0 ? 0 : parameterCount > 32 ? 32 : parameterCount;
    if (parameters && n > 1) f->parameters.reserve(uint64_t(n));
    for (int32_t i = 0; parameters && i < n; ++i) f->addParameter(parameters[i]);
    f->setStatic(isStatic);
    f->setFinal(isFinal);

    f->setOperandCount(2);
    f->operand(0) = OperandSlot();
    f->operand(1) = OperandSlot();
    if (hasNoNativeEntry) {
        f->declaredAbstract = 1;
        f->opcode = OP_INTERFACE;
    } else {
        f->opcode = OP_SYSCALL;
        f->operand(0).initValue(0, OPK_OFFSET);
    }

    Container& table = isStatic ? *staticMethods : *instanceMethods;
    OperandSlot added;
    // No conflict check across the tables: it refuses only a variable, a
    // class or a class reference of a taken name, never a function; two
    // methods of one signature are refused by addMethod.
    added = table.addMethod(f->name(), function);
    if (isRefusal(added)) {
        // The declaration tables never declare two methods of one signature
        // in a class; such a method gets no position and no record.
        f->rebuildFullName();
        nystl::nystring message("built-in method declared twice: ");
        message.append_string(nameText);
        message.append_cstr(".");
        message.append_string(methodName);
        ModelContext::reportModelError(message.c_str(), AstNode());
        return 0;
    }
    // The position is where the table keeps the method: appended, or in the
    // place of the inherited method it overrides.
    uint64_t position = 0;
    for (uint64_t i = table.members.count; i > 0; --i) {
        if (table.members.data[i - 1].get() == f) {
            position = i - 1;
            break;
        }
    }
    uint64_t key = nativeKey(int32_t(builtinClassIdValue), isStatic, position);
    f->operand(0).value = int64_t(key);
    if (listedRecord && !listedRecord->empty()) {
        // As registerFunction would: the name complete, its resource, and
        // the method in the list where the record stood.
        f->rebuildFullName();
        f->operand(1) = (*listedRecord)->operand(1);
        *listedRecord = function;
    } else if (classServices.registerFunction) {
        classServices.registerFunction(context, function);
    }
    return key;
}

void MethodDescriptor::destroy() {
    for (int i = 32; i > 0; --i) parameters[i - 1].release();
    returnType.release();
    name.free_storage();
}

void declareMethodTable(CompileContext* context, const ObjectHandle<ClassObject>& classHandle,
                        const MethodDescriptor* descriptors, int64_t count) {
    if (count <= 0 || classHandle.empty() || !descriptors) return;
    for (int64_t i = 0; i < count; ++i) {
        const MethodDescriptor& d = descriptors[i];
        ObjectHandle<IRObject> returnType = d.returnType;
        classHandle->declareMethod(context, d.name, returnType, d.parameters, d.parameterCount, d.isStatic != 0,
                                   d.isFinal != 0, d.nativeEntry == nullptr);
    }
}

uint8_t* ClassObject::methodSignatureTable(uint64_t& lengthOut) const {
    ensureMembers();
    uint64_t n = instanceMethods->members.count;
    nystl::nyvector<uint8_t*> parts;
    nystl::nyvector<uint64_t> lengths;
    uint64_t total = 4;
    bool failed = false;
    for (uint64_t i = 0; i < n && !failed; ++i) {
        const FunctionObject* f = dynamic_cast<const FunctionObject*>(instanceMethods->members.data[i].get());
        uint64_t l = 0;
        uint8_t* r = f ? f->remoteSignature(uint32_t(i), l) : nullptr;
        if (!r) {
            failed = true;
            break;
        }
        parts.push_back(r);
        lengths.push_back(l);
        total += l;
    }
    uint8_t* table = nullptr;
    if (!failed) {
        table = new uint8_t[total];
        for (int i = 0; i < 4; ++i) table[i] = uint8_t(uint32_t(n) >> (8 * i));
        uint64_t at = 4;
        for (uint64_t i = 0; i < parts.count; ++i) {
            std::memcpy(table + at, parts.data[i], lengths.data[i]);
            at += lengths.data[i];
        }
        lengthOut = total;
    }
    for (uint64_t i = 0; i < parts.count; ++i) delete[] parts.data[i];
    return table;
}

// ---- captured scope -------------------------------------------------------------------

void ClassObject::captureScope(CompileContext* context) {
    capturedScope = classServices.pushChildScope ? classServices.pushChildScope(context) : nullptr;
    if (capturedScope) capturedScope->setKind(TABLE_CAPTURED);
}

void ClassObject::releaseCapturedScope(CompileContext* context) {
    if (!capturedScope) return;
    capturedScope->setKind(TABLE_SCOPE);
    capturesScope = capturedScope->capturedValues.count != 0 ? 1 : 0;
    if (capturedScope != capturedCopy.made()) {
        // Later lookups through the class read a copy: the scope itself is
        // destroyed when the enclosing block ends, while the class lives on.
        resetTable(*capturedCopy);
        capturedScope->copyTo(*capturedCopy);
        capturedCopy->setKind(TABLE_SCOPE);
        capturedScope = capturedCopy.made();
    }
    if (classServices.popScope) classServices.popScope(context);
}

// ---- cycle breaking ---------------------------------------------------------------------

void ClassObject::clearLinks() {
    // Methods never asked for are never declared.
    delete pendingMethods;
    pendingMethods = nullptr;
    clearTable(instanceMethods);
    clearTable(staticMethods);
    clearTable(instanceFields);
    clearTable(staticFields);
    clearTable(typeParameters);
    if (!superClass.empty()) {
        ObjectHandle<ClassObject> base(std::move(superClass));
        clearLinksOf(base);
    }
    classPointerTable = nullptr;
    clearTable(classPointers);
    capturedScope = nullptr;
    clearTable(capturedCopy);
    if (!thisObject.empty()) {
        ObjectHandle<IRObject> self(std::move(thisObject));
        clearLinksOf(self);
    }
    IRObject::clearLinks();
}

// ---- image -------------------------------------------------------------------------------

uint64_t ClassObject::imageSize() const {
    ensureMembers();
    uint64_t size = kClassRecordHead + instanceMethods->imageSize() + staticMethods->imageSize() +
                    instanceFields->imageSize() + staticFields->imageSize();
    return size + (classPointerTable ? classPointerTable->imageSize() : kEntryTableHeaderSize);
}

uint64_t ClassObject::assignImageOffset(CompileContext* context, uint64_t position) {
    ensureMembers();
    if (classServices.textResource) {
        operand(2) = classServices.textResource(context, name());
        operand(6) = classServices.textResource(context, fullName());
    }
    recordPosition = position;
    const OperandSlot& slot = operand(0);
    imagePosition = slot.target.empty() ? -1 : slot.target->imageOffset();
    uint64_t p = position + kClassRecordHead;
    p = writeTableMembers(instanceMethods, context, p);
    p = writeTableMembers(staticMethods, context, p);
    p = writeTableMembers(instanceFields, context, p);
    p = writeTableMembers(staticFields, context, p);
    p = classPointerTable ? classPointerTable->writeMembers(context, p) : p + kEntryTableHeaderSize;
    operand(1).initValue(int64_t(p - position), OPK_INT);
    return p;
}

bool ClassObject::resolveOperands(CompileContext* context) {
    ensureMembers();
    bool settled = true;
    for (uint64_t i = 0; i < 9; ++i) settled = operand(i).checkResolved() && settled;
    settled = checkTableMembers(instanceMethods, context) && settled;
    settled = checkTableMembers(staticMethods, context) && settled;
    settled = checkTableMembers(instanceFields, context) && settled;
    settled = checkTableMembers(staticFields, context) && settled;
    // A table shared along a class chain is examined by the chain's root.
    if (superClass.empty() && classPointerTable) settled = classPointerTable->checkMembers(context) && settled;
    return settled;
}

uint64_t ClassObject::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    ensureMembers();
    int64_t end = int64_t(position + imageSize());
    for (uint64_t i = 0; i < 9; ++i) operand(i).resolve(end);
    uint64_t written = writeU32(stream, uint32_t(opcode));
    for (uint64_t i = 0; i < 9; ++i) written += operand(i).write(stream);
    written += writeU32(stream, uint32_t(valueType));
    uint64_t p = position + kClassRecordHead;
    uint64_t n = writeTableImage(instanceMethods, context, stream, p);
    n += writeTableImage(staticMethods, context, stream, p + n);
    n += writeTableImage(instanceFields, context, stream, p + n);
    n += writeTableImage(staticFields, context, stream, p + n);
    if (classPointerTable) {
        n += classPointerTable->writeImage(context, stream, p + n);
    } else {
        Container empty(TABLE_CLASS_POINTERS);
        n += empty.writeImage(context, stream, p + n);
    }
    return written + n;
}

// ---- questions ------------------------------------------------------------------------------

bool ClassObject::convertsTo(const ObjectHandle<IRObject>& targetType, bool allowConversion) {
    if (IRObject::convertsTo(targetType, allowConversion)) return true;
    if (!allowConversion) return false;
    // Up the chain of bases with a loop, which may be long; a base of
    // another kind answers for itself and the rest of its chain.
    for (ClassObject* base = superClass.get(); base; base = base->superClass.get()) {
        if (typeid(*base) != typeid(ClassObject)) return base->convertsTo(targetType, true);
        if (base->IRObject::convertsTo(targetType, true)) return true;
    }
    return false;
}

const nystl::nystring& ClassObject::name() const {
    if (anonymous && !superClass.empty()) return superClass->name();
    return nameText;
}

// ---- lookup --------------------------------------------------------------------------------

bool ClassObject::findOwnMembers(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                                 const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                                 const nystl::nystring& memberName, const AstNode& node) {
    if (!isKeyword(memberName, "super")) {
        ensureMembers();
        // An unmade table holds no name.
        if (flags & 1) {
            if (Container* t = staticFields.made())
                t->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
            if (Container* t = staticMethods.made())
                t->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
        }
        if (flags & 2) {
            if (Container* t = instanceFields.made())
                t->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
            if (Container* t = instanceMethods.made())
                t->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
        }
        if (Container* t = typeParameters.made())
            t->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
        return true;
    }
    if (superClass.empty()) return false;
    ObjectHandle<ClassObject> base = superClass;
    IRResult found{ObjectHandle<IRObject>(base)};
    found.operand.initFunctionRef(ObjectHandle<qvircode>(base), 0);
    IRResultVector only;
    only.push_back(found);
    ModelContext::takeResults(context, only);
    nystl::nystring baseName(base->name());
    return base->findMemberCall(context, objectHandle, objectOperand, flags, classNumber, baseName, node);
}

bool ClassObject::findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                                 const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                                 const nystl::nystring& memberName, const AstNode& node) {
    findOwnMembers(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
    if (isKeyword(memberName, "super")) return true;
    ObjectHandle<IRObject> enclosing = owner();
    if (!enclosing.empty() && !(flags & 4))
        enclosing->findMemberCall(context, objectHandle, objectOperand, isStatic() ? 1 : flags, classNumber + 1,
                                  memberName, node);
    if (capturedScope && !(flags & 4))
        capturedScope->addNamed(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
    return true;
}

bool ClassObject::mayHaveOperatorMembers() const {
    // The tables findOwnMembers asks (an operator's name is never "super");
    // the enclosing classes and captured scope are not asked with flags 7.
    // A base's members are in the tables once the class is rebuilt on it.
    ensureMembers();
    auto mayHold = [](const Container* table) { return table && table->mayHoldOperators(); };
    return mayHold(staticFields.made()) || mayHold(staticMethods.made()) || mayHold(instanceFields.made()) ||
           mayHold(instanceMethods.made()) || mayHold(typeParameters.made());
}

ObjectHandle<ClassObject> ClassObject::findInSuper(const nystl::nystring& searched) const {
    for (const ClassObject* c = this; !c->superClass.empty(); c = c->superClass.get())
        if (sameText(c->superClass->name(), searched)) return c->superClass;
    return ObjectHandle<ClassObject>();
}

// ---- language service -------------------------------------------------------------------------

bool ClassObject::collectNamed(IntelliSenseResults* results, const nystl::nystring& searched) {
    if (!results) return true;
    // The chain of bases up to the first one named as searched (which is a
    // result itself) or met before in this pass, then the members of each,
    // the farthest base first: a loop, since the chain may be long.
    std::vector<ClassObject*> chain;
    for (ClassObject* c = this; c && c->passStamp != results->passStamp;) {
        c->passStamp = results->passStamp;
        chain.push_back(c);
        ClassObject* base = c->superClass.get();
        if (base && sameText(base->name(), searched)) {
            results->add(ObjectHandle<IRObject>(base));
            break;
        }
        c = base;
    }
    for (uint64_t i = chain.size(); i > 0; --i) {
        ClassObject* c = chain[i - 1];
        c->ensureMembers();
        forEachLookupTable(c, [&](Container* table) { table->findByName(results, searched); });
    }
    return true;
}

bool ClassObject::collectMembers(IntelliSenseResults* results) {
    // The farthest base first, as a loop over the chain.
    std::vector<ClassObject*> chain;
    for (ClassObject* c = this; c; c = c->superClass.get()) chain.push_back(c);
    for (uint64_t i = chain.size(); i > 0; --i) {
        ClassObject* c = chain[i - 1];
        c->ensureMembers();
        forEachLookupTable(c, [&](Container* table) { table->addAllTo(results); });
    }
    return true;
}
