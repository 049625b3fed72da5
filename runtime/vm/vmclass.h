// Class objects: one type serves both a loaded class (the template, owner of
// the method tables and static fields) and every instance of a program class
// (own field tables, shared methods and statics, linked to its template).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "classtables.h"
#include "nystring.h"
#include "object.h"

namespace quarnvm {

struct NativeMethodEntry {
    NativeFunction function;
    uint8_t isStatic;
    uint8_t finalizer;
};

// How the members' compound operations compute: set by the arithmetic of the
// interpreter; until it is installed these operations leave everything as is.
struct FieldArithmetic {
    // op: one of the FIELD_OP_* codes; operand holds the right-hand value.
    void (*binary)(Context* ctx, int op, ValueSlot& member, ValueSlot& operand, ValueSlot& result);
    void (*step)(int op, ValueSlot& member, ValueSlot& result);
};
enum FieldOp { FIELD_XOR, FIELD_OR, FIELD_AND, FIELD_MOD, FIELD_DIV, FIELD_MUL, FIELD_SUB, FIELD_ADD, FIELD_SHR, FIELD_SHL,
               FIELD_PRE_DEC, FIELD_PRE_INC, FIELD_POST_DEC, FIELD_POST_INC };
extern FieldArithmetic fieldArithmetic;

// How a Library class reaches native modules: set by the native-import layer.
struct NativeLibraryServices {
    // Opens the module at the path (searched like an imported module);
    // returns the handle or null with the loader's error text in *error.
    void* (*open)(VMRuntime* runtime, const char* path, uint64_t length, const char** error);
    // enter runs KNLMain of the module with an environment for ctx and
    // registers its KNLExit as an exit hook; answers whether KNLMain ran.
    // exit runs KNLExit (when exported) and takes the hook off the list.
    bool (*enter)(VMRuntime* runtime, Context* ctx, void* handle);
    void (*exit)(VMRuntime* runtime, Context* ctx, void* handle);
    // Binds every function of the module's table, naming the module by
    // `name` in the error; false with the error text.
    bool (*bindFunctions)(VMRuntime* runtime, void* handle, const uint8_t* moduleEntry, const char* name,
                          const char** error);
    void (*close)(void* handle);
};
extern NativeLibraryServices nativeLibraryServices;

// A native record an object keeps in its peer word.  Deleting it through
// this base frees it whichever class made it, and a native tells its own
// records from others' by their type.
class NativePeer {
public:
    virtual ~NativePeer() = default;
};

// What few objects have (anonymous properties, a bound closure, a native
// record) is kept in the object's side record, made when the first is set.
using ClassRareWords = ObjectSide;

// What a loaded class and every instance made from it share: one record,
// owned by the class, that each instance points at instead of carrying
// copies of these words (an object pays one word for them, not seven).
struct ClassWords {
    MethodTable* instanceMethods = nullptr;
    MethodTable* staticMethods = nullptr;
    MemberTable* staticFields = nullptr;
    const uint8_t* initializer = nullptr;
    void* finalizer = nullptr;
    // Non-zero when the initializer does no more than store constants into
    // the new object's own members and hand it back: the frames it would
    // enter and leave (its own, and those of the bases' initializers it
    // calls), decided when the class is loaded.  `new` then makes the
    // stores itself (`initialStores`: the image's mov instructions, in the
    // order they run) while a return stack that deep fits.
    uint8_t directInitializerFrames = 0;
    std::vector<const uint8_t*> initialStores;
    // The class record's native-import operand value (8 bytes, the module
    // entry's address), followed 12 bytes on by the module handle word.
    // Record operands are not 8-byte aligned: read and write them by copy.
    uint8_t* importRecord = nullptr;
    void* classTableEntry = nullptr;
};

class Class final : public Object {
public:
    // The shared words: until a class writes any (ownWords), a record of
    // nulls that no one owns; an instance reads its class's record.
    ClassWords* words = &noWords;
    static ClassWords noWords;
    // The class's own record, made on the first write.
    ClassWords& ownWords();
    // The object's own member table, null for none: right after the object
    // in its block when it has one there (memberBlock above 1; a cleared
    // table counts no members and is none), else kept in the side record.
    MemberTable* fields() const {
        if (memberBlock > 1) {
            MemberTable* t = blockFields();
            return t->slotCount ? t : nullptr;
        }
        ObjectSide* s = madeSide();
        return s ? s->fields : nullptr;
    }
    // Sets the table of an object outside a member block; an object in one
    // has its table in the block (made there by newInstance) and takes
    // nothing else.
    void setFields(MemberTable* table);
    // Member `index` of this object's own table (level 0), null for an
    // index it does not have: what fieldRef(0, index) answers, in line.
    ValueSlot* ownField(int32_t index) const {
        if (memberBlock > 1) {
            const MemberTable* t = blockFields();
            return uint32_t(index) < t->slotCount ? reinterpret_cast<ValueSlot*>(const_cast<MemberTable*>(t + 1)) + index
                                                  : nullptr;
        }
        const MemberTable* t = fields();
        return t ? t->slot(index) : nullptr;
    }
    // The table in the object's block (memberBlock above 1).
    MemberTable* blockFields() const { return reinterpret_cast<MemberTable*>(const_cast<Class*>(this) + 1); }
    int64_t importModuleEntry() const;
    int64_t moduleHandle() const;
    void setModuleHandle(int64_t handle);
    void* link = nullptr;  // loaded class: the ValueSlot of its base; instance: the object made from
    uint32_t valueType = 0;
    uint8_t instanceFlag = 0;  // beside valueType: the two share one word
    // Whether instances are exceptions (they start with the error code 0L):
    // 0 not yet known, 1 yes, 2 no; found on the first instance.  In the
    // same word as valueType.
    std::atomic<uint8_t> exceptionKind{0};
    uint8_t ownsWords = 0;  // words is this class's own record (freed with it)
    // n + 1 when the object's block holds its field table of n values right
    // after the object (VMRuntime::newClassObjectWithMembers); 0 for a block
    // of the class pool.
    uint8_t memberBlock = 0;
#ifdef QUARN_DEBUG_SUPPORT
    // For the debugger: the class's name; an instance's origin and class,
    // written out the first time the debugger asks (className), so that
    // making an object formats no text and allocates no storage for it.
    nystl::nystring name{nystl::nystring::no_storage};
    uint32_t madeAt = 0;  // an instance: the low half of the making instruction's address
#endif
    // A record natives keep beside the fields, never in the field table (the
    // JSON classes' item handle, a KRegular result's match: a program
    // subclass's own fields start at index 0).  Deleted when the object goes
    // without its finalizer having cleared it.
    // Kept in the object's rare words (below), null until first set.
    NativePeer* nativePeer() const {
        ClassRareWords* w = rareWords();
        return w ? w->nativePeer : nullptr;
    }
    void setNativePeer(NativePeer* peer);
    // The anonymous properties' table (null for none) and the closure bound to
    // the object: rare words too.
    MemberTable* anonymousFields() const {
        ClassRareWords* w = rareWords();
        return w ? w->anonymousFields : nullptr;
    }
    void setAnonymousFields(MemberTable* table);

