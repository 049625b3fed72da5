// The declaration pass over parsed sources: class headers with their base
// checks, nested classes, fields, method and operator signatures, template
// instances, package references, and which deferred diagnostics survive to
// the end of the pass.
#include <algorithm>
#include <chrono>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "declarationstate.h"
#include "functionobject.h"
#include "sema_fixture.h"

namespace {

class DeclarationPass : public SemaTest {
protected:
    nySourceProcessor processor;
    AstNode root;

    // Parses the text and runs what the driver runs before the statements.
    void declare(const std::string& text, const char* path = "t.brs") {
        addSource(path, text);
        root = processor.parseFile(&registry, path);
        ASSERT_FALSE(root.empty()) << "does not parse";
        context->collectPackageReferences(root);
        context->runDeclarationPass(ObjectHandle<IRObject>(), root, AstNode());
    }

    // A fresh context for one case of a table, its source declared under a
    // name of its own; the time the declaration took.
    std::chrono::steady_clock::duration declareAfresh(const std::string& text, const std::string& path) {
        TearDown();
        SetUp();
        log.records.clear();
        const auto start = std::chrono::steady_clock::now();
        declare(text, path.c_str());
        return std::chrono::steady_clock::now() - start;
    }

    // "line:column message" of every error, one-based, as reported.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const LogRecord& r : log.records) {
            if (r.level != MSG_ERROR) continue;
            size_t open = r.text.find("(行:");
            size_t body = r.text.find(" 错误:\n\n");
            if (open == std::string::npos || body == std::string::npos) {
                out.push_back(r.text);
                continue;
            }
            int line = 0, column = 0;
            std::sscanf(r.text.c_str() + open, "(行:%d, 字:%d)", &line, &column);
            std::string message = r.text.substr(body + std::strlen(" 错误:\n\n"));
            message = message.substr(0, message.find('\n'));
            out.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + message);
        }
        return out;
    }

    ObjectHandle<IRObject> global(const char* name) const {
        return context->scopes.programHeap->findFirst(nystl::nystring(name));
    }
    ClassObject* globalClass(const char* name) const { return dynamic_cast<ClassObject*>(global(name).get()); }

    static std::vector<std::string> memberNames(const Container& table) {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < table.members.count; ++i)
            out.push_back(table.members.data[i].empty() ? "" : table.members.data[i]->name().c_str());
        return out;
    }
};

TEST_F(DeclarationPass, BaseDeclaredLaterNeedsNoDiagnostic) {
    // B's base comes later in the same scope; C's base is nested in a class
    // that comes later still.
    declare("class B : A { int x; };\n"
            "class C : Outer.In { };\n"
            "class A { };\n"
            "class Outer { static class In { }; };\n");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    ClassObject* b = globalClass("B");
    ClassObject* a = globalClass("A");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->superClass.get(), a);
    EXPECT_EQ(memberNames(b->instanceFields), std::vector<std::string>{"x"});
    ClassObject* c = globalClass("C");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->superClass->name().c_str(), "In");
}

TEST_F(DeclarationPass, ClassesWrittenBeforeTheirBasesHoldEveryBaseMember) {
    // Each header is declared before its base's body is walked: the members
    // copied then are taken again before the class's own body, base fields
    // first.
    declare("class A : Late { int av; int fa() { return 0; } };\n"
            "class Late : Later2 { int m; };\n"
            "class Later2 { int l; int fl() { return 0; } };\n");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    ClassObject* a = globalClass("A");
    ClassObject* late = globalClass("Late");
    ASSERT_TRUE(a && late);
    EXPECT_EQ(memberNames(late->instanceFields), (std::vector<std::string>{"l", "m"}));
    EXPECT_EQ(memberNames(a->instanceFields), (std::vector<std::string>{"l", "m", "av"}));
    std::vector<std::string> methods = memberNames(a->instanceMethods);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "fl"), methods.end()) << ::testing::PrintToString(methods);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "fa"), methods.end()) << ::testing::PrintToString(methods);
}

