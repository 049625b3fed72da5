// Native import declarations compiled from source text: the modules and
// their functions, the static methods of a class's import table, the
// diagnostics, the glue text of each function, the native import record in
// the written image, and the glue files that "-gs" writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "builtinhandles.h"
#include "functionobject.h"
#include "nativeglue.h"
#include "program_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Compiles one or more import sources per test and looks at the modules, messages and image that
// come out. A test may call build() repeatedly, as the table-driven ones do, and each call begins
// with a fresh program.
class NativeImports : public ProgramTest {
protected:
    // Counts the builds of this test: zero means the state from SetUp() is still unused, and the
    // count also numbers the source names.
    int compiled = 0;

    void build(const std::string& source) {
        // The first call keeps what SetUp() prepared; later calls replace it, so modules of the
        // previous source cannot show up in the next one. The count is already raised when the
        // name is formed, hence "n1.brs" for the first build.
        if (compiled++) {
            TearDown();
            SetUp();
        }
        log.records.clear();
        compile(source, ("n" + std::to_string(compiled) + ".brs").c_str());
    }
    // Compiles the source and gives only its first error, so follow-up errors do not matter.
    // Without errors the answer is "", which fails a case that expects a message.
    std::string firstError(const std::string& source) {
        build(source);
        Lines errors = messages(MSG_ERROR);
        return errors.empty() ? "" : errors[0];
    }
    // Gives nullptr past the last module. Callers dereference the answer directly, so they assert
    // the module count first.
    ImportModule* module(uint64_t i) {
        return i < context->imports->modules.count ? context->imports->modules.data[i] : nullptr;
    }
    // Copies by length and not up to a NUL, so a stray NUL inside a name or glue text would make
    // the comparison fail.
    static std::string text(const nystl::nystring& s) { return std::string(s.c_str(), s.length); }
};

// Several conventions and every native type.
const char kLibrary[] =
    "import \"mylib.dylib\" {\n"
    "  int cdecl add(int a, int b);\n"
    "  void stdcall note(String msg, double d, bool flag);\n"
    "  long fastcall pack(byte, char c, long);\n"
    "  Pointer pascal raw(ObjectPtr p, Object o, Pointer q);\n"
    "};\n";

// The glue expected for kLibrary, compared byte for byte and in the order of declaration. Nameless
// parameters are numbered by their place in the list: in pack the first and third become arg0 and
// arg2, and there is no arg1 because c has a name.
const char kGlue[] =
    "KNLEXPORT kint KI_CDECL add(kint a, kint b){\n\t\n\t\n\t\n}\n\n"
    "KNLEXPORT void KI_STDCALL note(kstring msg, double d, kbool flag){\n\t\n\t\n\t\n}\n\n"
    "KNLEXPORT klong KI_FASTCALL pack(kbyte arg0, kchar c, klong arg2){\n\t\n\t\n\t\n}\n\n"
    "KNLEXPORT void * KI_PASCAL raw(kptr p, KObject * o, void * q){\n\t\n\t\n\t\n}\n\n";

TEST_F(NativeImports, ModuleFunctionsAndGlueText) {
    build(kLibrary);
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    ASSERT_EQ(context->imports->modules.count, 1u);
    ImportModule* m = module(0);
    EXPECT_EQ(text(m->name), "mylib.dylib");
    EXPECT_EQ(m->tableKind, uint32_t(TABLE_IMPORT_MODULE));
    ASSERT_EQ(m->members.count, 4u);
    EXPECT_EQ(text(m->stubText), kGlue);

    // Index 2 is the third function declared. The cast gives nullptr if the member is of another
    // type, so the assertion after it guards the calls below.
    const ImportedFunction* pack = dynamic_cast<const ImportedFunction*>(m->members.data[2].get());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->opcode, OP_NATIVE_CALL);
    EXPECT_EQ(pack->operand(0).kind, OPK_REGISTER);
    // The conventions are stored as numbers: fastcall is 2 here, while the image record further
    // down shows 0 for cdecl and 1 for stdcall.
    EXPECT_EQ(pack->callingConvention(), 2);
    // Nameless parameters get generated names, so they cannot clash.
    EXPECT_EQ(text(pack->param(0)->name()), "$UNUSED_PARAM_0");
    // The number is the parameter's position, not a count of the nameless ones: this is the second
    // nameless parameter, yet it gets 2.
    EXPECT_EQ(text(pack->param(2)->name()), "$UNUSED_PARAM_2");
    EXPECT_TRUE(messages(MSG_WARNING).empty()) << ::testing::PrintToString(messages(MSG_WARNING));
}

