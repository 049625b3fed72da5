#include "treedump.h"

#include <cstdio>
#include <set>

namespace {

void appendQuoted(std::string& out, const nystl::nystring& text) {
    out += '"';
    for (uint64_t i = 0; i < text.length; ++i) {
        unsigned char c = static_cast<unsigned char>(text.data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 32 || c == 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void appendFlags(std::string& out, uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {{FLAG_STATIC, "STATIC"},       {FLAG_NEW, "NEW"},
                 {FLAG_FINAL, "FINAL"},         {FLAG_OVERRIDE, "OVERRIDE"},
                 {FLAG_DEFAULT_CASE, "DEFAULT_CASE"}, {FLAG_DECLARED, "DECLARED"},
                 {FLAG_IN_PROGRESS, "IN_PROGRESS"}, {FLAG_RESERVED_27, "BIT27"},
                 {FLAG_BODILESS, "BODILESS"},   {FLAG_INTERFACE, "INTERFACE"}};
    if (!flags) return;
    out += " flags=";
    bool firstName = true;
    uint32_t rest = flags;
    for (const auto& n : names) {
        if (!(flags & n.bit)) continue;
        if (!firstName) out += '|';
        out += n.name;
        firstName = false;
        rest &= ~n.bit;
    }
    if (rest) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s0x%x", firstName ? "" : "|", rest);
        out += buf;
    }
}

void dumpNode(std::string& out, const nyAbstractNode* n, const std::string& label, int depth,
              std::set<const nyAbstractNode*>& path) {
    out.append(size_t(depth) * 2, ' ');
    out += label;
    if (!n) {
        out += "<empty>\n";
        return;
    }
    if (path.count(n)) {
        out += "<cycle>\n";
        return;
    }
    const char* name = astNodeTypeName(n->type);
    if (name) {
        out += name;
    } else {
        out += "TYPE_" + std::to_string(n->type);
    }
    if (n->text.length) {
        out += ' ';
        appendQuoted(out, n->text);
    }
    appendFlags(out, n->flags);
    char buf[96];
    std::snprintf(buf, sizeof buf, " @%u:%u [%u,%u)", n->line + 1, n->column + 1, n->startOffset, n->endOffset);
    out += buf;
    if (n->endLine) {
        std::snprintf(buf, sizeof buf, " end=%u", n->endLine + 1);
        out += buf;
    }
    out += '\n';
    path.insert(n);
    for (uint64_t i = 0; i < n->children.size(); ++i)
        dumpNode(out, n->children[i].node, "c" + std::to_string(i) + ": ", depth + 1, path);
    for (uint64_t i = 0; i < n->extra.size(); ++i)
        dumpNode(out, n->extra[i].node, "x" + std::to_string(i) + ": ", depth + 1, path);
    path.erase(n);
}

}  // namespace

std::string dumpTree(const nyAbstractNode* root) {
    std::string out;
    std::set<const nyAbstractNode*> path;
    dumpNode(out, root, "", 0, path);
    return out;
}
