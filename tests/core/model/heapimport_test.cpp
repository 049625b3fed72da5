/*
 * Checks the image layout of the global heap and of the native import table, together with the
 * call block inside imported functions. Layout goes in two steps: assignImageOffset fixes the
 * positions from a starting offset, then writeImage must produce bytes that fit them when given
 * the same offset. The heap pads its start so that entries fall on multiples of 32, while import
 * records follow each other without padding. Other tests cover how members are held and let go.
 */
#include <gtest/gtest.h>

#include "nativeimport.h"
#include "program_fixture.h"
#include "qvheap.h"

namespace {

using GlobalHeap = ProgramModelTest;

TEST_F(GlobalHeap, FirstEntryIsAlignedTo32Bytes) {
    // The first entry lies at position + 4 (opcode) + pad + 8 (table kind and count). From 176
    // that is 176 + 4 + 4 + 8 = 192. From 179 a pad of 1 would reach 192, but 33 is used and the
    // entry moves to 224; a pad of 2, as from 178, is accepted.
    struct Case {
        uint64_t position;
        uint8_t pad;
        uint64_t firstEntry;
    } cases[] = {{176, 4, 192}, {179, 33, 224}, {178, 2, 192}, {192, 20, 224}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        qvHeap heap;
        ObjectHandle<IRObject> g = makeVariable("g", intType);
        heap.resolveMember(nystl::nystring("g"), g);
        uint64_t end = heap.assignImageOffset(context.handle(), c.position);
        EXPECT_EQ(heap.record.imageOffset(), int64_t(c.position));
        // One variable takes a 64-byte entry, and the returned value is the position after it.
        EXPECT_EQ(end, c.firstEntry + 64);
        // A member's offset points 32 bytes into its entry, which keeps it on a multiple of 32.
        EXPECT_EQ(g->imageOffset(), int64_t(c.firstEntry + 32));
        EXPECT_EQ(g->imageOffset() % 32, 0);
        EXPECT_TRUE(heap.checkMembers(context.handle()));

        nystl::nyByteStream out;
        uint64_t written = heap.writeImage(context.handle(), out, c.position);
        // writeImage returns a number of bytes, whereas assignImageOffset returns an end position.
        EXPECT_EQ(written, end - c.position);
        ASSERT_EQ(out.dataSize, written);
        EXPECT_EQ(u32At(out, 0), uint32_t(OP_HEAP));
        // The first pad byte holds the length of the pad, itself included; the rest are zero.
        EXPECT_EQ(out.data[4], c.pad);
        for (unsigned i = 1; i < c.pad; ++i) EXPECT_EQ(out.data[4 + i], 0) << i;
        // Offsets in the stream count from the start of the heap, so the position is added to
        // compare them with image offsets.
        uint64_t table = 4 + c.pad;
        EXPECT_EQ(c.position + table + 8, c.firstEntry);
        EXPECT_EQ(u32At(out, table), uint32_t(TABLE_HEAP));
        EXPECT_EQ(u32At(out, table + 4), 1u);
    }
}

TEST_F(GlobalHeap, EmptyHeapStillWritesItsTable) {
    qvHeap heap;
    // Opcode, a pad of 4 and the 8-byte table head make 16 bytes, from 176 to 192, with no entry
    // after them.
    EXPECT_EQ(heap.assignImageOffset(context.handle(), 176), 192u);
    nystl::nyByteStream out;
    EXPECT_EQ(heap.writeImage(context.handle(), out, 176), 16u);
    EXPECT_EQ(out.data[4], 4);
    EXPECT_EQ(u32At(out, 8), uint32_t(TABLE_HEAP));
    EXPECT_EQ(u32At(out, 12), 0u);
}

TEST_F(GlobalHeap, ClearLinksLetsGoOfTheMembers) {
    qvHeap heap;
    ObjectHandle<IRObject> g = makeVariable("g", intType);
    heap.resolveMember(nystl::nystring("g"), g);
    // One reference is the test's handle, the other the heap's.
    EXPECT_EQ(g->refCount, 2);
    heap.clearLinks();
    EXPECT_EQ(g->refCount, 1);
    // clearLinks also cuts the member's own links, so a variable still held elsewhere is left
    // without its type.
    EXPECT_TRUE(g->type.empty());
    EXPECT_EQ(heap.memberCount(), 0u);
}

class NativeImports : public ProgramModelTest {
protected:
    // An imported function as the declaration handler makes it.
    ObjectHandle<IRObject> importFunction(const char* name, int32_t convention, const ObjectHandle<IRObject>& returns,
                                          std::initializer_list<ObjectHandle<IRObject>> params) {
        ImportedFunction* f = new ImportedFunction();
        f->setCallingConvention(convention);
        // Passing f in makes makeFunction fill in this object instead of a plain function, and the
        // handle returned is what keeps it.
        ObjectHandle<IRObject> h = makeFunction(name, returns, params, f);
        f->opcode = OP_NATIVE_CALL;
        f->setOperandCount(1);
        f->operand(0).initValue(0, OPK_REGISTER);
        return h;
    }
    // The cast is unchecked, so it suits only handles that came from importFunction.
    static ImportedFunction* imported(const ObjectHandle<IRObject>& h) { return static_cast<ImportedFunction*>(h.get()); }
};

TEST_F(NativeImports, CallBlock) {
    ObjectHandle<IRObject> f = importFunction("compute", 1, intType, {doubleType, stringType});
    const uint8_t* data = imported(f)->importData;
    std::vector<int> head(data, data + 5);
    // Calling convention, parameter count, return code, then one code per parameter: int is 4,
    // double 9 and String 12. These are not the codes used in remote signatures.
    EXPECT_EQ(head, (std::vector<int>{1, 2, 4, 9, 12}));
    for (unsigned i = 5; i < kImportDataSize; ++i) EXPECT_EQ(data[i], 0) << i;
    EXPECT_EQ(imported(f)->callingConvention(), 1);
    EXPECT_EQ(f->imageSize(), 64u);

    imported(f)->setCallingConvention(-1);
    // The convention is kept in a single byte, so -1 reads back as 255.
    EXPECT_EQ(imported(f)->callingConvention(), 0xFF);

    ObjectHandle<IRObject> p = importFunction("ptr", 0, objectPtrType, {objectPtrType, pointerType, objectType});
    // The same type has two codes: 0 as a return type and 15 as a parameter.
    EXPECT_EQ(imported(p)->importData[2], 0);
    EXPECT_EQ(imported(p)->importData[3], 15);
    EXPECT_EQ(imported(p)->importData[4], 14);
    EXPECT_EQ(imported(p)->importData[5], 13);
}

TEST_F(NativeImports, RepeatedParameterNameStillCounts) {
    ObjectHandle<IRObject> f = importFunction("f", 0, voidType, {});
    EXPECT_TRUE(imported(f)->addParameter(makeVariable("a", intType)));
    EXPECT_FALSE(imported(f)->addParameter(makeVariable("a", longType)));
    EXPECT_EQ(f->parameterCount(), 1u);
    // The call block counts a parameter even when its name is refused, so its count can exceed
    // parameterCount().
    EXPECT_EQ(imported(f)->importData[1], 2);
}

TEST_F(NativeImports, ParametersBeyondTheCallBlockAreRefused) {
    ObjectHandle<IRObject> f = importFunction("wide", 0, voidType, {});
    ImportedFunction* fn = imported(f);
    for (uint32_t i = 0; i < kMaxImportParameters; ++i) {
        std::string name = "p" + std::to_string(i);
        // The names must differ, or the duplicate check would refuse them before the block is
        // full.
        ASSERT_TRUE(fn->addParameter(makeVariable(name.c_str(), longType)));
    }
    EXPECT_TRUE(context.modelErrors.empty());
    // Unlike a repeated name, a parameter too many is reported as a model error and leaves both
    // counts alone.
    EXPECT_FALSE(fn->addParameter(makeVariable("extra", longType)));
    ASSERT_EQ(context.modelErrors.size(), 1u);
    EXPECT_EQ(fn->importData[1], kMaxImportParameters);
    EXPECT_EQ(fn->parameterCount(), uint64_t(kMaxImportParameters));
    // Three leading bytes and 45 codes fill the block, so the last code sits in its last byte.
    EXPECT_EQ(fn->importData[kImportDataSize - 1], 8);  // the 45th code, a long
}

TEST_F(NativeImports, TableWithoutModules) {
    ImportTable table;
    // An empty table is just its opcode and a module count of zero. It is not aligned: 300 leads
    // to 308.
    EXPECT_EQ(table.imageSize(), 8u);
    EXPECT_EQ(table.assignImageOffset(context.handle(), 300), 308u);
    EXPECT_TRUE(table.resolveOperands(context.handle()));
    nystl::nyByteStream out;
    EXPECT_EQ(table.writeImage(context.handle(), out, 300), 8u);
    EXPECT_EQ(u32At(out, 0), uint32_t(OP_NATIVE_IMPORT));
    EXPECT_EQ(u32At(out, 4), 0u);
}

TEST_F(NativeImports, ModulesAndTheirRecords) {
    ImportTable table;
    ImportModule* libc = table.findOrAddModule(nystl::nystring("libc"), TABLE_IMPORT_MODULE);
    ObjectHandle<IRObject> first = importFunction("puts", 0, intType, {stringType});
    libc->resolveMember(nystl::nystring("puts"), first);
    // A module is found by name alone, and the kind given when it was first added stays.
    ImportModule* again = table.findOrAddModule(nystl::nystring("libc"), TABLE_DYNAMIC_IMPORT_MODULE);
    EXPECT_EQ(again, libc);
    EXPECT_EQ(again->tableKind, uint32_t(TABLE_IMPORT_MODULE));
    ObjectHandle<IRObject> second = importFunction("abs", 0, intType, {intType});
    again->resolveMember(nystl::nystring("abs"), second);
    ImportModule* libm = table.findOrAddModule(nystl::nystring("m"), TABLE_IMPORT_MODULE);
    ASSERT_EQ(table.modules.count, 2u);

    // A record is an 8-byte size that counts itself, a 4-byte name length, the name, the 8-byte
    // table head and 96 bytes per function. That gives 216 for libc, 21 for m, and 245 for the
    // table with its own 8.
    uint64_t libcRecord = 12 + 4 + 8 + 2 * 96;
    uint64_t libmRecord = 12 + 1 + 8;
    EXPECT_EQ(libc->recordSize(), libcRecord);
    EXPECT_EQ(table.imageSize(), 8 + libcRecord + libmRecord);
    const uint64_t at = 500;
    EXPECT_EQ(table.assignImageOffset(context.handle(), at), at + table.imageSize());
    EXPECT_EQ(libc->recordMarker->imageOffset(), int64_t(at + 8));
    EXPECT_EQ(libc->recordMarker->operand(0).value, int64_t(libcRecord));
    EXPECT_EQ(libm->recordMarker->imageOffset(), int64_t(at + 8 + libcRecord));
    // 500 + 8 + 12 + 4 + 8 + 32 = 564, and the second function follows 96 bytes later at 660;
    // neither is a multiple of 32.
    EXPECT_EQ(first->imageOffset(), int64_t(at + 8 + 12 + 4 + 8 + 32));
    EXPECT_EQ(second->imageOffset(), int64_t(at + 8 + 12 + 4 + 8 + 96 + 32));
    EXPECT_TRUE(table.resolveOperands(context.handle()));

    nystl::nyByteStream out;
    uint64_t written = table.writeImage(context.handle(), out, at);
    EXPECT_EQ(written, table.imageSize());
    ASSERT_EQ(out.dataSize, written);
    EXPECT_EQ(u32At(out, 4), 2u);
    EXPECT_EQ(uint64_t(i64At(out, 8)), libcRecord);
    EXPECT_EQ(u32At(out, 16), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data + 20), 4), "libc");
    uint64_t entryTable = 24;
    EXPECT_EQ(u32At(out, entryTable), uint32_t(TABLE_IMPORT_MODULE));
    EXPECT_EQ(u32At(out, entryTable + 4), 2u);
    // Stream offset 64, which is the image offset 564 less the start at 500.
    uint64_t firstSlot = entryTable + 8 + 32;
    EXPECT_EQ(u32At(out, firstSlot), uint32_t(OP_NATIVE_CALL));
    // The call block begins 16 bytes into the slot, and its parameter codes begin at its byte 3.
    EXPECT_EQ(out.data[firstSlot + 16 + 3], 12);  // the String parameter
    EXPECT_EQ(out.data[firstSlot + 96 + 16 + 3], 4);  // abs(int), the next 96-byte entry
    uint64_t libmAt = 8 + libcRecord;
    EXPECT_EQ(uint64_t(i64At(out, libmAt)), libmRecord);
    EXPECT_EQ(out.data[libmAt + 12], 'm');

    table.clearLinks();
    // Both the list and the name map must be emptied, since findOrAddModule looks modules up by
    // name.
    EXPECT_EQ(table.modules.count, 0u);
    EXPECT_EQ(table.moduleMap.count, 0u);
    EXPECT_EQ(table.imageSize(), 8u);
}

