// The built-in interfaces whose methods a built-in class redeclares with
// natives: StreamSocket over Stream, NativeAsyncInput over AsyncInput and
// NativeAsyncOutput over AsyncOutput.  A redeclaration takes the inherited
// method's place (and so its instance position) only with the very same
// name and signature, so the interface and the class read their rows from
// this one table.
#pragma once

#include <array>
#include <string_view>

#include "builtinframe.h"

namespace interfacerows {

constexpr BuiltinType BYTES = arrayType(T_BYTE);
constexpr BuiltinType ASYNC_INPUT{&builtinAsyncInputClass};
constexpr BuiltinType ASYNC_OUTPUT{&builtinAsyncOutputClass};
constexpr NativeEntry ABSTRACT = NativeEntry::None;

// Stream: instance positions 0 to 6.
inline constexpr BuiltinMethodRow kStream[] = {
    {"read", T_INT, {{BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}, 0, ABSTRACT},
    {"write", T_INT, {{BYTES, "buffer"}, {T_INT, "pos"}, {T_INT, "length"}}, 0, ABSTRACT},
    {"seek", T_LONG, {{T_INT, "type"}, {T_LONG, "pos"}}, 0, ABSTRACT},
    {"getPosition", T_LONG, {}, 0, ABSTRACT},
    {"length", T_LONG, {}, 0, ABSTRACT},
    {"available", T_LONG, {{T_BOOL, "bwait"}}, 0, ABSTRACT},
    {"close", T_VOID, {}, 0, ABSTRACT},
};

// AsyncInput: the runtime calls a program's implementation by these
// positions (notify 0 to inactiveTimeoutVerify 4).
inline constexpr BuiltinMethodRow kAsyncInput[] = {
    {"notify",
     T_VOID,
     {{ASYNC_OUTPUT, "output"},
      {T_INT, "type"},
      {T_LONG, "distBind"},
      {T_BOOL, "bSuccessed"},
      {T_LONG, "context"},
      {T_INT, "processLength"}},
     0,
     ABSTRACT},
    {"newInstance",
     T_BOOL,
     {{ASYNC_OUTPUT, "output"}, {T_INT, "type"}, {T_LONG, "distBind"}, {T_LONG, "context"}},
     0,
     ABSTRACT},
    {"dataArrives",
     T_BOOL,
     {{ASYNC_OUTPUT, "output"}, {T_LONG, "context"}, {BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}},
     0,
     ABSTRACT},
    {"deleteInstance", T_BOOL, {{ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}, 0, ABSTRACT},
    {"inactiveTimeoutVerify", T_BOOL, {{ASYNC_OUTPUT, "output"}, {T_LONG, "context"}}, 0, ABSTRACT},
};

// AsyncOutput: called by position too (dataDeparture 0 to releaseContext 5).
// The port of newInstance is the int `ip`.
inline constexpr BuiltinMethodRow kAsyncOutput[] = {
    {"dataDeparture",
     T_BOOL,
     {{ASYNC_INPUT, "input"},
      {T_LONG, "context"},
      {T_LONG, "distBind"},
      {BYTES, "data"},
      {T_INT, "offset"},
      {T_INT, "length"}},
     0,
     ABSTRACT},
    {"deleteInstance", T_VOID, {{ASYNC_INPUT, "input"}, {T_LONG, "context"}}, 0, ABSTRACT},
    {"newInstance", T_LONG, {{ASYNC_INPUT, "input"}, {T_STRING, "host"}, {T_INT, "ip"}, {T_LONG, "distBind"}}, 0,
     ABSTRACT},
    {"getInstanceId", T_LONG, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"cloneContext", T_LONG, {{T_LONG, "context"}}, 0, ABSTRACT},
    {"releaseContext", T_VOID, {{T_LONG, "context"}}, 0, ABSTRACT},
};

}  // namespace interfacerows

// The interface's rows, each with a native entry of its own except the one
// named `keptAbstract`, followed by the class's own rows.
template <size_t N, size_t M>
constexpr std::array<BuiltinMethodRow, N + M> redeclareWithNatives(const BuiltinMethodRow (&inherited)[N],
                                                                   const BuiltinMethodRow (&own)[M],
                                                                   std::string_view keptAbstract = {}) {
    std::array<BuiltinMethodRow, N + M> rows{};
    for (size_t i = 0; i < N; ++i) {
        rows[i] = inherited[i];
        rows[i].entry = keptAbstract == inherited[i].name ? NativeEntry::None : NativeEntry::Own;
    }
    for (size_t i = 0; i < M; ++i) rows[N + i] = own[i];
    return rows;
}
