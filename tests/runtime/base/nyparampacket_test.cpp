/*
 * Checks how packets are built, sealed, parsed, verified, cloned and locked, comparing raw wire
 * bytes where the layout matters. A test puts parameters into a pooled packet, then adds the keyed
 * header with writeHeader and setCallKey and seals it, or calls makeCompact for the three-byte
 * header. The finished bytes go to parse or parseCompact, which return the number of bytes used,
 * -1 for corrupt input or -2 when more bytes are needed. The fixture shares a table of two method
 * ids and a count of live packets, so a test that leaks a packet fails in TearDown.
 */
#include "nyparampacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace nystl;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so they stay valid after the packet has gone back to the pool.
Bytes bytes_of(nyParamPacket* p) { return Bytes(p->data(), p->data() + p->size()); }

// Returns the packet to the pool when the test ends, whatever happens.
struct Held {
    // Use one Held per packet, since each destructor releases its pointer. It can be null, as
    // makeReply returns null for a locked packet.
    nyParamPacket* p;
    explicit Held(nyParamPacket* q = nyParamPacket::acquire()) : p(q) {}
    ~Held() {
        if (p) p->release();
    }
    nyParamPacket* operator->() const { return p; }
};

// The request of the wire-format example: method 0x00F00002, call key
// 0x0000000500000001, one int 7.
Bytes example_request(bool keyFirst) {
    Held p;
    p->putInt(7);
    if (keyFirst) {
        p->setCallKey(0x0000000500000001ull);
        p->writeHeader(0x00F00002);
    } else {
        p->writeHeader(0x00F00002);
        p->setCallKey(0x0000000500000001ull);
    }
    EXPECT_TRUE(p->seal());
    Bytes b = bytes_of(p.p);
    uint64_t ts = p->timestamp();
    // The timestamp sits at bytes 16 to 23, least significant byte first. It is checked against
    // the packet's own value here, then zeroed, because it differs between runs and would spoil a
    // comparison with fixed bytes.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[16 + i], static_cast<uint8_t>(ts >> (8 * i)));
    for (int i = 16; i < 24; ++i) b[i] = 0;  // the seal time
    return b;
}

// Supplies the method table and the leak check. TearDown runs after the test body's Held objects
// are destroyed, so their packets are no longer counted there.
struct PacketTest : ::testing::Test {
    nyRcpMethodTable methods;
    uint64_t liveBefore = 0;
    void SetUp() override {
        // The second argument is what hasReply later reports for the id: true here, false for the
        // next one.
        methods.add(0x00F00002, true);
        methods.add(0x000F0007, false);
        Held warm;  // the pool exists from here on
        // warm is itself still live here, so one is taken off to get the count as it stands once
        // SetUp returns.
        liveBefore = nyParamPacket::liveCount() - 1;
    }
    // Every packet a test took went back to the pool.
    void TearDown() override { EXPECT_EQ(nyParamPacket::liveCount(), liveBefore); }

    // A keyed request carrying one parameter of every type.
    Bytes rich_request() {
        // The parameters take 58 bytes: 2, 3, 5, 9, 2, 9 and 3 for the fixed-size ones, then 7, 5,
        // 7 and 6 for those with a four-byte length. With the 24-byte header the packet is 82
        // bytes.
        Held p;
        p->putByte(0xAB);
        p->putShort(-2);
        p->putInt(-70000);
        p->putLong(0x0102030405060708ll);
        p->putBool(1);
        p->putDouble(-0.0);
        p->putChar(0x4E2D);
        p->putText("hi");
        p->putString("", 0);
        p->putBytes("\x00\x01", 2);
        p->putObject(3, "\x05", 1);
        p->writeHeader(0x00F00002);
        p->setCallKey(0x11);
        EXPECT_TRUE(p->seal());
        return bytes_of(p.p);
    }
};

}  // namespace

