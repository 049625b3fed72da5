/*
 * Checks the views that read syntax nodes as declarations, the copying and ownership of FlowNode
 * trees, the type comparison helpers and the numeral reader. The declaration tests build small
 * trees by hand with Nodes::make and wrap them in a view, and they skip when the nodes carry no
 * real data. The flow tests work directly on the child array, its count and its capacity. Only the
 * type tests use the ClassModelTest fixture, while the number tests are plain tables run through
 * compileParseNumber.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysissupport.h"
#include "class_fixture.h"
#include "irdecl.h"

namespace {

using Nodes = TestNodes<>;
// GTEST_SKIP returns from the function it stands in, so this has to be written in the test body
// itself, before the first Nodes::make; inside a helper it would leave only the helper.
#define NEED_REAL_NODES() \
    if (!Nodes::real) GTEST_SKIP() << "syntax nodes carry no text or children yet"

// Holds the place of an absent child, so that the children after it keep their index.
AstNode none() { return AstNode(); }

// ---- declaration views ----------------------------------------------------------------

TEST(DeclarationViews, MethodDeclaration) {
    NEED_REAL_NODES();
    AstNode intType = Nodes::make(8, "int");
    AstNode params = Nodes::make(19, "", 0,
                                 {Nodes::make(18, "index", 0, {intType}), Nodes::make(18, "unnamed")});
    AstNode body = Nodes::make(40, "");
    AstNode end = Nodes::make(40, "}");
    // The body and the end node share type 40, so only their order in the child list tells them
    // apart. The flag word is 1 + 4 + 8 = 13, and all three flag accessors must read true from it.
    AstNode m = Nodes::make(23, "add", 0x1 | 0x4 | 0x8, {Nodes::make(8, "bool"), params, body, end});
    IRFunction f(m);
    EXPECT_EQ(f.parameterCount(), 2u);
    EXPECT_STREQ(f.parameterName(0).c_str(), "index");
    EXPECT_EQ(f.parameterTypeNode(0).node, intType.node);
    EXPECT_TRUE(f.parameterTypeNode(1).empty()) << "a parameter node without children has no type";
    EXPECT_STREQ(f.returnTypeNode().node->text.c_str(), "bool");
    EXPECT_TRUE(f.isStatic());
    EXPECT_TRUE(f.isFinal());
    EXPECT_TRUE(f.isOverride());
    EXPECT_STREQ(f.name().c_str(), "add");
    EXPECT_EQ(f.bodyNode().node, body.node);
    EXPECT_EQ(f.endNode().node, end.node);
    EXPECT_TRUE(f.parameterTypeNode(7).empty()) << "reads past the list are empty";
    EXPECT_STREQ(f.parameterName(7).c_str(), "");

    // Both slots are present but empty and the list stops there, so the accessors must cope with
    // an empty node as well as with a missing index.
    IRFunction bare(Nodes::make(23, "run", 0, {none(), none()}));
    EXPECT_EQ(bare.parameterCount(), 0u);
    EXPECT_TRUE(bare.returnTypeNode().empty());
    EXPECT_TRUE(bare.endNode().empty());
    EXPECT_FALSE(bare.isStatic());
}

TEST(DeclarationViews, OperatorNameLosesLeadingBlanks) {
    NEED_REAL_NODES();
    // Six characters go in, four blanks and the two of the operator, and the stored length must be
    // 2.
    IROperator op(Nodes::make(25, " \t\r\n==", 0, {none(), none()}));
    EXPECT_STREQ(op.name().c_str(), "==");
    EXPECT_EQ(op.operatorName.length, 2u);
    IROperator plain(Nodes::make(25, "+", 0, {none(), none()}));
    EXPECT_STREQ(plain.name().c_str(), "+");
}

TEST(DeclarationViews, ClassChildrenByNodeType) {
    NEED_REAL_NODES();
    IRClass empty(Nodes::make(31, "Empty", 0, {none(), none()}));
    EXPECT_STREQ(empty.name().c_str(), "Empty");
    EXPECT_TRUE(empty.baseNode().empty());
    EXPECT_TRUE(empty.membersNode().empty());
    EXPECT_TRUE(empty.endNode().empty());
    EXPECT_FALSE(empty.isAnonymous());

    AstNode params = Nodes::make(19), base = Nodes::make(8, "Base"), members = Nodes::make(40), end = Nodes::make(40);
    // The parameter list pushes the base to index 1 here, while the plain class below has it at
    // index 0, so a fixed index would fail one of them. Members and end are both type 40 and are
    // told apart by order.
    IRClass templ(Nodes::make(34, "Box", 0, {params, base, members, end}));
    EXPECT_EQ(templ.baseNode().node, base.node);
    EXPECT_EQ(templ.membersNode().node, members.node);
    EXPECT_EQ(templ.endNode().node, end.node);

    IRClass plain(Nodes::make(31, "C", 0, {base, members, end}));
    EXPECT_EQ(plain.baseNode().node, base.node);
    EXPECT_EQ(plain.membersNode().node, members.node);
    EXPECT_EQ(plain.endNode().node, end.node);
}

TEST(DeclarationViews, AnonymousClassIsNamedByPlace) {
    NEED_REAL_NODES();
    AstNode type = Nodes::make(8, "Runnable");
    AstNode creation = Nodes::make(40, "new", 0, {type});
    AstNode members = Nodes::make(40);
    // The trailing 12, 5 and 0 come back in the name as 12_5@0. The base lies one level deeper
    // than in a named class, as a child of the creation node.
    IRTemporaryClass anon(Nodes::make(33, "", 0, {creation, members}, 12, 5, 0));
    EXPECT_STREQ(anon.name().c_str(), "anonymous_class_12_5@0");
    EXPECT_EQ(anon.baseNode().node, type.node);
    EXPECT_EQ(anon.membersNode().node, members.node);
    EXPECT_TRUE(anon.endNode().empty());
    EXPECT_TRUE(anon.isAnonymous());
}

TEST(DeclarationViews, CatchClauseAccessors) {
    NEED_REAL_NODES();
    AstNode c1 = Nodes::make(45), c2 = Nodes::make(45);
    // The try node and its clause list both have two children, so it is index 1 giving c2, not the
    // list, that shows the clauses are being read.
    AstNode tryNode = Nodes::make(43, "", 0, {Nodes::make(40), Nodes::make(44, "", 0, {c1, c2})});
    EXPECT_EQ(astChildCount(tryNode), 2u);
    EXPECT_EQ(astChildAt(tryNode, 1).node, c2.node);
    EXPECT_EQ(astChildCount(Nodes::make(43, "", 0, {Nodes::make(40), none()})), 0u);
}

// ---- flow nodes --------------------------------------------------------------------------

void expectParentsConsistent(const FlowNode& n) {
    // Children lie by value in one array, so moving or copying it changes their addresses, and the
    // parent link of each grandchild has to follow.
    for (uint64_t i = 0; i < n.childCount; ++i) {
        EXPECT_EQ(n.childData[i].parent, &n);
        expectParentsConsistent(n.childData[i]);
    }
}

TEST(FlowNodes, GrowthKeepsParentLinks) {
    FlowNode root;
    FlowNode& first = root.addChild(1);
    // addChild returns the new child, so the chain nests: 1 holds 2, and 2 holds 3.
    first.addChild(2).addChild(3);
    first.returnFlag = 1;
    // Growth moves the children, so the reference first must not be used after this loop; the
    // checks go through root.childData instead. Kinds 4 to 13 join the first child to make 11.
    for (int i = 0; i < 10; ++i) root.addChild(uint8_t(4 + i));  // several reallocations
    ASSERT_EQ(root.childCount, 11u);
    EXPECT_EQ(root.childData[0].flowKind, 1);
    EXPECT_EQ(root.childData[0].returnFlag, 1);
    EXPECT_EQ(root.childData[0].childData[0].childData[0].flowKind, 3);
    EXPECT_EQ(root.childData[10].flowKind, 13);
    expectParentsConsistent(root);

    FlowNode copy(root);
    EXPECT_EQ(copy.childCount, 11u);
    EXPECT_NE(copy.childData, root.childData);
    expectParentsConsistent(copy);

    // Copying a node's own child over it keeps the data intact.
    FlowNode& inner = copy.childData[0];
    // The source sits inside the array being replaced, so its data must be taken before that array
    // goes. Do not use inner past this line.
    copy = inner;
    EXPECT_EQ(copy.flowKind, 1);
    ASSERT_EQ(copy.childCount, 1u);
    EXPECT_EQ(copy.childData[0].flowKind, 2);
    expectParentsConsistent(copy);
}

TEST(FlowNodes, OverlappingRangeCopy) {
    FlowNode row[5];
    for (int i = 0; i < 5; ++i) row[i].flowKind = uint8_t(i);
    // The destination comes first. Moving up by one must copy from the back, since a forward copy
    // would spread row[0] and give 0 0 0 0 0; moving down, as done next, needs the forward
    // direction.
    FlowNode::copyRange(row + 1, row, 4);
    std::vector<int> kinds;
    for (const FlowNode& n : row) kinds.push_back(n.flowKind);
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 1, 2, 3}));
    FlowNode::copyRange(row, row + 1, 4);
    kinds.clear();
    for (const FlowNode& n : row) kinds.push_back(n.flowKind);
    EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 3, 3}));
}

TEST(FlowNodes, BorrowedChildrenAreNotFreed) {
    FlowNode borrowed[2];
    FlowNode n;
    n.childData = borrowed;
    n.childCount = 2;
    // An all-ones capacity marks the array as not owned by the node. This one is on the stack, so
    // it must never be freed.
    n.childCapacity = ~0ull;
    n.addChild(7);  // moves to an owned array; the borrowed one stays
    EXPECT_EQ(n.childCount, 3u);
    EXPECT_NE(n.childData, borrowed);
    n.freeChildren();
    FlowNode m;
    m.childData = borrowed;
    m.childCount = 2;
    m.childCapacity = ~0ull;
    // With the mark still set, this may only drop the pointer.
    m.freeChildren();
    EXPECT_EQ(m.childData, nullptr);
}

// ---- type tests and numbers -------------------------------------------------------------------

class TypeTests : public ClassModelTest {};

TEST_F(TypeTests, SwitchValueTypes) {
    struct {
        ObjectHandle<ClassObject> type;
        bool allowed;
    } cases[] = {{builtinCharClass, true},  {builtinShortClass, true}, {builtinIntClass, true},
                 {builtinLongClass, true},  {builtinDoubleClass, true}, {builtinByteClass, false},
                 {builtinBoolClass, false}, {builtinStringClass, false}};
    for (const auto& c : cases) EXPECT_EQ(isSwitchValueType(type(c.type)), c.allowed) << c.type->name().c_str();
    // An empty handle gets a plain no instead of being followed.
    EXPECT_FALSE(isSwitchValueType(ObjectHandle<IRObject>()));
}

TEST_F(TypeTests, SameTypeHandlesAndTypeAccepts) {
    EXPECT_TRUE(sameTypeHandles(ObjectHandle<IRObject>(), ObjectHandle<IRObject>()));
    EXPECT_FALSE(sameTypeHandles(type(builtinIntClass), ObjectHandle<IRObject>()));
    EXPECT_TRUE(sameTypeHandles(type(builtinIntClass), type(builtinIntClass)));
    ObjectHandle<IRObject> v = makeVariable("n", type(builtinIntClass));
    // The second argument permits conversion, so an int variable takes a long only when it is
    // true. An untyped variable accepts nothing even then.
    EXPECT_TRUE(v->typeAccepts(type(builtinLongClass), true));
    EXPECT_FALSE(v->typeAccepts(type(builtinLongClass), false));
    EXPECT_FALSE(makeVariable("untyped", ObjectHandle<IRObject>())->typeAccepts(type(builtinIntClass), true));
}

TEST(NumberText, DecimalReading) {
    struct {
        const char* text;
        // Zero means no limit; otherwise only that many characters are read, so "123" with 2 gives
        // 12, and ".5" with 1 sees a lone point. The consumed count includes sign and point.
        uint64_t limit;
        double value;
        uint64_t consumed;
    } cases[] = {{"2.5", 0, 2.5, 3},   {"-0", 0, -0.0, 2},   {"1.2.3", 0, 1.2, 3},
                 {"+7x", 0, 7, 2},     {"123", 2, 12, 2},    {"-", 0, -0.0, 1},     {"3.", 0, 3, 2},
                 {"0.125", 0, 0.125, 5}, {"", 0, 0, 0},
                 // A numeral may start at its point; a point alone is no numeral.
                 {".5", 0, 0.5, 2},    {".5f", 0, 0.5, 2},   {"-.25", 0, -0.25, 4}, {".", 0, 0, 0},
                 {".x", 0, 0, 0},      {".5", 1, 0, 0}};
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a call that leaves it unwritten fails even where 0
        // is due.
        uint64_t consumed = 99;
        double v = compileParseNumber(c.text, &consumed, c.limit);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    // -0.0 compares equal to 0.0, so the table cannot tell them apart and the sign bit is read
    // directly.
    EXPECT_TRUE(std::signbit(compileParseNumber("-0", nullptr, 0)));
    EXPECT_DOUBLE_EQ(compileParseNumber("42", nullptr, 0), 42);
}

// Numerals read as the nearest double, bit for bit (the same value the C++
// compiler gives the literal), not within a few units in the last place.
TEST(NumberText, DecimalReadingIsCorrectlyRounded) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and must round to the even one,
    // 9007199254740992. EXPECT_EQ is used because EXPECT_DOUBLE_EQ would let a near miss pass.
    struct {
        const char* text;
        double value;
    } cases[] = {{"0.75", 0.75}, {"-0.75", -0.75}, {"0.1", 0.1}, {"123.456", 123.456},
                 {"3.14159265358979", 3.14159265358979}, {"9007199254740993", 9007199254740993.0},
                 {"0.3", 0.3}};
    for (const auto& c : cases) EXPECT_EQ(compileParseNumber(c.text, nullptr, 0), c.value) << c.text;
}

}  // namespace
