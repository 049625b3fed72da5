// Echo messages per second through an Unsi server written in quarn
// (bench/unsi_echo.brs, compiled with this build's brask and run as its own
// process) against the same clients on the socket engine with a native
// handler and on a plain blocking server: the Unsi/engine ratio is the cost
// of the program layer (adapters, borrowed contexts, the interpreter), the
// engine/blocking ratio the one bench_echo_bench prints.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "echobench.h"

using namespace echobench;

namespace {

// Runs the program with its output to /dev/null; the child's id, or -1.
pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Waits (at most ten seconds) until something accepts on the port.
bool listening(uint16_t port) {
    for (int i = 0; i < 1000; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

double unsi_rate() {
    std::string exe = "/tmp/bench_unsi_echo_" + std::to_string(getpid());
    pid_t compiler = spawn({QUARN_BRASK_PATH, "-ce", QUARN_UNSI_ECHO_SOURCE, "-o", exe});
    int status = 0;
    if (compiler < 0 || waitpid(compiler, &status, 0) != compiler || status != 0) {
        std::fprintf(stderr, "brask could not compile %s\n", QUARN_UNSI_ECHO_SOURCE);
        return 0;
    }
    uint16_t port = free_port();
    pid_t server = spawn({exe, std::to_string(port)});
    double rate = server > 0 && listening(port) ? run_clients(port) : 0;
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    }
    std::remove(exe.c_str());
    return rate;
}

}  // namespace

int main() {
    double blocking = blocking_rate();
    double engine = engine_rate();
    double unsi = unsi_rate();
    std::printf("blocking echo: %.0f messages/s\nengine echo:   %.0f messages/s\nUnsi echo:     %.0f messages/s\n",
                blocking, engine, unsi);
    std::printf("engine/blocking ratio: %.2f\nUnsi/blocking ratio:   %.2f\nUnsi/engine ratio:     %.2f\n",
                blocking > 0 ? engine / blocking : 0.0, blocking > 0 ? unsi / blocking : 0.0,
                engine > 0 ? unsi / engine : 0.0);
    return unsi > 0 ? 0 : 1;
}
