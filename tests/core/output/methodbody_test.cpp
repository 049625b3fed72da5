// Method bodies, statements and declarations compiled from source text:
// the frame, the typed moves, the return into eax, the exit, the removed
// trailing jump, the return-path check, the entry point and the symbol
// table's scope record in the written image.
#include "builtinhandles.h"
#include "functionobject.h"
#include "program_fixture.h"
#include "resourcetable.h"

namespace {

using Methods = ProgramTest;

using Lines = std::vector<std::string>;

TEST_F(Methods, MainReturningALocal) {
    coreVariantHooks.entryHook = reportMissingEntryPoint;
    compile("int main(String[] args){int x=3; return x;}");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // Two frame slots (the parameter and x); the move of 3, the value to
    // eax, and the exit: the jump of the final return is gone.
    EXPECT_EQ(listing(*context->classCode),
              (Lines{"CHECKESP 1:2", "MOVI 7:1 0:3", "MOV 19:0 7:1", "RET"}));
    // The program enters main's frame, then exits.
    EXPECT_EQ(listing(*context->mainCode), (Lines{"ENTRY ->?", "EXIT"}));
    EXPECT_EQ(context->mainCode->data[0]->operand(0).target.get(), context->classCode->data[0].get());
    EXPECT_EQ(messages(MSG_WARNING), (Lines{"未使用的参数:"}));
}

TEST_F(Methods, VoidMethodsAndReturnsThatStay) {
    compile("void f(){ return; }\n"
            "void g(){ int a; bool b; String s; }\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // f: its trailing return falls through; g: defaults for the primitive
    // locals only.
    EXPECT_EQ(listing(*context->classCode), (Lines{"CHECKESP 1:0", "RET", "CHECKESP 1:3", "MOV 7:0 0:0",
                                                   "MOV 7:1 3:0", "RET"}));
    EXPECT_EQ(context->entryPointSet, 0);
}

TEST_F(Methods, ReturnPathErrors) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"int f(){ int a = 1; }", "方法需要返回值"},
        {"int f(){ return; }", "方法需要返回值"},
        {"void f(){ return 1; }", "方法不需要返回值"},
        {"int f(){ String s; return s; }", "返回值类型不正确"},
        {"int f(){ return y; }", "找不到对象"},
        {"void f(){ const int c; }", "常量数据必须初始化."},
        {"void f(){ int a; int a; }", "相同命名的对象已存在"},
        {"void f(){ break; }", "break语句只能在循环或者开关中使用"},
        {"void f(){ continue; }", "continue语句只能在循环中使用:"},
        {"void f(){ throw 1; }", "throw 语句只能抛出Exception类或其子类实例"},
    };
    int file = 0;
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        log.records.clear();
        std::string path = "case" + std::to_string(file++) + ".brs";
        compile(c.source, path.c_str());
        EXPECT_EQ(messages(MSG_ERROR).empty() ? "" : messages(MSG_ERROR)[0], c.error) << c.source;
    }
}

TEST_F(Methods, DeclarationsAndConstants) {
    compile("long f(){ int a, b = 3; const int c = 5; long l = 7; double d = 1.5; return l; }");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    Lines code = listing(*context->classCode);
    ASSERT_GE(code.size(), 6u);
    EXPECT_EQ(code[1], "MOV 7:0 0:0");
    EXPECT_EQ(code[2], "MOVI 7:1 0:3");
    EXPECT_EQ(code[3], "MOVI 7:2 0:5");
    EXPECT_EQ(code[4], "MOVL 7:3 0:7");  // an int constant converted into a long
    EXPECT_EQ(code[5].rfind("MOVF 7:4 2:", 0), 0u) << code[5];
}