TEST_F(NativeImports, StubOfAnUnknownConventionAndType) {
    // Neither comes from source text (the grammar knows only the four
    // keywords and the native types): a convention without a macro, a type
    // without a C name.
    ImportedFunction* f = new ImportedFunction();
    registerLiveObject(f);
    ObjectHandle<IRObject> handle(f);
    f->setName(nystl::nystring("odd"));
    f->setType(ObjectHandle<IRObject>(builtinVoidClass));
    // With -1 no macro is written at all, so the return type is followed directly by the
    // function's name.
    f->setCallingConvention(-1);
    // The placeholder for a type without a C name replaces the whole parameter: the name "s" does
    // not appear in the expected text either.
    IRObject* s = new IRObject("s", KIND_VARIABLE, ObjectHandle<IRObject>(builtinShortClass));
    registerLiveObject(s);
    f->addParameter(ObjectHandle<IRObject>(s));
    EXPECT_EQ(text(context->nativeStubText(handle)), "KNLEXPORT void odd(unknows){\n\t\n\t\n\t\n}\n\n");
    // An empty handle is valid input and yields empty text.
    EXPECT_EQ(text(context->nativeStubText(ObjectHandle<IRObject>())), "");
}

TEST_F(NativeImports, SharedModulesAndRepeatedFunctions) {
    // One module per library, in the order of first declaration; the same
    // function twice is one entry but its glue is written twice; another
    // parameter list is an overload of its own.
    build("import \"b.so\" { int cdecl f(int x); };\n"
          "import \"a.so\" { int cdecl g(); };\n"
          "import \"b.so\" { int cdecl f(int y); int cdecl f(long y); };\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // Three import blocks give two modules, because the second "b.so" block adds to the module the
    // first one made.
    ASSERT_EQ(context->imports->modules.count, 2u);
    EXPECT_EQ(text(module(0)->name), "b.so");
    EXPECT_EQ(text(module(1)->name), "a.so");
    // Three declarations leave two entries: f(int y) matches f(int x), since parameter names do
    // not tell functions apart, while f(long y) differs in type.
    EXPECT_EQ(module(0)->members.count, 2u);
    const std::string glue = text(module(0)->stubText);
    EXPECT_NE(glue.find("f(kint x)"), std::string::npos);
    EXPECT_NE(glue.find("f(kint y)"), std::string::npos);
    EXPECT_NE(glue.find("f(klong y)"), std::string::npos);
}

TEST_F(NativeImports, ImportTableOfAClass) {
    build("class Foo { import { int cdecl h(int a); void cdecl k(); }; };");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    ASSERT_EQ(context->imports->modules.count, 1u);
    ImportModule* m = module(0);
    EXPECT_EQ(m->tableKind, uint32_t(TABLE_DYNAMIC_IMPORT_MODULE));
    ClassObject* foo = nullptr;
    // The class is searched for by name, so the test does not depend on its place among the
    // declarations. Objects that are not classes give a null cast and are skipped.
    for (uint64_t i = 0; i < context->declarationCode->count && !foo; ++i) {
        ClassObject* c = dynamic_cast<ClassObject*>(context->declarationCode->data[i].get());
        if (c && text(c->name()) == "Foo") foo = c;
    }
    ASSERT_NE(foo, nullptr);
    // A class's table names no library, so the module's name is derived from the full name of the
    // class.
    EXPECT_EQ(text(m->name), "$library_" + text(foo->fullName()));
    // The class refers to its module through an operand that targets the marker of the module's
    // record.
    EXPECT_EQ(foo->importTableOperand()->target.get(), m->recordMarker.get());
    // One static method per function, jumping to the imported function.
    ASSERT_EQ(foo->staticMethods->members.count, 2u);
    // Methods and imported functions are in the same order here, so method 0 must jump to member
    // 0.
    IRObject* h = foo->staticMethods->members.data[0].get();
    EXPECT_TRUE(h->isStatic());
    EXPECT_EQ(h->opcode, OP_JMP);
    EXPECT_EQ(h->operand(0).target.get(), m->members.data[0].get());
    // Functions of a class are not found by name through the import table.
    context->clearResults();
    // The results were cleared just before, so a count of zero shows that this lookup added
    // nothing.
    context->imports->lookupName(context, nystl::nystring("h"), AstNode());
    EXPECT_EQ(context->resultCount(), 0u);
}

// The last case is stricter than a named library: repeating h(int) inside a class is an error,
// whereas the repeated f(int) of "b.so" above is accepted.
TEST_F(NativeImports, Diagnostics) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"import { int cdecl h(); };", "动态导入表只能在类中声明"},
        {"import \"l.so\" { int cdecl f(short s); };", "本地调用函数参数的类型错误"},
        {"import \"l.so\" { short cdecl f(int s); };", "本地函数返回值的类型错误"},
        {"import \"l.so\" { int cdecl f(int a, long a); };", "相同命名的参数已存在"},
        {"class Foo { import { int cdecl h(int a); int cdecl h(int b); }; };", "方法无法重载,相同的方法已经存在"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstError(c.source), c.error) << c.source;
}

