// KDomNode's natives as a program reaches them: the nesting scan against
// texts whose skipped parts hide start tags, derived objects that outlive
// the document's own object, and a chain of a hundred thousand derived
// objects released and printed without recursion.
#include <string>
#include <vector>

#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

enum : uint32_t { K_NEW = 0, K_PARSE = 1, K_CREATE_NODE = 3, K_CHILD = 7, K_TO_STRING = 13, K_FINALIZE = 14 };

std::string times(const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
}

class KDomNodeNatives : public NativesWithSlots<2> {
protected:
    std::vector<ValueSlot*> objects;

    void TearDown() override {
        for (ValueSlot* s : objects) {
            s->clear();
            delete s;
        }
        NativesWithSlots<2>::TearDown();
    }

    ValueSlot& newObject() {
        nystl::nystring path;
        path.assign_bytes("/KDomNode", 9);
        Class* cls = runtime->findClass(path);
        path.free_storage();
        objects.push_back(new ValueSlot);
        EXPECT_NE(cls, nullptr);
        if (cls) {
            EXPECT_TRUE(cls->newInstance(ctx, *objects.back()));
        }
        return *objects.back();
    }

    // "ok" or the exception the constructor raised.
    std::string parse(ValueSlot& self, const std::string& text) {
        args[0].setString(text.data(), text.size());
        bool returned = callInstance(CLS_KDOM_NODE, K_PARSE, self, args, 1, result);
        result.clear();
        return returned ? "ok" : takeRaised();
    }

    std::string printed(ValueSlot& self, bool formatted) {
        args[0].setBool(formatted);
        bool returned = callInstance(CLS_KDOM_NODE, K_TO_STRING, self, args, 1, result);
        std::string what = returned ? text(result) : takeRaised();
        result.clear();
        return what;
    }

    void finalize(ValueSlot& self) { callInstance(CLS_KDOM_NODE, K_FINALIZE, self, nullptr, 0, result); }
};

// The scan walks every construct the parser skips, so start tags inside
// them are not counted, and the parser never goes past 1000 levels.
TEST_F(KDomNodeNatives, NestingScanCountsWhatTheParserOpens) {
    const std::string open = times("<a>", 1000), close = times("</a>", 1000);
    const std::string quoted = "<a x='>' y=\"/>\">";
    struct Case {
        std::string text, outcome;
    } cases[] = {
        {open + close, "ok"},
        {open + close + open + close, "ok"},
        {times("<a>", 100000), "illegal: nesting too deep at position:3000"},
        {times("<a>", 1001) + times("</a>", 1001), "illegal: nesting too deep at position:3000"},
        {open + "<b/>" + close, "illegal: nesting too deep at position:3000"},
        {"\xEF\xBB\xBF" + open + "<b/>" + close, "illegal: nesting too deep at position:3003"},
        {open + "<!--<b>-->" + close, "ok"},
        {open + "<![CDATA[<b>]]>" + close, "ok"},
        {open + "<?pi <b>?>" + close, "ok"},
        {open + "<!other <b>>" + close, "ok"},
        {"<!DOCTYPE x [<!ENTITY e '<b>'>]>" + open + close, "ok"},
        {times(quoted, 1000) + close, "ok"},
        {times(quoted, 1001) + times("</a >", 1001),
         "illegal: nesting too deep at position:" + std::to_string(1000 * quoted.size())},
        {times("<a></a>", 5000), "ok"},
        {open + "text &lt; more" + close, "ok"},
        {times("<a>", 10), "illegal: unexpected end of data at position:30"},
    };
    for (const Case& c : cases) {
        ValueSlot& doc = newObject();
        EXPECT_EQ(parse(doc, c.text), c.outcome) << c.text.substr(0, 60);
        finalize(doc);
    }
}

// A program may call finalize itself: the document stays while objects
// derived from it live.
TEST_F(KDomNodeNatives, DerivedNodesOutliveTheDocumentsFinalize) {
    ValueSlot& doc = newObject();
    ASSERT_EQ(parse(doc, "<a><b>t</b></a>"), "ok");
    args[0].setString("a", 1);
    ASSERT_TRUE(callInstance(CLS_KDOM_NODE, K_CHILD, doc, args, 1, result));
    objects.push_back(new ValueSlot);
    ValueSlot& a = *objects.back();
    a.assign(result);
    result.clear();
    finalize(doc);
    EXPECT_EQ(printed(doc, false), "null");
    EXPECT_EQ(printed(a, false), "<a><b>t</b></a>");
    finalize(a);
    EXPECT_EQ(printed(a, false), "null");
}

// Each node built under the last one keeps it: releasing the chain, and
// printing it, takes no recursion per link.
TEST_F(KDomNodeNatives, LongChainsOfDerivedNodesPrintAndRelease) {
    ValueSlot& doc = newObject();
    ASSERT_TRUE(callInstance(CLS_KDOM_NODE, K_NEW, doc, nullptr, 0, result));
    result.clear();
    ValueSlot last;
    last.assign(doc);
    args[0].setString("n", 1);
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(callInstance(CLS_KDOM_NODE, K_CREATE_NODE, last, args, 1, result));
        last.assign(result);
        result.clear();
    }
    EXPECT_EQ(printed(doc, true), "illegal: nesting too deep");
    last.clear();
    ValueSlot& small = newObject();
    ASSERT_TRUE(callInstance(CLS_KDOM_NODE, K_NEW, small, nullptr, 0, result));
    result.clear();
    args[0].setString("n", 1);
    for (int i = 0; i < 999; ++i) {
        ASSERT_TRUE(callInstance(CLS_KDOM_NODE, K_CREATE_NODE, i ? last : small, args, 1, result));
        last.assign(result);
        result.clear();
    }
    EXPECT_EQ(printed(small, false), times("<n>", 998) + "<n/>" + times("</n>", 998));
    last.clear();
}

}  // namespace
}  // namespace quarnvm
