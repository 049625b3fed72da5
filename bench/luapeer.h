// What the front-end benches share: loading a Lua source with lua5.4 as the
// peer of a quarn compile, and keeping the comparison on one processor.
#pragma once

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchpeer {

// lua5.4 loads (parses and compiles) path `rounds` times and prints the best
// processor time of a load, in seconds; negative when lua5.4 cannot be run.
// The path is a generated temporary name without quotes.
inline double loadLua(const std::string& path, int rounds) {
    const std::string cmd = "lua5.4 -e 'local f = \"" + path + "\"; local best = 1e30; for i = 1, " + std::to_string(rounds) +
                            " do local t = os.clock(); assert(loadfile(f)); local d = os.clock() - t; "
                            "if d < best then best = d end end; io.write(best)' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    int status = pclose(p);
    if (n == 0 || status != 0) return -1;
    return std::atof(buf);
}

// Keeps this process, and the processes it starts, on the processor it runs
// on now. The processors of a shared machine need not run at one speed (a
// busy sibling core slows its twin), and a comparison of loads on two of them
// would measure the processors.
inline void stayOnThisProcessor() {
#if defined(__linux__)
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
#endif
}

}  // namespace benchpeer
