// Control flow compiled from source text: conditions and the short-circuit
// operators, if, while, do-while and for (general and counted), switch in
// both dispatch forms, try/catch/finally and the synchronized statements,
// with the return-path verdict they leave for the method.
//
// Listings name jump targets by the index of the instruction they land on
// ("->7"); a jump out of the listed list shows "->?".
#include "program_fixture.h"

namespace {

using Lines = std::vector<std::string>;

struct ListingCase {
    const char* source;
    Lines expected;
};

class ControlFlow : public ProgramTest {
protected:
    int compiled = 0;

    // Each program in a build of its own.
    void build(const std::string& source) {
        if (compiled++) {
            TearDown();
            SetUp();
        }
        log.records.clear();
        compile(source, ("p" + std::to_string(compiled) + ".brs").c_str());
    }

    // The class code of a program that compiles without errors.
    Lines body(const std::string& source) {
        build(source);
        EXPECT_FALSE(context->hasError()) << source << "\n" << ::testing::PrintToString(messages(MSG_ERROR));
        return landing(*context->classCode);
    }

    // The first error of a program that does not compile.
    std::string firstError(const std::string& source) {
        build(source);
        Lines errors = messages(MSG_ERROR);
        return errors.empty() ? "" : errors[0];
    }

    static std::string target(const OperandSlot& o, const CodeVector& list) {
        const OperandSlot& s = o.link() ? *o.link() : o;
        for (uint64_t i = 0; i < list.count; ++i) {
            if (list.data[i].get() != s.target.get()) continue;
            if (s.displacement == 0) return "->" + std::to_string(i);
            if (s.displacement == int64_t(list.data[i]->imageSize())) return "->" + std::to_string(i + 1);
            return "->" + std::to_string(i) + "+" + std::to_string(s.displacement);
        }
        return "->?";
    }

    void expectListings(const std::vector<ListingCase>& cases) {
        for (const ListingCase& c : cases) EXPECT_EQ(body(c.source), c.expected) << c.source;
    }

