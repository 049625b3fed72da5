// A remote-call pipe without a transport: every remote method and every
// native that needs the transport raises "RCP NOT ESTABLISHED", before
// `create` and again after `close`; `create` on a pipe that has its
// transport answers false, and `close` may be called any number of times.
interface Local {
    int add(long context, int a, int b);
};

interface Remote {
    int twice(long context, int v);
    void note(long context, String text);
    String name(long context);
};

class Output : AsyncOutput {
};

class Events : IRCPEventHandler {
};

class Adder : Local {
    int add(long context, int a, int b) override {
        return a + b;
    }
};

void say(String text) {
    _system_.consoleWrite(text + "\n");
}

String attempt(RemoteCallPipe<Local, Remote> pipe, int which) {
    try {
        switch (which) {
            case 0: pipe.twice(0, 4); break;
            case 1: pipe.note(0, "x"); break;
            case 2: pipe.name(0); break;
            case 3: pipe.ping(); break;
            case 4: pipe.startForServer(); break;
            case 5: pipe.startForClient(0, 10); break;
            case 6: pipe.remoteTimeMillis(); break;
            case 7: pipe.getAsyncDirectInput(); break;
        }
        return "no exception";
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
    return "";
}

void allFail(RemoteCallPipe<Local, Remote> pipe, String when) {
    String[] names = {"twice", "note", "name", "ping", "startForServer", "startForClient", "remoteTimeMillis",
                      "getAsyncDirectInput"};
    for (int i = 0; i < 8; i++) {
        say(when + " " + names[i] + ": " + attempt(pipe, i));
    }
}

int main(String[] args) {
    RemoteCallPipe<Local, Remote> pipe = new RemoteCallPipe<Local, Remote>();
    allFail(pipe, "before create");
    pipe.close();
    Output output = new Output();
    Events events = new Events();
    Adder adder = new Adder();
    if (pipe.create(output, events, adder, false)) say("created");
    if (!pipe.create(output, events, adder, false)) say("a second create answers false");
    if (pipe.getAsyncDirectInput() != nilptr) say("the input exists once created");
    pipe.close();
    pipe.close();
    allFail(pipe, "after close");
    if (pipe.create(output, events, adder, false)) say("created again after close");
    pipe.close();
    return 0;
}
