#include "packer.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "nylog.h"
#include "nystream.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

uint64_t readLE(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void writeLE(uint8_t* p, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i, v >>= 8) p[i] = uint8_t(v);
}

// The stub as one buffer; every access is checked against its size so that a
// stub whose headers point outside it is refused instead of overrun.
struct StubBytes {
    uint8_t* bytes;
    uint64_t size;

    bool holds(uint64_t at, uint64_t length) const { return at <= size && length <= size - at; }
};

// A header field by its place in the system's own ELF record types.
struct Field {
    size_t at;
    size_t width;
};
#define ELF_FIELD(Type, member) Field{offsetof(Type, member), sizeof(Type::member)}

struct ElfLayout {
    size_t ehdrSize, shdrSize, phdrSize;
    Field phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
    Field shName, shOffset, shSize;
    Field pType, pOffset, pFilesz, pMemsz;
};

const ElfLayout kElf64 = {
    sizeof(Elf64_Ehdr), sizeof(Elf64_Shdr), sizeof(Elf64_Phdr),
    ELF_FIELD(Elf64_Ehdr, e_phoff), ELF_FIELD(Elf64_Ehdr, e_shoff), ELF_FIELD(Elf64_Ehdr, e_phentsize),
    ELF_FIELD(Elf64_Ehdr, e_phnum), ELF_FIELD(Elf64_Ehdr, e_shentsize), ELF_FIELD(Elf64_Ehdr, e_shnum),
    ELF_FIELD(Elf64_Ehdr, e_shstrndx),
    ELF_FIELD(Elf64_Shdr, sh_name), ELF_FIELD(Elf64_Shdr, sh_offset), ELF_FIELD(Elf64_Shdr, sh_size),
    ELF_FIELD(Elf64_Phdr, p_type), ELF_FIELD(Elf64_Phdr, p_offset), ELF_FIELD(Elf64_Phdr, p_filesz),
    ELF_FIELD(Elf64_Phdr, p_memsz),
};

const ElfLayout kElf32 = {
    sizeof(Elf32_Ehdr), sizeof(Elf32_Shdr), sizeof(Elf32_Phdr),
    ELF_FIELD(Elf32_Ehdr, e_phoff), ELF_FIELD(Elf32_Ehdr, e_shoff), ELF_FIELD(Elf32_Ehdr, e_phentsize),
    ELF_FIELD(Elf32_Ehdr, e_phnum), ELF_FIELD(Elf32_Ehdr, e_shentsize), ELF_FIELD(Elf32_Ehdr, e_shnum),
    ELF_FIELD(Elf32_Ehdr, e_shstrndx),
    ELF_FIELD(Elf32_Shdr, sh_name), ELF_FIELD(Elf32_Shdr, sh_offset), ELF_FIELD(Elf32_Shdr, sh_size),
    ELF_FIELD(Elf32_Phdr, p_type), ELF_FIELD(Elf32_Phdr, p_offset), ELF_FIELD(Elf32_Phdr, p_filesz),
    ELF_FIELD(Elf32_Phdr, p_memsz),
};

#undef ELF_FIELD

uint64_t get(const StubBytes& s, uint64_t base, Field f) { return readLE(s.bytes + base + f.at, f.width); }
void put(StubBytes& s, uint64_t base, Field f, uint64_t v) { writeLE(s.bytes + base + f.at, f.width, v); }

// A table of count records of at least recordSize bytes, stride apart: the
// offset of record i, or ~0 when any part of the table lies outside the stub.
struct Table {
    uint64_t start, stride, count;
    uint64_t at(uint64_t i) const { return start + i * stride; }
    bool inside(const StubBytes& s, uint64_t recordSize) const {
        if (count == 0) return true;
        if (stride < recordSize || start > s.size) return false;
        return s.holds(at(count - 1), recordSize);
    }
};

