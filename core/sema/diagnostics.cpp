// Errors, warnings and hints: one text with the source file, the one-based
// position, the message and an excerpt of the source, handed to the log at
// the level of its kind.  Where the text goes is the log listener's business.
#include <cstring>

#include "compilecontext.h"
#include "nylog.h"
#include "sourceprocessor.h"

namespace {

constexpr uint64_t kExcerptLimit = 1000;
constexpr uint64_t kExcerptKeep = 100;

enum class Severity { error, warning, hint };

void compose(const CompileContext* context, Severity severity, const char* message, const AstNode& node,
             nystl::nystring& out) {
    const nyAbstractNode* n = node.node;
    out = context->sourceFileName(node);
    const char* format = severity == Severity::error     ? "(行:%d, 字:%d) 错误:\n\n%s"
                         : severity == Severity::warning ? "(行:%d, 字:%d) 警告:\n\n%s"
                                                         : "(行:%d, 字:%d) 提示:\n\n%s";
    out.append_format(format, int(n->line + 1), int(n->column + 1), message);
    if (n->endOffset > n->startOffset) {
        nystl::nystring excerpt = context->sourceExcerpt(node);
        out.append_format("\n%s \n", excerpt.c_str());
    } else if (severity == Severity::warning) {
        out.append_format("\n%s \n", n->text.c_str());
    }
}

void report(const CompileContext* context, Severity severity, uint32_t level, const char* message,
            const AstNode& node) {
    if (!message) message = "";
    if (node.empty()) {
        nystl::log_printf(level, "%s", message);
        return;
    }
    nystl::nystring text;
    compose(context, severity, message, node, text);
    nystl::log_printf(level, "%s", text.c_str());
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
