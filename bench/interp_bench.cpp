// The interpreter against Lua 5.4 and Python 3 on four small programs:
// fib(30), a counted loop of 10^8 iterations, a loop that increments a field
// and a loop that calls a method.  The quarn side runs code assembled here
// with the instructions the compiler emits for these programs (a counted
// `for` becomes JLOOP, a call pushes its arguments and calls, a method call
// on an object brackets the call with "pushload this," and "pop this"), in
// the release form of the run loop (the one brvm uses) and in the debug form
// (brvmd's, no debugger attached).  The peers run the same programs as
// scripts in one go.  Prints each time and the ratios.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "code_assembler.h"
#include "program_image.h"
#include "context.h"
#include "instance.h"
#include "nativeregistry.h"
#include "vmclass.h"
#include "vmruntime.h"

using namespace quarnvm;
using namespace quarnasm;

namespace {

constexpr int FIB_N = 30;
constexpr int64_t LOOP_N = 100000000;
constexpr int64_t OBJECT_N = 10000000;

struct Program {
    const char* name;
    std::vector<uint8_t> code;
    int64_t expect;  // the low 32 bits of register 0 afterwards
    bool withObject;
};

// int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
// fib(30);
Program fibProgram() {
    CodeAssembler a;
    int fib = a.label(), recurse = a.label(), exit = a.label();
    a.emit(OP_PUSH_INT, {imm(FIB_N)});
    a.emit(OP_CALL, {to(fib), lng(1)});
    a.emit(OP_EXIT);
    a.bind(fib);
    a.emit(OP_CHECKESP, {lng(2)});
    a.emit(OP_CMP, {stack(0), imm(2)});
    a.emit(OP_JNB, {to(recurse)});
    a.emit(OP_MOV, {reg(0), stack(0)});
    a.emit(OP_JMP, {to(exit)});
    a.bind(recurse);
    a.emit(OP_SUB, {stack(0), imm(1)});
    a.emit(OP_PUSH_INT, {reg(0)});
    a.emit(OP_CALL, {to(fib), lng(1)});
    a.emit(OP_MOV, {stack(1), reg(0)});
    a.emit(OP_SUB, {stack(0), imm(2)});
    a.emit(OP_PUSH_INT, {reg(0)});
    a.emit(OP_CALL, {to(fib), lng(1)});
    a.emit(OP_ADD, {stack(1), reg(0)});
    a.emit(OP_JMP, {to(exit)});
    a.bind(exit);
    a.emit(OP_RET);
    return {"fib(30)", a.finish(), 832040, false};
}

// A counted loop around `body`, with the loop variable in slot `var`.
void countedLoop(CodeAssembler& a, int32_t var, int64_t n, void (*body)(CodeAssembler&)) {
    int done = a.label(), ret = a.label();
    a.emit(OP_MOV, {stack(var), imm(0)});
    a.emit(OP_JLOOP, {stack(var), imm(int32_t(n)), cond(2), stack(var), cond(1), to(done), to(ret)});
    body(a);
    a.emit(OP_JSPIN);
    a.emit(OP_JBREAK);
    a.emit(OP_JCONTINUE);
    a.bind(ret);
    a.emit(OP_JRET);
    a.bind(done);
}

// long s = 0; for (int i = 0; i < 100000000; i++) s += i;
Program loopProgram() {
    CodeAssembler a;
    a.emit(OP_CHECKESP, {lng(2)});
    a.emit(OP_MOV, {stack(1), lng(0)});
    countedLoop(a, 0, LOOP_N, [](CodeAssembler& c) { c.emit(OP_ADDM, {stack(1), stack(0)}); });
    a.emit(OP_MOV, {reg(0), stack(1)});
    a.emit(OP_EXIT);
    return {"loop 10^8", a.finish(), int64_t(uint32_t(uint64_t(LOOP_N * (LOOP_N - 1) / 2))), false};
}

// for (int i = 0; i < N; i++) o.n++;   (o in slot 0)
Program fieldProgram() {
    CodeAssembler a;
    a.emit(OP_CHECKESP, {lng(2)});
    countedLoop(a, 1, OBJECT_N, [](CodeAssembler& c) { c.emit(OP_BINC_PROP, {stack(0), imm(0), imm(0)}); });
    a.emit(OP_MEMBER, {stack(0), imm(0), imm(0)});
    a.emit(OP_EXIT);
    return {"field ++ 10^7", a.finish(), OBJECT_N, true};
}

// class C { int n; void inc() { n++; } }   for (...) o.inc();
// The method's code follows the main code; method 0 of the class is set to it.
Program callProgram(int* methodLabel, CodeAssembler& a) {
    a.emit(OP_CHECKESP, {lng(2)});
    countedLoop(a, 1, OBJECT_N, [](CodeAssembler& c) {
        c.emit(OP_PUSHLOAD_THIS_OPERAND, {stack(0)});
        c.emit(OP_CALL, {method(0, 0), lng(0)});
        c.emit(OP_POP_THIS);
    });
    a.emit(OP_MEMBER, {stack(0), imm(0), imm(0)});
    a.emit(OP_EXIT);
    *methodLabel = a.here();
    a.emit(OP_CHECKESP, {lng(0)});
    a.emit(OP_BINC, {member(0, 0)});
    a.emit(OP_RET);
    return {"method call 10^7", a.finish(), OBJECT_N, true};
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the program once in a fresh runtime; -1 when the result is wrong.
double runQuarn(Program& p, int64_t methodOffset, bool debugLoop) {
    auto* runtime = new VMRuntime;
    runtime->init("/tmp/bench");
    runtime->setNativeResolver(&NativeRegistry::find);
    Context* ctx = runtime->newContext();
    ThreadAttachGuard::setCurrent(ctx);
    bindBuiltinClasses(runtime, ctx);
    initCompareTables();
    Class* cls = nullptr;
    if (p.withObject) {
        cls = runtime->newClassObject();
        cls->name.assign_bytes("C", 1);
        cls->instanceMethods = new MethodTable;
        cls->instanceMethods->init();
        cls->staticMethods = new MethodTable;
        cls->staticMethods->init();
        cls->fields = newMemberTable();
        cls->staticFields = newMemberTable();
        cls->anonymousFields = newMemberTable();
        const char* names[] = {"n"};
        cls->declareFieldNames(names, 1);
        if (methodOffset >= 0) cls->instanceMethods->add(runtime, 0xFFFFFFFFu, p.code.data() + methodOffset);
        ValueSlot made;
        cls->newInstance(ctx, made);
        made.asObject()->fieldRef(0, 0)->setInt(0);
        ctx->frameStack->capture(made);
        made.clear();
    }
    ctx->setCode(p.code.data(), int32_t(p.code.size()));
    ctx->pc = 0;
    debugHooksEnabled = debugLoop;
    auto t0 = std::chrono::steady_clock::now();
    ctx->run();
    double t = seconds(t0);
    debugHooksEnabled = false;
    bool right = int32_t(uint32_t(ctx->registers[0].payload)) == int32_t(p.expect);
    if (!right) std::printf("  %s: wrong result %lld\n", p.name, (long long)int32_t(uint32_t(ctx->registers[0].payload)));
    ThreadAttachGuard::setCurrent(nullptr);
    ctx->dropRootReference();
    if (cls) cls->dropRootReference();
    runtime->shutdown();
    runtime->releaseAll();
    NativeRegistry::clear();
    delete runtime;
    return right ? t : -1;
}

// The program packed into a copy of the shell (image, then its length as the
// trailer) and run as its own process; seconds, or -1 when the exit status
// is not the program's result.
double runShell(const std::string& shell, Program& p) {
    FILE* in = std::fopen(shell.c_str(), "rb");
    if (in == nullptr) return -1;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    testimage::Options o;
    o.mainCode = p.code;
    testimage::ProgramImageBuilder image(o);
    bytes.insert(bytes.end(), image.b.begin(), image.b.end());
    uint64_t length = image.b.size();
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 8);
    std::string path = "/tmp/quarn-bench-shell-" + std::to_string(getpid());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return -1;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    chmod(path.c_str(), 0755);
    auto t0 = std::chrono::steady_clock::now();
    int status = std::system(path.c_str());
    double t = seconds(t0);
    if (std::getenv("QUARN_BENCH_KEEP") == nullptr) std::remove(path.c_str());
    bool right = WIFEXITED(status) && WEXITSTATUS(status) == int(p.expect & 0xFF);
    return right ? t : -1;
}

// Seconds of a peer interpreter running the script; -1 when it is missing or fails.
double runPeer(const char* interpreter, const std::string& script) {
    std::string path = std::string("/tmp/quarn-bench-") + std::to_string(getpid()) + (interpreter[0] == 'l' ? ".lua" : ".py");
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return -1;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::string command = std::string(interpreter) + " " + path + " >/dev/null 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double t = seconds(t0);
    std::remove(path.c_str());
    return (status == 0) ? t : -1;
}

const char* luaScripts[] = {
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "assert(fib(30) == 832040)\n",
    "local s = 0\nfor i = 0, 100000000 - 1 do s = s + i end\nassert(s == 4999999950000000)\n",
    "local o = {n = 0}\nfor i = 1, 10000000 do o.n = o.n + 1 end\nassert(o.n == 10000000)\n",
    "local C = {}\nC.__index = C\nfunction C:inc() self.n = self.n + 1 end\n"
    "local o = setmetatable({n = 0}, C)\nfor i = 1, 10000000 do o:inc() end\nassert(o.n == 10000000)\n",
};

const char* pythonScripts[] = {
    "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\nassert fib(30) == 832040\n",
    "def main():\n    s = 0\n    for i in range(100000000):\n        s += i\n    assert s == 4999999950000000\nmain()\n",
    "class O:\n    pass\ndef main():\n    o = O()\n    o.n = 0\n    for i in range(10000000):\n        o.n += 1\n"
    "    assert o.n == 10000000\nmain()\n",
    "class C:\n    def __init__(self):\n        self.n = 0\n    def inc(self):\n        self.n += 1\n"
    "def main():\n    o = C()\n    for i in range(10000000):\n        o.inc()\n    assert o.n == 10000000\nmain()\n",
};

// The best of a few runs.
template <typename F>
double best(int rounds, F f) {
    double b = -1;
    for (int i = 0; i < rounds; ++i) {
        double t = f();
        if (t < 0) return -1;
        if (b < 0 || t < b) b = t;
    }
    return b;
}

void ratio(const char* label, double a, double b) {
    if (a < 0 || b <= 0) std::printf("  %-14s    n/a", label);
    else std::printf("  %-14s %6.2f", label, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    // --no-python skips the slowest peer; --only=N runs program N alone
    // (quarn only, for profiling).
    bool skipPython = false;
    int only = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-python") skipPython = true;
        else if (a.rfind("--only=", 0) == 0) only = std::atoi(a.c_str() + 7);
    }
    // The shells lie beside the compiler: <build>/bin/darwin/x86_64/.
    char self[4096];
    ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string shellDir = got > 0 ? std::string(self, size_t(got)) : std::string();
    shellDir = shellDir.substr(0, shellDir.rfind('/'));
    shellDir = shellDir.substr(0, shellDir.rfind('/')) + "/bin/darwin/x86_64/";
    std::vector<Program> programs;
    programs.push_back(fibProgram());
    programs.push_back(loopProgram());
    programs.push_back(fieldProgram());
    CodeAssembler callCode;
    int methodLabel = -1;
    programs.push_back(callProgram(&methodLabel, callCode));
    int64_t methodOffset = callCode.offsetOf(methodLabel);

    std::printf("%-18s %9s %9s %9s %9s\n", "program", "brvm", "brvmd", "lua5.4", "python3");
    for (size_t i = 0; i < programs.size(); ++i) {
        Program& p = programs[i];
        int64_t m = i == 3 ? methodOffset : -1;
        if (only >= 0) {
            if (int(i) == only) std::printf("%-18s %8.3fs\n", p.name, runQuarn(p, m, false));
            continue;
        }
        double release = best(3, [&] { return runQuarn(p, m, false); });
        double debug = best(3, [&] { return runQuarn(p, m, true); });
        double lua = best(3, [&] { return runPeer("lua5.4", luaScripts[i]); });
        double python = skipPython ? -1 : best(1, [&] { return runPeer("python3", pythonScripts[i]); });
        std::printf("%-18s %8.3fs %8.3fs %8.3fs %8.3fs\n", p.name, release, debug, lua, python);
        ratio("quarn/lua", release, lua);
        ratio("quarn/python", release, python);
        ratio("brvmd/brvm", debug, release);
        std::printf("\n");
        if (!p.withObject) {
            // The same code packed into the shells themselves.
            double shell = best(3, [&] { return runShell(shellDir + "brvm.bsh", p); });
            double shellDebug = best(3, [&] { return runShell(shellDir + "brvmd.bsh", p); });
            std::printf("%-18s %8.3fs %8.3fs   (packed into the shells)\n", "", shell, shellDebug);
            ratio("quarn/lua", shell, lua);
            ratio("brvmd/brvm", shellDebug, shell);
            std::printf("\n");
        }
    }
    return 0;
}