// Writes the pieces in order and closes; a piece that is not written whole,
// or a close that fails, leaves no output behind.  The pieces go over the
// file's old content, which is then cut to their length (nystl::open_over).
class OutputFile {
public:
    explicit OutputFile(const char* path) : path_(path), file_(openOver(path)), ok_(file_ != nullptr) {}
    ~OutputFile() {
        if (file_) std::fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }
    void write(const void* bytes, uint64_t n) {
        if (ok_ && n > 0 && std::fwrite(bytes, 1, n, file_) != n) ok_ = false;
    }
    void zeros(uint64_t n) {
        static const uint8_t kZeros[16] = {};
        while (n > 0) {
            uint64_t piece = n < sizeof kZeros ? n : sizeof kZeros;
            write(kZeros, piece);
            n -= piece;
        }
    }
    int finish() {
        if (ok_) ok_ = std::fflush(file_) == 0 && cutToWritten();
        bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (ok_ && closed) return PACK_WRITTEN;
        std::remove(path_);
        return PACK_NO_OUTPUT;
    }

private:
    static FILE* openOver(const char* path) {
        const int fd = nystl::open_over(path);
        if (fd < 0) return nullptr;
        FILE* file = ::fdopen(fd, "wb");  // opening a descriptor empties nothing
        if (!file) ::close(fd);
        return file;
    }
    // A regular file keeps exactly what was written.
    bool cutToWritten() {
        const off_t written = ::ftello(file_);
        return written >= 0 && nystl::cut_to_length(::fileno(file_), uint64_t(written));
    }

    const char* path_;
    FILE* file_;
    bool ok_;
};

// The whole stub in memory; false when it cannot be opened or read whole.
bool readStub(const char* stubPath, std::unique_ptr<uint8_t[]>& bytes, uint64_t& size) {
    nystl::nyFileInputStream in{nystl::nystring(stubPath)};
    if (!in.open()) return false;
    int64_t measured = in.size();
    if (measured < 0 || uint64_t(measured) > UINT32_MAX) return false;
    size = uint64_t(measured);
    bytes.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!bytes) return false;
    bool whole = size == 0 || in.read(bytes.get(), uint32_t(size)) == size;
    in.close();
    return whole;
}

int packElf(const ElfLayout& e, StubBytes stub, const char* outputPath, const uint8_t* image, uint32_t imageLength,
            bool debug) {
    const uint64_t L = imageLength;
    const uint64_t P = (4 - (L + kVmSectionHeaderSize) % 4) % 4;
    const uint64_t C = kVmSectionHeaderSize + L + P;
    if (!stub.holds(0, e.ehdrSize)) return PACK_BAD_STUB;

    Table sections{get(stub, 0, e.shoff), get(stub, 0, e.shentsize), get(stub, 0, e.shnum)};
    Table programs{get(stub, 0, e.phoff), get(stub, 0, e.phentsize), get(stub, 0, e.phnum)};
    uint64_t nameIndex = get(stub, 0, e.shstrndx);
    if (sections.count == 0 || nameIndex >= sections.count) return PACK_BAD_STUB;
    if (!sections.inside(stub, e.shdrSize) || !programs.inside(stub, e.phdrSize)) return PACK_BAD_STUB;
    uint64_t names = get(stub, sections.at(nameIndex), e.shOffset);

    // The first section named exactly ".vm"; a name outside the stub is no match.
    uint64_t vmHeader = 0;
    bool found = false;
    for (uint64_t i = 0; i < sections.count && !found; ++i) {
        uint64_t name = names + get(stub, sections.at(i), e.shName);
        if (name >= names && stub.holds(name, 4) && std::memcmp(stub.bytes + name, ".vm", 4) == 0) {
            vmHeader = sections.at(i);
            found = true;
        }
    }
    if (!found) return PACK_BAD_STUB;
    const uint64_t V = get(stub, vmHeader, e.shOffset);
    const uint64_t W = get(stub, vmHeader, e.shSize);
    if (!stub.holds(V, W)) return PACK_BAD_STUB;
    const uint64_t D = C - W;  // modular: the contents may also shrink

    // Only the bytes after the old contents move, so a loaded segment may end
    // at the contents but never reach past them: its file offsets would no
    // longer match its addresses.
    for (uint64_t i = 0; i < programs.count; ++i) {
        uint64_t ph = programs.at(i);
        uint64_t offset = get(stub, ph, e.pOffset);
        uint64_t filesz = get(stub, ph, e.pFilesz);
        bool after = offset > V || filesz > V + W - offset;
        if (get(stub, ph, e.pType) == PT_LOAD && after) return PACK_BAD_STUB;
    }

    // Sections are moved by where their contents lie, not by table order: a
    // linker is free to list them in any order.
    for (uint64_t i = 0; i < sections.count; ++i) {
        uint64_t sh = sections.at(i);
        if (sh == vmHeader) {
            put(stub, sh, e.shSize, L);
        } else {
            uint64_t offset = get(stub, sh, e.shOffset);
            if (offset > V) put(stub, sh, e.shOffset, offset + D);
        }
    }
    for (uint64_t i = 0; i < programs.count; ++i) {
        uint64_t ph = programs.at(i);
        uint64_t offset = get(stub, ph, e.pOffset);
        uint64_t filesz = get(stub, ph, e.pFilesz);
        if (offset > V) {
            put(stub, ph, e.pOffset, offset + D);
        } else if (filesz >= V + W - offset) {
            // A segment that holds the contents grows by the image alone.
            put(stub, ph, e.pFilesz, filesz + L - W);
            put(stub, ph, e.pMemsz, get(stub, ph, e.pMemsz) + L - W);
        }
    }
    if (sections.start > V) put(stub, 0, e.shoff, sections.start + D);
    if (programs.start > V) put(stub, 0, e.phoff, programs.start + D);

    uint8_t header[kVmSectionHeaderSize] = {};
    writeLE(header, 8, L);
    OutputFile out(outputPath);
    if (!out.opened()) return PACK_NO_OUTPUT;
    out.write(stub.bytes, V);
    out.write(header, sizeof header);
    out.write(image, L);
    out.zeros(P);
    out.write(stub.bytes + V + W, stub.size - V - W);
    if (debug) out.write("kdbg", 4);
    return out.finish();
}

}  // namespace