TEST_F(DeclarationPass, UnresolvedBaseIsReportedOnceAtTheBaseClause) {
    // The field of a later-declared type forces further passes; the message
    // still comes once.
    declare("class B : Missing { Later f; };\n"
            "class Later { };\n");
    EXPECT_EQ(errors(), std::vector<std::string>{"1:11 未知的基类型"});
    EXPECT_TRUE(global("B").empty());  // the class is not created
    EXPECT_TRUE(context->hasError());
}

TEST_F(DeclarationPass, RefusedBases) {
    // "Busy" stands for a class whose body is being compiled, "Raw" for a
    // primitive that is not final (the built-in primitives are, and the
    // final test comes first).
    ObjectHandle<IRObject> busy = newClass("Busy");
    busy->inProgress = 1;
    context->createClassObject(nystl::nystring("Busy"), busy, true, 0);
    ObjectHandle<IRObject> raw = newClass("Raw");
    raw->valueType = VALUE_POINTER;
    context->createClassObject(nystl::nystring("Raw"), raw, true, 0);
    struct Case {
        const char* source;
        std::vector<std::string> expected;
    } cases[] = {
        {"class S : String { };", {"1:11 该类已声明为final,不可被继承"}},
        {"final class F { }; class G : F { };", {"1:30 该类已声明为final,不可被继承"}},
        {"class N : int { };", {"1:11 该类已声明为final,不可被继承"}},
        {"class R : Raw { };", {"1:11 对象不是类,不可被继承"}},
        {"class W : Busy { };", {"1:11 找不到基类型"}},
        {"class O : Object { };", {}},
        {"class Outer { class In { }; }; class X : Outer.In { };",
         {"1:42 无法扩展对象, 因为对象不是静态类型或接口,或者该对象的作用域受到限制."}},
    };
    int file = 0;
    for (const Case& c : cases) {
        log.records.clear();
        context->errorFlag = 0;
        std::string path = "case" + std::to_string(file++) + ".brs";
        declare(c.source, path.c_str());
        EXPECT_EQ(errors(), c.expected) << c.source;
    }
}

// A base is refused when its chain of bases leads back to the class or is
// closed without it (which only a damaged tree could make); a chain far
// longer than any native stack is walked by the refusal test and by the
// walks over bases without recursing.
TEST_F(DeclarationPass, ChainsOfBasesAreWalkedWithoutRecursion) {
    const int n = 20000;
    std::vector<ObjectHandle<IRObject>> chain;
    for (int i = 0; i < n; ++i) {
        chain.push_back(newClass(("L" + std::to_string(i)).c_str()));
        if (i) static_cast<ClassObject*>(chain[i].get())->superClass =
            ObjectHandle<ClassObject>(static_cast<ClassObject*>(chain[i - 1].get()));
    }
    ClassObject* last = static_cast<ClassObject*>(chain.back().get());
    ObjectHandle<IRObject> fresh = newClass("Fresh");
    nystl::nystring message;
    EXPECT_EQ(CompileContext::inheritanceRefusal(fresh.get(), chain.back(), message), nullptr);
    EXPECT_NE(CompileContext::inheritanceRefusal(chain[0].get(), chain.back(), message), nullptr);
    EXPECT_STREQ(message.c_str(), "类的继承关系形成循环");
    EXPECT_EQ(last->findInSuper(nystl::nystring("L0")).get(), chain[0].get());
    EXPECT_TRUE(last->findInSuper(nystl::nystring("Nowhere")).empty());
    EXPECT_TRUE(last->convertsTo(chain[0], true));
    EXPECT_FALSE(last->convertsTo(fresh, true));

    // L0 .. L9 closed into a ring: a class taking any of them as its base.
    ClassObject* ringEnd = static_cast<ClassObject*>(chain[9].get());
    static_cast<ClassObject*>(chain[0].get())->superClass = ObjectHandle<ClassObject>(ringEnd);
    for (int start : {0, 5, 9, 20}) {
        EXPECT_NE(CompileContext::inheritanceRefusal(fresh.get(), chain[start], message), nullptr) << start;
    }
    static_cast<ClassObject*>(chain[0].get())->superClass.release();
}

