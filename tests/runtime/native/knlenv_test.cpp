// The module environment: its operations at the table positions knl.h
// promises, the value handles, typed setters and getters, range copies,
// object stores, array creation, lookups, duplicates and threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "../vm/interp_fixture.h"
#include "array.h"
#include "knlenv.h"
#include "nativecall.h"

namespace quarnvm {
namespace {

// ---- the binary contract of knl.h ------------------------------------------------------------------

static_assert(sizeof(kint) == 4 && sizeof(kbool) == 1 && sizeof(klong) == 8 && sizeof(kchar) == 2 &&
                  sizeof(kbyte) == 1,
              "widths modules are compiled with");
static_assert(sizeof(KObject) == 32, "a value is one 32-byte slot");
// Array starts and counts are 64-bit; slot 54 takes 32-bit lengths, slot 63 gives 64-bit ones.
static_assert(std::is_same_v<decltype(&KNLEnv::setIntArrayRegion),
                             kbool (KNLEnv::*)(KObject*, klong, const kint*, klong)>);
static_assert(std::is_same_v<decltype(&KNLEnv::getByteArrayRegion),
                             kbool (KNLEnv::*)(KObject*, klong, kbyte*, klong)>);
static_assert(std::is_same_v<decltype(&KNLEnv::setStringArrayRegion),
                             kbool (KNLEnv::*)(void*, KObject*, klong, const char* const*, const kint*, klong)>);
static_assert(std::is_same_v<decltype(&KNLEnv::getStringArrayRegion),
                             kbool (KNLEnv::*)(KObject*, klong, const char**, klong*, klong)>);
static_assert(std::is_same_v<decltype(&KNLEnv::getArrayLength), klong (KNLEnv::*)(KObject*)>);
static_assert(std::is_same_v<decltype(&KNLEnv::getBool), kbool (KNLEnv::*)(KObject*, kbool*)>);
static_assert(std::is_same_v<decltype(&KNLEnv::setInt), void (KNLEnv::*)(KObject*, kint)>);

// The table position of a virtual function (the Itanium ABI keeps 1 + its
// byte offset in the table in a pointer to it).
template <class F>
int64_t slotOfMember(F member) {
    uint64_t word;
    static_assert(sizeof member >= sizeof word);
    std::memcpy(&word, &member, sizeof word);
    return int64_t((word - 1) / sizeof(void*));
}

// After the two destructor entries (74, 75) nothing else may sit in the table.
struct ProbeEnv : KNLEnv {
    virtual void after() {}
};

#define ROW(n, op) {n, #op, slotOfMember(&KNLEnv::op)}
TEST(KnlHeaderTest, OperationsSitAtTheirTablePositions) {
    const struct {
        int64_t slot;
        const char* name;
        int64_t actual;
    } rows[] = {
        ROW(0, duplicate), ROW(1, release), ROW(2, findClass), ROW(3, getClass), ROW(4, findName),
        ROW(5, getMethod), ROW(6, getClassMethod), ROW(7, getStaticMethod), ROW(8, findMethodIndex),
        ROW(9, getMethodEntry), ROW(10, findName2), ROW(11, getField), ROW(12, getStaticField),
        ROW(13, pushValue), ROW(14, attachThread), ROW(15, detachThread), ROW(16, newValueCopy),
        ROW(17, deleteValue), ROW(18, setByte), ROW(19, setChar), ROW(20, setShort), ROW(21, setInt),
        ROW(22, setLong), ROW(23, setDouble), ROW(24, setBool), ROW(25, setString), ROW(26, assign),
        ROW(27, getByte), ROW(28, getChar), ROW(29, getShort), ROW(30, getInt), ROW(31, getLong),
        ROW(32, getDouble), ROW(33, getBool), ROW(34, getString), ROW(35, checkArray), ROW(36, getArrayLength),
        ROW(37, newValue), ROW(38, newByteArray), ROW(39, newCharArray), ROW(40, newShortArray),
        ROW(41, newIntArray), ROW(42, newLongArray), ROW(43, newDoubleArray), ROW(44, newBoolArray),
        ROW(45, newStringArray), ROW(46, newObjectArray), ROW(47, setByteArrayRegion),
        ROW(48, setCharArrayRegion), ROW(49, setShortArrayRegion), ROW(50, setIntArrayRegion),
        ROW(51, setLongArrayRegion), ROW(52, setDoubleArrayRegion), ROW(53, setBoolArrayRegion),
        ROW(54, setStringArrayRegion), ROW(55, setObjectArrayRegion), ROW(56, getByteArrayRegion),
        ROW(57, getCharArrayRegion), ROW(58, getShortArrayRegion), ROW(59, getIntArrayRegion),
        ROW(60, getLongArrayRegion), ROW(61, getDoubleArrayRegion), ROW(62, getBoolArrayRegion),
        ROW(63, getStringArrayRegion), ROW(64, getObjectArrayRegion), ROW(65, throwException),
        ROW(66, isClass), ROW(67, isInstanceOf), ROW(68, isSubclassOf), ROW(69, getValueType),
        ROW(70, getClassOf), ROW(71, getSuperClass), ROW(72, invokeMethod), ROW(73, newInstance),
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], 74u);
    for (const auto& r : rows) EXPECT_EQ(r.actual, r.slot) << r.name;
    EXPECT_EQ(slotOfMember(&ProbeEnv::after), 76);
}
#undef ROW

// ---- the environment over a runtime ------------------------------------------------------------------

class KnlEnvTest : public InterpreterFixture {
protected:
    KnlEnv* env = nullptr;
    uint64_t baseline = 0;