void appendPathComponent(nystl::nystring& path, const char* component) {
    if (path.length > 0) {
        if (isSeparator(path.c_str()[path.length - 1])) {
            while (isSeparator(*component)) ++component;
        } else if (!isSeparator(*component)) {
            path.append_cstr("/");
        }
    }
    path.append_cstr(component);
}

int packElf64Executable(uint8_t* stub, uint64_t stubSize, const char* outputPath, const uint8_t* image,
                        uint32_t imageLength, bool debug) {
    return packElf(kElf64, StubBytes{stub, stubSize}, outputPath, image, imageLength, debug);
}

int packElf32Executable(uint8_t* stub, uint64_t stubSize, const char* outputPath, const uint8_t* image,
                        uint32_t imageLength, bool debug) {
    return packElf(kElf32, StubBytes{stub, stubSize}, outputPath, image, imageLength, debug);
}

int packElfExecutable(const char* stubPath, const char* outputPath, const uint8_t* image, uint32_t imageLength,
                      bool debug) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!readStub(stubPath, bytes, size)) return PACK_NO_STUB;
    if (size <= EI_CLASS) return PACK_BAD_STUB;
    if (bytes[EI_CLASS] == ELFCLASS64) return packElf64Executable(bytes.get(), size, outputPath, image, imageLength, debug);
    return packElf32Executable(bytes.get(), size, outputPath, image, imageLength, debug);
}