TEST_F(DeclarationPass, SameNameTwiceIsOneError) {
    declare("class A { };\nclass A { };\n");
    EXPECT_EQ(errors(), std::vector<std::string>{"2:1 相同命名的对象已存在"});
}

TEST_F(DeclarationPass, LongReverseChainIsDeclaredInOnePass) {
    // Each class extends the one after it: every header but the last waits
    // for its base, and the chain must neither be quadratic nor recurse.
    const int n = 300;
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "class C" + std::to_string(i);
        if (i + 1 < n) text += " : C" + std::to_string(i + 1);
        text += " { };\n";
    }
    declare(text);
    EXPECT_TRUE(errors().empty());
    for (int i = 0; i + 1 < n; ++i) {
        ClassObject* c = globalClass(("C" + std::to_string(i)).c_str());
        ASSERT_NE(c, nullptr) << i;
        ASSERT_FALSE(c->superClass.empty()) << i;
        EXPECT_EQ(std::string(c->superClass->name().c_str()), "C" + std::to_string(i + 1));
    }
}

TEST_F(DeclarationPass, NestedClassesBelongToTheirOwner) {
    declare("class Outer { class In { int v; }; static class Fixed { }; };");
    EXPECT_TRUE(errors().empty());
    ClassObject* outer = globalClass("Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(memberNames(outer->instanceFields), std::vector<std::string>{"In"});
    EXPECT_EQ(memberNames(outer->staticFields), std::vector<std::string>{"Fixed"});
    EXPECT_TRUE(global("In").empty());  // not declared at program level
    ObjectHandle<IRObject> in = outer->instanceFields->findFirst(nystl::nystring("In"));
    EXPECT_EQ(in->owner().get(), outer);
    EXPECT_EQ(memberNames(static_cast<ClassObject*>(in.get())->instanceFields), std::vector<std::string>{"v"});
}

TEST_F(DeclarationPass, NestedBaseDeclaredLaterInTheSameBody) {
    declare("class Outer { class B : A { }; class A { }; };");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    ClassObject* outer = globalClass("Outer");
    ASSERT_NE(outer, nullptr);
    ClassObject* a = dynamic_cast<ClassObject*>(outer->instanceFields->findFirst(nystl::nystring("A")).get());
    ClassObject* b = dynamic_cast<ClassObject*>(outer->instanceFields->findFirst(nystl::nystring("B")).get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->superClass.get(), a);
    EXPECT_EQ(b->owner().get(), outer);
}

TEST_F(DeclarationPass, FieldsAndGlobals) {
    declare("class K { Later a; static int s; int[] list; };\n"
            "Later g;\n"
            "class Later { };\n"
            "class D { int x; long y, x; };\n"
            "Nowhere h;\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{"4:18 相同命名的对象已存在", "5:1 未知的类型"}));
    ClassObject* k = globalClass("K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(memberNames(k->instanceFields), (std::vector<std::string>{"a", "list"}));
    EXPECT_EQ(memberNames(k->staticFields), std::vector<std::string>{"s"});
    ObjectHandle<IRObject> a = k->instanceFields->findFirst(nystl::nystring("a"));
    EXPECT_EQ(a->type.get(), global("Later").get());
    EXPECT_EQ(a->inProgress, 0);
    ObjectHandle<IRObject> list = k->instanceFields->findFirst(nystl::nystring("list"));
    ASSERT_FALSE(list->type.empty());
    EXPECT_TRUE(list->type->isKind(KIND_ARRAY));
    EXPECT_EQ(global("g")->type.get(), global("Later").get());
    // The unresolved global exists, waiting for its type.
    ObjectHandle<IRObject> h = global("h");
    ASSERT_FALSE(h.empty());
    EXPECT_TRUE(h->type.empty());
    EXPECT_EQ(h->inProgress, 1);
    // The first variable of the clashing declaration is declared once.
    ClassObject* d = globalClass("D");
    EXPECT_EQ(memberNames(d->instanceFields), (std::vector<std::string>{"x", "y"}));
}

TEST_F(DeclarationPass, OperatorAndMethodSignatures) {
    declare("class V {\n"
            "  V operator + (V o) { return o; }\n"
            "  V operator  +  () { return this; }\n"
            "  V operator ++ () { return this; }\n"
            "  V operator ++ (int x) { return this; }\n"
            "  V operator -- (long x) { return this; }\n"
            "  bool operator == (V o) { return true; }\n"
            "  int operator [] (int i) { return 0; }\n"
            "  V(Later l) { }\n"
            "  foo() { }\n"
            "  int V(int a) { return 1; }\n"
            "  void f(int a, int a) { }\n"
            "};\n"
            "class Later { };\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{"6:3 后置自增或者自减操作需要一个int参数",
                                                  "8:3 不支持重载此操作符", "10:3 方法不是构造函数, 需要返回类型",
                                                  "11:3 构造函数无需返回类型"}));
    ClassObject* v = globalClass("V");
    ASSERT_NE(v, nullptr);
    std::vector<std::string> names = memberNames(v->instanceMethods);
    EXPECT_EQ(names, (std::vector<std::string>{"+b", "+f", "++f", "++b", "--b", "==", "[]", "V", "foo", "V", "f"}));
    auto method = [&](uint64_t i) { return static_cast<FunctionObject*>(v->instanceMethods->members.data[i].get()); };
    EXPECT_EQ(method(0)->parameterCount(), 1u);
    EXPECT_EQ(method(0)->isOperator, 1);
    EXPECT_EQ(method(1)->parameterCount(), 0u);
    EXPECT_EQ(method(3)->parameterCount(), 0u);  // the postfix marker is no parameter
    EXPECT_EQ(method(3)->inProgress, 0);
    EXPECT_EQ(method(4)->inProgress, 1);  // refused: stays incomplete
    // The constructor's parameter type was declared later.
    ASSERT_EQ(method(7)->parameterCount(), 1u);
    EXPECT_EQ(method(7)->parameterAt(0)->type.get(), global("Later").get());
    EXPECT_TRUE(method(7)->type.empty());
    // A repeated parameter name does not stop the declaration.
    EXPECT_EQ(method(10)->parameterCount(), 1u);
    EXPECT_EQ(method(10)->inProgress, 0);
}

TEST_F(DeclarationPass, ProgramLevelFunctions) {
    declare("int twice(int v) { return v * 2; }\nT nothing() { }\n");
    EXPECT_EQ(errors(), std::vector<std::string>{"2:1 未知的类型"});
    ObjectHandle<IRObject> twice = global("twice");
    ASSERT_FALSE(twice.empty());
    EXPECT_EQ(twice->type.get(), static_cast<IRObject*>(builtinIntClass.get()));
    EXPECT_EQ(twice->parameterCount(), 1u);
}

TEST_F(DeclarationPass, OneInstancePerArgumentList) {
    declare("class Box<T> { T value; Box<T> next; };\n"
            "Box<int> a;\n"
            "Box<int> b;\n"
            "Box<String> c;\n");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    IRObject* a = global("a")->type.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(global("b")->type.get(), a);
    EXPECT_NE(global("c")->type.get(), a);
    EXPECT_STREQ(a->fullName().c_str(), "/Box</int#C>");
    // Each instance is queued once and its members are declared.
    ASSERT_EQ(context->queuedClasses.count, 2u);
    EXPECT_EQ(context->queuedClasses.data[0].get(), a);
    ClassObject* instance = static_cast<ClassObject*>(a);
    EXPECT_EQ(memberNames(instance->instanceFields), (std::vector<std::string>{"value", "next"}));
    EXPECT_EQ(instance->instanceFields->findFirst(nystl::nystring("value"))->type.get(),
              static_cast<IRObject*>(builtinIntClass.get()));
    // Box<T> inside the instance is the instance itself.
    EXPECT_EQ(instance->instanceFields->findFirst(nystl::nystring("next"))->type.get(), a);
}

TEST_F(DeclarationPass, TemplateMisuse) {
    declare("class Pair<K, V> { };\n"
            "Pair<int> one;\n"
            "Pair<int, Nowhere> two;\n"
            "NotATemplate<int> three;\n");
    // Each failed instantiation leaves its variable without a type as well:
    // the count message and the type message share the type node.
    EXPECT_EQ(errors(), (std::vector<std::string>{"2:1 模板不接受1个参数, 应为2个参数未知的类型", "3:11 找不到对象:",
                                                  "3:1 未知的类型", "4:1 不能确定对象的类型", "4:1 未知的类型"}));
}

// A generic built-in class: its instances come from its callback, which
// here names them after the template and refuses arguments of type String.
ObjectHandle<IRObject> nativeTemplate;
int nativeInstantiations = 0;

void instantiateNative(ObjectHandle<ClassObject>& out, CompileContext*, IRResultVector& arguments, AstNode) {
    ++nativeInstantiations;
    if (arguments.count && arguments.data[0].object.get() == static_cast<IRObject*>(builtinStringClass.get())) return;
    ClassObject* instance = new ClassObject("Native");
    registerLiveObject(instance);
    instance->nativeOriginHandle = ObjectHandle<ClassObject>(nativeTemplate);
    for (uint64_t i = 0; i < arguments.count; ++i) instance->templateArgs.push_back(arguments.data[i]);
    instance->rebuildFullName();
    out = ObjectHandle<ClassObject>(instance);
}

TEST_F(DeclarationPass, NativeTemplateInstances) {
    TempalteClassObject* templ = new TempalteClassObject();
    registerLiveObject(templ);
    nativeTemplate = ObjectHandle<IRObject>(templ);
    templ->setName(nystl::nystring("Native"));
    templ->setNativeTemplate(true);
    templ->setTemplateParamCount(1);
    templ->setInstantiationCallback(instantiateNative);
    context->declareBuiltinClass(ObjectHandle<IRObject>(), nativeTemplate, 0);
    nativeInstantiations = 0;
    declare("Native<int> a;\nNative<int> b;\nNative<int, int> c;\nNative<String> d;\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{"3:1 模板不接受2个参数, 应为1个参数未知的类型",
                                                  "4:1 Native模板实例化失败未知的类型"}));
    IRObject* a = global("a")->type.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(global("b")->type.get(), a);
    EXPECT_STREQ(a->fullName().c_str(), "/Native</int#C>");
    EXPECT_EQ(context->queuedClasses.count, 0u);  // built-in instances have no body to compile
    nativeTemplate.release();
}