    // In line: every instance's birth and death runs them.
    static constexpr uint8_t EXACT_TYPE = EXACT_CLASS;
    Class() {
        exactType = EXACT_TYPE;
#ifdef QUARN_DEBUG_SUPPORT
        kind = GC_KIND_CLASS;
#endif
        type = VT_OBJECT;
    }
    ~Class() override {
        if (ownsWords) freeOwnWords();
#ifdef QUARN_DEBUG_SUPPORT
        name.free_storage();
#endif
    }
    void freeOwnWords();

    uint64_t loadFromImage(VMRuntime* runtime, uint8_t* record, uint64_t remaining);
    // The value slot a class record publishes its class in (the record's end
    // plus its class-slot operand), or null when it publishes none.  Entries
    // that refer to a class name its record; the class is reached here.
    static ValueSlot* publishedSlot(uint8_t* record);
    void* addNative(VMRuntime* runtime, const NativeMethodEntry& entry);
    void declareFieldNames(const char* const* names, uint32_t count);
    void declareStaticFieldNames(const char* const* names, uint32_t count);
    void setLink(Object* object);
    Closesure* closure() const {
        ClassRareWords* w = rareWords();
        return w ? w->closure : nullptr;
    }
    // An acquiring load, which the compiler may not merge: the accessors
    // above read it once.
    ClassRareWords* rareWords() const { return madeSide(); }
    bool derivesFrom(Object* target);
    // Known after the first instance: in line, every birth asks.
    bool makesExceptions() {
        const uint8_t known = exceptionKind.load(std::memory_order_relaxed);
        return known ? known == 1 : findExceptionKind();
    }
    // The base class of a loaded class (the object in the slot its link names).
    Class* baseClass() const;
    Object* linkedObject() const;  // an instance's template or binding

