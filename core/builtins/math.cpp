// Math: two double constants and 34 static numeric functions.  The constants'
// static indices (E 0, PI 1) and the methods' order are what the runtime's
// Math binding uses.
#include "builtindecls.h"

namespace {

// Every row passes these flags, so all the functions are called on the class and none takes an
// instance position.
constexpr uint8_t SF = kStatic | kFinal;

// Overloads are separate rows with positions of their own: abs is 0 for int, 1 for long and 2 for
// double, max is 17 to 19 and min 20 to 22 in the same type order. Sorting or grouping the rows
// differently would make the runtime's binding pick the wrong function; tanh, for example, has to
// stay at 6, between atan and atan2.
const BuiltinMethodRow kMathMethods[] = {
    {"abs", T_INT, {{T_INT, "v"}}, SF},
    {"abs", T_LONG, {{T_LONG, "v"}}, SF},
    {"abs", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"acos", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"asin", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"atan", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"tanh", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"atan2", T_DOUBLE, {{T_DOUBLE, "y"}, {T_DOUBLE, "x"}}, SF},
    {"cbrt", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"ceil", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"cos", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"cosh", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"exp", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"expm1", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"floor", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"floorDiv", T_INT, {{T_INT, "y"}, {T_INT, "v"}}, SF},
    {"floorDiv", T_LONG, {{T_LONG, "y"}, {T_LONG, "v"}}, SF},
    {"max", T_INT, {{T_INT, "v"}, {T_INT, "x"}}, SF},
    {"max", T_LONG, {{T_LONG, "v"}, {T_LONG, "x"}}, SF},
    {"max", T_DOUBLE, {{T_DOUBLE, "v"}, {T_DOUBLE, "x"}}, SF},
    {"min", T_INT, {{T_INT, "v"}, {T_INT, "x"}}, SF},
    {"min", T_LONG, {{T_LONG, "v"}, {T_LONG, "x"}}, SF},
    {"min", T_DOUBLE, {{T_DOUBLE, "v"}, {T_DOUBLE, "x"}}, SF},
    {"pow", T_DOUBLE, {{T_DOUBLE, "v"}, {T_DOUBLE, "x"}}, SF},
    {"sinh", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"log1p", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"log", T_DOUBLE, {{T_DOUBLE, "v"}}, SF},
    {"round", T_LONG, {{T_DOUBLE, "v"}}, SF},
    {"random", T_DOUBLE, {}, SF},
    {"isNan", T_BOOL, {{T_DOUBLE, "v"}}, SF},
    {"isINF", T_BOOL, {{T_DOUBLE, "v"}}, SF},
    {"longBitsToDouble", T_DOUBLE, {{T_LONG, "v"}}, SF},
    {"intBitsToDouble", T_DOUBLE, {{T_INT, "v"}}, SF},
    {"doubleBitsToLong", T_LONG, {{T_DOUBLE, "v"}}, SF},
};

}  // namespace

// The order of the two constant declarations fixes their static indices, so E must stay first and
// any further constant belongs after PI.
void declareMathMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    // The doubles nearest e and pi (bits 0x4005BF0A8B145769, 0x400921FB54442D18).
    declareDoubleConstant(context, cls, "E", 2.718281828459045);
    // Sixteen significant digits are enough here for the literal to round to exactly the double
    // given above; dropping digits could select a neighbouring value.
    declareDoubleConstant(context, cls, "PI", 3.141592653589793);
    declareBuiltinMethods(context, cls, kMathMethods);
}