TEST_F(PacketTest, KeyedRequestMatchesTheWireExampleInEitherOrder) {
    // Numbers are little-endian, so the low half of the call key, 1, comes first. The int was put
    // before the header was written, yet it has to follow the header on the wire.
    const Bytes golden = {0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // call key
                          0x02, 0x00, 0xF0, 0x00,                          // method id
                          0x01, 0x00, 0x1D, 0x00,                          // count, flags, length 29
                          0, 0, 0, 0, 0, 0, 0, 0,                          // timestamp (zeroed)
                          0x05, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(example_request(false), golden);
    EXPECT_EQ(example_request(true), golden);
}

TEST_F(PacketTest, CompactPackets) {
    Held p;
    p->makeCompact();
    p->makeCompact();  // only once
    EXPECT_EQ(bytes_of(p.p), (Bytes{0x03, 0x00, 0x00}));
    Held q;
    EXPECT_EQ(q->parseCompact(p->data(), p->size()), 3);
    EXPECT_EQ(q->count(), 0);
    // The stated length is 4 but no parameter is counted, so the last byte belongs to nothing and
    // the parse fails.
    const uint8_t four[] = {0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(q->parseCompact(four, 4), -1);

    Held r;
    r->putShort(0x1234);
    r->putText("ab");
    r->makeCompact();
    // The length 13 is three header bytes, three for the short and seven for the text: type,
    // four-byte length and two characters. No terminator is sent.
    EXPECT_EQ(bytes_of(r.p), (Bytes{0x0D, 0x00, 0x02, 0x04, 0x34, 0x12, 0x02, 0x02, 0, 0, 0, 'a', 'b'}));
    EXPECT_EQ(q->parseCompact(r->data(), r->size()), 13);
    EXPECT_EQ(q->param(0)->value, 0x1234u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q->param(1)->value), q->param(1)->length), "ab");
}

// Each writer's type byte, payload and the entry a parse makes of it.
TEST_F(PacketTest, WritersRoundTripThroughParse) {
    Bytes in = rich_request();
    Held p;
    ASSERT_EQ(p->parse(in.data(), static_cast<uint32_t>(in.size()), &methods), static_cast<int32_t>(in.size()));
    ASSERT_EQ(p->count(), 11);
    EXPECT_EQ(p->methodId(), 0x00F00002u);
    EXPECT_EQ(p->callKey(), 0x11u);
    EXPECT_TRUE(p->hasReply());
    struct Want {
        uint8_t type;
        uint32_t length;
        uint64_t value;
        uint8_t kind;
    };
    // Values are zero-extended to 64 bits, not sign-extended, so the short -2 is expected as
    // 0xFFFE. The double -0.0 shows up as its raw bits, with just the sign bit set.
    const Want want[] = {
        {RCP_TYPE_BYTE, 1, 0xAB, 0},
        {RCP_TYPE_SHORT, 2, 0xFFFE, 0},
        {RCP_TYPE_INT, 4, static_cast<uint32_t>(-70000), 0},
        {RCP_TYPE_LONG, 8, 0x0102030405060708ull, 0},
        {RCP_TYPE_BOOL, 1, 1, 0},
        {RCP_TYPE_DOUBLE, 8, 0x8000000000000000ull, 0},
        {RCP_TYPE_CHAR, 2, 0x4E2D, 0},
    };
    // Each end is an offset from the start of the packet, one past the parameter. Starting from
    // 24, the byte ends at 26, the short at 29 and the int at 34.
    uint32_t end = RCP_KEYED_HEADER;
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const ParamEntry* e = p->param(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, want[i].type);
        EXPECT_EQ(e->length, want[i].length);
        EXPECT_EQ(e->value, want[i].value);
        end += 1 + want[i].length;
        EXPECT_EQ(e->end, end);
    }
    auto text = [&](uint32_t i) {
        const ParamEntry* e = p->param(i);
        return std::string(reinterpret_cast<const char*>(e->value), e->length);
    };
    EXPECT_EQ(text(7), "hi");
    EXPECT_EQ(p->param(8)->length, 0u);
    EXPECT_EQ(text(9), std::string("\x00\x01", 2));
    EXPECT_EQ(p->param(9)->kind, 0);
    EXPECT_EQ(p->param(10)->type, RCP_TYPE_BYTES);
    EXPECT_EQ(p->param(10)->kind, 3);
    EXPECT_EQ(p->param(10)->end, in.size());
    // Wire bytes of the object parameter: kind 3 in the high nibble.
    EXPECT_EQ(in[in.size() - 6], 0x31);

    // The entries point into the packet's own copy: the input may go.
    for (uint8_t& b : in) b = 0xEE;
    EXPECT_EQ(text(7), "hi");
    const uint8_t* v = reinterpret_cast<const uint8_t*>(p->param(7)->value);
    EXPECT_TRUE(v >= p->data() && v < p->data() + p->size());
}

