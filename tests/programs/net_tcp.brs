// Stream sockets over loopback: a server listening on a port the system
// chooses, a client connecting to it and the accepted peer; bytes both
// ways, the address queries (network byte order), the waits of available,
// the end of the stream, the socket options, range and nil errors, and
// sockets that are closed (twice) or were never connected.
void say(String line) { _system_.consoleWrite(line + "\n"); }

// A port read from a socket is in network byte order.
int hostPort(int stored) { return ((stored & 255) << 8) | ((stored >> 8) & 255); }

// (Operands of one concatenation are evaluated from the right: calls whose
// order matters are made in statements of their own.)

// Exactly n bytes (fewer at the end of the stream) as text.
String readN(StreamSocket s, int n) {
    byte[] b = new byte[n];
    int got = 0;
    while (got < n) {
        int r = s.read(b, got, n - got);
        if (r <= 0) break;
        got = got + r;
    }
    return new String(b, 0, got);
}

void send(StreamSocket s, String text) {
    byte[] b = text.getBytes();
    say("write " + text + ": " + s.write(b, 0, (int)b.length));
}

void tryRead(String what, StreamSocket s, byte[] b, int pos, int len) {
    try {
        say(what + ": read " + s.read(b, pos, len));
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

void tryWrite(String what, StreamSocket s, byte[] b, int pos, int len) {
    try {
        say(what + ": write " + s.write(b, pos, len));
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

int main(String[] args) {
    StreamSocket server = new StreamSocket();
    say("new socket has a descriptor: " + (server.getHandle() > 0));
    say("listen on port 0: " + server.listen(0, 4));
    int stored = server.getLocalPort();
    int port = hostPort(stored);
    say("chosen port is set: " + (port != 0));
    say("listening address (wildcard): " + server.getLocalAddress());

    StreamSocket client = new StreamSocket();
    say("remote address before connect: " + client.getRemoteAddress());
    say("remote object before connect is nil: " + (client.getRemoteInetAddress() == nilptr));
    say("connect: " + client.connect("127.0.0.1", port));
    StreamSocket peer = server.accept();
    say("accepted: " + (peer != nilptr) + ", connected: " + peer.isConnected());
    say("peer's remote address: " + peer.getRemoteAddress());
    say("client's remote port is the stored port: " + (client.getRemotePort() == stored));
    say("peer's remote port is the client's local port: " + (peer.getRemotePort() == client.getLocalPort()));
    say("peer's local address: " + peer.getLocalAddress());
    InetAddress remote = client.getRemoteInetAddress();
    say("remote object: " + remote.getAddressString() + ", address " + remote.getAddress() + ", port matches " +
        (remote.getPort() == stored));
    InetAddress local = peer.getLocalInetAddress();
    say("local object: " + local.getAddressString() + ", port matches " + (local.getPort() == stored));

    // Both directions.
    send(client, "hello");
    say("peer reads: " + readN(peer, 5));
    send(peer, "world!");
    say("client reads: " + readN(client, 6));

    // The waits: nothing to read yet, always writable, then pending bytes.
    say("idle, readable within 100 ms: " + peer.available(100, 1));
    say("writable without limit: " + peer.available(-1, 2));
    send(client, "abc");
    say("readable now: " + peer.available(-1, 1));
    say("pending after a wait: " + peer.available(true));
    say("pending without asking to wait: " + peer.available(false));
    say("peer reads: " + readN(peer, 3));

    // A stream without position.
    say("seek, position, length: " + peer.seek(0, 10) + " " + peer.getPosition() + " " + peer.length());

    // Options.
    say("Nagle on at first: " + client.isNagleEnabled());
    bool set = client.enableNagle(false);
    say("Nagle off: " + set + " -> " + client.isNagleEnabled());
    set = client.enableNagle(true);
    say("Nagle on: " + set + " -> " + client.isNagleEnabled());
    set = client.enableKeepAlive(true);
    say("keep-alive on: " + set + " -> " + client.isKeepAliveEnabled());
    set = client.enableKeepAlive(false);
    say("keep-alive off: " + set + " -> " + client.isKeepAliveEnabled());
    say("time-out: " + client.setTimeout(2000));

    // Ranges and nil arguments are refused before anything is sent.
    byte[] four = new byte[4];
    tryRead("read at the length", peer, four, 4, 0);
    tryRead("read of an empty array", peer, new byte[0], 0, 0);
    tryRead("read 2+3 of 4", peer, four, 2, 3);
    tryRead("read with negative length", peer, four, 0, -1);
    tryRead("read at 1 of 2147483647", peer, four, 1, 2147483647);
    tryRead("read into nil", peer, nilptr, 0, 1);
    tryWrite("write from nil", client, nilptr, 0, 1);
    tryWrite("write 3+2 of 4", client, four, 3, 2);
    try {
        client.connect(nilptr, port);
    } catch (IllegalArgumentException e) {
        say("connect to nil: " + e.getMessage());
    }

    // The end of the stream.
    client.close();
    say("peer reads at the end: " + peer.read(four, 0, 4));
    say("pending at the end: " + peer.available(true));

    // A closed socket answers as one, also after a second close.
    client.close();
    say("closed twice, descriptor: " + client.getHandle());
    tryRead("read on closed", client, four, 0, 4);
    tryWrite("write on closed", client, four, 0, 4);
    say("closed: wait " + client.available(10, 1) + ", pending " + client.available(true) + ", connected " +
        client.isConnected() + ", remote " + client.getRemoteAddress() + ", remote object nil " +
        (client.getRemoteInetAddress() == nilptr) + ", Nagle " + client.enableNagle(false));
    StreamSocket none = client.accept();
    say("accept on closed: descriptor " + none.getHandle() + ", read " + none.read(four, 0, 4));
    none.close();

    peer.close();
    server.close();
    StreamSocket late = new StreamSocket();
    say("connect to the closed port: " + late.connect("127.0.0.1", port));
    late.close();
    return 0;
}
