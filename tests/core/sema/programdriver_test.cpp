/*
 * Runs small file nodes through the compile driver and checks which instructions land in the main
 * code and which records reach the log. The tests prepare the shared context first, with an
 * option, an earlier error, an entry point or queued classes, and then compile. mainOpcodes
 * flattens the resulting list so that a whole program is compared in one assertion. The last test
 * drains the class queue directly, without a program around it.
 */
#include "sema_fixture.h"

namespace {

class Driver : public SemaTest {
protected:
    std::vector<int32_t> mainOpcodes() const {
        std::vector<int32_t> out;
        for (uint64_t i = 0; i < context->mainCode->count; ++i) out.push_back(context->mainCode->data[i]->opcode);
        return out;
    }
};

TEST_F(Driver, EmptyProgramEndsWithExitOnly) {
    AstNode root = node(NODE_FILE, "a.q");
    EXPECT_EQ(context->compileProgram(root), 0);
    EXPECT_FALSE(context->hasError());
    ASSERT_EQ(mainOpcodes(), (std::vector<int32_t>{OP_EXIT}));
    const ObjectHandle<qvircode>& exit = context->mainCode->data[0];
    EXPECT_EQ(exit->operandCount, 0u);
    EXPECT_TRUE(exit->node.empty());
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Driver, NativeGlueBuildHasNoExit) {
    options.nativeGlue = 1;
    context->compileProgram(node(NODE_FILE, "a.q"));
    EXPECT_TRUE(mainOpcodes().empty());
}

TEST_F(Driver, AnEarlierErrorStopsTheAnalysis) {
    context->reportError("库加载失败", AstNode());
    context->queuedClasses.push_back(newClass("Pending"));
    context->compileProgram(node(NODE_FILE, "a.q"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"库加载失败", "发生错误,编译中断"}));
    EXPECT_TRUE(mainOpcodes().empty());
    EXPECT_EQ(context->queuedClasses.count, 1u);  // queued classes are not compiled
}

TEST_F(Driver, CommandLineEntryHook) {
    installCommandLineVariant();
    // No entry method: the error, then the exit.
    context->compileProgram(node(NODE_FILE, "a.q"));
    ASSERT_EQ(log.records.size(), 1u);
    // rfind with position 0 can match at index 0 alone, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(log.records[0].text.rfind("程序没有设定入口点,入口点方法应该为下面格式:\n\tint main(String[] args){", 0),
              0u);
    EXPECT_TRUE(context->hasError());
    installLanguageServiceVariant();
}

TEST_F(Driver, CommandLineEntryCallPrecedesExit) {
    qvircode body;
    body.opcode = 33;
    CodeListGuard guard;
    // The instruction is created while another code list is entered, so opcode 33 stays out of the
    // main code, which ends up holding just the entry call and the exit.
    context->enterCodeList(1, &guard);
    ObjectHandle<qvircode> first = context->newInstruction(body, AstNode());
    guard.restore();
    context->setEntryPoint(first);
    installCommandLineVariant();
    context->compileProgram(node(NODE_FILE, "a.q"));
    installLanguageServiceVariant();
    ASSERT_EQ(mainOpcodes(), (std::vector<int32_t>{OP_ENTRY, OP_EXIT}));
    const OperandSlot& call = context->mainCode->data[0]->operand(0);
    EXPECT_EQ(context->mainCode->data[0]->operandCount, 1u);
    EXPECT_EQ(call.kind, OPK_CODE_REF);
    EXPECT_EQ(call.target, first);
    EXPECT_FALSE(context->hasError());
}

TEST_F(Driver, QueuedClassesAreDrained) {
    context->queuedClasses.push_back(newClass("One"));
    // An empty handle between two classes must not stop the drain: the count still has to reach
    // zero.
    context->queuedClasses.push_back(ObjectHandle<IRObject>());
    context->queuedClasses.push_back(newClass("Two"));
    EXPECT_EQ(context->compileQueuedClasses(), 0);
    EXPECT_EQ(context->queuedClasses.count, 0u);
    EXPECT_EQ(context->compileQueuedClasses(), 0);
}

}  // namespace
