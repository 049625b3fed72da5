#include "queries.h"

#include <cstring>
#include <string>

#include "builtinhandles.h"
#include "classobject.h"
#include "project.h"
#include "scopewalk.h"

namespace {

bool isIdentifierByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool named(const ObjectHandle<IRObject>& object, std::string_view name) {
    if (object.empty()) return false;
    const nystl::nystring& own = object->name();
    return own.length == name.size() && (name.empty() || std::memcmp(own.data, name.data(), name.size()) == 0);
}

// The class object behind a class (through an instance proxy too), or null.
ClassObject* classBehind(const ObjectHandle<IRObject>& object) {
    if (object.empty() || !object->isKind(KIND_CLASS)) return nullptr;
    if (auto* cls = dynamic_cast<ClassObject*>(object.get())) return cls;
    ObjectHandle<IRObject> target = object->target();
    return dynamic_cast<ClassObject*>(target.get());
}

// The four member tables a class scope makes visible, of every class along
// its owner chain: methods, static methods, fields, static fields.
template <class Visit>
void forVisibleTables(const ClassScope* scope, Visit&& visit) {
    walkOwnerChain(scope, [&](const ObjectHandle<IRObject>& object) {
        if (ClassObject* cls = classBehind(object)) {
            visit(*cls->instanceMethods);
            visit(*cls->staticMethods);
            visit(*cls->instanceFields);
            visit(*cls->staticFields);
        }
        return true;
    });
}

// Adds the members that can follow a dot after each object of the name.
void completeNamed(IntelliSenseResults& results, const ObjectHandle<IRObject>& object, std::string_view name) {
    if (named(object, name)) object->collectMembers(&results);
}

// The object itself when it bears the name, else what is reached through it.
void defineNamed(IntelliSenseResults& results, const ObjectHandle<IRObject>& object, const nystl::nystring& name) {
    if (object.empty()) return;
    if (sameText(object->name(), name)) results.add(object);
    else object->collectNamed(&results, name);
}

// The declared type of the keyword items.  Before the process's first
// analysis the core's "nilptr" constant does not exist yet; a stand-in of
// the same name takes its place.  It lives as long as the process.
ObjectHandle<IRObject> keywordType() {
    if (!builtinNilptrObject.empty()) return builtinNilptrObject;
    static ObjectHandle<IRObject>* standIn = [] {
        IRObject* object = new IRObject("nilptr", KIND_VARIABLE, ObjectHandle<IRObject>());
        registerLiveObject(object);
        return new ObjectHandle<IRObject>(object);
    }();
    return *standIn;
}

// clang-format off
const char* const kKeywordItems[] = {
    "break", "case", "catch", "char", "class", "const", "continue", "default", "do", "double", "else", "final",
    "finally", "cdecl", "for", "if", "import", "interface", "stdcall", "fastcall", "pascal", "operator", "new",
    "package", "include", "using", "require", "synchronized_read", "synchronized_write", "return", "static",
    "super", "switch", "synchronized", "this", "throw", "try", "void", "while", "@Declare", "override", "bool",
    "byte", "char", "int", "long", "short", "String", "_system_", "Thread", "nilptr", "Exception", "Vector",
    "Map", "List", "Iterator", "Timer", "TimerTask", "true", "false", "nilptr", "StackOverflowException",
    "InvalidIteratorException", "OutOfMemoryException", "NullPointerException", "IllegalArgumentException",
    "ClassCastException", "ArrayStoreException", "IndexOutOfBoundsException", "DivByZeroException", "Object",
    "Pattern", "InetAddress", "Unsi", "HttpRequest", "AsyncInput", "Math", "Stream", "Base64", "JsonNode",
    "JsonObject", "JsonArray", "Timer", "TimerTask", "KDomNode", "ICrashHandler", "ZipFile", "ZipEntry",
    "ZipArchive", "Library", "__kPackageResource",
};
// clang-format on
static_assert(sizeof(kKeywordItems) / sizeof(kKeywordItems[0]) == 91);

// The keyword items go into the list as they are: not filtered, not merged
// with each other or with the symbols, and not remembered as seen.
void appendKeywordItems(IntelliSenseResults& results) {
    const ObjectHandle<IRObject> type = keywordType();
    for (const char* keyword : kKeywordItems) {
        IRObject* object = new IRObject(keyword, KIND_VARIABLE, type);
        // The items belong to no analysis: an analysis torn down while the
        // result set still holds them must not unlink their type.
        object->generation = 0;
        registerLiveObject(object);
        results.items.push_back(ObjectHandle<IRObject>(object));
    }
}

// A copy of a text in the registry's ownership form (array new), or null.
char* ownedCopy(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

// ---- text of a completion request ----------------------------------------------------------

int64_t completionDotBefore(const char* text, int64_t cursor) {
    for (int64_t i = cursor; i >= 0; --i)
        if (text[i] == '.') return i;
    return -1;
}

std::string_view extractIdentifierBefore(const char* text, int64_t p) {
    int64_t end = p;
    while (end >= 1 && !isIdentifierByte(text[end])) --end;
    if (end < 1) return {};
    int64_t begin = end;
    while (begin > 0 && isIdentifierByte(text[begin - 1])) --begin;
    return std::string_view(text + begin, size_t(end - begin + 1));
}

int32_t completionLine(const char* text, int64_t cursor) {
    int32_t line = 0;
    for (int64_t i = 1; i <= cursor; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// ---- member completion ---------------------------------------------------------------------

void completeInScopes(IntelliSenseProject& project, const char* path, int32_t line, std::string_view identifier) {
    IntelliSenseResults& results = project.results;
    results.clear();
    walkScopesAt(
        project.model, path, line,
        [&](const ClassScope* scope) {
            forVisibleTables(scope, [&](const Container& table) {
                for (const ObjectHandle<IRObject>& member : table.members) completeNamed(results, member, identifier);
            });
        },
        [&](const FunctionScope* scope) {
            forScopeSymbols(scope, [&](const ObjectHandle<IRObject>& symbol) {
                completeNamed(results, symbol, identifier);
            });
        });
}

void completeTopLevel(IntelliSenseProject& project, std::string_view identifier) {
    if (!project.model) return;
    for (const ObjectHandle<IRObject>& symbol : project.model->topLevel)
        completeNamed(project.results, symbol, identifier);
}

int completeByAnalysis(IntelliSenseProject& project, const char* path, const char* text, int64_t cursor, int64_t dot) {
    // The semicolon after the cursor's byte closes the edited statement; the
    // marker right after the dot turns the member being typed into the
    // lookup that collects completions.
    std::string edited(text);
    edited.insert(size_t(cursor) + 1, ";");
    edited.insert(size_t(dot) + 1, kCompletionMarker);

    bool stored = false;
    char* before = nullptr;
    {
        ProjectCall call(&project);
        if (!call.busy()) {
            const int64_t index = project.registry.find(path);
            if (index >= 0) {
                before = ownedCopy(project.registry.texts[uint64_t(index)]);
                project.registry.replaceText(index, ownedCopy(edited.c_str()));
                stored = true;
            }
        }
    }
    const int result = project.analyze();
    if (stored) {
        // The marker must not reach the next analysis: the file gets its
        // earlier text back (null again when it was read from disk).
        ProjectCall call(&project, true);
        const int64_t index = project.registry.find(path);
        if (index >= 0) project.registry.replaceText(index, before);
        else delete[] before;
    }
    return result;
}

// ---- symbol queries ------------------------------------------------------------------------

void collectVisibleSymbols(IntelliSenseProject& project, const char* path, int32_t line) {
    IntelliSenseResults& results = project.results;
    results.clear();
    walkScopesAt(
        project.model, path, line,
        [&](const ClassScope* scope) { forVisibleTables(scope, [&](Container& table) { table.addAllTo(&results); }); },
        [&](const FunctionScope* scope) {
            forScopeSymbols(scope, [&](const ObjectHandle<IRObject>& symbol) { results.add(symbol); });
        });
    appendKeywordItems(results);
    if (project.model)
        for (const ObjectHandle<IRObject>& symbol : project.model->topLevel) results.add(symbol);
}

void findDefinitionsInScopes(IntelliSenseProject& project, const char* path, int32_t line, std::string_view name) {
    IntelliSenseResults& results = project.results;
    results.clear();
    ++results.passStamp;
    const nystl::nystring searched(std::string(name).c_str());
    walkScopesAt(
        project.model, path, line,
        [&](const ClassScope* scope) {
            walkOwnerChain(scope, [&](const ObjectHandle<IRObject>& object) {
                defineNamed(results, object, searched);
                return true;
            });
        },
        [&](const FunctionScope* scope) {
            forScopeSymbols(scope, [&](const ObjectHandle<IRObject>& symbol) {
                defineNamed(results, symbol, searched);
            });
        });
}

void findDefinitionsTopLevel(IntelliSenseProject& project, std::string_view name) {
    if (!project.model) return;
    const nystl::nystring searched(std::string(name).c_str());
    // The top-level symbol itself is not a definition here, only what it leads to.
    for (const ObjectHandle<IRObject>& symbol : project.model->topLevel)
        if (named(symbol, name)) symbol->collectNamed(&project.results, searched);
}

namespace {

// The members of the first class of the scope's owner chain; false when the
// chain has no class.  A class that is an interface and not final offers
// nothing.
bool collectEnclosingClassMembers(IntelliSenseResults& results, const ClassScope* scope) {
    bool found = false;
    walkOwnerChain(scope, [&](const ObjectHandle<IRObject>& object) {
        if (!object->isKind(KIND_CLASS)) return true;
        found = true;
        if (!object->isInterface() || object->isFinal()) object->collectMembers(&results);
        return false;
    });
    return found;
}

}  // namespace

void collectClassMembersAt(IntelliSenseProject& project, const char* path, int32_t line) {
    IntelliSenseResults& results = project.results;
    results.clear();
    ++results.passStamp;
    if (!project.model || !path) return;
    const FileScopeModel* file = project.model->findPath(nystl::nystring(path));
    if (!file) return;
    // The innermost class is admitted on its own first line, where the
    // walks of the other queries do not see a pending class yet.
    const ClassScope* inner = file->innermostClassAt(line);
    const bool enclosed = inner && line >= inner->firstLine && (inner->lastLine == 0 || inner->lastLine >= line);
    if (enclosed && collectEnclosingClassMembers(results, inner)) return;
    const ClassScope* pending = file->pendingClass;
    if (pending && pendingScopeHolds(pending->firstLine, pending->lastLine, line))
        collectEnclosingClassMembers(results, pending);
}
