// The natives of HttpRequest: each object keeps an nyHttpRequest in field
// 0, in synchronous mode, so `get` and `post` return when the transfer has
// ended, and the body they received stays readable through `readData`.
//
// `post`, `setProxy` and `removeField` are static methods that work on a
// request: called through an HttpRequest object, that object is the current
// one.  The natives take the request only from an instance of HttpRequest
// (or of a class derived from it); from anything else, a class or another
// program object whose field 0 means something else, they raise "args is
// invalid".
#include <new>

#include "array.h"
#include "context.h"
#include "internalstream.h"
#include "nativerecord.h"
#include "netnatives.h"
#include "nyhttprequest.h"
#include "stringtext.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

using nystl::nyHttpRequest;

// The request of the current object, or null when there is none; `text`
// is raised then, or "args is invalid" when the current object is not an
// HttpRequest at all.
nyHttpRequest* requestOr(Context* ctx, ValueSlot* self, const char* text) {
    bool isRequest = false;
    auto* request = static_cast<nyHttpRequest*>(
        builtinRecordOf(ctx, self, ctx->runtime->httpRequestClass, "/HttpRequest", &isRequest));
    if (request == nullptr) ctx->raiseIllegalArgumentText(isRequest ? text : "args is invalid");
    return request;
}

// The request for a native that answers without one (0 or false).
nyHttpRequest* requestOf(const ValueSlot* self) { return peerRecord<nyHttpRequest>(self, 0); }

