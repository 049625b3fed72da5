// One HTTP request at a time over the easy interface of libcurl: GET with the
// text fields as query string, POST with a multipart form (text fields and
// stream parts) or a raw body, with optional proxy, cookies, user agent, extra
// header lines and a time-out. By default the transfer runs on another thread
// and hands the body over chunk by chunk to a reader calling readData (or to a
// listener); the transfer goes at the reader's pace. A synchronous transfer
// without listener keeps the body (up to kKeptBodyLimit bytes) for readData.
// Without setProxy no proxy is used, whatever the environment names.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "nyasync.h"
#include "nyrtcontainers.h"
#include "nystream.h"
#include "nystring.h"
#include "nythread.h"

typedef void CURL;
struct curl_slist;
struct curl_httppost;

namespace nystl {

class nyThreadPool;
class nyHttpRequest;

// A stream sent as one part of a multipart form.
struct HttpStreamPart {
    nyistream* stream;
    nystring first;
    nystring fileName;  // the part of the given name after its last '/' or '\'
    bool ownsStream;
    int32_t limit;      // 0: the whole stream
    int32_t bytesRead;
    bool ended;

    HttpStreamPart(const char* fileName, nyistream* stream, int32_t limit);
    virtual ~HttpStreamPart() = default;
    HttpStreamPart(const HttpStreamPart&) = delete;
    HttpStreamPart& operator=(const HttpStreamPart&) = delete;
};

// A part over a file that it opens and owns; the stream is null when the
// file cannot be opened.
struct HttpFilePart : HttpStreamPart {
    HttpFilePart(const char* path, const char* fileName, int32_t limit);
};

class nyHttpRequestListener {
public:
    virtual void onResponseCode(nyHttpRequest* request, int code) = 0;
    virtual void onContentLength(nyHttpRequest* request, uint64_t length) = 0;
    // False aborts the transfer.
    virtual bool onData(nyHttpRequest* request, const void* data, uint64_t length) = 0;
    virtual void onComplete(nyHttpRequest* request, bool ok) = 0;

protected:
    ~nyHttpRequestListener() = default;
};

class nyHttpRequest : public nyIThreadContext {
public:
    enum : int32_t {
        PROXY_HTTP = 0,
        PROXY_HTTP_10 = 1,
        PROXY_SOCKS4 = 4,
        PROXY_SOCKS5 = 5,
        PROXY_SOCKS4A = 6,
        PROXY_HTTP_SOCKS5_HOSTNAME = 7,
    };
    enum : int32_t { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_FINISHED = 2 };
    // The most a synchronous transfer keeps of a body; a longer body aborts
    // the transfer (its result is then CURLE_WRITE_ERROR) and nothing is kept.
    static constexpr uint64_t kKeptBodyLimit = uint64_t(64) << 20;

    nyHttpRequest();
    virtual ~nyHttpRequest();
    nyHttpRequest(const nyHttpRequest&) = delete;
    nyHttpRequest& operator=(const nyHttpRequest&) = delete;

    // The transfer, on the transfer thread.
    void run() override;
    void finish() override;
    // Stops a running transfer and waits until it has ended.
    void cancel() override;

    // ---- setup
    // Used as connect time-out and as limit of the whole transfer; 0: none.
    void setTimeout(int64_t ms);
    // A fresh easy handle; false when none can be had or a transfer runs.
    bool open();
    // A null host takes the proxy away; user and password are sent only
    // when user is given.
    bool setProxy(const char* host, uint16_t port, int32_t type, const char* user = nullptr,
                  const char* password = nullptr);
    void setCookie(const char* text);
    void setUserAgent(const char* text);
    void setCookieInputFile(const char* path);
    void setCookieOutputFile(const char* path);
    bool putField(const char* name, const char* value);
    // False when there is no such text field.
    bool removeField(const char* name);
    // The part's stream, file name and limit, not owning the stream; false
    // when the stream is null.
    bool putStreamField(const char* name, const HttpStreamPart& part);
    bool putStreamPart(const char* name, const char* fileName, nyistream* stream, int32_t limit);
    // As putStreamPart, the request owning the stream from now on (it is
    // deleted here when the part cannot be added).
    bool adoptStreamPart(const char* name, const char* fileName, nyistream* stream, int32_t limit);
    bool putFileField(const char* name, const char* path, const char* fileName);
    bool removeStreamField(const char* name);
    // "Name: value"; a line holding CR or LF is refused.
    bool putHeader(const char* line);
    bool removeHeader(const char* line);
    void setThreadPool(nyThreadPool* p) { pool = p; }
    void setListener(nyHttpRequestListener* l) { listener = l; }
    void setAsync(bool flag, nyHttpRequestListener* l) {
        asynchronous = flag;
        listener = l;
    }
    bool isAsync() const { return asynchronous; }
    bool isRunning() const { return state.load() == STATE_RUNNING; }

    // ---- requests: false when an option cannot be set or a transfer runs
    bool get(const char* url, bool insecure);
    bool post(const char* url, bool insecure, const void* data, uint64_t length, bool copy);

    // ---- results
    int getResponseCode();
    // -1 when the server gave no length.
    int64_t getContentLength();
    int available(bool wait);
    uint32_t readData(void* buffer, uint32_t size);
    int lastResult() const { return lastCode.load(); }
    // Back to the defaults (user agent, cookies and URL stay).
    void reset();

    static size_t writeBody(char* data, size_t size, size_t count, void* request);
    static size_t readPart(char* buffer, size_t size, size_t count, void* part);
    static int progress(void* request, int64_t, int64_t, int64_t, int64_t);
    static size_t discardHeader(char* data, size_t size, size_t count, void* request);

private:
    bool setHeaderList();
    bool setCommonOptions();
    bool startTransfer();
    // Caller holds the lock.
    void collectInfo();
    void waitInfo();
    void releaseBody();
    void clearParts();
    void dropKeptBody();
    bool keepBody(const char* data, size_t length);

    nystring proxyHost;
    uint16_t proxyPort = 0;
    nystring userAgent;
    nystring cookie;
    nystring cookieIn;
    nystring cookieOut;
    int32_t proxyType = 0;
    nystring proxyUser;
    nystring proxyPassword;
    bool proxyLogin = false;
    nystring url;
    nystring query;
    uint8_t* bodyData = nullptr;
    uint64_t bodySize = 0;
    int64_t bodyCapacity = 0;  // -1: borrowed from the caller
    nyHttpRequestListener* listener = nullptr;
    nystring_map fields;
    nyrbtree<nymapitem<nystring, HttpStreamPart*>> parts;
    int64_t responseCode = 0;
    double contentLength = 0;
    std::atomic<int> lastCode{0};
    const uint8_t* chunk = nullptr;
    CURL* handle = nullptr;
    curl_slist* headerList = nullptr;
    curl_httppost* form = nullptr;
    nystring_set headers;
    std::atomic<int64_t> chunkLeft{0};
    int64_t chunkOffset = 0;
    // The body a synchronous transfer kept, and how much readData took.
    uint8_t* kept = nullptr;
    uint64_t keptSize = 0;
    uint64_t keptCapacity = 0;
    uint64_t keptRead = 0;
    nyLockCond lc;
    std::atomic<int32_t> state{STATE_IDLE};
    bool cancelled = false;
    bool asynchronous = true;
    bool infoCollected = false;
    int64_t timeoutMs = 0;
    nyThreadPool* pool = nullptr;
};

}  // namespace nystl
