// Built-in methods declared the first time a class is looked into: the
// declaration list and the name resources are complete from the start, and
// a class's method tables, once anything looks into them, hold what
// declaring every method with its class gives, whatever looked first.
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../sema/sema_fixture.h"
#include "builtindecls.h"
#include "functionobject.h"
#include "intellisenseresults.h"
#include "resourcetable.h"

namespace {

class MethodsOnDemand : public SemaTest {
protected:
    void SetUp() override {
        declareCoreTypes = false;
        SemaTest::SetUp();
    }
    void TearDown() override {
        setBuiltinMethodsOnDemand(false);
        if (second) {
            second->releaseProgram();
            delete second;
            second = nullptr;
        }
        for (int32_t id = 1; id < BUILTIN_ID_END; ++id)
            if (ObjectHandle<ClassObject>* h = builtinClassHandle(id)) h->release();
        builtinMemberHooks = BuiltinMemberHooks{};
        SemaTest::TearDown();
    }

    // A context of its own for the second declaration of the built-in
    // classes (the handles then hold its classes).
    CompileContext* newContext() {
        second = new CompileContext();
        second->sources = &registry;
        second->options = &options;
        return second;
    }

    static ClassObject* byId(int32_t id) {
        ObjectHandle<ClassObject>* h = builtinClassHandle(id);
        return h ? h->get() : nullptr;
    }

    static std::string resourceText(const OperandSlot& slot) {
        auto* item = dynamic_cast<const ResourceItem*>(slot.target.get());
        if (!item) return "<no resource>";
        return std::string(item->data, size_t(item->contentLength()));
    }

    static std::string fullName(const ObjectHandle<IRObject>& object) {
        return object.empty() ? "-" : object->fullName().c_str();
    }

    // Every record of the declaration list: opcode, operand 0 and the text
    // of the name resource operand 1 refers to.
    static std::string declarations(CompileContext* c) {
        std::string out;
        for (uint64_t i = 0; i < c->declarationCode->count; ++i) {
            const qvircode* record = c->declarationCode->data[i].get();
            char head[96];
            std::snprintf(head, sizeof head, "%" PRIu64 " op %d n %u %d:%016" PRIx64 " ", i, record->opcode,
                          record->operandCount, record->operand(0).kind, uint64_t(record->operand(0).value));
            out += head + resourceText(record->operand(1)) + "\n";
        }
        return out;
    }

    // One class's method tables: per method its key, opcode, flags, full
    // name, name resource, result and parameters (name and full name).
    static std::string methods(const ClassObject* c) {
        std::string out;
        const Container* tables[] = {&c->instanceMethods.read(), &c->staticMethods.read()};
        for (const Container* table : tables) {
            out += table == tables[0] ? " instance\n" : " static\n";
            for (uint64_t i = 0; i < table->members.count; ++i) {
                auto* f = dynamic_cast<FunctionObject*>(table->members.data[i].get());
                if (!f) {
                    out += "  not a function\n";
                    continue;
                }
                char head[128];
                std::snprintf(head, sizeof head, "  %" PRIu64 " op %d %d:%016" PRIx64 " %s%s%s%s ", i, f->opcode,
                              f->operand(0).kind, uint64_t(f->operand(0).value), f->isStatic() ? "S" : "",
                              f->isFinal() ? "C" : "", f->isAbstract() ? "A" : "", f->isOperator ? "O" : "");
                out += head + std::string(f->fullName().c_str()) + " res " + resourceText(f->operand(1)) +
                       " owner " + fullName(f->owner()) + " result " + fullName(f->type) + " (";
                for (uint64_t p = 0; p < f->parameterCount(); ++p) {
                    ObjectHandle<IRObject> parameter = f->parameterAt(p);
                    out += std::string(p ? ", " : "") + parameter->name().c_str() + " " + fullName(parameter) + " " +
                           fullName(parameter->type);
                }
                out += ")\n";
            }
        }
        return out;
    }

