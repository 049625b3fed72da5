#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "nypool.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

class ClassTest : public VmFixture {};

// ---- a class record built the way the compiler writes it ------------------------------------------------

struct ImageBuilder {
    alignas(32) uint8_t bytes[4096] = {};
    uint64_t used = 0;

    uint64_t reserve(uint64_t n, uint64_t align = 8) {
        used = (used + align - 1) / align * align;
        uint64_t at = used;
        used += n;
        return at;
    }
    void u32(uint64_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
    void i64(uint64_t at, int64_t v) { std::memcpy(bytes + at, &v, 8); }
    void operand(uint64_t record, int n, uint32_t kind, int64_t value) {
        u32(record + 4 + 12 * n, kind);
        i64(record + 8 + 12 * n, value);
    }
    uint64_t text(const char* s) {
        uint64_t at = reserve(std::strlen(s) + 1, 1);
        std::memcpy(bytes + at, s, std::strlen(s));
        return at;
    }
    uint64_t resource(const char* s) {  // a text resource record 154
        uint64_t at = reserve(28 + std::strlen(s) + 1);
        u32(at, 154);
        i64(at + 20, int64_t(std::strlen(s)));
        std::memcpy(bytes + at + 28, s, std::strlen(s));
        return at;
    }
    void entry(uint64_t e, uint32_t type, uint64_t name, uint32_t nameLength, uint64_t path, uint32_t pathLength) {
        u32(e, type);
        i64(e + 4, int64_t(name) - int64_t(e + 4));
        u32(e + 12, nameLength);
        i64(e + 16, int64_t(path) - int64_t(e + 16));
        u32(e + 24, pathLength);
    }
};

void recordingNative(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) { result->setInt(42); }

TEST_F(ClassTest, LoadFromImageReadsTheRecordAsTheCompilerWritesIt) {
    const NativeMethodEntry native = {&recordingNative, 0, 0};
    NativeRegistry::registerClassNatives(63, &native, 1);

    ImageBuilder img;
    const uint64_t head = 116, length = head + 72 + 8 + 136 + 72 + 8;
    uint64_t r = img.reserve(length, 32);
    uint64_t published = img.reserve(32, 32);
    uint64_t staticSlot = img.reserve(32, 32);
    uint64_t name = img.resource("Foo");
    uint64_t path = img.resource("/pkg/Foo");
    uint64_t nBar = img.text("bar"), pBar = img.text("Foo.bar");
    uint64_t nA = img.text("a"), pA = img.text("Foo.a"), nB = img.text("b"), pB = img.text("Foo.b");
    uint64_t nS = img.text("s"), pS = img.text("Foo.s");
    uint64_t importEntry = img.reserve(16);

    const int64_t end = int64_t(r + length);  // relative operands count from here
    img.u32(r, 153);
    img.operand(r, 0, OPK_OFFSET, int64_t(published) - end);
    img.operand(r, 1, OPK_INT, int64_t(length));
    img.operand(r, 2, OPK_RESOURCE, int64_t(name) - end);
    img.operand(r, 3, OPK_OFFSET, 0);
    img.operand(r, 4, OPK_OFFSET, 0);
    img.operand(r, 5, OPK_SYSCLASS, CLS_EXCEPTION);
    img.operand(r, 6, OPK_RESOURCE, int64_t(path) - end);
    img.operand(r, 7, OPK_OFFSET, int64_t(importEntry) - end);
    img.operand(r, 8, OPK_INT, 77);
    img.u32(r + 112, 0);

    uint64_t t = r + head;  // instance methods: one native method record
    img.u32(t, TABLE_INSTANCE_METHODS);
    img.u32(t + 4, 1);
    img.entry(t + 8, ENTRY_FUNCTION, nBar, 3, pBar, 7);
    uint64_t method = t + 8 + 32;
    img.u32(method, RECORD_SYSCALL);
    img.u32(method + 4, OPK_LONG);
    img.i64(method + 8, nativeKey(63, false, 0));
    t += 72;
    img.u32(t, 0);  // static methods: kind 0, as images carry it
    img.u32(t + 4, 0);
    t += 8;
    img.u32(t, 12);  // instance fields
    img.u32(t + 4, 2);
    img.entry(t + 8, ENTRY_VARIABLE, nA, 1, pA, 5);
    img.entry(t + 72, ENTRY_VARIABLE, nB, 1, pB, 5);
    t += 136;
    img.u32(t, 13);  // static fields: the value refers to the static storage
    img.u32(t + 4, 1);
    img.entry(t + 8, ENTRY_VARIABLE, nS, 1, pS, 5);
    img.i64(t + 8 + 32, int64_t(staticSlot) - int64_t(t + 8 + 32));
    t += 72;
    img.u32(t, 11);  // anonymous properties: none
    img.u32(t + 4, 0);

    Class* c = runtime->newClassObject();
    EXPECT_EQ(c->loadFromImage(runtime, img.bytes + r, length), length);
    c->dropRootReference();  // the class table keeps it

    auto* publishedSlot = reinterpret_cast<ValueSlot*>(img.bytes + published);
    EXPECT_EQ(publishedSlot->object(), c);
    EXPECT_STREQ(c->name.c_str(), "Foo");
    nystl::nystring p("/pkg/Foo");
    EXPECT_EQ(runtime->findClass(p), c);
    EXPECT_NE(c->words->classTableEntry, nullptr);
    EXPECT_EQ(c->link, globalSlot(CLS_EXCEPTION));
    EXPECT_TRUE(c->inheritsFrom(keptClass(KEPT_EXCEPTION)));
    EXPECT_FALSE(c->isInstanceOf(c));  // a loaded class is no instance, not even of itself
    EXPECT_EQ(c->words->initializer, nullptr);

    ASSERT_EQ(c->words->instanceMethods->count, 1u);
    void* entry = c->instanceMethod(0, 0);
    EXPECT_EQ(entry, img.bytes + method);
    EXPECT_EQ(nativeOfRecord(entry), &recordingNative);  // operand rewritten to function - record - 28
    int64_t offset;
    std::memcpy(&offset, img.bytes + method + 8, 8);
    EXPECT_EQ(offset, int64_t(reinterpret_cast<uintptr_t>(&recordingNative)) - int64_t(reinterpret_cast<uintptr_t>(img.bytes + method)) - 28);
    EXPECT_EQ(runtime->findSymbolValue("Foo.bar", 7), 0);
    EXPECT_EQ(runtime->findSymbolValue("Foo.a", 5), 0);
    EXPECT_EQ(runtime->findSymbolValue("Foo.b", 5), 1);
    EXPECT_EQ(c->staticFieldRef(0, 0), reinterpret_cast<ValueSlot*>(img.bytes + staticSlot));
    EXPECT_EQ(c->fields()->slotCount, 2u);
    EXPECT_TRUE(c->fieldRef(0, 1)->isShared());

    // The import operand became the module entry's address; the handle word is cleared.
    EXPECT_EQ(c->importModuleEntry(), int64_t(reinterpret_cast<uintptr_t>(img.bytes + importEntry)));
    int64_t handle;
    std::memcpy(&handle, img.bytes + r + 8 + 12 * 8, 8);
    EXPECT_EQ(handle, 0);

    // An instance: own fields (owned by it), shared methods, linked to the class.
    ValueSlot made;
    ASSERT_TRUE(c->newInstance(ctx, made));
    Class* object = static_cast<Class*>(made.asObject());
    EXPECT_TRUE(object->isInstanceOf(c));
    EXPECT_TRUE(object->isInstanceOf(keptClass(KEPT_EXCEPTION)));
    EXPECT_FALSE(object->isInstanceOf(keptClass(KEPT_STRING)));
    EXPECT_EQ(object->instanceMethod(0, 0), entry);
    EXPECT_NE(object->fieldRef(0, 0), c->fieldRef(0, 0));
    EXPECT_EQ(object->fieldRef(0, 0)->owner, object);
    EXPECT_EQ(object->staticFieldRef(0, 0), c->staticFieldRef(0, 0));
    ValueSlot self, result;
    self.setObjectRef(object);
    ctx->invokeWithThis(self, entry, 0, result);
    EXPECT_EQ(result.integerValue(), 42);
    self.clear();
    made.clear();

    publishedSlot->clear();
}

TEST_F(ClassTest, InstancesAreNamedByTheCreatingInstruction) {
    Class* c = makeClass("Widget");
    uint8_t code[64] = {};
    ctx->code = code;
    ctx->pc = 16;
    ValueSlot made;
    ASSERT_TRUE(c->newInstance(ctx, made));
    Class* object = static_cast<Class*>(made.asObject());
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%08X@Widget", unsigned(uint32_t(reinterpret_cast<uintptr_t>(code + 16))));
    EXPECT_STREQ(object->className(), expected);
    EXPECT_TRUE(std::regex_match(object->className(), std::regex("0x[0-9A-F]{8}@Widget")));
    EXPECT_EQ(object->state.load(), GC_LIVE);  // no finalizer
    EXPECT_TRUE(object->isInstance());
    EXPECT_FALSE(object->isClass());
    ctx->code = nullptr;
    ctx->pc = 0;
    made.clear();
    c->dropRootReference();
}

TEST_F(ClassTest, NewInstanceOfStringIsTheEmptyString) {
    ValueSlot made;
    EXPECT_TRUE(keptClass(KEPT_STRING)->newInstance(ctx, made));
    EXPECT_EQ(made.kind(), VT_STRING);
    EXPECT_EQ(made.length, 0u);
}

TEST_F(ClassTest, ClassesWithoutBaseInheritNothing) {
    Class* lone = makeClass("Lone");
    EXPECT_EQ(lone->link, nullptr);
    EXPECT_FALSE(lone->inheritsFrom(lone));
    EXPECT_FALSE(lone->inheritsFrom(keptClass(KEPT_OBJECT)));
    lone->dropRootReference();
}

TEST_F(ClassTest, ObjectsMadeThroughABindingReachItsEnclosingObject) {
    // Two objects of Outer, each with its binding of Inner; an Inner made
    // through each binding reads its own Outer's x at level 1.
    Class* outer = makeClass("Outer");
    const char* outerNames[] = {"x", "inner"};
    outer->declareFieldNames(outerNames, 2);
    Class* inner = makeClass("Inner");
    const char* innerNames[] = {"y"};
    inner->declareFieldNames(innerNames, 1);
    outer->fields()->slot(1)->setObjectRef(inner);
    inner->dropRootReference();
    ValueSlot outers[2], inners[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(outer->newInstance(ctx, outers[k]));
        Object* o = outers[k].asObject();
        o->fieldRef(0, 0)->setInt(10 + k);
        Object* binding = o->fieldRef(0, 1)->asObject();
        ASSERT_TRUE(binding->newInstance(ctx, inners[k]));
        auto* made = static_cast<Class*>(inners[k].asObject());
        EXPECT_EQ(made->link, binding);
        // Class-level operations answer as the bound class does.
        EXPECT_STREQ(binding->className(), "Inner");
    }
    for (int k = 0; k < 2; ++k) {
        Object* made = inners[k].asObject();
        ASSERT_NE(made->fieldRef(1, 0), nullptr);
        EXPECT_EQ(made->fieldRef(1, 0)->asInt(), 10 + k);
        EXPECT_EQ(made->fieldRef(1, 0), outers[k].asObject()->fieldRef(0, 0));
        // Level 0 stays the object's own.
        EXPECT_NE(made->fieldRef(0, 0), made->fieldRef(1, 0));
    }
    // A binding without a class makes nothing.
    Instance* empty = runtime->newInstance();
    ValueSlot none;
    EXPECT_FALSE(empty->newInstance(ctx, none));
    EXPECT_EQ(none.kind(), VT_VOID);
    empty->dropRootReference();
    for (int k = 0; k < 2; ++k) {
        inners[k].clear();
        // Object and binding hold each other: break the cycle here.
        static_cast<Instance*>(outers[k].asObject()->fieldRef(0, 1)->asObject())->enclosing.clear();
        outers[k].clear();
    }
    outer->dropRootReference();
}

TEST_F(ClassTest, LevelsAboveZeroGoOutwardThroughBindings) {
    Class* outer = makeClass("Outer");
    const char* outerNames[] = {"x", "inner"};
    outer->declareFieldNames(outerNames, 2);
    Class* inner = makeClass("Inner");
    outer->fields()->slot(1)->setObjectRef(inner);  // the template holds the nested class
    inner->dropRootReference();

    ValueSlot made;
    outer->newInstance(ctx, made);
    Class* object = static_cast<Class*>(made.asObject());
    // Only the member holding a class gets a binding; the others start empty.
    EXPECT_EQ(object->fieldRef(0, 0)->kind(), VT_VOID);
    Object* binding = object->fieldRef(0, 1)->asObject();
    ASSERT_NE(binding, nullptr);
    EXPECT_TRUE(binding->isBinding());
    EXPECT_EQ(binding->outerFieldRef(1, 0), object->fieldRef(0, 0));
    // A loaded class answers nothing above level 0.
    EXPECT_EQ(outer->fieldRef(1, 0), nullptr);
    ValueSlot target;
    object->storeThis(ctx, 0, target);
    EXPECT_EQ(target.object(), object);
    target.clear();
    // Object and binding hold each other: a cycle for the collector; break it here.
    static_cast<Instance*>(binding)->enclosing.clear();
    made.clear();
    outer->dropRootReference();
}

TEST_F(ClassTest, StoreFieldAndSetFieldConvertIntoTheMemberKind) {
    Class* c = makeClass("Holder");
    const char* names[] = {"n"};
    c->declareFieldNames(names, 1);
    ValueSlot made, value, result;
    c->newInstance(ctx, made);
    Class* object = static_cast<Class*>(made.asObject());
    object->fieldRef(0, 0)->setInt(0);
    value.setDouble(7.8);
    object->storeField(0, 0, value, result);
    EXPECT_EQ(object->fieldRef(0, 0)->kind(), VT_INT);
    EXPECT_EQ(result.integerValue(), 7);
    value.setLong(-2);
    EXPECT_TRUE(made.setField(0, 0, value));
    EXPECT_EQ(object->fieldRef(0, 0)->integerValue(), -2);
    made.clear();
    c->dropRootReference();
}

TEST_F(ClassTest, UnloadingALibraryThatIsNotThere) {
    Class* lib = makeClass("Lib");
    lib->unloadNativeLibrary(ctx);
    EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT));
    EXPECT_EQ(pendingMessage(), "object has no library");

    uint8_t module[16] = {16};  // a module record of 16 bytes (its length first)
    uint8_t operands[24] = {};  // the module entry's address, then the handle word 12 bytes on
    const int64_t entry = int64_t(uintptr_t(module));
    std::memcpy(operands, &entry, sizeof entry);
    lib->ownWords().importRecord = operands;
    static int closed;
    closed = 0;
    nativeLibraryServices.close = [](void*) { ++closed; };
    lib->setModuleHandle(0x55);
    ctx->pendingException.clear();
    lib->unloadNativeLibrary(ctx);
    EXPECT_EQ(ctx->pendingException.kind(), VT_VOID);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(lib->moduleHandle(), 0);
    lib->unloadNativeLibrary(ctx);
    EXPECT_EQ(pendingMessage(), "library is not loaded");
    nativeLibraryServices.close = nullptr;
    lib->ownWords().importRecord = nullptr;
    lib->dropRootReference();
}