    static Lines landing(const CodeVector& list) {
        Lines out;
        for (uint64_t i = 0; i < list.count; ++i) {
            const qvircode* code = list.data[i].get();
            const OpcodeInfo* info = opcodeInfo(code->opcode);
            std::string line = info ? info->name : std::to_string(code->opcode);
            for (uint64_t k = 0; k < code->operandCount; ++k) {
                const OperandSlot& o = code->operand(k);
                if (o.kind == OPK_CODE_REF || o.kind == OPK_LABEL || o.link()) line += " " + target(o, list);
                else line += " " + std::to_string(o.kind) + ":" + std::to_string(o.value);
            }
            out.push_back(line);
        }
        return out;
    }
};


class Conditions : public ControlFlow {};

TEST_F(Conditions, IfAndShortCircuitOperators) {
    const std::vector<ListingCase> cases = {
        // An empty then-branch: the jump skips nothing.
        {"void f(bool a){ if (a) { } }", {"CHECKESP 1:1", "CMP 7:0 3:1", "JNE 17:0", "RET"}},
        // The jump lands on the first else instruction, the then-branch
        // jumps over the else code.
        {"void f(bool a){ if (a) { int x = 1; } else { int y = 2; } int z = 3; }",
         {"CHECKESP 1:4", "CMP 7:0 3:1", "JNE ->5", "MOVI 7:1 0:1", "JMP ->6", "MOVI 7:2 0:2", "MOVI 7:3 0:3",
          "RET"}},
        // "&&": the first false operand jumps to the move of false.
        {"bool f(bool a, bool b){ return a && b; }",
         {"CHECKESP 1:2", "CMP 7:0 3:0", "JE ->7", "CMP 7:1 3:0", "JE ->7", "MOV 19:0 3:1", "JMP 17:28",
          "MOV 19:0 3:0", "RET"}},
        // "||" as a condition: the value in eax is compared with true.
        {"void f(bool a, bool b){ if (a || b) { int x = 1; } }",
         {"CHECKESP 1:3", "CMP 7:0 3:1", "JE ->7", "CMP 7:1 3:1", "JE ->7", "MOV 19:0 3:0", "JMP 17:28",
          "MOV 19:0 3:1", "CMP 19:0 3:1", "JNE ->11", "MOVI 7:2 0:1", "RET"}},
    };
    expectListings(cases);
}

TEST_F(Conditions, ComparisonsChooseTheJump) {
    // An if jumps over its branch when the comparison fails; a do-while
    // jumps back when it holds.
    const struct {
        const char* op;
        const char* whenFalse;
        const char* whenTrue;
    } cases[] = {
        {"<", "JNB", "JB"}, {"<=", "JG", "JNG"}, {">", "JNG", "JG"},
        {">=", "JB", "JNB"}, {"==", "JNE", "JE"}, {"!=", "JE", "JNE"},
    };
    for (const auto& c : cases) {
        const std::string op = c.op;
        EXPECT_EQ(body("void f(int a, int b){ if (a " + op + " b) { int x = 1; } }"),
                  (Lines{"CHECKESP 1:3", "CMP 7:0 7:1", std::string(c.whenFalse) + " ->4", "MOVI 7:2 0:1", "RET"}))
            << op;
        EXPECT_EQ(body("void f(int a, int b){ do { a = a + 1; } while (a " + op + " b); }"),
                  (Lines{"CHECKESP 1:2", "ADD 7:0 0:1", "MOV 7:0 19:0", "CMP 7:0 7:1",
                         std::string(c.whenTrue) + " ->1", "RET"}))
            << op;
    }
}

// A comparison that an operator method answers leaves a bool in eax, and no
// cmp has set the flag: the condition tests that bool, as a value or as
// the condition of an if, and binary plus finds the method declared for it.
TEST_F(Conditions, OperatorMethodsAnswerComparisonsWithABool) {
    const std::string cls =
        "class V { int x; bool operator < (V o) { return x < o.x; } V operator + (V o) { return o; } };\n";
    Lines ifBody = body(cls + "void f(V a, V b){ if (a < b) { int x = 1; } }");
    ASSERT_GE(ifBody.size(), 5u);
    EXPECT_EQ(Lines(ifBody.end() - 5, ifBody.end()),
              (Lines{"POP_THIS", "CMP 19:0 3:1", "JNE ->" + std::to_string(ifBody.size() - 1), "MOVI 7:2 0:1", "RET"}));
    Lines valueBody = body(cls + "bool f(V a, V b){ return a < b; }");
    ASSERT_GE(valueBody.size(), 6u);
    EXPECT_EQ(Lines(valueBody.end() - 6, valueBody.end()),
              (Lines{"POP_THIS", "CMP 19:0 3:1", "MOV 19:0 3:1", "JE 17:28", "MOV 19:0 3:0", "RET"}));
    Lines sum = body(cls + "V f(V a, V b){ return a + b; }");
    EXPECT_NE(std::find(sum.begin(), sum.end(), "CALL 14:1 1:1"), sum.end()) << ::testing::PrintToString(sum);
}

TEST_F(Conditions, Errors) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"void f(int a){ if (a) { } }", "表达式类型不是 bool ,无法参与运算"},
        {"void f(bool a, int b){ bool c = a && b; }", "表达式类型不是 bool ,无法参与运算"},
        {"void f(int a, bool b){ bool c = a || b; }", "表达式类型不是 bool ,无法参与运算"},
        {"void f(){ while (missing) { } }", "找不到对象:"},
        // Names of a for initialisation end with the loop.
        {"int f(bool a){ for (int i = 0; a; ) { } return i; }", "找不到对象"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstError(c.source), c.error) << c.source;
}

