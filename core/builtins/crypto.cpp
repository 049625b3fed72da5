// Crypto: MD5 and SHA-1 digests and RSA keys, all static and final natives
// over opaque long contexts (Init opens one, Close ends it).  The five
// padding codes are constants (static fields 0 to 4); the 23 methods take
// static positions 0 to 22.  The spellings are the runtime's: Md5Init and
// Md5Update but MD5Final, and "Encrypto"/"Decrypto".  SHA1Update takes its
// offset and length as long, the others as int.
#include "builtindecls.h"

namespace {

constexpr uint8_t SF = kStatic | kFinal;
constexpr BuiltinType T_BYTES = arrayType(T_BYTE);

const BuiltinMethodRow kCryptoMethods[] = {
    {"Md5Init", T_LONG, {}, SF},
    {"Md5Update", T_VOID, {{T_LONG, "v"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}}, SF},
    {"MD5Final", T_VOID, {{T_LONG, "v"}}, SF},
    {"MD5Get", T_BYTES, {{T_LONG, "v"}}, SF},
    {"MD5Close", T_VOID, {{T_LONG, "v"}}, SF},
    {"SHA1Init", T_LONG, {}, SF},
    {"SHA1Update", T_VOID, {{T_LONG, "v"}, {T_BYTES, "data"}, {T_LONG, "offset"}, {T_LONG, "length"}}, SF},
    {"SHA1Final", T_VOID, {{T_LONG, "v"}}, SF},
    {"SHA1Get", T_BYTES, {{T_LONG, "v"}}, SF},
    {"SHA1Close", T_VOID, {{T_LONG, "v"}}, SF},
    {"RSAInit", T_LONG, {}, SF},
    {"RSALoadFromPublicKey", T_BOOL, {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}}, SF},
    {"RSALoadFromPrivateKey", T_BOOL, {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}}, SF},
    {"RSACreate", T_BOOL, {{T_LONG, "h"}, {T_INT, "length"}}, SF},
    {"RSAPublicEncrypto",
     T_BYTES,
     {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}, {T_INT, "padding"}},
     SF},
    {"RSAPrivateDecrypto",
     T_BYTES,
     {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}, {T_INT, "padding"}},
     SF},
    {"RSAPrivateEncrypto",
     T_BYTES,
     {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}, {T_INT, "padding"}},
     SF},
    {"RSAPublicDecrypto",
     T_BYTES,
     {{T_LONG, "h"}, {T_BYTES, "data"}, {T_INT, "offset"}, {T_INT, "length"}, {T_INT, "padding"}},
     SF},
    {"RSAGetPrivateKey", T_BYTES, {{T_LONG, "h"}}, SF},
    {"RSAGetPublicKey", T_BYTES, {{T_LONG, "h"}}, SF},
    {"RSADecryptoMaxSize", T_INT, {{T_LONG, "h"}}, SF},
    {"RSAEncryptoMaxSize", T_INT, {{T_LONG, "h"}}, SF},
    {"RSAClose", T_VOID, {{T_LONG, "h"}}, SF},
};

}  // namespace

void declareCryptoMembers(CompileContext* context, const ObjectHandle<ClassObject>& cls) {
    declareIntConstant(context, cls, "NoPadding", 0);
    declareIntConstant(context, cls, "PKCS1Padding", 1);
    declareIntConstant(context, cls, "PKCS5Padding", 2);
    declareIntConstant(context, cls, "SSLV23Padding", 3);
    declareIntConstant(context, cls, "ZerosPadding", 4);
    declareBuiltinMethods(context, cls, kCryptoMethods);
}
