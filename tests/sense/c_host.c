/* A plain C host of the language service, as an editor loads it: the shared
 * library through dlopen, its functions through dlsym, its declarations from
 * quarnsense.h alone, and a project in a temporary directory.
 *
 *   sense_c_host LIBRARY LIBDIR
 *
 * LIBDIR holds lib_a.brl and lib_b.brl, static libraries built from
 * lib_a.brs and lib_b.brs.  Prints one line per failed check; the exit
 * status is the number of failures. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quarnsense.h"

static int failures = 0;

#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                 \
        }                                                               \
    } while (0)

/* The exports, taken by name. */
static struct {
    IntelliSenseProject* (*createKProject)(const char*);
    void (*destroyKProject)(IntelliSenseProject*);
    int (*addFile)(IntelliSenseProject*, const char*);
    int (*addIncPath)(IntelliSenseProject*, const char*);
    int (*addLibPath)(IntelliSenseProject*, const char*);
    int (*addLib)(IntelliSenseProject*, const char*);
    int (*updateFile)(IntelliSenseProject*, const char*, const char*);
    int (*updateSource)(IntelliSenseProject*, const char*, const char*);
    int (*genIntelliSense)(IntelliSenseProject*);
    void (*test)(IntelliSenseProject*);
    int (*getMemoryInfo)(void);
    int (*IntelliSense)(IntelliSenseProject*, const char*, const char*, int64_t);
    int (*IntelliSenseL)(IntelliSenseProject*, const char*, int);
    int (*KISQueryObject)(IntelliSenseProject*, const char*, int, const char*);
    int (*KISQueryObjectM)(IntelliSenseProject*, const char*, int);
    int (*getKIntelliSenseCount)(IntelliSenseProject*);
    const char* (*getIntelliSenseItemInfo)(IntelliSenseProject*, int, int);
    int (*getIntelliSenseFunctionParamCount)(IntelliSenseProject*, int);
    const char* (*getIntelliSenseFunctionParamInfo)(IntelliSenseProject*, int, int, int);
    const char* (*KgetStructMap)(IntelliSenseProject*);
} q;

static void* need(void* library, const char* name) {
    void* f = dlsym(library, name);
    if (!f) {
        fprintf(stderr, "missing export %s\n", name);
        exit(100);
    }
    return f;
}

#define BIND(name) *(void**)&q.name = need(library, #name)

static char dir[256];

static const char* pathOf(const char* name) {
    static char paths[8][512];
    static int next = 0;
    char* p = paths[next++ % 8];
    snprintf(p, 512, "%s/%s", dir, name);
    return p;
}

static void writeFile(const char* name, const char* text) {
    FILE* f = fopen(pathOf(name), "wb");
    if (!f) {
        perror(name);
        exit(100);
    }
    fputs(text, f);
    fclose(f);
}

/* How often the text occurs in the project's model as JSON. */
static int countInMap(IntelliSenseProject* p, const char* text) {
    const char* map = q.KgetStructMap(p);
    int n = 0;
    for (const char* at = map ? strstr(map, text) : NULL; at; at = strstr(at + 1, text)) ++n;
    return n;
}

static void nullHandles(void) {
    CHECK(q.addFile(NULL, "a.brs") == 0);
    CHECK(q.addIncPath(NULL, "inc") == 0);
    CHECK(q.addLibPath(NULL, "lib") == 0);
    CHECK(q.addLib(NULL, "x.brl") == 0);
    CHECK(q.updateFile(NULL, "a.brs", "x") == 0);
    CHECK(q.updateSource(NULL, "a.brs", "b.brs") == 0);
    CHECK(q.genIntelliSense(NULL) == 0);
    CHECK(q.IntelliSense(NULL, "a.brs", "a.b", 2) == 0);
    CHECK(q.IntelliSenseL(NULL, "a.brs", 0) == 0);
    CHECK(q.KISQueryObject(NULL, "a.brs", 0, "a") == 0);
    CHECK(q.KISQueryObjectM(NULL, "a.brs", 0) == 0);
    CHECK(q.getKIntelliSenseCount(NULL) == 0);
    CHECK(q.getIntelliSenseItemInfo(NULL, 0, 0) == NULL);
    CHECK(q.getIntelliSenseFunctionParamCount(NULL, 0) == 0);
    CHECK(q.getIntelliSenseFunctionParamInfo(NULL, 0, 0, 0) == NULL);
    CHECK(q.KgetStructMap(NULL) == NULL);
    q.destroyKProject(NULL);
    q.test(NULL);
    CHECK(q.getMemoryInfo() == 0);
    /* A null text where one is required: the same, without effect. */
    CHECK(q.createKProject(NULL) == NULL);
    IntelliSenseProject* p = q.createKProject(dir);
    CHECK(q.addFile(p, NULL) == 0);
    CHECK(q.addLib(p, NULL) == 0);
    CHECK(q.updateFile(p, NULL, "x") == 0);
    CHECK(q.updateSource(p, NULL, "x") == 0);
    q.destroyKProject(p);
}

