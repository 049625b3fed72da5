// Console capture for the pipeline's tests: whatever the core prints through
// compilerConsolePrint or compilerConsoleWrite lands in one text, in order.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nylog.h"

namespace outputtest {

inline std::string& consoleText() {
    static std::string text;
    return text;
}

inline int capturePrint(const char* text) {
    consoleText().append(text);
    return 1;
}

inline int captureWrite(const char* bytes, uint64_t count) {
    consoleText().append(bytes, count);
    return int(count);
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        consoleText().clear();
        set_console_print_hook(capturePrint);
        set_console_write_hook(captureWrite);
    }
    void TearDown() override {
        set_console_print_hook(nullptr);
        set_console_write_hook(nullptr);
    }
    static const std::string& console() { return consoleText(); }
};

}  // namespace outputtest
