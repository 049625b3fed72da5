// String: the 74 methods of text values, 70 instance and 4 static.  The row
// order is the order of the runtime's list of String natives; the static rows
// are numbered in the static table and take no instance position, so
// `format` (static 0) stands between instance methods 48 and 49.
#include <iterator>

#include "builtindecls.h"

namespace {

// These four are compile-time values built from the element descriptor alone, so the table below
// can use them before any class is declared. The byte array serves as the constructors' input and
// as the result of both getBytes forms.
constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_CHARS = arrayType(T_CHAR);
constexpr BuiltinType T_STRINGS = arrayType(T_STRING);
// Only `format` takes this one: its values arrive as a single array after the format text, so the
// row has two parameters however many values a program formats.
constexpr BuiltinType T_OBJECTS = arrayType(T_OBJECT);

// A row's place decides its number, so moving, inserting or removing a row renumbers those after
// it. An instance position is the row index less the static rows above it: countChar is row 51
// with format and formatDate before it, hence instance 49; charAt is row 72 with three before it,
// hence 69. The eight "+" rows still take a position each, 12 to 19, although they share one
// entry. A SameAsPrevious row leans on the row directly above, so those eight must stay together
// with the byte form first.
const BuiltinMethodRow kStringMethods[] = {
    {"String", T_NONE, {{T_BYTES, "buffer"}}},
    {"String", T_NONE, {{T_BYTES, "buffer"}, {T_INT, "offset"}, {T_INT, "len"}}},
    {"String", T_NONE, {{T_BYTES, "buffer"}, {T_STRING, "charset"}}},
    {"String", T_NONE, {{T_BYTES, "buffer"}, {T_INT, "offset"}, {T_INT, "len"}, {T_STRING, "charset"}}},
    {"String", T_NONE, {{T_STRING, "buffer"}}},
    {"length", T_INT, {}},
    {"find", T_INT, {{T_STRING, "text"}}},
    {"find", T_INT, {{T_STRING, "text"}, {T_INT, "offset"}, {T_INT, "length"}}},
    {"substring", T_STRING, {{T_INT, "start"}, {T_INT, "end"}}},
    {"escape", T_STRING, {}},
    {"split", T_STRINGS, {{T_STRING, "text"}}},
    {"split", T_STRINGS, {{T_CHAR, "text"}}},
    // One native serves the eight "+" rows: it tells them apart by the
    // kind of its argument.
    {"+", T_STRING, {{T_BYTE, "buffer"}}},
    {"+", T_STRING, {{T_INT, "intvalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_CHAR, "charvalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_LONG, "longvalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_BOOL, "boolvalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_DOUBLE, "doublevalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_SHORT, "shortvalue"}}, 0, NativeEntry::SameAsPrevious},
    {"+", T_STRING, {{T_STRING, "text"}}, 0, NativeEntry::SameAsPrevious},
    {"startWith", T_BOOL, {{T_STRING, "text"}}},
    {"endWith", T_BOOL, {{T_STRING, "text"}}},
    {"indexOf", T_INT, {{T_STRING, "text"}, {T_INT, "offset"}}},
    {"indexOf", T_INT, {{T_CHAR, "charvalue"}, {T_INT, "offset"}}},
    {"indexOf", T_INT, {{T_STRING, "text"}}},
    {"indexOf", T_INT, {{T_CHAR, "charvalue"}}},
    {"lastIndexOf", T_INT, {{T_STRING, "text"}, {T_INT, "offset"}}},
    {"lastIndexOf", T_INT, {{T_STRING, "text"}}},
    {"lastIndexOf", T_INT, {{T_CHAR, "charvalue"}, {T_INT, "offset"}}},
    {"lastIndexOf", T_INT, {{T_CHAR, "text"}}},
    {"append", T_STRING, {{T_STRING, "text"}}},
    {"append", T_STRING, {{T_CHAR, "charvalue"}}},
    {"insert", T_STRING, {{T_INT, "offset"}, {T_STRING, "text"}}},
    {"insert", T_STRING, {{T_INT, "offset"}, {T_CHAR, "charvalue"}}},
    {"getBytes", T_BYTES, {}},
    {"getBytes", T_BYTES, {{T_STRING, "charset"}}},
    {"toCharArray", T_CHARS, {{T_BOOL, "bLittleEndian"}}},
    {"isDigit", T_BOOL, {}},
    {"parseLong", T_LONG, {}},
    {"parseHex", T_LONG, {}},
    {"parseInt", T_INT, {}},
    {"parseBool", T_BOOL, {}},
    {"parseDouble", T_DOUBLE, {}},
    {"replace", T_STRING, {{T_INT, "offset"}, {T_INT, "end"}, {T_STRING, "text"}}},
    {"replace", T_STRING, {{T_STRING, "findtext"}, {T_STRING, "replacetext"}}},
    {"lower", T_STRING, {}},
    {"upper", T_STRING, {}},
    {"equals", T_BOOL, {{T_STRING, "text"}}},
    {"equalsIgnoreCase", T_BOOL, {{T_STRING, "text"}}},
    {"format", T_STRING, {{T_STRING, "fmt"}, {T_OBJECTS, "args"}}, kStatic},
    {"formatDate", T_STRING, {{T_STRING, "fmt"}, {T_LONG, "millis"}}, kStatic},
    {"countChar", T_INT, {{T_CHAR, "charvalue"}}},
    {"countString", T_INT, {{T_STRING, "text"}}},
    {"countStringIgnoreCase", T_INT, {{T_STRING, "text"}}},
    {"appendPath", T_STRING, {{T_STRING, "text"}}},
    {"formatPath", T_STRING, {{T_STRING, "pathText"}, {T_BOOL, "bReslash"}}, kStatic},
    {"trim", T_STRING, {{T_BOOL, "bExt"}}},
    {"ltrim", T_STRING, {{T_BOOL, "bExt"}}},
    {"rtrim", T_STRING, {{T_BOOL, "bExt"}}},
    {"replaceExtension", T_STRING, {{T_STRING, "extsion"}}},
    {"removeExtension", T_STRING, {}},
    {"replaceFilenameAndExtension", T_STRING, {{T_STRING, "newname"}}},
    {"replaceFilename", T_STRING, {{T_STRING, "newfilename"}}},
    {"findExtension", T_STRING, {}},
    {"findFilenameAndExtension", T_STRING, {}},
    {"findFilename", T_STRING, {}},
    {"findPathFilename", T_STRING, {}},
    {"findVolume", T_STRING, {}},
    {"findVolumePath", T_STRING, {}},
    {"isDot", T_BOOL, {}},
    {"toRelativePath", T_STRING, {{T_STRING, "refpath"}, {T_BOOL, "correct_slash"}}},
    {"toAbsolutePath", T_STRING, {{T_STRING, "refpath"}}},
    {"charAt", T_CHAR, {{T_INT, "id"}}},
    {"fill", T_STRING, {{T_CHAR, "charvalue"}, {T_INT, "length"}}, kStatic},
};
// Stops the build when a row is added or dropped without changing the count. It checks the total
// only: two swapped rows, or a lost kStatic flag, still give 74 and compile, yet shift positions.
static_assert(std::size(kStringMethods) == 74);

}  // namespace

// String has no row in the registry. This function is reached through builtinMemberHooks, which
// declareBuiltinClasses fills before it calls declareBuiltinTypes. Unlike declarePatternMembers,
// it does not test for an empty handle, so the caller must pass a class that exists.
void declareStringMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    // The array itself is passed, not a pointer, so its length of 74 comes with its type. No field
    // is added first, since this class declares no peer field, unlike Process or StreamSocket.
    declareBuiltinMethods(context, cls, kStringMethods);
}
