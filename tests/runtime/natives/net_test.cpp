// The socket, address and HTTP natives on objects a program cannot easily
// make: built-in objects without their native record (made without their
// constructor), and objects of other classes where a request or an address
// is expected.  The transfers themselves are covered by the programs
// net_tcp, net_udp and net_http.
#include <string>

#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

enum NetHttpStatic : uint32_t { NET_HTTP_POST, NET_HTTP_SET_PROXY, NET_HTTP_REMOVE_FIELD };
enum NetHttpInstance : uint32_t {
    NET_HTTP_CONSTRUCT = 0,
    NET_HTTP_GET = 1,
    NET_HTTP_PUT_TEXT = 4,
    NET_HTTP_SET_COOKIE = 6,
    NET_HTTP_RESPONSE_CODE = 12,
    NET_HTTP_AVAILABLE = 13,
    NET_HTTP_READ_DATA = 15,
    NET_HTTP_RESET = 16,
    NET_HTTP_FINALIZE = 17,
};

class NetNatives : public NativesWithSlots<5> {
protected:
    ValueSlot object;

    void TearDown() override {
        object.clear();
        NativesWithSlots<5>::TearDown();
    }

    // An instance of the built-in class made without its constructor: its
    // field 0 holds no record.
    void bare(uint32_t classId, ValueSlot& out) {
        auto* cls = static_cast<Class*>(globalSlot(classId)->asObject());
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(ctx, out));
    }

    // An instance of a program class whose field 0 holds a number that is
    // no record of any kind.
    void stranger(ValueSlot& out) {
        Class* cls = makeClass("Stranger", globalSlot(CLS_OBJECT));
        const char* names[] = {"obj"};
        cls->declareFieldNames(names, 1);
        bool made = cls->newInstance(ctx, out);
        cls->dropRootReference();  // the instance keeps its class
        ASSERT_TRUE(made);
        ValueSlot* field = memberSlot(&out, 0);
        ASSERT_NE(field, nullptr);
        field->setLong(0x12345678);
    }

    std::string call(uint32_t classId, bool isStatic, uint32_t ordinal, ValueSlot& self, int32_t argc) {
        NativeFunction f = native(classId, isStatic, ordinal);
        EXPECT_NE(f, nullptr) << classId << " " << ordinal;
        if (f == nullptr) return "<no native>";
        f(ctx, &self, argc ? args : nullptr, argc, &result);
        return outcome(!ctx->unwinding, result, self);
    }

    void setText(int i, const char* text) { args[i].setString(text, std::strlen(text)); }
};

// The static natives take the request only from an HttpRequest: from the
// class itself, or from another object whatever its field 0 holds, they
// raise "args is invalid"; through a request they work on it.
TEST_F(NetNatives, HttpStaticsWorkOnlyOnARequest) {
    ValueSlot other, cls;
    stranger(other);
    cls.assign(*globalSlot(CLS_HTTP_REQUEST));
    for (ValueSlot* self : {&other, &cls}) {
        setText(0, "http://127.0.0.1:9/");
        args[1].setInt(100);
        args[2].setBool(false);
        EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_POST, *self, 3), "illegal: args is invalid");
        setText(0, "127.0.0.1");
        args[1].setInt(8080);
        args[2].setInt(0);
        args[3].clear();
        args[4].clear();
        EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_SET_PROXY, *self, 5), "illegal: args is invalid");
        setText(0, "a");
        EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_REMOVE_FIELD, *self, 1), "illegal: args is invalid");
    }
    EXPECT_EQ(memberSlot(&other, 0)->asLong(), 0x12345678);

    ValueSlot request;
    bare(CLS_HTTP_REQUEST, request);
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_CONSTRUCT, request, 0), "self");
    setText(0, "a");
    setText(1, "b");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_PUT_TEXT, request, 2), "true");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_REMOVE_FIELD, request, 1), "true");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_REMOVE_FIELD, request, 1), "false");
    // A request made, then finalized: the record is gone, the statics
    // raise their own texts and the queries answer 0.
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_FINALIZE, request, 0), "-");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_FINALIZE, request, 0), "-");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_REMOVE_FIELD, request, 1), "illegal: args is invalid");
    setText(0, "http://127.0.0.1:9/");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_POST, request, 3), "illegal: url is nilptr");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_GET, request, 3), "illegal: url is nilptr");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, true, NET_HTTP_SET_PROXY, request, 1), "illegal: host is nilptr");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_SET_COOKIE, request, 1), "illegal: args is nilptr");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_RESPONSE_CODE, request, 0), "0");
    args[0].setBool(true);
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_AVAILABLE, request, 1), "0");
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_RESET, request, 0), "false");
    Array* buffer = byteArray("abcd");
    args[0].setObjectRef(buffer);
    buffer->dropRootReference();
    args[1].setInt(0);
    args[2].setInt(4);
    EXPECT_EQ(call(CLS_HTTP_REQUEST, false, NET_HTTP_READ_DATA, request, 3), "illegal: args is nilptr");
    other.clear();
    cls.clear();
    request.clear();
}

