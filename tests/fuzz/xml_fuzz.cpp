// Text through the KDomNode(text) constructor, as a program reaches it:
// either the object gets a document, which is then printed both ways,
// walked from its first element through its children, siblings and
// attributes, added to and pruned, or the constructor raises.  Derived
// objects are finalized before and after the document's own object.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "natives_runtime.h"

using namespace quarnvm;

namespace {

NativeFunction native(uint32_t ordinal) { return NativesRuntime::instanceNative(CLS_KDOM_NODE, ordinal); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativesRuntime vm;
    static Class* nodeClass = [] {
        nystl::nystring path;
        path.assign_bytes("/KDomNode", 9);
        Class* c = vm.runtime->findClass(path);
        path.free_storage();
        return c;
    }();
    static NativeFunction parse = native(1), createNode = native(3), putAttribute = native(6), child = native(7),
                          next = native(8), removeNode = native(9), getValue = native(10), attribute = native(12),
                          toText = native(13), finalize = native(14);
    if (!nodeClass || !parse || !createNode || !putAttribute || !child || !next || !removeNode || !getValue ||
        !attribute || !toText || !finalize)
        abort();
    Context* ctx = vm.ctx;
    std::string text(reinterpret_cast<const char*>(data), size);
    ValueSlot self, arg, result, flag, none;
    if (!nodeClass->newInstance(ctx, self)) abort();
    arg.setString(text.c_str(), text.size());
    parse(ctx, &self, &arg, 1, &result);
    result.clear();
    std::vector<ValueSlot*> derived;
    if (ctx->unwinding) {
        vm.clearRaised();
    } else {
        for (int formatted = 0; formatted < 2; ++formatted) {
            flag.setBool(formatted);
            toText(ctx, &self, &flag, 1, &result);
            result.clear();
        }
        // Down the first children, then along each level's siblings and
        // attributes, a few steps each.
        ValueSlot* at = &self;
        for (int level = 0; level < 8; ++level) {
            auto* down = new ValueSlot;
            child(ctx, at, &none, 1, down);
            if (!down->object()) {
                delete down;
                break;
            }
            derived.push_back(down);
            at = down;
            auto* firstAttribute = new ValueSlot;
            attribute(ctx, at, nullptr, 0, firstAttribute);
            derived.push_back(firstAttribute);
            if (firstAttribute->object()) {
                auto* following = new ValueSlot;
                next(ctx, firstAttribute, &none, 1, following);
                derived.push_back(following);
            }
            auto* sibling = new ValueSlot;
            next(ctx, at, &none, 1, sibling);
            derived.push_back(sibling);
            getValue(ctx, at, nullptr, 0, &result);
            result.clear();
        }
        // Build under the deepest node, print, and prune from the top.
        ValueSlot name, value;
        name.setString("n", 1);
        value.setString("v&<", 3);
        auto* made = new ValueSlot;
        createNode(ctx, at, &name, 1, made);
        derived.push_back(made);
        ValueSlot pair[2];
        pair[0].setString("k", 1);
        pair[1].setString("\"'", 2);
        putAttribute(ctx, made, pair, 2, &result);
        result.clear();
        flag.setBool(1);
        toText(ctx, &self, &flag, 1, &result);
        result.clear();
        if (derived.size() > 1) {
            removeNode(ctx, &self, derived.front(), 1, &result);
            removeNode(ctx, &self, derived.front(), 1, &result);
            result.clear();
        }
        if (ctx->unwinding) vm.clearRaised();
        for (ValueSlot& p : pair) p.clear();
        name.clear();
        value.clear();
    }
    // The document's own object first: what was derived from it still works.
    finalize(ctx, &self, nullptr, 0, &result);
    for (ValueSlot* s : derived) {
        if (s->object()) {
            flag.setBool(0);
            toText(ctx, s, &flag, 1, &result);
            result.clear();
            finalize(ctx, s, nullptr, 0, &result);
        }
        s->clear();
        delete s;
    }
    self.clear();
    arg.clear();
    flag.clear();
    return 0;
}
