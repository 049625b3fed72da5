// Reading a syntax node's text, flags, position and children from the
// program model.  Every read checks its bounds: a missing child reads as an
// empty handle and a node without the field reads as empty or 0.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "nystring.h"

namespace nodeaccess {

template <typename N>
const nystl::nystring& text(const N* n) {
    static const nystl::nystring none;
    if constexpr (requires(const N* x) { x->text; }) {
        if (n) return n->text;
    }
    return none;
}

template <typename N>
uint32_t flags(const N* n) {
    if constexpr (requires(const N* x) { x->flags; }) {
        if (n) return uint32_t(n->flags);
    }
    return 0;
}

template <typename N>
uint32_t type(const N* n) {
    if constexpr (requires(const N* x) { x->type; }) {
        if (n) return uint32_t(n->type);
    }
    return 0;
}

template <typename N>
uint64_t childCount(const N* n) {
    if constexpr (requires(const N* x) { x->children.count; }) {
        if (n) return n->children.count;
    }
    return 0;
}

template <typename N>
AstNode child(const N* n, uint64_t i) {
    if constexpr (requires(const N* x) { x->children.data[0]; }) {
        if (n && i < n->children.count) return n->children.data[i];
    }
    return AstNode();
}

// Zero-based line and column, source file index, line of the last token.
template <typename N>
int64_t line(const N* n) {
    if constexpr (requires(const N* x) { x->line; }) {
        if (n) return int64_t(n->line);
    }
    return 0;
}

template <typename N>
int64_t column(const N* n) {
    if constexpr (requires(const N* x) { x->column; }) {
        if (n) return int64_t(n->column);
    }
    return 0;
}

template <typename N>
int64_t fileIndex(const N* n) {
    if constexpr (requires(const N* x) { x->fileIndex; }) {
        if (n) return int64_t(n->fileIndex);
    }
    return 0;
}

template <typename N>
int64_t endLine(const N* n) {
    if constexpr (requires(const N* x) { x->endLine; }) {
        if (n) return int64_t(n->endLine);
    }
    return 0;
}

// The static library a node was read from; -1 for a node of a source file.
template <typename N>
int64_t libraryOf(const N* n) {
    if constexpr (requires(const N* x) {
                      x->fromLibrary;
                      x->libraryId;
                  }) {
        if (n && n->fromLibrary == 1) return int64_t(n->libraryId);
    }
    return -1;
}

}  // namespace nodeaccess

// The catch clauses of a try statement: the children of the node's child 1.
inline uint64_t astChildCount(const AstNode& node) {
    AstNode list = nodeaccess::child(node.node, 1);
    return nodeaccess::childCount(list.node);
}
inline AstNode astChildAt(const AstNode& node, uint64_t i) {
    AstNode list = nodeaccess::child(node.node, 1);
    return nodeaccess::child(list.node, i);
}
