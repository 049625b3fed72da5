// The pieces of the remote-call natives that work on bytes: values packed
// into parameters, String lists read back, signature tables read into the
// kinds a pipe keeps, and replies that came through two transports joined
// in memory turned into results.  Calls between two pipe objects run in the
// rcp_pipe and rcp_memory programs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "array.h"
#include "natives_fixture.h"
#include "rcp_memory_wire.h"
#include "remotecallpipe.h"

namespace quarnvm {

namespace {

using Bytes = std::vector<uint8_t>;

// Shared set-up for the byte-level tests. It fills slots with arrays, sends values through a
// sealed request and copies entry payloads out for comparison. A test that takes a packet from
// roundTrip must release it, and must clear the slots it filled.
class RemoteCallPipeBytes : public NativesFixture {
protected:
    nystl::nyRcpMethodTable methods;

    void SetUp() override {
        NativesFixture::SetUp();
        // The same id that roundTrip writes into its header; parse is given this table to read the
        // request against.
        methods.add(0x00F00001, true);
    }

    // The values packed into one request, sealed and parsed again.
    nystl::nyParamPacket* roundTrip(ValueSlot* values, size_t count) {
        // Two packets are used so that the values are read from parsed bytes and not from the
        // packet that was filled. The first is released here, and the second goes to the caller,
        // who reads it afterwards and must release it.
        nystl::nyParamPacket* p = nystl::nyParamPacket::acquire();
        for (size_t i = 0; i < count; ++i) packRcpValue(p, values[i]);
        p->writeHeader(0x00F00001);
        p->setCallKey(0x21);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
        // void.
        EXPECT_TRUE(p->seal());
        nystl::nyParamPacket* q = nystl::nyParamPacket::acquire();
        EXPECT_GT(q->parse(p->data(), p->size(), &methods), 0);
        p->release();
        return q;
    }

    // The length counts bytes, not elements, which is why callers pass sizeof of the whole array.
    // A failed ASSERT leaves only this helper, so the test itself runs on with the slot as it was.
    void setArray(ValueSlot& slot, uint32_t kind, const void* bytes, uint64_t length) {
        Array* a = ctx->runtime->newArray();
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->initFromBytes(ctx, kind, static_cast<const uint8_t*>(bytes), length));
        slot.setObjectRef(a);
        // Dropped only once the slot refers to the array. In the other order nothing here would
        // hold the array in between. From now on clearing the slot gives it up.
        a->dropRootReference();
    }

    void setTexts(ValueSlot& slot, std::initializer_list<const char*> texts) {
        std::vector<nystl::nystring> list;
        for (const char* t : texts) list.emplace_back(t);
        Array* a = ctx->runtime->newArray();
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->initStrings(ctx, VT_STRING, list.data(), list.size()));
        slot.setObjectRef(a);
        a->dropRootReference();
    }

    // For String and BYTES entries the value field holds an address and length the number of bytes
    // there. A scalar entry keeps the number itself in value, so it must not be passed here. The
    // bytes are copied, and the copy can be compared after the packet is gone.
    static Bytes payload(const nystl::ParamEntry* e) {
        const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(e->value));
        return Bytes(p, p + e->length);
    }
};

