// Compiles quarn source text through the real front end and analysis, and
// reads back what it produced: diagnostics, the instructions of the code
// lists in listing form, and the bytes of the written image.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../sema/sema_fixture.h"
#include "imagewriter.h"
#include "opcodes.h"
#include "variant.h"

class ProgramTest : public SemaTest {
protected:
    nySourceProcessor processor;
    AstNode root;

    // The command-line build's behaviour: uses are marked, so unused
    // symbols draw their warnings; nothing is printed.
    void SetUp() override {
        SemaTest::SetUp();
        installCommandLineVariant();
        set_console_write_hook(nullptr);
        set_console_print_hook(nullptr);
        // Most sources here have no entry method; the tests that do turn
        // the entry call back on.
        coreVariantHooks.entryHook = nullptr;
    }

    // Parses the text as one file and runs the whole analysis on it.
    void compile(const std::string& text, const char* path = "t.brs") {
        addSource(path, text);
        root = processor.parseFile(&registry, path);
        ASSERT_FALSE(root.empty()) << "does not parse";
        context->compileProgram(root);
    }

    std::vector<std::string> messages(uint32_t level) const {
        std::vector<std::string> out;
        for (const LogRecord& r : log.records) {
            if (r.level != level) continue;
            size_t at = r.text.find(":\n\n");
            std::string body = at == std::string::npos ? r.text : r.text.substr(at + 3);
            out.push_back(body.substr(0, body.find('\n')));
        }
        return out;
    }

    // One operand as "kind:value" (kind 23 as "->index" of the target
    // within the list, or "->?" outside it).
    static std::string operandText(const OperandSlot& o, const CodeVector& list) {
        if (o.kind == OPK_CODE_REF || o.kind == OPK_LABEL || o.link()) {
            const OperandSlot& s = o.link() ? *o.link() : o;
            for (uint64_t i = 0; i < list.count; ++i)
                if (list.data[i].get() == s.target.get()) return "->" + std::to_string(i);
            return "->?";
        }
        return std::to_string(o.kind) + ":" + std::to_string(o.value);
    }

    // Every instruction of a list: the mnemonic and its operands.
    static std::vector<std::string> listing(const CodeVector& list) {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < list.count; ++i) {
            const qvircode* code = list.data[i].get();
            const OpcodeInfo* info = opcodeInfo(code->opcode);
            std::string line = info ? info->name : std::to_string(code->opcode);
            for (uint64_t k = 0; k < code->operandCount; ++k) line += " " + operandText(code->operand(k), list);
            out.push_back(line);
        }
        return out;
    }

    // Lays out, resolves and writes the image.
    std::string writeImage(bool noDebugInfo = false) {
        options.noDebugInfo = noDebugInfo ? 1 : 0;
        context->layoutImage();
        context->resolveImage();
        nystl::nyByteStream stream;
        EXPECT_TRUE(context->writeImage(stream, options));
        return std::string(reinterpret_cast<const char*>(stream.data), stream.dataSize);
    }

    static uint64_t u64(const std::string& image, uint64_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(image[at + uint64_t(i)]);
        return v;
    }
    static uint32_t u32(const std::string& image, uint64_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(image[at + uint64_t(i)]);
        return v;
    }
};
