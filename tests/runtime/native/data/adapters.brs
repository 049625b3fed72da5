// Program classes the adapter tests drive from library code: each records
// what its methods received in `log` and answers as `mode` (or `answer`)
// says (the tests set the fields: objects made without a constructor
// have no initial values).  Mode 4 divides by zero: the method ends with an exception.  Only
// the interpreter's own operations are used, no library natives.
class ProbeStream : Stream {
    String log = "";
    int mode = 0;
    byte[] kept;

    // Ends with DivByZeroException.
    int fail(int n) {
        int zero = 0;
        return n / zero;
    }
    String bytes(byte[] buffer, int pos, int length) {
        return "len=" + buffer.length + " pos=" + pos + " length=" + length;
    }
    int read(byte[] buffer, int pos, int length) override {
        log = "read " + bytes(buffer, pos, length);
        for (int i = 0; i < length; i++) {
            buffer[i] = (byte)(65 + i);
        }
        kept = buffer;
        if (mode == 1) return -1;
        if (mode == 2) {
            long wide = 4294967301L;
            return wide;
        }
        if (mode == 3) {
            double d = 3.9;
            return d;
        }
        if (mode == 4) return fail(length);
        return length;
    }
    int write(byte[] buffer, int pos, int length) override {
        String seen = "";
        for (int i = 0; i < length; i++) {
            seen = seen + buffer[i] + ",";
        }
        log = "write " + bytes(buffer, pos, length) + " bytes=" + seen;
        kept = buffer;
        return length;
    }
    long seek(int type, long pos) override {
        log = "seek type=" + type + " pos=" + pos;
        if (mode == 4) return fail(3);
        return pos + 1;
    }
    long getPosition() override {
        log = "getPosition";
        return 4294967301L;
    }
    long length() override {
        log = "length";
        return -2;
    }
    long available(bool bwait) override {
        log = "available bwait=" + bwait;
        return 7;
    }
    void close() override {
        log = "close";
        if (mode == 4) fail(5);
    }
};

// Not a Stream: a class whose methods sit at Stream's positions with other
// result kinds (a String from read, a bool from close), as a class of
// another shape would answer the adapter.
class OddStream {
    String read(byte[] buffer, int pos, int length) { return "12"; }
    Object write(byte[] buffer, int pos, int length) { return this; }
    double seek(int type, long pos) { return -3.9; }
    char getPosition() { return (char)65535; }
    short length() { short s = -5; return s; }
    byte available(bool bwait) { return (byte)200; }
    bool close() { return true; }
};

class ProbeInput : AsyncInput {
    String log = "";
    bool answer = true;
    AsyncOutput keptOutput;
    AsyncOutput previousOutput;
    byte[] kept;

    void keep(AsyncOutput output) {
        previousOutput = keptOutput;
        keptOutput = output;
    }
    void notify(AsyncOutput output, int type, long distBind, bool bSuccessed, long context, int processLength) override {
        keep(output);
        log = "notify type=" + type + " distBind=" + distBind + " ok=" + bSuccessed + " context=" + context +
              " processed=" + processLength;
    }
    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        keep(output);
        log = "newInstance type=" + type + " distBind=" + distBind + " context=" + context;
        return answer;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        keep(output);
        String seen = "";
        for (int i = 0; i < length; i++) {
            seen = seen + data[offset + i] + ",";
        }
        log = "dataArrives context=" + context + " len=" + data.length + " offset=" + offset + " length=" + length +
              " bytes=" + seen;
        kept = data;
        return answer;
    }
    bool deleteInstance(AsyncOutput output, long context) override {
        keep(output);
        log = "deleteInstance context=" + context;
        return answer;
    }
    bool inactiveTimeoutVerify(AsyncOutput output, long context) override {
        keep(output);
        log = "inactiveTimeoutVerify context=" + context;
        return answer;
    }
};

// Echoes what arrives through the output side of the event, keeping the
// context's id and the count of bytes.
class EchoInput : AsyncInput {
    long lastId = 0;
    int received = 0;

    bool newInstance(AsyncOutput output, int type, long distBind, long context) override {
        return true;
    }
    bool dataArrives(AsyncOutput output, long context, byte[] data, int offset, int length) override {
        lastId = output.getInstanceId(context);
        received = received + length;
        return output.dataDeparture(nilptr, context, 0, data, offset, length);
    }
};

class ProbeOutput : AsyncOutput {
    String log = "";
    bool answer = true;
    AsyncInput keptInput;
    String keptHost;
    byte[] kept;

    bool dataDeparture(AsyncInput input, long context, long distBind, byte[] data, int offset, int length) override {
        keptInput = input;
        String seen = "";
        for (int i = 0; i < length; i++) {
            seen = seen + data[offset + i] + ",";
        }
        log = "dataDeparture context=" + context + " distBind=" + distBind + " len=" + data.length + " offset=" +
              offset + " length=" + length + " bytes=" + seen;
        kept = data;
        return answer;
    }
    void deleteInstance(AsyncInput input, long context) override {
        keptInput = input;
        log = "deleteInstance context=" + context;
    }
    long newInstance(AsyncInput input, String host, int ip, long distBind) override {
        keptInput = input;
        keptHost = host;
        log = "newInstance host=[" + host + "] ip=" + ip + " distBind=" + distBind;
        return 4294967301L;
    }
    long getInstanceId(long context) override {
        log = "getInstanceId context=" + context;
        return context + 1;
    }
    long cloneContext(long context) override {
        log = "cloneContext context=" + context;
        return context + 2;
    }
    void releaseContext(long context) override {
        log = "releaseContext context=" + context;
    }
};

// Not an AsyncInput or AsyncOutput: a class whose methods sit at the same
// positions but answer an int, to show how the adapters read a result of
// another kind than the one they expect.
class IntAnswers {
    int value = 1;
    int first(Object a, long b, long c, Object d, int e, int f) { return value; }
    int second(Object a, int b, long c, long d) { return value; }
    int third(Object a, long b, byte[] c, int d, int e) { return value; }
    int fourth(Object a, long b) { return value; }
    int fifth(Object a, long b) { return value; }
};

int main(String[] args) {
    return 0;
}