// ---- member and method tables -------------------------------------------------------------------------------

TEST_F(ClassTest, DeclaredNamesGiveEmptySharedSlots) {
    Class* c = makeClass("Named");
    const char* names[] = {"a", "bb", "ccc"};
    c->declareFieldNames(names, 3);
    c->declareStaticFieldNames(names, 3);
    for (MemberTable* t : {c->fields(), c->words->staticFields}) {
        EXPECT_EQ(t->valueCount(), 3u);
        EXPECT_EQ(t->slotCount, 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t->slot(int32_t(i))->kind(), VT_VOID);
            EXPECT_TRUE(t->slot(int32_t(i))->isShared());
            EXPECT_EQ(t->names[i].length, i + 1);
        }
    }
    c->dropRootReference();
}

TEST_F(ClassTest, ClonesStartEmptyEvenWhereTheTemplateIsSet) {
    Class* c = makeClass("Template");
    const char* names[] = {"v"};
    c->declareFieldNames(names, 1);
    c->fields()->slot(0)->setInt(9);
    ValueSlot made;
    c->newInstance(ctx, made);
    Class* object = static_cast<Class*>(made.asObject());
    EXPECT_EQ(object->fieldRef(0, 0)->kind(), VT_VOID);
    EXPECT_TRUE(object->fields()->namesBorrowed);
    EXPECT_EQ(object->fields()->names, c->fields()->names);
    made.clear();
    c->dropRootReference();
}

