/*
 * Checks how native functions reach the runtime's built-in classes. NativeRegistryTest fills the
 * static registry by hand and looks functions up through nativeKey. BindingTest reads what a
 * started runtime built from its rows while no natives are installed: class order, global slots,
 * method tables, constants and null-bound keys. InstalledNativesTest fills the native tables
 * before the start and walks the rows again, while RuntimeTest turns to pools, preallocated
 * exceptions, pins and crash handlers. The expectations build on one another: a row's letters give
 * the ordinals, the ordinals give the keys, and a finalizer counts as an instance entry.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm_fixture.h"

namespace quarnvm {
namespace {

// The two bodies are empty because the tests use these functions as markers: what matters is that
// their addresses differ, so a lookup shows which registration it came from.
void nativeA(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}
void nativeB(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}

// ---- the registry on its own -----------------------------------------------------------------------------

class NativeRegistryTest : public ::testing::Test {
protected:
    // The registry is static and outlives a test. The size checks of 7 and 12 below count from an
    // empty one, so entries left behind would break them.
    void TearDown() override { NativeRegistry::clear(); }
};

TEST_F(NativeRegistryTest, OrdinalsCountStaticAndInstanceEntriesApart) {
    // Thread's shape: instance, static, instance, instance, static, instance, instance.
    const char* shape = "isiisii";
    std::vector<NativeMethodEntry> entries;
    // The second member of an entry is the static flag and the third marks a finalizer. The shape
    // has five 'i' and two 's', which gives instance ordinals 0 to 4 and static ordinals 0 and 1.
    for (const char* p = shape; *p; ++p) entries.push_back({&nativeA, uint8_t(*p == 's'), 0});
    NativeRegistry::registerClassNatives(12, entries.data(), int32_t(entries.size()));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(NativeRegistry::find(nativeKey(12, false, i)), nullptr) << i;
    EXPECT_EQ(NativeRegistry::find(nativeKey(12, false, 5)), nullptr);
    EXPECT_NE(NativeRegistry::find(nativeKey(12, true, 0)), nullptr);
    EXPECT_NE(NativeRegistry::find(nativeKey(12, true, 1)), nullptr);
    EXPECT_EQ(NativeRegistry::find(nativeKey(12, true, 2)), nullptr);
    EXPECT_EQ(NativeRegistry::size(), 7u);
    // Key layout: the class number in the top 16 bits (12 is 0x000C), then 0x0017 for static or
    // 0x000E for instance, then the ordinal in the low 32 bits. The kind is part of the key, so
    // static 1 and instance 1 of a class do not collide.
    EXPECT_EQ(nativeKey(12, true, 1), int64_t(0x000C001700000001LL));
    EXPECT_EQ(nativeKey(12, false, 4), int64_t(0x000C000E00000004LL));
}

TEST_F(NativeRegistryTest, FirstRegistrationWinsAndTheFinalizerTakesTheNextOrdinal) {
    std::vector<NativeMethodEntry> entries(9, NativeMethodEntry{&nativeA, 0, 0});
    // The third member flags this entry as the finalizer. It is numbered like any instance entry,
    // so after nine others it gets ordinal 9.
    entries.push_back({&nativeB, 0, 1});
    NativeRegistry::registerClassNatives(13, entries.data(), 10);
    EXPECT_EQ(NativeRegistry::find(nativeKey(13, false, 9)), &nativeB);

    // The same class again: every key exists, every counter still advances.
    std::vector<NativeMethodEntry> again(11, NativeMethodEntry{&nativeB, 0, 0});
    // Ordinals 0 to 9 are taken and keep their functions; the eleventh entry lands on the free
    // ordinal 10. If a refused entry did not advance the counter, all eleven would try ordinal 0
    // and key 10 would stay absent.
    NativeRegistry::registerClassNatives(13, again.data(), 11);
    EXPECT_EQ(NativeRegistry::find(nativeKey(13, false, 0)), &nativeA);
    EXPECT_EQ(NativeRegistry::find(nativeKey(13, false, 10)), &nativeB);

    // The count decides, not the array: entries still holds ten, yet nothing is registered for
    // class 14.
    NativeRegistry::registerClassNatives(14, entries.data(), 0);
    EXPECT_EQ(NativeRegistry::find(nativeKey(14, false, 0)), nullptr);
    NativeMethodEntry none = {nullptr, 0, 0};
    NativeRegistry::registerClassNatives(15, &none, 1);
    EXPECT_EQ(NativeRegistry::find(nativeKey(15, false, 0)), nullptr);
    // Ten keys from the first call for class 13, one more from the second, none for class 14 and
    // one for class 15. A null from find cannot tell an absent key from one bound to null; the
    // size can.
    EXPECT_EQ(NativeRegistry::size(), 12u);  // the null entry is registered too
}

// ---- the binding ----------------------------------------------------------------------------------------

class BindingTest : public VmFixture {
protected:
    // Counts the 's' letters of a row. Other letters, the finalizer's 'f' among them, belong to
    // the instance side. The string must not be null.
    static uint32_t statics(const char* letters) {
        uint32_t n = 0;
        for (const char* p = letters; *p; ++p) n += *p == 's';
        return n;
    }
};

TEST_F(BindingTest, FiftySevenClassesInTheirOrder) {
    const char* expected[] = {
        "/bool", "/byte", "/char", "/short", "/int", "/long", "/double", "/String", "/Thread", "/Object",
        "/Exception", "/_system_", "/DivByZeroException", "/IndexOutOfBoundsException", "/ArrayStoreException",
        "/ClassCastException", "/IllegalArgumentException", "/NullPointerException", "/OutOfMemoryException",
        "/InvalidIteratorException", "/StackOverflowException", "/Vector", "/List", "/List/Iterator", "/Map",
        "/Map/Iterator", "/Pattern", "/Pattern/Result", "/InetAddress", "/Unsi", "/HttpRequest", "/AsyncInput",
        "/Math", "/Stream", "/Base64", "/JsonNode", "/JsonObject", "/JsonArray", "/Timer", "/TimerTask",
        "/StreamSocket", "/DgramSocket", "/Process", "/KRegular", "/KRegular/Result", "/Crypto", "/ZipArchive",
        "/ZipFile", "/ZipEntry", "/AsyncOutput", "/NativeAsyncInput", "/NativeAsyncOutput", "/IRCPEventHandler",
        "/RemoteCallPipe", "/KDomNode", "/IKCrashHandler", "/Library"};
    // Stops the test on a mismatch, since the loops below index the table up to 56.
    ASSERT_EQ(runtime->classTable.count, 57u);
    for (uint32_t i = 0; i < 57; ++i) {
        EXPECT_EQ(runtime->findClassIndex(expected[i]), i) << expected[i];
        EXPECT_EQ(runtime->classTable[i]->words->classTableEntry != nullptr, true);
    }
    EXPECT_EQ(runtime->findClassIndex("/Nowhere"), 0xFFFFFFFFu);
    // A class's name is the last part of its path, and both Iterator and Result occur twice in the
    // list. That is why findClassIndex is asked with full paths.
    EXPECT_STREQ(runtime->classTable[23]->name.c_str(), "Iterator");
    EXPECT_STREQ(runtime->classTable[44]->name.c_str(), "Result");

    // Global slots: one per identifier, 23 left empty, sized once.
    EXPECT_EQ(globalSlots().count, 4097u);
    EXPECT_EQ(globalSlot(23)->kind(), VT_VOID);
    for (uint32_t i = 0; i < 57; ++i) {
        const BuiltinRow& row = builtinRow(i);
        EXPECT_EQ(globalSlot(row.id)->object(), runtime->classTable[i]) << row.path;
        EXPECT_EQ(runtime->classTable[i]->rootCount, 2) << row.path;  // slot and table
    }
    // Indexed by value type. The zeros at both ends are padding, as the loop runs from 1 to 8. The
    // order differs from the class table: bool is at 7 here but first there.
    const uint32_t primitive[] = {0, CLS_BYTE, CLS_CHAR, CLS_SHORT, CLS_INT, CLS_LONG, CLS_DOUBLE, CLS_BOOL, CLS_STRING, 0};
    for (uint32_t t = 1; t <= 8; ++t) EXPECT_EQ(runtime->primitiveClassSlots[t], int64_t(primitive[t])) << t;
    EXPECT_EQ(keptClass(KEPT_STRING), globalSlot(CLS_STRING)->object());
    EXPECT_EQ(keptClass(KEPT_OBJECT), globalSlot(CLS_OBJECT)->object());
}

TEST_F(BindingTest, MethodAndMemberTablesFollowTheRows) {
    for (uint32_t i = 0; i < builtinRowCount(); ++i) {
        const BuiltinRow& row = builtinRow(i);
        Class* c = static_cast<Class*>(globalSlot(row.id)->asObject());
        SCOPED_TRACE(row.path);
        if (row.natives == nullptr) {  // Object and the primitive classes
            EXPECT_EQ(c->words->instanceMethods, nullptr);
            EXPECT_EQ(c->fields(), nullptr);
            continue;
        }
        uint32_t count = 0;
        // The count can exceed the number of letters: RemoteCallPipe's 256 trampolines come ahead
        // of its letters. Subtracting the statics from the count, not from the string length,
        // keeps them among the instance methods.
        const char* letters = registeredNatives(row.id, &count);
        uint32_t s = statics(letters);
        EXPECT_EQ(c->words->staticMethods->count, s);
        EXPECT_EQ(c->words->instanceMethods->count, count - s);
        bool finalizer = std::strchr(letters, 'f') != nullptr;
        EXPECT_EQ(c->words->finalizer != nullptr, finalizer);
    }
}

TEST_F(BindingTest, RowsTheContractSettles) {
    // The cast is unchecked, so the identifier must be one whose global slot holds a class.
    auto cls = [](uint32_t id) { return static_cast<Class*>(globalSlot(id)->asObject()); };
    // Thread: two statics and five instance natives, field "id".
    EXPECT_EQ(cls(CLS_THREAD)->words->staticMethods->count, 2u);
    EXPECT_EQ(cls(CLS_THREAD)->words->instanceMethods->count, 5u);
    EXPECT_STREQ(cls(CLS_THREAD)->fields()->names[0].text, "id");
    // String: 74 entries, statics at 50, 51, 56, 74.
    EXPECT_EQ(cls(CLS_STRING)->words->staticMethods->count, 4u);
    EXPECT_EQ(cls(CLS_STRING)->words->instanceMethods->count, 70u);
    // The same 8 is the index at which primitiveClassSlots holds CLS_STRING.
    EXPECT_EQ(cls(CLS_STRING)->valueType, 8u);
    // Exception declares getErrorCode; its subclasses add their two constructors.
    EXPECT_EQ(cls(CLS_EXCEPTION)->words->instanceMethods->count, 4u);
    // These are class identifiers, not positions in the class table, where 24 would be /Map. Six
    // methods are Exception's four plus the two constructors.
    for (uint32_t id : {24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 42u}) {
        EXPECT_EQ(cls(id)->words->instanceMethods->count, 6u) << id;
        // For a built-in subclass the link is the base's global slot, not the class object in it;
        // inheritsFrom has to go through the slot.
        EXPECT_EQ(cls(id)->link, globalSlot(CLS_EXCEPTION)) << id;
        EXPECT_TRUE(cls(id)->inheritsFrom(cls(CLS_EXCEPTION))) << id;
        EXPECT_STREQ(cls(id)->fields()->names[1].text, "errcode");
    }
    // AsyncOutput's six instance natives are spelled like a subclass's six,
    // yet it is no exception: no base and no fields.
    EXPECT_EQ(cls(CLS_ASYNC_OUTPUT)->words->instanceMethods->count, 6u);
    EXPECT_EQ(cls(CLS_ASYNC_OUTPUT)->link, nullptr);
    EXPECT_FALSE(cls(CLS_ASYNC_OUTPUT)->inheritsFrom(cls(CLS_EXCEPTION)));
    EXPECT_EQ(cls(CLS_ASYNC_OUTPUT)->fields()->valueCount(), 0u);
    // _system_: 42 statics with getHostName last.
    EXPECT_EQ(cls(CLS_SYSTEM)->words->staticMethods->count, 42u);
    // InetAddress: getHostInetAddress is static ordinal 0; finalize instance ordinal 5.
    EXPECT_EQ(cls(CLS_INET_ADDRESS)->words->staticMethods->count, 1u);
    // The finalizer is stored twice, as a method entry and as a word of its own, and both must be
    // the same record.
    EXPECT_EQ(cls(CLS_INET_ADDRESS)->words->instanceMethods->entries[5], cls(CLS_INET_ADDRESS)->words->finalizer);
    // HttpRequest: four putField overloads, so reset and finalize are instance 16 and 17.
    Class* http = cls(CLS_HTTP_REQUEST);
    EXPECT_EQ(http->words->staticMethods->count, 3u);
    EXPECT_EQ(http->words->instanceMethods->count, 18u);
    EXPECT_EQ(http->words->instanceMethods->entries[17], http->words->finalizer);
    // The values skip 2 and 3, so from index 2 on a field's index is no longer its value: index 5
    // holds 7.
    const int proxy[] = {0, 1, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(http->staticFieldRef(0, i)->integerValue(), proxy[i]);
    EXPECT_EQ(std::string(http->words->staticFields->names[5].text), "PROXY_HTTP_SOCKS5_HOSTNAME");
    // RemoteCallPipe: 256 trampolines, then its nine natives.
    Class* rcp = cls(CLS_REMOTE_CALL_PIPE);
    EXPECT_EQ(rcp->words->instanceMethods->count, 265u);
    EXPECT_EQ(rcp->words->instanceMethods->entries[264], rcp->words->finalizer);
    EXPECT_EQ(kdomNodeClass, cls(CLS_KDOM_NODE));
    // Iterators keep the two fields in order.
    EXPECT_STREQ(cls(CLS_MAP_ITERATOR)->fields()->names[0].text, "ownner");
    EXPECT_STREQ(cls(CLS_MAP_ITERATOR)->fields()->names[1].text, "object");
}

TEST_F(BindingTest, ConstantsOfSystemPatternMathStreamCrypto) {
    auto value = [](uint32_t id, int i) { return globalSlot(id)->staticFieldRef(0, i); };
    // Three runs, each with its own numbering: indexes 0 to 7 hold 0 to 7, index 8 restarts at -1
    // and goes up to 6 at index 15, and index 16 restarts at -1 but continues with 1, leaving out
    // 0. An inserted constant would shift the names checked at 8 and 17.
    const int64_t system[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, 0, 1, 2, 3, 4, 5, 6, -1, 1, 2, 3, 4, 5, 6};
    Class* sys = static_cast<Class*>(globalSlot(CLS_SYSTEM)->asObject());
    ASSERT_EQ(sys->words->staticFields->slotCount, 23u);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(value(CLS_SYSTEM, i)->kind(), VT_INT);
        EXPECT_EQ(value(CLS_SYSTEM, i)->integerValue(), system[i]) << i;
    }
    EXPECT_STREQ(sys->words->staticFields->names[17].text, "ARCH_X86");
    EXPECT_STREQ(sys->words->staticFields->names[8].text, "PLATFORM_UNKNOW");

    Class* pattern = static_cast<Class*>(globalSlot(CLS_PATTERN)->asObject());
    ASSERT_EQ(pattern->words->staticFields->slotCount, 40u);
    // Indexes 11 and 13 are separate names for one value, so the equal numbers are intended.
    EXPECT_EQ(value(CLS_PATTERN, 11)->integerValue(), 0x800);   // UTF8
    EXPECT_EQ(value(CLS_PATTERN, 13)->integerValue(), 0x800);   // UTF32
    EXPECT_EQ(value(CLS_PATTERN, 29)->integerValue(), 0x300000);  // NEWLINE_CRLF
    EXPECT_EQ(value(CLS_PATTERN, 31)->integerValue(), 0x500000);  // NEWLINE_ANYCRLF
    EXPECT_EQ(value(CLS_PATTERN, 39)->integerValue(), 0x20000000);  // UCP
    EXPECT_STREQ(pattern->words->staticFields->names[39].text, "UCP");

    EXPECT_EQ(value(CLS_MATH, 0)->kind(), VT_DOUBLE);
    // Compared exactly, without a tolerance: the constant has to be the very double this literal
    // rounds to.
    EXPECT_EQ(value(CLS_MATH, 0)->asDouble(), 2.718281828459045);
    EXPECT_EQ(value(CLS_MATH, 1)->asDouble(), 3.141592653589793);
    EXPECT_EQ(value(CLS_STREAM, 2)->integerValue(), 2);
    EXPECT_EQ(value(CLS_CRYPTO, 4)->integerValue(), 4);
}

TEST_F(BindingTest, RegistryKeysAfterBinding) {
    uint64_t expected = 0;
    for (uint32_t i = 0; i < builtinRowCount(); ++i) {
        uint32_t count = 0;
        registeredNatives(builtinRow(i).id, &count);
        expected += count;
    }
    // A key registered twice adds nothing to the size, so a collision between two rows would leave
    // it short of the sum. Keys bound to null are counted.
    EXPECT_EQ(NativeRegistry::size(), expected);
    // Nothing of the system library is installed: every key is there, none bound.
    for (uint32_t ordinal = 0; ordinal < 6; ++ordinal) EXPECT_EQ(NativeRegistry::find(nativeKey(CLS_JSON_NODE, false, ordinal)), nullptr);
    EXPECT_EQ(NativeRegistry::find(nativeKey(CLS_REMOTE_CALL_PIPE, false, 264)), nullptr);
}

// A call through a key without a native raises IllegalArgumentException.
TEST_F(BindingTest, UnboundNativesRaiseUnableToLocateMethod) {
    Class* thread = static_cast<Class*>(globalSlot(CLS_THREAD)->asObject());
    EXPECT_EQ(nativeOfRecord(thread->instanceMethod(0, 0)), nullptr);
    // Run as program code, the record raises; nothing catches it, so the
    // unhandled-exception report ends the process with status 1.
    ValueSlot self, result;
    self.setObjectRef(thread);
    // The statement runs in a child process, so its exit and the redirected descriptor do not
    // touch this one. The pattern is matched against standard error only, hence the dup2 that
    // sends standard output there too. The (.|\n)* lets the message stand on a later line than the
    // exception's name.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ctx->invokeWithThis(self, thread->instanceMethod(0, 0), 0, result);
        },
        ::testing::ExitedWithCode(1), "IllegalArgumentException(.|\n)*Message:Unable to locate method");
    // The call ran in the child, so this process still holds the reference taken by setObjectRef.
    self.clear();
}

// With the system library's natives installed every key finds its function,
// except JsonNode's, which never carry one.
class InstalledNativesTest : public VmFixture {
protected:
    // One table serves the rows, with the same function in each place, so a hit shows that a
    // native was bound but not which index it came from.
    std::vector<NativeFunction> table = std::vector<NativeFunction>(300, &nativeA);
    // Replaces the fixture's own SetUp: the native tables have to be filled before start, as
    // binding takes the functions from them.
    void SetUp() override {
        for (uint32_t i = 0; i < builtinRowCount(); ++i) setBuiltinNatives(builtinRow(i).id, table.data(), 300);
        for (NativeFunction& f : RcpTrampolineTable) f = &nativeB;
        start(true);
    }
    // RcpTrampolineTable is global, so nativeB would otherwise stay in it for the tests that
    // follow in this process.
    void TearDown() override {
        for (NativeFunction& f : RcpTrampolineTable) f = nullptr;
        VmFixture::TearDown();
    }
};

TEST_F(InstalledNativesTest, EveryKeyOfTheTableFindsItsFunction) {
    for (uint32_t i = 0; i < builtinRowCount(); ++i) {
        const BuiltinRow& row = builtinRow(i);
        uint32_t count = 0;
        const char* letters = registeredNatives(row.id, &count);
        // Entries without a letter come first. For RemoteCallPipe 265 - 9 gives 256 trampolines,
        // expected to be nativeB; from there on letters[k - lead] describes the entry. A row
        // without letters counts as length 0.
        uint32_t lead = count - (letters ? uint32_t(std::strlen(letters)) : 0);
        uint32_t statics = 0, instances = 0;
        for (uint32_t k = 0; k < count; ++k) {
            char letter = k < lead ? 'i' : letters[k - lead];
            bool isStatic = letter == 's';
            // Rebuilds the numbering used at registration: two counters from 0, with just the one
            // for the entry's kind advancing. After the loop each holds the first unused ordinal,
            // which the checks below rely on.
            NativeFunction f = NativeRegistry::find(nativeKey(row.id, isStatic, isStatic ? statics++ : instances++));
            if (row.id == CLS_JSON_NODE) { EXPECT_EQ(f, nullptr); }
            else EXPECT_EQ(f, k < lead ? &nativeB : &nativeA) << row.path << " entry " << k;
        }
        // Ordinals beyond the row's counts have nothing.
        EXPECT_EQ(NativeRegistry::find(nativeKey(row.id, false, instances)), nullptr) << row.path;
        EXPECT_EQ(NativeRegistry::find(nativeKey(row.id, true, statics)), nullptr) << row.path;
    }
    // Ordinal 0 is enough to ask for, since numbering starts there. 23 is the identifier whose
    // global slot stays empty.
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 23u}) EXPECT_EQ(NativeRegistry::find(nativeKey(id, false, 0)), nullptr);
}

// ---- the runtime instance ----------------------------------------------------------------------------------

class RuntimeTest : public VmFixture {};

TEST_F(RuntimeTest, PoolsHaveTheirBlocksPerChunk) {
    struct {
        PoolWithSpin* pool;
        uint64_t perChunk;
    } const pools[] = {{&runtime->objectPool, 6241},  {&runtime->arrayPool, 4228},   {&runtime->classPool, 3360},
                       {&runtime->instancePool, 3971}, {&runtime->contextPool, 1202}, {&runtime->closurePool, 5698}};
    // Exact slot counts, so a change to the size of a pooled type shows up here and its number has
    // to be updated with it.
    for (const auto& p : pools) EXPECT_EQ(p.pool->pool->slotsPerBlock, p.perChunk);
    HeapStatistics s{};
    runtime->heapStatistics(s);
    EXPECT_EQ(s.objectBlocks, 0);
    EXPECT_EQ(s.contextBlocks, 1);
    // One block for each of the 57 built-in classes; nothing else may have made a class object by
    // now.
    EXPECT_EQ(s.classBlocks, 57);
}

TEST_F(RuntimeTest, PreallocatedExceptionsAndDirectories) {
    runtime->prepareRun(ctx);
    // The order is that of the preallocatedException indexes: 0 out of memory, 1 division by zero,
    // 2 array store.
    const KeptClass kinds[3] = {KEPT_OUT_OF_MEMORY, KEPT_DIV_BY_ZERO, KEPT_ARRAY_STORE};
    for (int i = 0; i < 3; ++i) {
        Object* o = preallocatedException(i)->asObject();
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(static_cast<Class*>(o)->isInstanceOf(keptClass(kinds[i])));
    }
    EXPECT_STREQ(runtime->programPath.c_str(), "/tmp/program");
    EXPECT_GT(runtime->executableDirectory.length, 0u);
    // The directory is kept without a trailing slash.
    EXPECT_EQ(runtime->executableDirectory.data[runtime->executableDirectory.length - 1] == '/', false);
}

TEST_F(RuntimeTest, PinnedObjectsAndCrashHandlersHoldARootReference) {
    Class* c = makeClass("Pinned");
    runtime->pinObject(c);
    EXPECT_EQ(c->rootCount, 2);
    EXPECT_TRUE(runtime->addCrashHandler(c));
    EXPECT_FALSE(runtime->addCrashHandler(c));
    // One reference from makeClass, one from the pin and one from the first registration. The
    // refused second registration must not add another, or the class would outlive teardown.
    EXPECT_EQ(c->rootCount, 3);
    c->dropRootReference();  // teardown drops the other two
}

// A native is a plain function pointer and can capture nothing, so it reports through these
// globals.
int crashCalls = 0;
std::string crashText;
void crashHandlerNative(Context*, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot*) {
    ++crashCalls;
    // The text is copied by its length, not up to a terminator. With any other argument count
    // crashText stays as it was and the comparison in the test fails.
    if (argc == 1) crashText.assign(args->text(), args->length);
}

TEST_F(RuntimeTest, CrashHandlersAreOfferedTheReport) {
    Class* handlerClass = makeClass("Handler");
    // Neither static nor finalizer, and the first entry of the class, so it becomes instance
    // method 0.
    handlerClass->addNative(runtime, {&crashHandlerNative, 0, 0});
    ValueSlot one, two;
    handlerClass->newInstance(ctx, one);
    handlerClass->newInstance(ctx, two);
    runtime->addCrashHandler(one.object());
    runtime->addCrashHandler(two.object());
    crashCalls = 0;
    runtime->notifyCrashHandlers(ctx, "the report");
    // Two objects of one class count as two handlers, and the first one called does not end the
    // round.
    EXPECT_EQ(crashCalls, 2);
    EXPECT_EQ(crashText, "the report");
    // Gives up the test's own references; the registered handlers are still held by the runtime's
    // root references.
    one.clear();
    two.clear();
    handlerClass->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