TEST_F(Conditions, ReturnPaths) {
    const struct {
        const char* source;
        bool returns;
    } cases[] = {
        {"int f(bool a){ if (a) return 1; else return 2; }", true},
        {"int f(bool a){ if (a) return 1; else { int x = 1; } }", false},
        {"int f(bool a){ if (a) { int x = 1; } else return 2; }", false},
        {"int f(bool a){ if (a) return 1; }", false},
        {"int f(bool a, bool b){ if (a) { if (b) return 1; else return 2; } else return 3; }", true},
        {"int f(bool a, bool b){ if (a) { if (b) return 1; } else return 3; }", false},
        // A return inside a loop body may never run.
        {"int f(bool a){ while (a) { return 1; } }", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstError(c.source), c.returns ? "" : "方法需要返回值") << c.source;
}

class Loops : public ControlFlow {};

TEST_F(Loops, WhileDoAndGeneralFor) {
    const std::vector<ListingCase> cases = {
        // break leaves after the back jump, continue re-evaluates the condition.
        {"void f(bool a){ while (a) { if (a) break; continue; } }",
         {"CHECKESP 1:1", "CMP 7:0 3:1", "JNE ->8", "CMP 7:0 3:1", "JNE ->6", "JMP ->8", "JMP ->1", "JMP ->1",
          "RET"}},
        // continue in a do-while goes to the condition; the jump back is
        // taken when the condition holds.
        {"void f(bool a){ do { int y = 2; if (a) continue; } while (a); }",
         {"CHECKESP 1:2", "MOVI 7:1 0:2", "CMP 7:0 3:1", "JNE ->5", "JMP ->5", "CMP 7:0 3:1", "JE ->1", "RET"}},
        // No condition: no conditional jump; break lands after the back jump.
        {"void f(bool a){ for (int i = 0; ; ) { if (a) break; } }",
         {"CHECKESP 1:2", "MOVI 7:1 0:0", "CMP 7:0 3:1", "JNE ->5", "JMP ->6", "JMP ->2", "RET"}},
        {"void f(bool a){ for (int i = 0; a; ) { int y = 2; } }",
         {"CHECKESP 1:3", "MOVI 7:1 0:0", "CMP 7:0 3:1", "JNE ->6", "MOVI 7:2 0:2", "JMP ->2", "RET"}},
    };
    expectListings(cases);
}

TEST_F(Loops, CallInForConditionDrawsTheHint) {
    build("void g(){ } void f(){ for (; g(); ) { } }");
    EXPECT_EQ(messages(MSG_HINT), (Lines{"性能建议:循环体中未变更的重复Call操作将影响性能, 建议替换为变量."}));
}

TEST_F(Loops, CountedLoop) {
    const std::vector<ListingCase> cases = {
        // Exit distance: the body (164 bytes) and the four markers (16),
        // from the end of JLOOP; break goes through jbreak, continue through
        // jcontinue, return through jret; the return target is the method's
        // exit.
        {"int f(int n, bool a){ for (int i = 0; i < n; i++) { if (a) break; if (a) continue; return i; } return 0; }",
         {"CHECKESP 1:3", "MOVI 7:2 0:0", "JLOOP 7:2 7:0 29:2 7:2 29:1 17:180 ->16", "CMP 7:1 3:1", "JNE ->6",
          "JMP ->12", "CMP 7:1 3:1", "JNE ->9", "JMP ->13", "MOV 19:0 7:2", "JMP ->14", "JSPIN", "JBREAK",
          "JCONTINUE", "JRET", "MOV 19:0 0:0", "RET"}},
        // ">=" with "--" and "!=": the codes 5 and 1, direction 0; the
        // stepped variable need not be the compared one.
        {"void f(int n, int j){ for (int i = 9; i >= n; j--) { } }",
         {"CHECKESP 1:3", "MOVI 7:2 0:9", "JLOOP 7:2 7:0 29:5 7:1 29:0 17:16 ->7", "JSPIN", "JBREAK", "JCONTINUE",
          "JRET", "RET"}},
        {"void f(double n){ for (double d = 0; d != n; ++d) { } }",
         {"CHECKESP 1:2", "MOVF 7:1 0:0", "JLOOP 7:1 7:0 29:1 7:1 29:1 17:16 ->7", "JSPIN", "JBREAK",
          "JCONTINUE", "JRET", "RET"}},
        // A loop nested in the body has markers of its own.
        {"void f(int n){ for (int i = 0; i < n; i++) { for (int j = 0; j < n; j++) { } } }",
         {"CHECKESP 1:3", "MOVI 7:1 0:0", "JLOOP 7:1 7:0 29:2 7:1 29:1 17:148 ->13", "MOVI 7:2 0:0",
          "JLOOP 7:2 7:0 29:2 7:2 29:1 17:16 ->12", "JSPIN", "JBREAK", "JCONTINUE", "JRET", "JSPIN", "JBREAK",
          "JCONTINUE", "JRET", "RET"}},
    };
    expectListings(cases);
}

TEST_F(Loops, CountedLoopOnlyOverVariablesTheInterpreterReaches) {
    // The interpreter reads and steps the variables of JLOOP in place: a
    // literal, a constant that resolution turns into an immediate, a
    // non-numeric variable, anything but "++"/"--" of a variable or a second
    // step expression leave the loop to the general form, whose condition
    // goes to the comparison analyser (which refuses "<" between Strings).
    const char* sources[] = {
        "void f(){ for (int i = 0; i < 10; i++) { } }",
        "void f(int n){ for (int i = 0; 0 < n; i++) { } }",
        "void f(){ const int n = 10; for (int i = 0; i < n; i++) { } }",
        "void f(int n){ for (int i = 0; i < n; i += 1) { } }",
        "void f(int n, int j){ for (int i = 0; i < n; i++, j--) { } }",
        "void f(String s, String t){ for (; s < t; s++) { } }",
    };
    for (const char* source : sources) {
        build(source);
        bool counted = false, compared = false;
        for (const std::string& line : listing(*context->classCode)) {
            counted = counted || line.rfind("JLOOP", 0) == 0;
            compared = compared || line.rfind("CMP", 0) == 0;
        }
        Lines errors = messages(MSG_ERROR);
        for (const std::string& e : errors) compared = compared || e.rfind("类型不支持该操作", 0) == 0;
        EXPECT_FALSE(counted) << source;
        EXPECT_TRUE(compared) << source;
    }
}

TEST_F(Loops, ConditionCodesOfTheCountedLoop) {
    const struct {
        const char* text;
        int32_t kind;
        int64_t value;
    } cases[] = {
        {"==", OPK_CONDITION, 0}, {"!=", OPK_CONDITION, 1}, {"<", OPK_CONDITION, 2},  {">", OPK_CONDITION, 3},
        {"<=", OPK_CONDITION, 4}, {">=", OPK_CONDITION, 5}, {"===", OPK_REFUSED, 30}, {"&&", OPK_REFUSED, 30},
    };
    for (const auto& c : cases) {
        OperandSlot code = conditionCodeOperand(nystl::nystring(c.text));
        EXPECT_EQ(code.kind, c.kind) << c.text;
        EXPECT_EQ(code.value, c.value) << c.text;
    }
}

class Switches : public ControlFlow {};

TEST_F(Switches, DenseAndSparseDispatch) {
    const std::vector<ListingCase> cases = {
        // {1, 2, 4}: dense; the entry for 3 and the range tests go to the
        // default target, the end of the bodies without a default.
        {"void f(int x){ switch (x) { case 1: int a = 1; case 2: int b = 2; break; case 4: int c = 4; } }",
         {"CHECKESP 1:4", "CMP 7:0 1:1", "JB ->16", "CMP 7:0 1:4", "JG ->16", "SUB 7:0 1:1", "MUL 19:0 0:16",
          "JMP_SAFE 19:0", "JMP ->12", "JMP ->13", "JMP ->16", "JMP ->15", "MOVI 7:1 0:1", "MOVI 7:2 0:2",
          "JMP ->16", "MOVI 7:3 0:4", "RET"}},
        // {100, 1}: sparse, the pairs sorted whatever the source order; a
        // case without a body shares the next body.
        {"void f(int x){ switch (x) { case 100: case 1: int a = 1; default: int b = 2; } }",
         {"CHECKESP 1:3", "LOOKUP 7:0 0:2 ->5", "CJMP 1:1 ->4", "CJMP 1:100 ->4", "MOVI 7:1 0:1", "MOVI 7:2 0:2",
          "RET"}},
        // Only a default: no pair at all.
        {"void f(int x){ switch (x) { default: int b = 2; } }",
         {"CHECKESP 1:2", "LOOKUP 7:0 0:0 ->2", "MOVI 7:1 0:2", "RET"}},
        // Negative values are ordered as signed numbers.
        {"void f(int x){ switch (x) { case 5: int a = 1; default: int b = 2; case -7: int c = 3; } }",
         {"CHECKESP 1:4", "LOOKUP 7:0 0:2 ->5", "CJMP 1:-7 ->6", "CJMP 1:5 ->4", "MOVI 7:1 0:1", "MOVI 7:2 0:2",
          "MOVI 7:3 0:3", "RET"}},
        // Far-apart long values: half their span is far beyond two values.
        {"void f(long x){ switch (x) { case -9223372036854775807L: int a = 1;"
         " case 9223372036854775807L: int b = 2; } }",
         {"CHECKESP 1:3", "LOOKUP 7:0 0:2 ->6", "CJMP 1:-9223372036854775807 ->4",
          "CJMP 1:9223372036854775807 ->5", "MOVI 7:1 0:1", "MOVI 7:2 0:2", "RET"}},
    };
    expectListings(cases);
}

TEST_F(Switches, CasesWithoutBodiesStillEvaluateTheSelector) {
    // The selector is analysed (and refused) although nothing is dispatched.
    EXPECT_EQ(firstError("void f(bool b){ switch (b) { case 1: case 2: } }"), "case 选择的对象类型不正确");
    EXPECT_EQ(body("void f(int x){ switch (x) { case 1: case 2: } }"), (Lines{"CHECKESP 1:1", "RET"}));
}

TEST_F(Switches, Errors) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"void f(int x, int y){ switch (x) { case y: int a = 1; } }", "case 选择的对象必须是常量"},
        {"void f(int x){ switch (x) { case true: int a = 1; } }", "case 选择的对象类型不正确"},
        {"void f(int x){ switch (x) { case 1.5: int a = 1; } }", "case 选择的对象类型不正确"},
        {"void f(int x){ switch (x) { case 2: int a = 1; case 2: int b = 1; } }", "相同的值在此开关中已经存在"},
        {"void f(int x){ switch (x) { case missing: int a = 1; } }", "未知的对象"},
        {"void f(){ switch (missing) { case 1: int a = 1; } }", "找不到对象"},
        {"void f(double d){ switch (d) { case 1: int a = 1; } }", "case 选择的对象类型不正确"},
        {"void f(int x){ continue; }", "continue语句只能在循环中使用:"},
        {"void f(int x){ switch (x) { case 1: continue; } }", "continue语句只能在循环中使用:"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstError(c.source), c.error) << c.source;
}