TEST_F(DeclarationPass, InstanceWaitsForItsBase) {
    // The template's base is declared after the instance is first needed.
    declare("class Box<T> : Base { T v; };\n"
            "Box<int> a;\n"
            "class Base { int b; };\n");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    ClassObject* instance = dynamic_cast<ClassObject*>(global("a")->type.get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->superClass.get(), global("Base").get());
}

TEST_F(DeclarationPass, SelfInstantiatingTemplateStops) {
    auto start = std::chrono::steady_clock::now();
    declare("class Box<T> { Box<Box<T>> inner; };\nBox<int> b;\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0], "1:16 模板实例化层数过多, 超过64层(模板可能在无限地实例化自己)");
    EXPECT_TRUE(context->hasError());
}

// Chains of generic classes, each deriving from an instance of the one
// before, in either order of declaration, mixed with plain classes, and with
// an argument that grows through another template: every instance is made
// once, with its base, and the walk takes neither native stack per level
// nor more than linear time.
TEST_F(DeclarationPass, LongChainsOfGenericBases) {
    auto generic = [](int i, const std::string& argument) {
        return "class G" + std::to_string(i) + "<T> : G" + std::to_string(i - 1) + "<" + argument + "> { T v" +
               std::to_string(i) + "; };\n";
    };
    const std::string root = "class G0<T> { T v0; };\n";
    struct Case {
        const char* name;
        std::string source;
        const char* use;
        uint64_t instances;
        int depth;
    };
    std::vector<Case> cases;
    for (int n : {100, 1000}) {
        std::string forward = root, backward;
        for (int i = 1; i < n; ++i) forward += generic(i, "T");
        for (int i = n - 1; i > 0; --i) backward += generic(i, "T");
        backward += root;
        const std::string last = "G" + std::to_string(n - 1);
        cases.push_back({n == 100 ? "forward 100" : "forward 1000", forward + last + "<int> a;\n", "a",
                         uint64_t(n), n});
        cases.push_back({n == 100 ? "backward 100" : "backward 1000", backward + last + "<int> a;\n", "a",
                         uint64_t(n), n});
    }
    {
        // G1<T> : P0, P1 : G1<int>, G2<T> : P1, ...: a plain class between
        // every two instances.
        std::string mixed = "class P0 { int p0; };\n";
        for (int i = 1; i < 300; ++i) {
            const std::string n = std::to_string(i), before = std::to_string(i - 1);
            mixed += "class G" + n + "<T> : P" + before + " { T v" + n + "; };\n";
            mixed += "class P" + n + " : G" + n + "<int> { };\n";
        }
        cases.push_back({"mixed", mixed + "P299 a;\n", "a", 299, 599});
    }
    {
        // G9<int> : G8<W<int>> : G7<W<W<int>>> ...
        std::string growing = "class W<T> { T w; };\n" + root;
        for (int i = 1; i < 300; ++i) growing += generic(i, "W<T>");
        cases.push_back({"argument growing through another template", growing + "G299<int> a;\n", "a", 300 + 299,
                         300});
    }
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(declareAfresh(c.source, "chain" + std::to_string(index++) + ".brs"), std::chrono::seconds(60));
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
        EXPECT_EQ(context->declarationState->instancesCreated, c.instances);
        ObjectHandle<IRObject> variable = global(c.use);
        ASSERT_FALSE(variable.empty());
        int depth = 0;
        for (ClassObject* k = dynamic_cast<ClassObject*>(variable->type.get()); k;
             k = dynamic_cast<ClassObject*>(k->superClass.get())) {
            if (k->isTemplateInstance()) {
                EXPECT_EQ(k->declarationNode()->declared(), k);
            }
            ++depth;
        }
        EXPECT_EQ(depth, c.depth);
    }
}

