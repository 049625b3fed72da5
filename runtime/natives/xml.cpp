// The natives of KDomNode: XML documents in the rapidxml model.
//
// Every KDomNode object keeps a DomNodeHandle in field 0.  The handle made
// by a constructor owns the document; every other handle designates a node
// or an attribute of it and keeps, through its keeper, the object it was
// derived from, and so link by link the owner: the document outlives all
// its handles.  Nodes and attributes stay in the document's pool until the
// owner goes, also after removeNode, so handles to removed items stay valid.
//
// rapidxml parses and prints by recursion, one level per element.  Texts
// nested deeper than kMaxNesting elements are refused by a counting scan
// that walks the text exactly as the parser will, before the parser runs;
// trees built in code are measured before printing and refused the same
// way.  The library's assertions are never reached: every call that would
// assert (siblings of a parentless node, removal of a foreign item) is
// tested first.
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "context.h"
#include "nativeargs.h"
#include "nativerecord.h"
#include "nativeregistry.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

constexpr int kMaxNesting = 1000;
constexpr int kNoIndenting = rapidxml::print_no_indenting;  // the printer's flag 1

// The document with a count of the handles on it.  The keepers hold the
// owner object while derived objects live, but a program may call finalize
// itself: the count makes sure the document goes with its last handle, not
// with the owner's finalize.
struct SharedDocument {
    Document xml;
    std::atomic<int64_t> handles{1};
};

struct DomNodeHandle {
    SharedDocument* shared = nullptr;
    Document* document = nullptr;  // the shared document's model
    bool owner = false;
    bool attribute = false;
    void* target = nullptr;  // a Node or an Attribute; null for the owner
    ValueSlot keeper;        // the object this handle was derived from
};

DomNodeHandle* handleOf(const ValueSlot* self) { return peerRecord<DomNodeHandle>(self, 0); }

// The handle, or null with NullPointerException raised.
DomNodeHandle* requireHandle(Context* ctx, const ValueSlot* self) {
    DomNodeHandle* handle = handleOf(self);
    if (handle == nullptr) ctx->raiseNullPointer();
    return handle;
}

// The node a node handle designates: the document itself for the owner.
Node* nodeOf(const DomNodeHandle* handle) {
    if (handle->owner) return handle->document;
    return handle->attribute ? nullptr : static_cast<Node*>(handle->target);
}

Attribute* attributeOf(const DomNodeHandle* handle) {
    return handle->attribute ? static_cast<Attribute*>(handle->target) : nullptr;
}

void freeHandle(DomNodeHandle* handle) {
    SharedDocument* shared = handle->shared;
    if (shared != nullptr && shared->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        shared->xml.clear();
        delete shared;
    }
    delete handle;
}

// A new owner handle on a new, empty document; null without memory.
DomNodeHandle* newOwnerHandle() {
    auto* handle = new (std::nothrow) DomNodeHandle;
    SharedDocument* shared = handle ? new (std::nothrow) SharedDocument : nullptr;
    if (shared == nullptr) {
        delete handle;
        return nullptr;
    }
    handle->shared = shared;
    handle->document = &shared->xml;
    handle->owner = true;
    return handle;
}

// Releasing a keeper may finalize the object it held, whose finalizer
// releases its own keeper in turn: a chain of derived objects (a node built
// under a node a hundred thousand times) would recurse once per link.  The
// outermost finalize on a thread works through this list instead.
thread_local std::vector<DomNodeHandle*>* pendingHandles = nullptr;

void releaseHandle(DomNodeHandle* handle) {
    if (pendingHandles != nullptr) {
        pendingHandles->push_back(handle);
        return;
    }
    std::vector<DomNodeHandle*> pending;
    pendingHandles = &pending;
    pending.push_back(handle);
    while (!pending.empty()) {
        DomNodeHandle* next = pending.back();
        pending.pop_back();
        next->keeper.clear();
        freeHandle(next);
    }
    pendingHandles = nullptr;
}

