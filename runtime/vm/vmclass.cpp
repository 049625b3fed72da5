#include "vmclass.h"

#include <cstring>
#include <mutex>

#include "imageread.h"
#include "context.h"
#include "instance.h"
#include "vmruntime.h"

namespace quarnvm {

FieldArithmetic fieldArithmetic = {nullptr, nullptr};
NativeLibraryServices nativeLibraryServices = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// Operand n (0-based) of a record: kind at 4 + 12n, value at 8 + 12n.
uint32_t operandKind(const uint8_t* record, int n) { return readU32(record + 4 + 12 * n) & 0xFF; }
int64_t operandValue(const uint8_t* record, int n) { return readI64(record + 8 + 12 * n); }

constexpr uint64_t CLASS_HEAD = 4 + 12 * 9 + 4;  // opcode, nine operands, value type word

// A text operand of a class record: a resource record (kind 27) holds its
// length at byte 20 and its bytes from byte 28.
bool recordText(const uint8_t* base, uint32_t kind, int64_t value, const char** text, uint64_t* length) {
    if (value == 0) return false;
    const uint8_t* target = base + value;
    if (kind == OPK_RESOURCE) {
        *length = uint64_t(readI64(target + 20));
        *text = reinterpret_cast<const char*>(target + 28);
        return true;
    }
    return false;
}

// Whether the instruction at `at` is a mov or a typed move (movf … movs) of
// a scalar immediate into a member of the current object itself.
bool constantMemberStore(const uint8_t* at) {
    const uint32_t op = readU32(at);
    if ((op != OP_MOV && (op < OP_MOVF || op > OP_MOVS)) || operandKind(at, 0) != OPK_OBJECT_PTR ||
        uint64_t(operandValue(at, 0)) >> 32 != 0)
        return false;
    switch (operandKind(at, 1)) {
        case OPK_INT:
        case OPK_LONG:
        case OPK_DOUBLE:
        case OPK_BOOL:
        case OPK_BYTE:
        case OPK_CHAR:
        case OPK_SHORT: return true;
        default: return false;
    }
}

// How many frames the initializer at `at` enters and leaves doing no more
// than constant stores into the object's own members before its ret this;
// 0 when it does anything else.  The stores are added to `stores` in the
// order they run.  Passed over: what the run loop passes over (checketp,
// dbginfo), and the call of a base class's initializer with no arguments
// when that one is as plain (it only moves the object through register 0
// and back).  Only instructions of the loaded code are read; a chain of
// bases deeper than a few classes, or many stores, are simply run.
uint8_t directInitializerFrames(const CodeMap& map, const uint8_t* at, int depth,
                                std::vector<const uint8_t*>& stores) {
    constexpr int DEEPEST = 8;
    constexpr size_t MOST_STORES = 16;
    if (depth >= DEEPEST) return 0;
    uint8_t inner = 0;
    for (;;) {
        if (!map.isInstruction(at)) return 0;
        switch (readU32(at)) {
            case OP_CHECKETP: at += 4 + 12 * 2; break;
            case OP_DBGINFO: at += 4 + 12 * 3; break;
            case OP_MOV:
            case OP_MOVF:
            case OP_MOVI:
            case OP_MOVL:
            case OP_MOVC:
            case OP_MOVB:
            case OP_MOVS:
                if (!constantMemberStore(at) || stores.size() == MOST_STORES) return 0;
                stores.push_back(at);
                at += 4 + 12 * 2;
                break;
            case OP_RET_THIS: return uint8_t(1 + inner);
            case OP_PUSHLOAD_THIS: {
                const uint8_t* call = at + 4;
                if (inner != 0 || !map.isInstruction(call) || readU32(call) != OP_CALL ||
                    operandKind(call, 0) != OPK_OFFSET || operandKind(call, 1) != OPK_LONG || operandValue(call, 1) != 0)
                    return 0;
                at = call + 4 + 12 * 2;
                const auto* target = reinterpret_cast<const uint8_t*>(uintptr_t(at) + uint64_t(operandValue(call, 0)));
                // A call landing on a jump to the body is taken through it.
                if (map.isInstruction(target) && readU32(target) == OP_JMP && operandKind(target, 0) == OPK_OFFSET)
                    target = reinterpret_cast<const uint8_t*>(uintptr_t(target) + 16 + uint64_t(operandValue(target, 0)));
                inner = directInitializerFrames(map, target, depth + 1, stores);
                if (inner == 0) return 0;
                break;
            }
            default: return 0;
        }
    }
}

}  // namespace