// An instance whose base is still being resolved, named by a type argument
// of that base (`Node<T> : Ordered<Node<T>>`) or by a member of it, is the
// class that the walk then makes: one instance per key, and the names
// denote it.
TEST_F(DeclarationPass, InstanceNamedWhileItsBaseIsResolved) {
    const struct {
        const char* name;
        const char* source;
        const char* derived;  // the instance's template
        const char* field;    // the field, in the base, that names it
        uint64_t instances;
    } cases[] = {
        {"type argument of the base",
         "class Ordered<T> { T other; };\nclass Node<T> : Ordered<Node<T>> { T v; };\nNode<int> a;\n", "Node",
         "other", 2},
        {"field of the base", "class A<T> : B<T> { T v; };\nclass B<T> { A<T> x; };\nA<int> a;\n", "A", "x", 2},
        {"field of a base declared later, over a plain base",
         "A<int> a;\nclass A<T> : B<T> { };\nclass B<T> : Base { A<T> x; };\nclass Base { int b; };\n", "A", "x", 2},
        {"field of the base's base",
         "class A<T> : B<T> { };\nclass B<T> : C<T> { };\nclass C<T> { A<T> x; B<T> y; };\nA<int> a;\n", "A", "x",
         3},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        declareAfresh(c.source, "named" + std::to_string(index++) + ".brs");
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
        EXPECT_EQ(context->declarationState->instancesCreated, c.instances);
        EXPECT_TRUE(context->declarationState->handedOutInstances.empty());
        ClassObject* instance = dynamic_cast<ClassObject*>(global("a")->type.get());
        ASSERT_NE(instance, nullptr);
        EXPECT_STREQ(instance->name().c_str(), c.derived);
        EXPECT_EQ(instance->declarationNode()->declared(), instance);
        // The field that names the instance, found up the bases.
        IRObject* fieldType = nullptr;
        for (ClassObject* k = instance; k && !fieldType; k = dynamic_cast<ClassObject*>(k->superClass.get())) {
            for (uint64_t i = 0; i < k->instanceFields->members.count; ++i) {
                const ObjectHandle<IRObject>& f = k->instanceFields->members.data[i];
                if (!f.empty() && f->name().equals_cstr(c.field)) fieldType = f->type.get();
            }
        }
        EXPECT_EQ(fieldType, instance);
    }
}

