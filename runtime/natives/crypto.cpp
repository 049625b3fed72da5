// The natives of Crypto: 23 static functions over MD5 and SHA-1 contexts and
// RSA key holders that programs reach through long handles.
//
// A handle is never an address: each context is entered under a serial
// number in one table of live handles, with its family.  A value that is
// not in the table, or belongs to another family, counts as a nil handle,
// so a closed, invented or mixed-up handle raises NullPointerException
// instead of reading or freeing memory that is not a live context.  Serial
// numbers are not reused, so a closed handle stays dead even when a later
// context lands at the same address.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "nativeargs.h"
#include "nydigest.h"
#include "nyrsa.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// ---- live handles ------------------------------------------------------------------------------

enum class Family : uint8_t { Md5, Sha1, Rsa };

struct Md5Handle {
    nystl::md5_context context;
    uint8_t digest[16] = {};
};

struct Sha1Handle {
    nystl::sha1_context context;
    uint8_t digest[20] = {};
    // The context gives its block up in its final step; from then on neither
    // update nor final may touch it.
    bool finished = false;
};

struct RsaHandle {
    rsa_st* key = nullptr;
};

// The modulus above which a loaded key is refused: decoding and exporting
// such keys costs time and memory out of proportion to any real use.
constexpr int32_t kMaxModulusBytes = 16384 / 8;
// RSACreate's limit on the bits of a generated key.
constexpr int32_t kMaxGeneratedBits = 4096;
// PKCS #1 v1.5 padding takes 11 bytes of every block.
constexpr int32_t kPkcs1Overhead = 11;

struct LiveHandle {
    Family family;
    void* context;
};

// Kept for the whole process: handles that a program leaves open at exit
// stay reachable instead of being torn down under a thread still using them.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<int64_t, LiveHandle> live;
    int64_t lastSerial = 0;
};

HandleTable& handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

int64_t enter(Family family, void* context) {
    HandleTable& table = handles();
    std::lock_guard<std::mutex> hold(table.lock);
    int64_t serial = ++table.lastSerial;
    table.live.emplace(serial, LiveHandle{family, context});
    return serial;
}

// The live context of the family under the handle, or null.  Leave removes
// it from the table (its close), so that only one caller can ever free it.
void* find(int64_t handle, Family family, bool leave) {
    HandleTable& table = handles();
    std::lock_guard<std::mutex> hold(table.lock);
    auto it = table.live.find(handle);
    if (it == table.live.end() || it->second.family != family) return nullptr;
    void* context = it->second.context;
    if (leave) table.live.erase(it);
    return context;
}

// The context under the handle argument; raises NullPointerException and
// answers null for a nil, closed, unknown or other-family handle.
template <typename T>
T* guarded(Context* ctx, const ValueSlot& handle, Family family, bool leave = false) {
    auto* context = static_cast<T*>(find(argLong(handle), family, leave));
    if (context == nullptr) ctx->raiseNullPointer();
    return context;
}

