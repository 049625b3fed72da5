// A small service: queue processing with callbacks and error handling.
using {
    system.net;
    system.collections;
};

require ("net.brsm")

interface Handler {
    void handle(Request req, Response res);
};

class Server {
    static const int DEFAULT_PORT = 8080;
    static int MAX_CLIENTS = 64;
    int port;
    Map<String, Handler> routes = new Map<String, Handler>();
    Queue<Request> pending = new Queue<Request>();
    Object lock = new Object();

    Server(int port) { this.port = port; }

    void route(String path, Handler h) {
        synchronized_write (lock) {
            routes.put(path, h);
        }
    }

    void serve() {
        Socket listener = new Socket(port);
        while (true) {
            Request req = listener.accept();
            if (req == null) continue;
            Handler h;
            synchronized_read (lock) {
                h = routes.get(req.path);
            }
            Response res = new Response(req);
            try {
                if (h != null) h.handle(req, res);
                else res.status(404);
            } catch (Exception e) {
                res.status(500);
                log("handler failed: " + e.message());
            } finally {
                res.close();
            }
        }
    }
};

int main() {
    Server s = new Server(Server.DEFAULT_PORT);
    s.route("/hello", new Handler() {
        void handle(Request req, Response res) { res.write("hello"); }
    });
    s.serve();
    return 0;
}
