/*
 * Turns the argument words into the option record and registers the directories a build searches.
 * parseCommandLine walks the words with one shared WordCursor; an option branch moves it past its
 * own arguments and answers a Step that tells the loop to go on, stop or refuse the line. Options
 * only record what they need, and the output and input demands are checked once the loop has
 * ended. resolveIncludePaths reads the path lists collected by the parse, so it has to run after
 * it; addDefaultSearchRoots uses no options.
 */
#include "commandline.h"

#include <unistd.h>

#include <cstring>

#include "nylog.h"
#include "nysys.h"
#include "sourceprocessor.h"

using nystl::nystring;
using nystl::nyvector;

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Folds only A-Z, so the bytes of non-ASCII text must match exactly.
bool equalsIgnoreCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
    }
    // The loop stops at the shorter word's end, so this is true only when both ended: "-c" against
    // "-ce" compares NUL with 'e' and fails.
    return *a == *b;
}

// fmt must hold exactly one %s, which takes the argument.
void printFormatted(const char* fmt, const char* argument) {
    nystring text;
    text.format(fmt, argument);
    compilerConsolePrint(text.c_str());
}

nystring normalisedPath(const char* word) {
    nystring path(word);
    path.normalize_path();
    return path;
}

// The command line as a cursor over its words.
struct WordCursor {
    int argc;
    const char* const* argv;
    // Index of the first word not yet consumed; an option advances it past every argument it
    // takes.
    int next;

    bool atEnd() const { return next >= argc; }
    // Appends the words up to the next one that starts with '-'.
    void takeWordList(nyvector<nystring>& list) {
        while (next < argc && argv[next][0] != '-') list.push_back(normalisedPath(argv[next++]));
    }
};

// What the parse loop does after an option.
enum class Step { Continue, End, Refuse };

// Mode bits accumulate over the line, while needsOutput and needsInput are only demands that
// parseCommandLine checks after the loop.
void setCompileBytes(CompileOptions& o, int32_t& mode, int32_t bit) {
    mode |= bit;
    o.compile = 1;
    o.needsOutput = 1;
    o.needsInput = 1;
}

// "-c", "-gs", "-ce": a word list of inputs.  As the last word it sets
// nothing and ends the parse.
Step compileOption(CompileOptions& o, WordCursor& words, int32_t& mode, int32_t bit, uint8_t glue,
                   uint8_t executable) {
    if (words.atEnd()) {
        compilerConsolePrint("missing input file;\n");
        return Step::End;
    }
    // The list may come out empty, as in "-c -w"; the option still counts, and the input check
    // after the loop reports it.
    words.takeWordList(o.inputFiles);
    setCompileBytes(o, mode, bit);
    o.executable = executable;
    o.nativeGlue = glue;
    return Step::Continue;
}

void ignoredOptionWarning(const char* option) {
    printFormatted("警告: 选项 %s 不适用目标平台, 已忽略.\n", option);
}

