// Reading a syntax node's text, flags, position and children from the
// program model.  Every read checks its bounds: a missing node or child reads
// as an empty handle, an empty text or 0.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "nystring.h"

namespace nodeaccess {

inline const nystl::nystring& text(const nyAbstractNode* n) {
    static const nystl::nystring none;
    return n ? n->text : none;
}

inline uint32_t flags(const nyAbstractNode* n) { return n ? uint32_t(n->flags) : 0; }

inline uint32_t type(const nyAbstractNode* n) { return n ? uint32_t(n->type) : 0; }

inline uint64_t childCount(const nyAbstractNode* n) { return n ? n->children.size() : 0; }

inline AstNode child(const nyAbstractNode* n, uint64_t i) {
    if (n && i < n->children.size()) return n->children[i];
    return AstNode();
}

// Zero-based line and column, source file index, line of the last token.
inline int64_t line(const nyAbstractNode* n) { return n ? int64_t(n->line) : 0; }
inline int64_t column(const nyAbstractNode* n) { return n ? int64_t(n->column) : 0; }
inline int64_t fileIndex(const nyAbstractNode* n) { return n ? int64_t(n->fileIndex) : 0; }
inline int64_t endLine(const nyAbstractNode* n) { return n ? int64_t(n->endLine) : 0; }

// The static library a node was read from; -1 for a node of a source file.
inline int64_t libraryOf(const nyAbstractNode* n) {
    return (n && n->fromLibrary == 1) ? int64_t(n->libraryId()) : -1;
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
