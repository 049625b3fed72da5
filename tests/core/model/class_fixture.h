// The real built-in type objects over the stand-in compile context, with the
// class services a build provides: text resources, the function list, the
// classes declared to the context, a globals heap and a scope stack.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrayobject.h"
#include "builtintypes.h"
#include "classobject.h"
#include "program_fixture.h"

// Syntax nodes for declarations.  Until the nodes carry their fields,
// `real` is false and make() answers a bare node.
template <typename N = nyAbstractNode>
struct TestNodes {
    // N stays a template parameter so that this test depends on it: a missing field then makes
    // `real` false, where a fixed type would stop the build.
    static constexpr bool real = requires(N* n) {
        n->text;
        n->children;
        n->flags;
        n->line;
        N::make(0u, 0, 0u, 0u);
    };
    static AstNode make(uint32_t type, const char* text = "", uint32_t flags = 0,
                        std::initializer_list<AstNode> children = {}, uint32_t line = 0, uint32_t column = 0,
                        int32_t file = 0) {
        // The branch not taken is never instantiated, so the field accesses below may name members
        // that N lacks. In the bare branch the arguments are dropped.
        if constexpr (real) {
            AstNode a = N::make(type, file, line, column);
            a.node->text = text;
            a.node->flags = flags;
            for (const AstNode& c : children) a.node->children.push_back(c);
            return a;
        } else {
            (void)type, (void)text, (void)flags, (void)children, (void)line, (void)column, (void)file;
            return AstNode(new N());
        }
    }
};

struct ClassTestServices {
    std::vector<std::string> declared;   // classes declared to the context, in order
    CodeVector functions;                // registered built-in methods
    CodeVector resources;                // text resources made for records
    Container heap{TABLE_HEAP};
    Container* scopeToCapture = nullptr; // what the next pushChildScope answers
    int pops = 0;
    TestContext* context = nullptr;

    // The service lambdas capture nothing and so cannot hold `this`; they reach the installed
    // object through this one static pointer. The last install wins, so one instance serves at a
    // time.
    static ClassTestServices*& current() {
        static ClassTestServices* s = nullptr;
        return s;
    }

    void install(TestContext* c) {
        context = c;
        current() = this;
        // Starting from a fresh table keeps a service set by an earlier test from staying in force
        // beside those assigned below.
        classServices = ClassServices{};
        classServices.textResource = [](CompileContext*, const nystl::nystring&) {
            qvircode* r = new qvircode();
            r->opcode = OP_RESOURCE;
            registerLiveObject(r);
            ObjectHandle<qvircode> h(r);
            // The position is taken before the push, so the first resource lies at 5000, the
            // second at 5100, the third at 5200. Tests can then predict the offsets in a record.
            r->imagePosition = 5000 + int64_t(current()->resources.count) * 100;
            current()->resources.push_back(h);
            OperandSlot slot;
            slot.initFunctionRef(h, 0);
            return slot;
        };
        classServices.registerFunction = [](CompileContext*, const ObjectHandle<IRObject>& f) {
            current()->functions.push_back(ObjectHandle<qvircode>(f));
        };
        classServices.hasError = [](CompileContext* c) { return !TestContext::of(c)->errors.empty(); };
        classServices.declareBuiltinClass = [](CompileContext*, const ObjectHandle<IRObject>&,
                                               const ObjectHandle<ClassObject>& cls, int32_t) {
            current()->declared.push_back(cls->name().c_str());
        };
        classServices.globalsHeap = [](CompileContext*) { return &current()->heap; };
        // Answers whatever the test stored, null by default, and does not reset it. The test owns
        // the scope and must clear the pointer before the scope dies.
        classServices.pushChildScope = [](CompileContext*) { return current()->scopeToCapture; };
        classServices.popScope = [](CompileContext*) { ++current()->pops; };
    }
    ~ClassTestServices() {
        // The table goes back to its defaults before the pointer is cleared, so no lambda is left
        // that would reach through a null current().
        classServices = ClassServices{};
        current() = nullptr;
    }
};

