// A stand-in compile context for the program-model tests: a result list, a
// string pool, a declarations list and the reported errors, installed as the
// model's context services.  Built-in types are plain class-kind objects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtinhandles.h"
#include "functionobject.h"
#include "intellisenseresults.h"
#include "irobject.h"
#include "modelcontext.h"
#include "nystream.h"

// Services receive a CompileContext pointer that is really the address of this struct. handle()
// makes it and of() turns it back, so it must not reach code that treats it as a real
// CompileContext.
struct TestContext {
    IRResultVector results;
    StringPool pool;
    int64_t poolPosition = 0;
    CodeVector declarations;
    std::vector<std::string> errors;
    std::vector<std::string> modelErrors;
    // Borrowed, not owned: a test points it at a result set it keeps alive itself, and until then
    // completionResults returns null.
    IntelliSenseResults* completions = nullptr;
    ObjectHandle<IRObject> scopeOwner;

    CompileContext* handle() { return reinterpret_cast<CompileContext*>(this); }
    static TestContext* of(CompileContext* c) { return reinterpret_cast<TestContext*>(c); }
    // reportModelError is called without a context, so its receiver has to be found through this
    // one shared pointer.
    static TestContext*& modelErrorSink() {
        static TestContext* sink = nullptr;
        return sink;
    }

    // The service table is global, so it is reset before it is filled, and a service not set here
    // stays at its default. The lambdas capture nothing and find their state through of(c).
    void install() {
        modelErrorSink() = this;
        contextServices = ContextServices{};
        contextServices.addResult = [](CompileContext* c, const IRResult& r) { of(c)->results.push_back(r); };
        contextServices.resultCount = [](CompileContext* c) { return of(c)->results.count; };
        // A swap, so whatever out held on entry becomes the new result list; the list ends empty
        // when the caller passes an empty vector.
        contextServices.takeResults = [](CompileContext* c, IRResultVector& out) { of(c)->results.swap(out); };
        contextServices.reportError = [](CompileContext* c, const char* m, const AstNode&) {
            of(c)->errors.push_back(m);
        };
        contextServices.currentScopeOwner = [](CompileContext* c) { return of(c)->scopeOwner; };
        contextServices.completionResults = [](CompileContext* c) { return of(c)->completions; };
        contextServices.stringPool = [](CompileContext* c) { return &of(c)->pool; };
        contextServices.stringPoolPosition = [](CompileContext* c) { return of(c)->poolPosition; };
        contextServices.addDeclaration = [](CompileContext* c, const ObjectHandle<qvircode>& r) {
            of(c)->declarations.push_back(r);
        };
        contextServices.reportModelError = [](const char* m, const AstNode&) {
            if (modelErrorSink()) modelErrorSink()->modelErrors.push_back(m);
        };
    }
    // Resets the global table so that no service can be called on a destroyed context. This holds
    // for whichever context installed it, so keep one context alive at a time.
    ~TestContext() {
        contextServices = ContextServices{};
        modelErrorSink() = nullptr;
    }
};

// A registered object held by the returned handle.
template <typename T>
ObjectHandle<IRObject> hold(T* object) {
    registerLiveObject(object);
    return ObjectHandle<IRObject>(object);
}

inline ObjectHandle<IRObject> makeVariable(const char* name, const ObjectHandle<IRObject>& type) {
    return hold(new IRObject(name, KIND_VARIABLE, type));
}

// A class-kind object standing in for a class.
inline ObjectHandle<IRObject> makeClass(const char* name, bool final = false) {
    IRObject* c = new IRObject(name, KIND_CLASS, ObjectHandle<IRObject>());
    c->setFinal(final);
    // setFinal leaves the full name alone; the rebuild brings in the #C mark, as in /int#C against
    // /Foo.
    c->rebuildFullName();
    return hold(c);
}

