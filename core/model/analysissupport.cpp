/*
 * Keeps the return-path tree of a method in nested arrays of nodes and answers a few questions
 * about types and number text. The tree grows through addChild, which hands out references into an
 * array that a later append may replace. Copying, assigning and growing therefore end in
 * adoptChildren, which restores the parent links that the new addresses broke. The type tests and
 * the number parser keep no state of their own.
 */
#include "analysissupport.h"

#include <charconv>

#include "builtinhandles.h"

// ---- FlowNode ---------------------------------------------------------------------

FlowNode::FlowNode() noexcept
    : parent(nullptr), childData(nullptr), childCount(0), childCapacity(0), returnFlag(0), throwFlag(0), flowKind(0) {}

FlowNode::FlowNode(uint8_t kind, FlowNode* parentNode) noexcept : FlowNode() {
    parent = parentNode;
    flowKind = kind;
}

FlowNode::FlowNode(const FlowNode& other) : FlowNode() { copyFrom(other); }

FlowNode& FlowNode::operator=(const FlowNode& other) {
    if (this != &other) {
        FlowNode copy(other);  // the other may be one of our own children
        freeChildren();
        parent = copy.parent;
        returnFlag = copy.returnFlag;
        throwFlag = copy.throwFlag;
        flowKind = copy.flowKind;
        childData = copy.childData;
        childCount = copy.childCount;
        childCapacity = copy.childCapacity;
        copy.childData = nullptr;
        copy.childCount = copy.childCapacity = 0;
        adoptChildren();
    }
    return *this;
}

FlowNode::~FlowNode() { freeChildren(); }

// Expects a node without children, since childData is overwritten without being freed. The parent
// link is taken from the other node, so a copied root hangs under the same parent, while copied
// children are re-pointed at their new owner.
void FlowNode::copyFrom(const FlowNode& other) {
    parent = other.parent;
    returnFlag = other.returnFlag;
    throwFlag = other.throwFlag;
    flowKind = other.flowKind;
    if (other.childCount) {
        childData = new FlowNode[other.childCount];
        childCapacity = other.childCount;
        childCount = other.childCount;
        for (uint64_t i = 0; i < childCount; ++i) childData[i].copyFrom(other.childData[i]);
        adoptChildren();
    }
}

// Goes two levels down because a moved child has a new address: its own parent link and the links
// of its children back to it are both stale. Deeper nodes stay in arrays that changed hands whole.
void FlowNode::adoptChildren() {
    for (uint64_t i = 0; i < childCount; ++i) {
        childData[i].parent = this;
        for (uint64_t j = 0; j < childData[i].childCount; ++j) childData[i].childData[j].parent = &childData[i];
    }
}

void FlowNode::freeChildren() {
    if (childCapacity != ~0ull) delete[] childData;
    childData = nullptr;
    childCount = 0;
    childCapacity = 0;
}

FlowNode& FlowNode::addChild(uint8_t kind) {
    if (childCount == childCapacity || childCapacity == ~0ull) {
        // Owned capacity runs 0, 1, 3, 7, 15. A borrowed array has no capacity to double, so its
        // count is used: 4 borrowed children move to an owned block of 9.
        uint64_t grown = childCapacity == ~0ull ? 2 * childCount + 1 : 2 * childCapacity + 1;
        FlowNode* block = new FlowNode[grown];
        // Children move by taking over their arrays, so no grandchild is copied.
        for (uint64_t i = 0; i < childCount; ++i) {
            FlowNode& from = childData[i];
            FlowNode& to = block[i];
            to.returnFlag = from.returnFlag;
            to.throwFlag = from.throwFlag;
            to.flowKind = from.flowKind;
            to.childData = from.childData;
            to.childCount = from.childCount;
            to.childCapacity = from.childCapacity;
            // The old slot must let go of the array, or the delete[] below would free
            // grandchildren that the new block now holds.
            from.childData = nullptr;
            from.childCount = from.childCapacity = 0;
        }
        if (childCapacity != ~0ull) delete[] childData;
        childData = block;
        childCapacity = grown;
        adoptChildren();
    }
    FlowNode& child = childData[childCount++];
    child.parent = this;
    child.flowKind = kind;
    child.returnFlag = child.throwFlag = 0;
    return child;
}

// With dst = src + 1 and n = 2, src[1] is saved to dst[1] before dst[0], the same node, is
// overwritten. Each step is a deep copy that also takes the source's parent link.
void FlowNode::copyRange(FlowNode* dst, const FlowNode* src, uint64_t n) {
    if (dst == src || n == 0) return;
    if (dst < src) {
        for (uint64_t i = 0; i < n; ++i) dst[i] = src[i];
    } else {
        for (uint64_t i = n; i > 0; --i) dst[i - 1] = src[i - 1];
    }
}

void MethodFlowRecord::destroyRecord(MethodFlowRecord& record) {
    record.method.release();
    record.root.freeChildren();
    record.current = nullptr;
}

// ---- type tests and numbers ---------------------------------------------------------------

bool IRObject::typeAccepts(const ObjectHandle<IRObject>& targetType, bool allowConversion) {
    ObjectHandle<IRObject> t = typeOf();
    return !t.empty() && t->convertsTo(targetType, allowConversion);
}

// An unfilled built-in handle is skipped, as it would otherwise count as the same type as an empty
// one.
bool isSwitchValueType(const ObjectHandle<IRObject>& type) {
    for (const ObjectHandle<ClassObject>* h :
         {&builtinCharClass, &builtinShortClass, &builtinIntClass, &builtinLongClass, &builtinDoubleClass})
        if (!h->empty() && isSameType(type, ObjectHandle<IRObject>(*h))) return true;
    return false;
}

// For "-.5f" without a limit, the sign moves i to 1, the leading point to 2 and the digit to 3,
// where "f" stops the loop; from_chars reads ".5", the result is -0.5 and consumed is 3. Null text
// gives 0 with nothing consumed.
double compileParseNumber(const char* text, uint64_t* consumed, uint64_t limit) {
    uint64_t i = 0;
    auto room = [&] { return limit == 0 || i < limit; };
    bool negative = false;
    if (text && room() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0;
    auto digitAt = [&](uint64_t at) { return (limit == 0 || at < limit) && text[at] >= '0' && text[at] <= '9'; };
    // The lexer also accepts a numeral that starts at its point (".5f").
    const bool leadingPoint = text && room() && text[i] == '.' && digitAt(i + 1);
    if (text && room() && (digitAt(i) || leadingPoint)) {
        const uint64_t start = i;
        bool fraction = false;
        if (leadingPoint) {
            fraction = true;
            ++i;
        }
        while (room()) {
            char c = text[i];
            if (c >= '0' && c <= '9') {
                ++i;
            } else if (c == '.' && !fraction && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
                fraction = true;
                ++i;
            } else {
                break;
            }
        }
        // One correctly rounded conversion of the whole numeral: summing
        // digit by digit rounds at every step and can miss by a unit in
        // the last place (-0.75 would not be exactly -0.75).
        std::from_chars(text + start, text + i, value, std::chars_format::fixed);
    }
    // The sign is applied last so that "-0" yields negative zero; from_chars would also refuse a
    // leading plus.
    if (negative) value = -value;
    if (consumed) *consumed = i;
    return value;
}