ClassWords Class::noWords;

ClassWords& Class::ownWords() {
    if (!ownsWords) {
        words = new ClassWords(*words);
        ownsWords = 1;
    }
    return *words;
}

void Class::setNativePeer(NativePeer* peer) {
    if (peer == nullptr && rareWords() == nullptr) return;
    ownRareWords().nativePeer = peer;
}

void Class::setAnonymousFields(MemberTable* table) {
    if (table == nullptr && rareWords() == nullptr) return;
    ownRareWords().anonymousFields = table;
}

void Class::freeOwnWords() { delete words; }

// ---- loading --------------------------------------------------------------------------------------

uint64_t Class::loadFromImage(VMRuntime* runtime, uint8_t* record, uint64_t remaining) {
    if (remaining < CLASS_HEAD) return remaining;
    // Relative operands count from the end of the record: its start plus operand 1's value.
    const uint8_t* base = record + operandValue(record, 1);
    const char* text;
    uint64_t length;
#ifdef QUARN_DEBUG_SUPPORT
    // The name is for the debugger only; the class table knows classes by path.
    if (recordText(base, operandKind(record, 2), operandValue(record, 2), &text, &length)) {
        name.assign_bytes(text, length);
    }
#endif
    if (int64_t v = operandValue(record, 3)) {
        ClassWords& own = ownWords();
        own.initializer = base + v;
        own.directInitializerFrames = directInitializerFrames(runtime->codeMap, own.initializer, 0, own.initialStores);
        if (own.directInitializerFrames == 0) own.initialStores.clear();
    }
    if (int64_t v = operandValue(record, 4)) ownWords().finalizer = const_cast<uint8_t*>(base + v);
    switch (operandKind(record, 5)) {
        case OPK_OFFSET:
            if (operandValue(record, 5) != -1) link = const_cast<uint8_t*>(base + operandValue(record, 5));
            break;
        case OPK_SYSCLASS:
            link = globalSlot(uint32_t(operandValue(record, 5)));
            break;
        default:
            break;
    }
    if (recordText(base, operandKind(record, 6), operandValue(record, 6), &text, &length)) {
        ownWords().classTableEntry = runtime->registerClass(text, length, this);
        // The class table's own reference: teardown drops one per entry, after
        // the static slot that publishes the class has been cleared.
        addRootReference();
    }
    if (operandValue(record, 7) != 0) {
        uint8_t* importOperand = record + 8 + 12 * 7;
        int64_t absolute = int64_t(uintptr_t(base + operandValue(record, 7)));
        std::memcpy(importOperand, &absolute, 8);
        ownWords().importRecord = importOperand;
        int64_t zero = 0;
        std::memcpy(record + 8 + 12 * 8, &zero, 8);
    }
    valueType = readU32(record + 4 + 12 * 9);

    uint64_t p = CLASS_HEAD;
    ClassWords& own = ownWords();
    own.instanceMethods = new MethodTable;
    own.instanceMethods->init();
    p += own.instanceMethods->load(runtime, this, record + p, remaining - p);
    own.staticMethods = new MethodTable;
    own.staticMethods->init();
    if (p < remaining) p += own.staticMethods->load(runtime, this, record + p, remaining - p);
    setFields(newMemberTable());
    own.staticFields = newMemberTable();
    setAnonymousFields(newMemberTable());
    if (p < remaining) p += fields()->load(runtime, record + p, remaining - p, false);
    if (p < remaining) p += own.staticFields->load(runtime, record + p, remaining - p, true);
    if (p < remaining) p += anonymousFields()->load(runtime, record + p, remaining - p, true);

    // Other records reach the class through the slot its link operand names.
    if (ValueSlot* published = publishedSlot(record)) published->setObjectRef(this);
    return p;
}