    // Every built-in class with its method tables, by identifier.
    static std::string tables() {
        std::string out;
        for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
            const ClassObject* c = byId(id);
            if (!c) continue;
            out += "class " + std::to_string(id) + " " + fullName(ObjectHandle<IRObject>(byId(id))) + "\n";
            out += methods(c);
        }
        return out;
    }

    CompileContext* second = nullptr;
};

// The declaration list and the resources hold the same records and texts
// in the same order; the classes whose methods wait have empty method
// tables until looked into, and then exactly the tables declared at once,
// whichever way they were looked into first.  Each declared method lies
// where its record lies.
TEST_F(MethodsOnDemand, DeclaredOnFirstLookTheClassesHoldWhatDeclaringAtOnceGives) {
    declareBuiltinClasses(context);
    ASSERT_FALSE(context->hasError());
    const std::string eagerList = declarations(context);
    const std::string eagerTables = tables();
    const uint64_t eagerResources = context->resources->size();
    ASSERT_GT(context->declarationCode->count, 400u);
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        if (const ClassObject* c = byId(id)) {
            EXPECT_EQ(c->pendingMethods, nullptr) << id;
        }
    }

    setBuiltinMethodsOnDemand(true);
    CompileContext* lazy = newContext();
    declareBuiltinClasses(lazy);
    ASSERT_FALSE(lazy->hasError());
    EXPECT_EQ(declarations(lazy), eagerList);
    EXPECT_EQ(lazy->resources->size(), eagerResources);

    // The classes wait, those inheriting from a waiting class too; a
    // generic class has no method of its own to wait with, and a class
    // whose rows name a class still unnamed when they are declared
    // (AsyncOutput's name AsyncInput) declares them at once.
    struct Waiting {
        int32_t id;
        bool waits;
    } const waiting[] = {{BUILTIN_STRING, true},         {BUILTIN_SYSTEM, true},  {BUILTIN_MATH, true},
                         {BUILTIN_PATTERN, true},        {BUILTIN_PATTERN_RESULT, true},
                         {BUILTIN_KREGULAR, true},
                         {BUILTIN_TIMER_TASK, true},     {BUILTIN_EXCEPTION, true},
                         {BUILTIN_DIV_BY_ZERO_EXCEPTION, true},
                         {BUILTIN_STREAM, true},         {BUILTIN_STREAM_SOCKET, true},
                         {BUILTIN_JSON_NODE, true},      {BUILTIN_JSON_ARRAY, true},
                         {BUILTIN_ASYNC_OUTPUT, false},  {BUILTIN_LIST, false}};
    for (const Waiting& w : waiting) {
        const ClassObject* c = byId(w.id);
        ASSERT_NE(c, nullptr) << w.id;
        EXPECT_EQ(c->pendingMethods != nullptr, w.waits) << c->name().c_str();
        if (w.waits) {
            EXPECT_EQ(c->instanceMethods->members.count + c->staticMethods->members.count, 0u);
        }
    }

    // Whatever looks into a waiting class declares its methods first.
    auto program = [] {
        ClassObject* c = new ClassObject("Program");
        registerLiveObject(c);
        return ObjectHandle<ClassObject>(c);
    };
    struct Look {
        int32_t id;
        const char* how;
        std::function<void(ClassObject*)> look;
    } const looks[] = {
        {BUILTIN_STRING, "operator members", [](ClassObject* c) { EXPECT_TRUE(c->mayHaveOperatorMembers()); }},
        {BUILTIN_TIMER_TASK, "a class inheriting",
         [&](ClassObject* c) {
             ObjectHandle<ClassObject> derived = program();
             derived->inheritFrom(ObjectHandle<IRObject>(c));
             EXPECT_EQ(derived->instanceMethods->members.count, c->instanceMethods->members.count);
         }},
        {BUILTIN_IRCP_EVENT_HANDLER, "abstract methods",
         [](ClassObject* c) {
             ObjectHandleVector abstract;
             c->collectAbstractMethods(abstract);
             EXPECT_GT(abstract.count, 0u);
         }},
        {BUILTIN_MATH, "the image size", [](ClassObject* c) { EXPECT_GT(c->imageSize(), 0u); }},
        {BUILTIN_PATTERN, "the member list of a completion",
         [](ClassObject* c) {
             IntelliSenseResults results;
             c->collectMembers(&results);
             bool matchListed = false;
             for (uint64_t i = 0; i < results.items.count; ++i)
                 matchListed = matchListed || results.items.data[i]->name().equals_cstr("match");
             EXPECT_TRUE(matchListed);
         }},
        {BUILTIN_KREGULAR, "the names a completion looks for",
         [](ClassObject* c) {
             IntelliSenseResults results;
             results.passStamp = 7;
             c->collectNamed(&results, nystl::nystring("Match"));
             EXPECT_EQ(results.items.count, 1u);
         }},
        {BUILTIN_SYSTEM, "the signature table",
         [](ClassObject* c) {
             uint64_t length = 0;
             delete[] c->methodSignatureTable(length);
         }},
    };
    // Adding a field or a nested class does not: no function conflicts
    // with them (Pattern's Result is added to Pattern after its rows).
    {
        ClassObject* pattern = byId(BUILTIN_PATTERN);
        ObjectHandle<IRObject> field = makeBuiltinVariable("finalize", ObjectHandle<IRObject>(builtinIntClass));
        EXPECT_EQ(pattern->checkConflictAll(field), 0);
        EXPECT_NE(pattern->pendingMethods, nullptr);
    }
    // Nor does binding the finalizer (every class made known to a context
    // is asked to): the class's finalizer is bound once its methods are.
    {
        ClassObject* result = byId(BUILTIN_PATTERN_RESULT);
        result->bindFinalizer();
        ASSERT_NE(result->pendingMethods, nullptr);
        EXPECT_TRUE(result->operand(4).target.empty());
        result->ensureMembers();
        ObjectHandle<IRObject> finalize = result->instanceMethods->findFirst(nystl::nystring("finalize"));
        ASSERT_FALSE(finalize.empty());
        EXPECT_EQ(result->operand(4).target.get(), static_cast<qvircode*>(finalize.get()));
        EXPECT_EQ(result->operand(4).kind, OPK_CODE_REF);
    }
    for (const Look& l : looks) {
        ClassObject* c = byId(l.id);
        ASSERT_NE(c, nullptr) << l.how;
        ASSERT_NE(c->pendingMethods, nullptr) << l.how;
        l.look(c);
        EXPECT_EQ(c->pendingMethods, nullptr) << l.how;
        EXPECT_GT(c->instanceMethods->members.count + c->staticMethods->members.count, 0u) << l.how;
    }
    // The rest, last identifier first.
    for (int32_t id = BUILTIN_ID_END - 1; id > 0; --id)
        if (ClassObject* c = byId(id)) c->ensureMembers();
    EXPECT_EQ(tables(), eagerTables);
    EXPECT_EQ(declarations(lazy), eagerList);
    EXPECT_FALSE(lazy->hasError());

    // Every declared method stands in the declaration list where its record
    // stood, as a method registered with its class would.
    uint64_t listed = 0;
    for (uint64_t k = 0; k < lazy->declarationCode->count; ++k)
        if (dynamic_cast<FunctionObject*>(lazy->declarationCode->data[k].get())) ++listed;
    EXPECT_EQ(listed, lazy->declarationCode->count);
}

// A class never looked into lets go of what waits with it when the build
// is released: nothing is declared then, and every object goes with the
// build (the fixture's sweep finds none left).
TEST_F(MethodsOnDemand, ClassesNeverLookedIntoAreReleasedWithTheirBuild) {
    setBuiltinMethodsOnDemand(true);
    declareBuiltinClasses(context);
    ClassObject* system = byId(BUILTIN_SYSTEM);
    ASSERT_NE(system->pendingMethods, nullptr);
    context->releaseProgram();
    sweepLiveObjects();
    EXPECT_EQ(system->pendingMethods, nullptr);
    EXPECT_EQ(system->instanceMethods->members.count + system->staticMethods->members.count, 0u);
}

}  // namespace