static void analysesAndModels(void) {
    IntelliSenseProject* p = q.createKProject(dir);
    const char* main = pathOf("main.brs");
    writeFile("main.brs", "class First {\n    int f() { return 1; }\n};\nint main(String[] args) { return 0; }\n");
    CHECK(q.addFile(p, main) == 1);
    CHECK(q.addFile(p, main) == 1);
    CHECK(q.addIncPath(p, "include") == 1);
    CHECK(strcmp(q.KgetStructMap(p), "{\n}") == 0);

    /* A syntax error without a model. */
    CHECK(q.updateFile(p, main, "int main( {") == 1);
    CHECK(q.genIntelliSense(p) == 0);
    /* An analysis with a semantic error is adopted while there is no model. */
    CHECK(q.updateFile(p, main, "class First {};\nint main(String[] args) { return missingName; }\n") == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "First") > 0);
    /* A later one with an error is not; neither is a syntax error. */
    CHECK(q.updateFile(p, main, "class Second {};\nint main(String[] args) { return missingName; }\n") == 1);
    CHECK(q.genIntelliSense(p) == 0);
    CHECK(countInMap(p, "First") > 0);
    CHECK(countInMap(p, "Second") == 0);
    CHECK(q.updateFile(p, main, "class Third {") == 1);
    CHECK(q.genIntelliSense(p) == 0);
    CHECK(countInMap(p, "First") > 0);
    /* Back to the disk text: registered once, adopted. */
    CHECK(q.updateFile(p, main, NULL) == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "main.brs\"") == 1);
    /* test drops the model. */
    q.test(p);
    CHECK(strcmp(q.KgetStructMap(p), "{\n}") == 0);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "First") > 0);
    /* An unknown path is not added by updateFile. */
    CHECK(q.updateFile(p, pathOf("other.brs"), "int x;") == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "other.brs") == 0);
    q.destroyKProject(p);
}

static void renamesAndRemovals(void) {
    IntelliSenseProject* p = q.createKProject(dir);
    const char* disk = pathOf("disk.brs");
    const char* renamed = pathOf("renamed.brs");
    writeFile("disk.brs", "class OnDisk {};\nint main(String[] args) { return 0; }\n");
    CHECK(q.addFile(p, disk) == 1);
    CHECK(q.updateFile(p, disk, "class InMemory {};\nint main(String[] args) { return 0; }\n") == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "InMemory") > 0);

    /* A rename keeps the in-memory text under the new path. */
    CHECK(q.updateSource(p, disk, renamed) == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "renamed.brs") == 1);
    CHECK(countInMap(p, "disk.brs") == 0);
    CHECK(countInMap(p, "InMemory") > 0);

    /* Removing it drops its text; the source list still names it, and there
       is no such file on disk: the next analysis fails to parse. */
    CHECK(q.updateSource(p, renamed, NULL) == 1);
    CHECK(q.genIntelliSense(p) == 0);
    q.destroyKProject(p);

    /* Removing a file that exists on disk: the next analysis reads the disk. */
    p = q.createKProject(dir);
    CHECK(q.addFile(p, disk) == 1);
    CHECK(q.updateFile(p, disk, "class InMemory {};\nint main(String[] args) { return 0; }\n") == 1);
    CHECK(q.updateSource(p, disk, NULL) == 1);
    CHECK(q.genIntelliSense(p) == 1);
    CHECK(countInMap(p, "OnDisk") > 0);
    CHECK(countInMap(p, "InMemory") == 0);
    q.destroyKProject(p);
}

