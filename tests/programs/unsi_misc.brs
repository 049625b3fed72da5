// Unsi's settings: the modes and ports create refuses with their texts,
// start before create, config's answers, and a create on a running Unsi.
void say(String text) {
    _system_.consoleWrite(text);
    _system_.consoleWrite("\n");
}

class Quiet : AsyncInput {
};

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
    return 0;
}