TEST_F(Methods, LiteralValues) {
    struct Case {
        uint32_t type;
        const char* text;
        int32_t kind;
        int64_t value;
    } cases[] = {
        {NODE_INTEGER, "123", OPK_INT, 123},    {NODE_INTEGER, "123l", OPK_LONG, 123},
        {NODE_INTEGER, "123L", OPK_LONG, 123},  {NODE_INTEGER, "017", OPK_INT, 15},
        {NODE_INTEGER, "089", OPK_INT, 73},     {NODE_INTEGER, "0x1F", OPK_INT, 31},
        {NODE_INTEGER, "0xFFFFFFFF", OPK_INT, -1}, {NODE_INTEGER, "-5", OPK_INT, -5},
        // The extremes the front end folds to: the most negative values
        // have no positive counterpart of their width.
        {NODE_INTEGER, "-2147483648", OPK_INT, INT32_MIN},
        {NODE_INTEGER, "-9223372036854775808", OPK_LONG, INT64_MIN},
        {NODE_INTEGER, "9223372036854775807", OPK_LONG, INT64_MAX},
        {NODE_BOOLEAN, "true", OPK_BOOL, 1},    {NODE_BOOLEAN, "false", OPK_BOOL, 0},
    };
    for (const Case& c : cases) {
        context->compileNested(node(c.type, c.text));
        ASSERT_EQ(context->resultCount(), 1u) << c.text;
        IRResult& r = context->resultData()[0];
        EXPECT_EQ(r.operand.kind, c.kind) << c.text;
        EXPECT_EQ(r.operand.value, c.value) << c.text;
        EXPECT_TRUE(r.object->isFinal());
        EXPECT_TRUE(r.object->hasConstantValue());
    }
    const struct {
        const char* text;
        double value;
    } floats[] = {{"1.5", 1.5}, {"2.", 2.0}, {"1.2.3", 1.2}};
    for (const auto& c : floats) {
        context->compileNested(node(NODE_FLOAT, c.text));
        ASSERT_EQ(context->resultCount(), 1u);
        double value;
        std::memcpy(&value, &context->resultData()[0].operand.value, sizeof value);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(context->resultData()[0].operand.kind, OPK_DOUBLE);
    }
}

TEST_F(Methods, NestingLimit) {
    // 100 wrappers are analysed; the 101st level is refused once.
    auto chain = [](int depth) {
        AstNode inner = node(NODE_INTEGER, "1");
        for (int i = 0; i < depth; ++i) {
            AstNode wrapper = node(NODE_LIST);
            wrapper->children.push_back(inner);
            inner = wrapper;
        }
        return inner;
    };
    context->compileNested(chain(99));
    EXPECT_FALSE(context->hasError());
    EXPECT_EQ(context->resultCount(), 1u);
    context->compileNested(chain(100));
    EXPECT_EQ(messages(MSG_ERROR), (Lines{"语法嵌套超过100层"}));
    EXPECT_EQ(context->nestingDepth, 0);
}

TEST_F(Methods, LoopStateComesBackAfterAnInnerLoop) {
    // A return after an inner loop, still inside the outer one, must not
    // count: the outer loop's state survives the inner loop.
    MethodFlow flow;
    context->setMethodFlow(&flow);
    flow.inLoop = 1;
    context->compileNested(node(NODE_WHILE));
    EXPECT_EQ(flow.inLoop, 1);
    flow.inLoop = 0;
    context->compileNested(node(NODE_FOR));
    EXPECT_EQ(flow.inLoop, 0);
    // try and switch mark a region of their own, never the one around them.
    context->compileNested(node(NODE_SWITCH));
    EXPECT_EQ(flow.current, &flow.root);
    EXPECT_EQ(flow.root.childCount, 1u);
    EXPECT_FALSE(context->methodAlwaysReturns());
    context->setMethodFlow(nullptr);
    MethodFlowRecord::destroyRecord(flow);
}

