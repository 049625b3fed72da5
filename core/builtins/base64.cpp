// Base64: three static conversions between byte arrays and Base64 text.  The
// rows' order is the runtime's: its Base64 natives sit at static positions
// 0 to 2.  Each byte[] is a type object of its own (the frame makes one per
// use), so no two methods share an array type.
#include "builtindecls.h"

namespace {

constexpr uint8_t SF = kStatic | kFinal;
constexpr BuiltinType T_BYTES = arrayType(T_BYTE);

const BuiltinMethodRow kBase64Methods[] = {
    {"encodeToString", T_STRING, {{T_BYTES, "v"}, {T_BOOL, "warp"}}, SF},
    {"encodeToString", T_STRING, {{T_BYTES, "v"}, {T_INT, "pos"}, {T_INT, "len"}, {T_BOOL, "warp"}}, SF},
    // The text parameter is called `pos`, like the index of the form above.
    {"decodeString", T_BYTES, {{T_STRING, "pos"}}, SF},
};

}  // namespace

void declareBase64Members(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareBuiltinMethods(context, cls, kBase64Methods);
}
