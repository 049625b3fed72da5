// The exported functions of the language service.  Each one that takes a
// project does its work under a try-lock of the project (a busy project
// answers at once, without effect) and, inside it, under the process-wide
// lock of the compiler core's state.
#include <cstring>

#include "compilecontext.h"
#include "cjson_names.h"
#include "irobject.h"
#include "nyjson.h"
#include "project.h"
#include "queries.h"
#include "quarnsense.h"
#include "sourcetextcache.h"

namespace {

// Appends a copy of the text to a list of the project's options.
int appendOption(IntelliSenseProject* project, const char* text, nystl::nyvector<nystl::nystring> CompileOptions::*list) {
    if (!project || !text) return 0;
    ProjectCall call(project);
    if (call.busy()) return 1;
    (project->options.*list).push_back(nystl::nystring(text));
    return 1;
}

// Item index of the result set; an index outside it gives the empty handle.
ObjectHandle<IRObject> itemAt(const IntelliSenseProject* project, int index) {
    if (index < 0 || uint64_t(index) >= project->results.items.count) return ObjectHandle<IRObject>();
    return project->results.items.data[index];
}

}  // namespace

extern "C" {

IntelliSenseProject* createKProject(const char* projectPath) {
    if (!projectPath) return nullptr;
    startLanguageService();
    std::lock_guard<std::mutex> core(senseCoreMutex());
    IntelliSenseProject* project = new IntelliSenseProject(projectPath);
    // The project created last supplies the search root of every project
    // (each analysis makes its own root the only one again).
    searchRootList.clear();
    addSearchRoot(projectPath);
    return project;
}

void destroyKProject(IntelliSenseProject* project) {
    if (!project) return;
    std::unique_lock<std::mutex> own(project->lock);
    std::lock_guard<std::mutex> core(senseCoreMutex());
    project->teardown();
    own.unlock();
    delete project;
}

int addFile(IntelliSenseProject* project, const char* path) {
    if (!project || !path) return 0;
    ProjectCall call(project);
    if (call.busy()) return 1;
    if (project->registry.find(path) < 0) {
        project->options.inputFiles.push_back(nystl::nystring(path));
        project->registry.add(path, nullptr);
    }
    return 1;
}

// Include directories are only recorded: the analysis does not read them.
int addIncPath(IntelliSenseProject* project, const char* dir) {
    return appendOption(project, dir, &CompileOptions::includePaths);
}

int addLibPath(IntelliSenseProject* project, const char* dir) {
    return appendOption(project, dir, &CompileOptions::libraryPaths);
}

int addLib(IntelliSenseProject* project, const char* name) {
    return appendOption(project, name, &CompileOptions::libraries);
}

int updateFile(IntelliSenseProject* project, const char* path, const char* text) {
    if (!project || !path) return 0;
    ProjectCall call(project);
    if (call.busy()) return 1;
    const int64_t index = project->registry.find(path);
    if (index < 0) return 1;
    char* copy = nullptr;
    if (text) {
        const size_t n = std::strlen(text);
        copy = new char[n + 1]();
        std::memcpy(copy, text, n);
    }
    // Drops the file's cached tree too: the next parse starts from the text.
    project->registry.replaceText(index, copy);
    return 1;
}

int updateSource(IntelliSenseProject* project, const char* oldPath, const char* newPath) {
    if (!project || !oldPath) return 0;
    ProjectCall call(project);
    if (call.busy()) return 1;
    const nystl::nystring old(oldPath);
    if (project->registry.find(oldPath) >= 0) {
        // A removed file stays in the source list: the next analysis reads
        // it from disk again.
        if (newPath)
            for (nystl::nystring& input : project->options.inputFiles)
                if (nystl::nykey_compare(input, old) == 0) input.set_cstr(newPath);
        project->registry.renameFile(old, newPath);
    }
    if (project->model) project->model->renameFile(old, newPath);
    return 1;
}

int genIntelliSense(IntelliSenseProject* project) { return project ? project->analyze() : 0; }

void test(IntelliSenseProject* project) {
    if (!project) return;
    std::lock_guard<std::mutex> own(project->lock);
    std::lock_guard<std::mutex> core(senseCoreMutex());
    project->resetModel();
}

int getMemoryInfo(void) { return 0; }

// A completion after a dot: the fast tier looks the name in front of the dot
// up in the scopes and the top-level symbols and asks each object of that
// name for its members, each step under its own try-lock (a busy one is
// skipped); when it finds nothing, the slow tier analyses the text with the
// marker after the dot.
int IntelliSense(IntelliSenseProject* project, const char* path, const char* text, int64_t cursor) {
    if (!project || !path || !text) return 0;
    // The cursor names a byte of the text; any other offset asks for nothing.
    if (cursor < 0 || uint64_t(cursor) >= std::strlen(text)) return 0;
    const int64_t dot = completionDotBefore(text, cursor);
    if (dot < 0) return 0;
    const std::string_view identifier = extractIdentifierBefore(text, dot - 1);
    if (identifier.empty()) return 0;
    const int32_t line = completionLine(text, cursor);
    {
        ProjectCall call(project);
        if (!call.busy()) completeInScopes(*project, path, line, identifier);
    }
    {
        ProjectCall call(project);
        if (!call.busy()) completeTopLevel(*project, identifier);
    }
    {
        ProjectCall call(project);
        if (!call.busy() && project->results.items.count != 0) return 1;
    }
    return completeByAnalysis(*project, path, text, cursor, dot);
}

int IntelliSenseL(IntelliSenseProject* project, const char* path, int line) {
    if (!project) return 0;
    ProjectCall call(project);
    if (!call.busy()) collectVisibleSymbols(*project, path, line);
    return 1;
}

int KISQueryObject(IntelliSenseProject* project, const char* path, int line, const char* name) {
    if (!project || !name || !*name) return 0;
    {
        ProjectCall call(project);
        if (call.busy()) return 1;
        findDefinitionsInScopes(*project, path, line, name);
    }
    ProjectCall call(project);
    if (!call.busy()) findDefinitionsTopLevel(*project, name);
    return 1;
}

int KISQueryObjectM(IntelliSenseProject* project, const char* path, int line) {
    if (!project) return 0;
    ProjectCall call(project);
    if (!call.busy()) collectClassMembersAt(*project, path, line);
    return 1;
}

int getKIntelliSenseCount(IntelliSenseProject* project) {
    if (!project) return 0;
    ProjectCall call(project);
    if (call.busy()) return 0;
    return int(project->results.items.count);
}

const char* getIntelliSenseItemInfo(IntelliSenseProject* project, int index, int field) {
    if (!project) return nullptr;
    ProjectCall call(project);
    if (call.busy()) return project->infoText.c_str();
    project->itemField(itemAt(project, index), field);
    return project->infoText.c_str();
}

int getIntelliSenseFunctionParamCount(IntelliSenseProject* project, int index) {
    if (!project) return 0;
    ProjectCall call(project);
    if (call.busy()) return 0;
    ObjectHandle<IRObject> item = itemAt(project, index);
    return !item.empty() && item->isKind(KIND_FUNCTION) ? int(item->paramCount()) : 0;
}

const char* getIntelliSenseFunctionParamInfo(IntelliSenseProject* project, int index, int param, int field) {
    if (!project) return nullptr;
    ProjectCall call(project);
    if (call.busy()) return project->infoText.c_str();
    ObjectHandle<IRObject> item = itemAt(project, index);
    ObjectHandle<IRObject> parameter;
    if (!item.empty() && item->isKind(KIND_FUNCTION) && param >= 0 && uint64_t(param) < item->paramCount())
        parameter = item->param(uint64_t(param));
    project->itemField(parameter, field);
    return project->infoText.c_str();
}

const char* KgetStructMap(IntelliSenseProject* project) {
    if (!project) return nullptr;
    ProjectCall call(project);
    if (call.busy()) return project->structMapText.c_str();
    // The JSON items come from counted allocation hooks, which are process-
    // wide too: they are made and freed under the core's lock.
    JsonItem* map = cJSON_CreateObject();
    CompileContext* context = project->modelContext ? project->modelContext : project->context;
    if (context) context->buildStructMap(map);
    char* printed = cJSON_Print(map);
    project->structMapText.set_cstr(printed ? printed : "");
    cJSON_free(printed);
    cJSON_Delete(map);
    return project->structMapText.c_str();
}

}  // extern "C"