// Generic bases that never end: an instance met again while its own base
// is resolved, or its template met again with a longer key.  Each ends in
// its error at a template's declaration, quickly and after few instances.
TEST_F(DeclarationPass, EndlessGenericBases) {
    const char* const cycle = "类的继承关系形成循环";
    const char* const growing = "模板实例的基类无限增长";
    const struct {
        const char* name;
        const char* source;
        const char* message;
    } cases[] = {
        {"itself", "class G<T> : G<T> { };\nG<int> g;\n", cycle},
        {"each other", "class A<T> : B<T> { };\nclass B<T> : A<T> { };\nA<int> a;\n", cycle},
        {"ring of three", "class A<T> : B<T> { };\nclass B<T> : C<T> { };\nclass C<T> : A<T> { };\nC<int> c;\n",
         cycle},
        {"ring after a change of argument", "class A<T> : B<int> { };\nclass B<T> : A<T> { };\nA<String> a;\n",
         cycle},
        {"an instance of itself as argument", "class G<T> : G<G<T>> { };\nG<int> g;\n", growing},
        {"another template as argument", "class W<T> { };\nclass G<T> : G<W<T>> { };\nG<int> g;\n", growing},
        {"arguments swapped and wrapped", "class W<T> { };\nclass X<T, U> : X<U, W<T>> { };\nX<int, double> x;\n",
         growing},
        {"through a second template", "class W<T> { };\nclass A<T> : B<W<T>> { };\nclass B<T> : A<T> { };\nA<int> a;\n",
         growing},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(declareAfresh(c.source, "endless" + std::to_string(index++) + ".brs"), std::chrono::seconds(10));
        std::vector<std::string> e = errors();
        ASSERT_FALSE(e.empty());
        EXPECT_NE(e[0].find(c.message), std::string::npos) << e[0];
        EXPECT_EQ(e[0].find("层数过多"), std::string::npos) << e[0];
        EXPECT_LT(context->declarationState->instancesCreated, 10u);
        EXPECT_TRUE(context->declarationState->instancesInProgress.empty());
        EXPECT_TRUE(context->declarationState->baseNodesInProgress.empty());
    }
}

