/*
 * Gives named program objects their shared behaviour: construction, full names, link clearing,
 * type questions, and the locks behind synchronized statements. Name, link name, type and owner
 * feed one composed full name, so their setters end in a rebuild; an unnamed temporary instead
 * keeps its type in pendingNameType until fullName() is asked for. Questions put to a variable are
 * mostly passed on to its type, through typeOf() where proxies must be looked through. Locking
 * ties two methods together: lockOperand records the lock kind on the object, and findMemberCall
 * later reads it to offer wait and notify.
 */
#include "irobject.h"

#include "builtinhandles.h"
#include "functionobject.h"
#include "intellisenseresults.h"
#include "modelcontext.h"
#include "nodeaccess.h"

namespace {

constexpr uint32_t kFlagNoBody = 1u << 28;     // method declared without a body; class declared as package
constexpr uint32_t kFlagInterface = 1u << 29;  // class declared as interface

// Takes the handle's object out, then clears its links.
template <typename T>
void takeOutAndClear(ObjectHandle<T>& handle) {
    if (handle.empty()) return;
    // The member is emptied before the links are cleared, so a cycle leading back to this object
    // finds nothing left to follow. The local handle keeps the object alive until the clearing is
    // done.
    ObjectHandle<T> held(std::move(handle));
    clearLinksOf(held);
}

ObjectHandle<IRObject> selfHandle(const IRObject* object) { return ObjectHandle<IRObject>(const_cast<IRObject*>(object)); }

// A new registered function for the intrinsic methods of lock objects.
ObjectHandle<IRObject> makeIntrinsic(const char* name, const ObjectHandle<ClassObject>& returnType) {
    FunctionObject* f = new FunctionObject();
    // Construction does not register the object, so it is done here by hand.
    registerLiveObject(f);
    ObjectHandle<IRObject> h(f);
    f->setName(nystl::nystring(name));
    f->setType(ObjectHandle<IRObject>(returnType));
    return h;
}

void offer(CompileContext* context, const ObjectHandle<IRObject>& candidate) {
    IRResult r(candidate);
    ModelContext::addResult(context, std::move(r));
}

}  // namespace

// ---- construction ----------------------------------------------------------------

namespace {
// The name an object starts with: the empty text, laid out as one pushed NUL
// would lay it out, in a buffer every such name borrows.  Tens of thousands
// of temporaries and proxies are made per build and most are never named;
// a name that is set drops the borrowed buffer (assign, init_cstr and
// set_cstr do), and no code appends to an object's name in place.
char emptyNameBuffer[1] = {0};

void borrowEmptyName(nystl::nystring& name) {
    name.data = emptyNameBuffer;
    // The count includes the NUL while the length does not, hence 1 here and 0 below.
    name.count = 1;
    name.capacity = nystl::NYSTRING_BORROWED;
    name.length = 0;
}
}  // namespace

IRObject::IRObject() noexcept : IRObject(UnnamedTag{}) { borrowEmptyName(nameText); }

// The other constructors all delegate here, so a new plain field needs its starting value only in
// this list. Handles and operand slots that are not listed use their own default constructors.
IRObject::IRObject(UnnamedTag) noexcept
    : passStamp(0),
      builtinClassIdValue(0),
      storageWord(0),
      nameText(nystl::nystring::no_storage),
      used(0),
      isOperator(0),
      kindCode(0),
      namedInScope(1),
      staticFlag(0),
      overrideMark(0),
      uncheckedAdd(0),
      numericRank(0),
      valueType(0),
      lockKind(0),
      // Built by the first name change; a link name is rarely set.  Neither
      // holds storage until then: thousands of objects are made per build.
      fullNameText(nystl::nystring::no_storage),
      linkName(nystl::nystring::no_storage),
      finalFlag(0),
      hasConstantFlag(0),
      interfaceFlag(0),
      initialised(1),
      declaredAbstract(0),
      nativeTemplateFlag(0),
      builtinLibraryClass(0),
      inProgress(0),
      templateParamTotal(0),
      instantiateCallback(nullptr),
      checkCallback(nullptr) {}

// The full name is built last because it reads the name, kind and type. Virtual calls made during
// construction reach IRObject's own versions, so a derived class's parameter list enters the full
// name only at a later rebuild.
IRObject::IRObject(const nystl::nystring& name, int32_t kind, const ObjectHandle<IRObject>& declaredType)
    : IRObject(UnnamedTag{}) {
    nameText.assign(name);
    kindCode = kind;
    type = declaredType;
    if (kind == KIND_VARIABLE || kind == KIND_CLASS_REFERENCE) opcode = OP_VARIABLE;
    buildFullName();
}

