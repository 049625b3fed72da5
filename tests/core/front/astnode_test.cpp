#include "astnode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

AstNode named(uint32_t type, const char* text, uint32_t line = 0, uint32_t column = 0) {
    AstNode n = nyAbstractNode::make(type, 3, line, column);
    n->text.set_cstr(text);
    return n;
}

// Every test starts and ends with an empty pool.
class AstNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(nodePoolLiveCount(), 0u); }
    void TearDown() override {
        EXPECT_EQ(nodePoolLiveCount(), 0u);
        EXPECT_EQ(liveNodeCount(), 0u);
    }
};

TEST_F(AstNodeTest, LastHandleReleasesTheWholeTreeAndItsSlots) {
    {
        AstNode root = named(NODE_EXPRESSION, "+");
        AstNode left = named(NODE_NAME, "a");
        root->children.push_back(left);
        root->children.push_back(AstNode());  // an absent part
        root->extra.push_back(named(NODE_INTEGER, "1"));
        EXPECT_EQ(left->refCount, 2u);
        EXPECT_EQ(nodePoolLiveCount(), 3u);
        EXPECT_EQ(liveNodeCount(), 3u);
        EXPECT_TRUE(left->live);
        left.reset();
        EXPECT_EQ(root->children[0]->refCount, 1u);
    }
    EXPECT_EQ(nodePoolLiveCount(), 0u);
}

TEST_F(AstNodeTest, HandleAssignmentCountsReferences) {
    AstNode a = named(NODE_NAME, "a");
    AstNode b = named(NODE_NAME, "b");
    AstNode c = a;
    EXPECT_EQ(a->refCount, 2u);
    c = b;  // drops a, takes b
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 2u);
    c = c;  // self-assignment keeps the node
    EXPECT_EQ(b->refCount, 2u);
    c.assign(c.node);
    EXPECT_EQ(b->refCount, 2u);
    _KNode<nyAbstractNode> k(a);
    EXPECT_EQ(a->refCount, 2u);
}

TEST_F(AstNodeTest, DeepTreesReleaseWithoutDeepRecursion) {
    // A left-deep chain far deeper than a recursive release could follow.
    AstNode root = named(NODE_EXPRESSION, "+");
    nyAbstractNode* at = root.node;
    for (int i = 0; i < 200000; ++i) {
        AstNode next = named(NODE_EXPRESSION, "+");
        at->children.push_back(next);
        at = next.node;
    }
    AstNode copy;
    nyAbstractNode::deepCopy(copy, root.node);
    EXPECT_EQ(nodePoolLiveCount(), 400002u);
    root.reset();
    copy.reset();
}

TEST_F(AstNodeTest, DeepCopyCopiesShapeTextsFlagsAndOffsets) {
    AstNode root = named(NODE_CLASS, "A", 4, 2);
    root->flags = FLAG_STATIC | FLAG_DECLARED | FLAG_IN_PROGRESS | FLAG_RESERVED_27 | FLAG_INTERFACE;
    root->startOffset = 10;
    root->endOffset = 90;
    root->endLine = 9;
    root->pendingMark = 1;
    root->setLibraryIndex(77);
    root->setDeclared(reinterpret_cast<IRObject*>(0x1000));
    root->setClassObject(reinterpret_cast<ClassObject*>(0x2000));
    AstNode member = named(NODE_METHOD, "m", 5, 4);
    member->flags = FLAG_DECLARED | FLAG_OVERRIDE;
    member->startOffset = 20;
    member->endOffset = 40;
    member->setDeclared(reinterpret_cast<IRObject*>(0x3000));
    root->children.push_back(AstNode());
    root->children.push_back(member);
    root->extra.push_back(AstNode());

    struct Case {
        bool templateCopy;
        uint32_t rootFlags;
        uint32_t rootStart, rootEnd;
    } cases[] = {
        {false, root->flags, 10, 90},
        {true, FLAG_STATIC | FLAG_INTERFACE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateCopy ? "copyTree" : "deepCopy");
        AstNode copy;
        if (c.templateCopy)
            nyAbstractNode::copyTree(copy, root.node);
        else
            nyAbstractNode::deepCopy(copy, root.node);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.node, root.node);
        EXPECT_EQ(copy->refCount, 1u);
        EXPECT_EQ(copy->type, uint32_t(NODE_CLASS));
        EXPECT_TRUE(copy->text.equals_cstr("A"));
        EXPECT_EQ(copy->flags, c.rootFlags);
        EXPECT_EQ(copy->startOffset, c.rootStart);
        EXPECT_EQ(copy->endOffset, c.rootEnd);
        EXPECT_EQ(copy->line, 4u);
        EXPECT_EQ(copy->column, 2u);
        EXPECT_EQ(copy->fileIndex, 3);
        EXPECT_EQ(copy->libraryIndex(), 77u);
        // Analysis state and library bookkeeping are not copied.
        EXPECT_EQ(copy->endLine, 0u);
        EXPECT_EQ(copy->pendingMark, 0);
        EXPECT_EQ(copy->declared(), nullptr);
        EXPECT_EQ(copy->classObject(), nullptr);
        ASSERT_EQ(copy->children.size(), 2u);
        EXPECT_FALSE(copy->children[0]);
        ASSERT_EQ(copy->extra.size(), 1u);
        EXPECT_FALSE(copy->extra[0]);
        const AstNode& m = copy->children[1];
        ASSERT_TRUE(m);
        EXPECT_NE(m.node, member.node);
        EXPECT_TRUE(m->text.equals_cstr("m"));
        EXPECT_EQ(m->flags, FLAG_DECLARED | FLAG_OVERRIDE);  // descendants keep every bit
        EXPECT_EQ(m->startOffset, 20u);
        EXPECT_EQ(m->endOffset, 40u);
        EXPECT_EQ(m->declared(), nullptr);
        // The copy is independent of the source.
        m->text.set_cstr("changed");
        EXPECT_TRUE(member->text.equals_cstr("m"));
    }
}