TEST_F(DeclarationPass, PackageReferences) {
    declare("package p { class Q { }; };\n"
            "using { p; x.Y; x.Y; };\n");
    // The path named twice is reported once, at its later name.
    EXPECT_EQ(errors(), std::vector<std::string>{"2:17 找不到包"});
    auto* found = context->referencedPackages.find(nystl::nystring("/p"));
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->element.value.packageClass.empty());
    EXPECT_EQ(context->referencedPackages.count, 2u);
}

TEST_F(DeclarationPass, PackagePathsFollowQualifiers) {
    AstNode a = node(NODE_STRING, "a");
    AstNode b = node(NODE_STRING, "b");
    AstNode c = node(NODE_STRING, "C");
    b->children.push_back(a);
    c->children.push_back(b);
    EXPECT_STREQ(packagePath(c).c_str(), "/a/b/C");
    EXPECT_STREQ(packagePath(a).c_str(), "/a");
}

TEST_F(DeclarationPass, TypeUtilities) {
    EXPECT_EQ(primitiveTypeByName(nystl::nystring("int")).get(), static_cast<IRObject*>(builtinIntClass.get()));
    EXPECT_EQ(primitiveTypeByName(nystl::nystring("Object")).get(), static_cast<IRObject*>(builtinObjectClass.get()));
    EXPECT_TRUE(primitiveTypeByName(nystl::nystring("short")).empty());
    EXPECT_TRUE(primitiveTypeByName(nystl::nystring("nil")).empty());
    struct Move {
        ObjectHandle<ClassObject>* type;
        int32_t opcode;
    } moves[] = {{&builtinIntClass, OP_MOVI},   {&builtinLongClass, OP_MOVL},   {&builtinCharClass, OP_MOVC},
                 {&builtinShortClass, OP_MOVS}, {&builtinByteClass, OP_MOVB},   {&builtinDoubleClass, OP_MOVF},
                 {&builtinBoolClass, OP_MOV},   {&builtinStringClass, OP_MOV}};
    for (const Move& m : moves) EXPECT_EQ(typedMoveOpcode(ObjectHandle<IRObject>(*m.type)), m.opcode);
    EXPECT_EQ(typedMoveOpcode(ObjectHandle<IRObject>()), OP_MOV);

    AstNode call = node(NODE_CALL, "f");
    AstNode expression = node(NODE_EXPRESSION, "+");
    expression->children.push_back(AstNode());
    expression->children.push_back(call);
    AstNode outer = node(NODE_FOR);
    outer->children.push_back(node(NODE_NAME, "i"));
    outer->children.push_back(expression);
    EXPECT_EQ(findCallExpression(outer).get(), call.get());
    EXPECT_TRUE(findCallExpression(node(NODE_NAME, "x")).empty());
}

TEST_F(DeclarationPass, TypeNameShapes) {
    declare("class Outer { static class In { }; };\nclass In { };\n");
    ASSERT_TRUE(errors().empty());
    // Outer.In: the member wrapped in a proxy of its qualifier.
    AstNode dotted = node(NODE_EXPRESSION, ".");
    dotted->children.push_back(node(NODE_NAME, "Outer"));
    dotted->children.push_back(node(NODE_NAME, "In"));
    context->resolveTypeName(ObjectHandle<IRObject>(), dotted);
    std::vector<IRObject*> found = candidateObjects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->isProxy());
    EXPECT_NE(found[0]->target().get(), global("In").get());
    // In[]: a new array type; with a second entry the element type itself.
    AstNode array = node(NODE_ARRAY, "[]");
    array->children.push_back(node(NODE_NAME, "In"));
    context->resolveTypeName(ObjectHandle<IRObject>(), array);
    found = candidateObjects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->isKind(KIND_ARRAY));
    array->children.push_back(node(NODE_INTEGER, "3"));
    context->resolveTypeName(ObjectHandle<IRObject>(), array);
    EXPECT_EQ(candidateObjects(), std::vector<IRObject*>{global("In").get()});
}

}  // namespace
