/*
 * Creates the built-in classes and ties their methods to native functions. bindBuiltinClasses runs
 * the library's setup hooks and then makes a class for each row of a table generated from the .def
 * files. registerClass turns the row's letters, one per method, into method entries, with the
 * functions that setBuiltinNatives must have supplied beforehand. The functions are also entered
 * in a map by key. A separate part keeps the quiet twins of natives and runs them where an
 * argument or the result slot holds a text, leaving all slots as they were when a twin declines.
 */
#include "nativeregistry.h"

#include <cstring>

#include "context.h"
#include "nativecallpath.h"
#include "nyrbtree.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

using RegistryMap = nystl::nyrbtree<nystl::nymapitem<int64_t, NativeFunction>>;

RegistryMap& registry() {
    // Built at first use, so it does not depend on the order in which global objects are set up;
    // initStatic only brings that moment forward.
    static RegistryMap map(nystl::nyrb_array_alloc, nystl::nyrb_array_free);
    return map;
}

struct ProvidedNatives {
    const NativeFunction* functions = nullptr;
    uint32_t count = 0;
};
// Indexed by class id. Only the pointer and count are kept, so the array given to
// setBuiltinNatives must live until its class is bound. Ids from 64 up are ignored there.
ProvidedNatives provided[64];

}  // namespace

// Read by registerClass as the first 256 natives of CLS_REMOTE_CALL_PIPE, so it has to be filled
// before that class is created; an empty place becomes a null function.
NativeFunction RcpTrampolineTable[256] = {};
LibrarySetup librarySetup = {nullptr, nullptr, nullptr, nullptr};
Class* kdomNodeClass = nullptr;

// ---- registry ---------------------------------------------------------------------------------------

void NativeRegistry::initStatic() { (void)registry(); }

// Static and instance methods are numbered apart, each from 0: the letters "sis" give static 0,
// instance 0 and static 1. A key that is already present keeps its first function, but the number
// still moves on, so later methods keep their places.
void NativeRegistry::registerClassNatives(uint64_t classId, const NativeMethodEntry* entries, int32_t count) {
    if (count <= 0) return;
    uint32_t statics = 0, instances = 0;
    for (int32_t i = 0; i < count; ++i) {
        bool isStatic = entries[i].isStatic != 0;
        int64_t key = nativeKey(classId, isStatic, isStatic ? statics : instances);
        if (registry().find(key) == nullptr) registry().insert({key, entries[i].function});
        ++(isStatic ? statics : instances);
    }
}

NativeFunction NativeRegistry::find(int64_t key) {
    auto* n = registry().find(key);
    // An entry registered with a null function reads the same as a missing key.
    return n ? n->element.value : nullptr;
}

void NativeRegistry::clear() { registry().clear(); }

uint64_t NativeRegistry::size() { return registry().count; }

void setBuiltinNatives(uint32_t classId, const NativeFunction* functions, uint32_t count) {
    if (classId < 64) provided[classId] = {functions, count};
}

namespace {
QuietNativeEntry quietNatives[QUIET_NATIVE_SLOTS];
uint32_t quietCount = 0;
}  // namespace

bool registerQuietNative(NativeFunction native, QuietNative quiet) {
    if (native == nullptr) return false;
    for (uint32_t i = 0; i < quietCount; ++i) {
        if (quietNatives[i].native == native) {
            // Works also when the table is full, since no slot is needed. A null twin stored here
            // makes quietNativeOf answer null for the native again.
            quietNatives[i].quiet = quiet;
            return true;
        }
    }
    if (quietCount == QUIET_NATIVE_SLOTS) return false;
    quietNatives[quietCount++] = {native, quiet};
    return true;
}

QuietNative quietNativeOf(NativeFunction f) {
    for (uint32_t i = 0; i < quietCount; ++i)
        if (quietNatives[i].native == f) return quietNatives[i].quiet;
    return nullptr;
}

QuietNative quietTextTakers[QUIET_TEXT_SLOTS];
uint32_t quietTextCount = 0;

namespace {

// The same twins by their address, for the question every call with a
// text argument asks: open addressing over twice the slots, so that a
// probe ends at the twin or at an empty slot after a step or two.
constexpr uint32_t TEXT_TAKER_TABLE = 2 * QUIET_TEXT_SLOTS;
// Changed only together with quietTextTakers: both hold the same twins, the list for the inline
// check in the header and this table for runQuietTextTwin.
QuietNative textTakerTable[TEXT_TAKER_TABLE];

inline uint32_t textTakerHome(QuietNative quiet) {
    const uintptr_t bits = reinterpret_cast<uintptr_t>(quiet);
    // The low 4 bits are dropped because function addresses are often aligned and would share
    // them. For 0x12340 the shifts give 0x1234 and 0x48, their exclusive or is 0x127C, and the
    // mask leaves slot 12. The mask needs the table's size to be a power of two.
    return uint32_t((bits >> 4) ^ (bits >> 10)) & (TEXT_TAKER_TABLE - 1);
}

// quietTakesTexts, answered from the table.
inline bool tableTakesTexts(QuietNative quiet) {
    // The search ends because at most 8 of the 16 slots are ever filled. The twin must not be
    // null: a null would equal an empty slot and be answered with true.
    for (uint32_t i = textTakerHome(quiet);; i = (i + 1) & (TEXT_TAKER_TABLE - 1)) {
        if (textTakerTable[i] == quiet) return true;
        if (textTakerTable[i] == nullptr) return false;
    }
}

}  // namespace