// Until the owner is set, fullName() would return a text without storage: no pending type is kept
// here that could produce the name on demand.
IRObject::IRObject(OwnerNextTag, const nystl::nystring& name, int32_t kind, const ObjectHandle<IRObject>& declaredType)
    : IRObject(UnnamedTag{}) {
    nameText.assign(name);
    kindCode = kind;
    type = declaredType;
    if (kind == KIND_VARIABLE || kind == KIND_CLASS_REFERENCE) opcode = OP_VARIABLE;
}

// A null name is taken as the empty one.
IRObject::IRObject(const char* name, int32_t kind, const ObjectHandle<IRObject>& declaredType)
    : IRObject(UnnamedTag{}) {
    // A text of one or more characters is laid out as a copy of the string
    // made from it would be; an empty one takes that way.
    if (name && *name) nameText.init_cstr(name);
    else nameText.assign(nystl::nystring(""));
    kindCode = kind;
    type = declaredType;
    if (kind == KIND_VARIABLE || kind == KIND_CLASS_REFERENCE) opcode = OP_VARIABLE;
    buildFullName();
}

// Kind and type must be stored before typeOf() is called, since it reads both. What is kept for
// the name is the type object behind any proxy, not the handle passed in.
IRObject::IRObject(TemporaryTag, const ObjectHandle<IRObject>& declaredType) : IRObject(UnnamedTag{}) {
    borrowEmptyName(nameText);
    kindCode = KIND_VARIABLE;
    type = declaredType;
    opcode = OP_VARIABLE;
    // Without a type the name is only the separator; with one, it would be
    // the type's name as it is now: the type is kept until the name is made.
    ObjectHandle<IRObject> t = typeOf();
    if (t.empty()) fullNameText.assign_bytes("/", 1);
    else pendingNameType = std::move(t);
}

IRObject::~IRObject() {
    // A borrowed argument block belongs to someone else: only forgotten.
    templateArgs.forget_or_clear();
}

void IRObject::setResult(const IRResult& newResult) {
    embeddedResult = newResult;
    rebuildFullName();
}

void IRObject::setResult(IRResult&& newResult) {
    embeddedResult = std::move(newResult);
    rebuildFullName();
}

// ---- cycle breaking -----------------------------------------------------------------

void IRObject::clearLinks() {
    // The name is made before the type it waits on is let go.
    if (!pendingNameType.empty()) makePendingFullName();
    takeOutAndClear(type);
    takeOutAndClear(targetHandle);
    // The slots only let go of their targets; links are not followed through them.
    constantSlot.target.release();
    lockSlot.target.release();
    auxOperand.target.release();
    takeOutAndClear(templateOriginHandle);
    if (!nativeOriginHandle.empty()) {
        clearLinksOf(nativeOriginHandle);
        nativeOriginHandle.release();
    }
    // Once the node is gone, isAbstract and isInterfaceType answer from declaredAbstract and
    // interfaceFlag instead of the node's flags.
    if (declNode.node) declNode.node->dropChildLists();
    declNode.release();
    originNodeHandle.release();
    embeddedResult.clearLinks();
    qvircode::clearLinks();
}

// ---- names --------------------------------------------------------------------------

void IRObject::setName(const nystl::nystring& text) {
    // While a link name is set, the rebuilt full name still uses that one; this text then shows
    // only through name() and displayName().
    nameText.assign(text);
    rebuildFullName();
}

void IRObject::setLinkName(const nystl::nystring& text) {
    // Setting an empty text returns the full name to nameText, because buildFullName tests the
    // link name's length.
    linkName.assign(text);
    rebuildFullName();
}

void IRObject::setType(const ObjectHandle<IRObject>& declaredType) {
    type = declaredType;
    rebuildFullName();
}

// The virtual entry point for rebuilding; constructors call buildFullName directly.
void IRObject::rebuildFullName() { buildFullName(); }

void FullNameBuffer::grow(uint64_t needed) {
    // Doubling keeps repeated small appends cheap, and a single large one gets exactly what it
    // needs: with room 240, a need of 250 gives 480 and a need of 600 gives 600.
    uint64_t bigger = room * 2 > needed ? room * 2 : needed;
    char* moved = new char[bigger];
    std::memcpy(moved, text, used);
    // The first block is the array inside the object and must not be deleted. Since an old heap
    // block is freed here, before append copies its source, that source must not lie in this
    // buffer.
    if (text != local) delete[] text;
    text = moved;
    room = bigger;
}

