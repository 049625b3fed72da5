// The interpreter against Lua 5.4 and Python 3 on small programs: fib(30),
// loops (counted, with a literal bound, a while loop), calls (methods with
// arguments, virtual, through an interface, closures, a function of a native
// module: quarn only, its cost given against the method call), fields through a
// reference, allocation (linked pairs, binary trees, 10^6 live objects),
// sieves over bool[] and int[], a double matrix product, exceptions, 16
// threads on one lock, String natives over a 1 MB text and a loop that
// grows a text by `+` (one operation per run, named by the program's
// argument).  Each lives in bench/programs/
// as quarn source (.brs), Lua script and Python script.  The quarn source is compiled
// by brask into a program image, which is packed into the release shell
// (brvm) and into the debug shell (brvmd, run with no debugger attached)
// exactly as brask packs an executable for that platform: shell, image, the
// image's length.  Every program prints its result and exits with 0 only when
// the result is right; a run whose output or status is wrong counts as failed.
// All of them run as processes, timed in one go; prints each time (best of a
// few runs) and the ratios quarn/Lua, quarn/Python and brvmd/brvm, and
// quarn/Lua once more with each side's start-up time taken off.  The live
// objects program also prints each side's peak memory over its start-up
// program's, per object; the bench and its children stay on one processor.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "luapeer.h"

namespace {

struct Program {
    const char* name;   // the file name in bench/programs, without extension
    const char* label;  // what the table shows
    const char* expect; // the one line the program prints
    const char* arg;    // the program's one argument, or null for none
    bool peers = true;  // a Lua and a Python version exist
};

// The first one only starts and stops: its time is taken off the others for
// the figures "net of start-up".
const Program kPrograms[] = {
    {"startup", "start-up", "ready", nullptr},
    {"fib", "fib(30)", "832040", nullptr},
    {"counted_loop", "loop 10^8", "4999999950000000", nullptr},
    {"field_increment", "field ++ 10^7", "10000000", nullptr},
    {"method_call", "method call 10^7", "10000000", nullptr},
    {"sum_literal", "loop, literal", "350000000", nullptr},
    {"while_loop", "while loop", "444278144", nullptr},
    {"virtual_call", "virtual call", "70000000", nullptr},
    {"interface_call", "interface call", "26562492500000", nullptr},
    {"method_args", "call with args", "5124877120", nullptr},
    {"field_ref", "fields via ref", "164701510560", nullptr},
    {"linked_pairs", "linked pairs", "2000001000000", nullptr},
    {"binary_trees", "binary trees 16", "1179639", nullptr},
    {"sieve_bool", "sieve bool[]", "664579", nullptr},
    {"sieve_int", "sieve int[]", "664579", nullptr},
    {"matmul", "matmul 200", "-14088781", nullptr},
    {"exceptions", "exceptions 10^6", "1500000", nullptr},
    {"closures", "closures 10^7", "90000000", nullptr},
    {"threads_lock", "16 threads lock", "3200000", nullptr},
    {"live_objects", "10^6 live objs", "499999500000", nullptr},
    {"native_call", "native call 10^7", "10000000", nullptr, false},
    // One operation of the String natives over a 1 MB text per run.
    {"strings", "indexOf 1MB x2000", "1048576", "indexOf"},
    {"strings", "countString x300", "16384", "countString"},
    {"strings", "countChar x100", "81920", "countChar"},
    {"strings", "equals 1MB x5000", "5000", "equals"},
    {"strings", "replace a->bb 1MB x20", "1081350", "replace"},
    {"strings", "split 1MB x20", "16385", "split"},
    {"strings", "concat + x30000", "60000", "concat"},
    // 10^6 ints appended and walked back, or put and got by key.
    {"collections", "List add+walk 10^6", "499999500000", "list"},
    {"collections", "Vector add+get 10^6", "499999500000", "vector"},
    {"collections", "Map put+get 10^6", "499999500000", "map"},
};

std::string g_temp;  // a directory of our own for the compiled programs

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return true;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Compiles source into a program image with brask; the image's path, or ""
// (after brask's own messages) when it did not compile.
std::string compile(const std::string& brask, const std::string& source, const std::string& name) {
    std::string image = g_temp + "/" + name + ".bri";
    std::string command = quoted(brask) + " -c " + quoted(source) + " -o " + quoted(image) + " >" +
                          quoted(g_temp + "/brask.log") + " 2>&1";
    int status = std::system(command.c_str());
    if (status != 0) {
        std::string log = "cat " + quoted(g_temp + "/brask.log") + " >&2";
        if (std::system(log.c_str()) != 0) std::fprintf(stderr, "brask failed on %s\n", source.c_str());
        return "";
    }
    return image;
}

// The executable of image packed into shell: the shell's bytes, the image,
// then its length as a 64-bit little-endian trailer (no debugger marker).
std::string pack(const std::string& shell, const std::string& image, const std::string& out) {
    std::vector<uint8_t> bytes, program;
    if (!readFile(shell, bytes) || !readFile(image, program)) return "";
    bytes.insert(bytes.end(), program.begin(), program.end());
    uint64_t length = program.size();
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(length >> (8 * i)));
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) return "";
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    written = std::fclose(f) == 0 && written;
    if (!written) return "";
    chmod(out.c_str(), 0755);
    return out;
}