    void SetUp() override {
        installNativeExtension();
        InterpreterFixture::SetUp();
        env = new KnlEnv(ctx);
        baseline = KnlEnv::liveValueHandles();
    }
    void TearDown() override {
        EXPECT_EQ(KnlEnv::liveValueHandles(), baseline) << "a handle was not given back";
        delete env;
        ctx->pendingException.clear();
        InterpreterFixture::TearDown();
    }

    // A handle holding the object (one root reference of the caller's moves in).
    KObject* holding(gcObject* o) {
        ValueSlot* h = KnlEnv::newValueHandle();
        h->setObjectRaw(o);
        return handleOf(h);
    }
    Class* instanceOf(Class* cls) {
        ValueSlot made;
        cls->newInstance(ctx, made);
        auto* o = static_cast<Class*>(made.object());
        o->addRootReference();
        made.clear();
        return o;
    }
};

TEST_F(KnlEnvTest, SettersAndGettersMatchOnlyTheirOwnKind) {
    KObject* v = env->newValue();
    // kind set by each setter, and what each getter then answers.
    auto getters = [&](int* matched) {
        kbyte b = 7;
        kchar c = 7;
        int16_t s = 7;
        kint i = 7;
        klong l = 7;
        double d = 7;
        kbool z = false;
        int hits = 0, kind = 0;
        if (env->getByte(v, &b)) ++hits, kind = 1;
        if (env->getChar(v, &c)) ++hits, kind = 2;
        if (env->getShort(v, &s)) ++hits, kind = 3;
        if (env->getInt(v, &i)) ++hits, kind = 4;
        if (env->getLong(v, &l)) ++hits, kind = 5;
        if (env->getDouble(v, &d)) ++hits, kind = 6;
        if (env->getBool(v, &z)) ++hits, kind = 7;
        *matched = hits;
        // Getters that answered false left their out value alone.
        EXPECT_TRUE(kind == 1 || b == 7);
        EXPECT_TRUE(kind == 2 || c == 7);
        EXPECT_TRUE(kind == 3 || s == 7);
        EXPECT_TRUE(kind == 4 || i == 7);
        EXPECT_TRUE(kind == 5 || l == 7);
        EXPECT_TRUE(kind == 6 || d == 7);
        EXPECT_TRUE(kind == 7 || !z);
        return kind;
    };
    int hits = 0;
    env->setByte(v, 200);
    EXPECT_EQ(getters(&hits), 1);
    env->setChar(v, 0xFFFF);
    EXPECT_EQ(getters(&hits), 2);
    env->setShort(v, -5);
    EXPECT_EQ(getters(&hits), 3);
    env->setInt(v, -9);
    EXPECT_EQ(getters(&hits), 4);
    env->setLong(v, int64_t(1) << 40);
    EXPECT_EQ(getters(&hits), 5);
    env->setDouble(v, 2.5);
    EXPECT_EQ(getters(&hits), 6);
    env->setBool(v, true);
    EXPECT_EQ(getters(&hits), 7);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(env->getValueType(v), 7);

    // Values come back whole.
    kbyte b;
    env->setByte(v, 200);
    ASSERT_TRUE(env->getByte(v, &b));
    EXPECT_EQ(b, 200);
    kchar c;
    env->setChar(v, 0xFFFF);
    ASSERT_TRUE(env->getChar(v, &c));
    EXPECT_EQ(c, 0xFFFF);
    klong l;
    env->setLong(v, (int64_t(1) << 40) + 3);
    ASSERT_TRUE(env->getLong(v, &l));
    EXPECT_EQ(l, (int64_t(1) << 40) + 3);
    kint i = 11;
    EXPECT_FALSE(env->getInt(v, &i));  // a long is no int
    EXPECT_EQ(i, 11);

    // Strings: a copy of length bytes; negative lengths and null texts refused.
    env->setString(ctx, v, "abcdef", 3);
    const char* text = nullptr;
    kint length = 0;
    ASSERT_TRUE(env->getString(v, &text, &length));
    EXPECT_EQ(std::string(text, size_t(length)), "abc");
    env->setString(ctx, v, "xyz", -1);
    env->setString(ctx, v, nullptr, 2);
    ASSERT_TRUE(env->getString(v, &text, &length));
    EXPECT_EQ(std::string(text, size_t(length)), "abc");
    env->setString(ctx, v, nullptr, 0);
    ASSERT_TRUE(env->getString(v, &text, &length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(env->getString(v, nullptr, &length));
    EXPECT_FALSE(env->getString(v, &text, nullptr));

    // A copy is a handle of its own.
    env->setInt(v, 42);
    KObject* copy = env->newValueCopy(v);
    env->setInt(v, 1);
    ASSERT_TRUE(env->getInt(copy, &i));
    EXPECT_EQ(i, 42);
    env->assign(v, copy);
    ASSERT_TRUE(env->getInt(v, &i));
    EXPECT_EQ(i, 42);
    env->deleteValue(copy);
    env->deleteValue(v);
}

TEST_F(KnlEnvTest, NullSlotsAnswerTheFailureValue) {
    kint i = 3;
    env->setInt(nullptr, 5);
    env->setString(ctx, nullptr, "x", 1);
    env->assign(nullptr, nullptr);
    env->deleteValue(nullptr);
    EXPECT_FALSE(env->getInt(nullptr, &i));
    EXPECT_FALSE(env->getInt(handleOf(nullptr), nullptr));
    EXPECT_EQ(env->getValueType(nullptr), -1);
    EXPECT_EQ(env->newValueCopy(nullptr), nullptr);
    EXPECT_FALSE(env->checkArray(nullptr));
    EXPECT_EQ(env->getArrayLength(nullptr), 0);
    EXPECT_FALSE(env->isClass(nullptr));
    EXPECT_FALSE(env->isInstanceOf(nullptr, nullptr, true));
    EXPECT_FALSE(env->isSubclassOf(nullptr, nullptr));
    EXPECT_EQ(env->getClassOf(nullptr), nullptr);
    EXPECT_EQ(env->getSuperClass(nullptr), nullptr);
    EXPECT_EQ(env->getMethod(nullptr, 0), nullptr);
    EXPECT_EQ(env->getStaticMethod(nullptr, 0), nullptr);
    EXPECT_EQ(env->getField(nullptr, 0), nullptr);
    EXPECT_EQ(env->getStaticField(nullptr, 0), nullptr);
    EXPECT_EQ(env->newInstance(ctx, nullptr), nullptr);
    EXPECT_EQ(env->invokeMethod(ctx, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(env->findClass(nullptr), -1);
    EXPECT_EQ(env->findName(nullptr), -1);
    EXPECT_EQ(env->findMethodIndex(nullptr), -1);
    EXPECT_EQ(i, 3);
    env->pushValue(ctx, nullptr);
    EXPECT_EQ(ctx->frameStack->count, 0u);
    env->release(nullptr);
    env->throwException(nullptr, "x");
    env->throwException(ctx, nullptr);
    EXPECT_EQ(ctx->pendingException.kind(), VT_VOID);
    // A string slot is no array.
    KObject* text = env->newValue();
    env->setString(ctx, text, "abc", 3);
    EXPECT_EQ(env->getArrayLength(text), 0);
    EXPECT_FALSE(env->checkArray(text));
    env->deleteValue(text);
}

TEST_F(KnlEnvTest, RangeCopiesStayInsideTheArray) {
    KObject* array = env->newIntArray(4);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(env->getArrayLength(array), 4);
    kint zeros[4] = {9, 9, 9, 9};
    ASSERT_TRUE(env->getIntArrayRegion(array, 0, zeros, 4));
    for (kint z : zeros) EXPECT_EQ(z, 0);  // made zeroed
    const kint source[4] = {1, 2, 3, 4};
    const struct {
        klong start, count;
        bool ok;
    } cases[] = {
        {0, 4, true},           // the whole array
        {1, 4, false},          // one past the end
        {4, 0, true},           // count 0 at the end
        {5, 0, false},          // a start past the end
        {INT64_MAX, 2, false},  // a start whose sum with the count wraps
        {2, INT64_MAX, false},
        {-1, 1, false},
        {1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.count));
        const kint marker[4] = {-1, -1, -1, -1};
        ASSERT_TRUE(env->setIntArrayRegion(array, 0, marker, 4));
        EXPECT_EQ(bool(env->setIntArrayRegion(array, c.start, source, c.count)), c.ok);
        kint back[4] = {};
        ASSERT_TRUE(env->getIntArrayRegion(array, 0, back, 4));
        // A refused copy wrote nothing.
        if (!c.ok) { for (kint b : back) EXPECT_EQ(b, -1); }
        kint out[8] = {};
        EXPECT_EQ(bool(env->getIntArrayRegion(array, c.start, out, c.count)), c.ok);
    }
    // Element types must match the operation; the get forms need a destination.
    klong longs[4];
    EXPECT_FALSE(env->getLongArrayRegion(array, 0, longs, 1));
    EXPECT_FALSE(env->getIntArrayRegion(array, 0, nullptr, 1));
    EXPECT_FALSE(env->setIntArrayRegion(array, 0, nullptr, 1));
    EXPECT_TRUE(env->setIntArrayRegion(array, 0, nullptr, 0));
    env->deleteValue(array);

    // Strings: count 0 reads nothing (false) and stores nothing (true).
    KObject* texts = env->newStringArray(2);
    const char* in[] = {"one", "two"};
    const kint lengths[] = {3, 2};
    EXPECT_TRUE(env->setStringArrayRegion(ctx, texts, 0, in, lengths, 0));
    EXPECT_TRUE(env->setStringArrayRegion(ctx, texts, 0, in, lengths, 2));
    const kint negative[] = {3, -2};
    EXPECT_FALSE(env->setStringArrayRegion(ctx, texts, 0, in, negative, 2));
    EXPECT_FALSE(env->setStringArrayRegion(ctx, texts, 1, in, lengths, 2));
    const char* out[2] = {};
    klong outLengths[2] = {};
    EXPECT_FALSE(env->getStringArrayRegion(texts, 0, out, outLengths, 0));
    ASSERT_TRUE(env->getStringArrayRegion(texts, 0, out, outLengths, 2));
    EXPECT_EQ(std::string(out[0], size_t(outLengths[0])), "one");
    EXPECT_EQ(std::string(out[1], size_t(outLengths[1])), "tw");
    env->deleteValue(texts);
    EXPECT_EQ(env->newIntArray(-1), nullptr);
}

TEST_F(KnlEnvTest, ObjectStoresStopAtTheFirstInstanceThatDoesNotFit) {
    Class* a = programClass("A", {});
    Class* sub = makeClass("SubA", nullptr);
    ValueSlot aSlot;
    aSlot.setObjectRef(a);
    sub->link = &aSlot;
    Class* b = programClass("B", {});
    Array* raw = runtime->newArray();
    ASSERT_TRUE(raw->allocate(ctx, VT_OBJECT, 4));
    raw->elementClass.setObjectRef(a);
    KObject* array = holding(raw);

    KObject values[3] = {};
    for (KObject& v : values) new (&v) ValueSlot;
    Class* i0 = instanceOf(a);
    Class* i1 = instanceOf(sub);
    Class* i2 = instanceOf(b);
    slotOf(&values[0])->setObjectRef(i0);
    slotOf(&values[1])->setObjectRef(i1);
    slotOf(&values[2])->setObjectRef(i2);
    EXPECT_FALSE(env->setObjectArrayRegion(ctx, array, 0, values, 3));
    ValueSlot* elements = static_cast<ValueSlot*>(raw->data);
    EXPECT_EQ(elements[0].object(), i0);  // stored before the unrelated one
    EXPECT_EQ(elements[1].object(), i1);  // a subclass fits
    EXPECT_EQ(elements[2].object(), nullptr);
    EXPECT_TRUE(env->setObjectArrayRegion(ctx, array, 3, values, 1));
    EXPECT_TRUE(env->setObjectArrayRegion(ctx, array, 4, values, 0));
    EXPECT_FALSE(env->setObjectArrayRegion(ctx, array, 4, values, 1));

    // An array of the universal object type takes any instance.
    KObject* anything = env->newObjectArray(3);
    EXPECT_TRUE(env->setObjectArrayRegion(ctx, anything, 0, values, 3));
    KObject back[3] = {};
    for (KObject& v : back) new (&v) ValueSlot;
    ASSERT_TRUE(env->getObjectArrayRegion(ctx, anything, 0, back, 3));
    EXPECT_EQ(slotOf(&back[2])->object(), i2);
    EXPECT_FALSE(env->getObjectArrayRegion(ctx, anything, 1, back, 3));
    EXPECT_FALSE(env->getObjectArrayRegion(ctx, nullptr, 0, back, 1));

    // Type tests and class lookups on the same objects.
    KObject* aClass = holding(a);
    a->addRootReference();
    KObject* subClass = holding(sub);
    sub->addRootReference();
    EXPECT_TRUE(env->isInstanceOf(&values[1], aClass, true));
    EXPECT_FALSE(env->isInstanceOf(&values[1], aClass, false));  // a subclass's instance, not A's own
    EXPECT_TRUE(env->isInstanceOf(&values[0], aClass, false));
    EXPECT_FALSE(env->isInstanceOf(&values[2], aClass, true));
    EXPECT_FALSE(env->isInstanceOf(aClass, aClass, true));  // a class is no instance
    EXPECT_TRUE(env->isSubclassOf(subClass, aClass));
    EXPECT_FALSE(env->isSubclassOf(aClass, subClass));
    EXPECT_TRUE(env->isClass(aClass));
    EXPECT_FALSE(env->isClass(&values[0]));
    EXPECT_EQ(slotOf(env->getSuperClass(subClass)), &aSlot);
    KObject* classOf = env->getClassOf(&values[1]);
    ASSERT_NE(classOf, nullptr);
    EXPECT_EQ(slotOf(classOf)->object(), sub);
    env->deleteValue(classOf);
    EXPECT_EQ(env->getMethod(array, 0), nullptr);  // an array has no methods

    for (KObject& v : values) slotOf(&v)->clear();
    for (KObject& v : back) slotOf(&v)->clear();
    env->deleteValue(anything);
    env->deleteValue(array);
    env->deleteValue(aClass);
    env->deleteValue(subClass);
    for (Class* o : {i0, i1, i2}) o->dropRootReference();
    aSlot.clear();
    for (Class* c : {a, sub, b}) c->dropRootReference();
}

// A module's own thread calling with the env of the program thread that
// made it: the region copies take their element holds on a Context of the
// calling thread's (lent for the call, which takes the program thread's
// right to go without holds away), never on the program thread's.
TEST_F(KnlEnvTest, RegionCopiesFromAModuleThreadHoldOnAContextOfTheirOwn) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    Class* a = programClass("A", {});
    KObject* objects = env->newObjectArray(2);
    KObject* texts = env->newStringArray(2);
    KObject values[2] = {};
    for (KObject& v : values) new (&v) ValueSlot;
    Class* i0 = instanceOf(a);
    Class* i1 = instanceOf(a);
    slotOf(&values[0])->setObjectRef(i0);
    slotOf(&values[1])->setObjectRef(i1);
    KObject back[2] = {};
    for (KObject& v : back) new (&v) ValueSlot;
    const char* in[] = {"left", "right"};
    const kint inLengths[] = {4, 5};
    const char* out[2] = {};
    klong outLengths[2] = {};

    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    bool stored = false, read = false, textsStored = false, textsRead = false;
    std::thread module([&] {
        stored = env->setObjectArrayRegion(ctx, objects, 0, values, 2);
        read = env->getObjectArrayRegion(ctx, objects, 0, back, 2);
        textsStored = env->setStringArrayRegion(ctx, texts, 0, in, inLengths, 2);
        textsRead = env->getStringArrayRegion(texts, 0, out, outLengths, 2);
    });
    module.join();
    EXPECT_EQ(SoloAccess::owner.load(), nullptr) << "the program thread kept the right while another thread held";
    EXPECT_FALSE(SoloAccess::begin(ctx));
    EXPECT_EQ(ThreadRegistry::size(), 1u);  // the lent Context went with its call
    ThreadRegistry::remove(ctx);
    EXPECT_TRUE(stored && read && textsStored && textsRead);
    EXPECT_EQ(slotOf(&back[0])->object(), i0);
    EXPECT_EQ(slotOf(&back[1])->object(), i1);
    EXPECT_EQ(std::string(out[1], size_t(outLengths[1])), "right");

    for (KObject& v : values) slotOf(&v)->clear();
    for (KObject& v : back) slotOf(&v)->clear();
    env->deleteValue(objects);
    env->deleteValue(texts);
    for (Class* o : {i0, i1}) o->dropRootReference();
    a->dropRootReference();
}

TEST_F(KnlEnvTest, ArrayCreationWithoutMemoryLeavesTheExceptionPending) {
    uint64_t limit = arrayStorageLimit;
    arrayStorageLimit = 8;
    HeapStatistics before{};
    runtime->heapStatistics(before);
    EXPECT_EQ(env->newIntArray(100), nullptr);
    arrayStorageLimit = limit;
    EXPECT_TRUE(pendingIs(KEPT_OUT_OF_MEMORY));
    HeapStatistics after{};
    runtime->heapStatistics(after);
    EXPECT_EQ(after.arrayBlocks, before.arrayBlocks);  // the array went again
}

TEST_F(KnlEnvTest, LookupsAnswerMinusOneOrNull) {
    EXPECT_EQ(env->findClass("/NoSuchClass"), -1);
    EXPECT_EQ(env->getClass(-1), nullptr);
    EXPECT_EQ(env->getClass(kint(runtime->classTable.count)), nullptr);
    kint string = env->findClass("/String");
    ASSERT_GE(string, 0);
    KObject* cls = env->getClass(string);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(env->isClass(cls));
    env->deleteValue(cls);
    EXPECT_EQ(env->findName("noSuchMethod"), -1);
    EXPECT_EQ(env->findName2("noSuchMethod"), -1);
    EXPECT_EQ(env->findMethodIndex("noSuchMethod"), -1);
    EXPECT_EQ(env->getMethodEntry(-1), nullptr);

    // A static index beyond the static table answers null even where the
    // instance table is longer.
    Class* c = programClass("Wide", {});
    int target;
    for (int i = 0; i < 3; ++i) c->words->instanceMethods->add(runtime, 0, &target);
    c->words->staticMethods->add(runtime, 0, &target);
    KObject* held = holding(c);
    EXPECT_EQ(env->getMethod(held, 2), &target);
    EXPECT_EQ(env->getStaticMethod(held, 0), &target);
    EXPECT_EQ(env->getStaticMethod(held, 2), nullptr);
    EXPECT_EQ(env->getMethod(held, 3), nullptr);
    EXPECT_EQ(env->getMethod(held, -1), nullptr);
    env->deleteValue(held);
}

TEST_F(KnlEnvTest, DuplicatesHoldTheirContextUntilReleased) {
    uint64_t live = KnlEnv::liveDuplicates();
    KNLEnv* copy = env->duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KnlEnv::liveDuplicates(), live + 1);
    EXPECT_EQ(static_cast<KnlEnv*>(copy)->context(), ctx);
    KnlEnv stranger(ctx);
    env->release(&stranger);  // not made by duplicate: left alone
    env->release(copy);
    EXPECT_EQ(KnlEnv::liveDuplicates(), live);
    env->release(copy);  // once only
    EXPECT_EQ(KnlEnv::liveDuplicates(), live);
}

TEST_F(KnlEnvTest, OtherThreadsContextsAreNeverActedOn) {
    int target;
    Class* c = programClass("Callee", {});
    c->words->instanceMethods->add(runtime, 0, &target);
    KObject* held = holding(c);
    KObject* stray = reinterpret_cast<KObject*>(1);
    std::thread other([&] {
        // This thread has no Context: nothing runs, nothing is raised.
        stray = env->invokeMethod(ctx, held, &target, 0);
        env->throwException(ctx, "from elsewhere");
        env->pushValue(ctx, held);
        EXPECT_EQ(env->newInstance(ctx, held), nullptr);
        env->detachThread(ctx);
        // Its own Context: attached once, found the second time.
        kbool created = false, again = true;
        void* mine = env->attachThread(&created);
        EXPECT_TRUE(created);
        EXPECT_EQ(env->attachThread(&again), mine);
        EXPECT_FALSE(again);
        EXPECT_NE(mine, static_cast<void*>(ctx));
        // Another thread's Context given while this one has its own: the
        // complaint lands here.
        EXPECT_EQ(env->invokeMethod(ctx, held, &target, 0), nullptr);
        auto* own = static_cast<Context*>(mine);
        EXPECT_EQ(own->pendingException.kind(), VT_OBJECT);
        own->pendingException.clear();
        env->detachThread(mine);
        EXPECT_EQ(ThreadRegistry::find(currentThreadKey()), nullptr);
    });
    other.join();
    EXPECT_EQ(stray, nullptr);
    EXPECT_EQ(ctx->pendingException.kind(), VT_VOID);
    EXPECT_EQ(ctx->frameStack->count, 0u);
    // The main Context is never detached, and an entry that is no method
    // entry runs nothing.
    env->detachThread(ctx);
    EXPECT_EQ(env->invokeMethod(ctx, held, &target, 0), nullptr);
    // Asking for more arguments than were pushed calls nothing.
    EXPECT_EQ(env->invokeMethod(ctx, held, &target, 1), nullptr);
    env->deleteValue(held);
}

// The entry points of the image's modules: KNLMain(env, 1) before the
// program, KNLExit(env) after it, each with an environment bound to the
// main Context, and each list emptied once it ran.
Context* mainSeen = nullptr;
int mainReason = 0, exits = 0;
kint fakeMain(KNLEnv* env, kint reason) {
    mainSeen = static_cast<KnlEnv*>(env)->context();
    mainReason = reason;
    return 0;
}
kint fakeExit(KNLEnv* env) {
    ++exits;
    EXPECT_EQ(static_cast<KnlEnv*>(env)->context(), mainSeen);
    return 0;
}

TEST_F(KnlEnvTest, ModuleEntryPointsRunOnTheMainContextOnce) {
    mainSeen = nullptr;
    exits = 0;
    runtime->moduleInitHooks.push_back(reinterpret_cast<ModuleHook>(reinterpret_cast<void*>(&fakeMain)));
    runtime->moduleExitHooks.push_back(reinterpret_cast<ModuleHook>(reinterpret_cast<void*>(&fakeExit)));
    runtime->moduleExitHooks.push_back(reinterpret_cast<ModuleHook>(reinterpret_cast<void*>(&fakeExit)));
    // prepareRun makes the shared exceptions anew: the fixture's go first.
    for (int i = 0; i < 3; ++i) preallocatedException(i)->clear();
    runtime->prepareRun(ctx);
    EXPECT_EQ(mainSeen, ctx);
    EXPECT_EQ(mainReason, 1);
    EXPECT_EQ(runtime->moduleInitHooks.count, 0u);
    runtime->runExitHooks(ctx);
    EXPECT_EQ(exits, 2);  // one per registration
    EXPECT_EQ(runtime->moduleExitHooks.count, 0u);
    runtime->runExitHooks(ctx);
    EXPECT_EQ(exits, 2);
}

}  // namespace
}  // namespace quarnvm
