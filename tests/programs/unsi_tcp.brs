// An Unsi TCP echo server with 20 clients in one process.  The clients are
// outgoing connections of a second Unsi (made through its output side), so
// every byte goes through the socket engine both ways.  Then: contexts kept
// after their events and invented ones are refused, copies made with clone
// answer like their context until released, an idle connection is offered
// to inactiveTimeoutVerify and closed on true, and a server whose receiver
// overrides only dataArrives refuses every connection.  No receiver here
// writes notify: each send reports its completion to the interface's own
// notify, on the sending thread, from inside the send.
void say(String text) {
    _system_.consoleWrite(text);
    _system_.consoleWrite("\n");
}

bool isNil(Object o) {
    return o == nilptr;
}

class Counts {
    Object lock = new Object();
    int connects = 0;
    int disconnects = 0;
    int bytes = 0;
    int wrong = 0;
    int cloneChecks = 0;
    int clientsDone = 0;
    int clientDisconnects = 0;
    int idleAsked = 0;

    void add(int which, int n) {
        synchronized (lock) {
            if (which == 0) connects = connects + n;
            if (which == 1) disconnects = disconnects + n;
            if (which == 2) bytes = bytes + n;
            if (which == 3) wrong = wrong + n;
            if (which == 4) cloneChecks = cloneChecks + n;
            if (which == 5) clientsDone = clientsDone + n;
            if (which == 6) clientDisconnects = clientDisconnects + n;
            if (which == 7) idleAsked = idleAsked + n;
            lock.notifyAll();
        }
    }
    int get(int which) {
        synchronized (lock) {
            if (which == 0) return connects;
            if (which == 1) return disconnects;
            if (which == 2) return bytes;
            if (which == 3) return wrong;
            if (which == 4) return cloneChecks;
            if (which == 5) return clientsDone;
            if (which == 6) return clientDisconnects;
            return idleAsked;
        }
    }
    // Until counter `which` reaches n.
    void await(int which, int n) {
        synchronized (lock) {
            while (get(which) < n) {
                lock.wait();
            }
        }
    }
};

class EchoServer : AsyncInput {
    Counts counts;
    Unsi unsi;
    long keptContext = 0;
    byte[] keptData;

    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        // A copy answers like its context until it is released.
        long copy = unsi.clone(context);
        bool same = copy != 0 && unsi.getId(copy) == unsi.getId(context) && unsi.equalsHandle(context, copy);
        output.releaseContext(copy);
        output.releaseContext(copy);       // a second release is refused
        output.releaseContext(context);    // an event's context is not the program's to release
        output.releaseContext(12345);
        bool released = unsi.getId(copy) == -1 && isNil(unsi.getRemoteInetAddress(copy));
        if (same && released && unsi.getId(context) > 0) counts.add(4, 1);
        counts.add(0, 1);
        return true;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        keptContext = context;
        keptData = data;
        counts.add(2, length);
        if (!unsi.send(context, 0, data, offset, length)) counts.add(3, 1);
        return true;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        counts.add(1, 1);
        return true;
    }
};

// Each client connection sends "ABCDEFGHIJKLMNOP" (13 bytes through Unsi,
// the last 3 through the output side with offset 2) and closes once all 16
// came back.
class EchoClient : AsyncInput {
    Counts counts;
    Unsi unsi;
    int[] received = new int[4096];

    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        byte[] head = new byte[13];
        for (int i = 0; i < 13; i++) {
            head[i] = (byte)(65 + i);
        }
        byte[] tail = new byte[10];
        tail[2] = (byte)78;
        tail[3] = (byte)79;
        tail[4] = (byte)80;
        if (!unsi.send(context, 1, head, 0, 13)) counts.add(3, 1);
        if (!output.dataDeparture(this, context, 2, tail, 2, 3)) counts.add(3, 1);
        return true;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        int fd = unsi.getId(context);
        int seen = received[fd];
        for (int i = 0; i < length; i++) {
            if (data[offset + i] != (byte)(65 + seen + i)) counts.add(3, 1);
        }
        received[fd] = seen + length;
        if (seen + length == 16) {
            received[fd] = 0;
            counts.add(5, 1);
            if (!unsi.disconnect(context)) counts.add(3, 1);
        }
        return true;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        counts.add(6, 1);
        return true;
    }
};

// Answers inactiveTimeoutVerify with true: the idle connection is closed.
class IdleServer : AsyncInput {
    Counts counts;
    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        return true;
    }
    bool inactiveTimeoutVerify(AsyncOutput output, long context) override {
        counts.add(7, 1);
        return true;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        counts.add(1, 1);
        return true;
    }
};

