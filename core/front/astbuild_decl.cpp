// Builders of declaration and statement nodes.
#include "reductionview.h"

namespace {

// Reads "final [static]" or "static [final]" at entries 0 and 1 into flags;
// returns the number of modifier entries.
int readModifiers(const ReductionView& r, uint32_t& flags) {
    // Both orders of the two modifiers are accepted, and the result is also the index of the entry
    // after them. For "static final int f(" it is 2, so the caller finds the type at entry 2.
    // Flags are only added, so a bit set earlier by the caller, such as FLAG_BODILESS, survives.
    if (r.is(0, TK_STATIC)) {
        flags |= FLAG_STATIC;
        if (r.is(1, TK_FINAL)) {
            flags |= FLAG_FINAL;
            return 2;
        }
        return 1;
    }
    if (r.is(0, TK_FINAL)) {
        flags |= FLAG_FINAL;
        if (r.is(1, TK_STATIC)) {
            flags |= FLAG_STATIC;
            return 2;
        }
        return 1;
    }
    return 0;
}

// The node of entry k when it is a reduction of nonterminal, else nothing.
AstNode nodeIf(const ReductionView& r, int k, int nonterminal) {
    // The empty handle lets a caller append the result unconditionally, so an absent optional part
    // still takes its place among the children.
    return r.is(k, nonterminal) ? r.node(k) : AstNode();
}

// Parameters from entry k (just past the '('): appends the list or an empty
// handle and returns the entry after the ')'.
int appendParameters(const ReductionView& r, const AstNode& n, int k) {
    // With a list, entry k is the list and k + 1 the ')'; without one, entry k is itself the ')'.
    // A child is appended in both cases, so the parameters keep the same index in every method
    // node.
    if (r.is(k, NT_ParameterList)) {
        appendChild(n, r.node(k));
        return k + 2;
    }
    appendChild(n, AstNode());
    return k + 1;
}

// "override" at entry k: sets the flag; returns the entry after the '{' (or
// after the ';' of a bodiless form).
int readOverride(const ReductionView& r, const AstNode& n, int k) {
    // Callers pass the entry after the ')'. With the keyword the '{' or ';' is at k + 1, otherwise
    // at k; both returns step past it.
    if (r.is(k, TK_OVERRIDE)) {
        n->flags |= FLAG_OVERRIDE;
        return k + 2;
    }
    return k + 1;
}

}  // namespace

// ---- statements ------------------------------------------------------------------------

AstNode nySourceProcessor::buildStatement(int first, int count) {
    ReductionView r(this, first, count);
    static const int passed[] = {NT_ReturnClause,     NT_ThrowClause,       NT_Expression,
                                 NT_SynchronizedStatement, NT_IfStatement,  NT_ForStatement,
                                 NT_WhileStatement,   NT_DoWhileStatement,  NT_SwitchStatement,
                                 NT_TryStatement,     NT_VariableDeclarationStatement,
                                 NT_MethodDefinition, NT_ConstructorDefinition, NT_ClassDeclaration};
    // These forms already have a finished node in entry 0, which is passed up without a wrapper. A
    // statement that neither matches here nor is a break or continue yields an empty handle.
    for (int n : passed)
        if (r.is(0, n)) return r.node(0);
    if (r.is(0, TK_BREAK)) return r.makeSpanning(NODE_BREAK, 0);
    if (r.is(0, TK_CONTINUE)) return r.makeSpanning(NODE_CONTINUE, 0);
    return AstNode();
}

AstNode nySourceProcessor::buildReturn(int first, int count, uint32_t type) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(type, 0);
    // A clause without an expression gets no child at all, not an empty one, so readers have to
    // check the number of children.
    if (count == 2) appendChild(n, r.node(1));
    return n;
}

AstNode nySourceProcessor::buildBody(int first, int count) {
    ReductionView r(this, first, count);
    // A body without braces is a single statement and is handed on as it is; only a braced,
    // non-empty body gets a block node.
    if (!r.is(0, TK_LBRACE)) return r.node(0);
    if (r.is(1, TK_RBRACE)) return r.makeAt(NODE_EMPTY, 1);
    AstNode n = r.makeAt(NODE_BLOCK, 1);
    // The node was made at entry 1, inside the braces, so its offsets are widened to take in the
    // '{' and the '}'.
    n->startOffset = r.reductionStart();
    n->endOffset = r.reductionEnd();
    appendChild(n, r.node(1));
    return n;
}

