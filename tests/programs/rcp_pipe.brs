// Two remote-call pipes in one process, a client and a server, joined by a
// loopback stream socket: each side's AsyncOutput writes to its socket and
// a reader thread per side feeds what arrives into the pipe's input.  Calls
// of every kind of argument and result, one-way calls both ways, the call
// identifiers on the wire, the clock, a call the server's interface does
// not fit, an exception in the server, the handler's events, and a call
// inside which the server closes its pipe and its connection.  Contexts
// are 0: the sockets stand for them.
void say(String text) { _system_.consoleWrite(text + "\n"); }

int hostPort(int stored) { return ((stored & 255) << 8) | ((stored >> 8) & 255); }

// What the client calls on the server.
interface ServerCalls {
    int addInt(long c, int a, int b);
    long mulLong(long c, long a, long b);
    double same(long c, double x);
    bool negate(long c, bool b);
    char upper(long c, char ch);
    String greet(long c, String name);
    byte[] reverse(long c, byte[] data);
    int[] squares(long c, int[] values);
    String[] swap(long c, String[] texts);
    void notify(long c, String text);
    int fail(long c, int x);
    int objectArg(long c, Object o, int x);
    int mismatch(long c, String s);
    int hang(long c);
};

// The server's own view: the same, except that mismatch takes an int.
interface ServerImpl {
    int addInt(long c, int a, int b);
    long mulLong(long c, long a, long b);
    double same(long c, double x);
    bool negate(long c, bool b);
    char upper(long c, char ch);
    String greet(long c, String name);
    byte[] reverse(long c, byte[] data);
    int[] squares(long c, int[] values);
    String[] swap(long c, String[] texts);
    void notify(long c, String text);
    int fail(long c, int x);
    int objectArg(long c, Object o, int x);
    int mismatch(long c, int v);
    int hang(long c);
};

// What the server calls on the client: one-way only.
interface ClientCalls {
    void event(long c, String text);
    void count(long c, int n);
    void unused(long c);
    void third(long c, int v);
};

// Writes a pipe's bytes to its socket and notes the identifier of each
// call it sends (not replies, acknowledgements or handshakes).
class SocketOutput : AsyncOutput {
    StreamSocket socket;
    int lastCallId = 0;
    SocketOutput(StreamSocket s) { socket = s; }
    bool dataDeparture(AsyncInput input, long context, long distBind, byte[] data, int offset, int length) override {
        if (length >= 24) {
            int id = (data[offset + 8] & 255) | ((data[offset + 9] & 255) << 8) | ((data[offset + 10] & 255) << 16) |
                     ((data[offset + 11] & 255) << 24);
            int flags = data[offset + 13] & 16;
            if ((id & 0xFF000000) == 0 && flags == 0) lastCallId = id;
        }
        return socket.write(data, offset, length) == length;
    }
    long getInstanceId(long context) override { return -1; }
    long cloneContext(long context) override { return 7; }
    void releaseContext(long context) override { }
};

class Events : IRCPEventHandler {
    int connects = 0;
    int deletes = 0;
    bool onNewInstance(long context, int processLength) override {
        connects++;
        return true;
    }
    bool onDeleteInstance(long context) override {
        deletes++;
        return true;
    }
};

// Feeds a socket's bytes into a pipe's input until the stream ends, then
// reports the end of the connection.
class Reader : Thread {
    StreamSocket socket;
    AsyncInput input;
    AsyncOutput output;
    Reader(StreamSocket s, AsyncInput i, AsyncOutput o) {
        socket = s;
        input = i;
        output = o;
    }
    void run() override {
        byte[] buffer = new byte[1000];
        while (true) {
            int n = socket.read(buffer, 0, 1000);
            if (n <= 0) break;
            input.dataArrives(output, 0, buffer, 0, n);
        }
        input.deleteInstance(output, 0);
    }
};

class Server : ServerImpl {
    RemoteCallPipe<ServerImpl, ClientCalls> pipe;
    StreamSocket socket;
    int mismatchCalls = 0;
    int addInt(long c, int a, int b) override { return a + b; }
    long mulLong(long c, long a, long b) override { return a * b; }
    double same(long c, double x) override { return x; }
    bool negate(long c, bool b) override { return !b; }
    char upper(long c, char ch) override { return (char)(ch - 32); }
    String greet(long c, String name) override { return "hello " + name + " (context " + c + ")"; }
    byte[] reverse(long c, byte[] data) override {
        byte[] r = new byte[data.length];
        for (int i = 0; i < data.length; i++) r[i] = data[data.length - 1 - i];
        return r;
    }
    int[] squares(long c, int[] values) override {
        int[] r = new int[values.length];
        for (int i = 0; i < values.length; i++) r[i] = values[i] * values[i];
        return r;
    }
    String[] swap(long c, String[] texts) override {
        String[] r = new String[texts.length];
        for (int i = 0; i < texts.length; i++) r[i] = texts[texts.length - 1 - i];
        return r;
    }
    void notify(long c, String text) override {
        pipe.event(c, "server got " + text);
        pipe.third(c, 5);
    }
    int fail(long c, int x) override {
        if (x > 0) throw new IllegalArgumentException("no " + x);
        return x;
    }
    int objectArg(long c, Object o, int x) override { return o == nilptr ? x : -1; }
    int mismatch(long c, int v) override {
        mismatchCalls++;
        return v;
    }
    // Closes its own pipe from inside the call (which must not wait for
    // itself), then the connection: the answer never leaves.
    int hang(long c) override {
        pipe.close();
        socket.close();
        return 1;
    }
};

