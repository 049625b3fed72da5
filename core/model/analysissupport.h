// Small records and tests the analysis keeps beside the program model: the
// return-path tree of the method being compiled, type tests and the
// conversion of floating-point literal text.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "irobject.h"
#include "nyrbtree.h"
#include "nystring.h"
#include "nodeaccess.h"

// One region of the return-path tree.  Children live in one array owned by
// the node (capacity all ones: a borrowed array, never freed); appending may
// move them, and every moved child's own children are re-pointed at it.
class FlowNode {
public:
    FlowNode* parent;
    FlowNode* childData;
    uint64_t childCount;
    uint64_t childCapacity;
    uint8_t returnFlag;
    uint8_t throwFlag;
    uint8_t flowKind;

    FlowNode() noexcept;
    explicit FlowNode(uint8_t kind, FlowNode* parentNode = nullptr) noexcept;
    // Flags, kind and parent link; the children are copied deeply.
    FlowNode(const FlowNode& other);
    FlowNode& operator=(const FlowNode& other);
    ~FlowNode();

    // Appends {parent = this, no children, flags 0, kind} and answers it;
    // valid until the next append to this node.
    FlowNode& addChild(uint8_t kind);
    FlowNode& childAt(uint64_t i) { return childData[i]; }
    // Frees the children (a borrowed array is only forgotten).
    void freeChildren();
    // Assigns n nodes from src to dst, front to back or back to front so
    // that an overlapping run is copied intact.
    static void copyRange(FlowNode* dst, const FlowNode* src, uint64_t n);

private:
    void copyFrom(const FlowNode& other);
    void adoptChildren();  // points the children's parent links at this node
};

// The return-path record of the method being compiled.
struct MethodFlowRecord {
    FlowNode root;
    ObjectHandle<IRObject> method;
    FlowNode* current = nullptr;  // the region being filled

    // Drops the method, then the tree.
    static void destroyRecord(MethodFlowRecord& record);
};

// Both empty, or the first is the same type as the second.
inline bool sameTypeHandles(const ObjectHandle<IRObject>& a, const ObjectHandle<IRObject>& b) {
    return isSameType(a, b);
}
// Whether a switch may select on values of the type: char, short, int, long
// or double.
bool isSwitchValueType(const ObjectHandle<IRObject>& type);
// The value of decimal text ("2.5", "-0", "1.2.3" reads 1.2); consumed gets
// the number of characters used.  A limit of 0 means no limit.
double compileParseNumber(const char* text, uint64_t* consumed, uint64_t limit);