ValueSlot* Class::publishedSlot(uint8_t* record) {
    int64_t v = operandValue(record, 0);
    if (v == 0) return nullptr;
    return reinterpret_cast<ValueSlot*>(record + operandValue(record, 1) + v);
}

void* Class::addNative(VMRuntime* runtime, const NativeMethodEntry& entry) {
    int64_t symbol = runtime->symbolForPointer(reinterpret_cast<void*>(entry.function));
    if (entry.isStatic) return words->staticMethods->addNative(runtime, uint32_t(symbol), entry.function);
    void* stub = words->instanceMethods->addNative(runtime, uint32_t(symbol), entry.function);
    if (entry.finalizer) ownWords().finalizer = stub;
    return stub;
}

void Class::declareFieldNames(const char* const* list, uint32_t count) { fields()->declareNames(list, count); }
void Class::declareStaticFieldNames(const char* const* list, uint32_t count) {
    words->staticFields->declareNames(list, count);
}

// An instance's link is an owner edge kept in the link itself, not in the
// reference set: every instance holds one, and the set keeps its two words
// for the fields.  The collector follows it (GCHeap::collectChildren); it
// changes at the gate like any edge.
void Class::setFields(MemberTable* table) {
    if (memberBlock > 1) return;
    if (table == nullptr && madeSide() == nullptr) return;
    ownSide().fields = table;
}

void Class::setLink(Object* object) {
    auto* previous = static_cast<gcObject*>(link);
    auto* next = static_cast<gcObject*>(object);
    if (next) gcObject::countOwned(next);
    writeLink(next);
    if (previous) gcObject::dropOwned(previous);
}

void Class::writeLink(gcObject* object) {
    GCHeap* h = heap();
    if (h && !h->gateNeeded()) h = nullptr;
    if (h) h->enterGate();
    link = object;
    if (h) h->leaveGate();
}

// ---- instances --------------------------------------------------------------------------------------

bool Class::newInstance(Context* ctx, ValueSlot& result) {
    if (this == keptClass(KEPT_STRING)) {
        result.setStringLiteral(ValueSlot::emptyLiteral(), 0);
        return true;
    }
    VMRuntime* runtime = heap() ? heap()->runtime : (ctx ? ctx->runtime : nullptr);
    // An object of a few fields has them in its own block, after its table:
    // one pool block and no slot list per object.
    MemberTable* const fields = this->fields();
    const uint32_t fieldCount = fields ? fields->slotCount : 0;
    Class* made = nullptr;
    if (runtime) {
        made = fieldCount <= VMRuntime::MEMBER_BLOCK_LIMIT ? runtime->newClassObjectWithMembers(fieldCount, this)
                                                            : runtime->newClassObject(this);
    }
    if (made == nullptr) {
        if (ctx) ctx->raiseNullPointer();
        return false;
    }
    result.setObjectRaw(made);  // linked to this class already
    made->words = words;
    // A class without members of a kind gives its objects no table of that
    // kind: every reader takes a missing table as an empty one.
    if (fieldCount == 0) {
    } else if (made->memberBlock) {
        fields->cloneInline(made->blockFields(), result);
    } else {
        made->setFields(fields->cloneFor(ctx, result));
    }
    if (MemberTable* anonymous = anonymousFields(); anonymous && anonymous->slotCount)
        made->setAnonymousFields(anonymous->cloneFor(ctx, result));
    // The error code of an exception is a long that starts at 0 (field 1,
    // after the message), whoever constructs it: a program's constructor, a
    // native one or the runtime's own raise.
    // (A table made for the object holds fieldCount members, or there is none.)
    if (fieldCount > 1 && makesExceptions()) {
        if (MemberTable* own = made->fields()) own->slot(1)->setLong(0);
    }
    if (words->finalizer) made->state.store(GC_FINALIZER_PENDING, std::memory_order_release);
    // The block was marked an instance when it was made, before the
    // collector could see it: a marking on another thread reads the mark.
#ifdef QUARN_DEBUG_SUPPORT
    // The debugger shows an instance by where it was made and its class.
    made->madeAt = ctx ? uint32_t(uintptr_t(ctx->code + ctx->pc)) : 0;
#endif
    return true;
}