    void recycle(VMRuntime* runtime) override;
    void clearReferences() override;
    void finalize(Context* ctx) override;
    bool isClass() override { return instanceFlag == 0; }
    bool isInstance() override { return instanceFlag != 0; }
    bool newInstance(Context* ctx, ValueSlot& result) override;

    MethodEntry staticMethod(int32_t level, int32_t index) override;
    MethodEntry instanceMethod(int32_t level, int32_t index) override;
    bool setField(int32_t level, int32_t index, ValueSlot& value) override;
    bool setStaticField(int32_t level, int32_t index, ValueSlot& value) override;
    ValueSlot* anonymousFieldRef(int32_t level, int32_t index) override;
    ValueSlot* fieldRef(int32_t level, int32_t index) override;
    ValueSlot* staticFieldRef(int32_t level, int32_t index) override;
    ValueSlot* capturedRef(int32_t level, int32_t index) override;
    void storeThis(Context* ctx, int32_t level, ValueSlot& target) override;
    bool setCaptured(int32_t level, int32_t index, ValueSlot& value) override;
    void xorField(int32_t level, int32_t index, int64_t operand, ValueSlot& result) override;
    void orField(int32_t level, int32_t index, int64_t operand, ValueSlot& result) override;
    void andField(int32_t level, int32_t index, int64_t operand, ValueSlot& result) override;
    void modField(Context* ctx, int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) override;
    void divField(Context* ctx, int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) override;
    void mulField(int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) override;
    void subField(int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) override;
    void addField(int32_t level, int32_t index, ValueSlot& operand, ValueSlot& result) override;
    void shrField(int32_t level, int32_t index, int64_t count, ValueSlot& result) override;
    void shlField(int32_t level, int32_t index, int64_t count, ValueSlot& result) override;
    void storeField(int32_t level, int32_t index, ValueSlot& value, ValueSlot& result) override;
    void preDecField(int32_t level, int32_t index, ValueSlot& result) override;
    void preIncField(int32_t level, int32_t index, ValueSlot& result) override;
    void postDecField(int32_t level, int32_t index, ValueSlot& result) override;
    void postIncField(int32_t level, int32_t index, ValueSlot& result) override;

    void bindClosure(Closesure* closure) override;
    void loadNativeLibrary(Context* ctx, ValueSlot* args) override;
    void unloadNativeLibrary(Context* ctx) override;
    void* classEntry() override { return words->classTableEntry; }
#ifdef QUARN_DEBUG_SUPPORT
    const char* className() override;
#endif
    bool inheritsFrom(Object* target) override;
    virtual bool isInstanceOf(Object* target);

private:
    ClassRareWords& ownRareWords() { return ownSide(); }
    bool findExceptionKind();
    void writeLink(gcObject* object);
    Object* outward() const;  // the object level >= 1 operations go to
    void forgetOwnBindings(VMRuntime* runtime, void* handle);
    void fieldBinary(Context* ctx, int op, int32_t index, ValueSlot& operand, ValueSlot& result);
    void fieldStep(int op, int32_t index, ValueSlot& result);
};

}  // namespace quarnvm
