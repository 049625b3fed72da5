// The text the command line appends to lookup errors, printer by printer,
// on hand-built objects; and the language service's empty printers.
#include <functional>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "functionobject.h"
#include "sema_fixture.h"

namespace {

// Fixture for the diag printers, whose output depends on the set installed last. SetUp installs
// the command line's set before each test, so the switch made by the language service test does
// not reach another test of this fixture.
class LookupDiagnostics : public SemaTest {
protected:
    void SetUp() override {
        SemaTest::SetUp();
        installLookupDiagnostics();
    }

    ObjectHandle<IRObject> intType() { return ObjectHandle<IRObject>(builtinIntClass); }

    // Builds a function returning int whose parameters are all int. The full name is rebuilt last,
    // once name, return type and parameters are in place, because the expected texts read it
    // through fullName().
    ObjectHandle<IRObject> method(const char* name, std::initializer_list<const char*> parameters) {
        FunctionObject* f = new FunctionObject();
        registerLiveObject(f);
        f->setName(nystl::nystring(name));
        f->setType(intType());
        for (const char* p : parameters) f->addParameter(variable(p, intType()));
        f->rebuildFullName();
        return ObjectHandle<IRObject>(f);
    }

    static IRResultVector list(std::initializer_list<ObjectHandle<IRObject>> objects) {
        IRResultVector out;
        for (const ObjectHandle<IRObject>& o : objects) out.push_back(IRResult(o));
        return out;
    }

    // Copies by length instead of stopping at the first zero byte, so stray bytes in a message
    // would make the comparison fail.
    static std::string str(const nystl::nystring& s) { return std::string(s.c_str(), s.length); }