AstNode nySourceProcessor::buildIf(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_IF, 0);
    // Entries are: if, '(', condition, ')', body, else, body. The third child exists only with an
    // else, so the node has two or three children.
    n->children.reserve(3);
    appendChild(n, r.node(2));
    appendChild(n, r.node(4));
    if (count > 5) appendChild(n, r.node(6));
    return n;
}

AstNode nySourceProcessor::buildWhile(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_WHILE, 0);
    n->children.reserve(2);
    appendChild(n, r.node(2));
    appendChild(n, r.node(4));
    return n;
}

AstNode nySourceProcessor::buildDoWhile(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_DO, 0);
    // The body comes first and the condition second, following the source; buildWhile stores them
    // the other way round.
    n->children.reserve(2);
    appendChild(n, r.node(1));
    appendChild(n, r.node(4));
    return n;
}

AstNode nySourceProcessor::buildFor(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_FOR, 0);
    // There are always four children: initializer, condition, step, body. The index k moves by one
    // past an absent part and by two past a present part with its delimiter. For "for (;;) body"
    // it goes 3, 4, 5; with all parts present it goes 4, 6, 8, and the body is at the last value.
    n->children.reserve(4);
    int k;
    if (r.is(2, TK_SEMICOLON)) {
        // An absent initializer becomes a NODE_EMPTY node, whereas an absent condition or step
        // becomes an empty handle; readers must tell the two apart.
        appendChild(n, r.makeAt(NODE_EMPTY, 2));
        k = 3;
    } else {
        appendChild(n, r.node(2));
        k = 4;
    }
    if (r.is(k, TK_SEMICOLON)) {
        appendChild(n, AstNode());
        k += 1;
    } else {
        appendChild(n, r.node(k));
        k += 2;
    }
    if (r.is(k, TK_RPAREN)) {
        appendChild(n, AstNode());
        k += 1;
    } else {
        appendChild(n, r.node(k));
        k += 2;
    }
    appendChild(n, r.node(k));
    return n;
}

AstNode nySourceProcessor::buildSwitch(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_SWITCH, 0);
    appendChild(n, r.node(2));
    // Entry 5 follows the '{'. A switch with no cases still gets its second child, an empty
    // handle.
    appendChild(n, nodeIf(r, 5, NT_SwitchCaseList));
    return n;
}

AstNode nySourceProcessor::buildCaseList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    int kw;
    // The list grows by one clause per reduction: the first creates it, and later ones find it in
    // entry 0. kw is the entry of the new clause's case or default keyword.
    if (r.is(0, NT_SwitchCaseList)) {
        list = r.node(0);
        kw = 1;
    } else {
        // The list and its clauses share the type NODE_CASE, so only their depth in the tree tells
        // them apart.
        list = r.makeSpanning(NODE_CASE, 0);
        kw = 0;
    }
    AstNode clause;
    int statements;
    if (r.is(kw, TK_DEFAULT)) {
        clause = r.makeAt(NODE_CASE, kw);
        clause->flags |= FLAG_DEFAULT_CASE;
        // The empty handle stands where a case keeps its label, so the statements are child 1 in
        // both kinds of clause.
        appendChild(clause, AstNode());
        // A switch may have one default. The new clause is not in the list yet, so any flagged
        // clause found here is an earlier one; the error is placed at the second keyword and
        // parsing is asked to stop.
        if (list) {
            for (const AstNode& c : list->children) {
                if (c && (c->flags & FLAG_DEFAULT_CASE)) {
                    LexToken* e = r.e(kw);
                    reportSyntaxError(e->line, e->column);
                    parser.requestStop();
                    return AstNode();
                }
            }
        }
        // A default is followed by ':' and then its statements; a case has its label in between,
        // hence one entry more in the other branch.
        statements = kw + 2;
    } else {
        clause = r.makeAt(NODE_CASE, kw + 1);
        appendChild(clause, r.node(kw + 1));
        statements = kw + 3;
    }
    // A label directly followed by another, as in "case 1: case 2:", has no statements, and its
    // clause then has only the label child.
    if (r.within(statements)) appendChild(clause, r.node(statements));
    // If the list handle is empty, the clause is dropped and the empty handle is passed on.
    if (list) appendChild(list, clause);
    return list;
}