#ifdef QUARN_DEBUG_SUPPORT
const char* Class::className() {
    if (!instanceFlag) return name.c_str();
    std::atomic<uint32_t>& guard = ownSide().guard;
    takeSpinWord(guard);
    if (name.length == 0) {
        // The class an instance was made from: its template, or the class
        // of the binding it was made through.
        Object* from = linkedObject();
        const char* cls = from ? from->className() : nullptr;
        // The formatter reads a whole 64-bit argument for %X: pass the value widened.
        name.init_format("0x%08X@", uint64_t(madeAt));
        if (cls) name.append_cstr(cls);
    }
    guard.store(0, std::memory_order_release);
    return name.c_str();
}
#endif

Object* Class::linkedObject() const { return instanceFlag ? static_cast<Object*>(static_cast<gcObject*>(link)) : nullptr; }

Class* Class::baseClass() const {
    if (instanceFlag || link == nullptr) return nullptr;
    Object* o = static_cast<ValueSlot*>(link)->asObject();
    return isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
}

// Level >= 1 goes to what the link holds: an instance's class or binding.  A
// loaded class links to a slot, not an object, and answers nothing there.
Object* Class::outward() const { return linkedObject(); }

// ---- member and method operations ------------------------------------------------------------------

MethodEntry Class::staticMethod(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerStaticMethod(level, index) : nullptr;
    }
    return words->staticMethods ? words->staticMethods->entry(index) : nullptr;
}

MethodEntry Class::instanceMethod(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerInstanceMethod(level, index) : nullptr;
    }
    return words->instanceMethods ? words->instanceMethods->entry(index) : nullptr;
}

bool Class::setField(int32_t level, int32_t index, ValueSlot& value) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerSetField(level, index, value) : false;
    }
    ValueSlot* member = ownField(index);
    if (member == nullptr) return false;
    member->assignField(value);
    return true;
}

bool Class::setStaticField(int32_t level, int32_t index, ValueSlot& value) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerSetStaticField(level, index, value) : false;
    }
    ValueSlot* member = words->staticFields ? words->staticFields->slot(index) : nullptr;
    if (member == nullptr) return false;
    member->assignField(value);
    return true;
}

ValueSlot* Class::anonymousFieldRef(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerAnonymousFieldRef(level, index) : nullptr;
    }
    MemberTable* anonymous = anonymousFields();
    return anonymous ? anonymous->slot(index) : nullptr;
}

ValueSlot* Class::fieldRef(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerFieldRef(level, index) : nullptr;
    }
    return ownField(index);
}

ValueSlot* Class::staticFieldRef(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerStaticFieldRef(level, index) : nullptr;
    }
    return words->staticFields ? words->staticFields->slot(index) : nullptr;
}

ValueSlot* Class::capturedRef(int32_t level, int32_t index) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerCapturedRef(level, index) : nullptr;
    }
    Closesure* bound = closure();
    return bound ? bound->slot(uint32_t(index)) : nullptr;
}

void Class::storeThis(Context* ctx, int32_t level, ValueSlot& target) {
    if (level >= 1) {
        if (Object* o = outward()) o->outerStoreThis(ctx, level, target);
        return;
    }
    target.setObjectRef(this);
}

