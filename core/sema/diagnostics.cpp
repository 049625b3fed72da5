// Errors, warnings and hints: one text with the source file, the one-based
// position, the message and an excerpt of the source, handed to the log at
// the level of its kind.  Where the text goes is the log listener's business.
#include <cstring>
#include <string>

#include "compilecontext.h"
#include "nylog.h"
#include "sourceprocessor.h"

namespace {

constexpr uint64_t kExcerptLimit = 1000;
constexpr uint64_t kExcerptKeep = 100;

enum class Severity { error, warning, hint };

// A one-based position in decimal, as "%d" writes an int.
void appendDecimal(std::string& out, int value) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    // Through the unsigned magnitude, so that the most negative int is whole.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    out.append(p, size_t(end - p));
}

// Put together piece by piece, in one block sized for all of it: a build may
// report thousands of warnings, and formatting each through the general
// formatter cost more than the rest of its report.  A C text goes in up to
// its first zero byte, and the whole goes to the log up to its first zero
// byte (see logText).
void compose(const CompileContext* context, Severity severity, const char* message, const AstNode& node,
             std::string& out) {
    const nyAbstractNode* n = node.node;
    const nystl::nystring file = context->sourceFileName(node);
    nystl::nystring excerpt;
    const bool hasExcerpt = n->endOffset > n->startOffset;
    if (hasExcerpt) excerpt = context->sourceExcerpt(node);
    const char* tail = hasExcerpt ? excerpt.c_str() : severity == Severity::warning ? n->text.c_str() : nullptr;
    const size_t messageLength = std::strlen(message);
    const size_t tailLength = tail ? std::strlen(tail) : 0;
    out.reserve(size_t(file.length) + messageLength + tailLength + 64);
    if (file.length) out.append(file.data, size_t(file.length));
    out.append("(行:");
    appendDecimal(out, int(n->line + 1));
    out.append(", 字:");
    appendDecimal(out, int(n->column + 1));
    out.append(severity == Severity::error     ? ") 错误:\n\n"
               : severity == Severity::warning ? ") 警告:\n\n"
                                               : ") 提示:\n\n");
    out.append(message, messageLength);
    if (tail) {
        out.append("\n");
        out.append(tail, tailLength);
        out.append(" \n");
    }
}

// The finished text goes to the log up to its first zero byte, as "%s" would
// have passed it, without being formatted again.
void logText(uint32_t level, const char* text) { nystl::log_write(level, text, uint32_t(std::strlen(text))); }

void report(const CompileContext* context, Severity severity, uint32_t level, const char* message,
            const AstNode& node) {
    if (!message) message = "";
    if (node.empty()) {
        logText(level, message);
        return;
    }
    std::string text;
    compose(context, severity, message, node, text);
    logText(level, text.c_str());
}

}  // namespace

int32_t CompileContext::reportError(const char* message, const AstNode& node) {
    report(this, Severity::error, MSG_ERROR, message, node);
    errorFlag = 1;
    return 0;
}

int32_t CompileContext::reportWarning(const char* message, const AstNode& node) {
    if (options && options->noWarnings) return 0;
    report(this, Severity::warning, MSG_WARNING, message, node);
    return 0;
}

int32_t CompileContext::reportHint(const char* message, const AstNode& node) {
    report(this, Severity::hint, MSG_HINT, message, node);
    return 0;
}

nystl::nystring CompileContext::sourceFileName(const AstNode& node) const {
    static const char kUnknown[] = "<未知的源文件>";
    if (node.empty() || !sources) return nystl::nystring(kUnknown);
    uint32_t file = uint32_t(node->fileIndex);
    if (uint64_t(file) >= uint64_t(sources->size())) return nystl::nystring(kUnknown);
    const nystl::nystring& path = sources->paths[file];
    if (path.length == 0) return nystl::nystring(kUnknown);
    return path;
}

nystl::nystring CompileContext::sourceExcerpt(const AstNode& node) const {
    static const char kUnavailable[] = "<无法浏览源文件>";
    if (node.empty() || !sources) return nystl::nystring(kUnavailable);
    uint32_t file = uint32_t(node->fileIndex);
    if (uint64_t(file) >= uint64_t(sources->size()) || file >= sources->texts.count || !sources->texts[file])
        return nystl::nystring(kUnavailable);
    const char* text = sources->texts[file];
    // A node may be stale or come from a library, so its offsets are held
    // to the text it claims to point into.
    uint64_t size = sources->textLength(file);
    uint64_t start = node->startOffset < size ? node->startOffset : size;
    uint64_t end = node->endOffset < size ? node->endOffset : size;
    nystl::nystring excerpt;
    if (end <= start) return excerpt;
    uint64_t length = end - start;
    if (length <= kExcerptLimit) {
        excerpt.assign_bytes(text + start, length);
        return excerpt;
    }
    excerpt.assign_bytes(text + start, kExcerptKeep);
    excerpt.append_cstr("\n\t");
    for (int i = 0; i < 3; ++i) excerpt.append_cstr("\n\t......");
    excerpt.append_cstr("\n\t");
    excerpt.append_len(text + end - kExcerptKeep, kExcerptKeep);
    return excerpt;
}
