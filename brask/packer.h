// The executable packer behind "-ce": copies the prebuilt runtime shell for
// the target system and processor, found beside brask, and embeds a program
// image in it.  Linux shells carry the image in their ELF section ".vm";
// macOS shells carry it as a trailer after the Mach-O file.
#pragma once

#include <cstdint>

#include "compileoptions.h"
#include "nystring.h"

// Result codes of the writers.
enum PackResult : int {
    PACK_WRITTEN = 0,      // the packed executable was written
    PACK_NO_STUB = 1,      // the shell stub cannot be opened or read
    PACK_NO_OUTPUT = 2,    // the output cannot be created (or was not written whole)
    PACK_BAD_STUB = 3,     // the stub lacks what the writer patches
};

// The first 32 bytes of the ".vm" contents of a packed Linux executable, the
// image follows.  Written byte by byte, little-endian, whatever the host.
struct VmSectionHeader {
    uint64_t imageLength;
    uint8_t zero[24];
};
constexpr uint32_t kVmSectionHeaderSize = 32;

// Chooses the stub below the directory of ownPath (brask's own executable),
// packs the image into outputPath, makes it executable and prints the outcome.
// 1 when the packed executable was written, 0 otherwise.
int buildPlatformExecutable(const char* ownPath, const uint8_t* image, uint32_t imageLength,
                            const nystl::nystring& outputPath, const CompileOptions& options);

// Appends a path component with exactly one separator between the two.
void appendPathComponent(nystl::nystring& path, const char* component);

// Reads the ELF stub whole and hands it to the writer for its class.
int packElfExecutable(const char* stubPath, const char* outputPath, const uint8_t* image, uint32_t imageLength,
                      bool debug);

// Replace the stub's ".vm" contents by the VmSectionHeader, the image and
// padding to a multiple of 4, moving only what lies after the old contents.
// The stub bytes are patched in place (garbage when the result is not 0).
int packElf64Executable(uint8_t* stub, uint64_t stubSize, const char* outputPath, const uint8_t* image,
                        uint32_t imageLength, bool debug);
int packElf32Executable(uint8_t* stub, uint64_t stubSize, const char* outputPath, const uint8_t* image,
                        uint32_t imageLength, bool debug);

// Appends padding, the image and its 64-bit length (and "kdbg" with debug) to
// a 64-bit Mach-O stub and stretches its __LINKEDIT segment and string table
// over them.
int packMachOExecutable(const char* stubPath, const char* outputPath, const uint8_t* image, uint32_t imageLength,
                        bool debug);
