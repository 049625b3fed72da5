// Pattern: a compiled regular expression of the pattern library the runtime
// links, with its nested result class.  The 40 int constants are that
// library's option bits under the same names, duplicates included, and take
// static field positions 0 to 39 in this order, the runtime's order.  The
// constructors and Compile take compile options; match and test take match
// options only.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_PATTERN{&builtinPatternClass};
constexpr BuiltinType T_RESULT{&builtinPatternResultClass};

const BuiltinIntConstant kPatternOptions[] = {
    {"CASELESS", 0x1},
    {"MULTILINE", 0x2},
    {"DOTALL", 0x4},
    {"EXTENDED", 0x8},
    {"ANCHORED", 0x10},
    {"DOLLAR_ENDONLY", 0x20},
    {"EXTRA", 0x40},
    {"NOTBOL", 0x80},
    {"NOTEOL", 0x100},
    {"UNGREEDY", 0x200},
    {"NOTEMPTY", 0x400},
    {"UTF8", 0x800},
    {"UTF16", 0x800},
    {"UTF32", 0x800},
    {"NO_AUTO_CAPTURE", 0x1000},
    {"NO_UTF8_CHECK", 0x2000},
    {"NO_UTF16_CHECK", 0x2000},
    {"NO_UTF32_CHECK", 0x2000},
    {"AUTO_CALLOUT", 0x4000},
    {"PARTIAL_SOFT", 0x8000},
    {"PARTIAL", 0x8000},
    {"NEVER_UTF", 0x10000},
    {"DFA_SHORTEST", 0x10000},
    {"NO_AUTO_POSSESS", 0x20000},
    {"DFA_RESTART", 0x20000},
    {"FIRSTLINE", 0x40000},
    {"DUPNAMES", 0x80000},
    {"NEWLINE_CR", 0x100000},
    {"NEWLINE_LF", 0x200000},
    {"NEWLINE_CRLF", 0x300000},
    {"NEWLINE_ANY", 0x400000},
    {"NEWLINE_ANYCRLF", 0x500000},
    {"BSR_ANYCRLF", 0x800000},
    {"BSR_UNICODE", 0x1000000},
    {"JAVASCRIPT_COMPAT", 0x2000000},
    {"NO_START_OPTIMIZE", 0x4000000},
    {"NO_START_OPTIMISE", 0x4000000},
    {"PARTIAL_HARD", 0x8000000},
    {"NOTEMPTY_ATSTART", 0x10000000},
    {"UCP", 0x20000000},
};

// Instance 0 to 3: the two constructors, match, finalize; static 0 to 2:
// the two Compile forms and test (subject first, pattern second).
const BuiltinMethodRow kPatternMethods[] = {
    {"Pattern", T_VOID, {{T_STRING, "regx"}}},
    {"Pattern", T_VOID, {{T_STRING, "regx"}, {T_INT, "option"}}},
    {"Compile", T_PATTERN, {{T_STRING, "regx"}}, kStatic},
    {"Compile", T_PATTERN, {{T_STRING, "regx"}, {T_INT, "option"}}, kStatic},
    {"match", T_RESULT, {{T_STRING, "text"}, {T_INT, "options"}}},
    {"test", T_BOOL, {{T_STRING, "text"}, {T_STRING, "regex"}, {T_INT, "options"}, {T_BOOL, "bFullMatch"}}, kStatic},
    {"finalize", T_VOID, {}},
};

const BuiltinMethodRow kPatternResultMethods[] = {
    {"get", T_RESULT, {{T_INT, "index"}}},
    {"start", T_INT, {}},
    {"end", T_INT, {}},
    {"length", T_INT, {}},
    {"errorCode", T_INT, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

// Result is made and declared before Pattern's own members: match names it.
ObjectHandle<ClassObject> declarePatternClass(CompileContext* context) {
    ObjectHandle<ClassObject> pattern = createBuiltinClass(BUILTIN_PATTERN, 0);
    ObjectHandle<ClassObject> result = declarePatternResultClass(pattern, context);
    declarePatternMembers(context, pattern);
    declareBuiltinClassToContext(context, pattern, result);
    return pattern;
}

ObjectHandle<ClassObject> declarePatternResultClass(const ObjectHandle<ClassObject>& pattern,
                                                    CompileContext* context) {
    ObjectHandle<ClassObject> result = createBuiltinClass(BUILTIN_PATTERN_RESULT, 0);
    // The owner, recorded before the members, makes the full name
    // "/Pattern/Result", the runtime's path of the class.
    result->setResult(IRResult(ObjectHandle<IRObject>(pattern)));
    declarePatternResultMembers(context, result);
    return result;
}

void declarePatternMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    if (cls.empty()) return;
    addBuiltinField(cls, "obj", T_LONG);
    declareIntConstants(context, cls, kPatternOptions);
    declareBuiltinMethods(context, cls, kPatternMethods);
    cls->setName(nystl::nystring("Pattern"));
}

void declarePatternResultMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    if (cls.empty()) return;
    addBuiltinField(cls, "obj", T_LONG);
    declareBuiltinMethods(context, cls, kPatternResultMethods);
    cls->setName(nystl::nystring("Result"));
}
