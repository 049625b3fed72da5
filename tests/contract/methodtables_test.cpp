// The built-in method tables of both sides: the compiler's declarations run in
// the same process as the runtime's binding, and every native key the
// compiler writes into an image must lead to the runtime entry that serves
// that method.  Each runtime array position gets a native function of its
// own, so a key that resolves to the wrong position shows which one.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "../core/builtins/registry_fixture.h"
#include "context.h"
#include "contract_runtime.h"
#include "nativeregistry.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace {

using quarnvm::NativeFunction;

// One distinct native per array position (the bodies differ, so the linker
// cannot fold them into one address).
volatile uint32_t lastStub = 0;
template <uint32_t N>
void stub(quarnvm::Context*, quarnvm::ValueSlot*, quarnvm::ValueSlot*, int32_t, quarnvm::ValueSlot*) {
    lastStub = N;
}
template <uint32_t... I>
constexpr std::array<NativeFunction, sizeof...(I)> makeStubs(std::integer_sequence<uint32_t, I...>) {
    return {&stub<I>...};
}
constexpr uint32_t kStubs = 80;  // more than the longest registrar array (String's 74)
const std::array<NativeFunction, kStubs> stubs = makeStubs(std::make_integer_sequence<uint32_t, kStubs>{});

// Classes whose methods the compiler does not declare yet, with the issue
// that declares them.  Their runtime rows are checked against the
// compiler's only once they leave this list.
const std::map<int32_t, const char*> kPendingOnTheCompilerSide = {};

// RemoteCallPipe's first 256 instance positions are the client stubs, which
// lead the runtime's array without letters of their own.
constexpr uint32_t kRcpStubs = 256;

// Rows where the compiler's method is abstract and the runtime still binds a
// native: the crash-handler interface's native returns at once, and a
// program's handler class supplies the body the runtime calls.  (JsonNode's
// abstract methods carry no native at all.)
const std::map<int32_t, std::pair<std::string, std::string>> kKnownLetterDifferences = {
    {BUILTIN_CRASH_HANDLER, {"n", "i"}},
    // Thread.run: the same, the program's subclass supplies the body.
    {BUILTIN_THREAD, {"nsiisii", "isiisii"}},
    // The interfaces programs implement: an empty native under every key,
    // reached only by a method the program class does not override.
    {BUILTIN_STREAM, {"nnnnnnn", "iiiiiii"}},
    {BUILTIN_ASYNC_INPUT, {"nnnnn", "iiiii"}},
    {BUILTIN_ASYNC_OUTPUT, {"nnnnnn", "iiiiii"}},
    {BUILTIN_IRCP_EVENT_HANDLER, {"nnnn", "iiii"}},
    {BUILTIN_TIMER_TASK, {"n", "i"}},
    // NativeAsyncInput.dataArrives is declared abstract, yet the runtime's
    // native forwards the data to the native receiving side.
    {BUILTIN_NATIVE_ASYNC_INPUT, {"iiniif", "iiiiif"}},
};

// The runtime's name for the slot of the native object behind a library
// instance.  Where the compiler declares that slot too (its peer field, a
// long named "obj" or "!obj"), only the position binds; where it does not,
// the slot comes after the compiler's fields, out of reach of program code.
bool runtimePeerField(const std::string& name) { return name == "object"; }
bool compilerPeerField(const IRObject* field) {
    return (std::strcmp(field->name().c_str(), "obj") == 0 || std::strcmp(field->name().c_str(), "!obj") == 0) &&
           isBuiltin(field->type.get(), builtinLongClass);
}

class MethodTablesTest : public RegistryTest {
protected:
    quarnvm::VMRuntime* runtime = nullptr;
    quarnvm::Context* vmContext = nullptr;

    void SetUp() override {
        RegistryTest::SetUp();
        for (uint32_t id = 1; id < BUILTIN_ID_END; ++id) {
            uint32_t count = 0;
            const char* letters = quarnvm::registeredNatives(id, &count);
            uint32_t own = letters ? uint32_t(std::strlen(letters)) : 0;
            if (own) quarnvm::setBuiltinNatives(id, stubs.data(), own < kStubs ? own : kStubs);
        }
        contracttest::startRuntime(runtime, vmContext);
    }