// An object whose last reference goes lets its members go in one pass
// (MemberTable::releaseGoingValues, its take-out in line, the owner's set
// emptied first).  The same contents cleared member by member through the
// slot's own clear() before the object goes must leave the same counts: the
// children's count words (two edges to one child), the shared text's count,
// a borrowed literal let alone, each finalizable child finalized once, every
// block back.  For a table in the object's block (8 members) and one outside
// it (18).
namespace {
std::vector<int64_t> finalizedTags;
void recordFinalized(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    finalizedTags.push_back(static_cast<Class*>(self->asObject())->fieldRef(0, 0)->asLong());
}
}  // namespace

TEST_F(ClassTest, AGoingObjectLetsItsMembersGoAsClearingThemOneByOneDoes) {
    static const char* const names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8",
                                        "m9", "m10", "m11", "m12", "m13", "m14", "m15", "m16", "m17"};
    Class* child = makeClass("Child");
    child->declareFieldNames(names, 1);
    Class* finalizable = makeClass("Finalizable");
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&recordFinalized, 0, 1});
    ValueSlot text;
    ASSERT_TRUE(text.setString("shared text", 11));
    HeapStatistics stats{};
    for (uint32_t count : {8u, 18u}) {
        Class* holder = makeClass("Holder");
        holder->declareFieldNames(names, count);
        ValueSlot plain;
        ASSERT_TRUE(child->newInstance(ctx, plain));
        gcObject* x = plain.object();
        const uint64_t xBefore = x->countWord();
        const int64_t textBefore = StringBuffer::count(text.text());
        runtime->heapStatistics(stats);
        const int64_t blocksBefore = stats.classBlocks;
        for (bool oneByOne : {false, true}) {
            ValueSlot made;
            ASSERT_TRUE(holder->newInstance(ctx, made));
            auto* o = static_cast<Class*>(made.asObject());
            EXPECT_EQ(o->memberBlock != 0, count <= VMRuntime::MEMBER_BLOCK_LIMIT);
            o->fieldRef(0, 0)->setInt(7);
            o->fieldRef(0, 1)->assign(text);
            o->fieldRef(0, 3)->assign(plain);
            o->fieldRef(0, 4)->assign(plain);  // a second edge to the same child
            o->fieldRef(0, 5)->setStringLiteral("literal", 7);
            o->fieldRef(0, 6)->setDouble(2.5);
            // Finalizable children held only here, tagged by their member.
            for (uint32_t at : {2u, count - 1}) {
                ValueSlot f;
                ASSERT_TRUE(finalizable->newInstance(ctx, f));
                static_cast<Class*>(f.asObject())->fieldRef(0, 0)->setLong(int64_t(at));
                o->fieldRef(0, int32_t(at))->assign(f);
                f.clear();
            }
            EXPECT_EQ(o->edgeCount(x), 2);
            EXPECT_EQ(StringBuffer::count(text.text()), textBefore + 1);
            finalizedTags.clear();
            if (oneByOne) {
                for (uint32_t i = 0; i < count; ++i) o->fieldRef(0, int32_t(i))->clear();
                EXPECT_EQ(o->edgeCount(x), 0);
                EXPECT_EQ(finalizedTags, (std::vector<int64_t>{2, int64_t(count) - 1}));
            }
            made.clear();  // the last reference
            const std::string where = std::to_string(count) + (oneByOne ? " one by one" : " going");
            EXPECT_EQ(x->countWord(), xBefore) << where;
            EXPECT_EQ(StringBuffer::count(text.text()), textBefore) << where;
            std::sort(finalizedTags.begin(), finalizedTags.end());
            EXPECT_EQ(finalizedTags, (std::vector<int64_t>{2, int64_t(count) - 1})) << where;
            runtime->heapStatistics(stats);
            EXPECT_EQ(stats.classBlocks, blocksBefore) << where;
        }
        plain.clear();
        holder->dropRootReference();
    }
    text.clear();
    child->dropRootReference();
    finalizable->dropRootReference();
}