TEST_F(PacketTest, DoublesKeepEveryBit) {
    const double values[] = {0.1,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("0x5a5a")};
    // The comparison uses memcmp because == treats -0.0 and 0.0 as equal and a NaN as unequal to
    // itself.
    for (double d : values) {
        Held p;
        p->putDouble(d);
        p->writeHeader(RCP_SPARE_ID);
        p->setCallKey(1);
        ASSERT_TRUE(p->seal());
        Held q;
        ASSERT_GT(q->parse(p->data(), p->size(), nullptr), 0);
        double back;
        std::memcpy(&back, &q->param(0)->value, 8);
        EXPECT_EQ(std::memcmp(&back, &d, 8), 0) << d;
    }
}

TEST_F(PacketTest, WideTextTravelsAsUtf8) {
    Held p;
    const wchar_t text[] = {L'a', 0xE9, 0x20AC, 0x1F600, 0xD800, 0};
    // A length of -1 reads up to the terminating zero, while the 1 in the next call takes just the
    // first character. The lone surrogate 0xD800 has no UTF-8 form and arrives as U+FFFD, the
    // bytes EF BF BD.
    p->putWString(text, -1);
    p->putWString(text, 1);
    p->makeCompact();
    Held q;
    ASSERT_GT(q->parseCompact(p->data(), p->size()), 0);
    const ParamEntry* e = q->param(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->value), e->length),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(q->param(1)->length, 1u);
}

// Every cut of a valid packet asks for more bytes; never -1, never success.
TEST_F(PacketTest, EveryTruncationNeedsMoreBytes) {
    Bytes keyed = rich_request();
    Held p;
    // The cuts start at zero bytes and include those inside the header, where the total length
    // cannot be read yet.
    for (uint32_t n = 0; n < keyed.size(); ++n) {
        Bytes cut(keyed.begin(), keyed.begin() + n);  // exactly n bytes, so ASan sees overreads
        ASSERT_EQ(p->parse(cut.data(), n, &methods), -2) << n;
    }
    Held c;
    c->putInt(1);
    c->putText("abc");
    c->putDouble(2.5);
    c->makeCompact();
    Bytes compact = bytes_of(c.p);
    for (uint32_t n = 0; n < compact.size(); ++n) {
        Bytes cut(compact.begin(), compact.begin() + n);
        ASSERT_EQ(p->parseCompact(cut.data(), n), -2) << n;
    }
    EXPECT_EQ(p->parseCompact(compact.data(), static_cast<uint32_t>(compact.size())),
              static_cast<int32_t>(compact.size()));
}