bool Class::setCaptured(int32_t level, int32_t index, ValueSlot& value) {
    if (level >= 1) {
        Object* o = outward();
        return o ? o->outerSetCaptured(level, index, value) : false;
    }
    Closesure* bound = closure();
    ValueSlot* s = bound ? bound->slot(uint32_t(index)) : nullptr;
    if (s == nullptr) return false;
    s->assignField(value);
    return true;
}

void Class::fieldBinary(Context* ctx, int op, int32_t index, ValueSlot& operand, ValueSlot& result) {
    ValueSlot* member = ownField(index);
    if (member && fieldArithmetic.binary) fieldArithmetic.binary(ctx, op, *member, operand, result);
}

void Class::fieldStep(int op, int32_t index, ValueSlot& result) {
    ValueSlot* member = ownField(index);
    if (member && fieldArithmetic.step) fieldArithmetic.step(op, *member, result);
}

#define QUARN_INTEGER_FIELD_OP(NAME, OUTER, CODE)                                    \
    void Class::NAME(int32_t level, int32_t index, int64_t operand, ValueSlot& result) { \
        if (level >= 1) {                                                           \
            if (Object* o = outward()) o->OUTER(level, index, operand, result);     \
            return;                                                                 \
        }                                                                           \
        ValueSlot v;                                                                \
        v.setLong(operand);                                                         \
        fieldBinary(nullptr, CODE, index, v, result);                               \
    }
QUARN_INTEGER_FIELD_OP(xorField, outerXorField, FIELD_XOR)
QUARN_INTEGER_FIELD_OP(orField, outerOrField, FIELD_OR)
QUARN_INTEGER_FIELD_OP(andField, outerAndField, FIELD_AND)
QUARN_INTEGER_FIELD_OP(shrField, outerShrField, FIELD_SHR)
QUARN_INTEGER_FIELD_OP(shlField, outerShlField, FIELD_SHL)
#undef QUARN_INTEGER_FIELD_OP

#define QUARN_CONTEXT_FIELD_OP(NAME, OUTER, CODE)                                                   \
    void Class::NAME(Context* ctx, int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) { \
        if (level >= 1) {                                                                          \
            if (Object* o = outward()) o->OUTER(ctx, level, index, operand, result);               \
            return;                                                                                \
        }                                                                                          \
        fieldBinary(ctx, CODE, index, operand, result);                                            \
    }
QUARN_CONTEXT_FIELD_OP(modField, outerModField, FIELD_MOD)
QUARN_CONTEXT_FIELD_OP(divField, outerDivField, FIELD_DIV)
#undef QUARN_CONTEXT_FIELD_OP

#define QUARN_VALUE_FIELD_OP(NAME, OUTER, CODE)                                                \
    void Class::NAME(int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) {    \
        if (level >= 1) {                                                                     \
            if (Object* o = outward()) o->OUTER(level, index, operand, result);               \
            return;                                                                           \
        }                                                                                     \
        fieldBinary(nullptr, CODE, index, operand, result);                                   \
    }
QUARN_VALUE_FIELD_OP(mulField, outerMulField, FIELD_MUL)
QUARN_VALUE_FIELD_OP(subField, outerSubField, FIELD_SUB)
QUARN_VALUE_FIELD_OP(addField, outerAddField, FIELD_ADD)
#undef QUARN_VALUE_FIELD_OP

#define QUARN_STEP_FIELD_OP(NAME, OUTER, CODE)                            \
    void Class::NAME(int32_t level, int32_t index, ValueSlot& result) {  \
        if (level >= 1) {                                                \
            if (Object* o = outward()) o->OUTER(level, index, result);   \
            return;                                                      \
        }                                                                \
        fieldStep(CODE, index, result);                                  \
    }
QUARN_STEP_FIELD_OP(preDecField, outerPreDecField, FIELD_PRE_DEC)
QUARN_STEP_FIELD_OP(preIncField, outerPreIncField, FIELD_PRE_INC)
QUARN_STEP_FIELD_OP(postDecField, outerPostDecField, FIELD_POST_DEC)
QUARN_STEP_FIELD_OP(postIncField, outerPostIncField, FIELD_POST_INC)
#undef QUARN_STEP_FIELD_OP

