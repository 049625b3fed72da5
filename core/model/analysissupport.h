// Small records and tests the analysis keeps beside the program model: the
// return-path tree of the method being compiled, the language service's
// index of declaration line ranges, type tests and the conversion of
// floating-point literal text.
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

// Line ranges of the declarations of one file (language service).
struct DeclarationRange {
    int32_t startLine = 0;
    int32_t endLine = 0;  // 0 while open
    ObjectHandle<IRObject> declared;
    nystl::nyrbtree<nystl::nymapitem<int32_t, ObjectHandle<IRObject>>> members;  // line -> method
};

struct FileRanges {
    nystl::nyrbtree<nystl::nymapitem<int32_t, DeclarationRange*>> ranges;  // start line -> range, owned
    DeclarationRange* openRange = nullptr;                                 // owned; not in ranges

    FileRanges() = default;
    FileRanges(const FileRanges&) = delete;
    FileRanges& operator=(const FileRanges&) = delete;
    ~FileRanges();
};

class DeclarationRangeIndex {
public:
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, FileRanges*>> files;  // path -> record, owned

    DeclarationRangeIndex() = default;
    DeclarationRangeIndex(const DeclarationRangeIndex&) = delete;
    DeclarationRangeIndex& operator=(const DeclarationRangeIndex&) = delete;
    ~DeclarationRangeIndex();

    // The record of a path, made on request by the language service.
    FileRanges* addFile(const nystl::nystring& path);
    FileRanges* findPath(const nystl::nystring& path) const;
    // Closes the file's open range (its end defaults to the line before the
    // new one) and opens a range for the declaration.  Nothing for a file
    // without a record.
    void addRange(const nystl::nystring& path, int32_t line, int32_t lastLine, const ObjectHandle<IRObject>& handle);

    // The same through the registry's path of the node's source file; an
    // index outside the registry gives the empty path.
    template <typename Registry>
    FileRanges* find(const Registry& registry, const AstNode& node) const {
        return findPath(pathOf(registry, node));
    }
    template <typename Registry>
    void add(const Registry& registry, const AstNode& node, const ObjectHandle<IRObject>& handle) {
        addRange(pathOf(registry, node), int32_t(nodeaccess::line(node.node)), int32_t(nodeaccess::endLine(node.node)),
                 handle);
    }

private:
    template <typename Registry>
    static nystl::nystring pathOf(const Registry& registry, const AstNode& node) {
        return nystl::nystring(registry.name(nodeaccess::fileIndex(node.node)));
    }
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