// What every object of a class would repeat is one record the class owns and
// its objects point at: an object made before and after the class gains a
// native method reads the same tables, initializer and finalizer, and owns
// nothing of them.  The words few objects use (anonymous properties, a bound
// closure, a native record) are made on the first one set; setting none
// makes nothing, and a native record goes with its object.
namespace {
std::atomic<int> peersDeleted{0};
struct CountedPeer : NativePeer {
    ~CountedPeer() override { ++peersDeleted; }
};
void finalizeNothing(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}
}  // namespace

TEST_F(ClassTest, ObjectsShareTheirClassWordsAndMakeRareWordsOnlyWhenSet) {
    Class* c = makeClass("Shared");
    const char* names[] = {"a", "b"};
    c->declareFieldNames(names, 2);
    ValueSlot first, second;
    ASSERT_TRUE(c->newInstance(ctx, first));
    c->ownWords().initializer = reinterpret_cast<const uint8_t*>(c);  // only compared, never run
    ASSERT_TRUE(c->newInstance(ctx, second));
    for (ValueSlot* made : {&first, &second}) {
        Class* object = static_cast<Class*>(made->asObject());
        EXPECT_EQ(object->words, c->words);
        EXPECT_EQ(object->ownsWords, 0);
        EXPECT_EQ(object->words->instanceMethods, c->words->instanceMethods);
        EXPECT_EQ(object->words->staticFields, c->words->staticFields);
        EXPECT_EQ(object->words->initializer, reinterpret_cast<const uint8_t*>(c));
        EXPECT_EQ(object->rareWords(), nullptr);
        object->setNativePeer(nullptr);
        object->setAnonymousFields(nullptr);
        EXPECT_EQ(object->rareWords(), nullptr);
        EXPECT_EQ(object->closure(), nullptr);
        EXPECT_EQ(object->classEntry(), c->classEntry());
    }
    EXPECT_EQ(c->ownsWords, 1);
    Class* object = static_cast<Class*>(first.asObject());
    auto* peer = new CountedPeer;
    object->setNativePeer(peer);
    ASSERT_NE(object->rareWords(), nullptr);
    EXPECT_EQ(object->nativePeer(), peer);
    EXPECT_EQ(object->anonymousFields(), nullptr);
    EXPECT_EQ(static_cast<Class*>(second.asObject())->rareWords(), nullptr);
    peersDeleted = 0;
    first.clear();
    EXPECT_EQ(peersDeleted, 1);
    // A class that gains a finalizer after an object was made: the object
    // reads it (the record is shared), as the next one made does.
    c->addNative(runtime, NativeMethodEntry{&finalizeNothing, 0, 1});
    EXPECT_NE(static_cast<Class*>(second.asObject())->words->finalizer, nullptr);
    second.clear();
    c->dropRootReference();
}

