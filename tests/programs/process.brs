// Child processes started from a path with an argument vector: exit codes
// collected by waitFor, output read to its end, a child fed and then
// stopped, arguments passed verbatim (no shell runs, PATH is not searched),
// and the ways create and waitFor refuse.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String readAll(Process p) {
    byte[] b = new byte[256];
    String got = "";
    int n = p.read(b, 0, 256);
    while (n > 0) {
        got = got + new String(b, 0, n);
        n = p.read(b, 0, 256);
    }
    return got;
}

int main(String[] args) {
    String[] three = {"sh", "-c", "exit 3"};
    Process p = new Process("/bin/sh", three);
    say("exit before create " + p.exit(15) + ", id " + p.id() + ", code " + p.getExitCode());
    p.create(false, false, false, false);
    p.waitFor(-1);
    say("sh -c exit 3: " + p.getExitCode());
    p.waitFor(-1);
    say("waited again: " + p.getExitCode() + ", exit after reaping " + p.exit(15));

    String[] echo = {"echo", "a;b", "$(id)", "*"};
    p = new Process("/bin/echo", echo);
    p.create(false, true, false, false);
    say("echo: [" + readAll(p) + "]");
    p.waitFor(-1);
    say("echo status " + p.getExitCode());

    String[] cat = {"cat"};
    p = new Process("/bin/cat", cat);
    p.create(false, true, true, false);
    p.waitFor(0);
    say("polled while running: " + p.getExitCode());
    byte[] hello = "hello cat".getBytes();
    say("wrote " + p.write(hello, 0, (int)hello.length));
    byte[] b = new byte[64];
    int got = 0;
    while (got < (int)hello.length) got = got + p.read(b, got, 64 - got);
    say("cat echoed [" + new String(b, 0, got) + "]");
    say("exit sent " + p.exit(0));
    p.waitFor(-1);
    say("after exit, code " + p.getExitCode());

    String[] sleeper = {"sh", "-c", "exit 5"};
    p = new Process("/bin/sh", sleeper);
    p.create(false, false, false, false);
    p.waitFor(-1);
    p.waitFor(0);
    say("poll after reaping keeps " + p.getExitCode());

    // A file that exists and may be executed but is no program: execv
    // fails in the child, which reports the error on its output.
    long f = _system_.openFile("s02_not_a_program", "w");
    byte[] junk = "junk".getBytes();
    _system_.writeFile(f, junk, 0, 4);
    _system_.closeFile(f);
    _system_.chmod("s02_not_a_program", 448);
    p = new Process("./s02_not_a_program");
    p.create(false, true, false, false);
    say("failed execv: [" + readAll(p) + "]");
    p.waitFor(-1);
    say("failed execv status " + p.getExitCode());
    _system_.deleteFile("s02_not_a_program");

    // A relative name is a path: it is not looked up in PATH.
    String[] named = {"sh", "-c", "exit 0"};
    p = new Process("sh", named);
    try {
        p.create(false, false, false, false);
        say("bare name started");
    } catch (IllegalArgumentException e) {
        say(e.getMessage());
    }
    p = new Process("/s02/no/such/program");
    try {
        p.create(false, false, false, false);
    } catch (IllegalArgumentException e) {
        say(e.getMessage());
    }
    p = new Process("/bin/cat");
    try {
        p.waitFor(-2);
    } catch (IllegalArgumentException e) {
        say(e.getMessage());
    }
    try {
        new Process("");
    } catch (IllegalArgumentException e) {
        say(e.getMessage());
    }
    String[] holes = new String[2];
    holes[0] = "echo";
    try {
        new Process("/bin/echo", holes);
    } catch (IllegalArgumentException e) {
        say(e.getMessage());
    }
    p = new Process("/bin/echo");
    try {
        p.read(b, 64, 0);
    } catch (IndexOutOfBoundsException e) {
        say("read at the buffer's end refused");
    }
    say("set work directory " + p.setWorkDirectory("/tmp"));
    return 0;
}
