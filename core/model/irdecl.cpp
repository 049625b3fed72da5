/*
 * Reads declarations by child position and flag bits, so callers need not know the node layouts. A
 * method node holds return type, parameter list, body and an optional end node, in that order.
 * Class views shift their positions for template classes, and the anonymous class overrides the
 * name, base and members lookups. Operator and anonymous names are built once in the constructor,
 * because name() returns a reference that must outlive the call.
 */
#include "irdecl.h"

#include "nodeaccess.h"

namespace {

constexpr uint32_t kFlagStatic = 1u << 0;
constexpr uint32_t kFlagFinal = 1u << 2;
constexpr uint32_t kFlagOverride = 1u << 3;
constexpr uint32_t kTemplateClassNode = 34;

// A static object, so that parameterName can return a reference even when there is no such
// parameter.
const nystl::nystring& emptyText() {
    static const nystl::nystring none;
    return none;
}

}  // namespace

// ---- methods -----------------------------------------------------------------------

uint64_t IRFunction::parameterCount() const {
    AstNode list = nodeaccess::child(declNode.node, 1);
    return nodeaccess::childCount(list.node);
}

const nystl::nystring& IRFunction::parameterName(uint64_t i) const {
    AstNode list = nodeaccess::child(declNode.node, 1);
    AstNode parameter = nodeaccess::child(list.node, i);
    // The list node keeps the parameter alive after the local handles go.
    return parameter.empty() ? emptyText() : nodeaccess::text(parameter.node);
}

AstNode IRFunction::parameterTypeNode(uint64_t i) const {
    AstNode list = nodeaccess::child(declNode.node, 1);
    AstNode parameter = nodeaccess::child(list.node, i);
    return nodeaccess::child(parameter.node, 0);
}

AstNode IRFunction::returnTypeNode() const { return nodeaccess::child(declNode.node, 0); }

bool IRFunction::isStatic() const { return (nodeaccess::flags(declNode.node) & kFlagStatic) != 0; }

bool IRFunction::isOverride() const { return (nodeaccess::flags(declNode.node) & kFlagOverride) != 0; }

bool IRFunction::isFinal() const { return (nodeaccess::flags(declNode.node) & kFlagFinal) != 0; }

const nystl::nystring& IRFunction::name() const { return nodeaccess::text(declNode.node); }

AstNode IRFunction::bodyNode() const { return nodeaccess::child(declNode.node, 2); }

AstNode IRFunction::endNode() const {
    // The end node is optional, so the count is checked before the fourth child is read.
    if (nodeaccess::childCount(declNode.node) > 3) return nodeaccess::child(declNode.node, 3);
    return AstNode();
}

IROperator::IROperator(const AstNode& node) : IRFunction(node) {
    const nystl::nystring& t = nodeaccess::text(declNode.node);
    uint64_t skip = 0;
    while (skip < t.length && (t.data[skip] == ' ' || t.data[skip] == '\t' || t.data[skip] == '\r' ||
                               t.data[skip] == '\n'))
        ++skip;
    // Only leading blanks go: " +" becomes "+", while blanks after the operator stay. Text of
    // blanks alone gives an empty name, and empty text is replaced by a literal so that its data
    // pointer is not used.
    operatorName.assign_bytes(t.length ? t.data + skip : "", t.length - skip);
}

// ---- classes -------------------------------------------------------------------------

const nystl::nystring& IRClass::name() const { return nodeaccess::text(declNode.node); }

AstNode IRClass::baseNode() const {
    // A template class has one more child in front, which moves base, members and end from 0, 1, 2
    // to 1, 2, 3.
    bool templ = nodeaccess::type(declNode.node) == kTemplateClassNode;
    return nodeaccess::child(declNode.node, templ ? 1 : 0);
}

AstNode IRClass::endNode() const {
    uint64_t at = nodeaccess::type(declNode.node) == kTemplateClassNode ? 3 : 2;
    if (nodeaccess::childCount(declNode.node) > at) return nodeaccess::child(declNode.node, at);
    return AstNode();
}

AstNode IRClass::membersNode() const {
    uint64_t at = nodeaccess::type(declNode.node) == kTemplateClassNode ? 2 : 1;
    if (nodeaccess::childCount(declNode.node) > at) return nodeaccess::child(declNode.node, at);
    return AstNode();
}

IRTemporaryClass::IRTemporaryClass(const AstNode& node) : IRClass(node) {
    const auto* n = declNode.node;
    generatedName.init_format("anonymous_class_%d_%d@%d", int(nodeaccess::line(n)), int(nodeaccess::column(n)),
                              int(nodeaccess::fileIndex(n)));
}

AstNode IRTemporaryClass::baseNode() const {
    // Two steps down: the first child is the creating expression, whose own first child is the
    // type.
    AstNode creation = nodeaccess::child(declNode.node, 0);
    return nodeaccess::child(creation.node, 0);
}

AstNode IRTemporaryClass::membersNode() const {
    if (nodeaccess::childCount(declNode.node) > 1) return nodeaccess::child(declNode.node, 1);
    return AstNode();
}
