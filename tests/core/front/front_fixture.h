// Shared set-up of the front-end tests: the log and the console are captured,
// the search roots start empty, every test gets its own registry and
// processor, and no syntax node may outlive a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "nylog.h"
#include "sourceprocessor.h"
#include "treedump.h"

namespace fronttest {

inline std::string& consoleText() {
    static std::string text;
    return text;
}

inline int captureConsole(const char* bytes, uint64_t count) {
    consoleText().append(bytes, count);
    return int(count);
}

struct LogCapture : nystl::nylogcat_stream {
    std::string text;
    int write(uint32_t level, const char* t, uint32_t length) override {
        if (level == MSG_ERROR) text.append(t, length);
        return int(length);
    }
};

// A new heap copy of text, as the registry owns its texts.
inline char* ownedText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

// The syntax-error record the log receives for a one-based position.
inline std::string errorRecord(const char* file, int line, int column, const char* message) {
    return std::string(file) + "(行:" + std::to_string(line) + ", 字:" + std::to_string(column) + ") 错误:\n\n" +
           message + "\n";
}

inline const char* const kSyntaxError = "语法错误,编译中断.";
inline const char* const kExpectedMissing = "语法不正确:找不到预期的符号或者表达式.";

class FrontTest : public ::testing::Test {
protected:
    LogCapture log;
    std::unique_ptr<SourceRegistry> registry;
    std::unique_ptr<nySourceProcessor> processor;

    void SetUp() override {
        ASSERT_EQ(nodePoolLiveCount(), 0u);
        nystl::log_set_mask(~0u);
        nystl::log_add_listener(&log);
        consoleText().clear();
        set_console_write_hook(captureConsole);
        searchRootList.clear();
        registry = std::make_unique<SourceRegistry>();
        processor = std::make_unique<nySourceProcessor>();
    }

    void TearDown() override {
        processor.reset();
        registry.reset();
        nystl::log_remove_listener(&log);
        set_console_write_hook(nullptr);
        searchRootList.clear();
        EXPECT_EQ(loadedFileSet.size(), 0u);
        EXPECT_EQ(nodePoolLiveCount(), 0u) << "syntax nodes outlived the test";
    }

    // Parses text registered under name (no file is read).
    AstNode parseText(const std::string& text, const char* name = "t.brs") {
        registry->add(name, ownedText(text));
        return processor->parseFile(registry.get(), name);
    }

    // The parsed tree of text (the file root's first extra entry), or empty.
    AstNode treeOf(const std::string& text) {
        AstNode root = parseText(text);
        if (!root || root->extra.size() == 0) return AstNode();
        return root->extra[0];
    }
};

}  // namespace fronttest