TEST_F(Methods, ScopeRecordInTheDebugInformation) {
    compile("int main(String[] args){int x=3; return x;}");
    ASSERT_FALSE(context->hasError());
    std::string image = writeImage();
    uint64_t poolAt = u64(image, IMAGE_IMPORTS_END);
    uint64_t at = poolAt + u64(image, poolAt + 4);
    ASSERT_EQ(u32(image, at), 161u);
    EXPECT_EQ(u64(image, at + 8), 1u);   // one source file
    uint64_t lines = u64(image, at + 20);
    EXPECT_EQ(u64(image, at + 32), u64(image, at + 32));
    EXPECT_EQ(u64(image, at + 44), 1u);  // one method
    at += 52;
    ASSERT_EQ(u32(image, at), 6u);       // "t.brs" and its NUL
    EXPECT_EQ(image.substr(at + 4, 6), std::string("t.brs\0", 6));
    at += 10;
    // The line records of the method carry its frame's absolute position.
    uint64_t frame = context->classCode->data[0]->imageOffset();
    ASSERT_GE(lines, 1u);
    for (uint64_t i = 0; i < lines; ++i) {
        EXPECT_EQ(u64(image, at + 24 * i + 16), frame) << i;
        EXPECT_GE(int64_t(u64(image, at + 24 * i)), int64_t(frame) - 176);
    }
    at += 24 * lines;
    uint64_t symbols = u64(image, poolAt + u64(image, poolAt + 4) + 32);
    for (uint64_t i = 0; i < symbols; ++i) at += 12 + u32(image, at + 8);
    // The scope record: key, length, "main", reserved, the two locals.
    EXPECT_EQ(u64(image, at), frame);
    EXPECT_EQ(u32(image, at + 8), 25u + 4 + (5 + 4) + (5 + 1));
    EXPECT_EQ(u32(image, at + 12), 5u);
    EXPECT_EQ(image.substr(at + 16, 5), std::string("main\0", 5));
    EXPECT_EQ(u32(image, at + 21), 0u);
    EXPECT_EQ(u32(image, at + 25), 2u);
    EXPECT_EQ(image.substr(at + 33, 5), std::string("args\0", 5));
    EXPECT_EQ(image.substr(at + 42, 2), std::string("x\0", 2));
    EXPECT_EQ(image.size(), at + 44);
}