void Class::storeField(int32_t level, int32_t index, ValueSlot& value, ValueSlot& result) {
    if (level >= 1) {
        if (Object* o = outward()) o->outerStoreField(level, index, value, result);
        return;
    }
    ValueSlot* member = ownField(index);
    if (member == nullptr) return;
    member->assignField(value);
    result.assign(*member);
}

void Class::bindClosure(Closesure* closure) {
    if (closure == nullptr) return;
    ClassRareWords& r = ownRareWords();
    gcObject::addReference(closure, this, r.closure);
    r.closure = closure;
}

// ---- type tests ----------------------------------------------------------------------------------------

bool Class::inheritsFrom(Object* target) {
    if (instanceFlag) {
        Object* o = linkedObject();
        return o ? o->inheritsFrom(target) : false;
    }
    Class* base = baseClass();
    if (base == nullptr) return false;
    return base == target || base->inheritsFrom(target);
}

bool Class::findExceptionKind() {
    Class* exception = keptClass(KEPT_EXCEPTION);
    const uint8_t known = exception && (this == exception || derivesFrom(exception)) ? 1 : 2;
    exceptionKind.store(known, std::memory_order_relaxed);
    return known == 1;
}

bool Class::isInstanceOf(Object* target) {
    if (!instanceFlag) return false;
    return derivesFrom(target);
}

bool Class::derivesFrom(Object* target) {
    if (link == nullptr) return false;
    if (!instanceFlag) {
        Class* base = baseClass();
        return base && (base == target || base->inheritsFrom(target));
    }
    Object* o = linkedObject();
    return o == target || (o && o->inheritsFrom(target));
}

// ---- life --------------------------------------------------------------------------------------------------

void Class::recycle(VMRuntime* runtime) { runtime->freeClassObject(this); }

void Class::finalize(Context* ctx) {
    if (!instanceFlag || words->finalizer == nullptr || ctx == nullptr) return;
    ValueSlot self, result;
    self.setObjectRef(this);
    ctx->invokeWithThis(self, words->finalizer, 0, result);
    self.clear();
    result.clear();
}

void Class::clearReferences() {
    // Most objects never make a side record: no call to find that out.
    if (madeSide()) dropSideReferences();
    ClassRareWords* r = rareWords();
    if (r) {
        delete r->nativePeer;
        r->nativePeer = nullptr;
    }
    // The object is going: nothing else reaches its link, its set or its
    // members.  The link and every owner edge of the set leave under one
    // pass of the gate (removing an edge the set no longer holds does
    // nothing); the references themselves are then let go in the order
    // clearing them one by one would.
    auto* previous = instanceFlag ? static_cast<gcObject*>(link) : nullptr;
    if (previous || !references.empty()) {
        GCHeap* gate = heap();
        if (gate && !gate->gateNeeded()) gate = nullptr;
        if (gate) gate->enterGate();
        if (previous) link = nullptr;
        // No spin word: the set's only other reader is a marking, which the
        // gate keeps out, and no thread can add an edge to a going object.
        references.clear();
        if (gate) gate->leaveGate();
    }
    if (previous) gcObject::dropOwned(previous);
    if (r && r->closure) {
        Closesure* c = r->closure;
        r->closure = nullptr;
        gcObject::removeReference(c, this);
    }
    releaseGoingMemberTable(memberBlock > 1 ? fields() : r ? r->fields : nullptr, this);
    if (memberBlock <= 1 && r) r->fields = nullptr;
    if (r) {
        releaseGoingMemberTable(r->anonymousFields, this);
        r->anonymousFields = nullptr;
    }
    if (madeSide()) releaseSide();
    if (ownsWords && !instanceFlag) {
        // The record stays until the class goes: its instances point at it.
        ClassWords& own = *words;
        releaseMemberTable(own.staticFields);
        if (own.instanceMethods) own.instanceMethods->destroy();
        if (own.staticMethods) own.staticMethods->destroy();
        delete own.instanceMethods;
        delete own.staticMethods;
        own.staticFields = nullptr;
        own.instanceMethods = own.staticMethods = nullptr;
    } else if (!ownsWords) {
        // A cleared instance reads no class's tables any more.
        words = &noWords;
    }
}

