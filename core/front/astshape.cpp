// The shape table: one entry for every way a builder of the parse listener
// makes a node, and the roles in which each may stand.  Lists of statements,
// members, top-level items and for-loop clauses are a first item whose extra
// entries are the rest, so a role that heads a list lets its node carry
// extra entries of the same role; every other node carries none, but a file
// node, whose extra entries are its top-level items.
#include "astshape.h"

#include <array>

#include "astnode.h"

namespace {

constexpr uint32_t kNoBound = UINT32_MAX;

enum ShapeId : uint8_t {
    S_NAME,
    S_BOOLEAN,
    S_STRING,
    S_CHAR,
    S_INTEGER,
    S_FLOAT,
    S_ARRAY_LITERAL,
    S_CONDITIONAL,
    S_CAST,
    S_CALL,
    S_OPERATOR,  // binary, prefix, postfix and member access: "op" [left or nothing, right]
    S_TEMPLATE_TYPE,
    S_ARRAY,  // element access, array type, sized array of a new
    S_ANONYMOUS_CLASS,
    S_WRAPPED,  // one expression in a list of its own
    S_EMPTY,
    S_BLOCK,
    S_IF,
    S_FOR,
    S_WHILE,
    S_DO,
    S_SWITCH,
    S_CASE_LIST,
    S_CASE_CLAUSE,
    S_TRY,
    S_CATCH_LIST,
    S_CATCH,
    S_SYNCHRONIZED,
    S_SYNCHRONIZED_READ,
    S_SYNCHRONIZED_WRITE,
    S_VARIABLE,  // type and declarator list
    S_DECLARATORS,
    S_DECLARATOR,  // name and initialiser
    S_BREAK,
    S_CONTINUE,
    S_RETURN,
    S_THROW,
    S_METHOD,  // return type (none for a constructor), parameters, body, end of body
    S_OPERATOR_METHOD,
    S_PARAMS,
    S_PARAM,
    S_CLASS,  // base, members, end of body; interfaces and packages too
    S_TEMPLATE_CLASS,  // type parameters first
    S_NATIVE_IMPORT,
    S_NATIVE_IMPORT_DYNAMIC,
    S_NATIVE_FUNCTIONS,
    S_NATIVE_FUNCTION,  // return type, calling convention, parameters
    S_NATIVE_PARAMS,
    S_NATIVE_PARAM,
    S_NATIVE_PARAM_NAME,
    S_DECLARE,
    S_USING,
    S_QUALIFIED,  // a dotted name: its last part, the rest as child
    S_FILE,
    S_ARGS,
    S_TYPES,
    S_COUNT
};
static_assert(S_COUNT <= 64, "a role holds its shapes in one word");

constexpr AstShape kShapes[S_COUNT] = {
    {NODE_NAME, 0, 0, {}, 0, ROLE_NONE},
    {NODE_BOOLEAN, 0, 0, {}, 0, ROLE_NONE},
    {NODE_STRING, 0, 0, {}, 0, ROLE_NONE},
    {NODE_CHAR, 0, 0, {}, 0, ROLE_NONE},
    {NODE_INTEGER, 0, 0, {}, 0, ROLE_NONE},
    {NODE_FLOAT, 0, 0, {}, 0, ROLE_NONE},
    {NODE_ARRAY_LITERAL, 1, kNoBound, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_CONDITIONAL, 3, 3, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_CAST, 2, 2, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_CALL, 1, 2, {ROLE_EXPR, ROLE_ARGS}, 2, ROLE_NONE},
    // A prefix operator has no left operand; the last operand is always there.
    {NODE_EXPRESSION, 1, 2, {ROLE_EXPR_OPT}, 1, ROLE_NONE, ROLE_EXPR},
    {NODE_TEMPLATE_TYPE, 2, 2, {ROLE_EXPR, ROLE_TYPES}, 2, ROLE_NONE},
    {NODE_ARRAY, 1, 2, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_ANONYMOUS_CLASS, 2, 2, {ROLE_CALL, ROLE_MEMBERS_OPT}, 2, ROLE_NONE},
    // An entry that an abandoned type-list alternative reduced ("i < n.size()"
    // first tries "i<...>") keeps that list, and the reductions that take the
    // entry over take the list with it.
    {NODE_LIST, 1, 1, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_EMPTY, 0, 0, {}, 0, ROLE_NONE},
    {NODE_BLOCK, 1, 1, {ROLE_STATEMENTS}, 1, ROLE_NONE},
    {NODE_IF, 2, 3, {ROLE_EXPR, ROLE_BODY}, 2, ROLE_NONE},
    {NODE_FOR, 4, 4, {ROLE_FOR_INIT, ROLE_EXPR_OPT, ROLE_EXPRS_OPT, ROLE_BODY}, 4, ROLE_NONE},
    {NODE_WHILE, 2, 2, {ROLE_EXPR, ROLE_BODY}, 2, ROLE_NONE},
    {NODE_DO, 2, 2, {ROLE_BODY, ROLE_EXPR}, 2, ROLE_NONE},
    {NODE_SWITCH, 2, 2, {ROLE_EXPR, ROLE_CASES_OPT}, 2, ROLE_NONE},
    {NODE_CASE, 1, kNoBound, {ROLE_CASE_CLAUSE}, 1, ROLE_NONE},
    {NODE_CASE, 1, 2, {ROLE_EXPR_OPT, ROLE_STATEMENTS}, 2, ROLE_NONE},
    {NODE_TRY, 3, 3, {ROLE_STATEMENTS_OPT, ROLE_CATCHES_OPT, ROLE_STATEMENTS_OPT}, 3, ROLE_NONE},
    {NODE_CATCH_LIST, 1, kNoBound, {ROLE_CATCH}, 1, ROLE_NONE},
    {NODE_CATCH, 2, 2, {ROLE_EXPR, ROLE_STATEMENTS_OPT}, 2, ROLE_NONE},
    {NODE_SYNCHRONIZED, 2, 2, {ROLE_EXPR, ROLE_STATEMENTS_OPT}, 2, ROLE_NONE},
    {NODE_SYNCHRONIZED_READ, 2, 2, {ROLE_EXPR, ROLE_STATEMENTS_OPT}, 2, ROLE_NONE},
    {NODE_SYNCHRONIZED_WRITE, 2, 2, {ROLE_EXPR, ROLE_STATEMENTS_OPT}, 2, ROLE_NONE},
    {NODE_VARIABLE, 2, 2, {ROLE_TYPE, ROLE_DECLARATORS}, 2, ROLE_NONE},
    {NODE_VARIABLE, 1, kNoBound, {ROLE_DECLARATOR}, 1, ROLE_NONE},
    {NODE_VARIABLE, 0, 1, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_BREAK, 0, 0, {}, 0, ROLE_NONE},
    {NODE_CONTINUE, 0, 0, {}, 0, ROLE_NONE},
    {NODE_RETURN, 0, 1, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_THROW, 0, 1, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_METHOD, 2, 4, {ROLE_TYPE_OPT, ROLE_PARAMS_OPT, ROLE_STATEMENTS, ROLE_EMPTY}, 4, ROLE_NONE},
    {NODE_OPERATOR_METHOD, 2, 3, {ROLE_TYPE, ROLE_PARAMS_OPT, ROLE_STATEMENTS}, 3, ROLE_NONE},
    {NODE_LIST, 1, kNoBound, {ROLE_PARAM}, 1, ROLE_NONE},
    {NODE_LIST, 0, 1, {ROLE_TYPE}, 1, ROLE_NONE},
    {NODE_CLASS, 2, 3, {ROLE_BASE_OPT, ROLE_MEMBERS_OPT, ROLE_EMPTY}, 3, ROLE_NONE},
    {NODE_TEMPLATE_CLASS, 3, 4, {ROLE_TYPES, ROLE_BASE_OPT, ROLE_MEMBERS_OPT, ROLE_EMPTY}, 4, ROLE_NONE},
    {NODE_NATIVE_IMPORT, 0, 1, {ROLE_NATIVE_FUNCTIONS}, 1, ROLE_NONE},
    {NODE_NATIVE_IMPORT_DYNAMIC, 0, 1, {ROLE_NATIVE_FUNCTIONS}, 1, ROLE_NONE},
    {NODE_CASE, 1, kNoBound, {ROLE_NATIVE_FUNCTION}, 1, ROLE_NONE},
    {NODE_NATIVE_FUNCTION, 3, 3, {ROLE_TYPE, ROLE_CONVENTION, ROLE_NATIVE_PARAMS_OPT}, 3, ROLE_NONE},
    {NODE_LIST, 1, kNoBound, {ROLE_NATIVE_PARAM}, 1, ROLE_NONE},
    {NODE_LIST, 1, 1, {ROLE_NATIVE_PARAM_NAME_OPT}, 1, ROLE_NONE},
    {NODE_LIST, 0, 0, {}, 0, ROLE_NONE},
    {NODE_DECLARE, 1, 1, {ROLE_DECLARED}, 1, ROLE_NONE},
    {NODE_USING, 1, kNoBound, {ROLE_QUALIFIED}, 1, ROLE_NONE},
    {NODE_STRING, 0, 1, {ROLE_QUALIFIED}, 1, ROLE_NONE},
    {NODE_FILE, 0, 0, {}, 0, ROLE_TOP_LEVEL},
    {NODE_LIST, 1, kNoBound, {ROLE_EXPR}, 1, ROLE_NONE},
    {NODE_LIST, 1, kNoBound, {ROLE_TYPE}, 1, ROLE_NONE},
};

constexpr uint64_t bit(ShapeId s) { return uint64_t(1) << s; }

constexpr uint64_t kExpressions = bit(S_NAME) | bit(S_BOOLEAN) | bit(S_STRING) | bit(S_CHAR) | bit(S_INTEGER) |
                                  bit(S_FLOAT) | bit(S_ARRAY_LITERAL) | bit(S_CONDITIONAL) | bit(S_CAST) |
                                  bit(S_CALL) | bit(S_OPERATOR) | bit(S_TEMPLATE_TYPE) | bit(S_ARRAY) |
                                  bit(S_ANONYMOUS_CLASS) | bit(S_WRAPPED);
// A type is a name, a generic type, an array type or a dotted name.
constexpr uint64_t kTypes = bit(S_NAME) | bit(S_TEMPLATE_TYPE) | bit(S_ARRAY) | bit(S_OPERATOR);
constexpr uint64_t kStatements =
    kExpressions | bit(S_EMPTY) | bit(S_BLOCK) | bit(S_IF) | bit(S_FOR) | bit(S_WHILE) | bit(S_DO) |
    bit(S_SWITCH) | bit(S_TRY) | bit(S_SYNCHRONIZED) | bit(S_SYNCHRONIZED_READ) | bit(S_SYNCHRONIZED_WRITE) |
    bit(S_VARIABLE) | bit(S_METHOD) | bit(S_CLASS) | bit(S_TEMPLATE_CLASS) | bit(S_BREAK) | bit(S_CONTINUE) |
    bit(S_RETURN) | bit(S_THROW);
constexpr uint64_t kMembers = bit(S_METHOD) | bit(S_OPERATOR_METHOD) | bit(S_CLASS) | bit(S_TEMPLATE_CLASS) |
                              bit(S_NATIVE_IMPORT) | bit(S_NATIVE_IMPORT_DYNAMIC) | bit(S_VARIABLE);
constexpr uint64_t kTopLevel = kExpressions | bit(S_DECLARE) | bit(S_METHOD) | bit(S_USING) | bit(S_FILE) |
                               bit(S_NATIVE_IMPORT) | bit(S_NATIVE_IMPORT_DYNAMIC) | bit(S_CLASS) |
                               bit(S_TEMPLATE_CLASS) | bit(S_VARIABLE);

struct RoleEntry {
    uint64_t shapes;
    bool takesEmpty;
    bool list;  // heads a list: its extra entries are the list's further items
};

constexpr RoleEntry kRoles[ROLE_COUNT] = {
    /* NONE */ {0, false, false},
    /* ROOT */ {bit(S_FILE), true, false},
    /* EXPR */ {kExpressions, false, false},
    /* EXPR_OPT */ {kExpressions, true, false},
    /* EXPRS_OPT */ {kExpressions, true, true},
    /* TYPE */ {kTypes, false, false},
    /* TYPE_OPT */ {kTypes, true, false},
    /* TYPES */ {bit(S_TYPES), false, false},
    /* BASE_OPT */ {kTypes | bit(S_TYPES), true, false},
    /* ARGS */ {bit(S_ARGS), false, false},
    /* CALL */ {bit(S_CALL), false, false},
    /* STATEMENTS */ {kStatements, false, true},
    /* STATEMENTS_OPT */ {kStatements, true, true},
    /* BODY */ {kStatements, false, false},
    /* FOR_INIT */ {kExpressions | bit(S_EMPTY) | bit(S_VARIABLE), false, true},
    /* CASES_OPT */ {bit(S_CASE_LIST), true, false},
    /* CASE_CLAUSE */ {bit(S_CASE_CLAUSE), false, false},
    /* CATCHES_OPT */ {bit(S_CATCH_LIST), true, false},
    /* CATCH */ {bit(S_CATCH), false, false},
    /* DECLARATORS */ {bit(S_DECLARATORS), false, false},
    /* DECLARATOR */ {bit(S_DECLARATOR), false, false},
    /* PARAMS_OPT */ {bit(S_PARAMS), true, false},
    /* PARAM */ {bit(S_PARAM), false, false},
    /* MEMBERS_OPT */ {kMembers, true, true},
    /* EMPTY */ {bit(S_EMPTY), false, false},
    /* NATIVE_FUNCTIONS */ {bit(S_NATIVE_FUNCTIONS), false, false},
    /* NATIVE_FUNCTION */ {bit(S_NATIVE_FUNCTION), false, false},
    /* CONVENTION */ {bit(S_STRING), false, false},
    /* NATIVE_PARAMS_OPT */ {bit(S_NATIVE_PARAMS), true, false},
    /* NATIVE_PARAM */ {bit(S_NATIVE_PARAM), false, false},
    /* NATIVE_PARAM_NAME_OPT */ {bit(S_NATIVE_PARAM_NAME), true, false},
    /* DECLARED */ {bit(S_CLASS) | bit(S_TEMPLATE_CLASS), false, false},
    /* QUALIFIED */ {bit(S_QUALIFIED), false, false},
    /* TOP_LEVEL */ {kTopLevel, false, true},
};

// Node types are below 128; each role holds at most one shape per type.
constexpr uint32_t kTypeLimit = 128;

constexpr auto kShapeByRole = [] {
    std::array<std::array<uint8_t, kTypeLimit>, ROLE_COUNT> t{};
    for (auto& row : t)
        for (auto& cell : row) cell = S_COUNT;
    for (uint32_t r = 0; r < ROLE_COUNT; ++r)
        for (uint32_t s = 0; s < S_COUNT; ++s)
            if (kRoles[r].shapes >> s & 1) t[r][kShapes[s].type] = uint8_t(s);
    return t;
}();

// No role may hold two shapes of one type: the type alone must tell which.
constexpr bool oneShapePerType() {
    for (uint32_t r = 0; r < ROLE_COUNT; ++r)
        for (uint32_t s = 0; s < S_COUNT; ++s)
            for (uint32_t u = s + 1; u < S_COUNT; ++u)
                if ((kRoles[r].shapes >> s & 1) && (kRoles[r].shapes >> u & 1) && kShapes[s].type == kShapes[u].type)
                    return false;
    return true;
}
static_assert(oneShapePerType());

}  // namespace

bool astRoleTakesEmpty(AstRole role) { return role < ROLE_COUNT && kRoles[role].takesEmpty; }

const AstShape* astShapeIn(AstRole role, uint32_t type) {
    if (role >= ROLE_COUNT || type >= kTypeLimit) return nullptr;
    const uint8_t s = kShapeByRole[role][type];
    return s < S_COUNT ? &kShapes[s] : nullptr;
}

bool astCountsFit(AstRole role, const AstShape& shape, uint64_t children, uint64_t extraCount, AstRole& extras) {
    if (children < shape.minChildren || children > shape.maxChildren) return false;
    extras = role < ROLE_COUNT && kRoles[role].list ? role : shape.ownExtras;
    return extraCount == 0 || extras != ROLE_NONE;
}

AstRole astChildRole(const AstShape& shape, uint64_t i, uint64_t count) {
    if (shape.lastChild != ROLE_NONE && i + 1 == count) return shape.lastChild;
    if (shape.roleCount == 0) return ROLE_NONE;
    return shape.childRoles[i < shape.roleCount ? i : shape.roleCount - 1];
}
