/*
 * Finds native modules, opens them and writes the place of each imported function into the program
 * image. There are two ways in: ProgramLoader::loadImports walks the import record at load time
 * and ends the process when something cannot be bound, while the service functions do the same
 * work for a Library class and hand the failure back to their caller. Both go through openModule,
 * which tries several paths, and bindImportFunction, which fills one entry. checkImportModule has
 * to accept a module's bytes before its entries are read, since the binding code checks no bounds
 * itself. Entry and exit hooks found on the way collect in lists on the runtime.
 */
#include "nativeimports.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef QUARN_DEBUG_SUPPORT
#include "debughooks.h"
#endif
#include "imageread.h"
#include "programloader.h"
#include "vmclass.h"
#include "vmcontract.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// RTLD_NOW resolves the module's undefined symbols while it is opened, so a missing one fails
// here, where another path can still be tried, and not at a first call later.
void* openNow(const char* path) { return dlopen(path, RTLD_NOW); }

// The process ends when an imported module or function cannot be bound: the
// program cannot run without it, and a failure must not look like success.
void printAndExit(const nystl::nystring& message) {
    std::fwrite(message.data, 1, message.length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] void failImport(const nystl::nystring& message) {
#ifdef QUARN_DEBUG_SUPPORT
    // An attached debugger learns why the program never started.
    debugMessage(message.data, message.length);
#endif
    if (importPlatform.fail) importPlatform.fail(message);
    printAndExit(message);
    // printAndExit is not declared as never returning, so this keeps the [[noreturn]] promise that
    // loadImports relies on when it goes on to use the handle.
    std::abort();
}

// Opens the module of that name, retrying with the "lib" prefix toggled;
// null with every attempt described in *error.
void* openModule(VMRuntime* runtime, const char* name, uint64_t length, nystl::nystring* error) {
    // "foo" is tried first and then "libfoo"; "libfoo" is tried first and then "foo". Each name
    // goes through the four places of loadNativeModule, so up to eight opens are made, and the
    // second round adds its reasons behind those of the first.
    nystl::nystring path;
    path.assign_bytes(name, length);
    normalizePath(path, false);
    void* handle = runtime->loadNativeModule(path, error);
    if (handle) return handle;
    toggleLibPrefix(path);
    normalizePath(path, false);
    return runtime->loadNativeModule(path, error);
}

// The hooks are only noted here, not called. A module without KNLMain gets neither hook, even when
// it exports KNLExit.
void recordModuleHooks(VMRuntime* runtime, void* handle) {
    void* entry = dlsym(handle, "KNLMain");
    if (entry == nullptr) return;
    runtime->moduleInitHooks.push_back(reinterpret_cast<ModuleHook>(entry));
    if (void* exitHook = dlsym(handle, "KNLExit")) runtime->moduleExitHooks.push_back(reinterpret_cast<ModuleHook>(exitHook));
}

// ---- services of Library classes ----------------------------------------------------------------
// Their module entry was checked against the image when its class was loaded.

thread_local nystl::nystring serviceError;

// The text handed out through error belongs to this thread's serviceError: it holds until a later
// open or failed bind on the same thread writes over it. It is emptied first because
// loadNativeModule only appends.
void* serviceOpen(VMRuntime* runtime, const char* path, uint64_t length, const char** error) {
    serviceError.assign_bytes("", 0);
    void* handle = openModule(runtime, path, length, &serviceError);
    if (handle == nullptr && error) *error = serviceError.c_str();
    return handle;
}

// Answers false, with nothing registered, when the module has no KNLMain. The exit hook is listed
// before the entry runs, and the lock is released in between, so no module code runs while
// importLock is held.
bool serviceEnter(VMRuntime* runtime, Context* ctx, void* handle) {
    void* entry = dlsym(handle, "KNLMain");
    if (entry == nullptr) return false;
    if (void* exitHook = dlsym(handle, "KNLExit")) {
        runtime->importLock.lock();
        runtime->moduleExitHooks.push_back(reinterpret_cast<ModuleHook>(exitHook));
        runtime->importLock.unlock();
    }
    if (moduleEntryCaller.main) moduleEntryCaller.main(entry, ctx);
    return true;
}

// The module's exit hook runs now and never again: one registration of it
// leaves the list (a module loaded for two classes is registered twice), so
// a closed module is never called at the program's end.
void serviceExit(VMRuntime* runtime, Context* ctx, void* handle) {
    void* exitHook = dlsym(handle, "KNLExit");
    if (exitHook == nullptr) return;
    runtime->importLock.lock();
    nystl::nyvector<ModuleHook>& hooks = runtime->moduleExitHooks;
    for (uint64_t i = 0; i < hooks.count; ++i) {
        if (reinterpret_cast<void*>(hooks[i]) != exitHook) continue;
        // Closes the gap while keeping the order of the other hooks: from A, B, C with B removed,
        // C moves to index 1 and the last place is popped, leaving A, C.
        for (uint64_t j = i + 1; j < hooks.count; ++j) hooks[j - 1] = hooks[j];
        hooks.pop_back();
        break;
    }
    runtime->importLock.unlock();
    if (moduleEntryCaller.exit) moduleEntryCaller.exit(exitHook, ctx);
}

// The module starts with an 8-byte length and a 4-byte name length, then the name, then the
// table's kind and count. With a 5-byte name the table is at 17, its count at 21 and the first
// entry at 25. Binding writes into the entries, hence the const_cast. A failure stops at that
// entry, and those before it stay bound.
bool serviceBind(VMRuntime* runtime, void* handle, const uint8_t* module, const char* name, const char** error) {
    uint32_t nameLength = readU32(module + 8);
    const uint8_t* table = module + 12 + nameLength;
    uint32_t count = readU32(table + 4);
    auto* entry = const_cast<uint8_t*>(table + 8);
    for (uint32_t i = 0; i < count; ++i, entry += IMPORT_ENTRY_SIZE) {
        bool ok = true;
        ProgramLoader::bindImportFunction(runtime, handle, entry, name, std::strlen(name), &serviceError, &ok);
        if (!ok) {
            if (error) *error = serviceError.c_str();
            return false;
        }
    }
    return true;
}

// Comes after serviceExit, which needs the handle to look up KNLExit and the module still mapped
// to call it.
void serviceClose(void* handle) {
    if (handle) dlclose(handle);
}

}  // namespace