// An object of up to 16 fields holds its table and values in its own block
// (from the pool for its field count); more fields take a table from the
// general pool; a class without members of a kind gives its objects no table
// of that kind.  Each way the members read and write alike, the heap
// statistics count every object as one class block, and every block and
// table goes back when its object does.
TEST_F(ClassTest, ObjectTablesOfEverySizeHoldTheirMembersAndGoBack) {
    const uint64_t before = memberTablesInUse();
    static const char* const names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9",
                                        "m10", "m11", "m12", "m13", "m14", "m15", "m16", "m17", "m18"};
    for (uint32_t count : {0u, 1u, 2u, 3u, 16u, 17u, 19u}) {
        Class* c = makeClass("Sized");
        c->declareFieldNames(names, count);
        ValueSlot made;
        ASSERT_TRUE(c->newInstance(ctx, made));
        Class* object = static_cast<Class*>(made.asObject());
        HeapStatistics stats{};
        runtime->heapStatistics(stats);
        const int64_t classBlocks = stats.classBlocks;
        const bool inBlock = count <= VMRuntime::MEMBER_BLOCK_LIMIT;
        EXPECT_EQ(object->memberBlock, inBlock ? count + 1 : 0u) << count;
        if (count == 0) {
            EXPECT_EQ(object->fields(), nullptr);
        } else {
            EXPECT_EQ(object->fields()->slotCount, count);
            EXPECT_EQ(object->fields()->valueCount(), count);
            if (inBlock) {
                // Right after the object, its values right after the table.
                EXPECT_EQ(static_cast<void*>(object->fields()), static_cast<void*>(object + 1)) << count;
                EXPECT_EQ(object->fields()->values(), reinterpret_cast<ValueSlot*>(object->fields() + 1)) << count;
                EXPECT_EQ(object->fields()->storage, MemberTable::INLINE);
            }
        }
        EXPECT_EQ(object->anonymousFields(), nullptr);  // the template has none
        EXPECT_EQ(object->fieldRef(0, int32_t(count)), nullptr) << count;
        EXPECT_EQ(object->anonymousFieldRef(0, 0), nullptr) << count;
        for (uint32_t i = 0; i < count; ++i) {
            ValueSlot* m = object->fieldRef(0, int32_t(i));
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->owner, object);
            EXPECT_TRUE(m->isShared());
            m->setLong(int64_t(i) * 1000 + count);
        }
        // A member that holds another object makes an owner edge of the
        // object that holds the table.
        ValueSlot other;
        if (count > 0) {
            ASSERT_TRUE(c->newInstance(ctx, other));
            object->fieldRef(0, int32_t(count - 1))->assign(other);
            EXPECT_EQ(object->edgeCount(other.object()), 1);
        }
        for (uint32_t i = 0; i + 1 < count; ++i) EXPECT_EQ(object->fieldRef(0, int32_t(i))->asLong(), int64_t(i) * 1000 + count);
        other.clear();
        made.clear();
        runtime->heapStatistics(stats);
        EXPECT_EQ(stats.classBlocks, classBlocks - 1) << count;
        c->dropRootReference();
        EXPECT_EQ(memberTablesInUse(), before) << count;
    }
}

