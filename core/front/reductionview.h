// Read access to the entries of one reduction, for the node builders of the
// source processor. Entry k is entry first + k of the parser's buffer; an
// index outside the reduction reads as no entry, so a builder never looks at
// tokens the reduction does not cover.
#pragma once

#include <cstring>

#include "sourceprocessor.h"

struct ReductionView {
    nySourceProcessor* proc;
    LexToken** entries;
    int first;
    int count;

    ReductionView(nySourceProcessor* p, int f, int c) : proc(p), entries(p->parser.entries), first(f), count(c) {}

    LexToken* e(int k) const { return k >= 0 && k < count ? entries[first + k] : nullptr; }
    LexToken* last() const { return e(count - 1); }
    bool within(int k) const { return e(k) != nullptr; }
    // Whether entry k is a token of that kind or a reduction of that nonterminal.
    bool is(int k, int kind) const {
        LexToken* x = e(k);
        return x && x->matched.test(kind);
    }
    AstNode node(int k) const {
        LexToken* x = e(k);
        return x ? x->node : AstNode();
    }
    nyAbstractNode* raw(int k) const {
        LexToken* x = e(k);
        return x ? x->node.node : nullptr;
    }
    const char* bytes(int k) const {
        LexToken* x = e(k);
        return x ? x->cursor->text + x->start : "";
    }
    uint32_t size(int k) const {
        LexToken* x = e(k);
        return x ? uint32_t(x->length) : 0;
    }
    bool textIs(int k, const char* s) const {
        uint64_t n = std::strlen(s);
        return size(k) == n && std::memcmp(bytes(k), s, n) == 0;
    }
    void textInto(int k, nystl::nystring& out) const { out.assign_bytes(bytes(k), size(k)); }
    void textInto(int k, AstText& out) const { out.assign_bytes(bytes(k), size(k)); }
    void appendText(int k, AstText& out) const { out.append_len(bytes(k), size(k)); }
    // A string or char token's text without its quotes, escapes decoded.
    void unquotedInto(int k, AstText& out) const {
        nystl::nystring text;
        if (size(k) >= 2)
            text.assign_bytes(bytes(k) + 1, size(k) - 2);
        else
            text.assign_bytes(out.c_str(), out.length);
        text.unescape(false);
        out.assign(text);
    }

    uint32_t startOf(int k) const {
        LexToken* x = e(k);
        return x ? uint32_t(x->start) : 0;
    }
    uint32_t endOf(int k) const {
        LexToken* x = e(k);
        return x ? uint32_t(x->start + x->length) : 0;
    }
    uint32_t reductionStart() const { return startOf(0); }
    uint32_t reductionEnd() const { return endOf(count - 1); }

    // A node at entry k's position with entry k's own offsets (0 and 0 when
    // the entry lies outside the reduction).
    AstNode makeAt(uint32_t type, int k) const {
        LexToken* x = e(k);
        AstNode n = nyAbstractNode::make(type, int32_t(proc->currentFile), x ? uint32_t(x->line) : 0,
                                         x ? uint32_t(x->column) : 0);
        n->startOffset = startOf(k);
        n->endOffset = endOf(k);
        return n;
    }
    // A node at entry k's position covering the whole reduction.
    AstNode makeSpanning(uint32_t type, int k) const {
        LexToken* x = e(k);
        AstNode n = nyAbstractNode::make(type, int32_t(proc->currentFile), x ? uint32_t(x->line) : 0,
                                         x ? uint32_t(x->column) : 0);
        n->startOffset = reductionStart();
        n->endOffset = reductionEnd();
        return n;
    }
    // Whether the one entry of this reduction holds a node that nothing else
    // holds and that has every field makeSpanning(type, 0) with the entry's
    // text would give: handing it on is then the same as making that node.
    bool holdsPlainNode(uint32_t type) const {
        LexToken* x = e(0);
        if (count != 1 || !x || !x->node.node) return false;
        const nyAbstractNode* n = x->node.node;
        const uint32_t start = uint32_t(x->start), length = uint32_t(x->length);
        return n->refCount == 1 && n->type == type && n->flags == 0 && n->live && !n->children.data() &&
               !n->extra.data() && n->fileIndex == int32_t(proc->currentFile) && n->line == uint32_t(x->line) &&
               n->column == uint32_t(x->column) && n->endLine == 0 && !n->hasLibraryPlace &&
               n->startOffset == start && n->endOffset == start + length &&
               !n->pendingMark && !n->fromLibrary && !n->hasLibraryIndices && !n->hasLinks &&
               n->text.length == length && (length == 0 || std::memcmp(n->text.data(), bytes(0), length) == 0);
    }
    // A node at entry k's position whose offsets stay 0.
    AstNode makeBare(uint32_t type, int k) const {
        AstNode n = makeAt(type, k);
        n->startOffset = 0;
        n->endOffset = 0;
        return n;
    }
    // A list rule "[list sep] item": a reduction whose first entry holds the
    // list continues it and its item starts at entry 2; any other reduction
    // starts a new list, made by start(). Returns the item's first entry.
    template <typename Start>
    int continueOrStart(int listKind, AstNode& list, Start start) const {
        if (count >= 3 && is(0, listKind)) {
            list = node(0);
            return 2;
        }
        list = start();
        return 0;
    }
    uint32_t stopLine() const {
        LexToken* x = last();
        return x ? uint32_t(x->endLine) : 0;
    }
};

inline void appendChild(const AstNode& parent, const AstNode& child) { parent->children.push_back(child); }
inline void appendExtra(const AstNode& parent, const AstNode& child) { parent->extra.push_back(child); }