AstNode nySourceProcessor::buildTry(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_TRY, 0);
    int k;
    // An empty block has its '}' at entry 2, so what follows starts at 3 instead of 4. The node
    // always gets three children: block, catch list, finally statements.
    if (r.is(2, NT_StatementList)) {
        appendChild(n, r.node(2));
        k = 4;
    } else {
        appendChild(n, AstNode());
        k = 3;
    }
    if (r.is(k, NT_CatchClauseList)) {
        appendChild(n, r.node(k));
        k += 1;
    } else {
        appendChild(n, AstNode());
    }
    // A finally with an empty block leaves the same empty third child as no finally at all, so the
    // tree does not distinguish them.
    if (r.is(k, TK_FINALLY) && r.is(k + 2, NT_StatementList))
        appendChild(n, r.node(k + 2));
    else
        appendChild(n, AstNode());
    return n;
}

AstNode nySourceProcessor::buildCatchList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    int kw;
    if (r.is(0, NT_CatchClauseList)) {
        list = r.node(0);
        kw = 1;
    } else {
        list = r.makeSpanning(NODE_CATCH_LIST, 0);
        kw = 0;
    }
    AstNode clause = r.makeSpanning(NODE_CATCH, 0);
    // Counted from the catch keyword: '(' is 1, the type 2, the variable name 3, ')' 4, '{' 5 and
    // the statements, if there are any, 6. The name becomes the clause's text.
    r.textInto(kw + 3, clause->text);
    appendChild(clause, r.node(kw + 2));
    appendChild(clause, nodeIf(r, kw + 6, NT_StatementList));
    if (list) appendChild(list, clause);
    return list;
}

AstNode nySourceProcessor::buildSynchronized(int first, int count) {
    ReductionView r(this, first, count);
    // The plain form is the default; the read and write keywords differ only in node type, and the
    // children are laid out alike for all three.
    uint32_t type = NODE_SYNCHRONIZED;
    if (r.is(0, TK_SYNCHRONIZED_READ)) type = NODE_SYNCHRONIZED_READ;
    if (r.is(0, TK_SYNCHRONIZED_WRITE)) type = NODE_SYNCHRONIZED_WRITE;
    AstNode n = r.makeSpanning(type, 0);
    appendChild(n, r.node(2));
    appendChild(n, nodeIf(r, 5, NT_StatementList));
    return n;
}

// ---- variables and parameters -------------------------------------------------------------

AstNode nySourceProcessor::buildVariableDeclaration(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_VARIABLE, 0);
    int k = 0;
    // Static is looked for before const, and k ends at the type: for "static const int x = 1" it
    // is 2, with the declarators at 3. A const variable carries the same FLAG_FINAL as a final
    // method.
    if (r.is(0, TK_STATIC)) {
        n->flags |= FLAG_STATIC;
        k = 1;
    }
    if (r.is(k, TK_CONST)) {
        n->flags |= FLAG_FINAL;
        ++k;
    }
    if (r.is(k, NT_Type)) appendChild(n, r.node(k));
    if (r.within(k + 1)) appendChild(n, r.node(k + 1));
    return n;
}

AstNode nySourceProcessor::buildDeclaratorList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    // The call either picks up the list already built or makes one with the lambda, and returns
    // the entry where the new element starts. The parameter and path lists below work the same
    // way.
    int name = r.continueOrStart(NT_VariableDeclaratorList, list, [&] { return r.makeSpanning(NODE_VARIABLE, 0); });
    AstNode d = r.makeAt(NODE_VARIABLE, name);
    r.textInto(name, d->text);
    // The initializer is the declarator's only possible child; a variable declared without one has
    // no children.
    if (r.is(name + 1, TK_ASSIGN)) appendChild(d, r.node(name + 2));
    if (list) appendChild(list, d);
    return list;
}

AstNode nySourceProcessor::buildParameterList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    int type = r.continueOrStart(NT_ParameterList, list, [&] { return r.makeSpanning(NODE_LIST, 0); });
    AstNode p = r.makeAt(NODE_LIST, type);
    // The node was made at the type entry, so its end is moved to take in the parameter's name as
    // well.
    p->endOffset = r.reductionEnd();
    if (r.is(type, NT_Type)) appendChild(p, r.node(type));
    r.textInto(type + 1, p->text);
    if (list) appendChild(list, p);
    return list;
}