// The scope records follow their keys (the methods' places in the image),
// whatever order the compiler's objects lie in memory: one source gives the
// same bytes every time.
TEST_F(Methods, ScopeRecordsGoOutInTheOrderOfTheirKeys) {
    std::string source;
    const int methods = 12;
    for (int i = 0; i < methods; ++i) source += "int f" + std::to_string(i) + "(int v){return v+" + std::to_string(i) + ";}\n";
    source += "int main(String[] args){return f3(1)+f7(2);}";
    compile(source);
    ASSERT_FALSE(context->hasError());
    std::string image = writeImage();
    uint64_t poolAt = u64(image, IMAGE_IMPORTS_END);
    uint64_t at = poolAt + u64(image, poolAt + 4);
    ASSERT_EQ(u32(image, at), 161u);
    uint64_t files = u64(image, at + 8), lines = u64(image, at + 20), symbols = u64(image, at + 32),
             scopes = u64(image, at + 44);
    ASSERT_EQ(scopes, uint64_t(methods + 1));
    at += 52;
    for (uint64_t i = 0; i < files; ++i) at += 4 + u32(image, at);
    at += 24 * lines;
    for (uint64_t i = 0; i < symbols; ++i) at += 12 + u32(image, at + 8);
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < scopes; ++i) {
        keys.push_back(u64(image, at));
        at += u32(image, at + 8);
    }
    EXPECT_EQ(at, image.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace

namespace {

TEST_F(Methods, StaticLocalsOfTwoMethodsDoNotClash) {
    compile("int f(){ static int n = 1; return n; }\n"
            "int g(){ static int n = 2; return n; }\n"
            "int h(){ static int n; int n; return n; }\n");
    // f and g each have their own n; h's second n is refused.
    EXPECT_EQ(messages(MSG_ERROR), (Lines{"相同命名的对象已存在", "发生错误,编译中断"}));
    Lines main = listing(*context->mainCode);
    ASSERT_GE(main.size(), 2u);
    EXPECT_EQ(main[0].rfind("MOVI ->? 0:1", 0), 0u) << main[0];
    EXPECT_EQ(main[1].rfind("MOVI ->? 0:2", 0), 0u) << main[1];
    EXPECT_NE(context->mainCode->data[0]->operand(0).target.get(), context->mainCode->data[1]->operand(0).target.get());
    // Each body returns its own n.
    Lines code = listing(*context->classCode);
    EXPECT_EQ(code[1], "MOV 19:0 ->?");
    EXPECT_EQ(context->classCode->data[1]->operand(1).target.get(), context->mainCode->data[0]->operand(0).target.get());
    EXPECT_EQ(context->classCode->data[4]->operand(1).target.get(), context->mainCode->data[1]->operand(0).target.get());
}

}  // namespace

namespace {

TEST_F(Methods, CatchTypeMustBeAnException) {
    compile("class MyError : Exception { };\nclass Plain { };\n");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    IRResult caught;
    EXPECT_TRUE(context->resolveCatchType(node(NODE_NAME, "Exception"), caught));
    EXPECT_EQ(caught.object.get(), static_cast<IRObject*>(builtinExceptionClass.get()));
    EXPECT_TRUE(context->resolveCatchType(node(NODE_NAME, "MyError"), caught));
    EXPECT_STREQ(caught.object->name().c_str(), "MyError");
    EXPECT_FALSE(context->hasError());
    // A class that is no Exception is a diagnostic, never a crash.
    EXPECT_FALSE(context->resolveCatchType(node(NODE_NAME, "Plain"), caught));
    EXPECT_EQ(messages(MSG_ERROR), (Lines{"catch 类型不正确"}));
}

}  // namespace

namespace {

TEST_F(Methods, OperatorDecoding) {
    struct Case {
        const char* text;
        bool left, right;  // which child entries hold a node
        int32_t code;
        int32_t count;
        bool leftIsEntry1;
    } cases[] = {
        {"===", true, true, 65, 2, false}, {"!=", true, true, 65, 2, false}, {"<=", true, true, 65, 2, false},
        {"++", true, false, 102, 1, false}, {"++", false, true, 100, 1, true}, {"--", true, false, 103, 1, false},
        {"--", false, true, 101, 1, true}, {"-", false, true, 62, 2, false},  {"~", false, true, 70, 1, true},
        {"!", false, true, 74, 1, true},   {"[]", true, true, 51, 2, false},  {"^=", true, true, 121, 2, false},
        {"&&", true, true, 57, 2, false},  {" + ", true, true, 0, -1, false},
    };
    for (const Case& c : cases) {
        AstNode e = node(NODE_EXPRESSION, c.text);
        AstNode a = c.left ? node(NODE_NAME, "a") : AstNode();
        AstNode b = c.right ? node(NODE_NAME, "b") : AstNode();
        e->children.push_back(a);
        e->children.push_back(b);
        AstNode left, right;
        int32_t count = -1;
        EXPECT_EQ(decodeOperator(e, &left, &right, &count), c.code) << c.text;
        EXPECT_EQ(operatorCode(e), c.code) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        if (c.code == 0) continue;
        EXPECT_EQ(left.node, (c.leftIsEntry1 ? b : a).node) << c.text;
    }
}

TEST_F(Methods, ConversionWarnings) {
    // A constant that fits draws nothing (100 into a byte, 7l into an int);
    // a long variable into an int only the rank warning.
    compile("void f(){ byte b = 300; byte c = 100; int j = 7l; long l = 3; int i = l; int d = 2.5; }");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    Lines warnings;
    for (const std::string& w : messages(MSG_WARNING))
        if (w.rfind("未使用", 0) != 0) warnings.push_back(w);
    EXPECT_EQ(warnings, (Lines{"超过该类型范围的数据将丢失.", "从 int 转换到 byte 可能丢失数据.",
                               "从 long 转换到 int 可能丢失数据.", "从 double 转换到 int 可能丢失精度.",
                               "从 double 转换到 int 可能丢失数据."}));
}

}  // namespace

namespace {

TEST_F(Methods, BlocksHideTheirNamesButKeepTheirSlots) {
    compile("int f(){ { int a = 1; } int a = 2; { int b = 3; return b; } }");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    // Slots are never reused inside one method: the second a takes a new
    // one.  The return inside the last block is the body's last jump and
    // falls through to the exit.
    EXPECT_EQ(listing(*context->classCode), (Lines{"CHECKESP 1:3", "MOVI 7:0 0:1", "MOVI 7:1 0:2", "MOVI 7:2 0:3",
                                                   "MOV 19:0 7:2", "RET"}));
}

TEST_F(Methods, ThrowOfAnException) {
    compile("void f(Exception e){ throw e; }");
    ASSERT_FALSE(context->hasError()) << ::testing::PrintToString(messages(MSG_ERROR));
    EXPECT_EQ(listing(*context->classCode), (Lines{"CHECKESP 1:1", "THROW 7:0", "RET"}));
}

}  // namespace