TEST_F(RemoteCallPipeBytes, ValuesArePackedByTheirKind) {
    ValueSlot v[12];
    v[0].setByte(0xAB);
    v[1].setChar(0x4E2D);
    v[2].setShort(-2);
    v[3].setInt(-70000);
    v[4].setLong(0x0102030405060708ll);
    v[5].setDouble(-0.0);
    v[6].setBool(1);
    v[7].setString("ab", 2);
    // Nil and an object that is no array append nothing: the next value
    // takes their place.
    const int32_t ints[] = {1, -2};
    // Slot 8 is left unset and adds no parameter, so from here on a parameter's index is one below
    // its slot's: v[9] arrives as param(8), and twelve slots give eleven parameters.
    setArray(v[9], VT_INT, ints, sizeof ints);
    const double reals[] = {1.5};
    setArray(v[10], VT_DOUBLE, reals, sizeof reals);
    setTexts(v[11], {"ab", ""});
    nystl::nyParamPacket* q = roundTrip(v, 12);
    ASSERT_EQ(q->count(), 11);
    struct Want {
        uint8_t type;
        uint8_t kind;
        uint64_t value;
    } scalars[] = {
        {nystl::RCP_TYPE_BYTE, 0, 0xAB},         {nystl::RCP_TYPE_CHAR, 0, 0x4E2D},
        {nystl::RCP_TYPE_SHORT, 0, 0xFFFE},      {nystl::RCP_TYPE_INT, 0, 0xFFFEEE90},
        {nystl::RCP_TYPE_LONG, 0, 0x0102030405060708ull},
        // A double travels as type 8 with its bits, the sign of -0.0 kept.
        {nystl::RCP_TYPE_DOUBLE, 0, 0x8000000000000000ull}, {nystl::RCP_TYPE_BOOL, 0, 1},
    };
    // Negative integers are expected cut to their own width and not sign-extended to 64 bits: the
    // short -2 is 0xFFFE and the int -70000 is 0xFFFEEE90. The double is compared as bits because
    // -0.0 == 0.0 would hold for the numbers.
    for (size_t i = 0; i < sizeof scalars / sizeof scalars[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q->param(uint32_t(i))->type, scalars[i].type);
        EXPECT_EQ(q->param(uint32_t(i))->value, scalars[i].value);
    }
    EXPECT_EQ(q->param(7)->type, nystl::RCP_TYPE_STRING);
    EXPECT_EQ(payload(q->param(7)), (Bytes{'a', 'b'}));
    EXPECT_EQ(q->param(8)->type, nystl::RCP_TYPE_BYTES);
    // An array's entry has type BYTES whatever it holds, and kind tells the element type.
    EXPECT_EQ(q->param(8)->kind, nystl::RCP_TYPE_INT);
    // Two four-byte elements, low byte first: 1, then -2 as FE FF FF FF.
    EXPECT_EQ(payload(q->param(8)), (Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(q->param(9)->kind, nystl::RCP_TYPE_DOUBLE);
    EXPECT_EQ(q->param(9)->length, 8u);
    // Two texts, "ab" and the empty one: 14 bytes under type 0x21.
    EXPECT_EQ(q->param(10)->kind, nystl::RCP_TYPE_STRING);
    // Four bytes of count, then a four-byte length before each text: 4 + (4 + 2) + (4 + 0) = 14.
    // The empty text still takes its length field.
    EXPECT_EQ(payload(q->param(10)), (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}));
    // Released only after the payload checks, which read through addresses held in its entries.
    q->release();
    for (ValueSlot& slot : v) slot.clear();
}

TEST_F(RemoteCallPipeBytes, StringListsAreCheckedBeforeAnythingIsMade) {
    // The refused lists each break one bound. With 12 bytes, only two lengths could follow the
    // count, so 0xFFFFFFFF elements cannot fit. A length of 0xFFFFFFFF added to offset 8 in 32
    // bits would wrap to 7 and seem to lie inside the buffer. In the last case the first, empty
    // text uses bytes 4 to 7, leaving two of the four bytes the second length needs.
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::vector<std::string> texts;
    } cases[] = {
        {"two texts", {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}, true, {"ab", ""}},
        {"none", {0, 0, 0, 0}, true, {}},
        {"bytes kept as they are", {1, 0, 0, 0, 2, 0, 0, 0, 0x41, 0x0A}, true, {"A\n"}},
        {"count 0xFFFFFFFF in 12 bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
        {"a length past the end", {1, 0, 0, 0, 9, 0, 0, 0, 'a'}, false, {}},
        {"a length of 0xFFFFFFFF", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, {}},
        {"bytes left over", {1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}, false, {}},
        {"fewer than four bytes", {1, 0}, false, {}},
        {"an element without its length", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<nystl::nystring> texts;
        ASSERT_EQ(rcpReadTextList(c.bytes.data(), c.bytes.size(), texts), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(texts.size(), c.texts.size());
        // Built from pointer and length, so the comparison does not rely on a NUL after the text.
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(std::string(texts[i].data, texts[i].length), c.texts[i]);
    }
}

TEST_F(RemoteCallPipeBytes, SignatureTablesGiveEachMethodsKinds) {
    // int a(long) and void b(long, String).
    const Bytes table = {2, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 1, 0, 0, 0, 2, 0x0F, 5, 8};
    // Hides the fixture's member of the same name, which is a different type.
    RcpInterface methods;
    ASSERT_TRUE(methods.read(table.data(), table.size()));
    ASSERT_EQ(methods.count, 2u);
    EXPECT_EQ(methods.methods[0].returnKind, 4);
    ASSERT_EQ(methods.methods[0].parameterCount, 1);
    EXPECT_EQ(methods.methods[0].parameters[0], 5);
    EXPECT_EQ(methods.methods[1].returnKind, 0x0F);
    ASSERT_EQ(methods.methods[1].parameterCount, 2);
    EXPECT_EQ(methods.methods[1].parameters[1], 8);
    // Cut short anywhere: nothing is kept.
    for (size_t n = 0; n < table.size(); ++n) {
        SCOPED_TRACE(n);
        // The first round starts with the two methods of the full read still stored, so a failed
        // read must also drop what was there before.
        EXPECT_FALSE(methods.read(table.data(), n));
        EXPECT_EQ(methods.count, 0u);
    }
    const Bytes empty = {0, 0, 0, 0};
    // A table of no methods is valid, so only the return value tells it from a failed read; count
    // is 0 in both.
    EXPECT_TRUE(methods.read(empty.data(), empty.size()));
    EXPECT_EQ(methods.count, 0u);
    methods.clear();
}

TEST_F(RemoteCallPipeBytes, TheStubsAreFilledInSlotOrder) {
    // Has to run before the tables are looked at, since the loop expects each slot to be filled.
    fillRcpTrampolines();
    for (uint32_t i = 0; i < RCP_METHOD_SLOTS; ++i) {
        ASSERT_NE(RcpClientStubTable[i], nullptr) << i;
        EXPECT_EQ(RcpTrampolineTable[i], RcpClientStubTable[i]) << i;
        // Each stub is compared with the one before it, so slot 0 is left out.
        if (i) { EXPECT_NE(RcpClientStubTable[i], RcpClientStubTable[i - 1]) << i; }
    }
}

// Answers every call with the reply the test fills in.
class Answerer final : public nystl::nyiRCPCallback {
public:
    // Set by the fixture after the two ends are joined. onCall sends through it, so no call may
    // arrive before that.
    nystl::nyiRemoteCallPipe* pipe = nullptr;
    // When empty, the reply goes out with no values in it; the "from nothing" cases rely on this.
    std::function<void(nystl::nyParamPacket*)> fill;

    int32_t onCall(uint32_t, nystl::nyParamPacket* p, nystl::io_context* peer) override {
        nystl::nyParamPacket* reply = p->makeReply();
        if (fill) fill(reply);
        pipe->sendReply(reply, peer);
        // The reply made here is released here once sent. The request is left alone.
        reply->release();
        return 0;
    }
    bool onNewInstance(nystl::io_context*, int) override { return true; }
    int32_t onDeleteInstance(nystl::io_context*) override { return 0; }
    int32_t encodeOutgoing(const uint8_t*, uint32_t, nystl::nyByteStream*) override { return -1; }
    int32_t decodeIncoming(const uint8_t*, uint32_t, nystl::nyByteStream*) override { return -1; }
    void onAccessFailed(nystl::io_context*) override {}
    int32_t frameLength(const uint8_t*, uint32_t available, uint32_t) override { return int32_t(available); }
    void onTimeout(nystl::io_context*) override {}
};

class RemoteCallPipeReplies : public RemoteCallPipeBytes {
protected:
    static constexpr uint32_t METHOD = 0x00F00001;
    Answerer client, server;
    // Declared after the two callbacks, so it is destroyed before them and they outlive the pipes
    // that were given their addresses.
    nytest::RcpMemoryPair pair;

    void SetUp() override {
        RemoteCallPipeBytes::SetUp();
        ASSERT_TRUE(pair.join(&client, &server, nullptr, nullptr));
        // The pipes are taken from the pair only after join has succeeded; a failed ASSERT returns
        // before these lines.
        client.pipe = pair.client;
        server.pipe = pair.server;
        pair.client->registerMethod(METHOD, true);
        pair.server->registerMethod(METHOD, true);
    }

    // The result a method of the kind gets when the peer answers so.
    std::string resultOf(uint8_t kind, std::function<void(nystl::nyParamPacket*)> answer) {
        // Must be in place before the call, as the server's onCall runs it to build the reply.
        server.fill = std::move(answer);
        nystl::nyParamPacket* request = nystl::nyParamPacket::acquire();
        nystl::nyParamPacket* reply = pair.client->call(METHOD, request, nullptr, nystl::RCP_MODE_WAIT);
        request->release();
        // Kept apart from the results below, so a transport failure cannot pass for a nil result.
        // The reply is released on this path too.
        if (!reply->isOk()) {
            reply->release();
            return "call failed";
        }
        ValueSlot result;
        rcpResultFromReply(ctx, kind, reply, &result);
        // The result is described after the reply is gone, so it must not depend on the reply's
        // bytes.
        reply->release();
        // A raised exception stands in for the result. Taking it here also keeps it from being
        // seen by the next case, which uses the same context.
        if (ctx->unwinding) return takeRaised();
        return describe(result);
    }

    // Turns a result into text that a case can compare, and clears the slot, so the value can be
    // described only once.
    std::string describe(ValueSlot& value) {
        std::ostringstream o;
        switch (value.kind()) {
            case VT_VOID: o << "nil"; break;
            case VT_STRING: o << '"' << text(value) << '"'; break;
            case VT_DOUBLE: o << value.asDouble(); break;
            case VT_BOOL: o << (value.asBool() ? "true" : "false"); break;
            case VT_OBJECT: {
                Array* a = argArray(value);
                if (a == nullptr) {
                    o << "object";
                    break;
                }
                const uint64_t n = uint64_t(arrayLength(a));
                o << "[";
                for (uint64_t i = 0; i < n; ++i) {
                    if (i) o << ",";
                    // String elements are slots of their own, while int and byte elements lie
                    // packed as plain numbers, so the data pointer is cast according to the
                    // array's type.
                    if (a->type == VT_STRING) o << '"' << text(static_cast<ValueSlot*>(a->data)[i]) << '"';
                    else if (a->type == VT_INT) o << static_cast<const int32_t*>(a->data)[i];
                    else if (a->type == VT_BYTE) o << int(static_cast<const uint8_t*>(a->data)[i]);
                    else o << "?";
                }
                o << "]";
                break;
            }
            default: o << value.integerValue(); break;
        }
        value.clear();
        return o.str();
    }
};

// Whatever the peer answers, the result is read only from a value that can
// be one: a wrong wire type counts as no value, never as an address.
TEST_F(RemoteCallPipeReplies, RepliesBecomeResultsOnlyFromFittingValues) {
    using P = nystl::nyParamPacket;
    // One whole int, 7, and one byte over: 5 / 4 gives a single element, and the 9 is dropped.
    const uint8_t fiveBytes[] = {7, 0, 0, 0, 9};
    const Bytes tooMany = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'a', 0, 0, 0};
    const Bytes twoTexts = {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0};
    struct Case {
        const char* what;
        // An array kind has its high four bits set and the element kind in the low four: 0xF1 is
        // byte[], 0xF4 int[] and 0xF8 String[].
        uint8_t kind;
        std::function<void(P*)> answer;
        // What describe prints, or the message raised. Strings are quoted, so a text can't be
        // mistaken for nil. A missing or unfit value gives nil for Strings and arrays, but raises
        // for an int, which has no nil.
        std::string expected;
    } cases[] = {
        {"String from a String", VT_STRING, [](P* r) { r->putString("hi", 2); }, "\"hi\""},
        {"String from an int", VT_STRING, [](P* r) { r->putInt(7); }, "nil"},
        {"String from nothing", VT_STRING, nullptr, "nil"},
        {"int from an int", VT_INT, [](P* r) { r->putInt(-7); }, "-7"},
        {"int from a String", VT_INT, [](P* r) { r->putString("7", 1); }, "illegal: RCP Protocol Not Match"},
        {"int from nothing", VT_INT, nullptr, "illegal: RCP Protocol Not Match"},
        {"byte from an int, low 8 bits", VT_BYTE, [](P* r) { r->putInt(0x1FF); }, "255"},
        {"double from a double", VT_DOUBLE, [](P* r) { r->putDouble(1.5); }, "1.5"},
        {"bool from a bool", VT_BOOL, [](P* r) { r->putBool(1); }, "true"},
        {"int[] from 5 bytes", 0xF4, [&](P* r) { r->putObject(nystl::RCP_TYPE_INT, fiveBytes, 5); }, "[7]"},
        {"int[] from an int", 0xF4, [](P* r) { r->putInt(3); }, "nil"},
        {"byte[] from a String", 0xF1, [](P* r) { r->putString("xy", 2); }, "[120,121]"},
        {"String[] from a list", 0xF8,
         [&](P* r) { r->putObject(nystl::RCP_TYPE_STRING, twoTexts.data(), uint32_t(twoTexts.size())); },
         "[\"ab\",\"\"]"},
        {"String[] from a list counting more than it holds", 0xF8,
         [&](P* r) { r->putObject(nystl::RCP_TYPE_STRING, tooMany.data(), uint32_t(tooMany.size())); }, "nil"},
        {"String[] from a long", 0xF8, [](P* r) { r->putLong(0x7FFF0000); }, "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one joined pair, and each replaces the server's answer. The lambdas hold
        // references to the byte arrays above, which live until the loop is done.
        EXPECT_EQ(resultOf(c.kind, c.answer), c.expected);
    }
}

}  // namespace

}  // namespace quarnvm