AstNode nySourceProcessor::buildNativeParameterList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    int type = r.continueOrStart(NT_NativeParameterList, list, [&] { return r.makeSpanning(NODE_LIST, 0); });
    AstNode p = r.makeAt(NODE_LIST, type);
    // A native parameter's type is kept as plain text on the node, not as a type child as in
    // buildParameterList. The name is optional and hangs below as a child, or as an empty handle
    // when left out.
    r.textInto(type, p->text);
    if (r.within(type + 1)) {
        AstNode name = r.makeAt(NODE_LIST, type + 1);
        r.textInto(type + 1, name->text);
        appendChild(p, name);
    } else {
        appendChild(p, AstNode());
    }
    if (list) appendChild(list, p);
    return list;
}

// ---- methods -----------------------------------------------------------------------------

AstNode nySourceProcessor::buildMethod(int first, int count, BodyForm form) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_METHOD, 0);
    if (form == BODILESS) n->flags |= FLAG_BODILESS;
    int name;
    // A '(' directly after the first entry means that there is neither a return type nor a
    // modifier, which is how a constructor is recognized. Its first child is left empty so that
    // the parameters remain child 1.
    if (r.is(1, TK_LPAREN)) {
        appendChild(n, AstNode());  // a constructor has no return type
        name = 0;
    } else {
        int k = readModifiers(r, n->flags);
        appendChild(n, r.node(k));
        name = k + 1;
    }
    r.textInto(name, n->text);
    // Two entries on from the name is the one after the '('. For "static int f(int a) { ... }" the
    // name is entry 2, the parameters 4, and k becomes 6 and then 7, the first entry inside the
    // braces.
    int k = appendParameters(r, n, name + 2);
    k = readOverride(r, n, k);
    // For a bodiless form k is now past the ';' and out of range, so the node ends with two
    // children: return type and parameters.
    if (r.within(k)) {
        if (r.is(k, NT_StatementList)) {
            appendChild(n, r.node(k));
            // The extra node marks the closing brace. A filled body thus gives four children, and
            // an empty one three, the third being just that mark.
            appendChild(n, r.makeAt(NODE_EMPTY, k + 1));
        } else {
            appendChild(n, r.makeAt(NODE_EMPTY, k));
        }
    }
    n->endLine = r.stopLine();
    return n;
}

AstNode nySourceProcessor::buildOperatorMethod(int first, int count, BodyForm form) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_OPERATOR_METHOD, 0);
    if (form == BODILESS) n->flags |= FLAG_BODILESS;
    int k = readModifiers(r, n->flags);
    appendChild(n, r.node(k));  // return type
    k += 2;                     // past "operator"
    while (r.within(k) && !r.is(k, TK_LPAREN)) r.appendText(k++, n->text);
    // The loop above joins the entries of the operator's symbol into the text and stops at the
    // '(', so the parameters start one further on.
    k = appendParameters(r, n, k + 1);
    k = readOverride(r, n, k);
    if (r.within(k)) {
        // Unlike buildMethod, this adds no mark for the closing brace after a statement list, so a
        // filled and an empty body both give three children.
        if (r.is(k, NT_StatementList))
            appendChild(n, r.node(k));
        else
            appendChild(n, r.makeAt(NODE_EMPTY, k));
    }
    n->endLine = r.stopLine();
    return n;
}

// ---- classes, interfaces, packages -----------------------------------------------------------