TEST_F(Switches, ReturnPaths) {
    const struct {
        const char* source;
        bool returns;
    } cases[] = {
        {"int f(int x){ switch (x) { case 1: return 1; default: return 2; } }", true},
        // Falling through into a body that returns.
        {"int f(int x){ switch (x) { case 1: int a = 1; default: return 2; } }", true},
        {"int f(int x){ switch (x) { case 1: return 1; } }", false},
        {"int f(int x){ switch (x) { default: return 2; case 1: } }", false},
        {"int f(int x, bool b){ switch (x) { case 1: if (b) break; return 1; default: return 2; } }", false},
        {"int f(int x){ switch (x) { case 1: return 1; default: int a = 2; } }", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstError(c.source), c.returns ? "" : "方法需要返回值") << c.source;
}

class TryCatch : public ControlFlow {};

TEST_F(TryCatch, HandlersPadsAndFinally) {
    const std::vector<ListingCase> cases = {
        // Two catch clauses outside any loop: the jump over the unwind pad
        // is 32 bytes; each mapseh offset counts up to its handler.
        {"int f(){ try { int a = 1; } catch (Exception e) { return 2; } catch (Exception e2) { } return 1; }",
         {"CHECKESP 1:1", "MAPSEH ->? 17:152", "MAPSEH ->? 17:184", "INST_SEH 0:2", "MOVI 7:0 0:1", "UIST_SEH 0:0",
          "JMP 17:32", "UIST_SEH 0:1", "JMP ->14", "JMP ->16", "MOV 19:0 0:2", "JMP ->14", "JMP ->16", "JMP ->16",
          "SETJF 0:1", "JMP ->16", "SETEF", "JEX 0:1 ->19", "MOV 19:0 0:1", "RET"}},
        // Inside a loop: pads, stubs and jex for return, break and continue;
        // the finally code runs before every jex.  The entry that takes any
        // exception (332 bytes on: setjf 4, falling into the finally) ends
        // the table, and jex 4 comes back to the rethrow.
        {"void f(bool a){ while (a) { try { if (a) break; } finally { int z = 1; } } }",
         {"CHECKESP 1:2",  "CMP 7:0 3:1",  "JNE ->32",     "MAPSEH 0:0 17:332", "INST_SEH 0:1", "CMP 7:0 3:1",
          "JNE ->8",       "JMP ->12",     "UIST_SEH 0:0", "JMP 17:96",         "UIST_SEH 0:1", "JMP ->17",
          "UIST_SEH 0:2",  "JMP ->19",     "UIST_SEH 0:3", "JMP ->21",          "JMP ->25",     "SETJF 0:1",
          "JMP ->25",      "SETJF 0:2",    "JMP ->25",     "SETJF 0:3",         "JMP ->25",     "THROW 18:0",
          "SETJF 0:4",     "MOVI 7:1 0:1", "SETEF",        "JEX 0:1 ->32",      "JEX 0:2 ->32", "JEX 0:3 ->1",
          "JEX 0:4 ->23",  "JMP ->1",      "RET"}},
    };
    expectListings(cases);
}

TEST_F(TryCatch, DiagnosticsAndReturnPaths) {
    build("int f(){ try { int a = 1; } finally { return 1; } }");
    EXPECT_FALSE(context->hasError());
    Lines warnings = messages(MSG_WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "finally 语句中使用 return 可能产生不可预料的后果."),
              warnings.end());
    EXPECT_EQ(firstError("class C { }; void f(){ try { int a = 1; } catch (C c) { } }"), "catch 类型不正确");
    EXPECT_EQ(firstError("void f(){ try { int a = 1; } catch (Missing m) { } }"), "找不到对象");
    // Without a body only the finally code is compiled: the catch clauses
    // are not even looked at.
    EXPECT_EQ(body("void f(){ try { } catch (Missing m) { } finally { int z = 1; } }"),
              (Lines{"CHECKESP 1:1", "MOVI 7:0 0:1", "RET"}));
    EXPECT_EQ(firstError("int f(){ try { return 1; } catch (Exception e) { return 2; } }"), "");
    EXPECT_EQ(firstError("int f(){ try { return 1; } catch (Exception e) { int a = 1; } }"), "方法需要返回值");
    EXPECT_EQ(firstError("int f(){ try { int a = 1; } catch (Exception e) { return 2; } }"), "方法需要返回值");
}