// The pool for a field count is made by the first object of that count: none
// before it, one chunk taken however many threads make that first object at
// once, and every object of the count from that pool.
TEST_F(ClassTest, AMemberPoolIsMadeOnceByItsFirstObject) {
    static const char* const names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"};
    const uint32_t count = 11;
    ASSERT_EQ(runtime->memberBlockPools[count].pool, nullptr);
    Class* c = makeClass("Raced");
    c->declareFieldNames(names, count);
    // Threads attach (and so take their Contexts) before the count is read.
    constexpr int THREADS = 8;
    std::atomic<int> attached{0}, inBlock{0};
    std::atomic<bool> go{false};
    int64_t before = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            ThreadAttachGuard guard(runtime);
            attached.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            ValueSlot made;
            if (c->newInstance(guard.context(), made) &&
                static_cast<Class*>(made.asObject())->memberBlock == count + 1)
                inBlock.fetch_add(1);
            made.clear();
        });
    }
    while (attached.load() < THREADS) std::this_thread::yield();
    before = nystl::pool_block_bytes.load();
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(inBlock.load(), THREADS);
    EXPECT_EQ(nystl::pool_block_bytes.load() - before, int64_t(nystl::POOL_BLOCK_SIZE));
    nystl::nyFixedPool* pool = runtime->memberBlockPools[count].pool;
    ASSERT_NE(pool, nullptr);
    ValueSlot later;
    ASSERT_TRUE(c->newInstance(ctx, later));
    EXPECT_EQ(runtime->memberBlockPools[count].pool, pool);
    later.clear();
    c->dropRootReference();
    for (uint32_t n : {12u, 13u, 14u, 15u}) EXPECT_EQ(runtime->memberBlockPools[n].pool, nullptr) << n;
}

// Rings of objects linked through fields kept in their own blocks: the
// collector finds them through the owner edges those fields make, and every
// block goes back.  Rings of 1 (an object holding itself), 2 and many, of
// objects with the link as the only, the first or the last of their fields.
TEST_F(ClassTest, RingsThroughFieldsInTheObjectsBlockAreCollected) {
    static const char* const names[] = {"a", "b", "c", "d", "e"};
    HeapStatistics stats{};
    for (uint32_t count : {1u, 2u, 5u}) {
        for (uint32_t linkAt : {0u, count - 1}) {
            for (int ringLength : {1, 2, 50}) {
                Class* c = makeClass("Ringed");
                c->declareFieldNames(names, count);
                runtime->heapStatistics(stats);
                const int64_t before = stats.classBlocks;
                std::vector<ValueSlot> made(static_cast<size_t>(ringLength));
                for (auto& m : made) ASSERT_TRUE(c->newInstance(ctx, m));
                for (int i = 0; i < ringLength; ++i) {
                    auto* o = static_cast<Class*>(made[size_t(i)].asObject());
                    o->fieldRef(0, int32_t(linkAt))->assign(made[size_t((i + 1) % ringLength)]);
                    if (count > 1) o->fieldRef(0, int32_t(linkAt == 0 ? 1 : 0))->setInt(i);
                }
                for (auto& m : made) m.clear();
                runtime->heapStatistics(stats);
                EXPECT_EQ(stats.classBlocks, before + ringLength) << count << " " << linkAt << " " << ringLength;
                runtime->collectGarbage();
                runtime->heapStatistics(stats);
                EXPECT_EQ(stats.classBlocks, before) << count << " " << linkAt << " " << ringLength;
                c->dropRootReference();
            }
        }
    }
}

