// Program classes implementing the built-in interfaces AsyncInput, Stream
// and TimerTask, made and called through the interface types: every call
// reaches the program's override, so no native is needed.  Each override
// says that it ran.
void say(String text) {
    _system_.consoleWrite(text);
    _system_.consoleWrite("\n");
}

class Receiver : AsyncInput {
    void notify(AsyncOutput output, int type, long distBind, bool bSuccessed, long context, int processLength) override {
        say("notify: type " + type + ", context " + context + ", processed " + processLength);
    }
    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        say("newInstance: type " + type + ", context " + context);
        return type == 3;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        say("dataArrives: " + length + " bytes on context " + context);
        return output == nilptr;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        say("deleteInstance: context " + context);
        return true;
    }
    bool inactiveTimeoutVerify(AsyncOutput output, long context) override {
        say("inactiveTimeoutVerify: context " + context);
        return false;
    }
};

class Memory : Stream {
    byte[] bytes = new byte[16];
    int at = 0;
    int size = 0;
    int read(byte[] buffer, int pos, int length) override {
        int n = 0;
        while (n < length && at < size) {
            buffer[pos + n] = bytes[at];
            n++;
            at++;
        }
        return n;
    }
    int write(byte[] buffer, int pos, int length) override {
        for (int i = 0; i < length; i++) {
            bytes[at] = buffer[pos + i];
            at++;
        }
        if (at > size) size = at;
        return length;
    }
    long seek(int type, long pos) override {
        if (type == Stream.SeekBegin) at = pos;
        if (type == Stream.SeekCurrent) at = at + pos;
        if (type == Stream.SeekEnd) at = size + pos;
        return at;
    }
    long getPosition() override { return at; }
    long length() override { return size; }
    long available(bool bwait) override { return size - at; }
    void close() override { say("close"); }
};

class Tick : TimerTask {
    int runs = 0;
    void run() override {
        runs++;
        say("run " + runs);
    }
};

int main(String[] args) {
    AsyncInput input = new Receiver();
    byte[] data = new byte[5];
    if (input.dataArrives(nilptr, 7, data, 1, 3)) say("dataArrives answered true");

    Stream s = new Memory();
    byte[] out = new byte[3];
    out[0] = 65;
    out[1] = 66;
    out[2] = 67;
    say("write " + s.write(out, 0, 3));
    say("length " + s.length() + ", position " + s.getPosition());
    say("seek " + s.seek(Stream.SeekBegin, 1));
    say("available " + s.available(false));
    byte[] back = new byte[4];
    int n = s.read(back, 0, 4);
    say("read " + n);
    if (back[0] == 66 && back[1] == 67) say("read the bytes written after the first");
    say("seek from end " + s.seek(Stream.SeekEnd, -3));
    s.close();

    TimerTask task = new Tick();
    task.run();
    task.run();

    input.notify(nilptr, 1, 2, true, 3, 4);
    if (input.newInstance(nilptr, 3, 0, 9)) say("accepted");
    if (input.deleteInstance(nilptr, 9)) say("deleted");
    if (!input.inactiveTimeoutVerify(nilptr, 9)) say("kept");
    return 0;
}