    // A program template "Box" with the parameters given and an instance
    // of it made with the arguments given.
    ObjectHandle<IRObject> instanceOf(std::initializer_list<const char*> parameters,
                                      std::initializer_list<ObjectHandle<IRObject>> arguments) {
        // The declaration's first child lists the parameter names, and templateArgs holds the
        // arguments in the same order. The printer pairs the two by index, so both lists should
        // have the same length.
        AstNode declaration = node(NODE_TEMPLATE_CLASS, "Box");
        AstNode names = node(NODE_EXPRESSION);
        for (const char* p : parameters) names->children.push_back(node(NODE_NAME, p));
        declaration->children.push_back(names);
        TempalteClassObject* templ = new TempalteClassObject();
        registerLiveObject(templ);
        templ->setDeclaration(declaration);
        ObjectHandle<IRObject> instance = newClass("Box<>");
        instance->setTemplateOrigin(ObjectHandle<IRObject>(templ), declaration);
        for (const ObjectHandle<IRObject>& a : arguments) instance->templateArgs.push_back(IRResult(a));
        return instance;
    }
};

TEST_F(LookupDiagnostics, EmptyListsStillSayWhatWasNotFound) {
    IRResultVector none;
    nystl::nyvector<IRResultVector> noArguments;
    ObjectHandleVector noHandles;
    struct Case {
        const char* name;
        // The printers take different parameters; a lambda around each gives them one signature
        // for the loop.
        std::function<void(nystl::nystring&)> print;
        const char* appended;
    } cases[] = {
        {"object", [&](nystl::nystring& m) { diagPrintObject(context, none, m); }, "\n"},
        {"type", [&](nystl::nystring& m) { diagTypeNotFound(none, m); }, "\n找不到类型.\n\n"},
        {"method", [&](nystl::nystring& m) { diagMethodNotFound(none, m); }, "\n找不到方法.\n\n"},
        {"arguments", [&](nystl::nystring& m) { diagCallArguments(noArguments, m); }, "\n没有输入参数.\n"},
        {"candidates", [&](nystl::nystring& m) { diagMethodCandidates(noHandles, m); }, "\n"},
    };
    for (const Case& c : cases) {
        // Text already in the message stays first and unchanged.
        nystl::nystring message("前文");
        c.print(message);
        EXPECT_EQ(str(message), std::string("前文") + c.appended) << c.name;
    }
}

TEST_F(LookupDiagnostics, MethodsAreNumberedByTheirPlaceInTheWholeList) {
    ObjectHandle<IRObject> f = method("f", {});
    ObjectHandle<IRObject> g = method("g", {"a", "b"});
    // The variable holds place 1 and is skipped but still counted, so f prints as method 2 and g
    // as method 3. Parameters are numbered from 1 within their own method.
    IRResultVector found = list({variable("v", intType()), f, g});
    nystl::nystring message;
    diagMethodNotFound(found, message);
    const std::string params = "\n\t待选参数 1 [a] = 类型:int [" + str(intType()->fullName()) +
                               "]\n\n\t待选参数 2 [b] = 类型:int [" + str(intType()->fullName()) + "]\n";
    EXPECT_EQ(str(message), "\n找到的方法:\n\n方法 2: f [" + str(f->fullName()) + "] 无参数要求.\n方法 3: g [" +
                                str(g->fullName()) + "]\n\t要求2个参数:\n" + params + "\n");

    // Values and methods but no class: the type printer has nothing to list.
    nystl::nystring types;
    diagTypeNotFound(found, types);
    EXPECT_EQ(str(types), "\n找不到类型.\n\n");
}

TEST_F(LookupDiagnostics, ObjectsWithTheirTypesTemplatesAndPositions) {
    addSource("a.brs", "int x;\n");
    ObjectHandle<IRObject> x = variable("x", intType());
    x->declNode = node(NODE_VARIABLE, "x", 0, 0, 0);
    ObjectHandle<IRObject> untyped = variable("u");
    // The second pair covers the fallbacks: an empty parameter name prints as "unknow" and an
    // empty argument handle as "nilptr[]".
    ObjectHandle<IRObject> box = instanceOf({"T", ""}, {intType(), ObjectHandle<IRObject>()});
    const std::string intName = str(intType()->fullName());
    const std::string boxName = str(box->fullName());
    const std::string templateLines =
        "\n 模板: Box [" + str(box->templateOrigin()->fullName()) + "]\n T = int[" + intName + "]\n unknow = nilptr[]";

    // One object for each form: a typed value, a value without a type, shown as "? [?]", and a
    // class with its template lines.
    IRResultVector candidates = list({x, untyped, box});
    nystl::nystring message;
    diagPrintObject(context, candidates, message);
    EXPECT_EQ(str(message), "1:对象:x = 类型:int [" + intName + "]\na.brs(行:1, 字:1)\n\n" +
                                "2:对象:u = 类型:? [?]\n\n\n" +
                                "3:类:Box<> = :class [" + boxName + "]\n" + templateLines + "\n\n\n");

    nystl::nystring types;
    // From the same three candidates the type printer picks the class alone, and prints it without
    // a number.
    diagTypeNotFound(candidates, types);
    EXPECT_EQ(str(types), "\n找到的类:\n\n:Box<> [" + boxName + "]" + templateLines + "\n");

    // A class not made from a template has no template lines.
    nystl::nystring plain;
    ObjectHandle<IRObject> c = newClass("C");
    diagDescribeType(c, plain);
    EXPECT_EQ(str(plain), "");
}

TEST_F(LookupDiagnostics, ArgumentsWithEachOfTheirMeanings) {
    ObjectHandle<IRObject> f = method("f", {});
    nystl::nyvector<IRResultVector> arguments;
    arguments.push_back(IRResultVector());
    // The first argument has no candidates and prints just its count of 0. The second has three: a
    // value shows its type, a function shows "Method" with its own full name, and an untyped value
    // shows question marks.
    arguments.push_back(list({variable("n", intType()), f, variable("u")}));
    nystl::nystring message;
    diagCallArguments(arguments, message);
    EXPECT_EQ(str(message), "\n输入的参数:\n参数1 (0个可用):参数2 (3个可用):\n\t待选参数 1 [n] = 类型:int [" +
                                str(intType()->fullName()) + "]\n\n\n\t待选参数 2 [f] = 类型:Method [" +
                                str(f->fullName()) + "]\n\n\t待选参数 3 [u] = 类型:? [?]\n\n");

    // The operator case: types, one line each, no parameter lines.
    ObjectHandleVector types;
    // The handle is a class rather than a function, so it gets a numbered line with name and full
    // name and nothing about parameters.
    types.push_back(intType());
    nystl::nystring operands;
    diagMethodCandidates(types, operands);
    EXPECT_EQ(str(operands), "\t\n1 : int [" + str(intType()->fullName()) + "]\n");
}

TEST_F(LookupDiagnostics, TheLanguageServiceAppendsNothing) {
    // Replaces the set SetUp installed. The lists below are not empty and would print under the
    // command line's set, so an unchanged "m" shows that the printers themselves are silent.
    installLanguageServiceVariant();
    IRResultVector candidates = list({variable("v", intType()), method("f", {"a"})});
    nystl::nyvector<IRResultVector> arguments;
    arguments.push_back(candidates);
    ObjectHandleVector handles;
    handles.push_back(intType());
    nystl::nystring message("m");
    diagPrintObject(context, candidates, message);
    diagTypeNotFound(candidates, message);
    diagMethodNotFound(candidates, message);
    diagCallArguments(arguments, message);
    diagMethodCandidates(handles, message);
    EXPECT_EQ(str(message), "m");
}

}  // namespace