    void TearDown() override {
        contracttest::stopRuntime(runtime, vmContext);
        quarnvm::clearBuiltinNatives();
        RegistryTest::TearDown();
    }

    // The class whose tables are compared: the registry's, or for a generic
    // class (whose template has no members) its instance for int (for each
    // of its type parameters), made as template resolution makes it.  Every
    // instance has the same tables.
    ClassObject* compared(int32_t id) {
        ClassObject* c = byId(id);
        if (!c || !c->isNativeTemplate()) return c;
        // A pipe is made of two interfaces.
        if (id == BUILTIN_REMOTE_CALL_PIPE)
            return instanceOf(id, {builtinRcpEventHandlerClass, builtinRcpEventHandlerClass});
        if (c->templateParamCount() == 2) return instanceOf(id, {builtinIntClass, builtinIntClass});
        return instanceOf(id, {builtinIntClass});
    }

    static quarnvm::Class* runtimeClass(int32_t id) {
        return static_cast<quarnvm::Class*>(quarnvm::globalSlot(uint32_t(id))->asObject());
    }

    static char letterOf(const IRObject* f) {
        if (f->isStatic()) return 's';
        if (f->isAbstract()) return 'n';
        return std::strcmp(f->name().c_str(), "finalize") == 0 ? 'f' : 'i';
    }

    // The compiler's methods of a class in the order of a runtime registrar
    // array: the inherited instance entries the class keeps (in table
    // order), then the rows the class declares, in declaration order.
    std::string compilerLetters(int32_t id) {
        const ClassObject* c = compared(id);
        std::string letters;
        for (uint64_t i = 0; i < c->instanceMethods->members.count; ++i) {
            const FunctionObject* f = method(c->instanceMethods, i);
            if (int32_t(keyOf(f) >> 48) != id) letters += letterOf(f);
        }
        for (uint64_t i = 0; i < services.functions.count; ++i) {
            const IRObject* f = static_cast<IRObject*>(services.functions.data[i].get());
            if (int32_t(keyOf(f) >> 48) == id) letters += letterOf(f);
        }
        return letters;
    }

    static bool hasCompilerMembers(const ClassObject* c) {
        return c && (c->instanceMethods->members.count || c->staticMethods->members.count ||
                     c->instanceFields->members.count || c->staticFields->members.count);
    }

    // The runtime array position that registers a key: the ordinal-th entry
    // of the key's table in the class's array (trampolines, which lead
    // RemoteCallPipe's array, count as instance entries); -1 if none does.
    static int64_t runtimePosition(uint64_t key, char* letter) {
        uint32_t count = 0;
        const char* letters = quarnvm::registeredNatives(uint32_t(key >> 48), &count);
        if (!letters) return -1;
        uint32_t lead = count - uint32_t(std::strlen(letters));
        bool isStatic = ((key >> 32) & 0xffff) == 0x17;
        uint64_t ordinal = key & 0xffffffff, seen = 0;
        for (uint32_t i = 0; i < count; ++i) {
            char l = i < lead ? 'i' : letters[i - lead];
            if ((l == 's') != isStatic) continue;
            if (seen++ == ordinal) {
                *letter = l;
                return int64_t(i) - lead;
            }
        }
        return -1;
    }