TEST_F(PacketTest, CorruptPacketsAreRefused) {
    Bytes base;
    {
        Held p;
        p->putInt(9);
        p->writeHeader(0x00F00002);
        p->setCallKey(5);
        p->seal();
        base = bytes_of(p.p);  // 29 bytes
    }
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
    };
    // In base the method id starts at 8, the count is at 12, the low byte of the length at 14 and
    // the type byte of the int at 24. The damaged packets still hold at least as many bytes as
    // they state, so the answer has to be -1 and not -2.
    const Case cases[] = {
        {"unregistered method id", [](Bytes& b) { b[8] = 0x99; }},
        {"count 129", [](Bytes& b) { b[12] = 129; }},
        {"type nibble 0", [](Bytes& b) { b[24] = 0x00; }},
        {"type nibble 10", [](Bytes& b) { b[24] = 0x0A; }},
        {"type nibble 15", [](Bytes& b) { b[24] = 0x0F; }},
        {"more parameters counted than written", [](Bytes& b) { b[12] = 2; }},
        {"fewer parameters counted than written", [](Bytes& b) { b[12] = 0; }},
        {"parameter ends past the total length", [](Bytes& b) { b[14] = 28; }},
        {"total length shorter than the header", [](Bytes& b) { b[14] = 20; }},
        {"string length past the packet",
         [](Bytes& b) {
             // Replaces the int with a string that claims 0xFFFFFFFF bytes. Added in 32 bits to
             // the payload start at 29, that length would wrap round to 28 and seem to fit in the
             // 30-byte packet.
             b.resize(24);
             const uint8_t s[] = {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 'x'};
             b.insert(b.end(), s, s + sizeof(s));
             b[14] = static_cast<uint8_t>(b.size());
         }},
    };
    Held p;
    for (const Case& c : cases) {
        Bytes b = base;
        c.damage(b);
        EXPECT_EQ(p->parse(b.data(), static_cast<uint32_t>(b.size()), &methods), -1) << c.what;
    }
    // A count above 128 is refused on the compact form too.
    const uint8_t compact[] = {0x04, 0x00, 129, 0x03};
    EXPECT_EQ(p->parseCompact(compact, sizeof(compact)), -1);
    // Trailing bytes of the next packet are not consumed.
    Bytes two = base;
    two.insert(two.end(), base.begin(), base.begin() + 10);
    EXPECT_EQ(p->parse(two.data(), static_cast<uint32_t>(two.size()), &methods), 29);
}

TEST_F(PacketTest, MissingParametersAndReadAt) {
    Held p;
    p->putText("");
    p->putInt(3);
    p->putBytes("xyz", 3);
    EXPECT_EQ(p->count(), 3);
    EXPECT_FALSE(p->missingParam());
    EXPECT_EQ(p->param(3), nullptr);
    EXPECT_TRUE(p->missingParam());

    // No header has been written, so offsets count from the first parameter: the empty text takes
    // bytes 0 to 4, the int 5 to 9 and the bytes value 10 to 17.
    ParamEntry s = p->readAt(0);
    EXPECT_EQ(s.type, RCP_TYPE_STRING);
    EXPECT_EQ(s.length, 0u);
    ASSERT_NE(s.value, 0u);
    // In the packet the byte after this string's length is 0x05, the type of the int, so the
    // pointer has to lead to a real terminator instead.
    EXPECT_EQ(*reinterpret_cast<const char*>(s.value), '\0');
    EXPECT_EQ(s.end, 5u);
    ParamEntry i = p->readAt(5);
    EXPECT_EQ(i.value, 3u);
    EXPECT_EQ(i.end, 10u);
    EXPECT_EQ(p->readAt(p->size() - 1).end, RCP_NO_END);
    EXPECT_EQ(p->readAt(1000).end, RCP_NO_END);
    EXPECT_EQ(p->readAt(2).end, RCP_NO_END);  // type nibble 0 inside the length

    Held q;
    p->writeHeader(RCP_SPARE_ID);
    p->setCallKey(2);
    p->seal();
    ASSERT_GT(q->parse(p->data(), p->size(), nullptr), 0);
    EXPECT_NE(q->param(2), nullptr);
    EXPECT_EQ(q->param(3), nullptr);
    EXPECT_TRUE(q->missingParam());
    q->clear();
    EXPECT_FALSE(q->missingParam());

    Held empty;
    EXPECT_EQ(empty->readAt(0).end, RCP_NO_END);
}