// The peak resident set of the last run, in bytes.
long g_peakBytes = 0;

// Runs command through the shell (which execs it) and waits for it; the exit
// status, and the peak resident set of the process in g_peakBytes.
int runMeasured(const std::string& command) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return -1;
    g_peakBytes = usage.ru_maxrss * 1024L;
    return status;
}

// Seconds of one run of command, or -1 when it exits non-zero or does not
// print expect as its one line.
double runOnce(const std::string& command, const char* expect) {
    std::string output = g_temp + "/out.txt";
    std::string full = command + " >" + quoted(output) + " 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    int status = runMeasured(full);
    double t = seconds(t0);
    std::vector<uint8_t> printed;
    readFile(output, printed);
    std::string text(printed.begin(), printed.end());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text != std::string(expect) + "\n") {
        std::printf("  failed: %s (status %d, printed \"%s\")\n", command.c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.c_str());
        return -1;
    }
    return t;
}

// The best of a few runs; -1 when any run failed or there is no command.
// peak, when given, takes the smallest peak resident set of the runs.
double best(int rounds, const std::string& command, const char* expect, long* peak = nullptr) {
    if (command.empty()) return -1;
    double b = -1;
    for (int i = 0; i < rounds; ++i) {
        double t = runOnce(command, expect);
        if (t < 0) return -1;
        if (b < 0 || t < b) b = t;
        if (peak && (*peak < 0 || g_peakBytes < *peak)) *peak = g_peakBytes;
    }
    return b;
}

bool haveCommand(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The interpreter python3 really runs: a python3 on the PATH may be a wrapper
// script whose own start would be timed with every program.
std::string pythonExecutable() {
    std::string answer = g_temp + "/python.txt";
    std::string command = "python3 -c 'import sys; print(sys.executable)' >" + quoted(answer) + " 2>/dev/null";
    std::vector<uint8_t> printed;
    bool ran = std::system(command.c_str()) == 0 && readFile(answer, printed);
    std::remove(answer.c_str());
    std::string path(printed.begin(), printed.end());
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return ran && !path.empty() ? path : "python3";
}

void ratio(const char* label, double a, double b) {
    if (a < 0 || b <= 0) std::printf("  %-14s   n/a", label);
    else std::printf("  %-14s %5.2f", label, a / b);
}

void column(double t) {
    if (t < 0) std::printf(" %9s", "n/a");
    else std::printf(" %8.3fs", t);
}

}  // namespace