    // Every key in one of the compiler's tables of a class: its place in the
    // table, and the runtime entry it resolves to.
    void checkTable(int32_t id, const Container& table, bool isStatic, quarnvm::MethodTable* runtimeTable) {
        ASSERT_NE(runtimeTable, nullptr);
        EXPECT_EQ(uint64_t(runtimeTable->count), table.members.count) << "virtual dispatch by index needs equal tables";
        for (uint64_t i = 0; i < table.members.count; ++i) {
            const FunctionObject* f = method(table, i);
            ASSERT_NE(f, nullptr);
            uint64_t key = keyOf(f);
            char hex[24];
            std::snprintf(hex, sizeof hex, "%016" PRIx64, key);
            SCOPED_TRACE(std::string(f->name().c_str()) + " key " + hex);
            EXPECT_EQ(key & 0xffffffff, i) << "the ordinal is the method's table position";
            EXPECT_EQ((key >> 32) & 0xffff, isStatic ? 0x17u : 0x0eu);
            int32_t owner = int32_t(key >> 48);
            const ClassObject* c = compared(id);
            int32_t base = c->superClass.empty() ? 0 : int32_t(c->superClass->builtinClassId());
            EXPECT_TRUE(owner == id || owner == base) << "a key names the class or the base it inherits the method from";
            char letter = 0;
            int64_t position = runtimePosition(key, &letter);
            if (owner == BUILTIN_REMOTE_CALL_PIPE && (key & 0xffffffff) < kRcpStubs) {
                EXPECT_EQ(quarnvm::NativeRegistry::find(int64_t(key)), quarnvm::RcpTrampolineTable[key & 0xffffffff]);
                continue;
            }
            ASSERT_GE(position, 0) << "no runtime entry registers this key";
            NativeFunction found = quarnvm::NativeRegistry::find(int64_t(key));
            if (!kKnownLetterDifferences.count(owner)) {
                EXPECT_EQ(letter == 'n', f->isAbstract()) << "a native on one side only";
            }
            if (letter == 'n') { EXPECT_EQ(found, nullptr); }
            else EXPECT_EQ(found, stubs[size_t(position)]) << "served by runtime position " << position;
        }
        // Nothing past the end of the table.
        EXPECT_EQ(quarnvm::NativeRegistry::find(int64_t(nativeKey(id, isStatic, table.members.count))), nullptr);
    }
};

TEST_F(MethodTablesTest, EveryClassIsComparedOrPendingOnTheCompilerSide) {
    int comparedClasses = 0;
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        const ClassObject* c = compared(id);
        uint32_t count = 0;
        const char* letters = quarnvm::registeredNatives(uint32_t(id), &count);
        SCOPED_TRACE("class " + std::to_string(id));
        if (kPendingOnTheCompilerSide.count(id)) {
            EXPECT_FALSE(hasCompilerMembers(c))
                << "declared now (" << kPendingOnTheCompilerSide.at(id) << "): take it off the pending list";
            EXPECT_NE(letters, nullptr);
            continue;
        }
        if (!hasCompilerMembers(c)) {
            // Object and the primitive classes: no tables on either side.
            EXPECT_EQ(letters, nullptr);
            continue;
        }
        ASSERT_NE(letters, nullptr) << "the compiler declares methods the runtime has no registrar for";
        ++comparedClasses;
    }
    // String, _system_, Thread, Exception and its nine subclasses, Math,
    // Base64, the three JSON classes and the crash-handler interface; the
    // stream, process, timer, asynchronous, socket, HTTP, Unsi, zip, Crypto
    // and XML classes; Vector, List, List.Iterator, Map and Map.Iterator;
    // Pattern and Pattern.Result; KRegular and its Result; Library;
    // RemoteCallPipe.
    EXPECT_EQ(comparedClasses, 49);
}

TEST_F(MethodTablesTest, RegistrarArraysFollowTheCompilersDeclarations) {
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        if (!hasCompilerMembers(compared(id)) || kPendingOnTheCompilerSide.count(id)) continue;
        SCOPED_TRACE("class " + std::to_string(id));
        uint32_t count = 0;
        std::string runtime = quarnvm::registeredNatives(uint32_t(id), &count);
        std::string compiler = compilerLetters(id);
        if (id == BUILTIN_REMOTE_CALL_PIPE) {
            ASSERT_EQ(count, kRcpStubs + runtime.size());
            EXPECT_EQ(compiler, std::string(kRcpStubs, 'i') + runtime);
            continue;
        }
        if (kKnownLetterDifferences.count(id)) {
            EXPECT_EQ(compiler, kKnownLetterDifferences.at(id).first);
            EXPECT_EQ(runtime, kKnownLetterDifferences.at(id).second);
            continue;
        }
        EXPECT_EQ(runtime, compiler);
    }
}

