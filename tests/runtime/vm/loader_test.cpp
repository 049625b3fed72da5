#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program_image.h"
#include "nativeimports.h"
#include "programloader.h"
#include "runtimemain.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

using testimage::Options;
using testimage::ProgramImageBuilder;

void loaderNative(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {}

constexpr uint32_t ARCH_X86 = 17;  // the System static the fixture image takes over

// A bound runtime whose natives all resolve, and a module to load images into.
class LoaderTest : public VmFixture {
protected:
    std::vector<NativeFunction> natives = std::vector<NativeFunction>(300, &loaderNative);
    LoadedModule module;
    std::string out;
    // Images stay until the runtime is torn down: the loader leaves statics
    // and classes pointing into them, also when it refused them part way.
    std::vector<std::unique_ptr<ProgramImageBuilder>> images;

    void SetUp() override {
        for (uint32_t i = 0; i < builtinRowCount(); ++i) setBuiltinNatives(builtinRow(i).id, natives.data(), 300);
        start(true);
        runtime->moduleSuffix = ".so";
    }

    ProgramImageBuilder& make(const Options& o) {
        images.push_back(std::make_unique<ProgramImageBuilder>(o));
        return *images.back();
    }

    static Options fullOptions() {
        Options o;
        o.staticTag = uint64_t(CLS_SYSTEM) << 32 | ARCH_X86;
        o.nativeKey = nativeKey(CLS_STRING, false, 0);
        o.staticMethodKey = nativeKey(CLS_STRING, true, 0);
        return o;
    }

    bool load(ProgramImageBuilder& image) {
        ctx->code = image.data() + IMAGE_HEADER_SIZE;
        testing::internal::CaptureStdout();
        bool ok = ProgramLoader::loadImage(&module, ctx, runtime, image.data(), image.size());
        out = testing::internal::GetCapturedStdout();
        runtime->commitDeferredReferences();
        return ok;
    }

    ValueSlot* slotAt(ProgramImageBuilder& image, uint64_t entry) {
        return reinterpret_cast<ValueSlot*>(image.data() + entry + 32);
    }
    Class* systemClass() { return static_cast<Class*>(globalSlot(CLS_SYSTEM)->asObject()); }
};

TEST_F(LoaderTest, LoadsTheImageAndPatchesItsRecords) {
    ProgramImageBuilder& image = make(fullOptions());
    ASSERT_TRUE(load(image)) << module.error.c_str();
    EXPECT_EQ(module.error.length, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(runtime->imageInfo.flags, 0x2000u);
    EXPECT_EQ(runtime->imageInfo.buildTime, 1700000000000ull);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(module.sectionEnds[i], image.sectionEnd(i));

    // The native method record now leads to its function, named by its resource.
    EXPECT_EQ(nativeOfRecord(image.data() + image.nativeRecord), &loaderNative);
    EXPECT_NE(runtime->findSymbolIndex("nativeName", 10), -1);

    // The class is registered by path, published in its class slot, and the
    // class reference entry took a copy of that slot.
    Class* point = runtime->findClass(nystl::nystring("/Point"));
    ASSERT_NE(point, nullptr);
    EXPECT_STREQ(point->className(), "Point");
    EXPECT_EQ(point->words->initializer, image.data() + 176 + 16);
    EXPECT_EQ(point->baseClass(), nullptr);  // base operand of kind 0 (value -1): no base
    EXPECT_EQ(slotAt(image, image.classSlotEntry)->asObject(), point);
    // The class slot is a global that shutdown clears, so the class it
    // holds is freed with the runtime (the fixture counts class blocks).
    EXPECT_TRUE(slotAt(image, image.classSlotEntry)->isShared());
    EXPECT_EQ(slotAt(image, image.classRefEntry)->asObject(), point);
    EXPECT_EQ(slotAt(image, image.templateEntry)->kind(), VT_VOID);
    // The class's static method, a native record, was resolved in place.
    EXPECT_EQ(nativeOfRecord(image.data() + image.staticMethodValue), &loaderNative);
    // Its static field is the heap slot after the 96-byte imported function entry.
    EXPECT_EQ(point->words->staticFields->slot(0), slotAt(image, image.afterNativeEntry));

    // The built-in static moved into the image: value copied, pointer redirected;
    // the other statics of the class keep their own storage.
    ValueSlot* arch = slotAt(image, image.staticEntry);
    EXPECT_EQ(systemClass()->staticFieldRef(0, ARCH_X86), arch);
    EXPECT_EQ(arch->integerValue(), 1);
    EXPECT_TRUE(arch->isShared());
    EXPECT_EQ(systemClass()->staticFieldRef(0, 18)->integerValue(), 2);
    bool listed = false;
    for (ValueSlot* s : runtime->staticSlots) listed = listed || s == slotAt(image, image.afterNativeEntry);
    EXPECT_TRUE(listed);
}

TEST_F(LoaderTest, LineTableAndSourceCache) {
    const char* path = "/tmp/quarn-image-test.brs";
    {
        std::ofstream f(path, std::ios::binary);
        f << "first\r\nsecond\n\nlast";
    }
    Options o = fullOptions();
    o.sources = {path, "/no/such/file.brs"};
    ProgramImageBuilder& image = make(o);
    ASSERT_TRUE(load(image)) << module.error.c_str();
    DebugInfo& info = runtime->debugInfo;

    const uint8_t* first = info.findByCodePointer(image.data() + 176);
    ASSERT_NE(first, nullptr);
    LineLocation at = lineLocation(first);
    EXPECT_EQ(at.sourceIndex, 0u);
    EXPECT_EQ(at.line, 1u);
    EXPECT_EQ(at.column, 4u);
    ASSERT_NE(info.findByAddress(16), nullptr);
    EXPECT_EQ(lineLocation(info.findByAddress(16)).line, 3u);  // the later entry won
    EXPECT_EQ(info.findByCodePointer(image.data() + 176 + 4), nullptr);  // exact positions only
    EXPECT_NE(info.findEntry(192), nullptr);
    EXPECT_EQ(info.findEntry(193), nullptr);

    EXPECT_STREQ(info.sourceName(0), path);
    EXPECT_EQ(info.sourceName(2), nullptr);
    EXPECT_EQ(info.findSourceIndex("/no/such/file.brs"), 1);
    EXPECT_EQ(info.findSourceIndex("/TMP/quarn-image-test.brs"), -1);

    const LineList* lines = info.sourceLines(0);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->count, 4u);
    EXPECT_STREQ((*lines)[0].c_str(), "first\r");
    EXPECT_STREQ((*lines)[2].c_str(), "");
    EXPECT_STREQ((*lines)[3].c_str(), "last");
    EXPECT_EQ(info.sourceLines(0), lines);  // cached
    EXPECT_EQ(info.sourceLines(1), nullptr);
    EXPECT_EQ(info.sourceLines(2), nullptr);
    std::remove(path);
}

TEST_F(LoaderTest, EmptyDeclarationsStillLoadImportsAndLines) {
    Options o = fullOptions();
    o.imports = true;
    o.importKind = 26;  // a module for a Library class: stepped over here
    ProgramImageBuilder& image = make(o);
    // Drop the declarations: section 3 ends where it starts.
    image.put64(152, image.get64(144));
    ASSERT_TRUE(load(image)) << module.error.c_str();
    EXPECT_EQ(runtime->findClass(nystl::nystring("/Point")), nullptr);
    EXPECT_NE(runtime->debugInfo.findByAddress(0), nullptr);
}

TEST_F(LoaderTest, MisalignedHeapWarnsAndLoads) {
    Options o = fullOptions();
    o.heapPad = 12;  // entries 8 bytes past a 32-byte boundary
    ProgramImageBuilder& image = make(o);
    ASSERT_NE((image.heapTable + 8) % 32, 0u);
    ASSERT_TRUE(load(image)) << module.error.c_str();
    EXPECT_EQ(out, "warning:not align to 32 bytes\n");
    EXPECT_NE(runtime->findClass(nystl::nystring("/Point")), nullptr);
}

// Every damage is refused with a message; none is read outside the image.
TEST_F(LoaderTest, DamagedImagesAreRefused) {
    using Damage = std::function<void(ProgramImageBuilder&)>;
    const std::vector<std::pair<const char*, Damage>> cases = {
        {"section end beyond the image", [](ProgramImageBuilder& i) { i.put64(152, uint64_t(i.size()) + 1); }},
        {"sections out of order", [](ProgramImageBuilder& i) { i.put64(136, 100); }},
        {"unknown declaration record", [](ProgramImageBuilder& i) { i.put32(i.nativeRecord, 77); }},
        {"heap entry count too large", [](ProgramImageBuilder& i) { i.put32(i.heapTable + 4, 1000); }},
        {"heap slot not empty", [](ProgramImageBuilder& i) { i.put64(i.classSlotEntry + 48, 5); }},
        {"class record length disagrees", [](ProgramImageBuilder& i) { i.put64(i.classRecord + 20, 8); }},
        {"class table count too large", [](ProgramImageBuilder& i) { i.put32(i.classRecord + 116 + 4, 0x10000000); }},
        {"class slot outside the heap", [](ProgramImageBuilder& i) { i.put64(i.classRecord + 8, uint64_t(-40)); }},
        {"class published in a class reference slot",
         [](ProgramImageBuilder& i) { i.put64(i.classRecord + 8, uint64_t(int64_t(i.classRefEntry + 32) - int64_t(i.classEnd))); }},
        {"class name outside the image", [](ProgramImageBuilder& i) { i.put64(i.classRecord + 32, 1u << 30); }},
        {"base slot not a heap slot", [](ProgramImageBuilder& i) {
             i.put32(i.classRecord + 4 + 60, 17);
             i.put64(i.classRecord + 8 + 60, 0);
         }},
        {"initialiser outside the image", [](ProgramImageBuilder& i) { i.put64(i.classRecord + 44, 1u << 20); }},
        {"member name outside the image", [](ProgramImageBuilder& i) { i.put64(i.classRecord + 116 + 8 + 4, 1u << 30); }},
        {"class reference to no class record", [](ProgramImageBuilder& i) { i.put64(i.classRefEntry + 32, 8); }},
        {"member class of no class record", [](ProgramImageBuilder& i) {
             // The instance field entry (after the two one-entry method tables) as a nested class.
             uint64_t field = i.classRecord + 116 + 2 * (8 + 64) + 8;
             i.put32(field, 31);
             i.put64(field + 32, 8);
         }},
        {"static tag of no class", [](ProgramImageBuilder& i) { i.put64(i.staticEntry + 32, uint64_t(4000) << 32); }},
        {"static tag beyond the table", [](ProgramImageBuilder& i) {
             i.put64(i.staticEntry + 32, uint64_t(CLS_SYSTEM) << 32 | 23);
         }},
        {"negative static index", [](ProgramImageBuilder& i) {
             i.put64(i.staticEntry + 32, uint64_t(CLS_SYSTEM) << 32 | 0xFFFFFFFFu);
         }},
        {"native method name outside the image", [](ProgramImageBuilder& i) { i.put64(i.nativeRecord + 20, 1u << 30); }},
        {"string pool length too large", [](ProgramImageBuilder& i) { i.put64(i.stringPool + 4, 1u << 30); }},
        {"line table counts too large", [](ProgramImageBuilder& i) { i.put32(i.debugRecord + 20, 0x7fffffff); }},
        {"source name without its NUL", [](ProgramImageBuilder& i) { i.put32(i.debugRecord + 52, 3); }},
        {"import entries beyond the image", [](ProgramImageBuilder& i) { i.put32(i.importEntries - 4, 5000); }},
        {"import name outside the image", [](ProgramImageBuilder& i) { i.put64(i.importEntries + 4, 1u << 30); }},
    };
    for (const auto& [what, damage] : cases) {
        Options o = fullOptions();
        o.imports = true;
        ProgramImageBuilder& image = make(o);
        damage(image);
        LoadedModule refused;
        ctx->code = image.data() + 176;
        testing::internal::CaptureStdout();
        bool ok = ProgramLoader::loadImage(&refused, ctx, runtime, image.data(), image.size());
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(std::string(refused.error.c_str()).rfind("damaged program image: ", 0), 0u)
            << what << ": " << refused.error.c_str();
    }
}

TEST_F(LoaderTest, WrongMagicOrShortImageIsNotLoaded) {
    ProgramImageBuilder& image = make(fullOptions());
    image.b[0] = 'k';
    EXPECT_FALSE(load(image));
    EXPECT_STREQ(module.error.c_str(), "not a program image");
    LoadedModule tiny;
    uint8_t bytes[8] = {'K', 'B', '!', ' '};
    EXPECT_FALSE(ProgramLoader::loadImage(&tiny, ctx, runtime, bytes, sizeof bytes));
}

TEST_F(LoaderTest, ProgramArgumentsBecomeAStringArray) {
    char first[] = "/bin/program", second[] = "two words";
    char* argv[] = {first, second};
    runtime->setProgramArguments(ctx, 2, argv);
    Object* o = programArguments.asObject();
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->isArray());
    auto* array = static_cast<Array*>(o);
    EXPECT_EQ(array->type, VT_STRING);
    EXPECT_EQ(array->fieldRef(0, 0)->integerValue(), 2);
    auto* elements = static_cast<ValueSlot*>(array->arrayData());
    EXPECT_EQ(std::string(elements[0].text(), elements[0].length), "/bin/program");
    EXPECT_EQ(std::string(elements[1].text(), elements[1].length), "two words");
    EXPECT_EQ(elements[2].kind(), VT_VOID);  // the spare element
    clearProgramArguments();
    EXPECT_EQ(programArguments.kind(), VT_VOID);
}