ImportPlatform importPlatform = {openNow, printAndExit};

// ---- path operations ------------------------------------------------------------------------------

void normalizePath(nystl::nystring& path, bool useBackslash) {
    path.normalize_path();
    if (!useBackslash) return;
    for (uint64_t i = 0; i < path.length; ++i) {
        if (path.data[i] == '/') path.data[i] = '\\';
    }
}

// "a" and "b" give "a/b", and so do "a/" and "/b", where the component loses its leading
// separators. An empty path takes the component as it is, with no separator put in front, so a
// relative name stays relative. An empty component still leaves "a" as "a/".
void appendPathComponent(nystl::nystring& path, const nystl::nystring& component) {
    const char* text = component.data ? component.data : "";
    uint64_t length = component.length;
    if (path.length == 0) {
        if (length) path.append_len(text, length);
        return;
    }
    if (isSeparator(path.data[path.length - 1])) {
        while (length && isSeparator(*text)) {
            ++text;
            --length;
        }
    } else if (length == 0 || !isSeparator(*text)) {
        path.append_len("/", 1);
    }
    if (length) path.append_len(text, length);
}

// The cut falls just behind the last separator: "a/b/c.so" with "d.so" is cut at 4 and becomes
// "a/b/d.so". Without a separator the cut is 0 and the whole text is replaced. An empty path is
// left empty.
void setFileName(nystl::nystring& path, const nystl::nystring& fileName) {
    if (path.length == 0) return;
    uint64_t cut = 0;
    for (uint64_t i = path.length; i > 0; --i) {
        if (isSeparator(path.data[i - 1])) {
            cut = i;
            break;
        }
    }
    nystl::nystring joined;
    joined.assign_bytes(path.data, cut);
    joined.append_len(fileName.data, fileName.length);
    path.assign(joined);
}

// Only the file name changes: "x/m.so" becomes "x/libm.so" and back again. The test looks at the
// first three bytes alone, so "liberty" becomes "erty".
void toggleLibPrefix(nystl::nystring& path) {
    uint64_t cut = 0;
    for (uint64_t i = path.length; i > 0; --i) {
        if (isSeparator(path.data[i - 1])) {
            cut = i;
            break;
        }
    }
    const char* file = path.data + cut;
    uint64_t fileLength = path.length - cut;
    nystl::nystring renamed;
    if (fileLength >= 3 && std::memcmp(file, "lib", 3) == 0) {
        renamed.assign_bytes(file + 3, fileLength - 3);
    } else {
        renamed.assign_bytes("lib", 3);
        renamed.append_len(file, fileLength);
    }
    // setFileName does nothing to an empty path, so the new name is assigned directly here.
    if (path.length == 0) {
        path.assign(renamed);
        return;
    }
    setFileName(path, renamed);
}

