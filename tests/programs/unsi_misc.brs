// Unsi's settings: the modes and ports create refuses with their texts,
// start before create, config's answers, and a create on a running Unsi;
// then a UDP endpoint answering DgramSockets, whose contexts name the peer.
void say(String text) {
    _system_.consoleWrite(text);
    _system_.consoleWrite("\n");
}

class Quiet : AsyncInput {
};

// Answers each datagram to its sender and keeps the last context's id.
class UdpEcho : AsyncInput {
    Unsi unsi;
    long lastId = 0;
    int datagrams = 0;

    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        long id = unsi.getId(context);
        synchronized (this) {
            lastId = id;
            datagrams = datagrams + 1;
        }
        return unsi.send(context, 0, data, offset, length);
    }
};

String receive(DgramSocket s) {
    byte[] b = new byte[64];
    int n = s.read(b, 0, 64);
    if (n < 0) return "nothing";
    return new String(b, 0, n);
}

void tryCreate(Unsi unsi, int mode, int port) {
    try {
        say("create mode " + mode + " port " + port + ": " + unsi.create(new Quiet(), mode, port, 0));
    } catch (IllegalArgumentException e) {
        say("create mode " + mode + " port " + port + ": " + e.getMessage());
    }
}

int main(String[] args) {
    Unsi unsi = new Unsi();
    say("start before create: " + unsi.start());
    say("config(0, 0, 0): " + unsi.config(0, 0, 0));
    say("config(500, 0, 0): " + unsi.config(500, 0, 0));
    say("config(1, 9000, 0): " + unsi.config(1, 9000, 0));
    say("config(2, 4096, 1000): " + unsi.config(2, 4096, 1000));
    tryCreate(unsi, 3, 7501);
    tryCreate(unsi, 0, 7501);
    tryCreate(unsi, 1, 65535);
    tryCreate(unsi, 1, 0);
    tryCreate(unsi, 2, -1);
    tryCreate(unsi, 2, 7501);
    say("start: " + unsi.start());
    say("start again: " + unsi.start());
    tryCreate(unsi, 1, 7502);
    say("config(1, 2048, 0) while running: " + unsi.config(1, 2048, 0));
    say("config(1, 0, 500) while running: " + unsi.config(1, 0, 500));

    Unsi tcp = new Unsi();
    tryCreate(tcp, 1, 7503);
    say("tcp start: " + tcp.start());
    Unsi clash = new Unsi();
    tryCreate(clash, 1, 7503);
    say("start on a port in use: " + clash.start());

    UdpEcho echo = new UdpEcho();
    Unsi udp = new Unsi();
    echo.unsi = udp;
    udp.config(1, 0, 0);
    tryCreate(udp, 2, 7504);
    udp.create(echo, 2, 7504, 0);
    say("udp start: " + udp.start());
    for (int i = 0; i < 3; i++) {
        DgramSocket client = new DgramSocket();
        client.bind("127.0.0.1", 0);
        client.setTimeout(20000);
        byte[] text = ("datagram " + i).getBytes();
        client.sendTo("127.0.0.1", 7504, text, 0, (int)text.length);
        String back = receive(client);
        long id = 0;
        synchronized (echo) {
            id = echo.lastId;
        }
        long address = client.getLocalAddress();
        address = address & 4294967295L;
        long port = client.getLocalPort();
        say("echo " + back + ", id holds the address " + ((id >> 32) == address) + " and the port " +
            ((id & 65535) == port));
        client.close();
    }
    return 0;
}