bool registerQuietTextNative(NativeFunction native, QuietNative quiet) {
    if (quiet == nullptr || !registerQuietNative(native, quiet)) return false;
    // One twin may serve several natives; it is entered once, so repeated registrations use up no
    // more slots.
    if (quietTakesTexts(quiet)) return true;
    // The twin stays registered for scalar arguments even when there is no room left for it among
    // those taking texts.
    if (quietTextCount == QUIET_TEXT_SLOTS) return false;
    quietTextTakers[quietTextCount++] = quiet;
    uint32_t i = textTakerHome(quiet);
    while (textTakerTable[i] != nullptr) i = (i + 1) & (TEXT_TAKER_TABLE - 1);
    textTakerTable[i] = quiet;
    return true;
}

void clearBuiltinNatives() {
    for (ProvidedNatives& p : provided) p = {};
}

// ---- the table -----------------------------------------------------------------------------------------

namespace {

constexpr const char* EXCEPTION_SUBCLASS_NATIVES = "iiiiii";

// Told by identifier, never by the letters' address: identical literals may
// share one address, and AsyncOutput's six instance natives are spelled
// like the subclasses' six.
bool isExceptionSubclass(uint32_t id) {
    switch (id) {
        case CLS_DIV_BY_ZERO_EXCEPTION:
        case CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION:
        case CLS_ARRAY_STORE_EXCEPTION:
        case CLS_CLASS_CAST_EXCEPTION:
        case CLS_ILLEGAL_ARGUMENT_EXCEPTION:
        case CLS_NULL_POINTER_EXCEPTION:
        case CLS_OUT_OF_MEMORY_EXCEPTION:
        case CLS_INVALID_ITERATOR_EXCEPTION:
        case CLS_STACK_OVERFLOW_EXCEPTION:
            return true;
        default:
            return false;
    }
}

// Null means that the class has no natives; createClass then skips registerClass for it. The
// subclasses of the exception class are answered first, with one shared string.
const char* nativesOf(uint32_t id) {
    if (isExceptionSubclass(id)) return EXCEPTION_SUBCLASS_NATIVES;
    switch (id) {
#define VM_REGISTRAR(cls, registrar, natives) \
    case CLS_##cls:                           \
        return natives;
#include "builtinclasses.def"
        default:
            return nullptr;
    }
}

// The order of the rows is the order of creation, and CORE_ROWS splits them by position, not by
// id. A row added to or taken from the core part moves that border, and the number has to change
// with it.
const BuiltinRow rows[] = {
#define VM_BUILTIN_CLASS(id, name, path, valueType) {id, path, valueType, nativesOf(id)},
#include "vmcontract.def"
};

// isDouble tells which of the two values counts; the other is 0.
struct NamedConstant {
    uint32_t cls;
    const char* name;
    bool isDouble;
    int64_t integer;
    double real;
};

const NamedConstant constants[] = {
#define VM_INT_CONSTANT(cls, name, value) {CLS_##cls, name, false, value, 0},
#define VM_DOUBLE_CONSTANT(cls, name, value) {CLS_##cls, name, true, 0, value},
#include "builtinclasses.def"
};

struct NamedField {
    uint32_t cls;
    const char* name;
};

const NamedField fieldList[] = {
#define VM_FIELD(cls, name) {CLS_##cls, name},
#include "builtinclasses.def"
};

uint32_t fieldsOf(uint32_t cls, const char** out) {
    // The subclasses declare the same field names as the exception class, so their list is kept
    // once, under CLS_EXCEPTION.
    if (isExceptionSubclass(cls)) cls = CLS_EXCEPTION;
    uint32_t n = 0;
    for (const NamedField& f : fieldList)
        if (f.cls == cls) out[n++] = f.name;
    return n;
}

constexpr uint32_t RCP_TRAMPOLINES = 256;

// The common registrar shape.
void registerClass(VMRuntime* runtime, Class* c, uint32_t id) {
    const char* letters = nativesOf(id);
    uint32_t own = letters ? uint32_t(std::strlen(letters)) : 0;
    // The trampolines come before the methods named by letters, so for this class entry 256
    // belongs to the first letter and takes the first provided function.
    uint32_t lead = id == CLS_REMOTE_CALL_PIPE ? RCP_TRAMPOLINES : 0;
    uint32_t count = lead + own;
    auto* entries = new NativeMethodEntry[count ? count : 1];
    const ProvidedNatives& p = provided[id < 64 ? id : 0];
    for (uint32_t i = 0; i < count; ++i) {
        NativeFunction f = nullptr;
        char letter = 'i';
        if (i < lead) {
            f = RcpTrampolineTable[i];
        } else {
            letter = letters[i - lead];
            uint32_t position = i - lead;
            // The position counts every letter, 'n' included, so the provided array needs a place
            // for each of them: with "ins" the static method takes functions[2], and functions[1]
            // is passed over. Past the end of the array the function stays null.
            if (letter != 'n' && p.functions && position < p.count) f = p.functions[position];
        }
        // 's' marks a static method and 'f' sets the flag behind it; with any other letter both
        // are 0.
        entries[i] = {f, uint8_t(letter == 's'), uint8_t(letter == 'f')};
    }

    c->ownWords().instanceMethods = new MethodTable;
    c->words->instanceMethods->init();
    c->ownWords().staticMethods = new MethodTable;
    c->words->staticMethods->init();
    c->setFields(newMemberTable());
    c->ownWords().staticFields = newMemberTable();
    for (uint32_t i = 0; i < count; ++i) c->addNative(runtime, entries[i]);

    if (isExceptionSubclass(id) || id == CLS_EXCEPTION) NativeRegistry::registerClassNatives(id, entries, int32_t(count));
    // This size and the 64 below limit what builtinclasses.def may list for a class: 8 field names
    // and 64 constants. The loops that fill the arrays do not count against them, so larger lists
    // need larger arrays.
    const char* names[8];
    uint32_t nf = fieldsOf(id, names);
    if (nf) c->declareFieldNames(names, nf);

    const char* constantNames[64];
    const NamedConstant* values[64];
    uint32_t nc = 0;
    for (const NamedConstant& k : constants) {
        if (k.cls == id) {
            constantNames[nc] = k.name;
            values[nc++] = &k;
        }
    }
    if (nc) {
        c->declareStaticFieldNames(constantNames, nc);
        for (uint32_t i = 0; i < nc; ++i) {
            ValueSlot temporary;
            if (values[i]->isDouble) temporary.setDouble(values[i]->real);
            else temporary.setInt(values[i]->integer);
            // The names were declared in the order of values, so i is the index of the matching
            // static field.
            c->setStaticField(0, int32_t(i), temporary);
        }
    }
    if (!(isExceptionSubclass(id) || id == CLS_EXCEPTION)) NativeRegistry::registerClassNatives(id, entries, int32_t(count));
    // The registry took the function pointers themselves, so it does not need the entries any
    // more.
    delete[] entries;
}

}  // namespace

