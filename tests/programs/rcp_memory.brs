// Two remote-call pipes joined in memory: each side's AsyncOutput hands
// what its pipe sends straight to the other pipe's input, on the sending
// thread, naming the connection with a context value it makes up.
// Contexts are the program's own values: made-up ones of every size
// travel untouched as the first argument of calls, to startForClient,
// through the pipe's input and into the handler's events.  Then a thread
// waits for an answer that never comes while the main thread closes the
// pipe: the waiting call fails at once, as on a lost connection.
void say(String text) { _system_.consoleWrite(text + "\n"); }

interface ServerCalls {
    int add(long c, int a, int b);
    long seen(long c);
    void tell(long c, int v);
};

interface ClientCalls {
    void told(long c, int v);
};

class Wire : AsyncOutput {
    AsyncInput far;
    AsyncOutput back;
    long farContext;
    bool deliver = true;
    int sends = 0;
    long lastContext = 0;
    bool dataDeparture(AsyncInput input, long context, long distBind, byte[] data, int offset, int length) override {
        sends++;
        lastContext = context;
        if (deliver) far.dataArrives(back, farContext, data, offset, length);
        return true;
    }
    long getInstanceId(long context) override { return 7; }
    long cloneContext(long context) override { return context; }
    void releaseContext(long context) override { }
};

class Events : IRCPEventHandler {
    String contexts = "";
    bool onNewInstance(long context, int processLength) override {
        contexts = contexts + " new " + context;
        return true;
    }
    bool onDeleteInstance(long context) override {
        contexts = contexts + " delete " + context;
        return true;
    }
};

class Server : ServerCalls {
    RemoteCallPipe<ServerCalls, ClientCalls> pipe;
    int add(long c, int a, int b) override { return a + b; }
    long seen(long c) override { return c; }
    void tell(long c, int v) override { pipe.told(c, v); }
};

class Client : ClientCalls {
    int last = 0;
    long context = 0;
    void told(long c, int v) override {
        context = c;
        last = v;
    }
};

class Caller : Thread {
    RemoteCallPipe<ClientCalls, ServerCalls> pipe;
    String outcome = "";
    void run() override {
        try {
            pipe.add(424242, 1, 2);
            outcome = "answered";
        } catch (IllegalArgumentException e) {
            outcome = e.getMessage();
        }
    }
};

int main(String[] args) {
    Wire clientWire = new Wire();
    Wire serverWire = new Wire();
    clientWire.farContext = 4242;
    serverWire.farContext = -9000000000;
    Events serverEvents = new Events();
    Events clientEvents = new Events();

    Server server = new Server();
    RemoteCallPipe<ServerCalls, ClientCalls> serverPipe = new RemoteCallPipe<ServerCalls, ClientCalls>();
    server.pipe = serverPipe;
    say("server create: " + serverPipe.create(serverWire, serverEvents, server, true));
    say("server start: " + serverPipe.startForServer());
    Client client = new Client();
    RemoteCallPipe<ClientCalls, ServerCalls> pipe = new RemoteCallPipe<ClientCalls, ServerCalls>();
    say("client create: " + pipe.create(clientWire, clientEvents, client, false));

    AsyncInput serverInput = serverPipe.getAsyncDirectInput();
    AsyncInput clientInput = pipe.getAsyncDirectInput();
    clientWire.far = serverInput;
    clientWire.back = serverWire;
    serverWire.far = clientInput;
    serverWire.back = clientWire;
    serverInput.newInstance(serverWire, 3, 0, 4242);
    clientInput.newInstance(clientWire, 1, 0, -9000000000);
    say("client start with context -77: " + pipe.startForClient(-77, 5000));
    say("handshake sent to context: " + clientWire.lastContext);

    long[] contexts = {0, 1, -1, 9223372036854775807, -9223372036854775807 - 1, 1311768467463790320};
    for (int i = 0; i < contexts.length; i++) {
        long c = contexts[i];
        int sum = pipe.add(c, i, 40);
        say("add with context " + c + ": " + sum + ", sent to " + clientWire.lastContext);
    }
    say("the server is called with the context its input was fed: " + pipe.seen(123));
    pipe.tell(99, 5);
    for (int i = 0; i < 5000 && client.last == 0; i++) Thread.sleep(1);
    say("one-way from the server: " + client.last + ", answered to " + serverWire.lastContext + ", the client sees " +
        client.context);

    // A call waits for an answer the server never hears of; close wakes it.
    clientWire.deliver = false;
    int sent = clientWire.sends;
    Caller caller = new Caller();
    caller.pipe = pipe;
    caller.start();
    for (int i = 0; i < 5000 && clientWire.sends == sent; i++) Thread.sleep(1);
    long before = _system_.currentTimeMillis();
    pipe.close();
    caller.join();
    say("waiting call after close: " + caller.outcome);
    say("woken within 5 s: " + (_system_.currentTimeMillis() - before < 5000));
    try {
        pipe.add(0, 1, 2);
    } catch (IllegalArgumentException e) {
        say("after close: " + e.getMessage());
    }
    say("create again: " + pipe.create(clientWire, clientEvents, client, false));
    pipe.close();

    serverInput.deleteInstance(serverWire, 4242);
    say("server events:" + serverEvents.contexts);
    say("client events:" + clientEvents.contexts);
    serverPipe.close();
    return 0;
}