// Threads making and dropping objects of several field counts at once (the
// pools by field count are shared): every object keeps its own values and
// every block goes back.
TEST_F(ClassTest, ObjectsMadeOnManyThreadsKeepTheirFieldsAndGoBack) {
    static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                        "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
    const uint32_t counts[] = {0, 1, 2, 3, 16, 20};
    std::vector<Class*> classes;
    for (uint32_t count : counts) {
        classes.push_back(makeClass("Shared"));
        classes.back()->declareFieldNames(names, count);
    }
    HeapStatistics stats{};
    runtime->heapStatistics(stats);
    const int64_t before = stats.classBlocks;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                std::vector<ValueSlot> kept(6);
                for (size_t k = 0; k < 6; ++k) {
                    if (!classes[k]->newInstance(nullptr, kept[k])) {
                        ++wrong;
                        continue;
                    }
                    auto* o = static_cast<Class*>(kept[k].asObject());
                    for (uint32_t i = 0; i < counts[k]; ++i) o->fieldRef(0, int32_t(i))->setLong(t * 1000000 + round * 100 + int(i));
                }
                for (size_t k = 0; k < 6; ++k) {
                    auto* o = static_cast<Class*>(kept[k].asObject());
                    for (uint32_t i = 0; o && i < counts[k]; ++i) {
                        if (o->fieldRef(0, int32_t(i))->asLong() != t * 1000000 + round * 100 + int(i)) ++wrong;
                    }
                    kept[k].clear();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    runtime->heapStatistics(stats);
    EXPECT_EQ(stats.classBlocks, before);
    for (Class* c : classes) c->dropRootReference();
}

// Objects made on some threads and let go on others: pairs of two-field
// objects linked to each other (a cycle), every other one with a native
// record, handed over through a queue.  Each arrives with its fields and its
// class's words, the cycles are collected, every record is deleted once and
// every block goes back.
TEST_F(ClassTest, ObjectsMadeOnOneThreadAndDroppedOnAnotherGoBack) {
    Class* c = makeClass("Pair");
    const char* names[] = {"other", "value"};
    c->declareFieldNames(names, 2);
    HeapStatistics stats{};
    runtime->heapStatistics(stats);
    const int64_t before = stats.classBlocks;
    constexpr int MAKERS = 4, TAKERS = 3, ROUNDS = 400;
    std::mutex lock;
    std::vector<Class*> queue;
    std::atomic<int> wrong{0}, makersLeft{MAKERS}, taken{0};
    peersDeleted = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < MAKERS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                ValueSlot a, b;
                if (!c->newInstance(nullptr, a) || !c->newInstance(nullptr, b)) {
                    ++wrong;
                    continue;
                }
                auto* x = static_cast<Class*>(a.asObject());
                auto* y = static_cast<Class*>(b.asObject());
                x->fieldRef(0, 0)->assign(b);
                y->fieldRef(0, 0)->assign(a);
                x->fieldRef(0, 1)->setLong(t * 100000 + round);
                if (round % 2 == 0) x->setNativePeer(new CountedPeer);
                x->addRootReference();
                a.clear();
                b.clear();
                std::lock_guard<std::mutex> hold(lock);
                queue.push_back(x);
            }
            --makersLeft;
        });
    }
    for (int t = 0; t < TAKERS; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                Class* x = nullptr;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (!queue.empty()) {
                        x = queue.back();
                        queue.pop_back();
                    }
                }
                if (x == nullptr) {
                    if (makersLeft.load() == 0) {
                        std::lock_guard<std::mutex> hold(lock);
                        if (queue.empty()) return;
                    }
                    std::this_thread::yield();
                    continue;
                }
                const int64_t v = x->fieldRef(0, 1)->asLong();
                auto* y = static_cast<Class*>(x->fieldRef(0, 0)->asObject());
                if (v % 100000 >= ROUNDS || y == nullptr || y->fieldRef(0, 0)->asObject() != x) ++wrong;
                if (x->words != c->words || (y && y->words != c->words)) ++wrong;
                if ((v % 2 == 0) != (x->nativePeer() != nullptr)) ++wrong;
                ++taken;
                x->dropRootReference();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(taken.load(), MAKERS * ROUNDS);
    runtime->gcHeap.collectAll();
    runtime->heapStatistics(stats);
    EXPECT_EQ(stats.classBlocks, before);
    EXPECT_EQ(peersDeleted.load(), MAKERS * ROUNDS / 2);
    c->dropRootReference();
}

TEST_F(ClassTest, NativeStubsPointBackAtTheirFunction) {
    void* stub = makeNativeStub(&recordingNative);
    int64_t offset;
    std::memcpy(&offset, static_cast<uint8_t*>(stub) + 8, 8);
    EXPECT_EQ(offset, int64_t(reinterpret_cast<uintptr_t>(&recordingNative)) - int64_t(reinterpret_cast<uintptr_t>(stub)) - 28);
    EXPECT_EQ(nativeOfRecord(stub), &recordingNative);
    EXPECT_EQ(nativeOfRecord(makeNativeStub(nullptr)), nullptr);
}

// ---- symbols and bindings -------------------------------------------------------------------------------------

