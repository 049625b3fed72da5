// Loads a generated quarn source of about 1 MB the way a build does
// (parseFile: parse, syntax trees, registry) and, in the same run, has lua5.4
// load a generated Lua program of the same size and shape. Prints both times
// (processor time of the load, as lua5.4's os.clock() gives it; the best wall
// time beside it), their ratio (best rounds of each, the rounds of the two
// taken in turn on one processor), the first round of the quarn load (its
// heap still to be grown), the bytes of memory per syntax node and the peak
// RSS.
//
//   parse_bench [--mb N] [FILE...]
//     --mb N  generate N MB instead of 1 (the comparison runs only for 1 MB)
//     FILE    load these files instead (no comparison)
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "luapeer.h"
#include "nylog.h"
#include "sourceprocessor.h"

namespace {

// Classes with fields, a constructor and methods holding loops, calls,
// conditionals and arithmetic: the shape of ordinary application code.
std::string generateQuarn(size_t bytes) {
    std::string s;
    char buf[1024];
    for (int i = 0; s.size() < bytes; ++i) {
        std::snprintf(buf, sizeof buf,
                      "class C%d : Base {\n"
                      "    int x%d = 0;\n"
                      "    static int count;\n"
                      "    C%d(int a, String b) { x%d = a * 2 + b.length(); }\n"
                      "    int f(int n) override {\n"
                      "        int s = 0;\n"
                      "        for (int k = 0; k < n; k++) { s += k * (n - k) / 3; if (s > 100) { break; } }\n"
                      "        while (s > 0) s = s - 1;\n"
                      "        List<String> names = new List<String>();\n"
                      "        names.add(\"x\"); // a comment\n"
                      "        return s > 1 ? s : this.x%d[0];\n"
                      "    }\n"
                      "};\n",
                      i, i, i, i, i);
        s += buf;
    }
    return s;
}

// The same program written in Lua: a class table per class (global: a chunk
// holds at most 200 locals), the same statements in the same order.
std::string generateLua(size_t bytes) {
    std::string s = "local Base = {}\nlocal List = {}\n";
    char buf[1024];
    for (int i = 0; s.size() < bytes; ++i) {
        std::snprintf(buf, sizeof buf,
                      "C%d = setmetatable({ x%d = 0 }, { __index = Base })\n"
                      "C%d.count = 0\n"
                      "function C%d.new(a, b) local self = {}; self.x%d = a * 2 + #b; return self end\n"
                      "function C%d:f(n)\n"
                      "    local s = 0\n"
                      "    for k = 0, n - 1 do s = s + k * (n - k) // 3; if s > 100 then break end end\n"
                      "    while s > 0 do s = s - 1 end\n"
                      "    local names = List.new()\n"
                      "    names:add(\"x\") -- a comment\n"
                      "    if s > 1 then return s else return self.x%d[0] end\n"
                      "end\n",
                      i, i, i, i, i, i, i);
        s += buf;
    }
    return s;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of this process. lua5.4 reports os.clock(), which is the
// same measure, so the ratio compares like with like and stays meaningful on
// a machine shared with other work, where wall time mostly measures waiting.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Bytes the process holds on the general heap and in mappings made by malloc.
size_t heapBytes() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

long peakRssKb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct LoadResult {
    bool ok = false;
    double seconds = 0;     // best of the rounds, processor time
    double wallSeconds = 0;  // best of the rounds, wall time
    double firstSeconds = 0;  // the first round, on a heap not grown yet
    uint64_t nodes = 0;     // syntax nodes alive while the tree and registry are held
    size_t heapDelta = 0;   // heap growth while they are held
};

// Loads path the way a build does; the first round also counts nodes and memory.
LoadResult loadQuarn(const char* path, int rounds) {
    LoadResult res;
    res.seconds = 1e30;
    res.wallSeconds = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const size_t before = heapBytes();
        const uint64_t nodesBefore = nodePoolLiveCount();
        auto* registry = new SourceRegistry();
        auto* processor = new nySourceProcessor();
        const double w0 = now();
        const double t0 = cpuNow();
        AstNode root = processor->parseFile(registry, path);
        const double t = cpuNow() - t0;
        res.wallSeconds = std::min(res.wallSeconds, now() - w0);
        res.ok = bool(root);
        if (round == 0) {
            res.firstSeconds = t;
            res.nodes = nodePoolLiveCount() - nodesBefore;
            const size_t after = heapBytes();
            res.heapDelta = after > before ? after - before : 0;
        }
        res.seconds = std::min(res.seconds, t);
        root.reset();
        delete processor;
        delete registry;
        if (!res.ok) break;
    }
    return res;
}

int report(const char* path, size_t size, const LoadResult& q) {
    std::printf("%s: %zu bytes, %s\n", path, size, q.ok ? "loaded" : "FAILED");
    if (!q.ok) return 1;
    std::printf("  quarn parseFile   %8.1f ms cpu (%.1f MB/s; first round %.1f ms; best wall %.1f ms)\n",
                q.seconds * 1e3, double(size) / q.seconds / 1e6, q.firstSeconds * 1e3, q.wallSeconds * 1e3);
    std::printf("  syntax nodes      %8llu\n", static_cast<unsigned long long>(q.nodes));
    if (q.nodes)
        std::printf("  bytes per node    %8.1f (heap held by tree, registry and text)\n",
                    double(q.heapDelta) / double(q.nodes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    nystl::log_init();
    int megabytes = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--mb") == 0) {
        megabytes = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first < argc) {
        int rc = 0;
        for (int i = first; i < argc; ++i) {
            FILE* f = std::fopen(argv[i], "rb");
            size_t size = 0;
            if (f) {
                std::fseek(f, 0, SEEK_END);
                size = size_t(std::ftell(f));
                std::fclose(f);
            }
            rc |= report(argv[i], size, loadQuarn(argv[i], 3));
        }
        std::printf("  peak RSS          %8.1f MB\n", double(peakRssKb()) / 1024.0);
        return rc;
    }

    char dir[] = "/tmp/parse_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("parse_bench");
        return 1;
    }
    const std::string qPath = std::string(dir) + "/bench.qn";
    const std::string luaPath = std::string(dir) + "/bench.lua";
    const size_t bytes = size_t(megabytes) << 20;
    // Only the files stay: the generated texts are gone before the load, so
    // the peak RSS is the load's own.
    size_t qSize = 0, luaSize = 0;
    bool written;
    {
        const std::string qText = generateQuarn(bytes);
        const std::string luaText = generateLua(bytes);
        qSize = qText.size();
        luaSize = luaText.size();
        written = writeFile(qPath, qText) && writeFile(luaPath, luaText);
    }
    int rc = 1;
    if (written) {
        // The rounds of the two loaders alternate, so that a machine whose
        // speed drifts during the run (other work, clock changes) slows both
        // alike; each side's best round counts.
        const bool compare = megabytes == 1;
        const int rounds = compare ? 7 : 1;
        if (compare) benchpeer::stayOnThisProcessor();
        LoadResult q;
        double lua = 1e30;
        for (int round = 0; round < rounds; ++round) {
            const LoadResult one = loadQuarn(qPath.c_str(), 1);
            if (round == 0) {
                q = one;
            } else {
                q.ok = q.ok && one.ok;
                q.seconds = std::min(q.seconds, one.seconds);
                q.wallSeconds = std::min(q.wallSeconds, one.wallSeconds);
            }
            if (!q.ok) break;
            if (compare) {
                const double l = benchpeer::loadLua(luaPath, 2);
                lua = l <= 0 ? -1 : std::min(lua, l);
                if (lua <= 0) break;
            }
        }
        rc = report("generated quarn source", qSize, q);
        std::printf("  peak RSS          %8.1f MB\n", double(peakRssKb()) / 1024.0);
        if (rc == 0 && compare) {
            if (lua <= 0) {
                std::printf("  lua5.4 load       not measured (lua5.4 missing: run scripts/install-bench-deps)\n");
                rc = 1;
            } else {
                std::printf("  lua5.4 load       %8.1f ms cpu (%zu bytes of Lua)\n", lua * 1e3, luaSize);
                std::printf("  ratio quarn/lua   %8.2f\n", q.seconds / lua);
            }
        }
    }
    unlink(qPath.c_str());
    unlink(luaPath.c_str());
    rmdir(dir);
    return rc;
}
