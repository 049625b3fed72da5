// The stream, process, asynchronous, timer, socket, HTTP, Unsi, zip, Crypto
// and XML classes: their shape as tables (the listing has every signature),
// the places where inheritance and static rows decide an ordinal, the record
// opcodes, and the objects that types and peer fields are made of.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "registry_fixture.h"

namespace {

class LibraryClasses : public RegistryTest {
protected:
    // The method of a table by name and parameter count (the first such).
    static const FunctionObject* find(const Container& table, const char* name, uint64_t parameters) {
        for (uint64_t i = 0; i < table.members.count; ++i) {
            const FunctionObject* f = method(table, i);
            if (f && std::strcmp(f->name().c_str(), name) == 0 && f->parameterCount() == parameters) return f;
        }
        return nullptr;
    }
    static uint64_t ordinalOf(const FunctionObject* f) { return f ? keyOf(f) & 0xffffffff : ~0ull; }
};

constexpr int32_t NONE = BUILTIN_NONE;

// Every class of this group: flags, base, peer field, constants, tables and
// the instance positions whose methods are abstract.
TEST_F(LibraryClasses, ShapesOfTheClasses) {
    const struct {
        int32_t id;
        bool isInterface;
        bool isFinal;
        int32_t base;
        const char* peer;  // the hidden field of the native peer, or null
        uint64_t constants;
        uint64_t instances;
        uint64_t statics;
        std::set<uint64_t> abstractPositions;
    } classes[] = {
        {BUILTIN_STREAM, true, false, NONE, nullptr, 3, 7, 0, {0, 1, 2, 3, 4, 5, 6}},
        {BUILTIN_PROCESS, false, false, NONE, "obj", 0, 11, 1, {}},
        {BUILTIN_ASYNC_INPUT, true, false, NONE, nullptr, 0, 5, 0, {0, 1, 2, 3, 4}},
        {BUILTIN_ASYNC_OUTPUT, true, false, NONE, nullptr, 0, 6, 0, {0, 1, 2, 3, 4, 5}},
        {BUILTIN_NATIVE_ASYNC_INPUT, true, false, BUILTIN_ASYNC_INPUT, "!obj", 0, 6, 0, {2}},
        {BUILTIN_NATIVE_ASYNC_OUTPUT, true, false, BUILTIN_ASYNC_OUTPUT, "!obj", 0, 7, 0, {}},
        {BUILTIN_TIMER, false, false, NONE, "obj", 0, 5, 0, {}},
        {BUILTIN_TIMER_TASK, true, false, NONE, nullptr, 0, 1, 0, {0}},
        {BUILTIN_IRCP_EVENT_HANDLER, true, false, NONE, nullptr, 0, 4, 0, {0, 1, 2, 3}},
        // Stream's three constants come with the base.
        {BUILTIN_STREAM_SOCKET, false, false, BUILTIN_STREAM, "obj", 3, 26, 0, {}},
        {BUILTIN_DGRAM_SOCKET, false, false, NONE, "obj", 0, 19, 0, {}},
        {BUILTIN_HTTP_REQUEST, false, false, NONE, "obj", 6, 18, 3, {}},
        {BUILTIN_INET_ADDRESS, false, false, NONE, "obj", 0, 6, 1, {}},
        {BUILTIN_UNSI, false, false, NONE, "obj", 0, 12, 0, {}},
        {BUILTIN_CRYPTO, false, true, NONE, nullptr, 5, 0, 23, {}},
        {BUILTIN_ZIP_FILE, false, true, NONE, "!obj", 0, 6, 0, {}},
        {BUILTIN_ZIP_ENTRY, false, true, NONE, "!obj", 0, 8, 0, {}},
        {BUILTIN_ZIP_ARCHIVE, false, true, NONE, "!obj", 0, 12, 0, {}},
        {BUILTIN_KDOM_NODE, false, false, NONE, "!obj", 0, 15, 0, {}},
    };
    for (const auto& expected : classes) {
        const ClassObject* c = byId(expected.id);
        ASSERT_NE(c, nullptr) << expected.id;
        SCOPED_TRACE(c->name().c_str());
        EXPECT_EQ(c->isInterfaceType(), expected.isInterface);
        EXPECT_EQ(c->isFinal(), expected.isFinal);
        EXPECT_EQ(c->superClass.get(), static_cast<IRObject*>(expected.base == NONE ? nullptr : byId(expected.base)));
        EXPECT_TRUE(c->owner().empty()) << "every class of the group is top level";

        // The peer field is the first and only instance field: a final long.
        ASSERT_EQ(c->instanceFields->members.count, expected.peer ? 1u : 0u);
        if (expected.peer) {
            const IRObject* field = c->instanceFields->members.data[0].get();
            EXPECT_STREQ(field->name().c_str(), expected.peer);
            EXPECT_EQ(field->type.get(), static_cast<IRObject*>(byId(BUILTIN_LONG)));
            EXPECT_TRUE(field->isFinal());
            EXPECT_FALSE(field->isStatic());
        }

        EXPECT_EQ(c->staticFields->members.count, expected.constants);
        ASSERT_EQ(c->instanceMethods->members.count, expected.instances);
        ASSERT_EQ(c->staticMethods->members.count, expected.statics);
        for (uint64_t i = 0; i < expected.instances; ++i) {
            const FunctionObject* f = method(c->instanceMethods, i);
            SCOPED_TRACE(f->name().c_str());
            bool isAbstract = expected.abstractPositions.count(i) != 0;
            EXPECT_EQ(f->isAbstract(), isAbstract);
            EXPECT_EQ(f->opcode, isAbstract ? OP_INTERFACE : OP_SYSCALL);
            // Every entry is the class's own: a redeclaration takes the
            // inherited place, so no base method is left in the table.
            EXPECT_EQ(f->owner().get(), static_cast<const IRObject*>(c));
            EXPECT_EQ(keyOf(f), nativeKey(expected.id, false, i));
        }
        for (uint64_t i = 0; i < expected.statics; ++i) {
            const FunctionObject* f = method(c->staticMethods, i);
            EXPECT_EQ(keyOf(f), nativeKey(expected.id, true, i)) << f->name().c_str();
            EXPECT_EQ(f->opcode, OP_SYSCALL) << f->name().c_str();
        }
    }
}

// Where a static row, an override or an overload decides a method's place.
TEST_F(LibraryClasses, OrdinalsTheTablesDecide) {
    const struct {
        int32_t id;
        bool isStatic;
        const char* name;
        uint64_t parameters;
        uint64_t ordinal;
    } rows[] = {
        // The seven Stream methods keep their places in StreamSocket; the
        // constructor follows them, the second `available` is appended.
        {BUILTIN_STREAM_SOCKET, false, "read", 3, 0},
        {BUILTIN_STREAM_SOCKET, false, "close", 0, 6},
        {BUILTIN_STREAM_SOCKET, false, "StreamSocket", 0, 7},
        {BUILTIN_STREAM_SOCKET, false, "available", 1, 5},
        {BUILTIN_STREAM_SOCKET, false, "available", 2, 8},
        {BUILTIN_STREAM_SOCKET, false, "accept", 0, 18},
        {BUILTIN_STREAM_SOCKET, false, "finalize", 0, 25},
        // A static row leaves the instance count alone.
        {BUILTIN_PROCESS, true, "getId", 0, 0},
        {BUILTIN_PROCESS, false, "finalize", 0, 10},
        {BUILTIN_INET_ADDRESS, true, "getHostInetAddress", 1, 0},
        {BUILTIN_INET_ADDRESS, false, "finalize", 0, 5},
        {BUILTIN_HTTP_REQUEST, false, "HttpRequest", 0, 0},
        {BUILTIN_HTTP_REQUEST, false, "get", 3, 1},
        {BUILTIN_HTTP_REQUEST, true, "post", 3, 0},
        {BUILTIN_HTTP_REQUEST, true, "setProxy", 5, 1},
        {BUILTIN_HTTP_REQUEST, true, "removeField", 1, 2},
        {BUILTIN_HTTP_REQUEST, false, "putField", 2, 4},
        {BUILTIN_HTTP_REQUEST, false, "setCookie", 1, 6},
        {BUILTIN_HTTP_REQUEST, false, "finalize", 0, 17},
        // The native subclasses: the interface's places, then finalize.
        {BUILTIN_NATIVE_ASYNC_INPUT, false, "dataArrives", 5, 2},
        {BUILTIN_NATIVE_ASYNC_INPUT, false, "finalize", 0, 5},
        {BUILTIN_NATIVE_ASYNC_OUTPUT, false, "newInstance", 4, 2},
        {BUILTIN_NATIVE_ASYNC_OUTPUT, false, "finalize", 0, 6},
        // Overloads by parameter count, and constructors sharing a name.
        {BUILTIN_TIMER, false, "schedule", 2, 1},
        {BUILTIN_TIMER, false, "schedule", 3, 2},
        {BUILTIN_DGRAM_SOCKET, false, "available", 2, 6},
        {BUILTIN_DGRAM_SOCKET, false, "sendTo", 4, 16},
        {BUILTIN_DGRAM_SOCKET, false, "finalize", 0, 18},
        {BUILTIN_KDOM_NODE, false, "KDomNode", 1, 1},
        {BUILTIN_KDOM_NODE, false, "createPINode", 1, 2},
        {BUILTIN_KDOM_NODE, false, "finalize", 0, 14},
        {BUILTIN_UNSI, false, "send", 5, 5},
        {BUILTIN_UNSI, false, "finalize", 0, 11},
        {BUILTIN_CRYPTO, true, "Md5Init", 0, 0},
        {BUILTIN_CRYPTO, true, "RSAClose", 1, 22},
        {BUILTIN_ZIP_ARCHIVE, false, "createEntry", 1, 8},
        {BUILTIN_ZIP_ENTRY, false, "getName", 0, 6},
        {BUILTIN_ZIP_FILE, false, "read", 3, 4},
    };
    for (const auto& row : rows) {
        const ClassObject* c = byId(row.id);
        SCOPED_TRACE(std::string(c->name().c_str()) + "." + row.name);
        const FunctionObject* f = find(row.isStatic ? c->staticMethods.read() : c->instanceMethods.read(), row.name, row.parameters);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(keyOf(f), nativeKey(row.id, row.isStatic, row.ordinal));
        EXPECT_EQ(f->isStatic(), row.isStatic);
    }
    // The spelling of a name is part of the key's method: Crypto has Md5Init
    // and MD5Final, never MD5Init or Md5Final.
    const ClassObject* crypto = byId(BUILTIN_CRYPTO);
    EXPECT_EQ(find(crypto->staticMethods, "MD5Init", 0), nullptr);
    EXPECT_EQ(find(crypto->staticMethods, "Md5Final", 1), nullptr);
}

TEST_F(LibraryClasses, ConstantsAreStaticFinalIntsWithTheirTags) {
    const struct {
        int32_t id;
        const char* prefix;
        std::vector<std::pair<const char*, int64_t>> values;
    } classes[] = {
        {BUILTIN_STREAM, "$Stream@", {{"SeekBegin", 0}, {"SeekCurrent", 1}, {"SeekEnd", 2}}},
        {BUILTIN_HTTP_REQUEST,
         "$HttpRequest@",
         {{"PROXY_HTTP", 0},
          {"PROXY_HTTP_10", 1},
          {"PROXY_SOCKS4", 4},
          {"PROXY_SOCKS5", 5},
          {"PROXY_SOCKS4A", 6},
          {"PROXY_HTTP_SOCKS5_HOSTNAME", 7}}},
        {BUILTIN_CRYPTO,
         "$Crypto@",
         {{"NoPadding", 0}, {"PKCS1Padding", 1}, {"PKCS5Padding", 2}, {"SSLV23Padding", 3}, {"ZerosPadding", 4}}},
    };
    std::vector<std::string> heap = names(services.heap);
    for (const auto& expected : classes) {
        const ClassObject* c = byId(expected.id);
        ASSERT_EQ(c->staticFields->members.count, expected.values.size());
        for (uint64_t i = 0; i < expected.values.size(); ++i) {
            const IRObject* k = c->staticFields->members.data[i].get();
            SCOPED_TRACE(k->name().c_str());
            EXPECT_STREQ(k->name().c_str(), expected.values[i].first);
            EXPECT_EQ(k->type.get(), static_cast<IRObject*>(byId(BUILTIN_INT)));
            EXPECT_TRUE(k->isFinal());
            EXPECT_EQ(k->constantValue().kind, OPK_INT);
            EXPECT_EQ(k->constantValue().value, expected.values[i].second);
            EXPECT_EQ(k->storageWord, uint64_t(expected.id) << 32 | i);
            std::string link = std::string(expected.prefix) + expected.values[i].first;
            bool inHeap = false;
            for (uint64_t h = 0; h < heap.size(); ++h)
                if (heap[h] == link) inHeap = services.heap.members.data[h].get() == k;
            EXPECT_TRUE(inHeap) << link;
        }
    }
    // StreamSocket holds Stream's very constants, tagged with Stream's id.
    const ClassObject* socket = byId(BUILTIN_STREAM_SOCKET);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(socket->staticFields->members.data[i].get(), byId(BUILTIN_STREAM)->staticFields->members.data[i].get());
}

// Types name the classes of the same build; array types are made per use.
TEST_F(LibraryClasses, TypesAreThisBuildsClasses) {
    auto instance = [](int32_t id, uint64_t i) { return method(byId(id)->instanceMethods, i); };
    auto is = [](const ObjectHandle<IRObject>& type, int32_t id) {
        return type.get() == static_cast<IRObject*>(byId(id));
    };
    // The two interfaces name each other, although AsyncOutput is declared
    // while AsyncInput is still unnamed.
    EXPECT_TRUE(is(instance(BUILTIN_ASYNC_OUTPUT, 0)->parameterAt(0)->type, BUILTIN_ASYNC_INPUT));
    EXPECT_TRUE(is(instance(BUILTIN_ASYNC_INPUT, 0)->parameterAt(0)->type, BUILTIN_ASYNC_OUTPUT));
    EXPECT_TRUE(is(instance(BUILTIN_NATIVE_ASYNC_INPUT, 0)->parameterAt(0)->type, BUILTIN_ASYNC_OUTPUT));
    EXPECT_TRUE(is(instance(BUILTIN_NATIVE_ASYNC_OUTPUT, 0)->parameterAt(0)->type, BUILTIN_ASYNC_INPUT));
    EXPECT_TRUE(is(instance(BUILTIN_UNSI, 4)->type, BUILTIN_ASYNC_OUTPUT));
    EXPECT_TRUE(is(instance(BUILTIN_UNSI, 6)->parameterAt(0)->type, BUILTIN_ASYNC_INPUT));
    EXPECT_TRUE(is(instance(BUILTIN_UNSI, 7)->type, BUILTIN_INET_ADDRESS));
    EXPECT_TRUE(is(instance(BUILTIN_TIMER, 1)->parameterAt(0)->type, BUILTIN_TIMER_TASK));
    EXPECT_TRUE(is(instance(BUILTIN_HTTP_REQUEST, 5)->parameterAt(3)->type, BUILTIN_STREAM));
    EXPECT_TRUE(is(instance(BUILTIN_STREAM_SOCKET, 18)->type, BUILTIN_STREAM_SOCKET));
    EXPECT_TRUE(is(instance(BUILTIN_ZIP_ARCHIVE, 4)->type, BUILTIN_ZIP_ENTRY));
    EXPECT_TRUE(is(instance(BUILTIN_ZIP_ENTRY, 1)->type, BUILTIN_ZIP_FILE));
    EXPECT_TRUE(is(instance(BUILTIN_KDOM_NODE, 12)->type, BUILTIN_KDOM_NODE));

    // Constructors: no result type, except HttpRequest's, which is the class.
    for (int32_t id : {BUILTIN_PROCESS, BUILTIN_TIMER, BUILTIN_DGRAM_SOCKET, BUILTIN_INET_ADDRESS, BUILTIN_UNSI,
                       BUILTIN_ZIP_FILE, BUILTIN_ZIP_ENTRY, BUILTIN_ZIP_ARCHIVE, BUILTIN_KDOM_NODE})
        EXPECT_TRUE(instance(id, 0)->type.empty()) << id;
    EXPECT_TRUE(instance(BUILTIN_STREAM_SOCKET, 7)->type.empty());
    EXPECT_TRUE(is(instance(BUILTIN_HTTP_REQUEST, 0)->type, BUILTIN_HTTP_REQUEST));

    // getHostInetAddress answers an array of InetAddress.
    ObjectHandle<IRObject> hosts = method(byId(BUILTIN_INET_ADDRESS)->staticMethods, 0)->type;
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ(hosts->kind(), KIND_ARRAY);
    EXPECT_EQ(hosts->typeOf().get(), static_cast<IRObject*>(byId(BUILTIN_INET_ADDRESS)));

    // StreamSocket's read has a byte[] of its own, equal to the one of the
    // Stream method it replaces; Crypto's sixteen byte[] are sixteen objects.
    ObjectHandle<IRObject> socketBuffer = instance(BUILTIN_STREAM_SOCKET, 0)->parameterAt(0)->type;
    ObjectHandle<IRObject> streamBuffer = instance(BUILTIN_STREAM, 0)->parameterAt(0)->type;
    EXPECT_NE(socketBuffer.get(), streamBuffer.get());
    EXPECT_TRUE(isSameType(socketBuffer, streamBuffer));
    std::set<const IRObject*> arrays;
    uint64_t uses = 0;
    const ClassObject* crypto = byId(BUILTIN_CRYPTO);
    for (uint64_t i = 0; i < crypto->staticMethods->members.count; ++i) {
        const FunctionObject* f = method(crypto->staticMethods, i);
        auto note = [&](const ObjectHandle<IRObject>& t) {
            if (!t.empty() && t->kind() == KIND_ARRAY) {
                arrays.insert(t.get());
                ++uses;
            }
        };
        note(f->type);
        for (uint64_t p = 0; p < f->parameterCount(); ++p) note(f->parameterAt(p)->type);
    }
    EXPECT_EQ(uses, 16u);
    EXPECT_EQ(arrays.size(), 16u);
}

// The registry declares TimerTask (at top level) before Timer, whose
// schedule rows name it.
TEST_F(LibraryClasses, TimerTaskIsDeclaredBeforeTimer) {
    size_t task = declared().size(), timer = declared().size();
    for (size_t i = 0; i < declared().size(); ++i) {
        if (declared()[i].object == byId(BUILTIN_TIMER_TASK)) task = i;
        if (declared()[i].object == byId(BUILTIN_TIMER)) timer = i;
    }
    ASSERT_LT(timer, declared().size());
    EXPECT_LT(task, timer);
    EXPECT_EQ(declared()[task].owner, "");
    EXPECT_STREQ(byId(BUILTIN_TIMER_TASK)->fullName().c_str(), "/TimerTask");
}

// A second run of the registry declares the same tables: the listing of
// the second run is the listing of the first.
TEST_F(LibraryClasses, SecondRunListsTheSameTables) {
    std::string first = dump();
    // A build has a heap of its own.
    declared().clear();
    services.heap.clearLinks();
    declareBuiltinClasses(ctx());
    EXPECT_EQ(dump(), first);
}

}  // namespace
