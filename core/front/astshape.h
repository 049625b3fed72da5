// The shapes of the syntax trees the parse listener builds: where a node
// stands (its role: an expression, a type, a statement of a list, the
// parameters of a method, ...), which node types may stand there, how many
// children each has and the role of every child.  Readers of trees from
// outside the parser (static libraries) hold them against this table, so
// that the analysis only ever meets trees the front end could have built.
#pragma once

#include <cstdint>

#include "astnode.h"

// The flag bits the parse listener sets; the others are analysis state.
inline constexpr uint32_t kAstParserFlags =
    FLAG_STATIC | FLAG_NEW | FLAG_FINAL | FLAG_OVERRIDE | FLAG_DEFAULT_CASE | FLAG_BODILESS | FLAG_INTERFACE;

enum AstRole : uint8_t {
    ROLE_NONE,  // nothing may stand here
    ROLE_ROOT,  // a library's root: a file node or nothing
    ROLE_EXPR,
    ROLE_EXPR_OPT,
    ROLE_EXPRS_OPT,  // the step list of a for loop
    ROLE_TYPE,
    ROLE_TYPE_OPT,
    ROLE_TYPES,
    ROLE_BASE_OPT,  // a class's base: a type, or a list of types
    ROLE_ARGS,
    ROLE_CALL,
    ROLE_STATEMENTS,
    ROLE_STATEMENTS_OPT,
    ROLE_BODY,  // a statement or block standing alone (if, loops)
    ROLE_FOR_INIT,
    ROLE_CASES_OPT,
    ROLE_CASE_CLAUSE,
    ROLE_CATCHES_OPT,
    ROLE_CATCH,
    ROLE_DECLARATORS,
    ROLE_DECLARATOR,
    ROLE_PARAMS_OPT,
    ROLE_PARAM,
    ROLE_MEMBERS_OPT,
    ROLE_EMPTY,
    ROLE_NATIVE_FUNCTIONS,
    ROLE_NATIVE_FUNCTION,
    ROLE_CONVENTION,
    ROLE_NATIVE_PARAMS_OPT,
    ROLE_NATIVE_PARAM,
    ROLE_NATIVE_PARAM_NAME_OPT,
    ROLE_DECLARED,
    ROLE_QUALIFIED,
    ROLE_TOP_LEVEL,
    ROLE_COUNT
};

// How one node type is built in one role: its child count bounds and the
// roles of its children (the last one repeats for longer lists).
struct AstShape {
    uint32_t type;
    uint32_t minChildren;
    uint32_t maxChildren;  // UINT32_MAX: a list without bound
    AstRole childRoles[4];
    uint32_t roleCount;
    AstRole ownExtras;  // the role of the extra entries of a node that is no list item
    AstRole lastChild = ROLE_NONE;  // when set, the role of the last child, whatever its position
};

// Whether an empty entry may stand in the role.
bool astRoleTakesEmpty(AstRole role);
// The shape of a node of this type in the role, or null when the front end
// never puts one there.
const AstShape* astShapeIn(AstRole role, uint32_t type);
// Whether a node of this shape, standing in the role, may have these many
// children and extra entries; the role of its extra entries goes to extras.
bool astCountsFit(AstRole role, const AstShape& shape, uint64_t children, uint64_t extraCount, AstRole& extras);
// The role of child i of a node of this shape with count children.
AstRole astChildRole(const AstShape& shape, uint64_t i, uint64_t count);
