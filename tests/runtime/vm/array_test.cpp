/*
 * These tests check how Array allocates, converts, copies and releases its elements. Operands for
 * the frame-driven allocators are pushed on the Context's frame stack, class slot first and
 * lengths last, and the allocator reads them from there. An operation that fails returns false and
 * leaves an exception pending in ctx, which the helpers of ArrayTest identify and then clear so
 * that the test can go on. An array from newArray() carries a root reference that the test drops
 * when done, and the running total in Array::storageBytes() shows whether the storage went with
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "array.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

class ArrayTest : public VmFixture {
protected:
    Closesure* frames = nullptr;

    void SetUp() override {
        VmFixture::SetUp();
        // pendingPreallocated() compares object identity, so these exceptions must exist before a
        // test body runs.
        runtime->prepareRun(ctx);  // the preallocated exceptions
        frames = ctx->frameStack;  // the Context's own, which it owns
    }

    void TearDown() override {
        // Tests may end with an exception still pending; it is let go while ctx is still there,
        // before the base class tears down.
        ctx->pendingException.clear();
        VmFixture::TearDown();
    }

    ValueSlot& push() {
        // ensure() itself raises count to the figure given, which is why the new slot is at count
        // - 1: with two slots in use, ensure(3) makes slots[2] the new top.
        frames->ensure(frames->count + 1);
        return frames->slots[frames->count - 1];
    }
    void pushInt(int64_t v) { push().setInt(v); }
    void pushClass(uint32_t valueType) { push().assign(*typeClassSlot(valueType)); }

    // primitiveClassSlots holds indices of global slots, not classes. The result is the VM's own
    // slot, so callers copy from it with assign() and must not clear it.
    ValueSlot* typeClassSlot(uint32_t valueType) {
        return globalSlot(uint32_t(runtime->primitiveClassSlots[valueType]));
    }

    Array* make(uint32_t type, int64_t count) {
        Array* a = runtime->newArray();
        // The ASSERT macros need a function returning void, so a failure is only recorded here and
        // the caller still gets the array, together with its root reference.
        EXPECT_TRUE(a->allocate(ctx, type, count));
        return a;
    }

    // A new array built from the frame stack: class slot, type word, lengths.
    Array* fromFrame(uint32_t classType, uint32_t elementType, std::initializer_list<int64_t> lengths) {
        // The order matters: the class lies deepest and the last dimension on top. No dimension
        // count is passed to allocateFromFrame(); the type goes in as a word and the lengths as
        // ints.
        pushClass(classType);
        push().setWord(elementType);
        for (int64_t n : lengths) pushInt(n);
        Array* a = runtime->newArray();
        EXPECT_TRUE(a->allocateFromFrame(ctx));
        return a;
    }

    // The answer is taken before clearing, since clearing removes what pendingIs() looks at. A
    // test that also wants pendingMessage() has to read it before calling this.
    bool pendingFreshly(KeptClass which) {
        bool is = pendingIs(which);
        ctx->pendingException.clear();
        ctx->unwinding = false;
        return is;
    }

    bool pendingPreallocated(int which) {
        // Without the null test, no pending exception and a missing preallocated one would compare
        // equal. The tests here expect number 0 after a failed allocation and number 2 after a
        // copy between arrays that do not match.
        bool is = ctx->pendingException.object() != nullptr &&
                  ctx->pendingException.object() == preallocatedException(which)->object();
        ctx->pendingException.clear();
        ctx->unwinding = false;
        return is;
    }

    // Fits only arrays whose elements are ValueSlots, such as strings and objects. Primitive
    // arrays hold packed values and need a cast of arrayData() to the element's own type. The
    // index is not checked.
    static ValueSlot& at(Array* a, int64_t i) { return static_cast<ValueSlot*>(a->arrayData())[i]; }
};

TEST_F(ArrayTest, EmptyIntArrayHasASpareElementButNoIndexZero) {
    // The counter is shared by all arrays, so only differences from this starting figure mean
    // anything.
    const int64_t bytes = Array::storageBytes();
    Array* a = make(VT_INT, 0);
    EXPECT_EQ(Array::storageBytes(), bytes + 4);  // the spare element
    EXPECT_EQ(a->elementCount(), 0u);
    // Only the kind is checked: field 0 of an array reads as a long even when there are no
    // elements.
    EXPECT_EQ(a->fieldRef(0, 0)->kind(), VT_LONG);
    ValueSlot out;
    EXPECT_FALSE(a->readElement(ctx, 0, out));
    char expected[160];
    // The text is compared whole, so the double space after "array" counts. %08llX pads short
    // addresses to eight digits and prints longer ones in full.
    std::snprintf(expected, sizeof expected, "object = 0x%08llX , type = 4, length of array  = 0, access index = 0",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_EQ(pendingMessage(), expected);
    EXPECT_TRUE(pendingFreshly(KEPT_INDEX_OUT_OF_BOUNDS));
    // A failed read must leave the output slot as it was, here still void from its construction.
    EXPECT_EQ(out.kind(), VT_VOID);
    a->dropRootReference();
    EXPECT_EQ(Array::storageBytes(), bytes);
}

TEST_F(ArrayTest, IndexMessagesReadAsTheFormatterWouldWriteThem) {
    // The messages are written by hand: each must be what "%08llX" and
    // "%lld" give, for every sign and width of the numbers.
    Array* a = make(VT_LONG, 5);
    // Zero, the first index past the end, a negative, a number wider than 32 bits and both
    // extremes. INT64_MIN is the hard one for a hand-written formatter, because its magnitude does
    // not fit in an int64_t and plain negation overflows.
    const int64_t indices[] = {0, 5, -1, 1234567890123LL, INT64_MIN, INT64_MAX};
    const int64_t lengths[] = {0, -7, INT64_MIN, 99};
    // The null array covers the message for an access with no array at all: address 00000000, type
    // 0 and length 0.
    for (Array* array : {a, static_cast<Array*>(nullptr)}) {
        const unsigned long long address = reinterpret_cast<uintptr_t>(array);
        const int type = array ? int(array->type) : 0;
        const long long count = array ? static_cast<long long>(array->elementCount()) : 0LL;
        for (int64_t index : indices) {
            char expected[200];
            std::snprintf(expected, sizeof expected,
                          "object = 0x%08llX , type = %d, length of array  = %lld, access index = %lld", address, type,
                          count, static_cast<long long>(index));
            // The raise functions only report and do not judge the index, so 0 is fine here
            // although it is valid for five elements. Nothing is cleared between rounds: each
            // raise has to replace the exception before it for the next comparison to hold.
            ctx->raiseIndexOutOfBounds(array, index);
            EXPECT_EQ(pendingMessage(), expected) << index;
            for (int64_t length : lengths) {
                char range[240];
                std::snprintf(range, sizeof range, "%s, request len = %lld", expected, static_cast<long long>(length));
                ctx->raiseIndexOutOfBoundsRange(array, index, length);
                EXPECT_EQ(pendingMessage(), range) << index << " " << length;
            }
        }
    }
    ctx->pendingException.clear();
    ctx->unwinding = false;
    a->dropRootReference();
}

TEST_F(ArrayTest, AllocationWithoutStorageRaisesOutOfMemory) {
    // None of these types has an element size to allocate by, and the failure is reported as lack
    // of memory rather than as a bad type.
    for (uint32_t type : {uint32_t(VT_WORD), uint32_t(VT_VOID), 11u}) {
        Array* a = runtime->newArray();
        EXPECT_FALSE(a->allocate(ctx, type, 3)) << type;
        EXPECT_TRUE(pendingPreallocated(0)) << type;
        // An array whose allocation failed is still an object with a root reference to drop.
        a->dropRootReference();
    }
    Array* negative = runtime->newArray();
    EXPECT_FALSE(negative->allocate(ctx, VT_INT, -1));
    EXPECT_TRUE(pendingPreallocated(0));
    negative->dropRootReference();
}

TEST_F(ArrayTest, TwoDimensionalIntArrayFromTheFrame) {
    const uint64_t before = frames->count;
    Array* a = fromFrame(VT_INT, VT_INT, {2, 3});
    EXPECT_EQ(frames->count, before);  // lengths, type word and class slot popped
    // The outer array holds references to its rows, so its type is VT_OBJECT; VT_INT shows up only
    // in the rows.
    EXPECT_EQ(a->type, uint32_t(VT_OBJECT));
    EXPECT_EQ(a->elementCount(), 2u);
    Object* intClass = typeClassSlot(VT_INT)->asObject();
    // The element class of the outer array is itself an Array object standing for "array of int",
    // and its own elementClass leads on to the int class. One such link is added for each further
    // dimension.
    Object* arrayClass = a->elementClass.asObject();
    ASSERT_NE(arrayClass, nullptr);
    ASSERT_TRUE(arrayClass->isArray());
    EXPECT_EQ(static_cast<Array*>(arrayClass)->elementClass.asObject(), intClass);
    // The array class is cached on the int class as a side entry, keyed by the same depth that
    // isArrayOf() takes: 1 for two dimensions.
    EXPECT_EQ(intClass->sideEntry(ctx, 1), arrayClass);
    for (int64_t row = 0; row < 2; ++row) {
        auto* r = static_cast<Array*>(at(a, row).asObject());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, uint32_t(VT_INT));
        EXPECT_EQ(r->elementCount(), 3u);
        EXPECT_EQ(r->elementClass.asObject(), intClass);
        for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int32_t*>(r->arrayData())[i], 0);
    }
    // The cast tests: depth is the dimension count less one.
    EXPECT_TRUE(a->isArrayOf(ctx, *typeClassSlot(VT_INT), 1));
    // Depth 0 asks for a plain array of int, but the element class of this one is an array class.
    EXPECT_FALSE(a->isArrayOf(ctx, *typeClassSlot(VT_INT), 0));
    EXPECT_FALSE(a->isArrayOf(ctx, *typeClassSlot(VT_LONG), 1));

    Array* again = fromFrame(VT_INT, VT_INT, {1, 1});
    EXPECT_EQ(again->elementClass.asObject(), arrayClass);  // the cached array class
    again->dropRootReference();
    a->dropRootReference();
}

TEST_F(ArrayTest, ArrayClassesAreFoundByWalkingWhenNotCached) {
    Array* a = fromFrame(VT_INT, VT_INT, {1, 1, 1});
    // Forget the cache: the test then steps through the element classes.
    Object* intClass = typeClassSlot(VT_INT)->asObject();
    // Three dimensions give depth 2, so entry 2 is the one that would answer the next question.
    // With it gone, the walk goes from the element class through two array classes to the int
    // class.
    intClass->setSideEntry(ctx, 2, nullptr);
    EXPECT_TRUE(a->isArrayOf(ctx, *typeClassSlot(VT_INT), 2));
    EXPECT_FALSE(a->isArrayOf(ctx, *typeClassSlot(VT_INT), 1));  // meets an array where a class belongs
    EXPECT_FALSE(a->isArrayOf(ctx, *typeClassSlot(VT_INT), 3));  // runs out of array classes
    ValueSlot empty;
    EXPECT_FALSE(a->isArrayOf(ctx, empty, 2));
    a->dropRootReference();
}

TEST_F(ArrayTest, NegativeDimensionRaisesOutOfMemory) {
    pushClass(VT_INT);
    push().setWord(VT_INT);
    // The outer length is valid on its own; only the inner one is bad.
    pushInt(2);
    pushInt(-1);
    Array* a = runtime->newArray();
    EXPECT_FALSE(a->allocateFromFrame(ctx));
    EXPECT_TRUE(pendingPreallocated(0));
    a->dropRootReference();
    // Takes off whatever the failed call left behind, so the test does not depend on how much that
    // was.
    frames->popValues(frames->count);
}

TEST_F(ArrayTest, AllocateAndFillStoresTheValuesBelowTheShape) {
    // alloc array with operand 0 = 3: the opcode word, then the operand's kind and value.
    uint8_t instruction[16] = {};
    int64_t three = 3;
    // The operand's value sits at byte 8 of the instruction. It tells allocateAndFill() how many
    // values lie below the shape, here the same 3 as the length pushed last.
    std::memcpy(instruction + 8, &three, sizeof three);
    ctx->code = instruction;
    ctx->pc = 0;
    // The value pushed first becomes element 0. Each has a different kind, so filling must convert
    // to long: 8.9 is cut to 8 and the short -9 keeps its sign.
    pushInt(7);
    push().setDouble(8.9);
    push().setShort(-9);
    pushClass(VT_LONG);
    push().setWord(VT_LONG);
    pushInt(3);
    Array* a = runtime->newArray();
    ASSERT_TRUE(a->allocateAndFill(ctx));
    // All six slots are gone: three values, the class, the type word and the length.
    EXPECT_EQ(frames->count, 0u);
    auto* e = static_cast<int64_t*>(a->arrayData());
    EXPECT_EQ(e[0], 7);
    EXPECT_EQ(e[1], 8);
    EXPECT_EQ(e[2], -9);
    a->dropRootReference();
    // The instruction lives on this function's stack, so ctx must not keep pointing at it.
    ctx->code = nullptr;
}

// Since set is a plain function pointer, the lambdas in the table cannot capture anything. Where
// stores is false, the element is expected to keep its zero.
struct WriteCase {
    const char* what;
    uint32_t elementType;
    void (*set)(ValueSlot&);
    bool stores;
    double expected;  // the element read back as a number
};

// Reads element 0 straight from memory in the width and signedness of its type, so that a fault in
// readElement() cannot hide one in writeElement(). A double holds every number in the table
// exactly.
double readBack(Array* a) {
    const void* p = a->arrayData();
    switch (a->type) {
        case VT_BYTE: return *static_cast<const uint8_t*>(p);
        case VT_BOOL: return *static_cast<const uint8_t*>(p);
        case VT_CHAR: return *static_cast<const uint16_t*>(p);
        case VT_SHORT: return *static_cast<const int16_t*>(p);
        case VT_INT: return *static_cast<const int32_t*>(p);
        case VT_LONG: return double(*static_cast<const int64_t*>(p));
        case VT_DOUBLE: return *static_cast<const double*>(p);
        // No case expects this number, so a type without a branch above fails the comparison.
        default: return -12345;
    }
}

TEST_F(ArrayTest, WritesConvertByTheValueKind) {
    // Narrowing keeps the low bits: 300.7 is cut to 300, and 300 - 256 leaves 44 in a byte; 2^40+5
    // leaves 5 in an int; -1 becomes 65535 in a char. Widening follows the source kind, so byte
    // 0xFF gives 255 and short -2 stays -2.
    const WriteCase cases[] = {
        {"double 3.9 into int", VT_INT, [](ValueSlot& v) { v.setDouble(3.9); }, true, 3},
        {"double -3.9 into long", VT_LONG, [](ValueSlot& v) { v.setDouble(-3.9); }, true, -3},
        {"double 300.7 into byte", VT_BYTE, [](ValueSlot& v) { v.setDouble(300.7); }, true, 44},
        {"int -1 into char", VT_CHAR, [](ValueSlot& v) { v.setInt(-1); }, true, 65535},
        {"int 300 into byte", VT_BYTE, [](ValueSlot& v) { v.setInt(300); }, true, 44},
        {"long 2^40+5 into int", VT_INT, [](ValueSlot& v) { v.setLong((int64_t(1) << 40) + 5); }, true, 5},
        {"short -2 into int", VT_INT, [](ValueSlot& v) { v.setShort(-2); }, true, -2},
        {"short -2 into long", VT_LONG, [](ValueSlot& v) { v.setShort(-2); }, true, -2},
        {"int -2 into long", VT_LONG, [](ValueSlot& v) { v.setInt(-2); }, true, -2},
        {"char 0xFFFF into int", VT_INT, [](ValueSlot& v) { v.setChar(0xFFFF); }, true, 65535},
        {"byte 0xFF into long", VT_LONG, [](ValueSlot& v) { v.setByte(0xFF); }, true, 255},
        {"byte 0xFF into short", VT_SHORT, [](ValueSlot& v) { v.setByte(0xFF); }, true, 255},
        {"char 0xFFFF into double", VT_DOUBLE, [](ValueSlot& v) { v.setChar(0xFFFF); }, true, 65535},
        {"short -5 into double", VT_DOUBLE, [](ValueSlot& v) { v.setShort(-5); }, true, -5},
        {"bool true into double", VT_DOUBLE, [](ValueSlot& v) { v.setBool(1); }, true, 1.0},
        {"bool false into double", VT_DOUBLE, [](ValueSlot& v) { v.setBool(0); }, true, 0.0},
        {"bool true into int", VT_INT, [](ValueSlot& v) { v.setBool(1); }, true, 1},
        {"bool true into bool", VT_BOOL, [](ValueSlot& v) { v.setBool(1); }, true, 1},
        {"int into bool", VT_BOOL, [](ValueSlot& v) { v.setInt(1); }, false, 0},
        {"string into int", VT_INT, [](ValueSlot& v) { v.setString("12", 2); }, false, 0},
        {"empty into double", VT_DOUBLE, [](ValueSlot& v) { v.clear(); }, false, 0},
    };
    for (const WriteCase& c : cases) {
        Array* a = runtime->newArray();
        // allocateMulti() takes the length from the frame stack but does not pop it, unlike
        // allocateFromFrame(), hence the popValues() after it.
        pushInt(1);
        ASSERT_TRUE(a->allocateMulti(ctx, 0, c.elementType, nullptr)) << c.what;  // zeroed
        frames->popValues(1);
        ValueSlot index, value;
        index.setLong(0);
        c.set(value);
        // The write returns true even for a kind the element cannot take: such a value is dropped
        // without an exception, and only the element shows it.
        EXPECT_TRUE(a->writeElement(ctx, index, value)) << c.what;
        EXPECT_EQ(readBack(a), c.stores ? c.expected : 0.0) << c.what;
        value.clear();
        a->dropRootReference();
    }
}

TEST_F(ArrayTest, ReadsGiveTheElementKind) {
    Array* s = make(VT_SHORT, 1);
    ValueSlot index, value, out;
    index.setLong(0);
    // An int goes in and a short comes out: the kind read follows the array's element type, not
    // the value that was written.
    value.setInt(-3);
    s->writeElement(ctx, index, value);
    ASSERT_TRUE(s->readElementAt(ctx, index, out));
    EXPECT_EQ(out.kind(), VT_SHORT);
    EXPECT_EQ(out.integerValue(), -3);
    // Index 1 equals the count. The spare element behind the last one is storage only and cannot
    // be reached by index.
    index.setLong(1);
    EXPECT_FALSE(s->writeElement(ctx, index, value));
    EXPECT_TRUE(pendingFreshly(KEPT_INDEX_OUT_OF_BOUNDS));
    index.setLong(-1);
    EXPECT_FALSE(s->readElementAt(ctx, index, out));
    EXPECT_TRUE(pendingFreshly(KEPT_INDEX_OUT_OF_BOUNDS));
    s->dropRootReference();

    Array* strings = make(VT_STRING, 2);
    index.setLong(1);
    value.setString("abc", 3);
    ASSERT_TRUE(strings->writeElement(ctx, index, value));
    // The element shares the text buffer instead of copying it; the two holders are value and the
    // element.
    EXPECT_EQ(StringBuffer::count(value.text()), 2);
    ASSERT_TRUE(strings->readElement(ctx, 1, out));
    EXPECT_EQ(std::string(out.text(), out.length), "abc");
    out.clear();
    value.clear();
    strings->dropRootReference();  // releases the element's share of the text
}

// ---- copies ---------------------------------------------------------------------------------------------

TEST_F(ArrayTest, OverlappingCopiesWithinOneArrayMoveEveryElementOnce) {
    Array* strings = make(VT_STRING, 4);
    Array* ints = make(VT_INT, 4);
    const char* texts[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        at(strings, i).setString(texts[i], 1);
        static_cast<int32_t*>(ints->arrayData())[i] = i + 1;
    }
    // The arguments are source, source index, destination index and count. Elements 0 to 2 move up
    // by one within the same storage; a plain front-to-back loop would overwrite each source
    // before reading it and give "aaaa".
    ASSERT_TRUE(strings->copyRange(ctx, strings, 0, 1, 3));
    std::string seen;
    for (int i = 0; i < 4; ++i) seen += std::string(at(strings, i).text(), 1);
    EXPECT_EQ(seen, "aabc");  // slots and primitives alike, as if through a copy
    ASSERT_TRUE(ints->copyRange(ctx, ints, 0, 1, 3));
    auto* e = static_cast<int32_t*>(ints->arrayData());
    EXPECT_EQ(std::vector<int32_t>(e, e + 4), (std::vector<int32_t>{1, 1, 2, 3}));
    strings->dropRootReference();
    ints->dropRootReference();
}

TEST_F(ArrayTest, CopiesCheckElementTypesAndClasses) {
    Array* strings = make(VT_STRING, 2);
    at(strings, 0).setString("x", 1);
    at(strings, 1).setString("y", 1);
    ValueSlot objectClass;
    objectClass.setObjectRef(keptClass(KEPT_OBJECT));
    Array* objects = runtime->newArray();
    pushInt(2);
    ASSERT_TRUE(objects->allocateMulti(ctx, 0, VT_OBJECT, &objectClass));
    frames->popValues(1);
    Array* ints = make(VT_INT, 2);
    Array* longs = make(VT_LONG, 2);

    EXPECT_TRUE(objects->copyRange(ctx, strings, 0, 0, 2));
    EXPECT_EQ(std::string(at(objects, 1).text(), 1), "y");
    // Both elements of objects are strings by now, yet the copy back is refused: the check goes by
    // the arrays' element classes, not by what the slots hold.
    EXPECT_FALSE(strings->copyRange(ctx, objects, 0, 0, 2));
    EXPECT_TRUE(pendingPreallocated(2));
    // Primitives are not boxed into an object array, nor are ints widened to long in the copy
    // below, although a single writeElement() does widen them.
    EXPECT_FALSE(objects->copyRange(ctx, ints, 0, 0, 1));
    EXPECT_TRUE(pendingPreallocated(2));
    EXPECT_FALSE(longs->copyRange(ctx, ints, 0, 0, 1));
    EXPECT_TRUE(pendingPreallocated(2));

    objectClass.clear();
    for (Array* a : {strings, objects, ints, longs}) a->dropRootReference();
}

TEST_F(ArrayTest, CopiesOfObjectArraysFollowTheClassTree) {
    Class* base = makeClass("Base");
    ValueSlot baseSlot;
    baseSlot.setObjectRef(base);
    Class* derived = makeClass("Derived", &baseSlot);
    ValueSlot derivedSlot;
    derivedSlot.setObjectRef(derived);
    Array* bases = runtime->newArray();
    Array* deriveds = runtime->newArray();
    // One length serves both allocations, since neither pops it.
    pushInt(1);
    ASSERT_TRUE(bases->allocateMulti(ctx, 0, VT_OBJECT, &baseSlot));
    ASSERT_TRUE(deriveds->allocateMulti(ctx, 0, VT_OBJECT, &derivedSlot));
    frames->popValues(1);

    EXPECT_TRUE(bases->copyRange(ctx, deriveds, 0, 0, 1));
    // No element of either array was ever set, so the refusal rests on the classes alone: Derived
    // fits where Base is wanted, not the reverse.
    EXPECT_FALSE(deriveds->copyRange(ctx, bases, 0, 0, 1));
    EXPECT_TRUE(pendingPreallocated(2));
    EXPECT_TRUE(deriveds->inheritsFrom(bases));
    EXPECT_FALSE(bases->inheritsFrom(deriveds));
    EXPECT_FALSE(deriveds->inheritsFrom(derived));  // not an array
    EXPECT_TRUE(deriveds->isArrayOf(ctx, baseSlot, 0));
    EXPECT_FALSE(bases->isArrayOf(ctx, derivedSlot, 0));

    bases->dropRootReference();
    deriveds->dropRootReference();
    derivedSlot.clear();
    derived->dropRootReference();
    baseSlot.clear();
    base->dropRootReference();
}

// blamesSource tells which array's address the message must carry, and has a meaning only where ok
// is false.
struct RangeCase {
    int64_t sourceIndex, destinationIndex, count;
    bool ok;
    bool blamesSource;
};

TEST_F(ArrayTest, CopyRangesOutsideEitherArrayTouchNothing) {
    // Index 4 with count 0 is allowed, as it touches nothing. Count -2 from index 3 would end at 1
    // and look valid if only the end were tested. With INT64_MAX, index plus count can overflow: 1
    // past it is not representable. A negative count is blamed on the source.
    const RangeCase cases[] = {
        {0, 0, 4, true, false},   {4, 0, 0, true, false},   {0, 2, 2, true, false},
        {-1, 0, 1, false, true},  {2, 0, 3, false, true},   {0, 0, -1, false, true},
        {3, 3, -2, false, true},  {0, -1, 1, false, false}, {0, 3, 2, false, false},
        {0, 0, INT64_MAX, false, true}, {1, INT64_MAX, 1, false, false},
    };
    Array* source = make(VT_BYTE, 4);
    Array* destination = make(VT_BYTE, 4);
    for (const RangeCase& c : cases) {
        std::memset(source->arrayData(), 7, 4);
        // Five bytes for four elements: the last is the spare element, watched here for writes
        // past the end.
        std::memset(destination->arrayData(), 1, 5);
        bool ok = destination->copyRange(ctx, source, c.sourceIndex, c.destinationIndex, c.count);
        EXPECT_EQ(ok, c.ok) << c.sourceIndex << " " << c.destinationIndex << " " << c.count;
        if (c.ok) continue;
        const std::string expectedObject = [&] {
            char text[32];
            // The space after the address keeps a shorter address from matching the start of a
            // longer one.
            std::snprintf(text, sizeof text, "object = 0x%08llX ",
                          static_cast<unsigned long long>(
                              reinterpret_cast<uintptr_t>(c.blamesSource ? source : destination)));
            return std::string(text);
        }();
        EXPECT_EQ(pendingMessage().rfind(expectedObject, 0), 0u) << pendingMessage();
        EXPECT_TRUE(pendingFreshly(KEPT_INDEX_OUT_OF_BOUNDS));
        auto* d = static_cast<uint8_t*>(destination->arrayData());
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], 1) << "element " << i << " changed";
    }
    source->dropRootReference();
    destination->dropRootReference();
}

// ---- storage from bytes ------------------------------------------------------------------------------

TEST_F(ArrayTest, StorageFromBytesCountsAndReleasesAlike) {
    const int64_t bytes = Array::storageBytes();
    const int32_t values[2] = {-5, 9};
    Array* copied = runtime->newArray();
    // The size is in bytes: 8 bytes of 4-byte ints make 2 elements.
    ASSERT_TRUE(copied->initFromBytes(ctx, VT_INT, reinterpret_cast<const uint8_t*>(values), sizeof values));
    EXPECT_EQ(copied->elementCount(), 2u);
    EXPECT_EQ(static_cast<int32_t*>(copied->arrayData())[0], -5);
    EXPECT_EQ(copied->elementClass.asObject(), typeClassSlot(VT_INT)->asObject());

    Array* wrapped = runtime->newArray();
    void* buffer = std::malloc(7);
    std::memset(buffer, 0x41, 7);
    // The array takes over the malloc'd buffer itself, so the test does not free it. Seven bytes
    // hold three 2-byte chars and the odd byte is not counted.
    ASSERT_TRUE(wrapped->wrapBuffer(ctx, VT_CHAR, buffer, 7));
    EXPECT_EQ(wrapped->elementCount(), 3u);
    EXPECT_EQ(wrapped->arrayData(), buffer);

    // Static memory must never reach free(), which is why this goes through adoptForeignBuffer()
    // and not through the owning calls.
    static uint8_t resource[3] = {1, 2, 3};
    Array* foreign = runtime->newArray();
    foreign->adoptForeignBuffer(VT_BYTE, resource, 3);
    EXPECT_EQ(foreign->elementCount(), 3u);

    // Raw bytes never become value slots.
    Array* refused = runtime->newArray();
    // A string element holds a pointer to its text, and arbitrary bytes read as such would be
    // followed. The array therefore stays empty.
    refused->adoptBuffer(VT_STRING, std::malloc(64), 2);
    EXPECT_EQ(refused->elementCount(), 0u);
    EXPECT_EQ(refused->arrayData(), nullptr);

    for (Array* a : {copied, wrapped, foreign, refused}) a->dropRootReference();
    EXPECT_EQ(Array::storageBytes(), bytes);
    EXPECT_EQ(resource[2], 3);  // the foreign buffer is left alone
}

// ---- several threads ---------------------------------------------------------------------------------

class ArrayThreadsTest : public ArrayTest {};

TEST_F(ArrayThreadsTest, ThreadsBuildingTheSameShapeShareOneArrayClass) {
    constexpr int kThreads = 4;
    Array* made[kThreads] = {};
    std::vector<std::thread> threads;
    std::vector<Context*> contexts;
    for (int t = 0; t < kThreads; ++t) {
        // The contexts are made before any thread starts, so contexts no longer grows while the
        // threads index it.
        contexts.push_back(runtime->newContext());  // each with its own frame stack
    }
    ValueSlot* intClass = typeClassSlot(VT_INT);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it. The rest may be captured by
        // reference, since the threads are joined before these locals end, and each thread writes
        // only its own made[t].
        threads.emplace_back([&, t] {
            Context* own = contexts[size_t(t)];
            Closesure* fs = own->frameStack;
            // Sets up the same stack that fromFrame() pushes, for a 2 by 2 int array. The helpers
            // cannot be used here, as they work on the fixture's shared frame stack.
            fs->ensure(4);
            fs->slots[0].assign(*intClass);
            fs->slots[1].setWord(VT_INT);
            fs->slots[2].setInt(2);
            fs->slots[3].setInt(2);
            made[t] = runtime->newArray();
            EXPECT_TRUE(made[t]->allocateFromFrame(own));
        });
    }
    for (std::thread& t : threads) t.join();
    Object* cached = intClass->asObject()->sideEntry(ctx, 1);
    ASSERT_NE(cached, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        // Threads may all find the cache empty at once and each start on a class of its own; every
        // array must still end up with the one that was cached.
        EXPECT_EQ(made[t]->elementClass.asObject(), cached) << t;
        made[t]->dropRootReference();
        contexts[size_t(t)]->dropRootReference();
    }
}

}  // namespace
}  // namespace quarnvm
