// The echo server of bench_unsi_echo_bench: an Unsi TCP server on the port
// given as the last argument, answering every message through Unsi.send,
// until the benchmark ends the process.
class Echo : AsyncInput {
    Unsi unsi;

    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        return true;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        return unsi.send(context, 0, data, offset, length);
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        return true;
    }
};

int main(String[] args) {
    int port = args[args.length - 1].parseInt();
    Echo echo = new Echo();
    Unsi unsi = new Unsi();
    echo.unsi = unsi;
    unsi.create(echo, 1, port, 0);
    if (!unsi.start()) {
        _system_.consoleWrite("start failed\n");
        return 1;
    }
    Object forever = new Object();
    synchronized (forever) {
        forever.wait();
    }
    return 0;
}
