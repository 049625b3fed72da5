// HTTP requests against a server this program runs on a thread, over a
// StreamSocket on loopback: GET with query fields (encoded once), the
// response code, length and body; a multipart POST with a text field, a
// file, a byte array and a program Stream, with cookie, user agent and a
// header line, sent twice; a request through a proxy (the same server);
// removeField through an object and through the class; the argument
// errors; a transfer to a closed port.
void say(String line) { _system_.consoleWrite(line + "\n"); }

int hostPort(int stored) { return ((stored & 255) << 8) | ((stored >> 8) & 255); }

// Serves `count` connections one after the other and keeps each request
// (head and body) as text.
class Server : Thread {
    StreamSocket listener;
    String[] seen;
    int count;

    Server(StreamSocket l, int n) {
        listener = l;
        count = n;
        seen = new String[n];
    }

    // The number after "Content-Length: " in the head, 0 when none.
    int contentLength(String head) {
        int at = head.indexOf("Content-Length: ");
        if (at < 0) return 0;
        int end = head.indexOf("\r\n", at);
        return head.substring(at + 16, end).parseInt();
    }

    String readRequest(StreamSocket c) {
        byte[] b = new byte[4096];
        String text = "";
        int headEnd = -1;
        bool continued = false;
        while (true) {
            if (headEnd < 0) headEnd = text.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                String head = text.substring(0, headEnd + 4);
                if (text.length() >= headEnd + 4 + contentLength(head)) return text;
                if (!continued && head.indexOf("Expect: 100-continue") >= 0) {
                    byte[] go = "HTTP/1.1 100 Continue\r\n\r\n".getBytes();
                    c.write(go, 0, (int)go.length);
                    continued = true;
                }
            }
            int n = c.read(b, 0, 4096);
            if (n <= 0) return text;
            text = text + new String(b, 0, n);
        }
        return text;
    }

    void run() override {
        for (int i = 0; i < count; i++) {
            StreamSocket c = listener.accept();
            seen[i] = readRequest(c);
            String body = "reply number " + i;
            byte[] r = ("HTTP/1.1 200 OK\r\nContent-Length: " + body.length() + "\r\nConnection: close\r\n\r\n" + body)
                           .getBytes();
            c.write(r, 0, (int)r.length);
            c.close();
        }
    }
};

// A program Stream over a text, read in pieces of at most 3 bytes.
class TextStream : Stream {
    byte[] data;
    int pos = 0;
    TextStream(String text) { data = text.getBytes(); }
    int read(byte[] buffer, int p, int length) override {
        int n = (int)data.length - pos;
        if (n > length) n = length;
        if (n > 3) n = 3;
        for (int i = 0; i < n; i++) buffer[p + i] = data[pos + i];
        pos += n;
        return n;
    }
    int write(byte[] buffer, int p, int length) override { return -1; }
    long seek(int type, long p) override { return 0; }
    long getPosition() override { return pos; }
    long length() override { return data.length; }
    long available(bool bwait) override { return data.length - pos; }
    void close() override {}
};

String firstLine(String request) { return request.substring(0, request.indexOf("\r\n")); }

void check(String what, String request, String part) { say("  " + what + ": " + (request.indexOf(part) >= 0)); }

String body(HttpRequest r) {
    byte[] b = new byte[5];
    String out = "";
    long n = r.readData(b, 0, 5);
    while (n > 0) {
        out = out + new String(b, 0, (int)n);
        n = r.readData(b, 0, 5);
    }
    return out;
}

void raises(String what, HttpRequest r, int which) {
    byte[] noBytes = nilptr;
    Stream noStream = nilptr;
    try {
        if (which == 0) HttpRequest.removeField("a");
        if (which == 1) r.get(nilptr, 1000, false);
        if (which == 2) r.post(nilptr, 1000, false);
        if (which == 3) r.setProxy(nilptr, 8080, HttpRequest.PROXY_HTTP, nilptr, nilptr);
        if (which == 4) r.setProxy("127.0.0.1", 8080, HttpRequest.PROXY_HTTP, nilptr, "secret");
        if (which == 5) r.putField("a", nilptr);
        if (which == 6) r.putField("a", "f", "text/plain", noBytes);
        if (which == 7) r.putField("a", "f", "text/plain", noStream);
        if (which == 8) r.putField("a", nilptr, "text/plain", "s03_upload.txt");
        if (which == 9) r.removeField(nilptr);
        if (which == 10) r.setCookie(nilptr);
        if (which == 11) r.putHeader(nilptr);
        if (which == 12) r.readData(nilptr, 0, 1);
        if (which == 13) r.readData(new byte[4], 4, 1);
        if (which == 14) r.readData(new byte[4], 1, 4);
        say(what + ": no exception");
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(what + ": " + e.getMessage());
    }
}

