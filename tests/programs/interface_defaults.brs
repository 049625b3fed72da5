// A program class may leave methods of a built-in interface to the
// interface, whose methods the runtime backs with bodies of its own: such a
// class is made with `new`, a call through the interface reaches the method
// the class did write, and a call of a method left to the interface runs the
// interface's empty body and comes back.
void say(String text) {
    _system_.consoleWrite(text);
    _system_.consoleWrite("\n");
}

class Receiver : AsyncInput {
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        say("dataArrives: " + length + " bytes on context " + context);
        return true;
    }
};

class Source : Stream {
    int read(byte[] buffer, int pos, int length) override {
        for (int i = 0; i < length; i++) {
            buffer[pos + i] = (byte)(97 + i);
        }
        return length;
    }
};

int main(String[] args) {
    AsyncInput input = new Receiver();
    byte[] data = new byte[4];
    if (input.dataArrives(nilptr, 9, data, 0, 4)) say("dataArrives answered true");
    Stream source = new Source();
    int n = source.read(data, 0, 4);
    int first = data[0], last = data[3];
    say("read gives " + n + ": " + first + " to " + last);
    input.notify(nilptr, 1, 2, true, 3, 4);
    input.inactiveTimeoutVerify(nilptr, 5);
    source.close();
    source.seek(Stream.SeekEnd, 0);
    say("methods left to the interface came back");
    return 0;
}
