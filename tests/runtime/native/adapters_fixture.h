// A runtime with the program classes of data/adapters.brs loaded (brask
// compiled them; main is never run) and the system library's natives bound,
// for the tests that drive program objects from library code.  The wrapper classes NativeAsyncInput and
// NativeAsyncOutput get their finalizer, so that wrappers made by the tests
// give their records back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "asyncadapters.h"
#include "handlertable.h"
#include "nativecall.h"
#include "programloader.h"
#include "systemlibrary.h"

namespace quarnvm {

class AdapterFixture : public VmFixture {
protected:
    // 8-byte aligned: heap slots of the image become live value slots.
    std::vector<uint64_t> image;
    LoadedModule module;
    // Set by fixtures that drive the wrappers' own natives.
    bool libraryWrapperNatives = false;

    static const NativeFunction* wrapperNatives(uint32_t count) {
        // Only the finalizer (the last entry) is this code's; the methods
        // that reach the library side are not called here.
        static NativeFunction input[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nativeAsyncHandleFinalizer};
        static NativeFunction output[7] = {nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nativeAsyncHandleFinalizer};
        return count == 6 ? input : output;
    }

    void SetUp() override {
        installSystemLibraryNatives(SystemLibraryConfig{});
        installNativeExtension();
        if (!libraryWrapperNatives) {
            setBuiltinNatives(CLS_NATIVE_ASYNC_INPUT, wrapperNatives(6), 6);
            setBuiltinNatives(CLS_NATIVE_ASYNC_OUTPUT, wrapperNatives(7), 7);
        }
        VmFixture::SetUp();
        initCompareTables();
        std::ifstream in(QUARN_ADAPTER_IMAGE, std::ios::binary);
        ASSERT_TRUE(in) << QUARN_ADAPTER_IMAGE;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        image.assign(bytes.size() / 8 + 1, 0);
        std::memcpy(image.data(), bytes.data(), bytes.size());
        auto* base = reinterpret_cast<uint8_t*>(image.data());
        ctx->code = base + IMAGE_HEADER_SIZE;
        ASSERT_TRUE(ProgramLoader::loadImage(&module, ctx, runtime, base, int64_t(bytes.size())))
            << module.error.c_str();
        runtime->commitDeferredReferences();
    }

    // A new instance of a program class (no constructor runs: the fields
    // start empty).
    void make(const char* path, ValueSlot& out) {
        Class* cls = runtime->findClass(nystl::nystring(path));
        ASSERT_NE(cls, nullptr) << path;
        ASSERT_TRUE(cls->newInstance(ctx, out)) << path;
    }

    // An instance field by its name.
    static ValueSlot* field(const ValueSlot& object, const char* name) {
        auto* o = static_cast<Class*>(object.asObject());
        if (o == nullptr || o->fields() == nullptr) return nullptr;
        const MemberTable* t = o->fields();
        for (uint32_t i = 0; i < t->slotCount; ++i) {
            const MemberName& n = t->names[i];
            if (n.length == std::strlen(name) && std::memcmp(n.text, name, n.length) == 0) return t->slot(i);
        }
        return nullptr;
    }

    void setInt(const ValueSlot& object, const char* name, int64_t v) {
        ValueSlot* f = field(object, name);
        ASSERT_NE(f, nullptr) << name;
        f->setInt(v);
    }
    void setBool(const ValueSlot& object, const char* name, bool v) {
        ValueSlot* f = field(object, name);
        ASSERT_NE(f, nullptr) << name;
        f->setBool(v ? 1 : 0);
    }

    // The text of a String field ("<nil>" when it holds none).
    std::string textOf(const ValueSlot& object, const char* name) {
        ValueSlot* f = field(object, name);
        if (f == nullptr || f->kind() != VT_STRING || f->text() == nullptr) return "<nil>";
        return std::string(f->text(), f->length);
    }

    // The array a field holds, or null.
    static Array* arrayOf(const ValueSlot& object, const char* name) {
        ValueSlot* f = field(object, name);
        Object* o = f ? f->asObject() : nullptr;
        return o && o->isArray() ? static_cast<Array*>(o) : nullptr;
    }

    // A handler outside the adapter's call: the thread stands as if a native
    // called from a run with a try region were driving the adapter, so an
    // exception that escapes the program method unwinds toward it and stays
    // pending when the adapter returns.
    struct OuterHandler {
        Context* ctx;
        HandlerTable* table;
        int32_t savedDepth;
        OuterHandler(Context* c, Class* caught) : ctx(c), savedDepth(c->nativeDepth) {
            table = HandlerTable::create();
            table->saveState(ctx);
            table->nativeDepth = ctx->nativeDepth;
            static uint8_t target[16];
            table->addCatchFor(caught, target);
            ctx->activeHandlers = table;
            ctx->nativeDepth = savedDepth + 1;
        }
        // Unwinds the stacks to the handler's state, as the outer run
        // would, and forgets the exception.
        ~OuterHandler() {
            if (ctx->unwinding) ctx->unwindToHandler();
            ctx->activeHandlers = nullptr;
            HandlerTable::destroy(table);
            ctx->nativeDepth = savedDepth;
            ctx->pendingException.clear();
            ctx->unwinding = false;
            ctx->pc = 0;
            ctx->instructionLength = 0;
        }
    };
};

}  // namespace quarnvm