AstNode nySourceProcessor::buildClass(int first, int count, ClassForm form) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_CLASS, 0);
    // Only classes take modifiers. k ends on the entry before the name: 0 for an interface or
    // package, 2 for "static final class A".
    int k = form == FORM_CLASS ? readModifiers(r, n->flags) : 0;
    if (form == FORM_INTERFACE) n->flags |= FLAG_INTERFACE;
    // On a class node this flag marks a package, not an absent body; the members are still
    // appended below.
    if (form == FORM_PACKAGE) n->flags |= FLAG_BODILESS;
    const int name = k + 1;
    r.textInto(name, n->text);
    k = name + 1;
    // Template parameters are put in front as child 0, which shifts the base clause and the
    // members up by one. The changed node type is what tells readers to expect that.
    if (r.is(k, TK_LT)) {
        appendChild(n, r.node(k + 1));
        n->type = NODE_TEMPLATE_CLASS;
        // Skips '<', the parameter list and '>'. In "class A<T> : B {" k goes from 2 to 5, the
        // base clause, and then to 6, the '{'.
        k += 3;
    }
    const int baseClause = form == FORM_INTERFACE ? NT_InterfaceBaseClause : NT_ClassBaseClause;
    if (form != FORM_PACKAGE && r.is(k, baseClause)) {
        appendChild(n, r.node(k));
        ++k;
    } else {
        // Packages come here too, so the members have the same index whether or not a base is
        // given.
        appendChild(n, AstNode());
    }
    // k is the '{'.
    if (r.is(k + 1, NT_ClassMemberList) || r.is(k + 1, NT_InterfaceMemberList) ||
        r.is(k + 1, NT_PackageMemberList)) {
        appendChild(n, r.node(k + 1));
        // The closing-brace mark is added only after a member list; an empty body gets one empty
        // handle and no mark.
        appendChild(n, r.makeAt(NODE_EMPTY, k + 2));
    } else {
        appendChild(n, AstNode());
    }
    n->endLine = r.stopLine();
    return n;
}

AstNode nySourceProcessor::buildAnonymousClass(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_ANONYMOUS_CLASS, 0);
    appendChild(n, r.node(0));
    // Entry 1 is the '{', so members can only be at entry 2; an empty body gives an empty second
    // child.
    appendChild(n, nodeIf(r, 2, NT_ClassMemberList));
    n->endLine = r.stopLine();
    return n;
}

// ---- native imports -------------------------------------------------------------------------

AstNode nySourceProcessor::buildNativeImport(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_NATIVE_IMPORT, 0);
    int list;
    if (r.is(1, TK_STRING)) {
        r.unquotedInto(1, n->text);
        list = 3;
    } else {
        // Without a library name the '{' moves up to entry 1 and the functions to entry 2. The
        // fixed text takes the place of the name.
        n->type = NODE_NATIVE_IMPORT_DYNAMIC;
        n->text.set_cstr("$dynamiclibrary");
        list = 2;
    }
    // An import with no functions has no children, not an empty one.
    if (r.is(list, NT_NativeFunctionList)) appendChild(n, r.node(list));
    return n;
}

AstNode nySourceProcessor::buildNativeFunctionList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    AstNode item;
    if (count >= 2 && r.is(0, NT_NativeFunctionList)) {
        list = r.node(0);
        item = r.node(1);
    } else {
        list = r.makeSpanning(NODE_CASE, 0);
        item = r.node(0);
    }
    if (list) appendChild(list, item);
    return list;
}

AstNode nySourceProcessor::buildNativeFunction(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_NATIVE_FUNCTION, 0);
    r.textInto(2, n->text);
    // The children are return type, calling convention and parameters; the last is an empty handle
    // when there are none. The function's name is the node's text.
    appendChild(n, r.node(0));
    AstNode convention = r.makeAt(NODE_STRING, 1);
    r.textInto(1, convention->text);
    appendChild(n, convention);
    appendChild(n, nodeIf(r, 4, NT_NativeParameterList));
    return n;
}

// ---- using and loading ------------------------------------------------------------------------

AstNode nySourceProcessor::buildDottedName(int first, int count) {
    ReductionView r(this, first, count);
    AstNode n = r.makeSpanning(NODE_STRING, 0);
    // The nesting runs to the left: for "a.b.c" the node's text is "c", its child's is "b" and
    // that one's child's is "a", so the full name is read from the innermost node outwards.
    if (count >= 3 && r.is(0, NT_QualifiedName)) {
        appendChild(n, r.node(0));
        r.textInto(2, n->text);
    } else {
        r.textInto(0, n->text);
    }
    return n;
}

AstNode nySourceProcessor::buildPathList(int first, int count) {
    ReductionView r(this, first, count);
    AstNode list;
    int token = r.continueOrStart(NT_StringLiteralList, list, [&] { return r.makeBare(NODE_ARRAY_LITERAL, 0); });
    AstNode path = r.makeAt(NODE_STRING, token);
    path->startOffset = r.reductionStart();
    path->endOffset = r.reductionEnd();
    // The text is copied as written, quotes included, unlike the library name in
    // buildNativeImport.
    r.textInto(token, path->text);
    if (list) appendChild(list, path);
    return list;
}
