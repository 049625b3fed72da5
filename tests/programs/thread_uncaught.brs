// An exception that escapes a program thread's run ends the whole process
// with the same report and status as one on the main thread; the main
// thread, waiting in join, never goes on.
class T : Thread {
    void run() override {
        throw new IllegalArgumentException("in thread");
    }
};
int main(String[] args) {
    T t = new T();
    t.start();
    t.join();
    _system_.consoleWrite("after join\n");
    return 4;
}