// Needs at least one unread word, since it consumes the option without testing for the end.
Step parseOneOption(CompileOptions& o, WordCursor& words, int32_t& mode) {
    const char* word = words.argv[words.next++];
    if (equalsIgnoreCase(word, "-brl")) {
        mode |= MODE_LIBRARY;
        o.buildLibrary = 1;
    } else if (equalsIgnoreCase(word, "-nd")) {
        o.noDebugInfo = 1;
    } else if (std::strncmp(word, "-arch:", 6) == 0) {
        // Only the prefix is compared, and with its case: "-arch:x64" stores "x64", whereas
        // "-ARCH:x64" falls through to the unknown option.
        o.arch.set_cstr(word + 6);
    } else if (equalsIgnoreCase(word, "-dbg")) {
        o.debuggable = 1;
    } else if (equalsIgnoreCase(word, "-brask-windows")) {
        compilerConsolePrint("错误:不支持交叉生成该平台的可执行文件,请在目标操作系统中编译生成.\n");
        return Step::Refuse;
    } else if (equalsIgnoreCase(word, "-brask-linux")) {
        o.targetOs = TARGET_LINUX;
    } else if (equalsIgnoreCase(word, "-brask-darwin")) {
        o.targetOs = TARGET_DARWIN;
    } else if (equalsIgnoreCase(word, "-w")) {
        o.noWarnings = 1;
    } else if (equalsIgnoreCase(word, "-uac-admin")) {
        ignoredOptionWarning("-uac-admin");
    } else if (equalsIgnoreCase(word, "-uac-highest")) {
        ignoredOptionWarning("-uac-highest");
    } else if (equalsIgnoreCase(word, "-libpath") || equalsIgnoreCase(word, "-lib") ||
               equalsIgnoreCase(word, "-incpath")) {
        if (words.atEnd()) return Step::End;
        // The list runs to the next word with a leading '-': "-lib a b -w" adds a and b. Repeating
        // the option appends to the same list.
        nyvector<nystring>& list = equalsIgnoreCase(word, "-libpath") ? o.libraryPaths
                                   : equalsIgnoreCase(word, "-lib")   ? o.libraries
                                                                      : o.includePaths;
        words.takeWordList(list);
    } else if (equalsIgnoreCase(word, "-ico")) {
        ignoredOptionWarning("-ico");
        if (words.atEnd()) {
            compilerConsolePrint("missing icon file;\n");
            return Step::End;
        }
        // A single argument is taken as it comes, even one starting with '-', unlike the word
        // lists.
        o.iconPath = normalisedPath(words.argv[words.next++]);
    } else if (equalsIgnoreCase(word, "-o")) {
        // The output path closes the command line: later words are not read.
        if (words.atEnd()) {
            compilerConsolePrint("missing output file;\n");
            return Step::End;
        }
        o.outputPath = normalisedPath(words.argv[words.next++]);
        return Step::End;
    } else if (equalsIgnoreCase(word, "-c")) {
        return compileOption(o, words, mode, MODE_COMPILE, 0, 0);
    } else if (equalsIgnoreCase(word, "-gs")) {
        return compileOption(o, words, mode, MODE_COMPILE, 1, 0);
    } else if (equalsIgnoreCase(word, "-ce")) {
        return compileOption(o, words, mode, MODE_EXECUTABLE, 0, 1);
    } else if (equalsIgnoreCase(word, "-d")) {
        if (words.atEnd()) return Step::End;
        // The word after "-d" goes into the same field as that of "-ico", so the later of the two
        // wins. needsInput is left alone, so "-d" by itself demands an output but no input files.
        o.iconPath = normalisedPath(words.argv[words.next++]);
        mode |= MODE_LIST;
        o.listImage = 1;
        o.nativeGlue = 0;
        o.needsOutput = 1;
    } else {
        // A bare word outside a list ends up here too, so a file name placed before "-c" refuses
        // the line.
        printFormatted("未知的命令行参数: %s\n", word);
        return Step::Refuse;
    }
    return Step::Continue;
}

// The extension is the text from the last '.' on; none without a '.'.
bool hasVersionExtension(const nystring& path) {
    const char* text = path.c_str();
    // Searching from the right makes "a.version.txt" yield ".txt", which does not match, while
    // "app.VERSION" does.
    const char* dot = std::strrchr(text, '.');
    return dot && equalsIgnoreCase(dot, ".version");
}

// Moves the first ".version" input to versionPath; later ones stay inputs.
void takeVersionDescription(CompileOptions& o) {
    for (uint64_t i = 0; i < o.inputFiles.size(); ++i) {
        if (!hasVersionExtension(o.inputFiles[i])) continue;
        o.versionPath = o.inputFiles[i];
        // Copying all but entry i keeps the order of the others: a, b.version, c becomes a, c.
        // Returning right after the swap matters, as i no longer fits the changed list.
        nyvector<nystring> rest;
        for (uint64_t j = 0; j < o.inputFiles.size(); ++j) {
            if (j != i) rest.push_back(o.inputFiles[j]);
        }
        o.inputFiles.swap(rest);
        return;
    }
}

}  // namespace

