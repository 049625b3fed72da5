// Programs compiled by brask -c in a scratch directory and listed by
// brask -d, with the code sections compared against golden listings.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

class ProgramGolden : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-programs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Runs brask in the scratch directory; standard output and the status.
    std::string brask(const std::string& args, int* status = nullptr) {
        std::string cmd = "cd " + dir + " && " + QUARN_BRASK_BIN + " " + args;
        FILE* pipe = popen(cmd.c_str(), "r");
        std::string out;
        if (!pipe) return out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int rc = pclose(pipe);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }

    // Compiles the source whatever the outcome; answers brask's output.
    std::string tryCompile(const std::string& source, int* status, const std::string& extra = "") {
        write("prog.brs", source);
        return brask("-c prog.brs " + extra + " -o prog.img", status);
    }

    // Compiles the source, which must succeed; answers brask's output.
    std::string compile(const std::string& source, const std::string& extra = "") {
        int status = -1;
        std::string out = tryCompile(source, &status, extra);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // The listing's code sections: everything before the global heap.
    std::string codeListing() {
        int status = -1;
        brask("-d prog.img -o prog.lst", &status);
        EXPECT_EQ(status, 0);
        std::string listing = read("prog.lst");
        size_t heap = listing.find(": HEAP ");
        if (heap == std::string::npos) return listing;
        return listing.substr(0, listing.rfind('\n', heap) + 1);
    }

    // A listing (".lst") or brask's messages (".out") against the golden file.
    void compareGolden(const std::string& name, const std::string& text, const char* suffix = ".lst") {
        const std::string path = std::string(QUARN_TEST_DATA) + "/golden/programs/" + name + suffix;
        if (std::getenv("QUARN_UPDATE_GOLDEN")) {
            std::ofstream(path, std::ios::binary) << text;
            GTEST_SKIP() << "golden listing rewritten";
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path << " is missing";
        std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, expected);
    }

    static uint64_t u64(const std::string& b, size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
        return v;
    }
    static uint32_t u32(const std::string& b, size_t at) { return uint32_t(u64(b, at) & 0xFFFFFFFFu); }
};