TEST_F(AstNodeTest, LibraryIndicesFollowCloneButNotDeepCopyNorAReusedSlot) {
    AstNode a = named(NODE_CALL, "f");
    a->children.push_back(named(NODE_NAME, "x"));
    a->childIndices().push_back(7);
    a->extraIndices().push_back(8);
    {
        AstNode clone(a->clone());
        ASSERT_EQ(clone->childIndices().size(), 1u);
        EXPECT_EQ(clone->childIndices()[0], 7);
        EXPECT_EQ(clone->extraIndices()[0], 8);
        clone->childIndices()[0] = 9;  // the clone's lists are its own
        AstNode copy;
        nyAbstractNode::deepCopy(copy, a.node);
        EXPECT_FALSE(copy->hasLibraryIndices);
        EXPECT_EQ(copy->childIndices().size(), 0u);
    }
    EXPECT_EQ(a->childIndices()[0], 7);
    // A node that takes a slot freed by a pool reset starts without lists.
    nyAbstractNode* old = a.node;
    nyAbstractNode::releaseAll();
    a.node = nullptr;
    AstNode b = named(NODE_NAME, "b");
    if (b.node == old) {
        EXPECT_FALSE(b->hasLibraryIndices);
    }
    EXPECT_EQ(b->childIndices().size(), 0u);
}

TEST_F(AstNodeTest, ObjectLinksFollowCloneAndLeaveWithTheNode) {
    auto* object = reinterpret_cast<IRObject*>(0x1000);
    auto* cls = reinterpret_cast<ClassObject*>(0x2000);
    AstNode a = named(NODE_CLASS, "A");
    EXPECT_EQ(a->declared(), nullptr);
    EXPECT_EQ(a->classObject(), nullptr);
    a->setDeclared(object);
    a->setClassObject(cls);
    AstNode b = named(NODE_CLASS, "B");  // another node's links are its own
    b->setClassObject(cls);
    {
        nyAbstractNode* raw = a->clone();
        raw->refCount = 0;  // a clone copies the count too; this handle is its only one
        AstNode clone(raw);
        EXPECT_EQ(clone->declared(), object);
        EXPECT_EQ(clone->classObject(), cls);
        clone->setDeclared(nullptr);
        EXPECT_EQ(clone->declared(), nullptr);
        EXPECT_EQ(clone->classObject(), cls);
        clone->setClassObject(nullptr);
        EXPECT_FALSE(clone->hasLinks);  // both gone: no entry left
    }
    EXPECT_EQ(a->declared(), object);
    EXPECT_EQ(b->declared(), nullptr);
    EXPECT_EQ(b->classObject(), cls);
    // A node that takes a released node's slot starts without links.
    nyAbstractNode* old = a.node;
    a.reset();
    AstNode c = named(NODE_CLASS, "C");
    if (c.node == old) {
        EXPECT_FALSE(c->hasLinks);
    }
    EXPECT_EQ(c->declared(), nullptr);
    EXPECT_EQ(c->classObject(), nullptr);
}

