// Parses a generated quarn source of about 1 MB (or the files named on the
// command line) and reports the parse time against the time to read the file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lexsyntax.h"
#include "reductiontrace.h"

namespace {

std::string generate(size_t bytes) {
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

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool readFile(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.resize(size_t(n));
    size_t got = n > 0 ? std::fread(out.data(), 1, size_t(n), f) : 0;
    std::fclose(f);
    return got == size_t(n);
}

int benchFile(const char* path) {
    const int rounds = 5;
    std::string text;
    auto r0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!readFile(path, text)) {
            std::fprintf(stderr, "parse_bench: cannot read %s\n", path);
            return 1;
        }
    }
    auto r1 = std::chrono::steady_clock::now();
    double read = seconds(r0, r1) / rounds;

    nyLexSyntax parser;
    ReductionTrace trace;
    trace.recordTokens = false;
    trace.recordReductions = false;
    bool ok = true;
    auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) ok = trace.run(parser, text) && ok;
    auto p1 = std::chrono::steady_clock::now();
    double parse = seconds(p0, p1) / rounds;

    std::printf("%s: %zu bytes, %s, %d reductions per parse\n", path, text.size(), ok ? "parsed" : "FAILED",
                trace.reductionCount / rounds);
    std::printf("  read  %.3f ms\n  parse %.3f ms (%.1f MB/s)\n  ratio parse/read %.1f\n", read * 1e3,
                parse * 1e3, double(text.size()) / parse / 1e6, parse / (read > 0 ? read : 1e-9));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        int rc = 0;
        for (int i = 1; i < argc; ++i) rc |= benchFile(argv[i]);
        return rc;
    }
    char path[] = "/tmp/parse_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("parse_bench");
        return 1;
    }
    std::string text = generate(1 << 20);
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    int rc = written ? benchFile(path) : 1;
    unlink(path);
    return rc;
}