int32_t parseCommandLine(CompileOptions& o, int argc, const char* const* argv, int* firstUnparsed) {
    // Starts at 1 because argv[0] is the program's own name.
    WordCursor words{argc, argv, 1};
    int32_t mode = 0;
    while (!words.atEnd()) {
        Step step = parseOneOption(o, words, mode);
        if (step == Step::Refuse) {
            o.mode = 0;
            if (firstUnparsed) *firstUnparsed = words.next;
            return 0;
        }
        if (step == Step::End) break;
    }
    // With argc 0 the cursor starts beyond the end, so the index is capped at argc.
    if (firstUnparsed) *firstUnparsed = words.next < argc ? words.next : argc;

    o.mode = mode;
    bool noInputs = o.inputFiles.empty();
    if (o.needsOutput && o.outputPath.length == 0) {
        compilerConsolePrint("missing output file;\n");
        if (o.needsInput && noInputs) compilerConsolePrint("missing input file;\n");
        return 0;
    }
    if (o.needsInput && noInputs) {
        compilerConsolePrint("missing input file;\n");
        return 0;
    }
    // A line holding only settings such as "-w" has no mode bit and answers 0 here without a
    // message.
    if (mode == 0 || noInputs) return mode;
    takeVersionDescription(o);
    return mode;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// directory + '/' + entry, with one separator where the two meet.
nystring joinIncludeCandidate(const nystring& directory, const nystring& entry) {
    nystring candidate(directory);
    const char* tail = entry.c_str();
    bool dirEnds = directory.length > 0 && isSeparator(directory.data[directory.length - 1]);
    bool entryStarts = isSeparator(tail[0]);
    // "lib/" and "/inc" lose the entry's leading separators, "lib" and "inc" gain one, and a
    // single separator on either side is kept, so each pair gives "lib/inc".
    if (dirEnds && entryStarts) {
        while (isSeparator(*tail)) ++tail;
    } else if (!dirEnds && !entryStarts) {
        candidate.append_len("/", 1);
    }
    candidate.append_cstr(tail);
    candidate.normalize_path();
    return candidate;
}

}  // namespace

bool resolveIncludePaths(CompileOptions& o) {
    // An entry that exists as written wins over the library directories; otherwise these are tried
    // in command-line order and the first hit is used. Roots added before a failing entry stay
    // registered.
    for (const nystring& entry : o.includePaths) {
        if (nystl::file_exists(entry.c_str())) {
            addSearchRoot(entry.c_str());
            continue;
        }
        bool found = false;
        for (const nystring& directory : o.libraryPaths) {
            nystring candidate = joinIncludeCandidate(directory, entry);
            if (nystl::file_exists(candidate.c_str())) {
                addSearchRoot(candidate.c_str());
                found = true;
                break;
            }
        }
        if (!found) {
            printFormatted("找不到路径: %s\n", entry.c_str());
            return false;
        }
    }
    return true;
}

void addDefaultSearchRoots() {
    char exePath[512];
    ssize_t n = ::readlink("/proc/self/exe", exePath, sizeof exePath);
    // A failed or truncated read leaves the compiler's own directory out.
    if (n > 0 && size_t(n) < sizeof exePath) {
        // readlink writes no terminator; the strict size test above leaves room for this one.
        exePath[n] = 0;
        char* cut = nullptr;
        for (char* p = exePath; *p; ++p) {
            if (isSeparator(*p)) cut = p;
        }
        // Cutting at the last separator turns "/opt/bin/brask" into "/opt/bin".
        if (cut) *cut = 0;
        addSearchRoot(exePath);
    }
    char workingDirectory[1000];
    // getcwd answers null when the path does not fit the buffer, and the root is then skipped.
    if (::getcwd(workingDirectory, sizeof workingDirectory)) addSearchRoot(workingDirectory);
}