void IRObject::makePendingFullName() {
    // Moving the handle out marks the name as made, so fullName() comes here once. A type with the
    // full name "/int" gives "/int@/", with nothing after the slash because the temporary has
    // neither owner nor name.
    ObjectRef<IRObject> t = std::move(pendingNameType);
    FullNameBuffer text;
    text.append(t->fullName());
    text.append('@');
    text.append('/');
    fullNameText.assign_bytes(text.data(), text.size());
}

// Composes the text from the current full names of the type, owner or template origin. A variable
// x of type "/int" owned by "/A" becomes "/int@/A/x", and "/int@/A/x#C" when final. The result is
// a copy: renaming the owner or type later does not reach it until this object is rebuilt too.
void IRObject::buildFullName() {
    // A complete build replaces the delayed form, so the waiting type is dropped; otherwise
    // fullName() would later overwrite this result with the bare "type@/" text.
    pendingNameType.release();
    FullNameBuffer text;
    if (kindCode == KIND_VARIABLE || kindCode == KIND_FUNCTION) {
        ObjectHandle<IRObject> t = typeOf();
        if (!t.empty()) {
            text.append(t->fullName());
            text.append('@');
        }
    }
    bool templated = isTemplateInstance();
    if (templated || isNativeTemplateInstance()) {
        // A program template takes precedence over a built-in origin. With origin "/Map" and
        // arguments "/int" and "/bool" the text becomes "/Map</int,/bool>".
        IRObject* origin = templated ? templateOriginHandle.get() : nullptr;
        if (!origin) origin = asIRObject(nativeOriginHandle);
        // The origin's name replaces whatever came before it.
        if (origin) {
            text.clear();
            text.append(origin->fullName());
        }
        text.append('<');
        for (uint64_t i = 0; i < templateArgs.count; ++i) {
            // The comma depends on the position alone, so an argument without an object leaves an
            // empty place and the later ones keep theirs.
            if (i) text.append(',');
            IRObject* arg = templateArgs.data[i].object.get();
            if (arg) text.append(arg->fullName());
        }
        text.append('>');
    } else {
        // Without an owner the name still starts with the slash, as in "/x".
        ObjectHandle<IRObject> o = owner();
        if (!o.empty()) text.append(o->fullName());
        text.append('/');
        text.append(linkName.length ? linkName : nameText);
    }
    appendSignature(text);
    // IRObject's setFinal only stores the flag, so the suffix appears or goes at the next rebuild.
    if (isFinal()) text.append("#C", 2);
    fullNameText.assign_bytes(text.data(), text.size());
}

// The readable counterpart of the full name: no owner, type or signature. Template instances are
// spelled recursively from the display names of their origin and arguments, such as
// "Map<int,bool>"; without an origin object the plain name is returned.
nystl::nystring IRObject::displayName() const {
    const nystl::nystring& n = name();
    if (kindCode == KIND_CLASS && n.equals_cstr("*")) return nystl::nystring("Object");
    if (kindCode == KIND_FUNCTION && isOperator) {
        nystl::nystring text("operator");
        uint64_t len = n.length;
        // One trailing 'b' is left out of an operator's name: "+b" has length 2, is cut to 1 and
        // shows as "operator+".
        if (len && n.data[len - 1] == 'b') --len;
        text.append_len(n.data, len);
        return text;
    }
    if (kindCode == KIND_CLASS) {
        IRObject* origin = nullptr;
        if (isTemplateInstance()) origin = templateOriginHandle.get();
        else if (isNativeTemplateInstance()) origin = asIRObject(nativeOriginHandle);
        if (origin) {
            nystl::nystring text = origin->displayName();
            text.append_cstr("<");
            for (uint64_t i = 0; i < templateArgs.count; ++i) {
                if (i) text.append_cstr(",");
                IRObject* arg = templateArgs.data[i].object.get();
                if (arg) text.append_string(arg->displayName());
            }
            text.append_cstr(">");
            return text;
        }
    }
    return nystl::nystring(n);
}

// ---- questions ------------------------------------------------------------------------

bool IRObject::isTemplateInstance() const { return kindCode == KIND_CLASS && !templateOriginHandle.empty(); }

bool IRObject::isNativeTemplateInstance() const { return kindCode == KIND_CLASS && !nativeOriginHandle.empty(); }

// Only variables are answered here, by asking the type behind any proxy; array types have to
// override this to say yes.
bool IRObject::isArray() const {
    if (kindCode != KIND_VARIABLE) return false;
    ObjectHandle<IRObject> t = typeOf();
    return !t.empty() && t->isArray();
}