// A function with the given return type and parameter types (empty: untyped).
inline ObjectHandle<IRObject> makeFunction(const char* name, const ObjectHandle<IRObject>& returns,
                                           std::initializer_list<ObjectHandle<IRObject>> params = {},
                                           FunctionObject* f = nullptr) {
    if (!f) f = new FunctionObject();
    ObjectHandle<IRObject> h = hold(f);
    f->setName(nystl::nystring(name));
    f->setType(returns);
    int i = 0;
    for (const ObjectHandle<IRObject>& p : params) {
        // Parameters are named by position: two parameter types give p0 and p1.
        std::string n = "p" + std::to_string(i++);
        f->addParameter(makeVariable(n.c_str(), p));
    }
    f->rebuildFullName();
    return h;
}

inline void setOwner(const ObjectHandle<IRObject>& object, const ObjectHandle<IRObject>& owner) {
    // The owner is kept in the object's embedded result. Setting it also renews the full name: x
    // of type int goes from /int#C@/x to /int#C@/Foo/x.
    object->setResult(IRResult(owner));
}

inline ObjectHandle<ClassObject> asClass(const ObjectHandle<IRObject>& h) { return ObjectHandle<ClassObject>(h); }

// Installs class-kind stand-ins for the built-in types the model compares
// against, and sweeps everything at the end.
class ProgramModelTest : public ::testing::Test {
protected:
    TestContext context;
    // Each handle names the same object as the model's global slot filled in SetUp, so tests can
    // compare types by pointer.
    ObjectHandle<IRObject> voidType, boolType, intType, longType, doubleType, stringType, objectType, pointerType,
        objectPtrType, byteType;

    void SetUp() override {
        context.install();
        voidType = builtin(builtinVoidClass, "void", 0, 0, true);
        boolType = builtin(builtinBoolClass, "bool", 7, 0, true);
        byteType = builtin(builtinByteClass, "byte", 1, 1, true);
        intType = builtin(builtinIntClass, "int", 4, 4, true);
        longType = builtin(builtinLongClass, "long", 5, 5, true);
        doubleType = builtin(builtinDoubleClass, "double", 6, 6, true);
        stringType = builtin(builtinStringClass, "String", 8, 0, true);
        objectType = builtin(builtinObjectClass, "*", 10, 0, false);
        pointerType = builtin(builtinPointerClass, "Pointer", 11, 0, true);
        // Shares value type 11 with Pointer, so the two can be told apart by identity or name but
        // not by that number.
        objectPtrType = builtin(builtinObjectPtrClass, "ObjectPtr", 11, 0, true);
    }
    void TearDown() override {
        // The order matters: the fixture's own handles go first, then the links between objects,
        // and then the sweep runs. Handles local to the test body are already gone, so the check
        // counts what outlived all of these steps.
        context.results.clear();
        context.declarations.clear();
        voidType = boolType = byteType = intType = longType = doubleType = stringType = objectType = pointerType =
            objectPtrType = 0;
        IRObject::clearLinksAll();
        builtinCrashHandlerClass = 0;
        sweepLiveObjects();
        EXPECT_EQ(LiveObjectSet::size(), 0u) << "objects survived the sweep";
        // Runs even when the check above fails, so leftovers are not counted against the next
        // test.
        LiveObjectSet::clear();
    }

    static ObjectHandle<IRObject> builtin(ObjectHandle<ClassObject>& slot, const char* name, int32_t valueType,
                                          int32_t rank, bool final) {
        ObjectHandle<IRObject> c = makeClass(name, final);
        c->valueType = valueType;
        c->numericRank = rank;
        slot = asClass(c);
        return c;
    }
};

// Little-endian reads from written bytes.
inline uint64_t leAt(const nystl::nyByteStream& s, uint64_t at, unsigned n) {
    uint64_t v = 0;
    // The lowest address gives the lowest eight bits: bytes 34 12 (hex) read with n = 2 give
    // 0x1234. The caller keeps at + n within the written bytes and n at 8 or below.
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(s.data[at + i]) << (8 * i);
    return v;
}
inline uint32_t u32At(const nystl::nyByteStream& s, uint64_t at) { return uint32_t(leAt(s, at, 4)); }
inline int64_t i64At(const nystl::nyByteStream& s, uint64_t at) { return int64_t(leAt(s, at, 8)); }