template <typename T>
void answerHandle(Context* ctx, Family family, T* context, ValueSlot* result) {
    if (context == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    try {
        result->setLong(enter(family, context));
    } catch (const std::bad_alloc&) {
        delete context;
        ctx->raiseOutOfMemory();
    }
}

// ---- arguments and results ---------------------------------------------------------------------

// The bytes [offset, offset + length) of an array argument; raises for a nil
// array (NullPointerException) and for a range that is not inside it,
// negative offsets and lengths included (IndexOutOfBoundsException).
struct ByteRange {
    const uint8_t* data = nullptr;
    int32_t length = 0;
};

bool byteRange(Context* ctx, const ValueSlot& arrayArg, int32_t offset, int32_t length, ByteRange& range) {
    Array* array = argArray(arrayArg);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    if (!checkArrayRange(ctx, array, offset, length)) return false;
    // An empty array may have no storage; libraries are still handed an address.
    static const uint8_t kNothing = 0;
    const auto* base = static_cast<const uint8_t*>(array->arrayData());
    range.data = base != nullptr ? base + offset : &kNothing;
    range.length = length;
    return true;
}

// A new byte array holding a copy of the bytes, handed to the result.
void answerBytes(Context* ctx, const uint8_t* bytes, uint64_t count, ValueSlot* result) {
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (array->initFromBytes(ctx, VT_BYTE, bytes, count))
        result->setObjectRef(array);
    else
        ctx->raiseOutOfMemory();
    array->dropRootReference();
}

void raiseArgsError(Context* ctx) { ctx->raiseIllegalArgumentText("args error"); }

// ---- MD5 ---------------------------------------------------------------------------------------

void md5Init(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    auto* handle = new (std::nothrow) Md5Handle;
    if (handle != nullptr) nystl::md5_init(&handle->context);
    answerHandle(ctx, Family::Md5, handle, result);
}

void md5Update(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    auto* handle = guarded<Md5Handle>(ctx, args[0], Family::Md5);
    ByteRange range;
    if (handle == nullptr || !byteRange(ctx, args[1], argInt(args[2]), argInt(args[3]), range)) return;
    nystl::md5_update(&handle->context, range.data, uint32_t(range.length));
}

void md5Final(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    if (auto* handle = guarded<Md5Handle>(ctx, args[0], Family::Md5))
        nystl::md5_final(&handle->context, handle->digest);
}

void md5Get(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    if (auto* handle = guarded<Md5Handle>(ctx, args[0], Family::Md5))
        answerBytes(ctx, handle->digest, sizeof handle->digest, result);
}

void md5Close(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    delete guarded<Md5Handle>(ctx, args[0], Family::Md5, true);
}

// ---- SHA-1 -------------------------------------------------------------------------------------

void sha1Init(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    auto* handle = new (std::nothrow) Sha1Handle;
    if (handle != nullptr) {
        try {
            nystl::sha1_init(&handle->context);
        } catch (const std::bad_alloc&) {
            delete handle;
            handle = nullptr;
        }
    }
    answerHandle(ctx, Family::Sha1, handle, result);
}

// Offset and length come as longs and are taken as their low 32 bits.
void sha1Update(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    auto* handle = guarded<Sha1Handle>(ctx, args[0], Family::Sha1);
    ByteRange range;
    if (handle == nullptr || !byteRange(ctx, args[1], argInt(args[2]), argInt(args[3]), range)) return;
    if (!handle->finished) nystl::sha1_update(&handle->context, range.data, range.length);
}

// Nothing happens for a context already finished or grown past its limit.
void sha1Final(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    auto* handle = guarded<Sha1Handle>(ctx, args[0], Family::Sha1);
    if (handle == nullptr || handle->finished) return;
    if (nystl::sha1_final(&handle->context, handle->digest)) handle->finished = true;
}

void sha1Get(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    if (auto* handle = guarded<Sha1Handle>(ctx, args[0], Family::Sha1))
        answerBytes(ctx, handle->digest, sizeof handle->digest, result);
}

void sha1Close(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    auto* handle = guarded<Sha1Handle>(ctx, args[0], Family::Sha1, true);
    if (handle == nullptr) return;
    nystl::sha1_discard(&handle->context);
    delete handle;
}

// ---- RSA keys ----------------------------------------------------------------------------------

void rsaInit(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    answerHandle(ctx, Family::Rsa, new (std::nothrow) RsaHandle, result);
}

// Puts a new key in place of the holder's; a failed load or generation
// leaves the earlier key as it was.
bool replaceKey(RsaHandle* handle, rsa_st* key) {
    if (key == nullptr) return false;
    nystl::rsa_free(handle->key);
    handle->key = key;
    return true;
}

using KeyDecoder = rsa_st* (*)(const uint8_t*, int64_t);

template <KeyDecoder Decode>
void rsaLoad(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa);
    ByteRange range;
    if (handle == nullptr || !byteRange(ctx, args[1], argInt(args[2]), argInt(args[3]), range)) return;
    rsa_st* key = Decode(range.data, range.length);
    if (key != nullptr && nystl::rsa_size(key) > kMaxModulusBytes) {
        nystl::rsa_free(key);
        key = nullptr;
    }
    result->setBool(replaceKey(handle, key));
}