// 65,535 bytes is the most the 16-bit length can state; one more is refused
// instead of going out with a cut length.
TEST_F(PacketTest, SealRefusesWhatTheWireCannotCarry) {
    // Leaves room for the header, the type byte and the four-byte length: 65,535 - 24 - 5 =
    // 65,506.
    const uint32_t payload = RCP_MAX_PACKET - RCP_KEYED_HEADER - 5;
    std::string big(payload, 'q');
    Held p;
    p->putString(big.data(), payload);
    p->writeHeader(RCP_SPARE_ID);
    p->setCallKey(3);
    ASSERT_TRUE(p->seal());
    EXPECT_EQ(p->size(), RCP_MAX_PACKET);
    Held q;
    EXPECT_EQ(q->parse(p->data(), p->size(), nullptr), static_cast<int32_t>(RCP_MAX_PACKET));
    EXPECT_EQ(q->param(0)->length, payload);

    // Adds a type byte and a value byte, which brings the packet to 65,537. The refused seal must
    // also leave the earlier timestamp as it was.
    p->putByte(1);
    uint64_t ts = p->timestamp();
    EXPECT_FALSE(p->seal());
    EXPECT_EQ(p->timestamp(), ts);

    Held many;
    // These take 258 bytes, far below the size limit, so the refusal comes from the count, which
    // may not exceed 128.
    for (int i = 0; i < 129; ++i) many->putBool(1);
    many->writeHeader(RCP_SPARE_ID);
    many->setCallKey(3);
    EXPECT_FALSE(many->seal());
}

TEST_F(PacketTest, VerifyRepliesAndClones) {
    Held p;
    p->putLong(4);
    p->writeHeader(0x000F0007);
    p->setCallKey(0x77);
    p->setType(0x3);
    EXPECT_TRUE(p->verify(&methods));
    EXPECT_FALSE(p->hasReply());
    nyHeaderSize h{};
    EXPECT_TRUE(p->headerSize(&h));
    // This is the header alone, without the nine bytes of the long: 24 with a call key and 16
    // without one, as noKey shows below.
    EXPECT_EQ(h.length, 24u);

    Held r(p->makeReply());
    EXPECT_TRUE(r->isReply());
    // The request's type 3 is carried over, and the added 0x10 marks a reply.
    EXPECT_EQ(r->getFlags(), 0x13);
    EXPECT_EQ(r->methodId(), 0x000F0007u);
    EXPECT_EQ(r->callKey(), 0x77u);
    EXPECT_EQ(r->size(), RCP_KEYED_HEADER);

    Held c(p->clone());
    EXPECT_NE(c->data(), p->data());
    EXPECT_EQ(bytes_of(c.p), bytes_of(p.p));

    Held unknown;
    unknown->writeHeader(0x00ABCDEF);
    unknown->setCallKey(9);
    EXPECT_FALSE(unknown->verify(&methods));
    EXPECT_TRUE(unknown->noMethodId());
    EXPECT_TRUE(unknown->noCallKey());

    Held noKey;
    noKey->writeHeader(0x000F0007);
    EXPECT_FALSE(noKey->verify(&methods));
    EXPECT_TRUE(noKey->headerSize(&h));
    EXPECT_EQ(h.length, 16u);
}

TEST_F(PacketTest, LockedPacketsIgnoreMutation) {
    nyLocalPacket local;
    nyParamPacket* p = local.get();
    // This has to come before lock. The later setStatus(0) is ignored, so isOk still reports the
    // failure at the end.
    p->setStatus(RCP_STATUS_FAILED);
    p->lock();
    p->setFlags(0x10, 0);
    p->setType(5);
    p->setStatus(0);
    p->writeHeader(RCP_SPARE_ID);
    p->setCallKey(4);
    EXPECT_EQ(p->getFlags(), 0);
    EXPECT_EQ(p->status(), RCP_STATUS_FAILED);
    EXPECT_EQ(p->size(), 0u);
    EXPECT_FALSE(p->seal());
    EXPECT_EQ(p->makeReply(), nullptr);
    const uint8_t empty[] = {3, 0, 0};
    EXPECT_EQ(p->parseCompact(empty, 3), -1);
    p->release();  // does nothing
    EXPECT_FALSE(p->isOk());
}