// ---- native libraries ----------------------------------------------------------------------------------------

int64_t Class::importModuleEntry() const { return readI64(words->importRecord); }
int64_t Class::moduleHandle() const { return readI64(words->importRecord + 12); }
void Class::setModuleHandle(int64_t handle) { std::memcpy(words->importRecord + 12, &handle, 8); }

namespace {
// Loading and freeing modules of Library classes are serialised, so that a
// class is never half loaded by one thread while another frees it.  A
// module's KNLMain may load another class's module: the lock is recursive.
std::recursive_mutex& libraryLock() {
    static std::recursive_mutex m;
    return m;
}
}  // namespace

// The bindings of this class's import table only: another class may have
// the same module loaded.
void Class::forgetOwnBindings(VMRuntime* runtime, void* handle) {
    const auto* moduleEntry = reinterpret_cast<const uint8_t*>(uintptr_t(importModuleEntry()));
    if (moduleEntry == nullptr) return;
    runtime->forgetLibrary(handle, moduleEntry, moduleEntry + uint64_t(readI64(moduleEntry)));
}

void Class::loadNativeLibrary(Context* ctx, ValueSlot* args) {
    std::lock_guard<std::recursive_mutex> serialised(libraryLock());
    if (words->importRecord == nullptr || importModuleEntry() == 0 || moduleHandle() != 0) return;
    VMRuntime* runtime = ctx ? ctx->runtime : nullptr;
    if (nativeLibraryServices.open == nullptr || runtime == nullptr) return;
    if (args == nullptr || args->kind() != VT_STRING || args->text() == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    nystl::nystring path;
    path.assign_bytes(args->text(), args->length);
    const auto* moduleEntry = reinterpret_cast<const uint8_t*>(uintptr_t(importModuleEntry()));
    const char* error = nullptr;
    void* handle = nativeLibraryServices.open(runtime, path.data, path.length, &error);
    if (handle == nullptr) {
        ctx->raiseIllegalArgumentText(error ? error : "");
        return;
    }
    bool entered = nativeLibraryServices.enter && nativeLibraryServices.enter(runtime, ctx, handle);
    if (nativeLibraryServices.bindFunctions &&
        !nativeLibraryServices.bindFunctions(runtime, handle, moduleEntry, path.c_str(), &error)) {
        // A failed load leaves nothing behind: no binding, no exit hook, no
        // open module; the module hears of its end when it heard of its start.
        nystl::nystring message(error ? error : "");
        forgetOwnBindings(runtime, handle);
        if (entered && nativeLibraryServices.exit) nativeLibraryServices.exit(runtime, ctx, handle);
        if (nativeLibraryServices.close) nativeLibraryServices.close(handle);
        ctx->raiseIllegalArgumentText(message.c_str());
        return;
    }
    setModuleHandle(int64_t(uintptr_t(handle)));
}

void Class::unloadNativeLibrary(Context* ctx) {
    std::lock_guard<std::recursive_mutex> serialised(libraryLock());
    if (words->importRecord == nullptr) {
        ctx->raiseIllegalArgumentText("object has no library");
        return;
    }
    if (moduleHandle() == 0) {
        ctx->raiseIllegalArgumentText("library is not loaded");
        return;
    }
    void* handle = reinterpret_cast<void*>(uintptr_t(moduleHandle()));
    VMRuntime* runtime = ctx->runtime;
    if (nativeLibraryServices.exit) nativeLibraryServices.exit(runtime, ctx, handle);
    if (runtime) forgetOwnBindings(runtime, handle);
    if (nativeLibraryServices.close) nativeLibraryServices.close(handle);
    setModuleHandle(0);
}

}  // namespace quarnvm