int main(int argc, char** argv) {
    // --no-python skips the slowest peer; --rounds=N sets how many runs the
    // best is taken of; --only=NAME runs one program; --keep leaves the
    // packed executables in the temporary directory (for profiling).
    bool skipPython = false, keep = false;
    int rounds = 3;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-python") skipPython = true;
        else if (a == "--keep") keep = true;
        else if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    }
    // brask lies in <build>/bin, the shells brask packs for the release and
    // debug targets below it in darwin/x86_64/; this program in <build>/bench.
    char self[4096];
    ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    if (got <= 0) return 1;
    std::string build(self, size_t(got));
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    std::string brask = build + "/bin/brask";
    std::string shells = build + "/bin/darwin/x86_64/";
    std::string sources = QUARN_BENCH_PROGRAMS;
    // native_call's module lies beside this program.
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    std::string modules = build + "/bench";
    if (libraryPath && *libraryPath) modules += std::string(":") + libraryPath;
    setenv("LD_LIBRARY_PATH", modules.c_str(), 1);

    benchpeer::stayOnThisProcessor();
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_temp = pattern;

    bool lua = haveCommand("lua5.4");
    bool python = !skipPython && haveCommand("python3");
    const std::string pythonPath = python ? pythonExecutable() : "";
    int failures = 0;
    double startRelease = -1, startLua = -1;
    long startPeakRelease = -1, startPeakLua = -1;
    double logRatios = 0;
    int ratios = 0;
    double methodCall = -1, nativeCall = -1;
    std::printf("%-18s %9s %9s %9s %9s\n", "program", "brvm", "brvmd", "lua5.4", "python3");
    for (const Program& p : kPrograms) {
        if (!only.empty() && only != p.name) continue;
        std::string base = sources + "/" + p.name;
        std::string image = compile(brask, base + ".brs", p.name);
        std::string release, debug;
        if (!image.empty()) {
            release = pack(shells + "brvm.bsh", image, g_temp + "/" + p.name + "-brvm");
            debug = pack(shells + "brvmd.bsh", image, g_temp + "/" + p.name + "-brvmd");
        }
        // Start-up is short and easily disturbed: it gets more runs.
        const int n = &p == &kPrograms[0] ? std::max(rounds, 10) : rounds;
        const std::string arg = p.arg ? " " + quoted(p.arg) : "";
        long peakRelease = -1, peakLua = -1;
        double tRelease = best(n, release.empty() ? "" : quoted(release) + arg, p.expect, &peakRelease);
        double tDebug = best(n, debug.empty() ? "" : quoted(debug) + arg, p.expect);
        double tLua = lua && p.peers ? best(n, "lua5.4 " + quoted(base + ".lua") + arg, p.expect, &peakLua) : -1;
        // Python is slow enough that one run is a steady figure (but for start-up).
        double tPython = python && p.peers ? best(&p == &kPrograms[0] ? n : 1, quoted(pythonPath) + " " + quoted(base + ".py") + arg, p.expect) : -1;
        if (tRelease < 0 || tDebug < 0) ++failures;
        if (std::string(p.name) == "method_call") methodCall = tRelease;
        if (std::string(p.name) == "native_call") nativeCall = tRelease;
        std::printf("%-18s", p.label);
        column(tRelease);
        column(tDebug);
        column(tLua);
        column(tPython);
        std::printf("\n");
        ratio("quarn/lua", tRelease, tLua);
        ratio("quarn/python", tRelease, tPython);
        ratio("brvmd/brvm", tDebug, tRelease);
        if (std::string(p.name) == "native_call") ratio("native/method", nativeCall, methodCall);
        if (&p == &kPrograms[0]) {
            startRelease = tRelease;
            startLua = tLua;
            startPeakRelease = peakRelease;
            startPeakLua = peakLua;
        } else if (startRelease >= 0 && startLua >= 0 && tRelease >= 0 && tLua >= 0) {
            ratio("net quarn/lua", tRelease - startRelease, tLua - startLua);
        }
        if (&p != &kPrograms[0] && tRelease > 0 && tLua > 0) {
            logRatios += std::log(tRelease / tLua);
            ++ratios;
        }
        std::printf("\n");
        if (std::string(p.name) == "live_objects" && tRelease >= 0 && startPeakRelease >= 0) {
            // 10^6 objects: the peak over start-up's, in bytes per object.
            std::printf("  bytes/object   brvm %.0f", double(peakRelease - startPeakRelease) / 1e6);
            if (tLua >= 0 && startPeakLua >= 0) std::printf("  lua5.4 %.0f", double(peakLua - startPeakLua) / 1e6);
            std::printf("\n");
        }
        if (!keep) {
            for (const std::string& f : {image, release, debug})
                if (!f.empty()) std::remove(f.c_str());
        }
    }
    if (ratios > 0) std::printf("geometric mean quarn/lua over %d programs: %.2f\n", ratios, std::exp(logRatios / ratios));
    if (keep) {
        std::printf("executables kept in %s\n", g_temp.c_str());
    } else {
        std::remove((g_temp + "/out.txt").c_str());
        std::remove((g_temp + "/brask.log").c_str());
        rmdir(g_temp.c_str());
    }
    return failures == 0 ? 0 : 1;
}
