/*
 * Checks the state a compile context keeps during analysis: candidate results, jump targets, the
 * flow of the current method, member flags, deferred diagnostics and the release of the program.
 * Most of it is set and put back in nested fashion, with setters that return the previous value or
 * with push and pop pairs. Method flows and target slots belong to the caller and are held by
 * pointer, so they must be uninstalled before they die. Deferred diagnostics collect per node and
 * are logged together by reportDeferred.
 */
#include "sema_fixture.h"

namespace {

class Context : public SemaTest {};

TEST_F(Context, FreshContext) {
    EXPECT_FALSE(context->hasError());
    EXPECT_EQ(context->resultCount(), 0u);
    EXPECT_TRUE(context->currentReturnType().empty());
    EXPECT_EQ(context->breakTarget(), nullptr);
    EXPECT_EQ(context->continueTarget(), nullptr);
    EXPECT_EQ(context->unwindTarget(), nullptr);
    // Without an installed method flow the answer is false, not an error.
    EXPECT_FALSE(context->methodAlwaysReturns());
    EXPECT_EQ(context->currentCodeList(), context->mainCode);
    EXPECT_EQ(context->codeSize(), 0u);
    EXPECT_TRUE(context->lastInstruction().empty());
    EXPECT_EQ(context->currentMemberFlags(), 0);
    EXPECT_TRUE(context->currentClass().empty());
    EXPECT_EQ(context->stringPoolOpcode, 162u);
}

TEST_F(Context, TakeAndSetResults) {
    ObjectHandle<IRObject> a = variable("a"), b = variable("b");
    context->addResult(IRResult(a));
    context->addResult(IRResult(b));
    IRResultVector taken;
    // Moves the candidates out in order and leaves the context empty, so they can be worked on and
    // later put back with setResults.
    context->takeResults(taken);
    EXPECT_EQ(context->resultCount(), 0u);
    ASSERT_EQ(taken.count, 2u);
    EXPECT_EQ(taken.data[0].object, a);
    EXPECT_EQ(taken.data[1].object, b);

    context->setResults(taken);
    EXPECT_EQ(candidateObjects(), (std::vector<IRObject*>{a.get(), b.get()}));
    // Setting an empty vector replaces the earlier candidates and so acts as a clear.
    context->setResults(IRResultVector());
    EXPECT_EQ(context->resultCount(), 0u);
}

TEST_F(Context, TargetsReturnThePreviousOnes) {
    OperandSlot first, second;
    EXPECT_EQ(context->setBreakTarget(&first), nullptr);
    EXPECT_EQ(context->setBreakTarget(&second), &first);
    // Null although a break target is already set: the three targets are kept apart, and each
    // setter returns the previous value of its own kind.
    EXPECT_EQ(context->setContinueTarget(&first), nullptr);
    EXPECT_EQ(context->setUnwindTarget(&second), nullptr);
    EXPECT_EQ(context->breakTarget(), &second);
    EXPECT_EQ(context->continueTarget(), &first);
    EXPECT_EQ(context->unwindTarget(), &second);
}

// The shape of a method body's return paths, as the statements will build it.
struct FlowCase {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to a plain function pointer.
    void (*build)(MethodFlow&);
    bool returns;
};

// The table fixes these rules: a node returns if its own flag is set, if a FLOW_WHOLE child
// returns, or if both halves of a FLOW_TWO_WAY pair return. A FLOW_ONE_WAY child proves nothing,
// because its condition may be false. Pairs are formed from successive two-way children, the then
// branch first.
TEST_F(Context, ReturnPathVerdict) {
    FlowCase cases[] = {
        {"return at top level", [](MethodFlow& f) { f.root.returnFlag = 1; }, true},
        {"empty body", [](MethodFlow&) {}, false},
        {"return only inside an if without else",
         [](MethodFlow& f) { f.root.addChild(FLOW_ONE_WAY).returnFlag = 1; }, false},
        {"if with else, both branches return",
         [](MethodFlow& f) {
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         true},
        {"if with else, only the then branch returns",
         [](MethodFlow& f) {
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY);
         },
         false},
        {"if with else, only the else branch returns",
         [](MethodFlow& f) {
             f.root.addChild(FLOW_TWO_WAY);
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         false},
        {"nested: a then branch whose inner if-else returns on both paths, an else that returns",
         [](MethodFlow& f) {
             // The then branch has no flag of its own; it returns only because its inner pair
             // does, so the verdict has to be worked out recursively. The reference is last used
             // before root gets its next child, so it does not matter whether that insertion moves
             // earlier children.
             FlowNode& then = f.root.addChild(FLOW_TWO_WAY);
             then.addChild(FLOW_TWO_WAY).returnFlag = 1;
             then.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         true},
        {"nested: a then branch whose inner if-else returns on both paths, an else that does not",
         [](MethodFlow& f) {
             FlowNode& then = f.root.addChild(FLOW_TWO_WAY);
             then.addChild(FLOW_TWO_WAY).returnFlag = 1;
             then.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY);
         },
         false},
        {"an if without else before an if-else whose branches both return",
         [](MethodFlow& f) {
             // The one-way child comes first and must not take part in the pairing, or the two
             // returning branches would be split between pairs.
             f.root.addChild(FLOW_ONE_WAY);
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         true},
        {"two if-else statements, each returning in one branch only",
         [](MethodFlow& f) {
             // Two of the four children return, but the pairs are (yes, no) and (no, yes).
             // Counting returning branches, or pairing the second child with the third, would
             // misjudge such bodies.
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY);
             f.root.addChild(FLOW_TWO_WAY);
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         false},
        {"a try or switch region that returns on every path",
         [](MethodFlow& f) { f.root.addChild(FLOW_WHOLE).returnFlag = 1; }, true},
        {"a try or switch region whose parts return but not on every path",
         [](MethodFlow& f) { f.root.addChild(FLOW_WHOLE).addChild(FLOW_ONE_WAY).returnFlag = 1; }, false},
        {"nested: a then branch whose inner if has no else",
         [](MethodFlow& f) {
             // The inner if may be skipped, so the then branch can fall through and the returning
             // else is not enough.
             FlowNode& then = f.root.addChild(FLOW_TWO_WAY);
             then.addChild(FLOW_ONE_WAY).returnFlag = 1;
             f.root.addChild(FLOW_TWO_WAY).returnFlag = 1;
         },
         false},
    };
    for (const FlowCase& c : cases) {
        // A new flow for each case, so no flags or children carry over from the one before.
        MethodFlow* flow = new MethodFlow();
        c.build(*flow);
        context->setMethodFlow(flow);
        EXPECT_EQ(context->methodAlwaysReturns(), c.returns) << c.what;
        // The context holds only the pointer; it is taken out before the flow is deleted so that
        // none is left dangling.
        context->setMethodFlow(nullptr);
        delete flow;
    }
    EXPECT_FALSE(context->methodAlwaysReturns());
}

TEST_F(Context, ReturnTypeOfTheInstalledMethod) {
    MethodFlow flow;
    flow.returnType = ObjectHandle<IRObject>(builtinIntClass);
    // Returns the flow installed before, null here, which lets a caller put an outer method's flow
    // back.
    EXPECT_EQ(context->setMethodFlow(&flow), nullptr);
    EXPECT_EQ(context->currentReturnType(), builtinIntClass);
    // The flow lives on this test's stack while the fixture's context outlives the test body, so
    // it has to be uninstalled here.
    context->setMethodFlow(nullptr);
}

TEST_F(Context, MemberFlagsStackPerClassContext) {
    context->pushMemberFlags(false, false);  // no class context: nothing
    EXPECT_EQ(context->currentMemberFlags(), 0);
    ObjectHandle<IRObject> cls = newClass("C");
    context->pushClassContext(cls);
    EXPECT_EQ(context->currentMemberFlags(), 1);
    // A push sets the flags anew and does not add to the old ones: (false, false) gives 3, and
    // (true, false) on top of that gives 1 again. Each pop brings back the value below.
    context->pushMemberFlags(false, false);
    EXPECT_EQ(context->currentMemberFlags(), 3);
    context->pushMemberFlags(true, false);
    EXPECT_EQ(context->currentMemberFlags(), 1);
    context->popMemberFlags();
    EXPECT_EQ(context->currentMemberFlags(), 3);
    context->popMemberFlags();
    EXPECT_EQ(context->currentMemberFlags(), 1);
    EXPECT_EQ(context->currentClass(), cls);
    context->popClassContext();
    // A context object that is not a class starts as an instance context.
    context->pushClassContext(variable("m"));
    EXPECT_EQ(context->currentMemberFlags(), 3);
    context->popClassContext();
}

TEST_F(Context, DeferredDiagnosticsOneEntryPerNode) {
    addSource("a.q", "first second");
    // The last two numbers are the start and end in the source text: 0 to 5 is "first" and 6 to 12
    // is "second". Reports count from 1, so start 6 appears as column 7.
    AstNode a = node(NODE_NAME, "first", 0, 0, 0, 0, 5);
    AstNode b = node(NODE_NAME, "second", 0, 0, 6, 6, 12);
    AstNode done = node(NODE_NAME, "x", 0, 0, 0, 0, 1);
    // The node at the later source position is deferred first; reports follow the order of first
    // deferral, so it is also logged first.
    context->deferDiagnostic("未知的类型", b);
    context->deferDiagnostic("未知的基类型", a);
    context->deferDiagnostic("未知的类型", b);         // same text: unchanged
    context->deferDiagnostic("找不到基类型", b);       // appended without separator
    context->deferDiagnostic("甲", AstNode());
    context->deferDiagnostic("乙", AstNode());         // the empty node is one key too
    context->deferDiagnostic("已处理", done);
    // Counts calls, not entries: seven calls for four keys, including the repeated text that
    // changed nothing.
    EXPECT_EQ(context->deferredReportCount, 7);
    EXPECT_EQ(b->pendingMark, 1);
    done->pendingMark = 0;  // reported already elsewhere: skipped

    context->reportDeferred();
    // One record per key, with the texts joined. The empty node has no source, so its record is
    // the bare text without position or excerpt, and the node whose mark was cleared is missing.
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "a.q(行:1, 字:7) 错误:\n\n未知的类型找不到基类型\nsecond \n",
                           "a.q(行:1, 字:1) 错误:\n\n未知的基类型\nfirst \n",
                           "甲乙",
                       }));
    // Reporting resets the marks, so the same node can be deferred again afterwards.
    EXPECT_EQ(a->pendingMark, 0);
    EXPECT_EQ(b->pendingMark, 0);
    EXPECT_TRUE(context->hasError());
}

