// Calls into built-in classes as the image carries them: a call through an
// instance of a built-in class (or a program class implementing a built-in
// interface) goes by the method's instance position, which is the ordinal of
// its key; a static call lands on the method's record, which carries the key
// itself.  The program covers every overload the key order has to tell
// apart (putField four times, both available, both schedule) and the static
// methods that stand between instance ones.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

#include "programgolden.h"

namespace {

const char* const kBuiltinCallsProgram =
    "class Receiver : AsyncInput {\n"
    "    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {\n"
    "        return length > 0;\n"
    "    }\n"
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
    "class Tick : TimerTask {\n"
    "    void run() override { }\n"
    "};\n"
    "bool deliver(AsyncInput input, byte[] data) {\n"
    "    return input.dataArrives(nilptr, 1, data, 0, 2);\n"
    "}\n"
    "void requests(HttpRequest r, Stream s, byte[] data) {\n"
    "    r.putField(\"a\", \"b\", \"c\", \"d\");\n"
    "    r.putField(\"a\", \"b\", \"c\", data);\n"
    "    r.putField(\"a\", \"b\");\n"
    "    r.putField(\"a\", \"b\", \"c\", s);\n"
    "    HttpRequest.removeField(\"a\");\n"
    "    r.setCookie(\"c\");\n"
    "}\n"
    "long streams(StreamSocket socket, Stream s) {\n"
    "    long a = socket.available(true);\n"
    "    long b = socket.available(5, 0);\n"
    "    return a + b + s.available(false) + s.seek(Stream.SeekEnd, 0);\n"
    "}\n"
    "void timers(Timer t) {\n"
    "    Tick task = new Tick();\n"
    "    t.schedule(task, 1);\n"
    "    t.schedule(task, 1, 2);\n"
    "    TimerTask plain = task;\n"
    "    plain.run();\n"
    "}\n"
    "int main(String[] args) {\n"
    "    Process.getId();\n"
    "    InetAddress.getHostInetAddress(\"localhost\");\n"
    "    Stream s = new Memory();\n"
    "    s.close();\n"
    "    return 0;\n"
    "}\n";

constexpr uint64_t builtinKey(uint64_t cls, bool isStatic, uint64_t ordinal) {
    return cls << 48 | (isStatic ? 0x17ull : 0x0eull) << 32 | ordinal;
}

// Each call of the code sections, in order, as the key it reaches: a call
// by position as "position N", a call of a record as the record's key.
// (Right operands are evaluated first, and `new` of a class without a
// constructor calls nothing.)
std::vector<std::string> callTargets(const std::string& code, const std::string& listing) {
    std::vector<std::string> targets;
    std::istringstream lines(code);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(" : call ");
        if (at == std::string::npos) continue;
        unsigned position = 0;
        unsigned long target = 0;
        if (std::sscanf(line.c_str() + at, " : call method ptr [this + %u]", &position) == 1) {
            targets.push_back("position " + std::to_string(position));
        } else if (std::sscanf(line.c_str() + at, " : call offset:0x%lX-", &target) == 1) {
            char head[32];
            std::snprintf(head, sizeof head, "\n0x%08lX-00000000 : ", target);
            size_t record = listing.find(head);
            unsigned long high = 0, ordinal = 0;
            if (record != std::string::npos &&
                std::sscanf(listing.c_str() + record + std::strlen(head), "syscall offset:0x%*X-%lX[%lu]", &high,
                            &ordinal) == 2) {
                char key[32];
                std::snprintf(key, sizeof key, "record %016" PRIx64, uint64_t(high) << 32 | ordinal);
                targets.push_back(key);
            } else {
                targets.push_back("program code");
            }
        }
    }
    return targets;
}

std::string positionOf(uint64_t key) { return "position " + std::to_string(key & 0xffffffff); }
std::string recordOf(uint64_t key) {
    char text[32];
    std::snprintf(text, sizeof text, "record %016" PRIx64, key);
    return text;
}