int main(String[] args) {
    StreamSocket listener = new StreamSocket();
    say("listen: " + listener.listen(0, 8));
    int port = hostPort(listener.getLocalPort());
    String base = "http://127.0.0.1:" + port;
    Server server = new Server(listener, 5);
    server.start();

    // GET with two text fields.
    HttpRequest r = new HttpRequest();
    say("put fields: " + r.putField("a", "b") + " " + r.putField("c", "d"));
    bool done = r.get(base + "/p", 5000, false);
    say("get: " + done);
    say("code " + r.getResponseCode() + ", length " + r.getLength() + ", available " + r.available(false));
    say("body: " + body(r));
    say("available after reading: " + r.available(true));

    // Values are encoded once: an escape already in the text stays.
    // (Operands of one concatenation are evaluated from the right: calls
    // whose order matters are made in statements of their own.)
    bool removed = r.removeField("a");
    say("remove a: " + removed + ", again: " + r.removeField("a"));
    say("remove c: " + r.removeField("c"));
    r.putField("q", "a b&c=d");
    r.putField("r", "a%20b%zz");
    done = r.get(base + "/enc", 5000, false);
    say("get: " + done + ", body: " + body(r));

    // A multipart POST of four parts and a text field, sent twice: the
    // parts are read from their start each time.
    long f = _system_.openFile("s03_upload.txt", "w");
    byte[] fileText = "file content".getBytes();
    _system_.writeFile(f, fileText, 0, fileText.length);
    _system_.closeFile(f);
    HttpRequest p = new HttpRequest();
    say("text field: " + p.putField("title", "a note"));
    say("file part: " + p.putField("upload", "shown.txt", "text/plain", "s03_upload.txt"));
    say("file part of a missing file: " + p.putField("missing", "x.txt", "text/plain", "s03_no_such_file"));
    say("byte part: " + p.putField("bytes", "dir/y.bin", "application/octet-stream", "byte content".getBytes()));
    say("stream part: " + p.putField("stream", "sub\\s.txt", "text/plain", new TextStream("stream content")));
    say("cookie: " + p.setCookie("k=v"));
    say("user agent: " + p.setUserAgent("quarn-test/1"));
    say("header: " + p.putHeader("X-Test: yes"));
    say("header with a line break: " + p.putHeader("X-Bad: 1\r\nX-Injected: 1"));
    done = p.post(base + "/form", 5000, false);
    say("post: " + done + ", code " + p.getResponseCode() + ", body: " + body(p));
    done = p.post(base + "/form", 5000, false);
    say("post again: " + done + ", body: " + body(p));
    _system_.deleteFile("s03_upload.txt");

    // Through a proxy: the server gets the whole URL in the request line.
    HttpRequest x = new HttpRequest();
    say("proxy with a user and no password: " + x.setProxy("127.0.0.1", port, HttpRequest.PROXY_HTTP, "user", nilptr));
    done = x.get("http://far.invalid/page", 5000, false);
    say("get through the proxy: " + done + ", body: " + body(x));

    server.join();
    say("GET request: " + firstLine(server.seen[0]));
    say("encoded request: " + firstLine(server.seen[1]));
    String post = server.seen[2];
    say("POST request: " + firstLine(post));
    check("multipart", post, "Content-Type: multipart/form-data; boundary=");
    check("text field", post, "name=\"title\"\r\n\r\na note\r\n");
    check("file part", post, "name=\"upload\"; filename=\"shown.txt\"");
    check("file content", post, "\r\n\r\nfile content\r\n");
    check("missing file sent", post, "name=\"missing\"");
    check("byte part named by the last component", post, "name=\"bytes\"; filename=\"y.bin\"");
    check("byte content", post, "\r\n\r\nbyte content\r\n");
    check("stream part", post, "name=\"stream\"; filename=\"s.txt\"");
    check("stream content", post, "\r\n\r\nstream content\r\n");
    check("cookie", post, "\r\nCookie: k=v\r\n");
    check("user agent", post, "\r\nUser-Agent: quarn-test/1\r\n");
    check("header", post, "\r\nX-Test: yes\r\n");
    check("injected header sent", post, "X-Injected");
    String again = server.seen[3];
    check("second post: file content", again, "\r\n\r\nfile content\r\n");
    check("second post: byte content", again, "\r\n\r\nbyte content\r\n");
    check("second post: stream content", again, "\r\n\r\nstream content\r\n");
    say("proxied request: " + firstLine(server.seen[4]));
    check("proxy login", server.seen[4], "Proxy-Authorization: Basic dXNlcjo=");

    // Removing a part by name; the class itself is no request.
    removed = p.removeField("bytes");
    say("remove the byte part: " + removed + ", again: " + p.removeField("bytes"));
    raises("HttpRequest.removeField", r, 0);
    raises("get of nil", r, 1);
    raises("post of nil", r, 2);
    raises("proxy of nil", r, 3);
    raises("proxy password without user", r, 4);
    raises("text field nil", r, 5);
    raises("byte part nil", r, 6);
    raises("stream part nil", r, 7);
    raises("file part with nil alias", r, 8);
    raises("removeField nil", r, 9);
    raises("cookie nil", r, 10);
    raises("header nil", r, 11);
    raises("readData into nil", r, 12);
    raises("readData at the length", r, 13);
    raises("readData past the end", r, 14);

    // Nothing listens on a closed port: the transfer fails at once.
    listener.close();
    HttpRequest d = new HttpRequest();
    done = d.get(base + "/", 5000, false);
    say("get of a closed port: " + done + ", code " + d.getResponseCode() + ", available " + d.available(true));
    say("reset: " + d.reset());
    return 0;
}
