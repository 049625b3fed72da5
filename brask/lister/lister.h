// The program-image lister behind "brask -d": one text entry per image
// record in file order, positions counted from the first byte after the
// 176-byte header and printed as "0x%08X-%08X" (low half, then high half).
//
// The walk trusts the image's structure only as far as the bytes reach:
// every field is read through bounds checks against the whole image, so a
// truncated or damaged image stops the listing with a failure (at the
// position where reading stopped) instead of a read outside the buffer.  A complete image ends with its string pool or its debug
// information; an image that ends anywhere else was cut short.
#pragma once

#include <cstdint>

#include "compileoptions.h"
#include "nystring.h"

class ImageLister {
public:
    // The header is skipped unread; listing positions count from its end.
    static constexpr uint64_t kHeaderSize = 176;

    // The whole image, header included; the lister never writes to it.
    ImageLister(const uint8_t* image, uint64_t size) noexcept : image(image), size(size) {}

    // Lists every record that begins within `length` bytes from the cursor,
    // the first at listing position `base`, and leaves the cursor after the
    // last record listed (at the range's end after a debug information record).
    nystl::nystring dumpInstruction(const uint8_t*& cursor, uint64_t base, uint64_t length);
    // One operand of the record at `position`; with OP_RESOURCE the resource
    // form of operand 2, whose data follows the operand.
    nystl::nystring dumpOperand(uint64_t position, int32_t opcode, const uint8_t* operand);
    nystl::nystring dumpEntryTable(uint64_t position, const char* label, const uint8_t*& cursor, bool link);
    nystl::nystring dumpClassRecord(uint64_t position, const uint8_t*& cursor);
    nystl::nystring dumpNativeImports(uint64_t position, const uint8_t*& cursor);
    nystl::nystring dumpImportModule(uint64_t position, const char* label, const uint8_t*& cursor);

    // Lists the records after the header; false when the image is damaged or
    // cut short (the text is then incomplete).
    bool listImage(nystl::nystring& listing);

    bool failed() const { return failure; }
    // Listing position of the record or field that could not be read.
    uint64_t failurePosition() const { return failedAt; }

private:
    const uint8_t* image;
    uint64_t size;
    bool failure = false;
    uint64_t failedAt = 0;
    uint32_t depth = 0;          // nesting of walks through function slots
    uint32_t lastOpcode = 0;     // opcode of the last record the top walk listed

    // Listing position of a byte of the image, and back.
    uint64_t positionOf(const uint8_t* p) const { return uint64_t(p - image) - kHeaderSize; }
    // Null (and the failure recorded at `record`) unless n bytes at listing
    // position `at` lie inside the image.
    const uint8_t* bytesAt(uint64_t at, uint64_t n, uint64_t record);
    bool fits(const uint8_t* p, uint64_t n, uint64_t record);
    void fail(uint64_t record);
    // The NUL-terminated text at listing position `at`; "" after a failure.
    const char* textAt(uint64_t at, uint64_t record);
    // The name a self-relative reference field points at.
    const char* referencedText(const uint8_t* field, uint64_t record);

    // Renders the record at p; answers its size in bytes, 0 after a failure.
    uint64_t dumpRecord(const uint8_t* p, uint64_t position, uint32_t opcode, nystl::nystring& out);
    uint64_t dumpResource(const uint8_t* p, uint64_t position, nystl::nystring& out);
};

// Lists an image held in memory into outputPath, or onto the console when the
// path is exactly "stdout", then prints "\ndone\n".  False when the image is
// damaged (an error line is printed and nothing written) or the output file
// cannot be opened.
bool dumpProgramImage(const uint8_t* image, uint64_t size, const nystl::nystring& outputPath);

// The "-d" mode: reads the image named by options.iconPath and lists it into
// options.outputPath.  False when the image cannot be read or listed.
bool dumpProgramFile(const CompileOptions& options);