/* The queries through the loaded library, on a file an editor has open. */
static void queries(void) {
    IntelliSenseProject* p = q.createKProject(dir);
    const char* file = pathOf("query.brs");
    writeFile("query.brs",
              "class Point {\n"
              "    int x;\n"
              "    int len() {\n"
              "        Point other = nilptr;\n"
              "        return x;\n"
              "    }\n"
              "};\n");
    CHECK(q.addFile(p, file) == 1);
    CHECK(q.genIntelliSense(p) == 1);
    /* "other." typed on line 4, inside len. */
    const char* typed =
        "class Point {\n    int x;\n    int len() {\n        Point other = nilptr;\n        other.\n";
    CHECK(q.IntelliSense(p, file, typed, (int64_t)strlen(typed) - 2) == 1);
    CHECK(q.getKIntelliSenseCount(p) == 2);
    CHECK(strcmp(q.getIntelliSenseItemInfo(p, 0, 0), "len") == 0);
    CHECK(strcmp(q.getIntelliSenseItemInfo(p, 1, 0), "x") == 0);
    CHECK(q.IntelliSenseL(p, file, 4) == 1);
    CHECK(q.getKIntelliSenseCount(p) >= 2 + 91);
    CHECK(q.KISQueryObject(p, file, 4, "other") == 1);
    CHECK(q.getKIntelliSenseCount(p) == 1);
    CHECK(strcmp(q.getIntelliSenseItemInfo(p, 0, 2), "Point") == 0);
    CHECK(q.KISQueryObjectM(p, file, 4) == 1);
    CHECK(q.getKIntelliSenseCount(p) == 2);
    q.destroyKProject(p);
}

/* One project per library setting: the library files that reach the model. */
static void libraries(const char* libdir) {
    writeFile("uses.brs", "int main(String[] args) { return 0; }\n");
    struct {
        const char* what;
        const char* dirs[2];
        const char* names[3];
        int a, b;
    } cases[] = {
        {"directory with a slash, name with one", {"/", NULL}, {"/lib_a.brl", NULL}, 1, 0},
        {"neither has a slash", {"", NULL}, {"lib_a.brl", "lib_b.brl", NULL}, 1, 1},
        {"a backslash is a slash", {"\\", NULL}, {"\\lib_b.brl", NULL}, 0, 1},
        {"a missing first library loads none", {"", NULL}, {"missing.brl", "lib_a.brl", NULL}, 0, 0},
        {"bad magic keeps the ones before", {"", NULL}, {"lib_a.brl", "bad.brl", "lib_b.brl"}, 1, 0},
    };
    char bad[512];
    snprintf(bad, sizeof bad, "%s/bad.brl", libdir);
    FILE* f = fopen(bad, "wb");
    if (f) {
        fputs("KX!\1\0\0\0", f);
        fclose(f);
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        IntelliSenseProject* p = q.createKProject(dir);
        char libpath[512];
        for (int d = 0; d < 2 && cases[i].dirs[d]; ++d) {
            /* "" stands for the directory without a trailing slash. */
            if (cases[i].dirs[d][0]) snprintf(libpath, sizeof libpath, "%s%s", libdir, cases[i].dirs[d]);
            else snprintf(libpath, sizeof libpath, "%s", libdir);
            q.addLibPath(p, libpath);
        }
        for (int n = 0; n < 3 && cases[i].names[n]; ++n) q.addLib(p, cases[i].names[n]);
        q.addFile(p, pathOf("uses.brs"));
        int adopted = q.genIntelliSense(p);
        int a = countInMap(p, "lib_a.brs") > 0, b = countInMap(p, "lib_b.brs") > 0;
        if (adopted != 1 || a != cases[i].a || b != cases[i].b) {
            fprintf(stderr, "libraries, %s: adopted %d, lib_a %d, lib_b %d\n", cases[i].what, adopted, a, b);
            ++failures;
        }
        q.destroyKProject(p);
    }
    remove(bad);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sense_c_host LIBRARY LIBDIR\n");
        return 100;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 100;
    }
    BIND(createKProject);
    BIND(destroyKProject);
    BIND(addFile);
    BIND(addIncPath);
    BIND(addLibPath);
    BIND(addLib);
    BIND(updateFile);
    BIND(updateSource);
    BIND(genIntelliSense);
    BIND(test);
    BIND(getMemoryInfo);
    BIND(IntelliSense);
    BIND(IntelliSenseL);
    BIND(KISQueryObject);
    BIND(KISQueryObjectM);
    BIND(getKIntelliSenseCount);
    BIND(getIntelliSenseItemInfo);
    BIND(getIntelliSenseFunctionParamCount);
    BIND(getIntelliSenseFunctionParamInfo);
    BIND(KgetStructMap);

    snprintf(dir, sizeof dir, "/tmp/quarnsense-host-XXXXXX");
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 100;
    }
    nullHandles();
    analysesAndModels();
    renamesAndRemovals();
    queries();
    libraries(argv[2]);

    const char* names[] = {"main.brs", "disk.brs", "uses.brs", "renamed.brs", "other.brs", "query.brs"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) remove(pathOf(names[i]));
    rmdir(dir);
    /* The library stays loaded, as in an editor: its pools and the foundation
       library's tables live as long as the process. */
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures;
}