void rsaCreate(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa);
    if (handle == nullptr) return;
    int32_t bits = argInt(args[1]);
    if (bits > kMaxGeneratedBits) {
        ctx->raiseIllegalArgumentText("size too long");
        return;
    }
    result->setBool(replaceKey(handle, nystl::rsa_generate(bits)));
}

using KeyOperation = int32_t (*)(rsa_st*, const uint8_t*, int32_t, uint8_t*, int32_t);

// One of the four RSA operations on a range of bytes.  Its output is never
// longer than the modulus; an operation that fails or yields nothing, a
// holder without a key and a padding code RSA does not have are "args error".
template <KeyOperation Operate>
void rsaTransform(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa);
    ByteRange range;
    if (handle == nullptr || !byteRange(ctx, args[1], argInt(args[2]), argInt(args[3]), range)) return;
    int32_t size = nystl::rsa_size(handle->key);
    if (size <= 0) {
        raiseArgsError(ctx);
        return;
    }
    auto* output = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (output == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    int32_t produced = Operate(handle->key, range.data, range.length, output, argInt(args[4]));
    if (produced <= 0 || produced > size)
        raiseArgsError(ctx);
    else
        answerBytes(ctx, output, uint64_t(produced), result);
    std::free(output);
}

using KeyEncoder = int32_t (*)(rsa_st*, uint8_t*);

// The key in DER, in an area as large as the encoder says it needs.
template <KeyEncoder Encode>
void rsaExport(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa);
    if (handle == nullptr) return;
    int32_t needed = handle->key != nullptr ? Encode(handle->key, nullptr) : 0;
    if (needed <= 0) {
        raiseArgsError(ctx);
        return;
    }
    // The array takes the area over, with its spare element behind the bytes.
    auto* der = static_cast<uint8_t*>(std::malloc(size_t(needed) + 1));
    Array* array = der != nullptr ? ctx->runtime->newArray() : nullptr;
    if (array == nullptr) {
        std::free(der);
        ctx->raiseOutOfMemory();
        return;
    }
    int32_t written = Encode(handle->key, der);
    if (written != needed) {
        std::free(der);
        array->dropRootReference();
        raiseArgsError(ctx);
        return;
    }
    array->wrapBuffer(ctx, VT_BYTE, der, uint64_t(written));
    result->setObjectRef(array);
    array->dropRootReference();
}

// The two size questions answer 0 for a holder without a key.
void rsaDecryptMaxSize(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    if (auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa)) result->setInt(nystl::rsa_size(handle->key));
}

void rsaEncryptMaxSize(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa);
    if (handle == nullptr) return;
    int32_t size = nystl::rsa_size(handle->key);
    result->setInt(size > kPkcs1Overhead ? size - kPkcs1Overhead : 0);
}

void rsaClose(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot*) {
    auto* handle = guarded<RsaHandle>(ctx, args[0], Family::Rsa, true);
    if (handle == nullptr) return;
    nystl::rsa_free(handle->key);
    delete handle;
}

// Registrar order: the static methods in their declaration order.
const NativeFunction kCryptoNatives[] = {
    md5Init,
    md5Update,
    md5Final,
    md5Get,
    md5Close,
    sha1Init,
    sha1Update,
    sha1Final,
    sha1Get,
    sha1Close,
    rsaInit,
    rsaLoad<nystl::rsa_public_key_from_der>,
    rsaLoad<nystl::rsa_private_key_from_der>,
    rsaCreate,
    rsaTransform<nystl::rsa_public_encrypt>,
    rsaTransform<nystl::rsa_private_decrypt>,
    rsaTransform<nystl::rsa_private_encrypt>,
    rsaTransform<nystl::rsa_public_decrypt>,
    rsaExport<nystl::rsa_private_key_to_der>,
    rsaExport<nystl::rsa_public_key_to_der>,
    rsaDecryptMaxSize,
    rsaEncryptMaxSize,
    rsaClose,
};

}  // namespace

const NativeFunction* cryptoNatives(uint32_t* count) {
    *count = uint32_t(sizeof kCryptoNatives / sizeof kCryptoNatives[0]);
    return kCryptoNatives;
}

}  // namespace quarnvm
