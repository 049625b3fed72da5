// Minimal syntax-node handle used by the parser engine until the syntax tree
// (nyAbstractNode and its node pool) exists. Only the reference count is real:
// a node is destroyed when its last handle lets go of it.
#pragma once

#include <cstdint>

class nyAbstractNode {
public:
    int32_t refCount = 0;
    virtual ~nyAbstractNode() = default;
};

class AstNode {
public:
    nyAbstractNode* node = nullptr;

    AstNode() = default;
    explicit AstNode(nyAbstractNode* n) : node(n) { if (node) ++node->refCount; }
    AstNode(const AstNode& o) : node(o.node) { if (node) ++node->refCount; }
    AstNode(AstNode&& o) noexcept : node(o.node) { o.node = nullptr; }
    ~AstNode() { release(); }

    AstNode& operator=(const AstNode& o) {
        if (o.node) ++o.node->refCount;
        release();
        node = o.node;
        return *this;
    }
    AstNode& operator=(AstNode&& o) noexcept {
        if (this != &o) {
            release();
            node = o.node;
            o.node = nullptr;
        }
        return *this;
    }

    // Drops this handle's reference; the node goes away with its last one.
    void release() {
        nyAbstractNode* n = node;
        node = nullptr;
        if (n && --n->refCount == 0) delete n;
    }

    bool empty() const { return node == nullptr; }
};