// ---- native imports --------------------------------------------------------------------------------------

TEST_F(LoaderTest, ImportsBindThroughTheLibRetry) {
    Options o = fullOptions();
    o.imports = true;
    o.functions = {"qimport_add", "qimport_twice"};
    ProgramImageBuilder& image = make(o);
    ASSERT_TRUE(load(image)) << module.error.c_str();
    // The module is libqimport.so beside the test program: found after
    // "qimport.so" failed everywhere.
    for (int i = 0; i < 2; ++i) {
        uint8_t* entry = image.data() + image.importEntries + 96 * i;
        int64_t distance;
        std::memcpy(&distance, entry + 40, 8);
        auto* function = reinterpret_cast<int (*)(int, int)>(uintptr_t(entry + 48) + uint64_t(distance));
        EXPECT_EQ(function(20, 22), i == 0 ? 42 : 40);
    }
    EXPECT_EQ(runtime->moduleInitHooks.count, 1u);
    EXPECT_EQ(runtime->moduleExitHooks.count, 1u);
    EXPECT_EQ(runtime->libraryBindingTotal, 2u);
}

// A Library class's module: the class's import operand leads to the module
// record (its length, name and function table), opened when the program asks.
TEST_F(LoaderTest, LibraryClassOpensItsModuleOnRequest) {
    installNativeLibraryServices();
    Options o = fullOptions();
    o.imports = true;
    o.importKind = 26;
    o.classImport = true;
    ProgramImageBuilder& image = make(o);
    ASSERT_TRUE(load(image)) << module.error.c_str();
    Class* point = runtime->findClass(nystl::nystring("/Point"));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->importModuleEntry(), int64_t(uintptr_t(image.data() + image.importModule)));
    EXPECT_EQ(point->moduleHandle(), 0);
    // The module is the one the path names, whatever the record calls it.
    ValueSlot path;
    path.setString("qimport", 7);
    point->loadNativeLibrary(ctx, &path);
    path.clear();
    ASSERT_NE(point->moduleHandle(), 0);
    EXPECT_EQ(runtime->libraryBindingTotal, 1u);
    uint8_t* entry = image.data() + image.importEntries;
    int64_t distance;
    std::memcpy(&distance, entry + 40, 8);
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(uintptr_t(entry + 48) + uint64_t(distance))(1, 2), 3);
    point->unloadNativeLibrary(ctx);
    EXPECT_EQ(point->moduleHandle(), 0);
    std::memcpy(&distance, entry + 40, 8);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(runtime->libraryBindingTotal, 0u);
    nativeLibraryServices = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The process ends with status 1 and the message on standard output.
TEST_F(LoaderTest, MissingFunctionEndsTheProcess) {
    Options o = fullOptions();
    o.imports = true;
    o.functions = {"qimport_add", "qimport_missing"};
    ProgramImageBuilder& image = make(o);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ProgramLoader::loadImage(&module, ctx, runtime, image.data(), image.size());
        },
        testing::ExitedWithCode(1), "无法定位程序输入点 qimport_missing 于动态链接库 qimport 上.");
}

TEST_F(LoaderTest, MissingModuleEndsTheProcessNamingEveryAttempt) {
    Options o = fullOptions();
    o.imports = true;
    o.module = "nosuchmodule";
    ProgramImageBuilder& image = make(o);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ProgramLoader::loadImage(&module, ctx, runtime, image.data(), image.size());
        },
        testing::ExitedWithCode(1),
        "无法启动程序,因为计算机中丢失 nosuchmodule.so:.*/tmp/nosuchmodule.so:.*libnosuchmodule.so:.*"
        "尝试重新安装该程序以解决此问题.");
}

}  // namespace
}  // namespace quarnvm