TEST_F(ProgramGolden, CallsIntoBuiltinClassesCarryTheirKeys) {
    compile(kBuiltinCallsProgram, "-w");
    std::string code = codeListing();
    std::string listing = read("prog.lst");

    const struct {
        const char* call;
        std::string target;
    } expected[] = {
        {"AsyncInput.dataArrives", positionOf(builtinKey(21, false, 2))},
        {"HttpRequest.putField(name, alias, fieldType, path)", positionOf(builtinKey(20, false, 2))},
        {"HttpRequest.putField(name, fieldName, fieldType, data)", positionOf(builtinKey(20, false, 3))},
        {"HttpRequest.putField(name, value)", positionOf(builtinKey(20, false, 4))},
        {"HttpRequest.putField(name, fieldName, fieldType, stream)", positionOf(builtinKey(20, false, 5))},
        {"HttpRequest.removeField", recordOf(builtinKey(20, true, 2))},
        {"HttpRequest.setCookie", positionOf(builtinKey(20, false, 6))},
        {"StreamSocket.available(bwait)", positionOf(builtinKey(39, false, 5))},
        {"StreamSocket.available(timemillis, flags)", positionOf(builtinKey(39, false, 8))},
        {"Stream.seek", positionOf(builtinKey(33, false, 2))},
        {"Stream.available", positionOf(builtinKey(33, false, 5))},
        {"Timer.schedule(task, delay)", positionOf(builtinKey(37, false, 1))},
        {"Timer.schedule(task, delay, period)", positionOf(builtinKey(37, false, 2))},
        {"TimerTask.run", positionOf(builtinKey(38, false, 0))},
        {"Process.getId", recordOf(builtinKey(43, true, 0))},
        {"InetAddress.getHostInetAddress", recordOf(builtinKey(41, true, 0))},
        {"Stream.close", positionOf(builtinKey(33, false, 6))},
    };
    std::vector<std::string> targets = callTargets(code, listing);
    ASSERT_EQ(targets.size(), std::size(expected)) << code;
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i], expected[i].target) << expected[i].call;

    // The program classes' method tables: each override in the place of the
    // interface method it implements, the others left to the interface.
    std::string tables;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(" : DYNAMIC_METHOD ");
        if (at != std::string::npos && line.find(" path:[") != std::string::npos) tables += line.substr(at + 3) + "\n";
    }
    EXPECT_NE(tables.find("DYNAMIC_METHOD 2 path:[/bool#C@/Receiver/dataArrives("), std::string::npos) << tables;
    EXPECT_NE(tables.find("DYNAMIC_METHOD 0 path:[/void#C@/AsyncInput/notify("), std::string::npos) << tables;

    std::string calls;
    for (const std::string& target : targets) calls += target + "\n";
    compareGolden("builtin_calls", code + "\ncalls:\n" + calls + "\nprogram class tables:\n" + tables);
}

// The built-in interfaces' methods are abstract, but the runtime gives each
// a body (a native that does nothing): brask makes a class that leaves
// some of them to the interface with `new`, and still refuses one that
// leaves a method of a program's own interface, naming only that method.
TEST_F(ProgramGolden, NewOfAClassLeavingBuiltinInterfaceMethodsIsAccepted) {
    const char* receiver =
        "class Receiver : AsyncInput {\n"
        "    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {\n"
        "        return true;\n"
        "    }\n"
        "};\n";
    int status = -1;
    std::string out = tryCompile(std::string(receiver) +
                                     "int main(String[] args) { AsyncInput input = new Receiver(); return 0; }\n",
                                 &status, "-w");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("不能被实例化"), std::string::npos) << out;

    out = tryCompile("class Shape : AsyncInput { int area(); };\n"
                     "class Square : Shape { };\n"
                     "int main(String[] args) { Square s = new Square(); return 0; }\n",
                     &status, "-w");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("不能被实例化,因为下列方法是抽象的"), std::string::npos) << out;
    EXPECT_NE(out.find("area"), std::string::npos) << out;
    EXPECT_EQ(out.find("/AsyncInput/"), std::string::npos) << out;
}

// Results typed by the declarations can be used as their classes: the
// attribute of a node is a node, the hosts of a name are addresses, an
// entry's file is a ZipFile, and a constant is an int.
TEST_F(ProgramGolden, DeclaredResultsAreUsableAsTheirTypes) {
    compile("int main(String[] args) {\n"
            "    KDomNode doc = new KDomNode(\"<a b='1'/>\");\n"
            "    KDomNode attr = doc.child(\"a\").attribute();\n"
            "    String text = attr.getName() + attr.getValue();\n"
            "    KDomNode other = attr.next(\"c\");\n"
            "    InetAddress[] hosts = InetAddress.getHostInetAddress(\"localhost\");\n"
            "    int port = hosts[0].getPort();\n"
            "    Unsi engine = new Unsi();\n"
            "    String where = engine.getRemoteInetAddress(1).getAddressString();\n"
            "    AsyncOutput output = engine.getAsyncDirectOutput();\n"
            "    ZipArchive archive = new ZipArchive();\n"
            "    ZipEntry entry = archive.findEntry(\"x\");\n"
            "    ZipFile file = entry.getFile();\n"
            "    ZipEntry made = new ZipEntry();\n"
            "    StreamSocket peer = new StreamSocket().accept();\n"
            "    int seek = StreamSocket.SeekEnd + Crypto.ZerosPadding + HttpRequest.PROXY_SOCKS4A;\n"
            "    return port + seek;\n"
            "}\n",
            "-w");
    // A name is found only as the declaration spells it.
    int status = -1;
    std::string out = tryCompile("int main(String[] args) { long h = Crypto.MD5Init(); return 0; }\n", &status, "-w");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("找不到对象:MD5Init"), std::string::npos) << out;
    compile("int main(String[] args) { long h = Crypto.Md5Init(); Crypto.MD5Final(h); return 0; }\n", "-w");
}

}  // namespace
