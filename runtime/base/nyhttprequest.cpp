// Performs a single HTTP GET or POST at a time through libcurl, which is reached by way of a table
// of function pointers filled on first use. A caller opens a handle, puts fields, parts and
// headers, then calls get or post; these set the options, and startTransfer runs the transfer on
// the calling thread or on another one. During the transfer libcurl calls back into writeBody,
// readPart and progress, and finish marks the end. An asynchronous transfer without a listener
// lends libcurl's own buffer to readData and blocks until it is drained. The chunk, the cancel
// flag and changes of state are guarded by the mutex in lc, whose condition wakes both sides.
#define CURL_DISABLE_DEPRECATION 1
#include "nyhttprequest.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "nythreadpool.h"
#include "nythreadstart.h"

namespace nystl {

namespace {

// libcurl, and the twenty-odd libraries it needs in turn, are loaded by the
// first request rather than linked: loading and relocating them was most of
// the start-up of every program, also of the ones that never ask for a URL.
// Without the library no handle can be had and every request fails to open.
CURLcode refuseOption(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode refuseInfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLFORMcode refuseForm(curl_httppost**, curl_httppost**, ...) { return CURL_FORMADD_MEMORY; }

struct CurlCalls {
    CURL* (*easy_init)() = [] { return static_cast<CURL*>(nullptr); };
    void (*easy_cleanup)(CURL*) = [](CURL*) {};
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = refuseOption;
    CURLcode (*easy_perform)(CURL*) = [](CURL*) { return CURLE_FAILED_INIT; };
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = refuseInfo;
    curl_slist* (*slist_append)(curl_slist*, const char*) = [](curl_slist*, const char*) {
        return static_cast<curl_slist*>(nullptr);
    };
    void (*slist_free_all)(curl_slist*) = [](curl_slist*) {};
    CURLFORMcode (*formadd)(curl_httppost**, curl_httppost**, ...) = refuseForm;
    void (*formfree)(curl_httppost*) = [](curl_httppost*) {};
};

template <typename F>
bool bind(void* library, const char* name, F& to) {
    void* found = dlsym(library, name);
    if (found == nullptr) return false;
    to = reinterpret_cast<F>(found);
    return true;
}

// Binds into a second table and returns that one only when all nine symbols were found. The
// untouched table is returned otherwise, so real functions and refusing ones are never mixed.
CurlCalls loadCurl() {
    CurlCalls calls;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return calls;
    CurlCalls found;
    if (bind(library, "curl_easy_init", found.easy_init) && bind(library, "curl_easy_cleanup", found.easy_cleanup) &&
        bind(library, "curl_easy_setopt", found.easy_setopt) && bind(library, "curl_easy_perform", found.easy_perform) &&
        bind(library, "curl_easy_getinfo", found.easy_getinfo) &&
        bind(library, "curl_slist_append", found.slist_append) &&
        bind(library, "curl_slist_free_all", found.slist_free_all) && bind(library, "curl_formadd", found.formadd) &&
        bind(library, "curl_formfree", found.formfree)) {
        return found;
    }
    // Kept loaded: a half-bound library is never called.
    return calls;
}

// The static local is initialised once even when several threads make their first request
// together, and the table is constant afterwards, so it is read without a lock.
const CurlCalls& curl() {
    static const CurlCalls calls = loadCurl();
    return calls;
}

// A null text is stored as an empty one, which setCommonOptions takes as "not set".
void set_text(nystring& s, const char* text) { s.set_cstr(text ? text : ""); }

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Query-string form of a text: unreserved bytes stay, every other byte
// becomes %XX, so no field can add parameters or break the URL.  A '%' that
// already starts an escape (two hex digits follow) stays as it is, so a
// value the program encoded itself is not encoded twice.
void append_encoded(nystring& out, const nystring& in) {
    static const char hex[] = "0123456789ABCDEF";
    for (uint64_t i = 0; i < in.length; ++i) {
        unsigned char c = static_cast<unsigned char>(in.data[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        // The bound on i + 2 keeps the look-ahead inside the text. "a b%20%" becomes
        // "a%20b%20%25": the space is escaped, the existing escape stays, and the last '%' has no
        // two digits after it and is escaped itself.
        if (c == '%' && i + 2 < in.length && is_hex_digit(static_cast<unsigned char>(in.data[i + 1])) &&
            is_hex_digit(static_cast<unsigned char>(in.data[i + 2])))
            plain = true;
        if (plain) {
            out.append_len(reinterpret_cast<const char*>(&c), 1);
        } else {
            char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
            out.append_len(esc, 3);
        }
    }
}

// Returns a pointer into the given path, not a copy. "dir/a.txt" gives "a.txt", and a path ending
// in a separator gives an empty name.
const char* base_name(const char* path) {
    if (path == nullptr) return "";
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Form parts

HttpStreamPart::HttpStreamPart(const char* name, nyistream* s, int32_t lim)
    : stream(s), first(""), fileName(base_name(name)), ownsStream(false), limit(lim), bytesRead(0), ended(false) {}

// Without a name of its own the part is announced by the file's name.
HttpFilePart::HttpFilePart(const char* path, const char* name, int32_t lim)
    : HttpStreamPart(name != nullptr ? name : path, nullptr, lim) {
    // The base was given a null stream, and it stays null unless the file opens; putFileField
    // relies on that to detect failure. ownsStream is true exactly when there is an open stream to
    // close later.
    nyFileInputStream* f = new nyFileInputStream(nystring(path ? path : ""));
    ownsStream = f->open();
    if (ownsStream) {
        stream = f;
    } else {
        delete f;
        stream = nullptr;
    }
}

// ---------------------------------------------------------------------------

nyHttpRequest::nyHttpRequest() { lockCondInit(&lc); }

// For an asynchronous transfer reset waits until it has ended, so the mutex and condition are
// destroyed only after the transfer thread has let go of them.
nyHttpRequest::~nyHttpRequest() {
    reset();
    lockCondDestroy(&lc);
}

void nyHttpRequest::setTimeout(int64_t ms) { timeoutMs = ms; }

bool nyHttpRequest::open() {
    // A running transfer keeps its handle until it ends.
    if (state.load() == STATE_RUNNING) return false;
    // A new handle begins with libcurl's default options, so nothing set on the previous handle
    // carries over. get and post do not open one themselves: open has to come first, and again
    // after reset.
    if (handle) curl().easy_cleanup(handle);
    handle = curl().easy_init();
    if (handle == nullptr) {
        chunk = nullptr;
        chunkLeft.store(0);
        chunkOffset = 0;
        return false;
    }
    return true;
}

bool nyHttpRequest::setProxy(const char* host, uint16_t port, int32_t type, const char* user, const char* password) {
    if (host) {
        set_text(proxyHost, host);
        proxyPort = port;
        proxyType = type;
    } else {
        set_text(proxyHost, "");
    }
    // The login counts only together with a host. Without a host the old port and type stay stored
    // but unused, because setCommonOptions looks at the length of proxyHost first.
    proxyLogin = host != nullptr && user != nullptr;
    set_text(proxyUser, proxyLogin ? user : "");
    set_text(proxyPassword, proxyLogin ? password : "");
    return true;
}

void nyHttpRequest::setCookie(const char* text) { set_text(cookie, text); }
void nyHttpRequest::setUserAgent(const char* text) { set_text(userAgent, text); }
void nyHttpRequest::setCookieInputFile(const char* path) { set_text(cookieIn, path); }
void nyHttpRequest::setCookieOutputFile(const char* path) { set_text(cookieOut, path); }

bool nyHttpRequest::putField(const char* name, const char* value) {
    nymapitem<nystring, nystring> item{nystring(name ? name : ""), nystring(value ? value : "")};
    fields.insert(item, true);
    return true;
}

bool nyHttpRequest::removeField(const char* name) {
    auto* n = fields.find_cstr(name ? name : "");
    if (n == nullptr) return false;
    fields.erase(n);
    return true;
}

bool nyHttpRequest::putStreamPart(const char* name, const char* fileName, nyistream* stream, int32_t limit) {
    if (stream == nullptr) return false;
    // The map holds plain pointers, so a part already under this name goes through
    // removeStreamField, which also closes and deletes a stream it owns.
    removeStreamField(name);
    HttpStreamPart* p = new HttpStreamPart(fileName, stream, limit);
    parts.insert(nymapitem<nystring, HttpStreamPart*>{nystring(name ? name : ""), p}, true);
    return true;
}

bool nyHttpRequest::adoptStreamPart(const char* name, const char* fileName, nyistream* stream, int32_t limit) {
    if (!putStreamPart(name, fileName, stream, limit)) {
        delete stream;
        return false;
    }
    auto* n = parts.find_cstr(name ? name : "");
    // putStreamPart adds the stream as borrowed; this flag is what makes removeStreamField close
    // and delete it later.
    if (n != nullptr) n->element.value->ownsStream = true;
    return true;
}

bool nyHttpRequest::putStreamField(const char* name, const HttpStreamPart& part) {
    return putStreamPart(name, part.fileName.data, part.stream, part.limit);
}

bool nyHttpRequest::putFileField(const char* name, const char* path, const char* fileName) {
    // The file is opened before the old part is removed, so a path that cannot be opened leaves an
    // existing part of that name in place. The limit 0 sends the whole file.
    HttpFilePart* p = new HttpFilePart(path, fileName, 0);
    if (p->stream == nullptr) {
        delete p;
        return false;
    }
    removeStreamField(name);
    parts.insert(nymapitem<nystring, HttpStreamPart*>{nystring(name ? name : ""), p}, true);
    return true;
}

bool nyHttpRequest::removeStreamField(const char* name) {
    auto* n = parts.find_cstr(name);
    if (n == nullptr) return false;
    HttpStreamPart* p = n->element.value;
    parts.erase(n);
    // The destructor of a part does not touch its stream, so an owned one must be closed and
    // deleted here, before the part that points to it goes.
    if (p->ownsStream && p->stream) {
        p->stream->close();
        delete p->stream;
    }
    delete p;
    return true;
}

void nyHttpRequest::clearParts() {
    while (auto* n = parts.first()) {
        // The key is copied because the node holding it is erased inside the call.
        nystring name(n->element.key);
        removeStreamField(name.data);
    }
}

bool nyHttpRequest::putHeader(const char* line) {
    // The line is passed on to libcurl as it stands, so a line break inside it would start a
    // further header line in the request.
    if (line == nullptr || std::strpbrk(line, "\r\n") != nullptr) return false;
    headers.insert(nystring(line));
    return true;
}

bool nyHttpRequest::removeHeader(const char* line) {
    // The match is on the whole line as it was put, not on the header's name. The result is true
    // also when nothing matched.
    if (auto* n = headers.find_cstr(line)) headers.erase(n);
    return true;
}

// ---------------------------------------------------------------------------
// Options

bool nyHttpRequest::setHeaderList() {
    if (headers.empty()) return true;
    // libcurl keeps only a pointer to this list, so it has to outlive the transfer. It is freed
    // here, when the next request builds its own, or in reset.
    if (headerList) curl().slist_free_all(headerList);
    headerList = nullptr;
    for (auto* n = headers.first(); n; n = headers.next(n)) headerList = curl().slist_append(headerList, n->element.data);
    CURLcode r = curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    lastCode.store(r);
    return r == CURLE_OK;
}

// Each option checked through ok leaves its code in lastCode, and the first refusal ends the
// setup, so lastResult then names the reason for a false from get or post.
bool nyHttpRequest::setCommonOptions() {
    CURLcode r;
    auto ok = [&](CURLcode c) {
        r = c;
        lastCode.store(c);
        return c == CURLE_OK;
    };
    if (!ok(curl().easy_setopt(handle, CURLOPT_URL, url.data))) return false;
    if (!ok(curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &nyHttpRequest::writeBody))) return false;
    if (!ok(curl().easy_setopt(handle, CURLOPT_WRITEDATA, this))) return false;
    // Without this libcurl may use signals for its time-outs, which is unsuitable when transfers
    // run on several threads.
    if (!ok(curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L))) return false;
    if (!ok(curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)))) return false;
    // This limit covers the whole transfer, including the time writeBody spends waiting for the
    // reader. With setTimeout(5000) a reader that takes longer than 5 seconds over the body makes
    // the transfer time out.
    if (!ok(curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)))) return false;
    if (userAgent.length && !ok(curl().easy_setopt(handle, CURLOPT_USERAGENT, userAgent.data))) return false;
    if (cookie.length && !ok(curl().easy_setopt(handle, CURLOPT_COOKIE, cookie.data))) return false;
    if (cookieIn.length && !ok(curl().easy_setopt(handle, CURLOPT_COOKIEFILE, cookieIn.data))) return false;
    // libcurl writes this file when the handle is cleaned up, not when the transfer ends, so the
    // cookies are on disk only after the next open, a reset or the destructor.
    if (cookieOut.length && !ok(curl().easy_setopt(handle, CURLOPT_COOKIEJAR, cookieOut.data))) return false;
    if (proxyHost.length) {
        curl().easy_setopt(handle, CURLOPT_PROXY, proxyHost.data);
        curl().easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxyPort));
        curl().easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(proxyType));
        if (proxyLogin) {
            curl().easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxyUser.data);
            curl().easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxyPassword.data);
        }
    } else {
        // An empty proxy text turns the proxy off, the environment's
        // http_proxy and friends included: only setProxy names one.
        if (!ok(curl().easy_setopt(handle, CURLOPT_PROXY, ""))) return false;
    }
    // libcurl asks about once a second, also while the peer sends nothing,
    // so cancel ends even a stalled transfer.
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &nyHttpRequest::progress);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // With header data set but no header function, libcurl would pass the header lines to
    // writeBody, where they would mix with the body. discardHeader, set next, prevents that.
    curl().easy_setopt(handle, CURLOPT_HEADERDATA, this);
    return ok(curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &nyHttpRequest::discardHeader));
}