bool IRObject::isValueType() const {
    if (kindCode == KIND_VARIABLE && !type.empty()) return type->isValueType();
    return false;
}

// Matches the object's own name, so it is meant for the type object itself, not for a variable of
// that type. Zero means the name is none of those listed.
uint64_t IRObject::primitiveSize() const {
    static const struct {
        const char* name;
        uint64_t size;
    } sizes[] = {{"byte", 1}, {"bool", 1}, {"char", 2}, {"short", 2}, {"int", 4}, {"long", 8}, {"double", 8}};
    for (const auto& s : sizes)
        if (nameText.equals_cstr(s.name)) return s.size;
    return 0;
}

// Goes one level below the variable's declared type; the handle is empty for other kinds and for a
// variable without a type.
ObjectHandle<IRObject> IRObject::elementType() const {
    if (kindCode == KIND_VARIABLE && !type.empty()) return type->typeOf();
    return ObjectHandle<IRObject>();
}

// Ranks 0 and -1 (nil) both fail the test. A function is judged by its return type, because
// typeOf() gives that for functions.
bool IRObject::isNumeric() const {
    if (kindCode == KIND_CLASS) return numericRank > 0;
    if (kindCode == KIND_ARRAY) return false;
    ObjectHandle<IRObject> t = typeOf();
    return !t.empty() && t->numericRank > 0;
}

bool IRObject::isString() const {
    if (kindCode == KIND_CLASS) return isBuiltin(this, builtinStringClass);
    if (kindCode == KIND_ARRAY) return false;
    ObjectHandle<IRObject> t = typeOf();
    return isBuiltin(t.get(), builtinStringClass);
}

bool IRObject::isBool() const {
    if (kindCode == KIND_CLASS) return isBuiltin(this, builtinBoolClass);
    if (kindCode == KIND_ARRAY) return false;
    ObjectHandle<IRObject> t = typeOf();
    return isBuiltin(t.get(), builtinBoolClass);
}

// A type that is no array ends the descent: it is its own base element, and the counter stays as
// it was.
ObjectHandle<IRObject> IRObject::baseElementType(int32_t&) { return selfHandle(this); }

// The result has passed through target(), so callers get the real type rather than a proxy.
// Classes, templates and other kinds yield an empty handle, which callers must test for.
ObjectHandle<IRObject> IRObject::typeOf() const {
    if ((kindCode == KIND_VARIABLE || kindCode == KIND_FUNCTION) && !type.empty()) return type->target();
    return ObjectHandle<IRObject>();
}

ObjectHandle<IRObject> IRObject::target() { return selfHandle(this); }

bool IRObject::isAbstract() const {
    if (kindCode != KIND_FUNCTION) return false;
    // The declaration decides when there is one; the stored flag serves only methods without a
    // node.
    if (!declNode.empty()) return (nodeaccess::flags(declNode.node) & kFlagNoBody) != 0;
    return declaredAbstract != 0;
}

bool IRObject::isPackage() const {
    // The kind test matters because the same bit on a method's node means a missing body.
    if (kindCode == KIND_CLASS && !declNode.empty()) return (nodeaccess::flags(declNode.node) & kFlagNoBody) != 0;
    return false;
}

bool IRObject::isInterfaceType() const {
    if (kindCode == KIND_CLASS && !declNode.empty()) return (nodeaccess::flags(declNode.node) & kFlagInterface) != 0;
    return interfaceFlag != 0;
}

// Compares identity, not names: two separate type objects with equal names are different types.
bool IRObject::sameType(const ObjectHandle<IRObject>& other) {
    if (other.empty()) return false;
    ObjectHandle<IRObject> mine = target();
    ObjectHandle<IRObject> theirs = other->target();
    return mine == theirs;
}

// Whether the object can be reached without an instance: it is static itself, has no owner, or is
// owned by a proxy or a package.
bool IRObject::isStaticAccess() const {
    if (isStatic()) return true;
    ObjectHandle<IRObject> o = owner();
    if (o.empty()) return true;
    if (o->isProxy()) return true;
    return o->isPackage();
}

// ---- template data ----------------------------------------------------------------------

void IRObject::setTemplateOrigin(const ObjectHandle<IRObject>& templ, const AstNode& node) {
    // From here on isTemplateInstance() holds for a class, but the full name takes its "<...>"
    // form only at the next rebuild, which the caller has to trigger.
    templateOriginHandle = templ;
    originNodeHandle = node;
}

