// Whole compiles: `brask -c` of generated, varied programs of 0.25, 1 and 4 MB
// against lua5.4's loadfile of the same programs written in Lua, measured in
// the same run on the same processor, rounds of the two taken in turn.
// Prints, per size, the best processor time of each side and their ratio,
// the time per MB of source, the peak RSS of brask per MB of source; then
// the median time of compiling hello world.
//
//   compile_bench [--brask PATH] [--seed N] [--rounds N] [--keep DIR] [SIZE_MB...]
//
// brask is run with warnings on (no -w), as a user runs it; its output goes
// to /dev/null. Every generated program must compile: a failed compile
// fails the bench, since it would measure nothing a user sees.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compilegen.h"
#include "luapeer.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

struct Run {
    bool ok = false;
    double cpu = 0;   // user + system time of the child
    double wall = 0;
    long rssKb = 0;   // peak resident set of the child
};

// Runs argv with stdout and stderr sent to /dev/null (or to `log`).
Run runProcess(const std::vector<std::string>& args, const char* log = nullptr) {
    Run r;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const double w0 = now();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int fd = log ? open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644) : open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage u;
    if (wait4(pid, &status, 0, &u) != pid) return r;
    r.wall = now() - w0;
    r.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    r.rssKb = u.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

std::string defaultBrask() {
#ifdef QUARN_BRASK_PATH
    return QUARN_BRASK_PATH;
#else
    return "brask";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string brask = defaultBrask();
    uint64_t seed = 20240611;
    int rounds = 5;
    std::string keep;
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--brask") && i + 1 < argc) {
            brask = argv[++i];
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else {
            double mb = std::atof(argv[i]);
            if (mb <= 0) {
                std::fprintf(stderr, "usage: compile_bench [--brask PATH] [--seed N] [--rounds N] [--keep DIR] [MB...]\n");
                return 2;
            }
            sizes.push_back(mb);
        }
    }
    if (sizes.empty()) sizes = {0.25, 1, 4};

    char tmp[] = "/tmp/compile_bench_XXXXXX";
    if (!mkdtemp(tmp)) {
        std::perror("compile_bench");
        return 1;
    }
    const std::string dir = keep.empty() ? std::string(tmp) : keep;
    if (!keep.empty()) mkdir(keep.c_str(), 0755);
    benchpeer::stayOnThisProcessor();
    std::printf("brask: %s (warnings on); rounds of brask -c and lua5.4 loadfile taken in turn, best of %d\n",
                brask.c_str(), rounds);
    std::printf("%8s %10s %10s %10s %8s %10s %12s %10s\n", "source", "bytes", "brask", "lua", "ratio", "wall",
                "brask ms/MB", "RSS MB/MB");

    int rc = 0;
    std::vector<std::string> made;
    for (double mb : sizes) {
        const size_t bytes = size_t(mb * 1048576.0);
        compilegen::Program p = compilegen::generate(seed + uint64_t(mb * 1000), bytes);
        char tag[32];
        std::snprintf(tag, sizeof tag, "%gmb", mb);
        const std::string q = dir + "/prog_" + tag + ".brs", l = dir + "/prog_" + tag + ".lua";
        const std::string img = dir + "/prog_" + tag + ".img", log = dir + "/prog_" + tag + ".log";
        if (!writeFile(q, p.quarn) || !writeFile(l, p.lua)) {
            std::perror("compile_bench");
            rc = 1;
            break;
        }
        made.insert(made.end(), {q, l, img, log});
        const double qMb = double(p.quarn.size()) / 1048576.0;
        // A first compile that keeps its messages: a failure is shown, not timed.
        Run first = runProcess({brask, "-c", q, "-o", img}, log.c_str());
        if (!first.ok) {
            std::printf("%7gM  brask -c FAILED on the generated program (messages in %s)\n", mb, log.c_str());
            rc = 1;
            continue;
        }
        Run best;
        best.cpu = best.wall = 1e30;
        double lua = 1e30;
        for (int r = 0; r < rounds; ++r) {
            Run one = runProcess({brask, "-c", q, "-o", img});
            best.cpu = std::min(best.cpu, one.cpu);
            best.wall = std::min(best.wall, one.wall);
            best.rssKb = std::max(best.rssKb, one.rssKb);
            const double t = benchpeer::loadLua(l, 1);
            if (t <= 0) {
                lua = -1;
                break;
            }
            lua = std::min(lua, t);
        }
        if (lua <= 0) {
            std::printf("lua5.4 not measured (missing: run scripts/install-bench-deps, or the Lua text is wrong)\n");
            rc = 1;
            break;
        }
        std::printf("%7gM %10zu %8.1fms %8.1fms %8.2f %8.1fms %12.1f %10.1f\n", mb, p.quarn.size(), best.cpu * 1e3,
                    lua * 1e3, best.cpu / lua, best.wall * 1e3, best.cpu * 1e3 / qMb,
                    double(best.rssKb) / 1024.0 / qMb);
        std::fflush(stdout);
    }

    // Hello world: the fixed cost of every run.
    const std::string hello = dir + "/hello.brs", helloImg = dir + "/hello.img";
    if (writeFile(hello, "int main(String[] args) {\n    _system_.consoleWrite(\"Hello, world\\n\");\n    return 0;\n}\n")) {
        made.insert(made.end(), {hello, helloImg});
        std::vector<double> cpu, wall;
        bool ok = true;
        for (int r = 0; r < 41 && ok; ++r) {
            Run one = runProcess({brask, "-c", hello, "-o", helloImg});
            ok = one.ok;
            cpu.push_back(one.cpu);
            wall.push_back(one.wall);
        }
        std::sort(cpu.begin(), cpu.end());
        std::sort(wall.begin(), wall.end());
        if (ok)
            std::printf("hello world: median %.2f ms cpu, %.2f ms wall (41 runs)\n", cpu[cpu.size() / 2] * 1e3,
                        wall[wall.size() / 2] * 1e3);
        else
            std::printf("hello world: brask -c FAILED\n"), rc = 1;
    }
    if (keep.empty()) {
        for (const std::string& f : made) unlink(f.c_str());
        rmdir(tmp);
    } else {
        rmdir(tmp);
    }
    return rc;
}