// Sockets and addresses without their record answer as closed ones: -1, 0,
// false or nil; the transfers raise "buffer is nilptr" as for a nil buffer.
TEST_F(NetNatives, ObjectsWithoutRecordAnswerAsClosedOnes) {
    Array* buffer = byteArray("abcd");
    auto transferArgs = [&] {
        args[0].setObjectRef(buffer);
        args[1].setInt(0);
        args[2].setInt(4);
    };
    struct Case {
        uint32_t classId;
        uint32_t ordinal;
        int32_t argc;
        const char* outcome;
    };
    const Case cases[] = {
        {CLS_STREAM_SOCKET, 0, 3, "illegal: buffer is nilptr"},  // read
        {CLS_STREAM_SOCKET, 1, 3, "illegal: buffer is nilptr"},  // write
        {CLS_STREAM_SOCKET, 2, 2, "0"},                          // seek
        {CLS_STREAM_SOCKET, 5, 1, "0"},                          // available(bool)
        {CLS_STREAM_SOCKET, 6, 0, "-"},                          // close
        {CLS_STREAM_SOCKET, 8, 2, "-1"},                         // available(long, int)
        {CLS_STREAM_SOCKET, 9, 0, "-1"},                         // getHandle
        {CLS_STREAM_SOCKET, 11, 2, "false"},                     // listen
        {CLS_STREAM_SOCKET, 12, 0, "-"},                         // getRemoteInetAddress
        {CLS_STREAM_SOCKET, 14, 0, "0"},                         // getRemoteAddress
        {CLS_STREAM_SOCKET, 17, 0, "0"},                         // getLocalPort
        {CLS_STREAM_SOCKET, 18, 0, "-"},                         // accept
        {CLS_STREAM_SOCKET, 19, 0, "false"},                     // isConnected
        {CLS_STREAM_SOCKET, 21, 1, "false"},                     // enableNagle
        {CLS_STREAM_SOCKET, 25, 0, "-"},                         // finalize
        {CLS_DGRAM_SOCKET, 2, 3, "-1"},                          // read
        {CLS_DGRAM_SOCKET, 3, 3, "illegal: buffer is nilptr"},   // write
        {CLS_DGRAM_SOCKET, 4, 0, "-"},                           // close
        {CLS_DGRAM_SOCKET, 5, 1, "0"},                           // available(bool)
        {CLS_DGRAM_SOCKET, 6, 2, "-1"},                          // available(long, int)
        {CLS_DGRAM_SOCKET, 7, 0, "-1"},                          // getHandle
        {CLS_DGRAM_SOCKET, 10, 0, "-"},                          // getLocalInetAddress
        {CLS_DGRAM_SOCKET, 14, 0, "0"},                          // getLocalPort
        {CLS_DGRAM_SOCKET, 17, 1, "false"},                      // setTimeout
        {CLS_DGRAM_SOCKET, 18, 0, "-"},                          // finalize
        {CLS_INET_ADDRESS, 2, 0, "-"},                           // getAddressString
        {CLS_INET_ADDRESS, 3, 0, "0"},                           // getPort
        {CLS_INET_ADDRESS, 4, 0, "0"},                           // getAddress
        {CLS_INET_ADDRESS, 5, 0, "-"},                           // finalize
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.classId) + " ordinal " + std::to_string(c.ordinal));
        object.clear();
        bare(c.classId, object);
        if (c.argc == 3) transferArgs();
        else for (ValueSlot& a : args) a.setInt(10);
        EXPECT_EQ(call(c.classId, false, c.ordinal, object, c.argc), c.outcome);
    }
    buffer->dropRootReference();
}

// sendTo takes the address only from an InetAddress: another object, even
// one whose field 0 holds a number, is no address.
TEST_F(NetNatives, SendToTakesTheAddressOnlyFromAnInetAddress) {
    ValueSlot socket, other, address;
    bare(CLS_DGRAM_SOCKET, socket);
    EXPECT_EQ(call(CLS_DGRAM_SOCKET, false, 0, socket, 0), "self");
    stranger(other);
    Array* buffer = byteArray("abcd");
    for (ValueSlot* to : {&other, &address}) {
        args[0].assign(*to);
        args[1].setObjectRef(buffer);
        args[2].setInt(0);
        args[3].setInt(4);
        EXPECT_EQ(call(CLS_DGRAM_SOCKET, false, 16, socket, 4), "illegal: address is nilptr");
    }
    // An InetAddress made without constructor holds no record either.
    bare(CLS_INET_ADDRESS, address);
    args[0].assign(address);
    EXPECT_EQ(call(CLS_DGRAM_SOCKET, false, 16, socket, 4), "illegal: address is nilptr");
    EXPECT_EQ(call(CLS_DGRAM_SOCKET, false, 18, socket, 0), "-");
    buffer->dropRootReference();
    socket.clear();
    other.clear();
    address.clear();
}

}  // namespace
}  // namespace quarnvm