int packMachOExecutable(const char* stubPath, const char* outputPath, const uint8_t* image, uint32_t imageLength,
                        bool debug) {
    // The few 64-bit Mach-O records the packer touches, by their byte offsets.
    constexpr uint64_t kHeaderSize = 32, kNcmdsAt = 16;
    constexpr uint32_t kSegment64 = 0x19, kSymtab = 2;
    constexpr uint64_t kSegmentSize = 72, kSegnameAt = 8, kVmsizeAt = 32, kFileoffAt = 40, kFilesizeAt = 48;
    constexpr uint64_t kSymtabSize = 24, kStroffAt = 16, kStrsizeAt = 20;

    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    if (!readStub(stubPath, bytes, size)) return PACK_NO_STUB;
    StubBytes stub{bytes.get(), size};

    const uint64_t L = imageLength;
    const uint64_t P = (16 - (L + 4) % 16) % 16;
    const uint64_t T = L + 4 + P;
    const uint64_t E = size + T;
    if (!stub.holds(0, kHeaderSize)) return PACK_BAD_STUB;
    int32_t ncmds = int32_t(readLE(stub.bytes + kNcmdsAt, 4));
    if (ncmds <= 0) return PACK_BAD_STUB;

    bool linkedit = false, symtab = false;
    uint64_t at = kHeaderSize;
    for (int32_t i = 0; i < ncmds && !(linkedit && symtab); ++i) {
        if (!stub.holds(at, 8)) return PACK_BAD_STUB;
        uint32_t cmd = uint32_t(readLE(stub.bytes + at, 4));
        int32_t cmdsize = int32_t(readLE(stub.bytes + at + 4, 4));
        // A command shorter than its own header would never advance the walk.
        if (cmdsize < 8) return PACK_BAD_STUB;
        if (cmd == kSegment64 && !linkedit && stub.holds(at, kSegmentSize) &&
            std::memcmp(stub.bytes + at + kSegnameAt, "__LINKEDIT", 11) == 0) {
            uint8_t* seg = stub.bytes + at;
            writeLE(seg + kFilesizeAt, 8, E - readLE(seg + kFileoffAt, 8));
            writeLE(seg + kVmsizeAt, 8, readLE(seg + kVmsizeAt, 8) + (T & ~uint64_t(0xFFF)) + 4096);
            linkedit = true;
        } else if (cmd == kSymtab && stub.holds(at, kSymtabSize)) {
            uint8_t* sym = stub.bytes + at;
            writeLE(sym + kStrsizeAt, 4, E - readLE(sym + kStroffAt, 4));
            symtab = true;
        }
        at += uint64_t(cmdsize);
    }
    if (!linkedit || !symtab) return PACK_BAD_STUB;

    uint8_t length[8];
    writeLE(length, 8, L);
    OutputFile out(outputPath);
    if (!out.opened()) return PACK_NO_OUTPUT;
    out.write(stub.bytes, size);
    out.zeros(P);
    out.write(image, L);
    out.write(length, sizeof length);
    if (debug) out.write("kdbg", 4);
    return out.finish();
}

int buildPlatformExecutable(const char* ownPath, const uint8_t* image, uint32_t imageLength,
                            const nystl::nystring& outputPath, const CompileOptions& options) {
    // The compiler directory: the own path up to its last separator.
    const char* cut = nullptr;
    for (const char* p = ownPath; *p; ++p) {
        if (isSeparator(*p)) cut = p;
    }
    nystl::nystring stubPath;
    if (cut == nullptr) {
        stubPath.set_cstr(ownPath);
    } else if (cut == ownPath) {
        // brask in the root directory: its stubs are below the root, not
        // below whatever directory it was started in.
        stubPath.append_len(ownPath, 1);
    } else {
        stubPath.append_len(ownPath, uint64_t(cut - ownPath));
    }
    nystl::nystring output(outputPath);

    bool darwin = options.targetOs == TARGET_DARWIN;
    bool debug = options.debuggable != 0;
    appendPathComponent(stubPath, darwin ? "darwin" : "linux");
    appendPathComponent(stubPath, options.arch.c_str());
    if (darwin) {
        appendPathComponent(stubPath, debug ? "brvmd.bsh" : "brvm.bsh");
    } else {
        appendPathComponent(stubPath, debug ? "brvld.bsh" : "brvl.bsh");
    }

    int code = darwin ? packMachOExecutable(stubPath.c_str(), output.c_str(), image, imageLength, debug)
                      : packElfExecutable(stubPath.c_str(), output.c_str(), image, imageLength, debug);
    nystl::nystring message;
    switch (code) {
        case PACK_WRITTEN:
            ::chmod(output.c_str(), 0755);
            message.append_cstr("已生成:");
            message.append_string(output);
            message.append_cstr("\n");
            break;
        case PACK_NO_OUTPUT:
            message.append_cstr("无法写入文件:");
            message.append_string(output);
            message.append_cstr("\n生成失败\n");
            break;
        default:
            message.append_cstr("未安装支持此处理器架构的外壳程序.\n");
            message.append_string(stubPath);
            message.append_cstr("\n生成失败\n");
            break;
    }
    compilerConsolePrint(message.c_str());
    return code == PACK_WRITTEN ? 1 : 0;
}
