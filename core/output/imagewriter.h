// The program image: a 176-byte header, the five sections (main code,
// class code, declarations, resources, native imports), the string pool
// record and, unless "-nd", the debug information record.
#pragma once

#include <cstdint>

#include "compilecontext.h"

inline constexpr uint32_t kImageMagic = 0x2021424B;  // "KB! "
inline constexpr uint32_t kImageFormatVersion = 1009;
inline constexpr uint32_t kImageFlags = 0x2000;
inline constexpr uint64_t kImageHeaderSize = 176;

// Bytes 8..135 of the header.
#pragma pack(push, 1)
struct ImageInfoBlock {
    uint64_t fileVersion;
    uint32_t flags;
    uint32_t reserved1;
    uint32_t reserved2;
    int64_t reserved3;
    uint64_t buildTime;
    uint8_t reserved4[16];
    uint64_t iconResource;
    uint8_t padding[68];
};
#pragma pack(pop)
static_assert(sizeof(ImageInfoBlock) == 128);

// Header field offsets, for readers of an image.
enum ImageHeaderOffset : uint32_t {
    IMAGE_FILE_VERSION = 8,
    IMAGE_FLAGS = 16,
    IMAGE_BUILD_TIME = 36,
    IMAGE_ICON_RESOURCE = 60,
    IMAGE_MAIN_CODE_END = 136,
    IMAGE_CLASS_CODE_END = 144,
    IMAGE_DECLARATIONS_END = 152,
    IMAGE_RESOURCES_END = 160,
    IMAGE_IMPORTS_END = 168,
};

// The "FileVersion" text folded into 64 bits, up to four dot-separated
// pieces of 16 bits each (a piece is not masked; fewer pieces stay low).
uint64_t parseFileVersion(const char* text);
