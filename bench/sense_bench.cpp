// The language service's full analysis (genIntelliSense, through the shared
// library as an editor loads it) of a generated 5,000-line project against
// `brask -c` of the same sources, measured in the same run.  Prints the best
// time of each side and their ratio, then every analysis of a series of 20
// on one project: a service that keeps analysing must not slow down (the
// 20th against the 2nd).  Then member completion on the same file: the
// fast tier (a name the scopes know) against the slow tier (a call in front
// of the dot, which analyses the edited text); the fast tier must stay
// within 1% of the slow one.
//
//   sense_bench [--brask PATH] [--library PATH] [--lines N] [--rounds N]
//
// Processor times of this process (the analysis) and of the brask child.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compilegen.h"
#include "luapeer.h"
#include "quarnsense.h"

namespace {

double cpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time of one `brask -c`, or a negative value when it failed.
double braskCompile(const std::string& brask, const std::string& source, const std::string& image) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(brask.c_str(), brask.c_str(), "-c", source.c_str(), "-o", image.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage u;
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Sense {
    IntelliSenseProject* (*create)(const char*);
    void (*destroy)(IntelliSenseProject*);
    int (*addFile)(IntelliSenseProject*, const char*);
    int (*analyse)(IntelliSenseProject*);
    int (*complete)(IntelliSenseProject*, const char*, const char*, int64_t);
    int (*count)(IntelliSenseProject*);
};

// A class appended to the generated program, in whose method completion is
// asked for; "@" marks the line that each request replaces.
const char* const kProbe =
    "class SenseProbe {\n"
    "    int width;\n"
    "    SenseProbe self() { return this; }\n"
    "    int probe() {\n"
    "        SenseProbe other = nilptr;\n"
    "@\n"
    "        return 0;\n"
    "    }\n"
    "};\n";

// The text with the marked line replaced by the request; cursor gets the
// offset of its last byte.
std::string request(const std::string& text, const std::string& line, int64_t& cursor) {
    const size_t at = text.rfind('@');
    cursor = int64_t(at + line.size() - 1);
    return text.substr(0, at) + line + text.substr(at + 1);
}

// A program of about the given number of lines.
std::string programOfLines(int lines) {
    size_t bytes = size_t(lines) * 30;
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::string text = compilegen::generate(20240611, bytes).quarn;
        const int got = int(std::count(text.begin(), text.end(), '\n'));
        if (got >= lines * 95 / 100 && got <= lines * 105 / 100) return text;
        bytes = size_t(double(bytes) * double(lines) / double(std::max(got, 1)));
    }
    return compilegen::generate(20240611, bytes).quarn;
}

}  // namespace

int main(int argc, char** argv) {
    std::string brask = QUARN_BRASK_PATH, library = QUARN_SENSE_PATH;
    int lines = 5000, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--brask")) brask = argv[i + 1];
        else if (!std::strcmp(argv[i], "--library")) library = argv[i + 1];
        else if (!std::strcmp(argv[i], "--lines")) lines = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "sense_bench: %s\n", dlerror());
        return 1;
    }
    Sense s;
    *(void**)&s.create = dlsym(handle, "createKProject");
    *(void**)&s.destroy = dlsym(handle, "destroyKProject");
    *(void**)&s.addFile = dlsym(handle, "addFile");
    *(void**)&s.analyse = dlsym(handle, "genIntelliSense");
    *(void**)&s.complete = dlsym(handle, "IntelliSense");
    *(void**)&s.count = dlsym(handle, "getKIntelliSenseCount");
    if (!s.create || !s.destroy || !s.addFile || !s.analyse || !s.complete || !s.count) {
        std::fprintf(stderr, "sense_bench: %s lacks the exports\n", library.c_str());
        return 1;
    }

    char dir[] = "/tmp/sense_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string source = std::string(dir) + "/project.brs", image = std::string(dir) + "/project.img";
    const std::string marked = programOfLines(lines) + kProbe;
    int64_t unused = 0;
    const std::string text = request(marked, "", unused);
    FILE* f = std::fopen(source.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
    std::fclose(f);
    benchpeer::stayOnThisProcessor();

    IntelliSenseProject* project = s.create(dir);
    s.addFile(project, source.c_str());
    std::vector<double> series;
    double bestBrask = 1e30, bestSense = 1e30;
    int rc = 0;
    // The series first, on one project, then brask's rounds.
    for (int i = 0; i < std::max(20, rounds); ++i) {
        const double t0 = cpuNow();
        const int adopted = s.analyse(project);
        const double t = cpuNow() - t0;
        if (adopted != 1) {
            std::printf("genIntelliSense did not adopt the analysis of the generated program\n");
            rc = 1;
            break;
        }
        series.push_back(t);
        bestSense = std::min(bestSense, t);
    }
    // Completion on the analysed project: the fast tier's best call of many,
    // the slow tier's best of the rounds.
    double bestFast = 1e30, bestSlow = 1e30;
    int64_t fastCursor = 0, slowCursor = 0;
    const std::string fastText = request(marked, "        other.", fastCursor);
    const std::string slowText = request(marked, "        other.self().", slowCursor);
    for (int i = 0; i < 200 && rc == 0; ++i) {
        const double t0 = cpuNow();
        const int found = s.complete(project, source.c_str(), fastText.c_str(), fastCursor);
        bestFast = std::min(bestFast, cpuNow() - t0);
        if (found != 1 || s.count(project) == 0) {
            std::printf("the fast tier found no members\n");
            rc = 1;
        }
    }
    for (int i = 0; i < rounds && rc == 0; ++i) {
        const double t0 = cpuNow();
        s.complete(project, source.c_str(), slowText.c_str(), slowCursor);
        bestSlow = std::min(bestSlow, cpuNow() - t0);
        if (s.count(project) == 0) {
            std::printf("the slow tier collected no members\n");
            rc = 1;
        }
    }
    for (int i = 0; i < rounds && rc == 0; ++i) {
        const double b = braskCompile(brask, source, image);
        if (b < 0) {
            std::printf("brask -c FAILED on the generated program\n");
            rc = 1;
        }
        bestBrask = std::min(bestBrask, b);
    }
    s.destroy(project);
    unlink(source.c_str());
    unlink(image.c_str());
    rmdir(dir);
    if (rc) return rc;

    std::printf("%d lines, %zu bytes; best of %d, processor time\n", int(std::count(text.begin(), text.end(), '\n')),
                text.size(), rounds);
    std::printf("%12s %12s %8s\n", "genIntelli", "brask -c", "ratio");
    std::printf("%10.1fms %10.1fms %8.2f\n", bestSense * 1e3, bestBrask * 1e3, bestSense / bestBrask);
    std::printf("series of %zu analyses on one project (ms):", series.size());
    for (double t : series) std::printf(" %.1f", t * 1e3);
    std::printf("\n20th / 2nd: %.2f\n", series[19] / series[1]);
    std::printf("completion: fast tier %.3fms, slow tier %.1fms, ratio %.5f\n", bestFast * 1e3, bestSlow * 1e3,
                bestFast / bestSlow);
    if (bestFast > bestSlow * 0.01) {
        std::printf("the fast tier takes more than 1%% of the slow tier's time\n");
        return 1;
    }
    return 0;
}