Class* domNodeClass(Context* ctx) {
    if (kdomNodeClass != nullptr) return kdomNodeClass;
    static const nystl::nystring path("/KDomNode");
    return ctx->runtime ? ctx->runtime->findClass(path) : nullptr;
}

// A new KDomNode in the result designating `target` of this handle's
// document, kept alive through the current object.
void derivedResult(Context* ctx, ValueSlot* self, const DomNodeHandle* from, void* target, bool attribute,
                   ValueSlot* result) {
    auto* handle = new (std::nothrow) DomNodeHandle;
    if (handle == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    handle->shared = from->shared;
    handle->shared->handles.fetch_add(1, std::memory_order_relaxed);
    handle->document = from->document;
    handle->attribute = attribute;
    handle->target = target;
    Class* cls = domNodeClass(ctx);
    ValueSlot made;
    if (cls == nullptr || !cls->newInstance(ctx, made)) {
        made.clear();
        freeHandle(handle);
        ctx->raiseIllegalArgumentText("can't alloc class KDomNode");
        return;
    }
    handle->keeper.assign(*self);
    if (!setPeerRecord(&made, 0, handle)) {
        made.clear();
        handle->keeper.clear();
        freeHandle(handle);
        ctx->raiseIllegalArgumentText("can't alloc class KDomNode");
        return;
    }
    if (result) result->assign(made);
    made.clear();
}

// The text copied into the document's pool (not terminated; the length
// goes with it).
char* poolCopy(Document* document, const TextArg& text) {
    if (text.length == 0) return nullptr;
    return document->allocate_string(text.data, size_t(text.length));
}

// ---- the nesting scan ----------------------------------------------------------------------

// The parser's own character classes, so that the scan stops where it does.
bool isWhitespace(char c) { return rapidxml::internal::lookup_tables<0>::lookup_whitespace[uint8_t(c)] != 0; }
bool isNodeName(char c) { return rapidxml::internal::lookup_tables<0>::lookup_node_name[uint8_t(c)] != 0; }
bool isAttributeName(char c) {
    return rapidxml::internal::lookup_tables<0>::lookup_attribute_name[uint8_t(c)] != 0;
}
bool isText(char c) { return rapidxml::internal::lookup_tables<0>::lookup_text[uint8_t(c)] != 0; }
bool isAttributeValue(char c, char quote) {
    const unsigned char* table = quote == '\'' ? rapidxml::internal::lookup_tables<0>::lookup_attribute_data_1
                                                : rapidxml::internal::lookup_tables<0>::lookup_attribute_data_2;
    return table[uint8_t(c)] != 0;
}

// Moves p past the next occurrence of `end`; false when the text ends first.
bool skipPast(const char*& p, const char* end) {
    const size_t n = std::strlen(end);
    while (std::strncmp(p, end, n) != 0) {
        if (*p == 0) return false;
        ++p;
    }
    p += n;
    return true;
}

// The offset of the start tag that opens the element kMaxNesting + 1 levels
// deep, or -1 when the text nests no deeper (or the parser will stop on an
// error before).  The walk follows the parser's grammar with the default
// flags step by step, with a counter in place of its recursion.
int64_t tooDeepAt(const char* text) {
    const char* p = text;
    if (uint8_t(p[0]) == 0xEF && uint8_t(p[1]) == 0xBB && uint8_t(p[2]) == 0xBF) p += 3;
    int depth = 0;
    for (;;) {
        if (depth == 0) {
            while (isWhitespace(*p)) ++p;
            if (*p != '<') return -1;  // the end, or "expected <"
        } else {
            while (isText(*p)) ++p;  // white space and data end at '<'
            if (*p == 0) return -1;
            if (p[1] == '/') {
                p += 2;
                while (isNodeName(*p)) ++p;
                while (isWhitespace(*p)) ++p;
                if (*p != '>') return -1;
                ++p;
                --depth;
                continue;
            }
        }
        const char* start = p;
        ++p;  // '<'
        if (*p == '?') {
            if (!skipPast(++p, "?>")) return -1;
            continue;
        }
        if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p += 3;
                if (!skipPast(p, "-->")) return -1;
                continue;
            }
            if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
                p += 8;
                if (!skipPast(p, "]]>")) return -1;
                continue;
            }
            if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && isWhitespace(p[8])) {
                p += 9;
                while (*p != '>') {
                    if (*p == 0) return -1;
                    if (*p == '[') {
                        ++p;
                        for (int brackets = 1; brackets > 0; ++p) {
                            if (*p == '[') ++brackets;
                            else if (*p == ']') --brackets;
                            else if (*p == 0) return -1;
                        }
                    } else {
                        ++p;
                    }
                }
                ++p;
                continue;
            }
            ++p;
            while (*p != '>') {
                if (*p == 0) return -1;
                ++p;
            }
            ++p;
            continue;
        }
        // An element.
        if (depth >= kMaxNesting) return start - text;
        const char* name = p;
        while (isNodeName(*p)) ++p;
        if (p == name) return -1;
        while (isWhitespace(*p)) ++p;
        while (isAttributeName(*p)) {
            ++p;
            while (isAttributeName(*p)) ++p;
            while (isWhitespace(*p)) ++p;
            if (*p != '=') return -1;
            ++p;
            while (isWhitespace(*p)) ++p;
            const char quote = *p;
            if (quote != '\'' && quote != '"') return -1;
            ++p;
            while (isAttributeValue(*p, quote)) ++p;
            if (*p != quote) return -1;
            ++p;
            while (isWhitespace(*p)) ++p;
        }
        if (*p == '>') {
            ++p;
            ++depth;
        } else if (*p == '/' && p[1] == '>') {
            p += 2;
        } else {
            return -1;
        }
    }
}

