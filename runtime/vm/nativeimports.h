// Native imports: the path operations that module loading uses, and the
// services through which a Library class opens and binds a module at run
// time (the load-time import record is read by ProgramLoader::loadImports).
#pragma once

#include "nystring.h"

namespace quarnvm {

// Collapses separator runs, drops "." components and resolves ".." in place;
// both separators become '/' (or '\' with useBackslash).
void normalizePath(nystl::nystring& path, bool useBackslash);
// Joins with exactly one separator between path and component.
void appendPathComponent(nystl::nystring& path, const nystl::nystring& component);
// Replaces the text after the last separator.
void setFileName(nystl::nystring& path, const nystl::nystring& fileName);

// The module file name tried after the first attempt fails: "lib" added in
// front of the file name, or taken away when it is already there.
void toggleLibPrefix(nystl::nystring& path);

// How modules are opened (dlopen with RTLD_NOW) and how an import that
// cannot be bound ends the process (the message on standard output, status
// 1); the fuzzer replaces both so that no module is opened and no input
// ends its process.  A failure handler that returns still ends the process.
struct ImportPlatform {
    void* (*open)(const char* path);
    void (*fail)(const nystl::nystring& message);
};
extern ImportPlatform importPlatform;

// How the entry points of modules are called: KNLMain(env, 1) and
// KNLExit(env) with an environment bound to ctx.  Set by the native
// extension layer, which owns the environment; until then nothing is called.
class Context;
struct ModuleEntryCaller {
    void (*main)(void* entry, Context* ctx);
    void (*exit)(void* entry, Context* ctx);
};
extern ModuleEntryCaller moduleEntryCaller;

// Fills nativeLibraryServices (open, enter, exit, bind, close) for Library classes.
void installNativeLibraryServices();

}  // namespace quarnvm
