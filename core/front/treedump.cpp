#include "treedump.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

namespace {

// Levels indented by two spaces each; deeper ones are numbered instead.
constexpr size_t kMaxIndentLevels = 100;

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

// One line: indentation, label, then the node's own fields.
void dumpLine(std::string& out, const nyAbstractNode* n, const std::string& label, size_t depth, bool cycle) {
    if (depth > kMaxIndentLevels) {
        // Deeper levels keep the indentation of the deepest indented one and
        // carry their level as a number, so output grows only linearly.
        out.append(kMaxIndentLevels * 2, ' ');
        out += '[';
        out += std::to_string(depth);
        out += "] ";
    } else {
        out.append(depth * 2, ' ');
    }
    out += label;
    if (!n) {
        out += "<empty>\n";
        return;
    }
    if (cycle) {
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
}

}  // namespace

std::string dumpTree(const nyAbstractNode* root) {
    // Depth-first with an explicit stack: trees may be far deeper than the
    // native stack allows. A frame is a node whose lists are being listed;
    // next counts its children, then its extra entries.
    struct Frame {
        const nyAbstractNode* node;
        uint64_t next;
    };
    std::string out;
    std::vector<Frame> stack;
    std::unordered_set<const nyAbstractNode*> path;  // nodes on the stack
    auto visit = [&](const nyAbstractNode* n, const std::string& label) {
        const bool cycle = n && path.count(n);
        dumpLine(out, n, label, stack.size(), cycle);
        if (n && !cycle) {
            stack.push_back(Frame{n, 0});
            path.insert(n);
        }
    };
    visit(root, "");
    while (!stack.empty()) {
        Frame& f = stack.back();
        const nyAbstractNode* n = f.node;
        const uint64_t i = f.next++;
        const uint64_t kids = n->children.size();
        if (i < kids) {
            visit(n->children[i].node, "c" + std::to_string(i) + ": ");
        } else if (i - kids < n->extra.size()) {
            visit(n->extra[i - kids].node, "x" + std::to_string(i - kids) + ": ");
        } else {
            path.erase(n);
            stack.pop_back();
        }
    }
    return out;
}