class Client : ClientCalls {
    String lastEvent = "";
    int third = 0;
    void event(long c, String text) override { lastEvent = text; }
    void third(long c, int v) override { third = v; }
    void count(long c, int n) override { }
    void unused(long c) override { }
};

String text(int[] a) {
    String s = "";
    for (int i = 0; i < a.length; i++) s = s + " " + a[i];
    return s;
}

int main(String[] args) {
    StreamSocket listener = new StreamSocket();
    listener.listen(0, 1);
    int port = hostPort(listener.getLocalPort());
    StreamSocket clientSocket = new StreamSocket();
    say("connect: " + clientSocket.connect("127.0.0.1", port));
    StreamSocket serverSocket = listener.accept();

    Server server = new Server();
    server.socket = serverSocket;
    Events serverEvents = new Events();
    SocketOutput serverOutput = new SocketOutput(serverSocket);
    RemoteCallPipe<ServerImpl, ClientCalls> serverPipe = new RemoteCallPipe<ServerImpl, ClientCalls>();
    server.pipe = serverPipe;
    say("server create: " + serverPipe.create(serverOutput, serverEvents, server, true));
    say("server start: " + serverPipe.startForServer());
    AsyncInput serverInput = serverPipe.getAsyncDirectInput();
    serverInput.newInstance(serverOutput, 1, 0, 0);

    Client client = new Client();
    Events clientEvents = new Events();
    SocketOutput clientOutput = new SocketOutput(clientSocket);
    RemoteCallPipe<ClientCalls, ServerCalls> pipe = new RemoteCallPipe<ClientCalls, ServerCalls>();
    say("client create: " + pipe.create(clientOutput, clientEvents, client, false));
    AsyncInput clientInput = pipe.getAsyncDirectInput();
    clientInput.newInstance(clientOutput, 1, 0, 0);
    say("connect events: " + serverEvents.connects + " " + clientEvents.connects);

    Reader serverReader = new Reader(serverSocket, serverInput, serverOutput);
    Reader clientReader = new Reader(clientSocket, clientInput, clientOutput);
    serverReader.start();
    clientReader.start();
    say("client start: " + pipe.startForClient(0, 5000));

    say("addInt: " + pipe.addInt(0, 40, 2));
    say("mulLong: " + pipe.mulLong(0, 3000000000, 3));
    say("same 1.5: " + pipe.same(0, 1.5));
    double negativeZero = pipe.same(0, -0.0);
    say("same -0.0 keeps its sign: " + (1.0 / negativeZero < 0));
    say("negate: " + pipe.negate(0, true) + " " + pipe.negate(0, false));
    say("call id of method 3 from the client: " + (clientOutput.lastCallId == (3 | 0xF00000)));
    say("upper: " + pipe.upper(0, 'q'));
    say("greet: " + pipe.greet(0, "pipe"));
    byte[] bytes = {1, 2, 3, -1};
    byte[] reversed = pipe.reverse(0, bytes);
    say("reverse: " + reversed.length + " " + reversed[0] + " " + reversed[3]);
    int[] values = {3, -4, 1000};
    say("squares:" + text(pipe.squares(0, values)));
    String[] texts = {"ab", "", "c d"};
    String[] swapped = pipe.swap(0, texts);
    say("swap: " + swapped.length + " [" + swapped[0] + "] [" + swapped[1] + "] [" + swapped[2] + "]");
    String[] none = new String[0];
    say("swap of none: " + pipe.swap(0, none).length);
    say("objectArg: " + pipe.objectArg(0, new Object(), 9));

    pipe.notify(0, "news");
    for (int i = 0; i < 5000 && client.third == 0; i++) Thread.sleep(1);
    say("one-way both ways: " + client.lastEvent + ", third " + client.third);
    say("call id of method 3 from the server: " + (serverOutput.lastCallId == (3 | 0xF0000)));

    int ping = pipe.ping();
    say("ping within 0 to 1000: " + (ping >= 0 && ping <= 1000));
    long skew = pipe.remoteTimeMillis() - _system_.currentTimeMillis();
    say("remote clock within 1000 ms: " + (skew > -1000 && skew < 1000));

    try {
        pipe.mismatch(0, "x");
        say("mismatch answered");
    } catch (IllegalArgumentException e) {
        say("mismatch: " + e.getMessage() + ", invoked " + server.mismatchCalls + " times");
    }
    try {
        pipe.fail(0, 1);
        say("fail answered");
    } catch (IllegalArgumentException e) {
        say("fail: " + e.getMessage());
    }
    say("the server still answers: " + pipe.addInt(0, 1, 1));

    try {
        pipe.hang(0);
        say("hang answered");
    } catch (IllegalArgumentException e) {
        say("hang: " + e.getMessage());
    }
    serverReader.join();
    clientReader.join();
    // The server's pipe was closed before its connection ended: no event
    // reached its handler after that.
    say("delete events: " + serverEvents.deletes + " " + clientEvents.deletes);
    try {
        serverPipe.ping();
    } catch (IllegalArgumentException e) {
        say("server closed inside a call: " + e.getMessage());
    }
    pipe.close();
    serverPipe.close();
    try {
        pipe.addInt(0, 1, 2);
    } catch (IllegalArgumentException e) {
        say("after close: " + e.getMessage());
    }
    clientSocket.close();
    listener.close();
    return 0;
}
