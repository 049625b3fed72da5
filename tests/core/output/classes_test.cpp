// Class declarations compiled from source text: the initialiser routine
// with its field check and base-initialiser call, constructors with the
// implicit base-constructor call, instance and static methods, and
// template classes used with different type arguments.
#include "classobject.h"
#include "program_fixture.h"

namespace {

using Classes = ProgramTest;
using Lines = std::vector<std::string>;

ClassObject* classNamed(CompileContext* context, const char* name) {
    return dynamic_cast<ClassObject*>(context->scopes.programHeap->findFirst(nystl::nystring(name)).get());
}

TEST_F(Classes, FieldsBaseConstructorAndMethods) {
    compile("class Base { Base(){ } };\n"
            "class Point : Base {\n"
            "  int x; int y = 2; long z;\n"
            "  Point(){ }\n"
            "  int getX(){ return x; }\n"
            "  static int twice(int v){ return v; }\n"
            "};\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    ClassObject* base = classNamed(context, "Base");
    ClassObject* point = classNamed(context, "Point");
    ASSERT_TRUE(base && point);
    const CodeVector& code = *context->classCode;
    Lines all = listing(code);
    auto indexOf = [&](const qvircode* target) {
        for (uint64_t i = 0; i < code.count; ++i)
            if (code.data[i].get() == target) return int64_t(i);
        return int64_t(-1);
    };
    // Base: an empty routine, then its constructor.
    int64_t baseRoutine = indexOf(base->initialiserOperand()->target.get());
    ASSERT_GE(baseRoutine, 0);
    EXPECT_EQ(all[uint64_t(baseRoutine)], "RET_THIS");
    EXPECT_EQ(Lines(all.begin() + baseRoutine + 1, all.begin() + baseRoutine + 4),
              (Lines{"CHECKESP 1:0", "THIS_TO_EAX", "RET"}));
    // Point: field check, base initialiser, the field initialiser, then the
    // methods: the constructor calls Base's constructor.
    int64_t routine = indexOf(point->initialiserOperand()->target.get());
    ASSERT_GE(routine, 0);
    Lines expected{"CHECKETP 1:3 1:3",
                   "PUSHLOAD_THIS",
                   "CALL ->" + std::to_string(baseRoutine) + " 1:0",
                   "MOV 12:0 0:0",
                   "MOVI 12:1 0:2",
                   "MOV 12:2 1:0",
                   "RET_THIS",
                   "CHECKESP 1:0",
                   "CALL ->? 0:0",
                   "THIS_TO_EAX",
                   "RET",
                   "CHECKESP 1:0",
                   "MOV 19:0 12:0",
                   "RET",
                   "CHECKESP 1:1",
                   "MOV 19:0 7:0",
                   "RET"};
    ASSERT_GE(all.size(), uint64_t(routine) + expected.size());
    EXPECT_EQ(Lines(all.begin() + routine, all.begin() + routine + int64_t(expected.size())), expected);
}

TEST_F(Classes, IntMethodEndingInIfWithoutElse) {
    compile("class A { int f(bool a){ if (a) return 1; } };");
    EXPECT_EQ(messages(MSG_ERROR), (Lines{"方法需要返回值", "发生错误,编译中断"}));
}

TEST_F(Classes, TemplateUsedWithTwoTypeArguments) {
    compile("class Box<T> { T value; T get(){ return value; } };\n"
            "class User { Box<int> a; Box<long> b; Box<int> c; };\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // Two instances, each compiled once: two initialiser routines with one
    // field, two get bodies.
    Lines all = listing(*context->classCode);
    EXPECT_EQ(std::count(all.begin(), all.end(), "CHECKETP 1:1 1:1"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "MOV 19:0 12:0"), 2) << ::testing::PrintToString(all);
    ClassObject* user = classNamed(context, "User");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->instanceFields->members.count, 3u);
    IRObject* a = user->instanceFields->members.data[0]->typeOf().get();
    IRObject* b = user->instanceFields->members.data[1]->typeOf().get();
    IRObject* c = user->instanceFields->members.data[2]->typeOf().get();
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
}

TEST_F(Classes, ClassCompiledOnceWhenReachedTwice) {
    compile("class A { int x = 1; };");
    ASSERT_FALSE(context->hasError());
    uint64_t before = context->classCode->count;
    IRObject* a = classNamed(context, "A");
    ASSERT_NE(a, nullptr);
    context->compileClassDeclaration(a->declarationNode(), ObjectHandle<IRObject>(), 1);
    EXPECT_EQ(context->classCode->count, before);
    ASSERT_EQ(context->resultCount(), 1u);
    EXPECT_EQ(context->resultData()[0].object.get(), a);
}

}  // namespace

namespace {

TEST_F(Classes, AnonymousClassesAndTheirCaptures) {
    compile("class Base { int v; };\n"
            "void f(){ int local = 1; new Base(){ int g(){ return local; } }; }\n"
            "void h(){ int other = 1; new Base(){ int k(){ return 2; } }; }\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // Named after their zero-based line and column and the file index (an
    // anonymous class answers its base's name to lookups).
    ClassObject* first = nullptr;
    ClassObject* second = nullptr;
    for (uint64_t i = 0; i < context->declarationCode->count; ++i) {
        ClassObject* c = dynamic_cast<ClassObject*>(context->declarationCode->data[i].get());
        if (!c || !c->anonymous) continue;
        (first ? second : first) = c;
    }
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::string(first->nameText.c_str()).rfind("anonymous_class_1_", 0), 0u) << first->nameText.c_str();
    EXPECT_EQ(std::string(second->nameText.c_str()).rfind("anonymous_class_2_", 0), 0u) << second->nameText.c_str();
    // The class that uses f's local starts its routine with the closure;
    // the other does not, and f's frame holds its values apart.
    Lines code = listing(*context->classCode);
    auto routineOf = [&](ClassObject* c) {
        for (uint64_t i = 0; i < context->classCode->count; ++i)
            if (context->classCode->data[i].get() == c->initialiserOperand()->target.get()) return code[i];
        return std::string("?");
    };
    EXPECT_EQ(routineOf(first), "MAKECLOSESURE");
    EXPECT_NE(routineOf(second), "MAKECLOSESURE");
    EXPECT_TRUE(first->capturesScope);
    EXPECT_FALSE(second->capturesScope);
}

}  // namespace