// A node's library serial number and library number live beside the node:
// a clone takes both, a deep copy the serial number only, and a node that
// takes the slot of a released node, or of a pool reset, has neither.
TEST_F(AstNodeTest, LibraryPlaceFollowsCopiesAndLeavesWithTheNode) {
    EXPECT_EQ(sizeof(nyAbstractNode), 64u);
    AstNode a = named(NODE_CALL, "f");
    EXPECT_EQ(a->libraryIndex(), 0u);
    EXPECT_EQ(a->libraryId(), 0u);
    a->setLibraryIndex(UINT32_MAX);
    a->setLibraryId(UINT16_MAX);
    AstNode b = named(NODE_NAME, "b");  // another node's place is its own
    b->setLibraryId(3);
    {
        nyAbstractNode* raw = a->clone();
        raw->refCount = 0;
        AstNode clone(raw);
        EXPECT_EQ(clone->libraryIndex(), UINT32_MAX);
        EXPECT_EQ(clone->libraryId(), UINT16_MAX);
        clone->setLibraryIndex(0);
        EXPECT_EQ(clone->libraryId(), UINT16_MAX);
        clone->setLibraryId(0);
        EXPECT_FALSE(clone->hasLibraryPlace);  // both 0: no entry left
        AstNode copy;
        nyAbstractNode::deepCopy(copy, a.node);
        EXPECT_EQ(copy->libraryIndex(), UINT32_MAX);
        EXPECT_EQ(copy->libraryId(), 0u);
    }
    EXPECT_EQ(a->libraryIndex(), UINT32_MAX);
    EXPECT_EQ(a->libraryId(), UINT16_MAX);
    EXPECT_EQ(b->libraryIndex(), 0u);
    EXPECT_EQ(b->libraryId(), 3u);

    struct Case {
        const char* how;
        bool poolReset;
    } cases[] = {{"released", false}, {"pool reset", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        AstNode d = named(NODE_CALL, "d");
        d->setLibraryIndex(41);
        d->setLibraryId(2);
        nyAbstractNode* old = d.node;
        if (c.poolReset) {
            a.node = b.node = d.node = nullptr;  // all of them dangle now
            nyAbstractNode::releaseAll();
        } else {
            d.reset();
        }
        AstNode e = named(NODE_CALL, "e");
        if (e.node == old) {
            EXPECT_FALSE(e->hasLibraryPlace);
        }
        EXPECT_EQ(e->libraryIndex(), 0u);
        EXPECT_EQ(e->libraryId(), 0u);
        e->setLibraryId(5);  // an entry left behind by the reset is not read back
        EXPECT_EQ(e->libraryIndex(), 0u);
        EXPECT_EQ(e->libraryId(), 5u);
    }
}

TEST_F(AstNodeTest, BreakCyclesFreesCyclesAndEmptiesSurvivors) {
    nyAbstractNode::breakCycles();  // nothing live: nothing happens
    AstNode kept = named(NODE_BLOCK, "kept");
    kept->children.push_back(named(NODE_NAME, "child"));
    {
        AstNode a = named(NODE_NAME, "a");
        AstNode b = named(NODE_NAME, "b");
        a->children.push_back(b);
        b->extra.push_back(a);  // a cycle: neither count reaches 0 alone
    }
    EXPECT_EQ(nodePoolLiveCount(), 4u);
    nyAbstractNode::breakCycles();
    EXPECT_EQ(nodePoolLiveCount(), 1u);
    EXPECT_TRUE(kept);
    EXPECT_EQ(kept->children.size(), 0u);
    EXPECT_EQ(kept->refCount, 1u);
}

// A node's list is one word: its handles, count and capacity lie in one
// block.  Through growth from a reserved or an empty block, appends of the
// list's own entries (by copy and by move), copies at exactly the count,
// moves and clears, every handle keeps its place and its reference.
TEST_F(AstNodeTest, ListBlocksKeepEveryHandleAndItsReference) {
    struct Case {
        uint64_t reserved;  // 0: no reserve
        uint64_t entries;
    };
    const Case cases[] = {{0, 1}, {0, 2}, {0, 7}, {0, 8}, {0, 20}, {2, 2}, {3, 5}, {9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reserve " << c.reserved << ", entries " << c.entries);
        std::vector<AstNode> made;
        for (uint64_t i = 0; i < c.entries; ++i) made.push_back(named(NODE_NAME, std::to_string(i).c_str()));
        AstNode owner = named(NODE_BLOCK, "owner");
        AstNodeList& list = owner->children;
        EXPECT_EQ(list.data(), nullptr);
        if (c.reserved) list.reserve(c.reserved);
        for (uint64_t i = 0; i < c.entries; ++i) {
            if (i % 3 == 1) list.push_back(AstNode(made[i]));  // moved in
            else list.push_back(made[i]);
        }
        ASSERT_EQ(list.size(), c.entries);
        for (uint64_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(list[i].node, made[i].node);
            EXPECT_EQ(made[i]->refCount, 2u);
        }
        // The list's own first and last entries appended again, whatever
        // growth that takes.
        list.push_back(list[0]);
        list.push_back(list.back());
        EXPECT_EQ(list.size(), c.entries + 2);
        EXPECT_EQ(list[c.entries].node, made[0].node);
        EXPECT_EQ(list[c.entries + 1].node, made[0].node);
        EXPECT_EQ(made[0]->refCount, 4u);
        AstNodeList copy = list;
        EXPECT_EQ(copy.size(), list.size());
        EXPECT_NE(copy.data(), list.data());
        EXPECT_EQ(made.back()->refCount, c.entries == 1 ? 7u : 3u);
        AstNodeList moved = std::move(copy);
        EXPECT_EQ(copy.size(), 0u);
        EXPECT_EQ(copy.data(), nullptr);
        uint64_t seen = 0;
        for (const AstNode& h : moved) seen += h.node == made[0].node;
        EXPECT_EQ(seen, 3u);
        moved.clear();
        list.clear();
        EXPECT_EQ(list.data(), nullptr);
        for (const AstNode& h : made) EXPECT_EQ(h->refCount, 1u);
    }
}

TEST_F(AstNodeTest, BreakCyclesOnlyForgetsABorrowedList) {
    AstNode lent[1] = {named(NODE_NAME, "lent")};  // storage the node does not own
    AstNode viewer = named(NODE_BLOCK, "viewer");
    viewer->children.borrow(lent, 1);
    nyAbstractNode::breakCycles();
    EXPECT_EQ(viewer->children.size(), 0u);
    ASSERT_TRUE(lent[0]);
    EXPECT_EQ(lent[0]->refCount, 1u);
    EXPECT_EQ(nodePoolLiveCount(), 2u);
}

TEST_F(AstNodeTest, ReleaseAllReturnsEverySlotAtOnce) {
    // Nodes in a cycle and plain trees, with texts and lists of their own on
    // the heap: all of it goes (the leak checker sees nothing left behind).
    AstNode a = named(NODE_NAME, "a long text that lives on the heap");
    AstNode b = named(NODE_NAME, "b");
    a->children.push_back(b);
    b->children.push_back(a);
    a->childIndices().push_back(1);
    EXPECT_EQ(nodePoolLiveCount(), 2u);
    nyAbstractNode::releaseAll();
    EXPECT_EQ(nodePoolLiveCount(), 0u);
    EXPECT_EQ(liveNodeCount(), 0u);
    // The handles dangle now; they must not be used again.
    a.node = nullptr;
    b.node = nullptr;
}

TEST_F(AstNodeTest, BreakCyclesFindsEveryLiveNodeAcrossSlabsAndReusedSlots) {
    // Enough nodes for several slabs, every third released and some of the
    // freed slots taken again: the walk must visit exactly the live nodes,
    // none twice and no free slot.
    std::vector<AstNode> nodes;
    for (int i = 0; i < 30000; ++i) nodes.push_back(named(NODE_NAME, "n"));
    for (size_t i = 0; i < nodes.size(); i += 3) nodes[i].reset();
    for (size_t i = 0; i < nodes.size(); i += 9) nodes[i] = named(NODE_NAME, "again");
    uint64_t held = 0;
    for (AstNode& n : nodes) {
        if (!n) continue;
        ++held;
        n->children.push_back(n);  // each holds itself: only breakCycles frees it
    }
    EXPECT_EQ(liveNodeCount(), held);
    EXPECT_EQ(nodePoolLiveCount(), held);
    nodes.clear();
    EXPECT_EQ(nodePoolLiveCount(), held);
    nyAbstractNode::breakCycles();
    EXPECT_EQ(nodePoolLiveCount(), 0u);
    EXPECT_EQ(liveNodeCount(), 0u);
}

TEST_F(AstNodeTest, NodeMadeWithNewIsNotLive) {
    // Not live: the end of a build neither walks nor frees it.
    AstNode n(new nyAbstractNode());
    EXPECT_EQ(nodePoolLiveCount(), 1u);
    EXPECT_EQ(liveNodeCount(), 0u);
    EXPECT_EQ(n->refCount, 1u);
    AstNode child = named(NODE_NAME, "child");
    n->children.push_back(child);
    nyAbstractNode::breakCycles();
    EXPECT_EQ(n->children.size(), 1u);
    child.reset();
    n.reset();
}

// Texts of up to seven bytes lie in the text itself, longer ones take blocks
// of their exact size; every way of changing one must
// leave the bytes, the length and the NUL behind them right, also when the
// new text is made from the old one.
TEST_F(AstNodeTest, TextsSetCopyGrowAndRelease) {
    for (size_t length : {size_t(0), size_t(1), size_t(6), size_t(7), size_t(8), size_t(62), size_t(63), size_t(64), size_t(200)}) {
        const std::string text(length, 'q');
        AstNode n = named(NODE_NAME, text.c_str());
        EXPECT_EQ(std::string(n->text.c_str()), text);
        EXPECT_EQ(n->text.length, length);
        EXPECT_EQ(n->text.data() == nullptr, length == 0);
        {
            nyAbstractNode copy(*n.node);
            if (length) {
                EXPECT_NE(copy.text.data(), n->text.data());  // its own block
            }
            EXPECT_EQ(std::string(copy.text.c_str()), text);
        }
        n->text.append_len("!", 1);
        EXPECT_EQ(std::string(n->text.c_str()), text + "!") << length;
        n->text.prepend("-", 1);
        EXPECT_EQ(std::string(n->text.c_str()), "-" + text + "!") << length;
        n->text.assign_bytes(n->text.data() + 1, n->text.length - 1);  // from its own bytes
        EXPECT_EQ(std::string(n->text.c_str()), text + "!") << length;
        n->text.append_len(n->text.data(), n->text.length);
        EXPECT_EQ(std::string(n->text.c_str()), text + "!" + text + "!") << length;
        EXPECT_EQ(n->text.data()[n->text.length], '\0');
    }
    AstNode z = named(NODE_STRING, "");
    z->text.assign_bytes("a\0b", 3);  // a text may hold NULs
    EXPECT_EQ(z->text.length, 3u);
    EXPECT_EQ(std::memcmp(z->text.data(), "a\0b", 4), 0);
    EXPECT_FALSE(z->text.equals_cstr("a"));
    z->text.format("%lld", 12345ll);
    EXPECT_TRUE(z->text.equals_cstr("12345"));
}

// A string taken by reference from a text follows its changes and stays
// valid until the node goes; a node then made in the same slot has none.
TEST_F(AstNodeTest, StringViewOfATextFollowsItAndLeavesWithTheNode) {
    AstNode n = named(NODE_NAME, "first");
    const nystl::nystring& view = n->text;
    EXPECT_TRUE(view.equals_cstr("first"));
    EXPECT_EQ(&n->text.str(), &view);
    n->text.set_cstr("a much longer second text beyond the pooled block sizes, on the heap");
    EXPECT_TRUE(view.equals_cstr("a much longer second text beyond the pooled block sizes, on the heap"));
    n->text.set_cstr("short");  // back in the text itself
    EXPECT_TRUE(view.equals_cstr("short"));
    n->text.clear();
    EXPECT_EQ(view.length, 0u);
    EXPECT_STREQ(view.c_str(), "");
    nystl::nystring copy = n->text;
    copy.append_cstr("x");
    EXPECT_TRUE(copy.equals_cstr("x"));
    EXPECT_EQ(n->text.length, 0u);
    nyAbstractNode* slot = n.node;
    n.reset();
    AstNode reused = named(NODE_NAME, "third");
    ASSERT_EQ(reused.node, slot);  // the last freed slot is taken first
    EXPECT_TRUE(reused->text.str().equals_cstr("third"));
}

// Shrinking the view table after many views went with their nodes keeps
// the views still handed out where they are, following their texts.
TEST_F(AstNodeTest, ShrinkingTheViewTableKeepsTheViewsLeft) {
    AstNode kept = named(NODE_NAME, "kept");
    const nystl::nystring& view = kept->text.str();
    {
        std::vector<AstNode> passing;
        for (int i = 0; i < 5000; ++i) {
            passing.push_back(named(NODE_NAME, "passing"));
            EXPECT_TRUE(passing.back()->text.str().equals_cstr("passing"));
        }
    }
    AstText::shrinkViewTable();
    EXPECT_EQ(&kept->text.str(), &view);
    EXPECT_TRUE(view.equals_cstr("kept"));
    kept->text.set_cstr("changed after the shrink");
    EXPECT_TRUE(view.equals_cstr("changed after the shrink"));
    AstNode later = named(NODE_NAME, "later");
    EXPECT_TRUE(later->text.str().equals_cstr("later"));
    EXPECT_TRUE(view.equals_cstr("changed after the shrink"));
}

TEST(LiteralValues, IntegerReadings) {
    struct Case {
        const char* text;
        int64_t value;
        bool wellFormed;
    } cases[] = {
        {"0x1F", 31, true},
        {"0x10", 16, true},
        {"0xffffffff", -1, true},          // an int without suffix
        {"0xFFFFFFFF", -1, true},
        {"0xFFFFFFFFL", 4294967295, true},  // a long keeps 64 bits
        {"0x100000000", 4294967296, true},
        {"0x100000000L", 4294967296, true},
        {"0x7fffffffffffffff", INT64_MAX, true},
        {"-0x10", -16, true},  // a sign applies to hexadecimal text too
        {"0", 0, true},
        {"+7", 7, true},
        {"017", 15, true},
        {"019", 17, false},  // 9 is no octal digit
        {"08", 8, false},
        {"-12", -12, true},
        {"12L", 12, true},
        {"x", 0, true},
        {"", 0, true},
        {"9223372036854775807", INT64_MAX, true},
        {"-9223372036854775808", INT64_MIN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t v = 123;
        EXPECT_EQ(readIntegerLiteral(c.text, std::strlen(c.text), v), c.wellFormed);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(literalIntegerValue(c.text, std::strlen(c.text)), c.value);
    }
    AstNode n = nyAbstractNode::make(NODE_INTEGER, 0, 0, 0);
    n->text.set_cstr("0x20");
    EXPECT_EQ(n.integerValue(), 32);
    EXPECT_EQ(AstNode().integerValue(), 0);
}

TEST(LiteralValues, FloatReadings) {
    struct Case {
        const char* text;
        double value;
        bool signBit;
    } cases[] = {
        {"1.25", 1.25, false}, {"-3", -3.0, true}, {"+x", 0.0, false}, {"2.5", 2.5, false},
        {"-.5", -0.5, true},   {"5.", 5.0, false},  {"1.5.3", 1.5, false}, {"3f", 3.0, false},
        {"1e5", 1.0, false},   {".5", 0.5, false},  {"", 0.0, false},
        {".25f", 0.25, false}, {".", 0.0, false},   {".f", 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = literalFloatValue(c.text, std::strlen(c.text));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(std::signbit(v), c.signBit);
    }
    // A trailing f computes in single precision.
    EXPECT_EQ(literalFloatValue("0.1f", 4), double(0.1f));
    EXPECT_NE(literalFloatValue("0.1f", 4), 0.1);
    EXPECT_EQ(literalFloatValue("0.1", 3), 0.1);
}

TEST(LiteralValues, FloatTextsReadBackExactly) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"}, {3.0, "3.0"}, {-0.25, "-0.25"}, {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000.0"}, {-0.0, "-0.0"},
    };
    for (const Case& c : cases) {
        nystl::nystring t;
        formatFloatLiteral(t, c.value);
        EXPECT_STREQ(t.c_str(), c.text);
        EXPECT_EQ(t.length, std::strlen(c.text));
    }
}

TEST_F(AstNodeTest, SlabsHoldTheNodesAndAllButOneGoBackAtReleaseAll) {
    nyAbstractNode::releaseAll();  // nothing is live: only the slabs of earlier tests go
    std::vector<AstNode> nodes;
    for (int i = 0; i < 30000; ++i) nodes.push_back(named(NODE_NAME, "n"));
    const uint64_t slab = uint64_t(512) << 10;
    EXPECT_GE(nodeSlabBytes(), nodes.size() * sizeof(nyAbstractNode));
    EXPECT_LE(nodeSlabBytes(), nodes.size() * sizeof(nyAbstractNode) + 2 * slab);
    nyAbstractNode::releaseAll();
    for (AstNode& n : nodes) n.node = nullptr;  // dangling now
    EXPECT_EQ(nodeSlabBytes(), slab);
    // The kept slab serves the next nodes.
    AstNode again = named(NODE_NAME, "again");
    EXPECT_EQ(nodeSlabBytes(), slab);
    EXPECT_EQ(nodePoolLiveCount(), 1u);
}

}  // namespace
