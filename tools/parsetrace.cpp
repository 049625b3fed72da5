// parsetrace FILE...: prints the token stream and the reductions of each file,
// then whether it parsed, with the failure position and failure word if not.
//   -t  tokens only     -r  reductions only
//   -s  the syntax tree the source processor builds for each file instead
//       (syntax errors go to standard error)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lexsyntax.h"
#include "nylog.h"
#include "reductiontrace.h"
#include "sourceprocessor.h"
#include "treedump.h"

namespace {

// Only regular files are read, as the loader reads them: a FIFO or a device
// could block for ever, and a directory reads as an empty text.
bool isRegularFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int writeStderr(const char* bytes, uint64_t count) { return int(std::fwrite(bytes, 1, count, stderr)); }

// The trees of the files, parsed as one build would parse them.
int printTrees(int argc, char** argv) {
    set_console_write_hook(writeStderr);
    nystl::log_init();
    nyCompilerLogcat log;
    nystl::log_add_listener(&log);
    int failures = 0;
    {
        SourceRegistry registry;
        nySourceProcessor processor;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "-s") == 0) continue;
            AstNode root = processor.parseFile(&registry, argv[i]);
            if (!root) {
                std::printf("%s: failed\n", argv[i]);
                ++failures;
                continue;
            }
            std::fputs(dumpTree(root).c_str(), stdout);
        }
    }
    nystl::log_remove_listener(&log);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-s") == 0) return printTrees(argc, argv);
    bool showTokens = true, showReductions = true;
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-t") == 0) { showReductions = false; continue; }
        if (std::strcmp(argv[i], "-r") == 0) { showTokens = false; continue; }
        std::ifstream in;
        if (isRegularFile(argv[i])) in.open(argv[i], std::ios::binary);
        if (!in.is_open() || !in) {
            std::fprintf(stderr, "parsetrace: cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        ++files;
        nyLexSyntax parser;
        ReductionTrace trace;
        bool ok = trace.run(parser, text);
        if (showTokens) std::fputs(trace.tokenLines(text.c_str()).c_str(), stdout);
        if (showReductions) std::fputs(trace.reductionLines().c_str(), stdout);
        if (ok) {
            std::printf("%s: ok\n", argv[i]);
        } else {
            ++failures;
            if (trace.badChars)
                std::printf("%s:%d:%d: unrecognised byte\n", argv[i], trace.badCharLine + 1, trace.badCharColumn + 1);
            else if (trace.overflows)
                std::printf("%s: nesting too deep\n", argv[i]);
            std::printf("%s:%d:%d: syntax error (%u, %u)\n", argv[i], trace.failLine + 1, trace.failColumn + 1,
                        unsigned(trace.failWord >> 32), unsigned(trace.failWord & 0xffffffffu));
        }
    }
    if (files == 0 && failures == 0) {
        std::fprintf(stderr, "usage: parsetrace [-t|-r|-s] FILE...\n");
        return 2;
    }
    return failures ? 1 : 0;
}