// What counts is the position in the parameter list, not the number of doubles. In the last case e
// and f are the first two doubles but stand fifth and sixth, so both draw a warning; an int in
// fifth place draws none.
TEST_F(NativeImports, DoublesBeyondTheFourth) {
    const struct {
        const char* source;
        size_t warnings;
    } cases[] = {
        {"import \"l.so\" { void cdecl f(double a, double b, double c, double d); };", 0},
        {"import \"l.so\" { void cdecl f(double a, double b, double c, double d, int e); };", 0},
        {"import \"l.so\" { void cdecl f(double a, double b, double c, double d, double e); };", 1},
        {"import \"l.so\" { void cdecl f(int a, int b, int c, int d, double e, double f); };", 2},
    };
    for (const auto& c : cases) {
        build(c.source);
        Lines warnings = messages(MSG_WARNING);
        EXPECT_EQ(warnings.size(), c.warnings) << c.source;
        for (const std::string& w : warnings)
            EXPECT_EQ(w, "第四个以后的 double 型参数可能因平台差异导致数值传递不正确") << c.source;
    }
}

TEST_F(NativeImports, RecordInTheImage) {
    build("import \"libz.so\" { int cdecl crc(int seed, String data); double stdcall mix(long a, bool b); };\n"
          "import \"m\" { };\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    std::string image = writeImage(true);
    // The import record fills the space between these two offsets, both read from the image.
    const uint64_t at = u64(image, IMAGE_RESOURCES_END);
    const uint64_t end = u64(image, IMAGE_IMPORTS_END);
    // Size of one module: 12 bytes for its length (8) and name length (4), the name, 8 for kind
    // and function count, then 96 per function. "libz.so" with two functions takes 12 + 7 + 8 +
    // 192 = 219 bytes, and "m" without functions takes 21.
    const uint64_t first = 12 + 7 + 8 + 2 * 96;
    const uint64_t second = 12 + 1 + 8;
    // The 8 extra bytes are the record's kind and its module count, so the whole is 8 + 219 + 21 =
    // 248 bytes.
    ASSERT_EQ(end - at, 8 + first + second);
    EXPECT_EQ(u32(image, at), 155u);
    EXPECT_EQ(u32(image, at + 4), 2u);
    uint64_t p = at + 8;
    // The stored length includes its own eight bytes, so adding it to p leads straight to the next
    // module.
    EXPECT_EQ(u64(image, p), first);
    EXPECT_EQ(u32(image, p + 8), 7u);
    EXPECT_EQ(image.substr(p + 12, 7), "libz.so");
    // The name has no NUL and no padding after it, so the kind follows at once, at 12 + 7 = 19.
    EXPECT_EQ(u32(image, p + 19), uint32_t(TABLE_IMPORT_MODULE));
    EXPECT_EQ(u32(image, p + 23), 2u);
    // Each entry's value slot: NATIVE_CALL with its register operand, then
    // the call block (convention, parameter count, return code, parameter
    // codes).
    const struct {
        // For crc: cdecl 0, two parameters, int result 4, then int 4 and String 12. For mix:
        // stdcall 1, two parameters, double result 6, then long 8 and bool 4, the same code as
        // int.
        uint8_t block[5];
    } calls[] = {{{0, 2, 4, 4, 12}}, {{1, 2, 6, 8, 4}}};
    for (uint64_t e = 0; e < 2; ++e) {
        // Entries begin after the 27 bytes of module header, and the value slot lies 32 bytes into
        // each. For the second entry that is p + 27 + 96 + 32 = p + 155.
        const uint64_t slot = p + 27 + 96 * e + 32;
        EXPECT_EQ(u32(image, slot), uint32_t(OP_NATIVE_CALL)) << e;
        EXPECT_EQ(u32(image, slot + 4), uint32_t(OPK_REGISTER)) << e;
        EXPECT_EQ(image.substr(slot + 16, 5), std::string(reinterpret_cast<const char*>(calls[e].block), 5)) << e;
    }
    p += first;
    // A module without functions still gets its record, with a count of zero.
    EXPECT_EQ(u64(image, p), second);
    EXPECT_EQ(u32(image, p + 8), 1u);
    EXPECT_EQ(image.substr(p + 12, 1), "m");
    EXPECT_EQ(u32(image, p + 13), uint32_t(TABLE_IMPORT_MODULE));
    EXPECT_EQ(u32(image, p + 17), 0u);
}

// ---- the glue files --------------------------------------------------------------------------

class GlueFiles : public ::testing::Test {
protected:
    // A new temporary directory for each test, made in SetUp() and removed with all its contents
    // in TearDown().
    std::string dir;
    void SetUp() override {
        // This must be a writable array, because mkdtemp replaces the six X's in place.
        char tmpl[] = "/tmp/quarn-glue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_console_write_hook(nullptr);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0); }
    // A file that cannot be opened also reads as "", so this alone cannot tell a missing file from
    // an empty one.
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// Only the last suffix is dropped, so "my.lib.so" keeps "my.lib". Slashes become underscores in
// the generated name of a class's table, but a library name containing a slash, a backslash or
// ".." is refused.
TEST_F(GlueFiles, FileNamesAndPaths) {
    const struct {
        const char* module;
        uint32_t kind;
        const char* file;  // "" when the name is refused
    } cases[] = {
        {"mylib.dylib", TABLE_IMPORT_MODULE, "mylib.cpp"},
        {"mylib", TABLE_IMPORT_MODULE, "mylib.cpp"},
        {"my.lib.so", TABLE_IMPORT_MODULE, "my.lib.cpp"},
        {"$library_/pk/Foo", TABLE_DYNAMIC_IMPORT_MODULE, "$library__pk_Foo.cpp"},
        {"../evil.so", TABLE_IMPORT_MODULE, ""},
        {"/usr/lib/libm.so", TABLE_IMPORT_MODULE, ""},
        {"sub\\x.so", TABLE_IMPORT_MODULE, ""},
        {"a..b", TABLE_IMPORT_MODULE, ""},
        {"", TABLE_IMPORT_MODULE, ""},
    };
    for (const auto& c : cases) {
        ImportModule m(c.kind);
        m.name.init_cstr(c.module);
        nystl::nystring file;
        const bool ok = glueFileName(m, file);
        EXPECT_EQ(ok, c.file[0] != 0) << c.module;
        if (ok) {
            EXPECT_EQ(std::string(file.c_str()), c.file) << c.module;
        }
    }
    const nystl::nystring file("x.cpp");
    // Exactly one slash joins the parts, whatever separators end the directory; the third case
    // ends in two backslashes. An empty directory adds no slash, otherwise the file would land in
    // the root.
    EXPECT_EQ(std::string(glueFilePath(nystl::nystring("out/"), file).c_str()), "out/x.cpp");
    EXPECT_EQ(std::string(glueFilePath(nystl::nystring("out"), file).c_str()), "out/x.cpp");
    EXPECT_EQ(std::string(glueFilePath(nystl::nystring("out\\\\"), file).c_str()), "out/x.cpp");
    EXPECT_EQ(std::string(glueFilePath(nystl::nystring(), file).c_str()), "x.cpp");
}

TEST_F(GlueFiles, WritesEveryModuleAndReportsFailures) {
    ImportTable table;
    ImportModule* good = table.findOrAddModule(nystl::nystring("good.so"), TABLE_IMPORT_MODULE);
    good->stubText.init_cstr("KNLEXPORT void f(){\n\t\n\t\n\t\n}\n\n");
    // A module without glue text still gets a file, holding just the two includes.
    table.findOrAddModule(nystl::nystring("empty"), TABLE_IMPORT_MODULE);
    EXPECT_TRUE(writeNativeStubFile(table, nystl::nystring(dir.c_str())));
    EXPECT_EQ(read(dir + "/good.cpp"),
              "#include <stdint.h>\n#include <knl.h>\n\n\nKNLEXPORT void f(){\n\t\n\t\n\t\n}\n\n");
    EXPECT_EQ(read(dir + "/empty.cpp"), "#include <stdint.h>\n#include <knl.h>\n\n\n");

    // A name that leaves the directory is refused and nothing is written
    // outside; a directory that does not exist fails; both make the answer
    // false while the other modules are still written.
    ImportTable bad;
    bad.findOrAddModule(nystl::nystring("../escape.so"), TABLE_IMPORT_MODULE);
    bad.findOrAddModule(nystl::nystring("fine.so"), TABLE_IMPORT_MODULE);
    // The extra level keeps the test contained: "../escape.so" taken from here would end up in
    // dir, which TearDown() removes.
    const std::string inner = dir + "/inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    EXPECT_FALSE(writeNativeStubFile(bad, nystl::nystring(inner.c_str())));
    EXPECT_NE(access((dir + "/escape.cpp").c_str(), F_OK), 0);
    // The refused module comes first in the table, so this file shows that writing goes on after a
    // refusal.
    EXPECT_EQ(access((inner + "/fine.cpp").c_str(), F_OK), 0);
    EXPECT_FALSE(writeNativeStubFile(table, nystl::nystring((dir + "/missing").c_str())));
    table.clearLinks();
    bad.clearLinks();
}

}  // namespace
