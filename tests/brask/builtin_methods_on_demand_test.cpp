// The built-in classes' methods declared on first use, as brask does, or
// all at once with their classes: the same image byte for byte (but for
// the build time) and the same messages, for programs that look into many
// built-in classes in many ways, fail on a built-in call, or warn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "builddriver.h"
#include "builtindecls.h"
#include "nyinit.h"
#include "nylog.h"
#include "variant.h"

namespace ondemandtest {

std::string& consoleText() {
    static std::string text;
    return text;
}
int capturePrint(const char* text) {
    consoleText().append(text);
    return 1;
}
int captureWrite(const char* bytes, uint64_t count) {
    consoleText().append(bytes, count);
    return int(count);
}

class BuiltinMethodsOnDemand : public ::testing::Test {
protected:
    std::string dir;
    nyCompilerLogcat logcat;
    void SetUp() override {
        nystl::nystl_init(false, false);
        installCommandLineVariant();
        setBuiltinRegistry(declareBuiltinClasses);
        nystl::log_add_listener(&logcat);
        set_console_print_hook(capturePrint);
        set_console_write_hook(captureWrite);
        char tmpl[] = "/tmp/quarn-ondemand-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        setBuiltinMethodsOnDemand(false);
        set_console_print_hook(nullptr);
        set_console_write_hook(nullptr);
        nystl::log_remove_listener(&logcat);
        installLanguageServiceVariant();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    struct Build {
        bool ok;
        std::string image;
        std::string messages;
    };
    Build build(const std::string& path, bool onDemand) {
        setBuiltinMethodsOnDemand(onDemand);
        consoleText().clear();
        CompileOptions options;
        options.inputFiles.push_back(nystl::nystring(path.c_str()));
        nystl::nyByteStream image;
        Build b;
        b.ok = compileToStream(image, options);
        b.image.assign(reinterpret_cast<const char*>(image.data), size_t(image.dataSize));
        // The header's build time is the one byte range two builds differ in.
        constexpr size_t kBuildTime = 36, kBuildTimeEnd = 44;
        if (b.image.size() >= kBuildTimeEnd) b.image.replace(kBuildTime, kBuildTimeEnd - kBuildTime, 8, '\0');
        b.messages = consoleText();
        return b;
    }
};

struct Program {
    const char* name;
    bool compiles;
    const char* text;
};

const Program kPrograms[] = {
    {"hello", true,
     "int main(String[] args) {\n"
     "    _system_.consoleWrite(\"Hello, world\\n\");\n"
     "    return 0;\n"
     "}\n"},
    // String methods, its operators and static methods; a literal that is
    // the text of a built-in method's name resource shares that resource.
    {"strings", true,
     "int main(String[] args) {\n"
     "    String s = \"a,b,c\";\n"
     "    String[] parts = s.split(\",\");\n"
     "    int n = s.length() + s.indexOf(\"b\") + parts.length;\n"
     "    String t = s + 5 + 'c' + true + 2.5;\n"
     "    char c = s.charAt(0);\n"
     "    _system_.consoleWrite(t.upper() + String.format(\"%d\", n) + c + \"/int#C@/String#C/length()\\n\");\n"
     "    return n > 3 ? 0 : 1;\n"
     "}\n"},
    // Constants and static methods, a program exception class and catches.
    {"math_exceptions", true,
     "class Failure : Exception {\n"
     "    Failure(String m) { super(m); }\n"
     "};\n"
     "double area(double r) { return Math.PI * r * r; }\n"
     "int main(String[] args) {\n"
     "    int code = Math.abs(-3);\n"
     "    try {\n"
     "        if (area(2.0) > 12.0) throw new Failure(\"big\");\n"
     "    } catch (Failure f) {\n"
     "        _system_.consoleWrite(f.getMessage() + \"\\n\");\n"
     "    } catch (IndexOutOfBoundsException e) {\n"
     "        code = 9;\n"
     "    }\n"
     "    return _system_.currentTimeMillis() > 0 ? code - 3 : 1;\n"
     "}\n"},
    // A program class inheriting a built-in one's constructor and methods.
    {"inherited_constructor", true,
     "class Failure : Exception {\n"
     "};\n"
     "int main(String[] args) {\n"
     "    Exception e = new Failure();\n"
     "    return e.getErrorCode();\n"
     "}\n"},
    // Generic classes, a nested class, classes implementing built-in
    // interfaces, and calls through the interfaces.
    {"collections_interfaces", true,
     "class Tick : TimerTask {\n"
     "    int count;\n"
     "    void run() override { count = count + 1; }\n"
     "};\n"
     "class Memory : Stream {\n"
     "    int read(byte[] buffer, int pos, int length) override { return 0; }\n"
     "    int write(byte[] buffer, int pos, int length) override { return length; }\n"
     "    long seek(int type, long pos) override { return pos; }\n"
     "    long getPosition() override { return 0; }\n"
     "    long length() override { return 0; }\n"
     "    long available(bool bwait) override { return 0; }\n"
     "    void close() override { }\n"
     "};\n"
     "int main(String[] args) {\n"
     "    Map<String, int> m = new Map<String, int>();\n"
     "    m.put(\"one\", 1);\n"
     "    List<String> l = new List<String>();\n"
     "    l.add(\"x\");\n"
     "    Vector<int> v = new Vector<int>();\n"
     "    v.add(3);\n"
     "    Pattern p = new Pattern(\"a+\");\n"
     "    Pattern.Result r = p.match(\"aa\", 0);\n"
     "    Tick t = new Tick();\n"
     "    TimerTask task = t;\n"
     "    task.run();\n"
     "    Stream s = new Memory();\n"
     "    long at = s.seek(Stream.SeekEnd, 0);\n"
     "    JsonObject json = new JsonObject();\n"
     "    _system_.consoleWrite(\"\" + m.get(\"one\") + l.size() + v.size() + t.count + at + r.length() + \"\\n\");\n"
     "    return 0;\n"
     "}\n"},
    // A built-in call no method fits: the candidates are listed with their
    // full names and parameters.
    {"no_fitting_method", false,
     "int main(String[] args) {\n"
     "    String s = \"abc\";\n"
     "    int n = s.indexOf(true, true, true);\n"
     "    return n;\n"
     "}\n"},
    {"unknown_static_method", false,
     "int main(String[] args) {\n"
     "    return Math.nosuch(1) + Crypto.nosuch();\n"
     "}\n"},
    // A program class with a member named like built-in ones, and unused
    // symbols' warnings.
    {"program_class", true,
     "class Holder {\n"
     "    int length;\n"
     "    int format(String s) { return length + s.length(); }\n"
     "};\n"
     "int main(String[] args) {\n"
     "    int unused = 3;\n"
     "    Holder h = new Holder();\n"
     "    return h.format(\"x\") - 1;\n"
     "}\n"},
};

TEST_F(BuiltinMethodsOnDemand, SameImageAndMessagesAsDeclaringEveryMethodAtOnce) {
    for (const Program& p : kPrograms) {
        const std::string path = dir + "/" + p.name + ".brs";
        std::ofstream(path, std::ios::binary) << p.text;
        const Build atOnce = build(path, false);
        const Build onDemand = build(path, true);
        EXPECT_EQ(atOnce.ok, p.compiles) << p.name << "\n" << atOnce.messages;
        EXPECT_EQ(onDemand.ok, atOnce.ok) << p.name;
        EXPECT_EQ(onDemand.messages, atOnce.messages) << p.name;
        EXPECT_EQ(onDemand.image.size(), atOnce.image.size()) << p.name;
        EXPECT_TRUE(onDemand.image == atOnce.image) << p.name;
        if (p.compiles) {
            EXPECT_GT(atOnce.image.size(), 40000u) << p.name;
        }
    }
}

}  // namespace ondemandtest