class ClassModelTest : public ::testing::Test {
protected:
    TestContext context;
    ClassTestServices services;

    void SetUp() override {
        // The context and the services must both be in place before the built-in types are
        // declared, since that call works on the context handle.
        context.install();
        services.install(&context);
        declareBuiltinTypes(context.handle());
    }
    void TearDown() override {
        // Teardown goes from the outside in. The result lists, service vectors and heap give up
        // their handles, clearLinksAll cuts the links between objects, and the sweep then removes
        // what is registered. Sweeping earlier would meet objects that still hold one another.
        context.results.clear();
        context.declarations.clear();
        services.functions.clear();
        services.resources.clear();
        services.heap.clearLinks();
        IRObject::clearLinksAll();
        // This handle is global and outlives the test, so it has to be emptied before the sweep.
        builtinCrashHandlerClass = 0;
        sweepLiveObjects();
        EXPECT_EQ(LiveObjectSet::size(), 0u) << "objects survived the sweep";
        LiveObjectSet::clear();
    }

    CompileContext* ctx() { return context.handle(); }

    static ObjectHandle<ClassObject> newClass(const char* name, int32_t id = 0) {
        ClassObject* c = new ClassObject(name);
        // Registration puts the object into the live set that TearDown sweeps and counts.
        registerLiveObject(c);
        c->setBuiltinClassId(uint32_t(id));
        return ObjectHandle<ClassObject>(c);
    }
    static ObjectHandle<IRObject> obj(const ObjectHandle<ClassObject>& c) { return ObjectHandle<IRObject>(c); }
    static ObjectHandle<IRObject> type(const ObjectHandle<ClassObject>& c) { return ObjectHandle<IRObject>(c); }
    static ObjectHandle<ArrayObject> arrayOf(const ObjectHandle<IRObject>& element) {
        ArrayObject* a = new ArrayObject(element);
        registerLiveObject(a);
        return ObjectHandle<ArrayObject>(a);
    }
    static ObjectHandle<IRObject> param(const char* name, const ObjectHandle<ClassObject>& t) {
        return makeVariable(name, ObjectHandle<IRObject>(t));
    }
    // Declares one built-in method; answers its key.
    uint64_t declare(const ObjectHandle<ClassObject>& c, const char* name, const ObjectHandle<ClassObject>& returns,
                     std::initializer_list<ObjectHandle<IRObject>> params = {}, bool isStatic = false,
                     bool native = true) {
        MethodDescriptor d;
        d.name = name;
        d.returnType = ObjectHandle<IRObject>(returns);
        for (const ObjectHandle<IRObject>& p : params) d.parameters[d.parameterCount++] = p;
        static const int entry = 0;
        d.nativeEntry = native ? &entry : nullptr;
        d.isStatic = isStatic ? 1 : 0;
        return c->declareMethod(ctx(), d.name, d.returnType, d.parameters, d.parameterCount, isStatic, false,
                                !native);
    }
    // The names the table keeps its members under, by position.
    static std::vector<std::string> names(const Container& table) {
        // One entry per position; a position that no name in the map refers to stays an empty
        // string. Overloads share one map node whose list holds several positions, so their name
        // appears once for each.
        std::vector<std::string> out(table.members.count);
        for (MemberTableNode* item = const_cast<MemberTable&>(table.memberMap).first(); item;
             item = MemberTable::next(item)) {
            const auto& list = item->element.values;
            // The list ends at a sentinel, not at null. The walk order does not matter, because
            // the stored value picks the place in `out`; the bound check passes over a value
            // beyond the member array.
            for (const auto* e = list.last; !list.is_sentinel(e); e = e->previous)
                if (e->value < out.size()) out[e->value] = item->element.name.c_str();
        }
        return out;
    }
};