// Levels of nodes below `top` (0 for a node without children), counted
// without recursion; stops counting once past `limit`.
int subtreeDepth(const Node* top, int limit) {
    int depth = 0;
    int deepest = 0;
    const Node* node = top->first_node();
    if (node == nullptr) return 0;
    depth = 1;
    while (node != nullptr) {
        if (depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        if (const Node* child = node->first_node()) {
            node = child;
            ++depth;
            continue;
        }
        while (node != top && node->next_sibling() == nullptr) {
            node = node->parent();
            --depth;
        }
        if (node == top) break;
        node = node->next_sibling();
    }
    return deepest;
}

// ---- the natives ---------------------------------------------------------------------------

// A constructor's handle into field 0; one the object held before (a
// constructor called again) is let go.
void storeOwner(ValueSlot* self, DomNodeHandle* handle, ValueSlot* result) {
    if (auto* old = takePeerRecordOf<DomNodeHandle>(self, 0)) releaseHandle(old);
    if (!setPeerRecord(self, 0, handle)) {
        freeHandle(handle);
        return;
    }
    if (result) result->assign(*self);
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (self == nullptr) return;
    DomNodeHandle* handle = newOwnerHandle();
    if (handle == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    storeOwner(self, handle, result);
}

void constructFromText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    if (self == nullptr) return;
    TextArg text = argText(args[0]);
    if (text.length == 0) {
        ctx->raiseIllegalArgumentText("text is null");
        return;
    }
    DomNodeHandle* handle = newOwnerHandle();
    if (handle == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    Document* document = handle->document;
    char message[160];
    message[0] = 0;
    try {
        // The parser writes into what it parses, and the document points
        // into it: it parses its own copy, terminated.
        char* copy = document->allocate_string(nullptr, size_t(text.length) + 1);
        std::memcpy(copy, text.data, size_t(text.length));
        copy[text.length] = 0;
        int64_t deep = tooDeepAt(copy);
        if (deep >= 0) {
            std::snprintf(message, sizeof message, "%s at position:%d", "nesting too deep", int(deep));
        } else {
            try {
                document->parse<0>(copy);
            } catch (const rapidxml::parse_error& e) {
                std::snprintf(message, sizeof message, "%s at position:%d", e.what(),
                              int(e.where<char>() - copy));
            }
        }
    } catch (const std::bad_alloc&) {
        freeHandle(handle);
        ctx->raiseOutOfMemory();
        return;
    }
    if (message[0] != 0) {
        freeHandle(handle);
        ctx->raiseIllegalArgumentText(message);
        return;
    }
    storeOwner(self, handle, result);
}

// createPINode, createNode, createCommentNode: a new node appended under
// this node (left unattached under an attribute).
void createChild(Context* ctx, ValueSlot* self, const ValueSlot& arg, rapidxml::node_type type,
                 const char* emptyText, ValueSlot* result) {
    TextArg text = argText(arg);
    if (text.length == 0) {
        ctx->raiseIllegalArgumentText(emptyText);
        return;
    }
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    Node* made = nullptr;
    try {
        char* copy = poolCopy(handle->document, text);
        if (type == rapidxml::node_comment)
            made = handle->document->allocate_node(type, nullptr, copy, 0, size_t(text.length));
        else
            made = handle->document->allocate_node(type, copy, nullptr, size_t(text.length), 0);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (Node* parent = nodeOf(handle)) parent->append_node(made);
    derivedResult(ctx, self, handle, made, false, result);
}

void createPINode(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    createChild(ctx, self, args[0], rapidxml::node_pi, "name is null", result);
}

void createNode(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    createChild(ctx, self, args[0], rapidxml::node_element, "name is null", result);
}

void createCommentNode(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    createChild(ctx, self, args[0], rapidxml::node_comment, "content is null", result);
}

// The handle for put and putAttribute after their argument checks; null
// when one raised.
DomNodeHandle* namedPairHandle(Context* ctx, ValueSlot* self, const TextArg& name, const TextArg& value) {
    if (name.length == 0) {
        ctx->raiseIllegalArgumentText("name is null");
        return nullptr;
    }
    if (value.length == 0) {
        ctx->raiseIllegalArgumentText("value is null");
        return nullptr;
    }
    return requireHandle(ctx, self);
}

void put(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    TextArg key = argText(args[0]);
    TextArg value = argText(args[1]);
    DomNodeHandle* handle = namedPairHandle(ctx, self, key, value);
    if (handle == nullptr) return;
    Node* parent = nodeOf(handle);
    if (parent == nullptr) {
        result->clear();
        return;
    }
    Node* made = nullptr;
    try {
        Document* document = handle->document;
        made = document->allocate_node(rapidxml::node_element, poolCopy(document, key), poolCopy(document, value),
                                       size_t(key.length), size_t(value.length));
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
        return;
    }
    parent->append_node(made);
    derivedResult(ctx, self, handle, made, false, result);
}

void putAttribute(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    TextArg name = argText(args[0]);
    TextArg value = argText(args[1]);
    DomNodeHandle* handle = namedPairHandle(ctx, self, name, value);
    if (handle == nullptr) return;
    result->setBool(0);
    Node* parent = nodeOf(handle);
    if (parent == nullptr) return;
    try {
        Document* document = handle->document;
        Attribute* made = document->allocate_attribute(poolCopy(document, name), poolCopy(document, value),
                                                       size_t(name.length), size_t(value.length));
        parent->append_attribute(made);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
        return;
    }
    result->setBool(1);
}

// The name argument of child and next: nil matches everything.
const char* matchName(const TextArg& name, size_t* length) {
    *length = size_t(name.length);
    return name.nil() ? nullptr : name.data;
}

// The library measures a name of length 0 up to its NUL, which for an
// empty text is 0 too: an empty name matches only nameless nodes.
void child(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    result->clear();
    Node* node = nodeOf(handle);
    if (node == nullptr) return;
    size_t length = 0;
    const char* name = matchName(argText(args[0]), &length);
    Node* found = node->first_node(name, length);
    if (found != nullptr) derivedResult(ctx, self, handle, found, false, result);
}

void next(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    result->clear();
    size_t length = 0;
    const char* name = matchName(argText(args[0]), &length);
    if (Attribute* attribute = attributeOf(handle)) {
        // An attribute without an element has no following ones.
        if (attribute->parent() == nullptr) return;
        Attribute* found = attribute->next_attribute(name, length);
        if (found != nullptr) derivedResult(ctx, self, handle, found, true, result);
        return;
    }
    Node* node = nodeOf(handle);
    // The document and nodes without a parent have no siblings.
    if (handle->owner || node == nullptr || node->parent() == nullptr) return;
    Node* found = node->next_sibling(name, length);
    if (found != nullptr) derivedResult(ctx, self, handle, found, false, result);
}

void removeNode(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(0);
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    DomNodeHandle* other = instanceIn(&args[0]) ? handleOf(&args[0]) : nullptr;
    if (other == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    if (other->document != handle->document) {
        ctx->raiseIllegalArgumentText("these nodes not in same document");
        return;
    }
    Node* node = nodeOf(handle);
    if (node == nullptr) return;
    // Only a direct child or attribute of this node is removed; anything
    // else (removed already, another node's) leaves the tree as it is.
    if (Attribute* attribute = attributeOf(other)) {
        if (attribute->parent() != node) return;
        node->remove_attribute(attribute);
    } else {
        Node* child = nodeOf(other);
        if (other->owner || child == nullptr || child->parent() != node) return;
        node->remove_node(child);
    }
    result->setBool(1);
}

void setText(ValueSlot* result, const char* text, size_t length) {
    if (text == nullptr) length = 0;
    result->setString(length ? text : "", length);
}

// What getName and getValue read: the attribute or the node (the document
// for the owner); null with NullPointerException raised without a handle.
const rapidxml::xml_base<char>* namedItem(Context* ctx, const ValueSlot* self) {
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return nullptr;
    if (Attribute* attribute = attributeOf(handle)) return attribute;
    return nodeOf(handle);
}

void getValue(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const auto* item = namedItem(ctx, self)) setText(result, item->value(), item->value_size());
}

void getName(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const auto* item = namedItem(ctx, self)) setText(result, item->name(), item->name_size());
}

void attribute(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    result->clear();
    Node* node = nodeOf(handle);
    if (node == nullptr) return;
    if (Attribute* first = node->first_attribute()) derivedResult(ctx, self, handle, first, true, result);
}

void toString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    DomNodeHandle* handle = requireHandle(ctx, self);
    if (handle == nullptr) return;
    result->clear();
    Node* node = nodeOf(handle);
    if (node == nullptr) return;
    // The printer recurses once per level; trees built in code may be
    // deeper than any parsed one.
    if (subtreeDepth(node, kMaxNesting) > kMaxNesting) {
        ctx->raiseIllegalArgumentText("nesting too deep");
        return;
    }
    std::string printed;
    try {
        rapidxml::print(std::back_inserter(printed), *node, argBool(args[0]) ? 0 : kNoIndenting);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
        return;
    }
    result->setString(printed.data(), printed.size());
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (auto* handle = takePeerRecordOf<DomNodeHandle>(self, 0)) releaseHandle(handle);
}

// Registrar order: the two constructors, then the methods as declared.
// removeNode releases its argument at once when it raises, so that a
// temporary node (`root.removeNode(other.child("a"))`) is finalized and its
// handle, and with it the document, let go.
const NativeFunction kKDomNodeNatives[] = {
    construct, constructFromText, createPINode, createNode, createCommentNode, put, putAttribute, child, next,
    removeNode, getValue, getName, attribute, toString, finalize,
};

}  // namespace

const NativeFunction* kdomNodeNatives(uint32_t* count) {
    *count = uint32_t(sizeof kKDomNodeNatives / sizeof kKDomNodeNatives[0]);
    return kKDomNodeNatives;
}

}  // namespace quarnvm
