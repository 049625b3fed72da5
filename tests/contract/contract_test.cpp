// The compiler and the runtime keep their shared numbers in their own tables;
// this program reads both and compares them, so neither side can drift.  Known
// disagreements are listed where they are compared, each with why it is
// harmless or the issue that settles it.  (This is the one test program that
// links compiler and runtime code together.)
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "nativeregistry.h"
#include "vmcontract.h"

namespace {

struct Entry {
    std::string name;
    int count;
};

std::map<int, Entry> compilerOpcodes() {
    std::map<int, Entry> m;
#define QUARN_OPCODE(number, name, text, operands) m[number] = {#name, operands};
#include "opcodes.def"
    return m;
}

std::map<int, std::string> compilerOperandKinds() {
    std::map<int, std::string> m;
#define QUARN_OPERAND_KIND(number, name, text, inImage) \
    if (inImage) m[number] = #name;
#include "opcodes.def"
    return m;
}

std::map<int, std::string> compilerClasses() {
    std::map<int, std::string> m;
#define QUARN_BUILTIN_CLASS(number, name, text, handle) m[number] = text;
#include "builtinids.def"
    return m;
}

std::map<int, Entry> runtimeOpcodes() {
    std::map<int, Entry> m;
#define VM_OPCODE(number, name, operands) m[number] = {#name, operands};
#include "vmcontract.def"
    return m;
}

std::map<int, Entry> runtimeRecords() {
    std::map<int, Entry> m;
#define VM_RECORD(number, name, length) m[number] = {#name, length};
#include "vmcontract.def"
    return m;
}

std::map<int, std::string> runtimeOperandKinds() {
    std::map<int, std::string> m;
#define VM_OPERAND_KIND(number, name) m[number] = #name;
#include "vmcontract.def"
    return m;
}

TEST(ContractTest, OpcodesAgreeInNumberNameAndOperands) {
    auto compiler = compilerOpcodes();
    auto runtime = runtimeOpcodes();
    auto records = runtimeRecords();
    // Compiler opcodes the runtime's loop has no case for, by design: a copy
    // is never emitted into images; debug information and the string pool are
    // read through their own records, not walked as declarations.
    const std::set<int> noCase = {66, 161, 162};
    for (const auto& [number, c] : compiler) {
        SCOPED_TRACE(c.name);
        if (runtime.count(number)) {
            EXPECT_EQ(runtime[number].name, c.name);
            EXPECT_EQ(runtime[number].count, c.count);
        } else if (records.count(number)) {
            EXPECT_EQ(records[number].name, c.name);
            if (records[number].count >= 0) {
                EXPECT_EQ(records[number].count, 4 + 12 * c.count);
            }
        } else {
            EXPECT_TRUE(noCase.count(number)) << "compiler opcode " << number << " unknown to the runtime";
        }
    }
    for (const auto& [number, r] : runtime) EXPECT_TRUE(compiler.count(number)) << r.name;
    for (const auto& [number, r] : records) {
        if (number == 20 || number == 25 || number == 26) {
            EXPECT_EQ(r.count, 16);  // lock records: the instruction's own 16 bytes
            continue;
        }
        EXPECT_TRUE(compiler.count(number)) << r.name;
    }
    // The class record the compiler writes: nine operands.
    EXPECT_EQ(compiler[153].count, 9);
}

TEST(ContractTest, OperandKindsOfImagesAgree) {
    auto compiler = compilerOperandKinds();
    auto runtime = runtimeOperandKinds();
    EXPECT_EQ(compiler.size(), runtime.size());
    for (const auto& [number, name] : compiler) {
        ASSERT_TRUE(runtime.count(number)) << name;
        EXPECT_EQ(runtime[number], name);
    }
}

// The reasons the compiler writes into uist seh, setjf and jex are the ones
// the runtime saves and restores values for.
TEST(ContractTest, FinallyReasonsAgree) {
    std::map<int, std::string> compiler, runtime;
#define QUARN_FINALLY_REASON(number, name) compiler[number] = #name;
#include "opcodes.def"
#define VM_FINALLY_REASON(number, name) runtime[number] = #name;
#include "vmcontract.def"
    EXPECT_EQ(compiler, runtime);
    EXPECT_EQ(compiler.size(), 5u);
    EXPECT_EQ(runtime[quarnvm::REASON_EXCEPTION], "EXCEPTION");
    EXPECT_EQ(runtime[quarnvm::REASON_RETURN], "RETURN");
}

TEST(ContractTest, BuiltinClassIdentifiersAgree) {
    auto compiler = compilerClasses();
    std::map<int, std::string> runtime;
#define VM_BUILTIN_CLASS(id, name, path, valueType) runtime[id] = std::strrchr(path, '/') + 1;
#include "vmcontract.def"
    // Names the two sides spell differently, both kept: a built-in class
    // reaches an image only as its identifier (a built-in class operand), never
    // by name, so the identifiers are the whole contract.  The compiler's names
    // are what programs write ("*" is shown as "Object"); the runtime's paths
    // are what its class-name map and native modules look up.
    const std::map<int, std::pair<std::string, std::string>> known = {
        {8, {"*", "Object"}},
        {57, {"ICrashHandler", "IKCrashHandler"}},
    };
    EXPECT_EQ(compiler.size(), 57u);
    EXPECT_EQ(runtime.size(), 57u);
    EXPECT_FALSE(compiler.count(23));
    EXPECT_FALSE(runtime.count(23));
    for (const auto& [id, name] : compiler) {
        ASSERT_TRUE(runtime.count(id)) << id;
        if (known.count(id)) {
            EXPECT_EQ(name, known.at(id).first);
            EXPECT_EQ(runtime[id], known.at(id).second);
            continue;
        }
        EXPECT_EQ(runtime[id], name) << id;
    }
}

// The rows where the runtime follows the compiler's declaration order
// (entries added, none shifted), so that native keys and virtual dispatch by
// index agree.
TEST(ContractTest, RuntimeNativeKeysFollowTheCompilersDeclarations) {
    struct Row {
        uint32_t id;
        uint32_t statics;
        uint32_t instances;
    };
    const Row rows[] = {
        {quarnvm::CLS_EXCEPTION, 0, 4},       // getErrorCode is instance ordinal 3
        {quarnvm::CLS_SYSTEM, 42, 0},         // getHostName is static ordinal 41
        {quarnvm::CLS_INET_ADDRESS, 1, 6},    // getHostInetAddress is static ordinal 0
        {quarnvm::CLS_HTTP_REQUEST, 3, 18},   // four putField overloads; finalize is instance 17
        {quarnvm::CLS_REMOTE_CALL_PIPE, 0, 265},  // 256 methods, then the nine fixed ones at 256-264
        {quarnvm::CLS_THREAD, 2, 5},
        {quarnvm::CLS_LIBRARY, 2, 0},         // loadLibrary is static ordinal 0, freeLibrary 1
    };
    for (const Row& r : rows) {
        uint32_t count = 0;
        const char* letters = quarnvm::registeredNatives(r.id, &count);
        uint32_t statics = 0;
        for (const char* p = letters; *p; ++p) statics += *p == 's';
        EXPECT_EQ(statics, r.statics) << r.id;
        EXPECT_EQ(count - statics, r.instances) << r.id;
    }
}

}  // namespace