// A client that only connects and waits.
class QuietClient : AsyncInput {
    Counts counts;
    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        counts.add(0, 1);
        return true;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        counts.add(6, 1);
        return true;
    }
};

// Overrides only dataArrives: every other event answers false, so each
// connection is dropped as soon as it is accepted.
class OnlyData : AsyncInput {
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        return true;
    }
};

Unsi serve(AsyncInput input, int port, int timeout) {
    Unsi unsi = new Unsi();
    unsi.config(2, 0, 0);
    if (!unsi.create(input, 1, port, timeout)) say("create failed on " + port);
    if (!unsi.start()) say("start failed on " + port);
    return unsi;
}

int main(String[] args) {
    Counts counts = new Counts();
    EchoServer server = new EchoServer();
    server.counts = counts;
    server.unsi = serve(server, 7401, 0);
    EchoClient client = new EchoClient();
    client.counts = counts;
    client.unsi = serve(client, 7402, 0);

    AsyncOutput out = client.unsi.getAsyncDirectOutput();
    for (int i = 0; i < 20; i++) {
        if (out.newInstance(client, "127.0.0.1", 7401, i) == 0) say("connect failed");
    }
    counts.await(5, 20);
    counts.await(1, 20);
    counts.await(6, 20);
    say("connects " + counts.get(0) + ", disconnects " + counts.get(1) + ", clients done " + counts.get(5));
    say("bytes echoed " + counts.get(2) + ", wrong " + counts.get(3) + ", clone checks " + counts.get(4));

    // Kept from an event that has ended.
    Unsi unsi = server.unsi;
    long stale = server.keptContext;
    say("kept data length " + server.keptData.length);
    byte[] some = new byte[4];
    say("stale: send " + unsi.send(stale, 0, some, 0, 4) + ", disconnect " + unsi.disconnect(stale) +
        ", clone " + unsi.clone(stale) + ", getId " + unsi.getId(stale) + ", equalsHandle " +
        unsi.equalsHandle(stale, stale) + ", address " + isNil(unsi.getRemoteInetAddress(stale)));
    say("invented: send " + unsi.send(12345, 0, some, 0, 4) + ", disconnect " + unsi.disconnect(12345) +
        ", clone " + unsi.clone(12345) + ", getId " + unsi.getId(12345) + ", address " +
        isNil(unsi.getRemoteInetAddress(12345)));
    AsyncOutput direct = unsi.getAsyncDirectOutput();
    say("through the output side: send " + direct.dataDeparture(nilptr, stale, 0, some, 0, 4) + ", getInstanceId " +
        direct.getInstanceId(stale) + ", cloneContext " + direct.cloneContext(12345));
    try {
        unsi.send(0, 0, some, 0, 4);
    } catch (IllegalArgumentException e) {
        say("send on context 0: " + e.getMessage());
    }
    try {
        unsi.send(stale, 0, nilptr, 0, 4);
    } catch (IllegalArgumentException e) {
        say("send of nil: " + e.getMessage());
    }
    try {
        unsi.send(stale, 0, some, 2, 3);
    } catch (IndexOutOfBoundsException e) {
        say("send past the end refused");
    }

    // Idle: the quiet connection is offered to inactiveTimeoutVerify.
    Counts idle = new Counts();
    IdleServer idleServer = new IdleServer();
    idleServer.counts = idle;
    serve(idleServer, 7403, 300);
    QuietClient quiet = new QuietClient();
    quiet.counts = idle;
    Unsi quietUnsi = serve(quiet, 7404, 0);
    quietUnsi.getAsyncDirectOutput().newInstance(quiet, "127.0.0.1", 7403, 0);
    idle.await(7, 1);
    idle.await(1, 1);
    idle.await(6, 1);
    say("idle: asked " + idle.get(7) + ", server closed " + idle.get(1) + ", client saw the close " + idle.get(6));

    // A receiver with only dataArrives refuses connections.
    Counts refused = new Counts();
    serve(new OnlyData(), 7405, 0);
    QuietClient knocker = new QuietClient();
    knocker.counts = refused;
    Unsi knockerUnsi = serve(knocker, 7406, 0);
    knockerUnsi.getAsyncDirectOutput().newInstance(knocker, "127.0.0.1", 7405, 0);
    refused.await(6, 1);
    say("only dataArrives: connected " + refused.get(0) + ", dropped " + refused.get(6));
    return 0;
}
