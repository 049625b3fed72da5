// Datagram sockets over loopback and IPv4 addresses: datagrams sent by host
// text and by InetAddress, to a bound and to a connected socket; the nil
// and range errors of the transfers; the values InetAddress keeps (network
// byte order, no name resolution in the constructor); getHostInetAddress;
// closed sockets.
void say(String line) { _system_.consoleWrite(line + "\n"); }

int hostPort(int stored) { return ((stored & 255) << 8) | ((stored >> 8) & 255); }

String receive(DgramSocket s) {
    byte[] b = new byte[64];
    int n = s.read(b, 0, 64);
    if (n < 0) return "<read " + n + ">";
    return new String(b, 0, n);
}

void describe(String what, InetAddress a) {
    say(what + ": " + a.getAddressString() + ", port " + a.getPort() + ", address " + a.getAddress());
}

void trySend(String what, DgramSocket s, String host, int port, byte[] b, int pos, int len) {
    try {
        say(what + ": sent " + s.sendTo(host, port, b, pos, len));
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

void trySendAddress(String what, DgramSocket s, InetAddress a, byte[] b, int pos, int len) {
    try {
        say(what + ": sent " + s.sendTo(a, b, pos, len));
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

int main(String[] args) {
    // Addresses as values.
    describe("10.0.0.1:80", new InetAddress("10.0.0.1", 80));
    describe("default", new InetAddress());
    describe("localhost (not resolved)", new InetAddress("localhost", 1));
    describe("127.0.0.1:65536 (low 16 bits)", new InetAddress("127.0.0.1", 65536 + 7));
    try {
        new InetAddress(nilptr, 80);
    } catch (IllegalArgumentException e) {
        say("InetAddress of nil: " + e.getMessage());
    }
    InetAddress[] found = InetAddress.getHostInetAddress("127.0.0.1");
    say("getHostInetAddress(127.0.0.1): " + found.length + " element");
    describe("  element 0", found[0]);
    InetAddress[] none = InetAddress.getHostInetAddress("no-such-host.invalid");
    say("getHostInetAddress of an unknown name: " + none.length + " elements");
    try {
        InetAddress.getHostInetAddress(nilptr);
    } catch (IllegalArgumentException e) {
        say("getHostInetAddress(nil): " + e.getMessage());
    }

    // A receiver bound to a port the system chooses.
    DgramSocket receiver = new DgramSocket();
    say("receiver has a descriptor: " + (receiver.getHandle() > 0));
    say("bind: " + receiver.bind("127.0.0.1", 0));
    int stored = receiver.getLocalPort();
    int port = hostPort(stored);
    say("bound address: " + receiver.getLocalAddress() + ", port set " + (port != 0));
    InetAddress bound = new InetAddress("127.0.0.1", port);
    say("bound object: " + bound.getAddressString() + ", port matches " + (bound.getPort() == stored));
    say("local object's port matches: " + (receiver.getLocalInetAddress().getPort() == stored));
    say("time-out: " + receiver.setTimeout(5000));

    DgramSocket sender = new DgramSocket();
    byte[] text = "ping by host".getBytes();
    say("nothing waiting: " + receiver.available(50, 1));
    say("send by host text: " + sender.sendTo("127.0.0.1", port, text, 0, (int)text.length));
    say("readable: " + receiver.available(-1, 1) + ", pending " + receiver.available(true));
    say("received: " + receive(receiver));

    InetAddress to = new InetAddress("127.0.0.1", port);
    byte[] more = "xxping by addressxx".getBytes();
    say("send by address, middle part: " + sender.sendTo(to, more, 2, 15));
    say("pending without asking to wait: " + receiver.available(false));
    say("received: " + receive(receiver));

    // A connected sender writes without naming the peer.
    say("connect: " + sender.connect("127.0.0.1", port));
    say("sender's remote address: " + sender.getRemoteAddress() + ", port matches " +
        (sender.getRemotePort() == stored));
    InetAddress peer = sender.getRemoteInetAddress();
    say("sender's remote object: " + peer.getAddressString() + ", port matches " + (peer.getPort() == stored));
    byte[] w = "written".getBytes();
    say("write: " + sender.write(w, 0, (int)w.length));
    say("received: " + receive(receiver));
    say("receiver's remote object before connect is nil: " + (receiver.getRemoteInetAddress() == nilptr) +
        ", remote port " + receiver.getRemotePort());

    // Refusals.
    byte[] four = new byte[4];
    trySend("sendTo nil host", sender, nilptr, port, four, 0, 1);
    trySend("sendTo host, nil buffer", sender, "127.0.0.1", port, nilptr, 0, 1);
    trySend("sendTo host 2+3 of 4", sender, "127.0.0.1", port, four, 2, 3);
    trySend("sendTo host at the length", sender, "127.0.0.1", port, four, 4, 0);
    trySendAddress("sendTo nil address", sender, nilptr, four, 0, 1);
    trySendAddress("sendTo address, nil buffer", sender, to, nilptr, 0, 1);
    trySendAddress("sendTo address 1+2147483647 of 4", sender, to, four, 1, 2147483647);
    try {
        sender.connect(nilptr, port);
    } catch (IllegalArgumentException e) {
        say("connect to nil: " + e.getMessage());
    }
    try {
        receiver.read(nilptr, 0, 1);
    } catch (IllegalArgumentException e) {
        say("read into nil: " + e.getMessage());
    }
    try {
        receiver.read(four, -1, 1);
    } catch (IndexOutOfBoundsException e) {
        say("read at -1: IndexOutOfBoundsException " + e.getMessage());
    }
    try {
        sender.write(nilptr, 0, 1);
    } catch (IllegalArgumentException e) {
        say("write from nil: " + e.getMessage());
    }

    // Closed sockets: every call fails, a second close changes nothing.
    sender.close();
    sender.close();
    say("closed: descriptor " + sender.getHandle() + ", write " + sender.write(four, 0, 1) + ", sendTo " +
        sender.sendTo(to, four, 0, 1) + ", wait " + sender.available(10, 1) + ", pending " +
        sender.available(true) + ", bind " + sender.bind(nilptr, 0) + ", local port " + sender.getLocalPort() +
        ", local object nil " + (sender.getLocalInetAddress() == nilptr) + ", time-out " + sender.setTimeout(1));
    receiver.close();
    say("closed receiver reads: " + receive(receiver));
    return 0;
}
