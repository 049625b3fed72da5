// The same sources analysed by the command line's build of the core and by
// the language service's: only the first adds lookup detail, refuses `new`
// of a class with abstract methods, names a bad character literal, warns
// about a variable read before assignment and emits the cast instruction.
#include <algorithm>

#include "program_fixture.h"

namespace {

// The parameter is the build: true keeps the base setup and false installs the language service
// variant on top of it. Tests use console() as the expected value, so one body demands a detail in
// the first build and its absence in the second.
class Variants : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    bool console() const { return GetParam(); }

    void SetUp() override {
        ProgramTest::SetUp();
        if (!console()) installLanguageServiceVariant();
    }

    // Every error or warning of the build as the reporter composed it.
    std::string reports() const {
        std::string out;
        for (const LogRecord& r : log.records)
            if (r.level == MSG_ERROR || r.level == MSG_WARNING) out += r.text + "\n";
        return out;
    }

    // Sums over both lists, so an instruction counts whether it was emitted into the main code or
    // the class code.
    uint64_t countOpcode(int32_t opcode) const {
        uint64_t n = 0;
        for (const CodeVector* list : {context->mainCode, context->classCode})
            for (uint64_t i = 0; i < list->count; ++i) n += list->data[i]->opcode == opcode ? 1 : 0;
        return n;
    }
};

TEST_P(Variants, FailedCallCarriesCandidatesAndArgumentsOnlyOnTheCommandLine) {
    // Three arguments are passed while the overloads take two and none, so neither f can match and
    // the call has to fail in both builds.
    compile("class Ovl {\n"
            "  static int f(int a, String b){ return a; }\n"
            "  static int f(){ return 0; }\n"
            "};\n"
            "int g(long x){ return Ovl.f(x, \"s\", 1); }\n");
    const std::string text = reports();
    EXPECT_NE(text.find("找不到方法(参数不正确或找不到对应的方法)"), std::string::npos) << text;
    // Comparing "was found" with console() checks presence and absence in one loop; the general
    // message above is required in both builds.
    for (const char* detail : {"找到的方法:", "方法 1: f", "输入的参数:", "参数3 (1个可用):"})
        EXPECT_EQ(text.find(detail) != std::string::npos, console()) << detail << "\n" << text;
}

TEST_P(Variants, NewOfAClassWithAbstractMethodsIsRefusedOnlyOnTheCommandLine) {
    // Square inherits area() without giving it a body, so the method is still abstract when Square
    // is instantiated.
    compile("class Shape { int area(); };\n"
            "class Square : Shape { };\n"
            "int g(){ Square q = new Square(); return 0; }\n");
    const std::string text = reports();
    EXPECT_EQ(text.find("对象Square [/Square] 不能被实例化,因为下列方法是抽象的:\n") != std::string::npos, console())
        << text;
    EXPECT_EQ(text.find("1 : area [") != std::string::npos, console()) << text;
}

TEST_P(Variants, BadCharacterLiteralIsNamedOnlyOnTheCommandLine) {
    compile("int g(){ char c = 'ab'; return c; }\n");
    // An error in both builds; only the command line says what it is.
    EXPECT_TRUE(context->hasError());
    const std::vector<std::string> errors = messages(MSG_ERROR);
    // Must stop the test here when nothing was recorded, because errors[0] would read past the end
    // of an empty vector.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], console() ? "无效的字符常量定义: ab" : "") << reports();
}

TEST_P(Variants, UnassignedReadWarnsOnlyOnTheCommandLine) {
    compile("int g(){ int x; int y = x + 1; return y; }\n");
    const std::vector<std::string> warnings = messages(MSG_WARNING);
    // Searches the list instead of comparing all of it, so other warnings do not affect the
    // verdict.
    const bool warned = std::find(warnings.begin(), warnings.end(), "变量未赋值,确认使用初始化为空的值?") != warnings.end();
    EXPECT_EQ(warned, console()) << reports();
}

TEST_P(Variants, CastInstructionOnlyOnTheCommandLine) {
    // One cast to an array type and one to a plain class: the first gives the OP_CAST3 examined
    // below, the second OP_CAST2, hence a count of one each.
    compile("int g(Object o){ int[][] m = (int[][]) o; String s = (String) o; return 0; }\n");
    ASSERT_FALSE(context->hasError()) << reports();
    EXPECT_EQ(countOpcode(OP_CAST3), console() ? 1u : 0u);
    EXPECT_EQ(countOpcode(OP_CAST2), console() ? 1u : 0u);
    if (!console()) return;
    for (const CodeVector* list : {context->mainCode, context->classCode}) {
        for (uint64_t i = 0; i < list->count; ++i) {
            const qvircode* code = list->data[i].get();
            if (code->opcode != OP_CAST3) continue;
            // Has to be an assertion, since operand(2) is read below.
            ASSERT_EQ(code->operandCount, 3u);
            EXPECT_EQ(code->operand(0).kind, OPK_CODE_REF);
            // The operand refers to the element class int itself, compared by identity; the cast
            // gives both sides the same pointer type.
            EXPECT_EQ(code->operand(0).target.get(), static_cast<qvircode*>(builtinIntClass.get()));
            EXPECT_EQ(code->operand(2).kind, OPK_INT);
            EXPECT_EQ(code->operand(2).value, 1);
        }
    }
}

// Bool() runs every test with false and with true; the lambda turns the value into a readable
// suffix for the test name.
INSTANTIATE_TEST_SUITE_P(CommandLineAndLanguageService, Variants, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CommandLine" : "LanguageService";
                         });

}  // namespace
