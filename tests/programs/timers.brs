// Timer runs a TimerTask's run on a worker of its own: once, three times 30
// ms apart, never with a count of 0, and until run cancels its own Timer.
// A Timer holds one entry: a second schedule is refused until cancel.
void say(String line) { _system_.consoleWrite(line + "\n"); }

class Counting : TimerTask {
    Object lock = new Object();
    int runs = 0;
    long last = 0;
    Timer stopAfterTwo = nilptr;
    void run() override {
        synchronized (lock) {
            runs++;
            long now = _system_.currentTimeMillis();
            last = now;
            if (runs == 2 && stopAfterTwo != nilptr) stopAfterTwo.cancel();
        }
    }
    int count() {
        synchronized (lock) {
            return runs;
        }
    }
    long lastRun() {
        synchronized (lock) {
            return last;
        }
    }
};

void waitFor(Counting task, int runs) {
    for (int i = 0; i < 400 && task.count() < runs; i++) _system_.sleep(10);
}

String tryTo(Timer t, TimerTask task, int delay) {
    try {
        return "" + t.schedule(task, delay);
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
}

int main(String[] args) {
    Counting once = new Counting();
    Timer t1 = new Timer();
    say("scheduled " + t1.schedule(once, 0));
    waitFor(once, 1);
    _system_.sleep(60);
    say("one-shot runs " + once.count());

    Counting thrice = new Counting();
    Timer t2 = new Timer();
    // A run never comes before its time, however late the ones before it
    // were: the third is at least two periods after scheduling.
    long scheduledAt = _system_.currentTimeMillis();
    t2.schedule(thrice, 30, 3);
    waitFor(thrice, 3);
    _system_.sleep(100);
    say("repeated runs " + thrice.count() + ", last at least 60 ms after scheduling " + (thrice.lastRun() - scheduledAt >= 60));

    Counting never = new Counting();
    Timer t3 = new Timer();
    say("count 0 scheduled " + t3.schedule(never, 10, 0));
    _system_.sleep(100);
    say("count 0 runs " + never.count());

    Counting stopping = new Counting();
    Timer t4 = new Timer();
    stopping.stopAfterTwo = t4;
    t4.schedule(stopping, 20, -1);
    waitFor(stopping, 2);
    _system_.sleep(150);
    say("cancelled from run after " + stopping.count());

    Timer t5 = new Timer();
    Counting task = new Counting();
    say("negative delay: " + tryTo(t5, task, -1));
    try {
        t5.schedule(task, -1, 5);
    } catch (IllegalArgumentException e) {
        say("negative delay with a period: " + e.getMessage());
    }
    say("no task: " + tryTo(t5, nilptr, 0));
    say("first: " + tryTo(t5, task, 0));
    waitFor(task, 1);
    _system_.sleep(50);
    say("second after the run: " + tryTo(t5, task, 0));
    t5.cancel();
    say("after cancel: " + tryTo(t5, task, 0));
    waitFor(task, 2);
    say("runs " + task.count());
    t5.cancel();
    t5.cancel();
    return 0;
}