TEST_F(MethodTablesTest, EveryCompilerKeyReachesItsRuntimeNative) {
    // Positions are told apart by their natives' addresses.
    for (uint32_t i = 1; i < kStubs; ++i) ASSERT_NE(stubs[i], stubs[i - 1]);
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        const ClassObject* c = compared(id);
        if (!hasCompilerMembers(c) || kPendingOnTheCompilerSide.count(id)) continue;
        SCOPED_TRACE(std::string("class ") + c->name().c_str());
        quarnvm::Class* bound = runtimeClass(id);
        ASSERT_NE(bound, nullptr);
        checkTable(id, c->instanceMethods, false, bound->words->instanceMethods);
        checkTable(id, c->staticMethods, true, bound->words->staticMethods);
        EXPECT_EQ(bound->words->finalizer != nullptr, compilerLetters(id).find('f') != std::string::npos);
    }
}

TEST_F(MethodTablesTest, FieldsAndConstantsAgree) {
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        const ClassObject* c = compared(id);
        if (!hasCompilerMembers(c) || kPendingOnTheCompilerSide.count(id)) continue;
        SCOPED_TRACE(std::string("class ") + c->name().c_str());
        quarnvm::Class* bound = runtimeClass(id);
        ASSERT_NE(bound, nullptr);

        // Instance fields by index: the compiler's first (its peer field
        // where the runtime has its native-object slot), then only the
        // runtime's native-object slot.
        uint64_t runtimeFields = bound->fields() ? bound->fields()->valueCount() : 0;
        ASSERT_GE(runtimeFields, c->instanceFields->members.count);
        for (uint64_t i = 0; i < runtimeFields; ++i) {
            std::string name = bound->fields()->names[i].text;
            SCOPED_TRACE("instance field " + std::to_string(i));
            if (i >= c->instanceFields->members.count) {
                EXPECT_TRUE(runtimePeerField(name)) << name;
                continue;
            }
            const IRObject* field = c->instanceFields->members.data[i].get();
            EXPECT_EQ(runtimePeerField(name), compilerPeerField(field)) << name << " / " << field->name().c_str();
            if (!runtimePeerField(name)) {
                EXPECT_EQ(name, field->name().c_str());
            }
        }

        // Constants: the image addresses them as class id << 32 | index.  A
        // derived class lists its base's constants first; their tag names
        // the base, where they are compared.
        uint64_t inherited = 0;
        while (inherited < c->staticFields->members.count &&
               c->staticFields->members.data[inherited]->storageWord >> 32 != uint64_t(id))
            ++inherited;
        for (uint64_t i = 0; i < inherited; ++i)
            EXPECT_EQ(c->staticFields->members.data[i]->storageWord >> 32, c->superClass->builtinClassId());
        uint64_t constants = c->staticFields->members.count - inherited;
        ASSERT_EQ(bound->words->staticFields ? bound->words->staticFields->valueCount() : 0, constants);
        for (uint64_t i = 0; i < constants; ++i) {
            const IRObject* field = c->staticFields->members.data[inherited + i].get();
            SCOPED_TRACE(field->name().c_str());
            EXPECT_EQ(field->storageWord, uint64_t(id) << 32 | i);
            EXPECT_STREQ(bound->words->staticFields->names[i].text, field->name().c_str());
            const quarnvm::ValueSlot* value = bound->staticFieldRef(0, int32_t(i));
            ASSERT_NE(value, nullptr);
            if (field->constantSlot.kind == 2) {  // double bits
                double d = value->asDouble();
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                EXPECT_EQ(bits, uint64_t(field->constantSlot.value));
            } else {
                EXPECT_EQ(value->integerValue(), int64_t(field->constantSlot.value));
            }
        }
    }
}

}  // namespace