TEST_F(ClassTest, SymbolTable) {
    int dummy;
    uint64_t before = runtime->symbols.count;
    int64_t a = runtime->symbolForPointer(&dummy);
    EXPECT_EQ(runtime->symbolForPointer(&dummy), a);
    EXPECT_EQ(runtime->symbols.count, before + 1);

    runtime->addSymbol("pkg.x", 5, 3);
    runtime->addSymbol("pkg.x", 5, 9);  // exists: unchanged
    EXPECT_EQ(runtime->findSymbolValue("pkg.x", 5), 3);
    int64_t y = runtime->symbolIndex("pkg.y", 5);
    EXPECT_EQ(runtime->findSymbolValue("pkg.y", 5), -1);
    runtime->setSymbolValue(y, 4);
    EXPECT_EQ(runtime->findSymbolValue("pkg.y", 5), 4);
    EXPECT_EQ(runtime->findSymbolIndex("pkg.z", 5), -1);

    uint64_t count = runtime->symbols.count;
    int other;
    runtime->nameSymbol(&other, "nobody", 6);  // no entry for the pointer: nothing
    EXPECT_EQ(runtime->symbols.count, count);
    EXPECT_EQ(runtime->findSymbolIndex("nobody", 6), -1);
    runtime->nameSymbol(&dummy, "named", 5);
    EXPECT_EQ(runtime->findSymbolIndex("named", 5), a);
}

TEST_F(ClassTest, ForgettingALibraryCutsOnlyItsCalls) {
    int64_t callA = 1, callB = 2, callC = 3;
    int fa, fb, fc, libraryOne, libraryTwo;
    runtime->bindImport(&libraryOne, &fa, "fa", "one", &callA);
    runtime->bindImport(&libraryOne, &fb, "fb", "one", &callB);
    runtime->bindImport(&libraryTwo, &fc, "fc", "two", &callC);
    EXPECT_EQ(runtime->libraryBindingTotal, 3u);
    runtime->forgetLibrary(&libraryOne);
    EXPECT_EQ(callA, 0);
    EXPECT_EQ(callB, 0);
    EXPECT_EQ(callC, 3);
    EXPECT_EQ(runtime->libraryBindingTotal, 1u);
    EXPECT_EQ(runtime->importBindings.count, 1u);
}

// Two Library classes with the same module: the same function is bound
// into both tables, and freeing one class cuts only its own calls.
TEST_F(ClassTest, ForgettingOneClassesBindingsKeepsTheOthers) {
    int64_t tables[2][2] = {{1, 2}, {3, 4}};  // two classes' call operands
    int fa, library;
    for (auto& table : tables)
        for (int64_t& operand : table) runtime->bindImport(&library, &fa, "fa", "one", &operand);
    EXPECT_EQ(runtime->libraryBindingTotal, 4u);
    runtime->forgetLibrary(&library, &tables[0][0], &tables[0][2]);
    EXPECT_EQ(tables[0][0], 0);
    EXPECT_EQ(tables[0][1], 0);
    EXPECT_EQ(tables[1][0], 3);
    EXPECT_EQ(tables[1][1], 4);
    EXPECT_EQ(runtime->libraryBindingTotal, 2u);
    EXPECT_EQ(runtime->importBindings.count, 1u);  // the name stays while a binding does
    runtime->forgetLibrary(&library, &tables[1][0], &tables[1][2]);
    EXPECT_EQ(tables[1][1], 0);
    EXPECT_EQ(runtime->libraryBindingTotal, 0u);
    EXPECT_EQ(runtime->importBindings.count, 0u);
}

// A member table with an entry of a type the loader does not know keeps
// fewer slots than the image lists; an index beyond what it keeps, as code
// from a damaged image may use, finds no member instead of reading past it.
TEST_F(ClassTest, MemberIndexesBeyondTheTableFindNothing) {
    ImageBuilder img;
    const uint64_t table = img.reserve(8 + 64 * 2, 32);
    const uint64_t name = img.text("x"), path = img.text("Odd.x");
    img.u32(table, 12);
    img.u32(table + 4, 2);
    img.entry(table + 8, 99, name, 1, path, 5);       // unknown: skipped
    img.entry(table + 8 + 64, ENTRY_VARIABLE, name, 1, path, 5);
    MemberTable* fields = newMemberTable();
    EXPECT_EQ(fields->load(runtime, img.bytes + table, 8 + 64 * 2, false), 8 + 64 * 2u);
    EXPECT_EQ(fields->slotCount, 1u);
    EXPECT_NE(fields->slot(0), nullptr);
    for (int32_t index : {1, 2, 1000000, -1}) EXPECT_EQ(fields->slot(index), nullptr) << index;

    Class* odd = makeClass("Odd");
    releaseMemberTable(odd->fields());
    odd->setFields(fields);
    ValueSlot value, result;
    value.setInt(5);
    EXPECT_EQ(odd->fieldRef(0, 7), nullptr);
    EXPECT_FALSE(odd->setField(0, 7, value));
    odd->storeField(0, 7, value, result);
    odd->addField(0, 7, value, result);
    odd->postIncField(0, 7, result);
    EXPECT_EQ(odd->instanceMethod(0, 3), nullptr);
    EXPECT_EQ(odd->staticMethod(0, -2), nullptr);
    odd->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
