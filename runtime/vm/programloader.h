// The program image loader: checks an image, binds its declarations (native
// method records, class records, the global heap), hands its native imports
// and its line table on, and registers it in the module registry.
//
// The image comes from outside the process, so nothing in it is believed: a
// length, offset, count or operand kind is checked against the image before
// it is used, and an image that fails a check is refused with a message in
// `LoadedModule::error` instead of being read outside its bytes.
#pragma once
#include <cstdint>

#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"

namespace quarnvm {

class VMRuntime;
class Context;
class ValueSlot;

constexpr uint64_t IMAGE_HEADER_SIZE = 176;
constexpr uint32_t IMAGE_MAGIC = 0x2021424B;  // the bytes "KB! "

// Bounds-checked reading of an image held in memory.  Positions count from
// the image's first byte.
struct ImageBytes {
    uint8_t* base = nullptr;
    uint64_t size = 0;

    bool has(uint64_t position, uint64_t count) const { return position <= size && count <= size - position; }
    // position + delta when that lies within [0, size].
    bool offset(uint64_t position, int64_t delta, uint64_t* out) const;
    uint32_t u32(uint64_t position) const;
    uint64_t u64(uint64_t position) const;
    int64_t i64(uint64_t position) const { return int64_t(u64(position)); }
    void putI64(uint64_t position, int64_t value);
};

struct LoadedModule {
    nystl::nystring name;
    uint8_t* image = nullptr;
    int64_t imageLength = 0;
    uint64_t sectionEnds[5] = {};
    // Heap entries of types 31 and 34: the slot and the class record it names.
    struct PendingClassReference {
        ValueSlot* slot;
        uint64_t classRecord;
    };
    nystl::nyvector<PendingClassReference> pendingClassReferences;
    // Why the image was refused; empty when it loaded.
    nystl::nystring error;
};

class ModuleRegistry {
public:
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, LoadedModule*>> modules;

    // Loads the image and, when it loads, registers it under the name; the
    // owner references recorded during loading are committed either way.
    // Answers the module, loaded or refused (its error says why); the
    // registry never frees modules.
    LoadedModule* loadMain(Context* ctx, VMRuntime* runtime, const char* name, uint8_t* image, int64_t length);
    LoadedModule* load(Context* ctx, VMRuntime* runtime, const char* name, uint8_t* image, int64_t length);
    void insert(const nystl::nystring& name, LoadedModule* module);
};

class ProgramLoader {
public:
    // False when the image is refused (wrong magic or damaged; module->error).
    static bool loadImage(LoadedModule* module, Context* ctx, VMRuntime* runtime, uint8_t* image, int64_t length);
    static bool bindRecords(LoadedModule* module, VMRuntime* runtime);
    // Length of the HEAP record at the position, or 0 when it is damaged.
    static uint64_t loadSection(LoadedModule* module, VMRuntime* runtime, uint64_t record);

    // The native import record at the position: bytes consumed, or -1 when
    // the record is damaged (with the reason in *error).  A module or
    // function that cannot be bound ends the process.
    static int64_t loadImports(VMRuntime* runtime, const ImageBytes& image, uint64_t record, nystl::nystring* error);
    // Binds the 96-byte import entry; answers 96, or -1 with the message in
    // *error and *ok cleared.
    static int64_t bindImportFunction(VMRuntime* runtime, void* handle, uint8_t* entry, const char* moduleName,
                                      uint64_t moduleNameLength, nystl::nystring* error, bool* ok);
};

// Checks a native import module record (u64 length, u32 name length, name,
// entry table of 96-byte entries) that starts at the position; answers the
// position of its entry table, or 0 when it does not fit the image.
// One function entry of a native import table.
constexpr uint64_t IMPORT_ENTRY_SIZE = 96;
uint64_t checkImportModule(const ImageBytes& image, uint64_t position, nystl::nystring* error);

}  // namespace quarnvm