bool nyHttpRequest::get(const char* address, bool insecure) {
    // Options are never touched while a transfer uses the handle.
    if (handle == nullptr || state.load() == STATE_RUNNING) return false;
    set_text(query, "");
    // The fields a = "1" and b = "x y" give "?a=1&b=x%20y". Without fields the query stays empty
    // and the address is used as given.
    for (auto* n = fields.first(); n; n = fields.next(n)) {
        query.append_cstr(n == fields.first() ? "?" : "&");
        append_encoded(query, n->element.key);
        query.append_cstr("=");
        append_encoded(query, n->element.value);
    }
    set_text(url, address);
    url.append_string(query);
    if (!setHeaderList()) return false;
    // Null brings back libcurl's own read function in place of the readPart an earlier post may
    // have set.
    curl().easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    // A handle used for a post before asks for a get again.
    curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (insecure) {
        curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!setCommonOptions()) return false;
    return startTransfer();
}

bool nyHttpRequest::post(const char* address, bool insecure, const void* data, uint64_t length, bool copy) {
    if (handle == nullptr || state.load() == STATE_RUNNING) return false;
    // libcurl reads the form in place during the transfer, so the previous one is freed only now,
    // when no transfer is running.
    if (form) curl().formfree(form);
    form = nullptr;
    curl_httppost* last = nullptr;
    for (auto* n = fields.first(); n; n = fields.next(n)) {
        // Name and value are passed as pointers into the map, not copied, so the fields must not
        // change until the transfer has ended.
        CURLFORMcode r = curl().formadd(&form, &last, CURLFORM_PTRNAME, n->element.key.data, CURLFORM_PTRCONTENTS,
                                      n->element.value.data, CURLFORM_END);
        lastCode.store(r);
        if (r != CURL_FORMADD_OK) return false;
    }
    for (auto* n = parts.first(); n; n = parts.next(n)) {
        HttpStreamPart* p = n->element.value;
        // Every post sends the parts from their start.
        p->stream->seek(0, 0);
        int64_t size = p->stream->size();
        // The announced length has to match what readPart will deliver. For a stream of 250 bytes
        // a limit of 100 announces 100, while a limit of 400 or 0 announces 250.
        if (p->limit > 0 && p->limit < size) size = p->limit;
        p->bytesRead = 0;
        p->ended = false;
        // CURLFORM_STREAM makes libcurl hand p to readPart as its last argument, so the part must
        // live until the transfer ends.
        CURLFORMcode r = curl().formadd(&form, &last, CURLFORM_COPYNAME, n->element.key.data, CURLFORM_FILENAME,
                                      p->fileName.data, CURLFORM_STREAM, p, CURLFORM_CONTENTSLENGTH,
                                      static_cast<long>(size), CURLFORM_END);
        lastCode.store(r);
        if (r != CURL_FORMADD_OK) return false;
    }
    set_text(url, address);
    if (insecure) {
        curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    CURLcode r = curl().easy_setopt(handle, CURLOPT_POST, 1L);
    lastCode.store(r);
    if (r != CURLE_OK) return false;
    if (!setHeaderList()) return false;
    curl().easy_setopt(handle, CURLOPT_READFUNCTION, &nyHttpRequest::readPart);
    r = curl().easy_setopt(handle, CURLOPT_HTTPPOST, form);
    lastCode.store(r);
    if (r != CURLE_OK) return false;
    // A raw body takes the place of the form: libcurl sends the kind of post that was set last,
    // and CURLOPT_POSTFIELDS comes after CURLOPT_HTTPPOST.
    if (data != nullptr && length != 0) {
        if (copy) {
            releaseBody();
            bodyData = new uint8_t[length];
            std::memcpy(bodyData, data, length);
            bodySize = length;
            bodyCapacity = static_cast<int64_t>(length);
        } else {
            releaseBody();
            // The body is borrowed: the caller must keep it alive and unchanged until the transfer
            // has ended. The capacity of -1 keeps releaseBody from deleting it.
            bodyData = static_cast<uint8_t*>(const_cast<void*>(data));
            bodySize = length;
            bodyCapacity = -1;
        }
        r = curl().easy_setopt(handle, CURLOPT_POSTFIELDS, bodyData);
        // Without an explicit size libcurl would measure the body as a C string and stop at its
        // first zero byte.
        if (r == CURLE_OK) r = curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
        lastCode.store(r);
        if (r != CURLE_OK) return false;
    }
    if (!setCommonOptions()) return false;
    return startTransfer();
}

void nyHttpRequest::releaseBody() {
    if (bodyCapacity != -1) delete[] bodyData;
    bodyData = nullptr;
    bodySize = 0;
    bodyCapacity = 0;
}

// ---------------------------------------------------------------------------
// The transfer

bool nyHttpRequest::startTransfer() {
    // The synchronous path returns true once the transfer has ended, even when it failed;
    // lastResult tells how it went.
    if (!asynchronous) {
        if (state.load() == STATE_RUNNING) return false;
        dropKeptBody();
        state.store(STATE_RUNNING);
        infoCollected = false;
        cancelled = false;
        run();
        finish();
        return true;
    }
    {
        nyScopedUnlock hold(&lc.mutex);
        if (state.load() == STATE_RUNNING) return false;
        // The state is set before the request is handed over, because the other thread may run and
        // even finish it before this call returns.
        state.store(STATE_RUNNING);
        infoCollected = false;
        cancelled = false;
    }
    nyIThreadContext* self = this;
    // A non-zero result means the pool took the request. The global pool is tried only when the
    // request has no pool of its own; when the pool tried refuses, a new thread is started.
    if (pool && pool->run(self) != 0) return true;
    if (!pool && global_worker_pool && global_worker_pool->run(self) != 0) return true;
    if (nythread::start(&nythread::run_thread, self)) return true;
    // No thread to run it: the request is idle again.
    nyScopedUnlock hold(&lc.mutex);
    // Undoes the state set above and wakes any thread that began to wait for the transfer in the
    // meantime.
    state.store(STATE_IDLE);
    pthread_cond_broadcast(&lc.cond);
    return false;
}

void nyHttpRequest::run() { lastCode.store(curl().easy_perform(handle)); }

void nyHttpRequest::collectInfo() {
    long code = 0;
    double length = 0;
    // When either query fails infoCollected stays false, so a later chunk or finish tries again.
    if (curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return;
    if (curl().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &length) != CURLE_OK) return;
    responseCode = code;
    contentLength = length;
    infoCollected = true;
    // These two callbacks run with the mutex held, as does onComplete in finish; onData is called
    // without it.
    if (listener) {
        listener->onResponseCode(this, static_cast<int>(code));
        // An unknown length is -1 in libcurl: -1 + 0.5 is cut to 0, so the listener is told 0
        // where getContentLength returns -1.
        listener->onContentLength(this, static_cast<uint64_t>(length + 0.5));
    }
}

void nyHttpRequest::finish() {
    nyScopedUnlock hold(&lc.mutex);
    // The last chunk lived in the transfer's buffer.
    chunk = nullptr;
    chunkLeft.store(0);
    chunkOffset = 0;
    // The mutex is held to the end of finish, so a getter that already sees this state still waits
    // at the lock until the response code below has been collected.
    state.store(STATE_FINISHED);
    // A cancelled transfer gets no onComplete. For a response without a body this is where the
    // code and length are first collected.
    if (!cancelled) {
        if (!infoCollected) collectInfo();
        if (listener) listener->onComplete(this, lastCode.load() == CURLE_OK);
    }
    pthread_cond_broadcast(&lc.cond);
}

// Sets the flag that writeBody and progress look at, wakes a blocked writeBody, then waits for
// finish. It must not be called on the transfer thread, such as from a listener's callback, since
// it would wait for itself.
void nyHttpRequest::cancel() {
    nyScopedUnlock hold(&lc.mutex);
    cancelled = true;
    pthread_cond_broadcast(&lc.cond);
    while (state.load() == STATE_RUNNING) pthread_cond_wait(&lc.cond, &lc.mutex);
}

// Returning anything other than the full total makes libcurl abort with CURLE_WRITE_ERROR; the
// zeros below are used for that.
size_t nyHttpRequest::writeBody(char* data, size_t size, size_t count, void* p) {
    nyHttpRequest* r = static_cast<nyHttpRequest*>(p);
    size_t total = size * count;
    {
        nyScopedUnlock hold(&r->lc.mutex);
        // By the first piece of body the headers have arrived, so the response code can be given
        // to threads in waitInfo before the transfer ends.
        if (!r->infoCollected) {
            r->collectInfo();
            if (r->infoCollected) pthread_cond_broadcast(&r->lc.cond);
        }
    }
    if (r->listener) return r->listener->onData(r, data, total) ? total : 0;
    if (!r->asynchronous) return r->keepBody(data, total) ? total : 0;
    // An empty piece is not handed over, because a reader takes 0 bytes as the end of the body.
    if (total == 0) return total;
    nyScopedUnlock hold(&r->lc.mutex);
    if (r->cancelled) return 0;
    while (r->chunk != nullptr) {
        if (r->cancelled) return 0;
        pthread_cond_wait(&r->lc.cond, &r->lc.mutex);
    }
    if (r->cancelled) return 0;
    r->chunk = reinterpret_cast<const uint8_t*>(data);
    r->chunkLeft.store(static_cast<int64_t>(total));
    r->chunkOffset = 0;
    pthread_cond_broadcast(&r->lc.cond);
    // The chunk is libcurl's buffer and is valid only during this callback, so the function may
    // not return normally before readData has taken the last byte and cleared the pointer.
    while (r->chunk != nullptr) {
        if (r->cancelled) return 0;
        pthread_cond_wait(&r->lc.cond, &r->lc.mutex);
    }
    return total;
}

size_t nyHttpRequest::readPart(char* buffer, size_t size, size_t count, void* p) {
    HttpStreamPart* part = static_cast<HttpStreamPart*>(p);
    size_t want = size * count;
    if (part->limit > 0) {
        // With a limit of 100 and 90 bytes already read, a request for 16384 is cut to 10; the
        // next call finds nothing left and returns 0, which ends the part.
        int64_t left = static_cast<int64_t>(part->limit) - part->bytesRead;
        if (left <= 0) {
            part->ended = true;
            return 0;
        }
        if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
    }
    if (want > UINT32_MAX) want = UINT32_MAX;
    uint32_t n = part->stream->read(buffer, static_cast<uint32_t>(want));
    part->bytesRead += static_cast<int32_t>(n);
    if (n == 0) part->ended = true;
    return n;
}

int nyHttpRequest::progress(void* p, int64_t, int64_t, int64_t, int64_t) {
    nyHttpRequest* r = static_cast<nyHttpRequest*>(p);
    nyScopedUnlock hold(&r->lc.mutex);
    // A non-zero result makes libcurl abort the transfer.
    return r->cancelled ? 1 : 0;
}

// The full count has to be reported, since a smaller one would abort the transfer.
size_t nyHttpRequest::discardHeader(char*, size_t size, size_t count, void*) { return size * count; }

// ---------------------------------------------------------------------------
// Results

void nyHttpRequest::waitInfo() {
    if (state.load() != STATE_RUNNING) return;
    nyScopedUnlock hold(&lc.mutex);
    // A transfer that ends without a response stops the wait as well.
    while (!infoCollected && !cancelled && state.load() == STATE_RUNNING) pthread_cond_wait(&lc.cond, &lc.mutex);
}

int nyHttpRequest::getResponseCode() {
    waitInfo();
    nyScopedUnlock hold(&lc.mutex);
    return static_cast<int>(responseCode);
}

int64_t nyHttpRequest::getContentLength() {
    waitInfo();
    nyScopedUnlock hold(&lc.mutex);
    // The 0.5 rounds a positive length to the nearest integer, while the -1 for an unknown length
    // is passed through unrounded.
    return contentLength > 0 ? static_cast<int64_t>(contentLength + 0.5) : static_cast<int64_t>(contentLength);
}

bool nyHttpRequest::keepBody(const char* data, size_t length) {
    if (length == 0) return true;
    // Written as a subtraction so that the sum cannot overflow; keptSize never exceeds the limit.
    if (length > kKeptBodyLimit - keptSize) {
        dropKeptBody();
        return false;
    }
    if (keptSize + length > keptCapacity) {
        // Capacity doubles to keep copying rare: with 10000 bytes kept and 30000 arriving, 40000
        // are needed, so it goes from 16384 over 32768 to 65536. Capping it at the limit still
        // leaves enough room, as the check above has passed.
        uint64_t capacity = keptCapacity ? keptCapacity : 16384;
        while (capacity < keptSize + length) capacity *= 2;
        if (capacity > kKeptBodyLimit) capacity = kKeptBodyLimit;
        void* grown = std::realloc(kept, capacity);
        // A failed realloc leaves the old block allocated, and kept still points to it, so
        // dropKeptBody can free it.
        if (grown == nullptr) {
            dropKeptBody();
            return false;
        }
        kept = static_cast<uint8_t*>(grown);
        keptCapacity = capacity;
    }
    std::memcpy(kept + keptSize, data, length);
    keptSize += length;
    return true;
}

void nyHttpRequest::dropKeptBody() {
    std::free(kept);
    kept = nullptr;
    keptSize = keptCapacity = keptRead = 0;
}

int nyHttpRequest::available(bool wait) {
    if (!asynchronous) {
        if (state.load() == STATE_RUNNING) return 0;
        uint64_t left = keptSize - keptRead;
        return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }
    // Counts only what is left of the current chunk, not of the whole body. With wait set, 0 means
    // that the transfer has ended or was cancelled.
    if (!wait) return static_cast<int>(chunkLeft.load());
    nyScopedUnlock hold(&lc.mutex);
    while (chunkLeft.load() == 0 && state.load() == STATE_RUNNING && !cancelled)
        pthread_cond_wait(&lc.cond, &lc.mutex);
    return static_cast<int>(chunkLeft.load());
}

uint32_t nyHttpRequest::readData(void* buffer, uint32_t size) {
    if (!asynchronous) {
        if (state.load() == STATE_RUNNING) return 0;
        uint64_t left = keptSize - keptRead;
        uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
        if (n != 0) std::memcpy(buffer, kept + keptRead, n);
        keptRead += n;
        return n;
    }
    nyScopedUnlock hold(&lc.mutex);
    while (chunk == nullptr) {
        if (state.load() != STATE_RUNNING || cancelled) return 0;
        pthread_cond_wait(&lc.cond, &lc.mutex);
    }
    // After a cancel writeBody may already have returned while chunk is still set, so the pointer
    // must not be read any more; finish clears it.
    if (cancelled) return 0;
    int64_t left = chunkLeft.load();
    // One call never crosses a chunk: with 16384 bytes waiting and a buffer of 10000, two calls
    // give 10000 and 6384. A result shorter than size is therefore not the end; only 0 is, for a
    // size above zero.
    uint32_t n = left < static_cast<int64_t>(size) ? static_cast<uint32_t>(left) : size;
    std::memcpy(buffer, chunk + chunkOffset, n);
    chunkOffset += n;
    chunkLeft.store(left - n);
    if (left - n == 0) {
        // Clearing the pointer and waking writeBody lets it return, so that libcurl can fetch the
        // next piece.
        chunk = nullptr;
        chunkOffset = 0;
        pthread_cond_broadcast(&lc.cond);
    }
    return n;
}

void nyHttpRequest::reset() {
    // A running transfer reads the fields and parts in place: it ends first.
    if (asynchronous) cancel();
    timeoutMs = 0;
    fields.clear();
    clearParts();
    asynchronous = true;
    listener = nullptr;
    pool = nullptr;
    // The handle goes first because it still points to the form, the body and the header list
    // released below.
    if (handle) curl().easy_cleanup(handle);
    handle = nullptr;
    if (form) curl().formfree(form);
    form = nullptr;
    releaseBody();
    headers.clear();
    if (headerList) curl().slist_free_all(headerList);
    headerList = nullptr;
    set_text(proxyHost, "");
    proxyPort = 0;
    proxyType = 0;
    proxyLogin = false;
    set_text(proxyUser, "");
    set_text(proxyPassword, "");
    dropKeptBody();
    // Only the results need the lock here, as getters on other threads read them under it.
    nyScopedUnlock hold(&lc.mutex);
    responseCode = 0;
    contentLength = 0;
}

}  // namespace nystl
