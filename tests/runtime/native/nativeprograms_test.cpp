// The native programs of tests/programs run whole, in this process, with
// the modules they load: each prints what its .out file holds and ends
// with its recorded status, and afterwards the module environment's
// handle pool holds exactly the handles it held before.  A handle a module
// was given and that nothing gave back (a result never taken, an argument
// never released, a value made for a call) stays counted and fails here.
// Each program runs once per process: a module that a program leaves
// loaded stays mapped until the process ends, its own counters with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "knlenv.h"
#include "nativecall.h"
#include "nysanitizer.h"
#include "runtimemain.h"
#include "systemlibrary.h"
#include "vmruntime.h"

#ifdef QUARN_NATIVE_PROGRAMS

namespace quarnvm {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int expectedStatus(const std::string& name) {
    return std::stoi(fileText(std::string(QUARN_TEST_DATA) + "/programs/" + name + ".status"));
}

class NativePrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(NativePrograms, RunWholeAndLeaveTheHandlePoolAtItsBaseline) {
#if defined(NY_THREAD_CHECKED)
    // Under the thread checker these programs run packed into its shells.
    GTEST_SKIP() << "run as programs under the thread checker";
#endif
    const std::string name = GetParam();
    const std::string image = std::string(QUARN_NATIVE_PROGRAMS) + "/" + name + ".bvm";
    const char* savedSuffix = shellConfig.moduleSuffix;
    shellConfig.moduleSuffix = ".so";
    SystemLibraryConfig natives;
    natives.platformId = 1;
    installSystemLibraryNatives(natives);
    installNativeExtension();
    const uint64_t baseline = KnlEnv::liveValueHandles();

    char program[] = "program";
    char* argv[] = {program};
    std::fflush(stdout);
    testing::internal::CaptureStdout();
#ifdef QUARN_DEBUG_SUPPORT
    const int status = VMRuntime::runFile(image.c_str(), 1, argv, 0, 0);
#else
    const int status = VMRuntime::runFile(image.c_str(), 1, argv);
#endif
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    shutdownStarted = 0;
    shellConfig.moduleSuffix = savedSuffix;

    EXPECT_EQ(status, expectedStatus(name));
    EXPECT_EQ(printed, fileText(std::string(QUARN_TEST_DATA) + "/programs/" + name + ".out"));
    EXPECT_EQ(KnlEnv::liveValueHandles(), baseline) << "a handle of the module environment was not given back";
    EXPECT_EQ(KnlEnv::liveDuplicates(), 0u) << "an environment made by duplicate was not released";
}

INSTANTIATE_TEST_SUITE_P(Each, NativePrograms,
                         ::testing::Values("native_env", "native_library", "native_values", "native_errors"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace quarnvm

#endif  // QUARN_NATIVE_PROGRAMS