TEST_F(NativeImports, LookupsFindOnlyFreeFunctions) {
    ImportTable table;
    ImportModule* module = table.findOrAddModule(nystl::nystring("lib"), TABLE_IMPORT_MODULE);
    ObjectHandle<IRObject> free = importFunction("f", 0, intType, {});
    ObjectHandle<IRObject> owned = importFunction("f", 0, intType, {intType});
    // Both functions are called "f"; having an owner is what keeps this one out of the results.
    setOwner(owned, makeClass("C"));
    module->addMember(nystl::nystring("f"), free);
    module->addMember(nystl::nystring("f"), owned);
    table.collectCompletions(context.handle(), nystl::nystring("f"), AstNode());
    ASSERT_EQ(context.results.count, 1u);
    EXPECT_EQ(context.results.data[0].object.get(), free.get());
    EXPECT_EQ(context.results.data[0].operand.kind, OPK_CODE_REF);
}

TEST_F(NativeImports, ModulesGoWithTheTableEvenWithoutClearLinks) {
    ImportTable* table = new ImportTable();
    ImportModule* module = table->findOrAddModule(nystl::nystring("lib"), TABLE_IMPORT_MODULE);
    ObjectHandle<IRObject> f = importFunction("f", 0, intType, {});
    module->resolveMember(nystl::nystring("f"), f);
    EXPECT_EQ(f->refCount, 2);
    // Deleting the table takes its modules along and lets go of their functions, so the pointer to
    // the module must not be used afterwards.
    delete table;
    EXPECT_EQ(f->refCount, 1);
}

}  // namespace