// A fresh request: synchronous, without listener.
nyHttpRequest* newRequest() {
    auto* request = new (std::nothrow) nyHttpRequest;
    if (request != nullptr) request->setAsync(false, nullptr);
    return request;
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyHttpRequest* request = newRequest();
    if (request == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    delete takePeerRecordOf<nyHttpRequest>(self, 0);
    if (!setPeerRecord(self, 0, request)) {
        delete request;
        return;
    }
    if (result && self) result->assign(*self);
}

// ---- transfers ----------------------------------------------------------------------------------

void transfer(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result, bool post) {
    nyHttpRequest* request = requestOr(ctx, self, "url is nilptr");
    if (request == nullptr) return;
    TextArg url = argCText(argument(args, argc, 0));
    if (url.nil()) {
        ctx->raiseIllegalArgumentText("url is nilptr");
        return;
    }
    request->setTimeout(int64_t(argInt(argument(args, argc, 1))));
    bool insecure = argBool(argument(args, argc, 2));
    bool ok = request->open();
    if (ok) ok = post ? request->post(url.data, insecure, nullptr, 0, false) : request->get(url.data, insecure);
    // The synchronous transfer has ended here: its own result decides.
    ok = ok && request->lastResult() == 0;
    if (result) result->setBool(ok);
}

void get(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    transfer(ctx, self, args, argc, result, false);
}

void post(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    transfer(ctx, self, args, argc, result, true);
}

void setProxy(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyHttpRequest* request = requestOr(ctx, self, "host is nilptr");
    if (request == nullptr) return;
    TextArg url = argCText(argument(args, argc, 0));
    if (url.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    TextArg user = argCText(argument(args, argc, 3));
    TextArg pass = argCText(argument(args, argc, 4));
    if (!pass.nil() && user.nil()) {
        ctx->raiseIllegalArgumentText("invalid args");
        return;
    }
    bool ok = request->setProxy(url.data, uint16_t(argInt(argument(args, argc, 1))), argInt(argument(args, argc, 2)),
                                user.data, pass.data);
    if (result) result->setBool(ok);
}

// ---- fields and parts -----------------------------------------------------------------------------

// The texts of the first n arguments, or false with "args is invalid"
// raised when the request or one of them is missing.
template <int N>
nyHttpRequest* fieldArguments(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, TextArg (&texts)[N]) {
    nyHttpRequest* request = requestOr(ctx, self, "args is invalid");
    if (request == nullptr) return nullptr;
    for (int i = 0; i < N; ++i) {
        texts[i] = argCText(argument(args, argc, i));
        if (texts[i].nil()) {
            ctx->raiseIllegalArgumentText("args is invalid");
            return nullptr;
        }
    }
    return request;
}

// A file part announced under `alias`; false when the file cannot be opened.
void putFileField(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg texts[4];  // name, alias, fieldType (not used), path
    nyHttpRequest* request = fieldArguments(ctx, self, args, argc, texts);
    if (request == nullptr) return;
    bool ok = request->putFileField(texts[0].data, texts[3].data, texts[1].data);
    if (result) result->setBool(ok);
}

// Hands the bytes to the request as a part announced by the last component
// of fieldName.
void putBytesPart(nyHttpRequest* request, const char* name, const char* fieldName, nystl::nyByteStream* bytes,
                  ValueSlot* result) {
    bytes->seek(0, 0);
    bool ok = request->adoptStreamPart(name, fieldName, bytes, 0);
    if (result) result->setBool(ok);
}

// Appends the bytes to the stream; false, with the stream deleted and
// OutOfMemoryException raised, when there is no room for them.
bool appendBytes(Context* ctx, nystl::nyByteStream*& bytes, const uint8_t* from, uint64_t size) {
    try {
        for (uint64_t done = 0; done < size;) {
            uint32_t step = size - done < 0x40000000u ? uint32_t(size - done) : 0x40000000u;
            bytes->write(from + done, step);
            done += step;
        }
        return true;
    } catch (const std::bad_alloc&) {
        delete bytes;
        bytes = nullptr;
        ctx->raiseOutOfMemory();
        return false;
    }
}

nystl::nyByteStream* newByteStream(Context* ctx) {
    auto* bytes = new (std::nothrow) nystl::nyByteStream;
    if (bytes == nullptr) ctx->raiseOutOfMemory();
    return bytes;
}

// A part holding a copy of the whole array.
void putDataField(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg texts[3];  // name, fieldName, fieldType (not used)
    nyHttpRequest* request = fieldArguments(ctx, self, args, argc, texts);
    if (request == nullptr) return;
    Array* data = argArray(argument(args, argc, 3));
    if (data == nullptr) {
        ctx->raiseIllegalArgumentText("args is invalid");
        return;
    }
    nystl::nyByteStream* bytes = newByteStream(ctx);
    if (bytes == nullptr) return;
    uint64_t size = arrayLength(data) * Array::elementSize(data->type);
    const auto* from = static_cast<const uint8_t*>(data->data);
    if (from != nullptr && !appendBytes(ctx, bytes, from, size)) return;
    putBytesPart(request, texts[0].data, texts[1].data, bytes, result);
}

void putTextField(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg texts[2];  // name, value
    nyHttpRequest* request = fieldArguments(ctx, self, args, argc, texts);
    if (request == nullptr) return;
    bool ok = request->putField(texts[0].data, texts[1].data);
    if (result) result->setBool(ok);
}

// The program's Stream is read to its end, through its own read method, into
// a part in memory: the request keeps no reference to the program object.
void putStreamField(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg texts[3];  // name, fieldName, fieldType (not used)
    nyHttpRequest* request = fieldArguments(ctx, self, args, argc, texts);
    if (request == nullptr) return;
    const ValueSlot& stream = argument(args, argc, 3);
    if (stream.object() == nullptr) {
        ctx->raiseIllegalArgumentText("args is invalid");
        return;
    }
    nystl::nyByteStream* bytes = newByteStream(ctx);
    if (bytes == nullptr) return;
    {
        InternalStream source;
        source.init(stream, ctx);
        constexpr uint32_t kStep = 65536;
        uint8_t* buffer = new (std::nothrow) uint8_t[kStep];
        if (buffer == nullptr) {
            delete bytes;
            ctx->raiseOutOfMemory();
            return;
        }
        bool kept = true;
        while (kept) {
            uint32_t n = source.read(buffer, kStep);
            // 0 ends the stream; so does a negative count (read as a large
            // unsigned one) or an exception the read raised.
            if (n == 0 || n > kStep || ctx->unwinding) break;
            kept = appendBytes(ctx, bytes, buffer, n);
        }
        delete[] buffer;
        if (!kept) return;
        if (ctx->unwinding) {
            delete bytes;
            return;
        }
    }
    putBytesPart(request, texts[0].data, texts[1].data, bytes, result);
}

// The text field of that name, or else the part of that name; false when
// there is neither.
void removeField(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg texts[1];
    nyHttpRequest* request = fieldArguments(ctx, self, args, argc, texts);
    if (request == nullptr) return;
    bool removed = request->removeField(texts[0].data) || request->removeStreamField(texts[0].data);
    if (result) result->setBool(removed);
}

// ---- text settings ------------------------------------------------------------------------------

// The setter's text argument with its request, or null with "args is
// nilptr" raised.
nyHttpRequest* setterArgument(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, TextArg& text) {
    nyHttpRequest* request = requestOr(ctx, self, "args is nilptr");
    if (request == nullptr) return nullptr;
    text = argCText(argument(args, argc, 0));
    if (text.nil()) {
        ctx->raiseIllegalArgumentText("args is nilptr");
        return nullptr;
    }
    return request;
}

template <void (nyHttpRequest::*Set)(const char*)>
void setText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    nyHttpRequest* request = setterArgument(ctx, self, args, argc, text);
    if (request == nullptr) return;
    (request->*Set)(text.data);
    if (result) result->setBool(true);
}

// A header line holding CR or LF is refused (false).
template <bool (nyHttpRequest::*Change)(const char*)>
void changeHeader(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    nyHttpRequest* request = setterArgument(ctx, self, args, argc, text);
    if (request == nullptr) return;
    bool ok = (request->*Change)(text.data);
    if (result) result->setBool(ok);
}

// ---- results -------------------------------------------------------------------------------------

void getResponseCode(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyHttpRequest* request = requestOf(self);
    if (result) result->setInt(request != nullptr ? request->getResponseCode() : 0);
}

void available(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyHttpRequest* request = requestOf(self);
    if (result) result->setInt(request != nullptr ? request->available(argBool(argument(args, argc, 0))) : 0);
}

void getLength(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyHttpRequest* request = requestOf(self);
    if (result) result->setLong(request != nullptr ? request->getContentLength() : 0);
}

void readData(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    nyHttpRequest* request = requestOf(self);
    Array* buffer = argArray(argument(args, argc, 0));
    if (request == nullptr || buffer == nullptr) {
        ctx->raiseIllegalArgumentText("args is nilptr");
        return;
    }
    int64_t length = argInt(argument(args, argc, 2));
    uint8_t* bytes = transferBytes(ctx, buffer, argInt(argument(args, argc, 1)), length, RangeReport::PosAndLength);
    if (bytes == nullptr) return;
    if (result) result->setInt(int64_t(request->readData(bytes, uint32_t(length))));
}

// Back to the state after construction, synchronous again.
void reset(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    nyHttpRequest* request = requestOf(self);
    if (request != nullptr) {
        request->reset();
        request->setAsync(false, nullptr);
    }
    if (result) result->setBool(request != nullptr);
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    delete takePeerRecordOf<nyHttpRequest>(self, 0);
}

// Registrar order, the declaration's: constructor, get, post (static),
// setProxy (static), the four putField (path, data, value, stream),
// removeField (static), setCookie, setCookieInputFile, setCookieOutputFile,
// setUserAgent, putHeader, removeHeader, getResponseCode, available,
// getLength, readData, reset, finalize.
const NativeFunction kHttpRequestNatives[] = {
    construct,
    get,
    post,
    setProxy,
    putFileField,
    putDataField,
    putTextField,
    putStreamField,
    removeField,
    setText<&nyHttpRequest::setCookie>,
    setText<&nyHttpRequest::setCookieInputFile>,
    setText<&nyHttpRequest::setCookieOutputFile>,
    setText<&nyHttpRequest::setUserAgent>,
    changeHeader<&nyHttpRequest::putHeader>,
    changeHeader<&nyHttpRequest::removeHeader>,
    getResponseCode,
    available,
    getLength,
    readData,
    reset,
    finalize,
};

}  // namespace

const NativeFunction* httpRequestNatives(uint32_t* count) {
    *count = uint32_t(sizeof kHttpRequestNatives / sizeof kHttpRequestNatives[0]);
    return kHttpRequestNatives;
}

}  // namespace quarnvm
