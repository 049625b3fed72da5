// Echo messages per second through the socket engine against a plain blocking
// echo server (one thread per connection) on the same machine: the same
// clients send 64-byte messages and wait for each echo. Prints both rates and
// the engine/blocking ratio.
#include "echobench.h"

using namespace echobench;

int main() {
    double blocking = blocking_rate();
    double engine = engine_rate();
    std::printf("blocking echo: %.0f messages/s\nengine echo:   %.0f messages/s\nengine/blocking ratio: %.2f\n",
                blocking, engine, blocking > 0 ? engine / blocking : 0.0);
    return engine > 0 ? 0 : 1;
}
