// A compile context over a small source registry, with the built-in types
// declared and every log record kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtintypes.h"
#include "compilecontext.h"
#include "nylog.h"
#include "sourceprocessor.h"
#include "variant.h"

struct LogRecord {
    uint32_t level;
    std::string text;
};

// Keeps a copy of each record, built from the given length, so it needs neither a terminating zero
// nor the caller's buffer afterwards.
class LogRecorder : public nystl::nylogcat_stream {
public:
    std::vector<LogRecord> records;
    int write(uint32_t level, const char* text, uint32_t length) override {
        records.push_back({level, std::string(text, length)});
        return 0;
    }
};

class SemaTest : public ::testing::Test {
protected:
    LogRecorder log;
    SourceRegistry registry;
    CompileOptions options;
    CompileContext* context = nullptr;
    uint32_t savedMask = 0;
    // A fixture that runs the whole built-in registry itself turns this off:
    // declaring the core types twice would leave two String classes in scope.
    bool declareCoreTypes = true;

    // The recorder is attached before the context exists, so messages from declaring the built-in
    // types are kept too. Sources and options are connected before those declarations. A derived
    // fixture must clear declareCoreTypes before this runs, for instance in its constructor.
    void SetUp() override {
        savedMask = nystl::log_get_mask();
        nystl::log_set_mask(0xFFFFFFFFu);
        nystl::log_add_listener(&log);
        installLanguageServiceVariant();
        context = new CompileContext();
        context->sources = &registry;
        context->options = &options;
        if (declareCoreTypes) declareBuiltinTypes(context);
    }

    // The order matters: the program and context go first, then the links between objects and the
    // global class handle, so that the sweep finds nothing still held. The size check does not end
    // the function, so a survivor fails this test, yet the set is still emptied for the next one.
    // The listener must be removed here because log dies with the fixture.
    void TearDown() override {
        context->releaseProgram();
        delete context;
        context = nullptr;
        installLanguageServiceVariant();
        IRObject::clearLinksAll();
        builtinCrashHandlerClass = 0;
        sweepLiveObjects();
        EXPECT_EQ(LiveObjectSet::size(), 0u) << "objects survived the sweep";
        LiveObjectSet::clear();
        nystl::log_remove_listener(&log);
        nystl::log_set_mask(savedMask);
    }

    // Registers a source file with its text; answers its index.
    int32_t addSource(const char* path, const std::string& text) {
        // One byte more than the text, for the terminating zero that the copy below includes.
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        return int32_t(registry.add(path, copy));
    }

    // Line and column count from zero, while messages print them from one. The end offset is
    // exclusive: a one-letter name at offset 18 has start 18 and end 19.
    static AstNode node(uint32_t type, const char* text = "", int32_t file = 0, uint32_t line = 0, uint32_t column = 0,
                        uint32_t start = 0, uint32_t end = 0) {
        AstNode n = nyAbstractNode::make(type, file, line, column);
        n->text.set_cstr(text);
        n->startOffset = start;
        n->endOffset = end;
        return n;
    }

    static ObjectHandle<IRObject> variable(const char* name,
                                           const ObjectHandle<IRObject>& type = ObjectHandle<IRObject>()) {
        // The object is registered as live before the handle is returned, so the teardown sweep
        // and its size check cover it even if a test drops the handle.
        IRObject* o = new IRObject(name, KIND_VARIABLE, type);
        registerLiveObject(o);
        return ObjectHandle<IRObject>(o);
    }

    static ObjectHandle<IRObject> newClass(const char* name) {
        ClassObject* c = new ClassObject(name);
        registerLiveObject(c);
        c->rebuildFullName();
        return ObjectHandle<IRObject>(c);
    }

    // Texts in the order they were logged, without their levels, so warnings and errors have to be
    // told apart by wording or through hasError.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LogRecord& r : log.records) out.push_back(r.text);
        return out;
    }

    // Operand kind and value of every candidate, in order.
    std::vector<std::pair<int32_t, int64_t>> candidateOperands() const {
        std::vector<std::pair<int32_t, int64_t>> out;
        for (uint64_t i = 0; i < context->results.count; ++i)
            out.push_back({context->results.data[i].operand.kind, context->results.data[i].operand.value});
        return out;
    }

    // The pointers are borrowed from the result list and are meant for identity comparison while
    // that list is unchanged.
    std::vector<IRObject*> candidateObjects() const {
        std::vector<IRObject*> out;
        for (uint64_t i = 0; i < context->results.count; ++i) out.push_back(context->results.data[i].object.get());
        return out;
    }
};