uint32_t builtinRowCount() { return uint32_t(sizeof rows / sizeof rows[0]); }
const BuiltinRow& builtinRow(uint32_t order) { return rows[order]; }

// For CLS_REMOTE_CALL_PIPE the count is 256 more than the letters, as in registerClass, so the
// letter at k describes entry 256 + k. Callers must not take the count as the length of the
// returned string, which may also be null.
const char* registeredNatives(uint32_t classId, uint32_t* count) {
    const char* letters = nativesOf(classId);
    *count = (letters ? uint32_t(std::strlen(letters)) : 0) + (classId == CLS_REMOTE_CALL_PIPE ? RCP_TRAMPOLINES : 0);
    return letters;
}

// Defines one function for each registrar line of the .def file; they differ only in the class id
// they pass on.
#define VM_REGISTRAR(cls, registrar, natives) \
    void registrar(VMRuntime* runtime, Class* c) { registerClass(runtime, c, CLS_##cls); }
#include "builtinclasses.def"

void bindExceptionClass(VMRuntime* runtime, Class* cls, uint32_t classId) { registerClass(runtime, cls, classId); }

// ---- binding ---------------------------------------------------------------------------------------------

namespace {

#ifdef QUARN_DEBUG_SUPPORT
const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
#endif

void createClass(VMRuntime* runtime, const BuiltinRow& row) {
    // Both hooks run before the class exists, because registerClass below already reads the
    // trampoline table. A hook that was not set is skipped.
    if (row.id == CLS_JSON_NODE && librarySetup.installJsonHooks) librarySetup.installJsonHooks();
    if (row.id == CLS_REMOTE_CALL_PIPE && librarySetup.fillRcpTrampolines) librarySetup.fillRcpTrampolines();

    Class* c = runtime->newClassObject();
    // Without a class object this row is left out, and the loop goes on to the next.
    if (c == nullptr) return;
#ifdef QUARN_DEBUG_SUPPORT
    // The plain name beside the path, for the debugger.
    const char* name = lastComponent(row.path);
    c->name.assign_bytes(name, std::strlen(name));
#endif
    c->valueType = row.valueType;
    runtime->registerGlobalClass(row.path, c, row.id);
    if (isExceptionSubclass(row.id)) c->link = globalSlot(CLS_EXCEPTION);
    if (row.id == CLS_KDOM_NODE) kdomNodeClass = c;
    if (row.natives) {
        if (row.id == CLS_EXCEPTION || isExceptionSubclass(row.id)) bindExceptionClass(runtime, c, row.id);
        else registerClass(runtime, c, row.id);
    }
    // Comes last, after every use of c in this function.
    c->dropRootReference();
}

// The core half ends with the last exception class; the library half follows.
constexpr uint32_t CORE_ROWS = 21;

}  // namespace

void bindCoreClasses(VMRuntime* runtime, Context*) {
    for (uint32_t i = 0; i < CORE_ROWS; ++i) createClass(runtime, rows[i]);
}

void bindLibraryClasses(VMRuntime* runtime, Context*) {
    for (uint32_t i = CORE_ROWS; i < builtinRowCount(); ++i) createClass(runtime, rows[i]);
}

void bindBuiltinClasses(VMRuntime* runtime, Context* mainContext) {
    if (librarySetup.reservePipeHandleZero) librarySetup.reservePipeHandleZero();
    if (librarySetup.initValuePool) librarySetup.initValuePool();
    // Has to precede the classes, since registerClass asks for new member tables for each class
    // with natives.
    memberTablePoolCreate();
    bindCoreClasses(runtime, mainContext);
    bindLibraryClasses(runtime, mainContext);
}

namespace {

// Pops the arguments a twin that takes texts ran on: scalars and texts of
// unshared slots, which the twin left as they were (it keeps counted copies
// of what it holds on to), above the kept bottom frame.  Each text's count
// goes, which frees at most its block and runs nothing, so the count drops
// once for them all; the general pop asks every slot about objects and
// stores the count slot by slot, for releases that may run code.
QUARN_FORCE_INLINE inline void popQuietTextArguments(FrameStack* fs, ValueSlot* args, uint64_t argc) {
    for (uint64_t i = 0; i < argc; ++i) {
        ValueSlot& s = args[i];
        const uint8_t f = s.flags;
        if ((f & ValueSlot::KIND_MASK) != VT_STRING) continue;
        // The pointer is read before the slot is emptied, and the text is released only after
        // that, so the slot never holds a text that is already gone. A borrowed text holds no
        // count of its own and is only dropped from the slot.
        const char* text = s.text();
        s.payload = 0;
        s.length = 0;
        s.flags = VT_VOID;
        if ((f & ValueSlot::BORROWED) == 0 && text != nullptr) StringBuffer::release(text);
    }
    fs->count -= uint32_t(argc);
}

}  // namespace

bool runQuietTextTwin(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc, ValueSlot* result) {
    ValueSlot* args = &fs->slots[fs->count - argc];
    // Both questions come before the twin runs, and a false answer leaves the arguments on the
    // frame, where the general call expects them.
    if (!tableTakesTexts(quiet) || !quietTextArguments(args, argc)) return false;
    if (!quiet(self, args, result)) return false;
    popQuietTextArguments(fs, args, argc);
    return true;
}

bool runQuietTwinOverText(FrameStack* fs, QuietNative quiet, ValueSlot* self, uint64_t argc, ValueSlot* result) {
    const uint8_t f = result->flags;
    // A shared slot or one without a text needs nothing set aside.
    if ((f & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) != VT_STRING) return runQuietTwin(fs, quiet, self, argc, result);
    const uint64_t payload = result->payload;
    const uint32_t length = result->length;
    result->payload = 0;
    result->length = 0;
    // Only the kind and the borrowed mark are cleared. The kind is then 0, below VT_STRING, so
    // takesScalarQuietly accepts the slot, which it would refuse with the text still in it.
    result->flags = uint8_t(f & ~(ValueSlot::KIND_MASK | ValueSlot::BORROWED));
    if (!runQuietTwin(fs, quiet, self, argc, result)) {
        // No count was touched while the text was set aside, so putting back the three saved
        // values, the borrowed mark among them, restores the slot fully.
        result->payload = payload;
        result->length = length;
        result->flags = f;
        return false;
    }
    // Waits until the twin has succeeded, because a decline still needs the text. By now result
    // holds the twin's value, so the release works from the saved pointer.
    if ((f & ValueSlot::BORROWED) == 0 && payload != 0) StringBuffer::release(reinterpret_cast<const char*>(uintptr_t(payload)));
    return true;
}

}  // namespace quarnvm
