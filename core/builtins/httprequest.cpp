// HttpRequest: HTTP client requests.  Six proxy-type constants (the
// numbers the transfer library takes, so 2 and 3 have no name), then 21
// natives: `post`, `setProxy` and `removeField` are static and numbered in
// the static table (0 to 2), so they leave the instance count alone and
// `setCookie` follows the fourth `putField` as instance 6.  Unlike the other
// library classes, the constructor's result type is the class itself.
#include "builtindecls.h"

namespace {

constexpr BuiltinType T_BYTES = arrayType(T_BYTE);
constexpr BuiltinType T_STREAM{&builtinStreamClass};
constexpr BuiltinType T_HTTP_REQUEST{&builtinHttpRequestClass};

const BuiltinMethodRow kHttpRequestMethods[] = {
    {"HttpRequest", T_HTTP_REQUEST, {}},
    {"get", T_BOOL, {{T_STRING, "url"}, {T_INT, "connectTimeout"}, {T_BOOL, "bsec"}}},
    {"post", T_BOOL, {{T_STRING, "url"}, {T_INT, "connectTimeout"}, {T_BOOL, "bsec"}}, kStatic},
    {"setProxy",
     T_BOOL,
     {{T_STRING, "url"}, {T_INT, "port"}, {T_INT, "optionType"}, {T_STRING, "user"}, {T_STRING, "pass"}},
     kStatic},
    {"putField", T_BOOL, {{T_STRING, "name"}, {T_STRING, "alias"}, {T_STRING, "fieldType"}, {T_STRING, "path"}}},
    {"putField", T_BOOL, {{T_STRING, "name"}, {T_STRING, "fieldName"}, {T_STRING, "fieldType"}, {T_BYTES, "data"}}},
    {"putField", T_BOOL, {{T_STRING, "name"}, {T_STRING, "value"}}},
    {"putField", T_BOOL, {{T_STRING, "name"}, {T_STRING, "fieldName"}, {T_STRING, "fieldType"}, {T_STREAM, "stream"}}},
    {"removeField", T_BOOL, {{T_STRING, "text"}}, kStatic},
    {"setCookie", T_BOOL, {{T_STRING, "cookie"}}},
    {"setCookieInputFile", T_BOOL, {{T_STRING, "filepath"}}},
    {"setCookieOutputFile", T_BOOL, {{T_STRING, "filepath"}}},
    {"setUserAgent", T_BOOL, {{T_STRING, "agent"}}},
    {"putHeader", T_BOOL, {{T_STRING, "header"}}},
    {"removeHeader", T_BOOL, {{T_STRING, "header"}}},
    {"getResponseCode", T_INT, {}},
    {"available", T_LONG, {{T_BOOL, "bWait"}}},
    {"getLength", T_LONG, {}},
    {"readData", T_LONG, {{T_BYTES, "buffer"}, {T_INT, "offset"}, {T_INT, "length"}}},
    {"reset", T_BOOL, {}},
    {"finalize", T_VOID, {}},
};

}  // namespace

void declareHttpRequestMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    addBuiltinField(cls, "obj", T_LONG);
    declareIntConstant(context, cls, "PROXY_HTTP", 0);
    declareIntConstant(context, cls, "PROXY_HTTP_10", 1);
    declareIntConstant(context, cls, "PROXY_SOCKS4", 4);
    declareIntConstant(context, cls, "PROXY_SOCKS5", 5);
    declareIntConstant(context, cls, "PROXY_SOCKS4A", 6);
    declareIntConstant(context, cls, "PROXY_HTTP_SOCKS5_HOSTNAME", 7);
    declareBuiltinMethods(context, cls, kHttpRequestMethods);
}