TEST_F(Context, DeclarationPassOverAnEmptyRootReportsNothing) {
    // Deferred before the pass starts; the pass neither logs it nor keeps it, so leftovers do not
    // show up among its own diagnostics.
    context->deferDiagnostic("stale", AstNode());
    AstNode root = node(NODE_FILE, "a.q");
    EXPECT_EQ(context->runDeclarationPass(ObjectHandle<IRObject>(), root, AstNode()), 0);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(context->deferredReports.count, 0u);
    EXPECT_FALSE(context->hasError());
}

TEST_F(Context, ReleaseProgramClearsTheFlags) {
    ObjectHandle<IRObject> cls = newClass("Queued");
    context->queuedClasses.push_back(cls);
    // Sets the error flag, which the release has to clear together with the entry point and the
    // class queue.
    context->reportError("x", AstNode());
    qvircode first;
    context->setEntryPoint(context->newInstruction(first, AstNode()));
    context->releaseProgram();
    EXPECT_FALSE(context->hasError());
    EXPECT_EQ(context->entryPointSet, 0);
    // The code list itself is gone after the release, so code that runs later must not emit or
    // read instructions through it.
    EXPECT_EQ(context->mainCode, nullptr);
    EXPECT_EQ(context->queuedClasses.count, 0u);
}

TEST_F(Context, DestroyedWithoutReleaseFreesTheProgram) {
    // A build that fails before its analysis may skip the release; the
    // context still lets go of what it holds.
    CompileContext* other = new CompileContext();
    // Registry and options are the fixture's and only lent; the other context must not free them
    // when it is deleted.
    other->sources = &registry;
    other->options = &options;
    // Gives the context a class object and an instruction to hold, so that deleting it has
    // something to let go of.
    other->createClassObject(nystl::nystring("Lost"), newClass("Lost"), true, 0);
    qvircode t;
    other->newInstruction(t, AstNode());
    // There is no expectation here: the test passes when the destructor copes without a prior
    // releaseProgram().
    delete other;
}

}  // namespace
