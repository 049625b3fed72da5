// Views over declaration nodes through which the method and class compilers
// read a declaration: the same compiling code serves methods, operator
// methods (named by their operator), classes and anonymous classes (named by
// where they are written).  A view holds one reference on its node and lives
// on the compiling function's stack.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "nystring.h"

class IRCore {
public:
    AstNode declNode;

    explicit IRCore(const AstNode& node) : declNode(node) {}
};

class IRFunction : public IRCore {
public:
    explicit IRFunction(const AstNode& node) : IRCore(node) {}

    virtual uint64_t parameterCount() const;
    virtual const nystl::nystring& parameterName(uint64_t i) const;
    virtual AstNode parameterTypeNode(uint64_t i) const;
    virtual AstNode returnTypeNode() const;
    virtual bool isStatic() const;
    virtual bool isOverride() const;
    virtual bool isFinal() const;
    virtual const nystl::nystring& name() const;
    // The statements, or the end node of an empty body.
    virtual AstNode bodyNode() const;
    // The end node of a declaration with a body; empty otherwise.
    virtual AstNode endNode() const;
};

class IROperator : public IRFunction {
public:
    nystl::nystring operatorName;  // the node's text without leading blanks

    explicit IROperator(const AstNode& node);
    const nystl::nystring& name() const override { return operatorName; }
};

class IRClass : public IRCore {
public:
    explicit IRClass(const AstNode& node) : IRCore(node) {}

    virtual const nystl::nystring& name() const;
    virtual AstNode baseNode() const;
    virtual AstNode endNode() const;
    virtual AstNode membersNode() const;
    virtual bool isAnonymous() const { return false; }
};

class IRTemporaryClass : public IRClass {
public:
    nystl::nystring generatedName;  // "anonymous_class_<line>_<column>@<file>"

    explicit IRTemporaryClass(const AstNode& node);
    const nystl::nystring& name() const override { return generatedName; }
    // The type named by the creating "new" expression.
    AstNode baseNode() const override;
    AstNode membersNode() const override;
    bool isAnonymous() const override { return true; }
};