class Synchronized : public ControlFlow {
protected:
    // The lock records of the declarations list, by opcode.
    std::vector<int32_t> lockRecords() {
        std::vector<int32_t> out;
        for (uint64_t i = 0; i < context->declarationCode->count; ++i) {
            int32_t op = context->declarationCode->data[i]->opcode;
            if (op == OP_LOCK || op == OP_LOCKREAD || op == OP_LOCKWRITE) out.push_back(op);
        }
        return out;
    }
};

TEST_F(Synchronized, LockBodyUnlockAndPads) {
    const char* prefix = "class K { Object o; ";
    const std::vector<ListingCase> cases = {
        // One pad (unlock, then on to the method's exit), jumped over.
        {"void m(){ synchronized (o) { int x = 1; } } };",
         {"CHECKETP 1:1 1:1", "RET_THIS", "CHECKESP 1:1", "LOCK 12:0", "MOVI 7:0 0:1", "UNLOCK", "JMP ->9", "UNLOCK",
          "JMP ->9", "RET"}},
        // In a loop: three pads; break unlocks, then leaves the loop.
        {"void m(bool a){ while (a) { synchronized_write (o) { if (a) break; } } } };",
         {"CHECKETP 1:1 1:1", "RET_THIS", "CHECKESP 1:1", "CMP 7:0 3:1", "JNE ->18", "LOCKWRITE 12:0", "CMP 7:0 3:1",
          "JNE ->9", "JMP ->13", "UNLOCKWRITE", "JMP ->17", "UNLOCKWRITE", "JMP ->18", "UNLOCKWRITE", "JMP ->18",
          "UNLOCKWRITE", "JMP ->3", "JMP ->3", "RET"}},
        // No body: still lock, unlock and the pad.
        {"void m(){ synchronized_read (o) { } } };",
         {"CHECKETP 1:1 1:1", "RET_THIS", "CHECKESP 1:0", "LOCKREAD 12:0", "UNLOCKREAD", "JMP ->8", "UNLOCKREAD",
          "JMP ->8", "RET"}},
    };
    for (const ListingCase& c : cases) EXPECT_EQ(body(std::string(prefix) + c.source), c.expected) << c.source;
}

TEST_F(Synchronized, LockKindsAndRecords) {
    // Read and write mix; one record per object, of the form used first.
    body("class K { Object o; Object p; void m(){ synchronized_read (o) { } synchronized_write (o) { } "
         "synchronized (p) { } synchronized (p) { } } };");
    EXPECT_EQ(lockRecords(), (std::vector<int32_t>{OP_LOCKREAD, OP_LOCK}));
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"void m(int i){ synchronized (i) { } }", "此类型无法用于同步语法"},
        {"void m(String s){ synchronized (s) { } }", "此类型无法用于同步语法"},
        {"void m(bool b){ synchronized (b) { } }", ""},
        {"void m(){ synchronized (missing) { } }", "找不到对象"},
        {"class K { Object o; void m(){ synchronized_read (o) { } synchronized (o) { } } };",
         "同步的类型不一致,已经对该对象使用过和当前操作不兼容的同步方法"},
        {"class K { Object o; void m(){ synchronized (o) { } synchronized_write (o) { } } };",
         "同步的类型不一致,已经对该对象使用过和当前操作不兼容的同步方法"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstError(c.source), c.error) << c.source;
}

}  // namespace