// ---- module loading --------------------------------------------------------------------------------

void* VMRuntime::loadNativeModule(const nystl::nystring& name, nystl::nystring* error) {
    nystl::nystring path(name);
    // The suffix is added only when the name has no '.' at all; one in a directory part counts
    // too, so "../foo" is tried without it.
    if (std::memchr(path.data, '.', path.length) == nullptr) path.append_cstr(moduleSuffix);

    nystl::nystring programDirectory;
    uint64_t cut = 0;
    for (uint64_t i = programPath.length; i > 0; --i) {
        if (isSeparator(programPath.data[i - 1])) {
            // Leaves the separator out: "/app/main" gives "/app". A program path without a
            // separator gives an empty directory, and the joined path is then the bare module
            // name.
            cut = i - 1;
            break;
        }
    }
    programDirectory.assign_bytes(programPath.data, cut);

    const nystl::nystring* directories[3] = {&programDirectory, &executableDirectory, &workingDirectory};
#ifdef QUARN_DEBUG_SUPPORT
    nystl::nystring note;
    note.init_format("加载模块:[%s]...", name.c_str());
    debugMessage(note.data, note.length);
#endif
    // Attempt 0 takes the path as given, which for a bare name leaves the search to the system's
    // loader. Attempts 1 to 3 put the program's, the executable's and the working directory in
    // front, and the first that opens wins. The order decides which copy is loaded when several
    // exist.
    for (int attempt = 0; attempt < 4; ++attempt) {
        nystl::nystring tried;
        if (attempt == 0) {
            tried.assign(path);
        } else {
            tried.assign(*directories[attempt - 1]);
            appendPathComponent(tried, path);
            normalizePath(tried, false);
        }
        void* handle = importPlatform.open(tried.c_str());
        if (handle) {
#ifdef QUARN_DEBUG_SUPPORT
            note.init_format("模块:[%s]已加载!", name.c_str());
            debugMessage(note.data, note.length);
#endif
            return handle;
        }
        if (error) {
            error->append_len("\n", 1);
            error->append_len(tried.data, tried.length);
            error->append_len(":\n", 2);
            // dlerror gives the latest failure and clears it, so it is read straight after each
            // attempt to keep every reason beside its own path.
            if (const char* reason = dlerror()) error->append_cstr(reason);
        }
    }
    return nullptr;
}

// ---- the import record ------------------------------------------------------------------------------

uint64_t checkImportModule(const ImageBytes& image, uint64_t p, nystl::nystring* error) {
    // 0 can stand for failure because a valid table lies at least 12 bytes behind the start of its
    // module.
    auto damaged = [&](const char* why) -> uint64_t {
        if (error) error->set_cstr(why);
        return 0;
    };
    if (!image.has(p, 12)) return damaged("native import module header outside the image");
    uint64_t nameLength = image.u32(p + 8);
    if (!image.has(p + 12, nameLength)) return damaged("native import module name outside the image");
    uint64_t table = p + 12 + nameLength;
    if (!image.has(table, 8)) return damaged("native import table outside the image");
    uint32_t kind = image.u32(table);
    if (kind != TABLE_IMPORT_MODULE && kind != TABLE_IMPORT_FUNCTIONS) {
        // Modules of other kinds have no entries to check here, but loadImports steps over them by
        // this length. The minimum of 12 makes that step move forward.
        uint64_t length = image.u64(p);
        if (length < 12 || !image.has(p, length)) return damaged("native import module length outside the image");
        return table;
    }
    uint64_t count = image.u32(table + 4);
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. The subtraction
    // cannot wrap either, since the check above showed that 8 bytes at table are inside the image.
    if ((image.size - table - 8) / IMPORT_ENTRY_SIZE < count) return damaged("native import entries outside the image");
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t e = table + 8 + i * IMPORT_ENTRY_SIZE;
        uint64_t name;
        // The name's offset counts from the field at e + 4 that holds it, the same base
        // bindImportFunction uses, and its length is at e + 12.
        if (!image.offset(e + 4, image.i64(e + 4), &name) || !image.has(name, image.u32(e + 12))) {
            return damaged("native import function name outside the image");
        }
    }
    return table;
}

