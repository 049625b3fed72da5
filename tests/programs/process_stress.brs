// Four threads each start 50 short children with a pipe on their output,
// read each to its end and reap it; every child must report its own exit
// code, however the starts, reads and reaps of the threads interleave.
class Starter : Thread {
    int base;
    int wrong = 0;
    Starter(int b) { base = b; }
    void run() override {
        byte[] b = new byte[64];
        for (int i = 0; i < 50; i++) {
            int code = (base + i) % 200;
            String[] argv = {"sh", "-c", "echo " + code + "; exit " + code};
            Process p = new Process("/bin/sh", argv);
            p.create(false, true, false, false);
            String got = "";
            int n = p.read(b, 0, 64);
            while (n > 0) {
                got = got + new String(b, 0, n);
                n = p.read(b, 0, 64);
            }
            p.waitFor(-1);
            if (p.getExitCode() != code || !got.equals("" + code + "\n")) wrong++;
        }
    }
};

int main(String[] args) {
    Starter[] starters = new Starter[4];
    for (int i = 0; i < 4; i++) {
        starters[i] = new Starter(i * 50);
        starters[i].start();
    }
    int wrong = 0;
    for (int i = 0; i < 4; i++) {
        starters[i].join();
        wrong = wrong + starters[i].wrong;
    }
    _system_.consoleWrite("children with a wrong result: " + wrong + "\n");
    return 0;
}