void IRObject::instantiate(ObjectHandle<ClassObject>& out, CompileContext* context, IRResultVector& typeArgs,
                           const AstNode& node) {
    // Without a callback the out handle is left as the caller passed it.
    if (instantiateCallback) instantiateCallback(out, context, typeArgs, node);
}

void IRObject::checkInstance(CompileContext* context, IRResult& code, const AstNode& node) {
    // The object is handed on as a ClassObject, so a check callback belongs only on objects that
    // really are classes.
    if (checkCallback) checkCallback(context, ObjectHandle<ClassObject>(selfHandle(this)), code, node);
}

void IRObject::setConstantValue(const OperandSlot& value) {
    constantSlot = value;
    // Readers ask hasConstant(), which looks at this flag and not at the slot.
    hasConstantFlag = 1;
}

// ---- language service ----------------------------------------------------------------------

bool IRObject::collectNamed(IntelliSenseResults* results, const nystl::nystring& searched) {
    if (!results) return true;
    if (passStamp == results->passStamp) return true;
    // Stamped before going on to the type, so types that refer to each other end the walk instead
    // of repeating it within one query.
    passStamp = results->passStamp;
    if (kindCode != KIND_VARIABLE || type.empty()) return true;
    if (sameText(type->name(), searched)) results->add(type);
    else type->collectNamed(results, searched);
    return true;
}

bool IRObject::collectMembers(IntelliSenseResults* results) {
    if (kindCode == KIND_VARIABLE && !type.empty()) return type->collectMembers(results);
    return true;
}

// ---- lookup and locks ----------------------------------------------------------------------

bool IRObject::findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                              const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                              const nystl::nystring& memberName, const AstNode& node) {
    // Only an object already used in a plain synchronized statement gets these methods, as
    // lockOperand sets the kind. They are added beside whatever the type offers, and the return
    // value is the type's answer alone, so an added intrinsic shows only in the context's result
    // list.
    if (lockKind == LOCK_PLAIN) {
        if (memberName.equals_cstr("wait")) {
            offer(context, makeIntrinsic("$special/_sync_wait", builtinVoidClass));
            ObjectHandle<IRObject> timed = makeIntrinsic("$special/_sync_waittime", builtinBoolClass);
            IRObject* millis = new IRObject("millionSecond", KIND_VARIABLE, ObjectHandle<IRObject>(builtinIntClass));
            registerLiveObject(millis);
            static_cast<FunctionObject*>(timed.get())->addParameter(ObjectHandle<IRObject>(millis));
            // The name was built before the parameter was added; rebuilding brings the parameter
            // into the signature and sets the two forms of wait apart.
            timed->rebuildFullName();
            offer(context, timed);
        } else if (memberName.equals_cstr("notify")) {
            offer(context, makeIntrinsic("$special/_sync_notify", builtinVoidClass));
        } else if (memberName.equals_cstr("notifyAll")) {
            offer(context, makeIntrinsic("$special/_sync_notifyall", builtinVoidClass));
        }
    }
    if (kindCode == KIND_VARIABLE && !type.empty())
        return type->findMemberCall(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
    return false;
}

bool IRObject::mayHaveOperatorMembers() const {
    // The lock's own methods have plain names.
    if (kindCode == KIND_VARIABLE && !type.empty()) return type->mayHaveOperatorMembers();
    return false;
}

OperandSlot IRObject::lockOperand(CompileContext* context, uint32_t requestedKind) {
    // The first request fixes the object's lock kind and makes its one record; later requests
    // share that record.
    if (lockKind == 0) {
        qvircode* record = new qvircode(1);
        record->opcode = requestedKind == LOCK_READ ? OP_LOCKREAD : requestedKind == LOCK_WRITE ? OP_LOCKWRITE : OP_LOCK;
        registerLiveObject(record);
        ObjectHandle<qvircode> held(record);
        ModelContext::addDeclaration(context, held);
        lockSlot.initFunctionRef(held, 0);
        lockKind = requestedKind;
        return lockSlot;
    }
    bool storedPlain = lockKind == LOCK_PLAIN;
    bool requestedPlain = requestedKind == LOCK_PLAIN;
    // Read and write locks form one family, plain locks the other. After a first LOCK_READ (67), a
    // request for LOCK_WRITE (68) gets the same slot, while LOCK_PLAIN (66) is refused. A refusal
    // leaves the stored lock unchanged.
    if (storedPlain != requestedPlain) return OperandSlot::immediate(0, OPK_REFUSED);
    return lockSlot;
}