// Returns the size of an entry, for the caller to step by, or -1 with *ok false when the module
// lacks the function; the entry is then unchanged. The image memory has to be writable.
int64_t ProgramLoader::bindImportFunction(VMRuntime* runtime, void* handle, uint8_t* entry, const char* moduleName,
                                          uint64_t moduleNameLength, nystl::nystring* error, bool* ok) {
    *ok = true;
    nystl::nystring name;
    name.assign_bytes(reinterpret_cast<const char*>(entry + 4 + readI64(entry + 4)), readU32(entry + 12));
    void* function = dlsym(handle, name.c_str());
    if (function == nullptr) {
        nystl::nystring module;
        module.assign_bytes(moduleName, moduleNameLength);
        if (error) error->init_format("无法定位程序输入点 %s 于动态链接库 %s 上.", name.c_str(), module.c_str());
        *ok = false;
        return -1;
    }
    nystl::nystring module;
    module.assign_bytes(moduleName, moduleNameLength);
    runtime->bindImport(handle, function, name.c_str(), module.c_str(), reinterpret_cast<int64_t*>(entry + 40));
    // The distance counts from the end of its own 8-byte field: with the entry at 1000 and the
    // function at 5000 it is 5000 - 1048 = 3952, and it is negative for a function at a lower
    // address. It is written after bindImport was handed the same field, so the distance is what
    // stays there. memcpy is used because an entry need not be aligned.
    int64_t distance = int64_t(uintptr_t(function) - uintptr_t(entry + 48));
    std::memcpy(entry + 40, &distance, sizeof distance);
    return int64_t(IMPORT_ENTRY_SIZE);
}

// Returns the number of bytes the record takes, or -1 with *error set when it is damaged, so error
// must not be null. A missing module or function does not return at all: failImport ends the
// process.
int64_t ProgramLoader::loadImports(VMRuntime* runtime, const ImageBytes& image, uint64_t record, nystl::nystring* error) {
    if (!image.has(record, 8)) {
        error->set_cstr("native import record outside the image");
        return -1;
    }
    uint32_t modules = image.u32(record + 4);
    uint64_t p = record + 8;
    for (uint32_t m = 0; m < modules; ++m) {
        uint64_t table = checkImportModule(image, p, error);
        if (table == 0) return -1;
        if (image.u32(table) != TABLE_IMPORT_MODULE) {
            p += image.u64(p);
            continue;
        }
        const char* name = reinterpret_cast<const char*>(image.base + p + 12);
        uint32_t nameLength = image.u32(p + 8);
        nystl::nystring attempts;
        void* handle = openModule(runtime, name, nameLength, &attempts);
        if (handle == nullptr) {
            nystl::nystring reason;
            for (uint64_t i = 0; i < attempts.length; ++i) {
                // Each attempt was noted on lines of its own; dropping the breaks makes them fit
                // the single line of the message, so "\na.so:\nreason" becomes "a.so:reason".
                if (attempts.data[i] != '\r' && attempts.data[i] != '\n') reason.append_len(attempts.data + i, 1);
            }
            if (reason.length == 0) reason.set_cstr("can't load ");
            nystl::nystring message;
            message.init_format("无法启动程序,因为计算机中丢失 %s .尝试重新安装该程序以解决此问题.", reason.c_str());
            failImport(message);
        }
        recordModuleHooks(runtime, handle);
        uint32_t count = image.u32(table + 4);
        uint64_t e = table + 8;
        for (uint32_t i = 0; i < count; ++i) {
            bool ok = true;
            nystl::nystring message;
            int64_t step = bindImportFunction(runtime, handle, image.base + e, name, nameLength, &message, &ok);
            if (!ok) failImport(message);
            // The step of -1 from a failed binding never gets here, as failImport does not return.
            e += uint64_t(step);
        }
        // The next module starts where the entries end; the length field at the module's start is
        // used only for the kinds skipped above.
        p = e;
    }
    return int64_t(p - record);
}

ModuleEntryCaller moduleEntryCaller = {nullptr, nullptr};

void installNativeLibraryServices() {
    nativeLibraryServices.open = serviceOpen;
    nativeLibraryServices.enter = serviceEnter;
    nativeLibraryServices.exit = serviceExit;
    nativeLibraryServices.bindFunctions = serviceBind;
    nativeLibraryServices.close = serviceClose;
}

}  // namespace quarnvm
