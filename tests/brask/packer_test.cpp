// The executable packer: the ".vm" layout in a real ELF stub and in
// hand-made ones of both classes, the macOS trailer in a hand-made 64-bit
// Mach-O stub, stub lookup beside brask and the messages of each outcome.
#include "packer.h"

#include "../runtime/vm/program_image.h"
#include "nylog.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so a caller that depends on the
// contents has to check the size itself.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the file can be read or run by the very next call.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads through memcpy because the offsets used here need not be aligned for T: the 64-bit ELF
// fixture, for one, has its section headers at byte 228. There is no bounds check, so offset +
// sizeof(T) must lie within the vector.
template <class T>
T at(const Bytes& b, uint64_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// Writes past the end grow the vector, with zeros in any gap; ElfFixture relies on this to append
// its section headers. The width written is that of T, so a call that patches a header field with
// a literal names the type explicitly.
template <class T>
void put(Bytes& b, uint64_t offset, const T& v) {
    if (b.size() < offset + sizeof v) b.resize(offset + sizeof v);
    std::memcpy(b.data() + offset, &v, sizeof v);
}

// Byte i is 0xA0 + 7i modulo 256, so neighbouring bytes differ and an image written a few bytes
// off does not compare equal. The first zero byte comes at index 160, so the short images cannot
// be mistaken for zero padding.
Bytes imageOf(uint32_t length) {
    Bytes image(length);
    for (uint32_t i = 0; i < length; ++i) image[i] = uint8_t(0xA0 + i * 7);
    return image;
}

// Collects standard output until the command closes it; standard error is included only where the
// command redirects it. The status is the exit code, or -1 if the process did not end by exiting.
std::string run(const std::string& command, int* status = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int s = pclose(pipe);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// Gives each test a fresh directory, removed with its contents afterwards, so a check that some
// output does not exist cannot be upset by another test's files.
class PackerTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/quarn-packer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
};

// The cases fix these rules: an empty path takes the component unchanged, even with a leading
// slash; after a path that ends in a separator, all leading separators of the component are
// dropped; otherwise one "/" is inserted unless the component brings its own "/" or "\". An empty
// component still leaves a trailing "/".
TEST(AppendPathComponent, ExactlyOneSeparator) {
    struct Case {
        const char* path;
        const char* component;
        const char* joined;
    } cases[] = {
        {"", "linux", "linux"},          {"", "/linux", "/linux"},
        {"/opt/q/bin", "linux", "/opt/q/bin/linux"},
        {"/opt/q/bin/", "linux", "/opt/q/bin/linux"},
        {"/opt/q/bin/", "//\\linux", "/opt/q/bin/linux"},
        {"C:\\q\\", "\\linux", "C:\\q\\linux"},
        {"/opt/q/bin", "/linux", "/opt/q/bin/linux"},
        {"/opt/q/bin", "\\linux", "/opt/q/bin\\linux"},
        {"/opt", "", "/opt/"},
    };
    for (const Case& c : cases) {
        nystl::nystring p(c.path);
        appendPathComponent(p, c.component);
        EXPECT_STREQ(p.c_str(), c.joined) << c.path << " + " << c.component;
    }
}

// ---- ELF -------------------------------------------------------------------

struct ElfSection {
    std::string name;
    // 64 bits wide for both ELF classes, so the same checks serve Elf32 and Elf64 headers.
    uint64_t offset, size;
};

template <class Ehdr, class Shdr>
std::vector<ElfSection> sectionsOf(const Bytes& file) {
    Ehdr eh = at<Ehdr>(file, 0);
    // Section names are offsets into the contents of the section that e_shstrndx selects, so its
    // header has to be read before any name can be resolved.
    Shdr names = at<Shdr>(file, eh.e_shoff + eh.e_shstrndx * sizeof(Shdr));
    std::vector<ElfSection> out;
    // Keeps the order of the table, which lets a test compare the sections of stub and packed file
    // index by index.
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh = at<Shdr>(file, eh.e_shoff + i * sizeof(Shdr));
        out.push_back({reinterpret_cast<const char*>(file.data() + names.sh_offset + sh.sh_name), sh.sh_offset,
                       sh.sh_size});
    }
    return out;
}

// The result points into the given vector, which must therefore outlive it; nullptr means that no
// section has this name.
const ElfSection* find(const std::vector<ElfSection>& sections, const std::string& name) {
    for (const ElfSection& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Checks the packed ".vm" contents (header, image, padding), what follows
// them and the debug marker against the stub they came from.  The section
// header table, at tableAt in the stub, is the caller's to check.
void expectVmLayout(const Bytes& stub, const Bytes& out, uint64_t V, uint64_t W, const Bytes& image, bool debug,
                    uint64_t tableAt, uint64_t tableSize) {
    uint64_t L = image.size();
    // The contents are a 32-byte header, the image and zeros up to a multiple of 4. For 13 bytes,
    // 32 + 13 = 45 is rounded up to 48, for 12 bytes 44 stays as it is.
    uint64_t C = (32 + L + 3) / 4 * 4;
    // The new contents take the place of the W old ones, so the file changes by C - W, plus four
    // bytes for the debug marker.
    ASSERT_EQ(out.size(), stub.size() - W + C + (debug ? 4 : 0));
    // Just the four magic bytes are compared at the start, since fields such as e_shoff and the
    // segment sizes are meant to change.
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 4, out.begin()));
    // The header opens with the image length as a 64-bit number; its other 24 bytes are zero.
    EXPECT_EQ(at<uint64_t>(out, V), L);
    EXPECT_EQ(Bytes(out.begin() + V + 8, out.begin() + V + 32), Bytes(24, 0));
    EXPECT_EQ(Bytes(out.begin() + V + 32, out.begin() + V + 32 + L), image);
    EXPECT_EQ(Bytes(out.begin() + V + 32 + L, out.begin() + V + C), Bytes(C - 32 - L, 0));
    // If the old section was larger than the new contents, this unsigned difference wraps around,
    // and adding it to a position still gives the right lower one.
    const uint64_t D = C - W;
    // The bytes between ".vm" and the section header table, and those behind the table, must
    // reappear unchanged but D further on. This needs a table that begins at or after V + W.
    EXPECT_TRUE(std::equal(stub.begin() + V + W, stub.begin() + tableAt, out.begin() + V + C));
    EXPECT_TRUE(std::equal(stub.begin() + tableAt + tableSize, stub.end(), out.begin() + tableAt + tableSize + D));
    if (debug) {
        EXPECT_EQ(std::string(out.end() - 4, out.end()), "kdbg");
    }
}

// The stub built with the tests: an ordinary executable whose ".vm" section
// objcopy added after all loaded content.  Packed, it still runs, and the
// system's own tools read the new section table.
TEST_F(PackerTest, ElfStubGetsImageInVmSection) {
    Bytes stub = readFile(QUARN_ELF_STUB);
    // 64 bytes is the size of an Elf64_Ehdr; a missing stub reads as an empty vector and stops
    // here, before sectionsOf reads beyond it.
    ASSERT_GT(stub.size(), 64u);
    // Kept in a variable of its own because vm points into it, and because each pass of the loop
    // compares with it.
    auto before = sectionsOf<Elf64_Ehdr, Elf64_Shdr>(stub);
    const ElfSection* vm = find(before, ".vm");
    ASSERT_NE(vm, nullptr);
    const uint64_t V = vm->offset, W = vm->size;

    // 12 + 32 is a multiple of 4: no padding; 13 needs three bytes.
    for (uint32_t length : {12u, 13u, 0u}) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE("length " + std::to_string(length) + (debug ? " -dbg" : ""));
            Bytes image = imageOf(length);
            std::string out = path("packed");
            ASSERT_EQ(packElfExecutable(QUARN_ELF_STUB, out.c_str(), image.data(), length, debug), PACK_WRITTEN);
            Bytes packed = readFile(out);
            Elf64_Ehdr eh = at<Elf64_Ehdr>(stub, 0);
            expectVmLayout(stub, packed, V, W, image, debug, eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));

            // The distance by which everything behind ".vm" moves. It follows the padded contents:
            // lengths 12, 13 and 0 give contents of 44, 48 and 32 bytes.
            uint64_t D = (32 + length + 3) / 4 * 4 - W;
            auto after = sectionsOf<Elf64_Ehdr, Elf64_Shdr>(packed);
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                const ElfSection& was = before[i];
                if (was.name == ".vm") {
                    EXPECT_EQ(after[i].offset, V);
                    // The section header records the bare image length, without the 32-byte header
                    // or the padding, although the contents in the file take up more than that.
                    EXPECT_EQ(after[i].size, length);
                } else {
                    // Whether a section moves depends on its file position, not on its place in
                    // the table; the empty entry at offset 0 stays put.
                    EXPECT_EQ(after[i].offset, was.offset > V ? was.offset + D : was.offset) << was.name;
                    EXPECT_EQ(after[i].size, was.size) << was.name;
                }
            }

            int status = -1;
            std::string listing = run("readelf -S -W " + out + " 2>&1", &status);
            EXPECT_EQ(status, 0);
            char vmLine[64];
            // Mirrors the neighbouring offset and size columns of readelf's wide output, both in
            // hexadecimal with at least six digits; a length of 13 appears as 00000d.
            std::snprintf(vmLine, sizeof vmLine, "%06llx %06x", (unsigned long long)V, length);
            EXPECT_NE(listing.find(vmLine), std::string::npos) << listing;
            // Leaves out the first letter so that both "Warning" and "warning" are found.
            EXPECT_EQ(listing.find("arning"), std::string::npos) << listing;

            ASSERT_EQ(chmod(out.c_str(), 0755), 0);
            run(out, &status);
            // 7 is the stub's own exit code. It also tells a real run from a shell that could not
            // start the file, which would answer 126 or 127.
            EXPECT_EQ(status, 7);
        }
    }
}

// A hand-made ELF file of either class: the ".vm" header stands between a
// section whose contents lie after ".vm" and one whose contents lie before
// it, so that moving by table order and moving by file position differ.
template <class Ehdr, class Shdr, class Phdr>
struct ElfFixture {
    Bytes file;
    uint64_t V = 0, W = 6, beforeAt = 0, afterAt = 0;

    // loadEnd: where the PT_LOAD segment ends (0: at the end of ".vm").
    explicit ElfFixture(uint64_t loadStart = 0, uint64_t loadEnd = 0) {
        // Everything is laid end to end: file header, two program headers, 8 bytes of ".before", 6
        // of ".vm", 8 of ".after", the names, then the section headers. In the 64-bit class this
        // puts ".before" at 176, ".vm" at 184, ".after" at 190, the names at 198 and the table at
        // 228.
        const uint64_t phoff = sizeof(Ehdr);
        beforeAt = phoff + 2 * sizeof(Phdr);
        V = beforeAt + 8;
        afterAt = V + W;
        const uint64_t namesAt = afterAt + 8;
        // The names begin at offsets 1, 8, 12 and 20, the numbers passed to section() below;
        // changing a name means changing those too. The size counts the closing NUL, 30 bytes in
        // all.
        const char names[] = "\0.after\0.vm\0.before\0.shstrtab";
        const uint64_t shoff = namesAt + sizeof names;
        file.assign(shoff, 0);
        std::memcpy(file.data() + beforeAt, "BEFORE!!", 8);
        std::memcpy(file.data() + V, "vmvmvm", W);
        std::memcpy(file.data() + afterAt, "AFTER!!!", 8);
        std::memcpy(file.data() + namesAt, names, sizeof names);

        Ehdr eh{};
        std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
        // The template is told apart by the size of its file header, so one constructor serves
        // both classes.
        eh.e_ident[EI_CLASS] = sizeof(Ehdr) == sizeof(Elf64_Ehdr) ? ELFCLASS64 : ELFCLASS32;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_phoff = phoff;
        eh.e_phentsize = sizeof(Phdr);
        eh.e_phnum = 2;
        eh.e_shoff = shoff;
        eh.e_shentsize = sizeof(Shdr);
        eh.e_shnum = 5;
        eh.e_shstrndx = 4;
        put(file, 0, eh);

        Phdr load{};
        load.p_type = PT_LOAD;
        load.p_offset = loadStart;
        load.p_filesz = (loadEnd ? loadEnd : V + W) - loadStart;
        // Larger than the file size by 16, so that a writer which sets both to the same value, or
        // forgets one, is noticed.
        load.p_memsz = load.p_filesz + 16;
        put(file, phoff, load);
        Phdr note{};
        note.p_type = PT_NOTE;
        // The note covers ".after", which lies behind ".vm", so its program header has to follow
        // the move.
        note.p_offset = afterAt;
        note.p_filesz = 8;
        put(file, phoff + sizeof(Phdr), note);

        // Each call writes one header at its index and so lengthens the file; after the fifth, the
        // table ends exactly where the file does.
        auto section = [&](unsigned index, uint32_t name, uint64_t offset, uint64_t size) {
            Shdr sh{};
            sh.sh_name = name;
            sh.sh_type = SHT_PROGBITS;
            sh.sh_offset = offset;
            sh.sh_size = size;
            put(file, shoff + index * sizeof(Shdr), sh);
        };
        section(0, 0, 0, 0);
        section(1, 1, afterAt, 8);
        section(2, 8, V, W);
        section(3, 12, beforeAt, 8);
        section(4, 20, namesAt, sizeof names);
    }

    int pack(const std::string& out, const Bytes& image, bool debug) {
        // The copy also leaves the member file as the unpacked stub, against which the result is
        // compared afterwards.
        Bytes copy = file;  // exactly the stub's bytes: the sanitizers see any overrun
        if (sizeof(Ehdr) == sizeof(Elf64_Ehdr)) {
            // Both branches are compiled for either class, which works because the two packers
            // take plain bytes rather than typed headers.
            return packElf64Executable(copy.data(), copy.size(), out.c_str(), image.data(), uint32_t(image.size()),
                                       debug);
        }
        return packElf32Executable(copy.data(), copy.size(), out.c_str(), image.data(), uint32_t(image.size()), debug);
    }
};

// Packs 21 bytes: 32 + 21 = 53 is padded to 56, which replaces 6 old bytes, so D is 50. In the
// 64-bit class ".after" goes from 190 to 240 and the section header table from 228 to 278, while
// ".before" and the program headers stay.
template <class Ehdr, class Shdr, class Phdr>
void checkElfFixture(const std::string& out) {
    ElfFixture<Ehdr, Shdr, Phdr> f;
    Bytes image = imageOf(21);
    ASSERT_EQ(f.pack(out, image, true), PACK_WRITTEN);
    Bytes packed = readFile(out);
    Ehdr eh = at<Ehdr>(f.file, 0);
    expectVmLayout(f.file, packed, f.V, f.W, image, true, eh.e_shoff, eh.e_shnum * sizeof(Shdr));
    const uint64_t D = 32 + 24 - f.W;

    auto sections = sectionsOf<Ehdr, Shdr>(packed);
    EXPECT_EQ(find(sections, ".after")->offset, f.afterAt + D);
    EXPECT_EQ(find(sections, ".before")->offset, f.beforeAt);
    EXPECT_EQ(find(sections, ".vm")->offset, f.V);
    EXPECT_EQ(find(sections, ".vm")->size, 21u);
    EXPECT_EQ(std::string(packed.begin() + f.afterAt + D, packed.begin() + f.afterAt + D + 8), "AFTER!!!");
    EXPECT_EQ(at<Ehdr>(packed, 0).e_shoff, at<Ehdr>(f.file, 0).e_shoff + D);
    EXPECT_EQ(at<Ehdr>(packed, 0).e_phoff, sizeof(Ehdr));

    // The segment that ends with ".vm" grows by the image alone; the note
    // after it moves.
    Phdr load = at<Phdr>(packed, sizeof(Ehdr));
    EXPECT_EQ(load.p_offset, 0u);
    // Here the segment's size rises by the image length less the old section size, not by D: in
    // the 64-bit class from 190 to 205, that is 21 - 6 = 15.
    EXPECT_EQ(load.p_filesz, f.V + 21);
    // The 16 bytes that memory has beyond the file size must survive the change.
    EXPECT_EQ(load.p_memsz, f.V + 21 + 16);
    EXPECT_EQ(at<Phdr>(packed, sizeof(Ehdr) + sizeof(Phdr)).p_offset, f.afterAt + D);
}

TEST_F(PackerTest, ElfMovesOnlyWhatFollowsTheVmContents) {
    checkElfFixture<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(path("packed64"));
    checkElfFixture<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(path("packed32"));
}

// Stubs the ELF writer cannot patch are refused with code 3 and no output.
TEST_F(PackerTest, ElfStubsWithoutThePatchableStructure) {
    using F = ElfFixture<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>;
    Bytes image = imageOf(8);
    struct Case {
        const char* what;
        Bytes stub;
    };
    std::vector<Case> cases;
    {
        F f;
        // The name table starts at afterAt + 8 and ".vm" at its offset 8, so offset 9 is the
        // letter "v".
        f.file[f.afterAt + 8 + 9] = 'w';  // ".vm" in the name table becomes ".wm"
        cases.push_back({"no .vm section", f.file});
    }
    // The segment ends 4 bytes beyond ".vm", so it maps contents that would have to move within
    // it.
    cases.push_back({"loaded segment reaches past .vm", F(0, F().afterAt + 4).file});
    // This segment covers exactly ".after": it does not touch ".vm", but its whole contents would
    // have to move.
    cases.push_back({"loaded segment begins after .vm", F(F().afterAt, F().afterAt + 8).file});
    {
        F f;
        // The explicit type matters: a plain 0 is an int and would also overwrite e_shstrndx, the
        // next field.
        put<uint16_t>(f.file, offsetof(Elf64_Ehdr, e_shnum), 0);
        cases.push_back({"no section headers", f.file});
    }
    {
        F f;
        // Only 100 bytes remain from there, while five 64-byte headers need 320.
        put<uint64_t>(f.file, offsetof(Elf64_Ehdr, e_shoff), f.file.size() - 100);
        cases.push_back({"section headers past the end", f.file});
    }
    {
        F f;
        put<uint64_t>(f.file, offsetof(Elf64_Ehdr, e_phoff), f.file.size() - 8);
        cases.push_back({"program headers past the end", f.file});
    }
    {
        F f;
        // The section header table is the last thing in the file, so losing one byte already makes
        // its final header incomplete.
        f.file.resize(f.file.size() - 1);
        cases.push_back({"cut short", f.file});
    }
    {
        F f;
        uint64_t vmHeader = at<Elf64_Ehdr>(f.file, 0).e_shoff + 2 * sizeof(Elf64_Shdr);
        // The size equals that of the file, so it passes when looked at alone; only together with
        // the section's offset does it reach past the end.
        put<uint64_t>(f.file, vmHeader + offsetof(Elf64_Shdr, sh_size), f.file.size());
        cases.push_back({".vm larger than the file", f.file});
    }
    {
        F f;
        uint64_t namesHeader = at<Elf64_Ehdr>(f.file, 0).e_shoff + 4 * sizeof(Elf64_Shdr);
        // Five below 2^64: adding the table's 30 bytes wraps around to 25, so a check on the plain
        // sum of offset and size would accept it.
        put<uint64_t>(f.file, namesHeader + offsetof(Elf64_Shdr, sh_offset), ~uint64_t(0) - 4);
        cases.push_back({"name table outside the file", f.file});
    }
    Bytes whole = F().file;
    // 16 bytes carry a valid magic and class but stop before the remaining fields of the file
    // header.
    cases.push_back({"only the identification", Bytes(whole.begin(), whole.begin() + 16)});

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = path("refused");
        EXPECT_EQ(packElf64Executable(c.stub.data(), c.stub.size(), out.c_str(), image.data(), 8, false),
                  PACK_BAD_STUB);
        EXPECT_FALSE(exists("refused"));
    }
}

// ---- Mach-O ----------------------------------------------------------------

// A minimal 64-bit Mach-O file: the header, an "__TEXT" segment, the
// "__LINKEDIT" segment, LC_SYMTAB and a second "__LINKEDIT" that the writer
// must leave alone, then some bytes standing for the linked contents.
struct MachOFixture {
    // Positions of the load commands: the header takes 32 bytes, a segment command without
    // sections 72 and LC_SYMTAB 24. That gives 104, 176 and 200, and the commands end at 272.
    static constexpr uint64_t kLinkedit = 32 + 72, kSymtab = kLinkedit + 72, kSecond = kSymtab + 24;
    static constexpr uint64_t kFileoff = 0x200, kStroff = 0x240, kVmsize = 0x1000;
    // 0x2A3 is kStroff + 0x63, so the string table ends with the file, and appended bytes directly
    // follow it. The nonzero filler makes stray writes visible.
    Bytes file = Bytes(0x2A3, 0x5C);

    // Writes a segment command with no sections and uses size for both the memory size at +32 and
    // the file size at +48, with the file offset at +40. The initial fill supplies the NULs after
    // the name.
    static void segment(Bytes& b, uint64_t at, const char* name, uint64_t fileoff, uint64_t size) {
        std::fill(b.begin() + at, b.begin() + at + 72, 0);
        put<uint32_t>(b, at, 0x19);
        put<uint32_t>(b, at + 4, 72);
        std::memcpy(b.data() + at + 8, name, std::strlen(name));
        put<uint64_t>(b, at + 32, size);
        put<uint64_t>(b, at + 40, fileoff);
        put<uint64_t>(b, at + 48, size);
    }

    MachOFixture() {
        std::fill(file.begin(), file.begin() + kSecond + 72, 0);
        put<uint32_t>(file, 0, 0xFEEDFACF);
        // The number of load commands; it must agree with the four written below.
        put<int32_t>(file, 16, 4);
        segment(file, 32, "__TEXT", 0, 0x200);
        segment(file, kLinkedit, "__LINKEDIT", kFileoff, kVmsize);
        put<uint32_t>(file, kSymtab, 2);
        put<uint32_t>(file, kSymtab + 4, 24);
        put<uint32_t>(file, kSymtab + 16, kStroff);
        put<uint32_t>(file, kSymtab + 20, 0x63);
        // Its offset of 0x7000 lies far outside the file. It shares its name with the first one,
        // so a writer that patched every match would be caught by the byte comparison.
        segment(file, kSecond, "__LINKEDIT", 0x7000, 0x10);
    }
};

TEST_F(PackerTest, MachOTrailerAndStretchedLinkedit) {
    MachOFixture stub;
    writeFile(path("brvm.bsh"), stub.file);
    const uint64_t S = stub.file.size();

    // 12 + 4 is a multiple of 16: no padding; 13 needs fifteen bytes.
    for (uint32_t length : {12u, 13u, 5000u}) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE("length " + std::to_string(length) + (debug ? " -dbg" : ""));
            Bytes image = imageOf(length);
            ASSERT_EQ(packMachOExecutable(path("brvm.bsh").c_str(), path("app").c_str(), image.data(), length, debug),
                      PACK_WRITTEN);
            Bytes out = readFile(path("app"));
            // P pads in front of the image so that image, padding and 4 more bytes fill a multiple
            // of 16. For 13 bytes P is 15, T is 32 and E is 675 + 32 = 707.
            const uint64_t P = (16 - (length + 4) % 16) % 16, T = length + 4 + P, E = S + T;
            // The length field has 8 bytes but T counts just 4 of them, so E, where the stretched
            // tables end, lies 4 bytes before the end of that field.
            ASSERT_EQ(out.size(), S + P + length + 8 + (debug ? 4 : 0));
            EXPECT_EQ(E, out.size() - (debug ? 8 : 4));

            // The reader's side: the length at end - 8, or end - 12 after "kdbg".
            uint64_t lengthAt = out.size() - (debug ? 12 : 8);
            // Compares two truth values, so the marker must be there with debug and must be absent
            // without it.
            EXPECT_EQ(std::string(out.end() - 4, out.end()) == "kdbg", debug);
            EXPECT_EQ(at<uint64_t>(out, lengthAt), length);
            EXPECT_EQ(Bytes(out.begin() + lengthAt - length, out.begin() + lengthAt), image);
            EXPECT_EQ(Bytes(out.begin() + S, out.begin() + S + P), Bytes(P, 0));

            EXPECT_EQ(at<uint64_t>(out, MachOFixture::kLinkedit + 48), E - MachOFixture::kFileoff);
            // T is rounded down to a whole 4096-byte page and one more page is added. A T of 16
            // gives 0x2000, and for the image of 5000 bytes T is 5008, which gives 0x3000.
            EXPECT_EQ(at<uint64_t>(out, MachOFixture::kLinkedit + 32),
                      MachOFixture::kVmsize + (T & ~uint64_t(0xFFF)) + 4096);
            // The string table is stretched over the appended bytes, up to the same end E as the
            // segment.
            EXPECT_EQ(at<uint32_t>(out, MachOFixture::kSymtab + 20), E - MachOFixture::kStroff);
            // Everything else of the stub is as it was.
            Bytes expected = stub.file;
            // The spans holding patched fields are taken from the output, so that the final
            // comparison covers the stub's bytes outside them, the second "__LINKEDIT" included.
            std::copy(out.begin() + MachOFixture::kLinkedit + 32, out.begin() + MachOFixture::kLinkedit + 56,
                      expected.begin() + MachOFixture::kLinkedit + 32);
            std::copy(out.begin() + MachOFixture::kSymtab + 20, out.begin() + MachOFixture::kSymtab + 24,
                      expected.begin() + MachOFixture::kSymtab + 20);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + S), expected);
        }
    }
}

TEST_F(PackerTest, MachOStubsWithoutThePatchableStructure) {
    struct Case {
        const char* what;
        Bytes stub;
    };
    std::vector<Case> cases;
    {
        MachOFixture f;
        put<int32_t>(f.file, 16, 0);
        cases.push_back({"no load commands", f.file});
    }
    {
        MachOFixture f;
        // Turns the command into one of another kind but leaves its size alone, so the walk over
        // the commands still reaches the second segment.
        put<uint32_t>(f.file, MachOFixture::kSymtab, 0x1B);
        cases.push_back({"no LC_SYMTAB", f.file});
    }
    {
        MachOFixture f;
        // One name becomes longer and the other shorter than "__LINKEDIT". Neither may match,
        // which rules out comparing by prefix in either direction.
        std::memcpy(f.file.data() + MachOFixture::kLinkedit + 8, "__LINKEDITX", 11);
        std::memcpy(f.file.data() + MachOFixture::kSecond + 8, "__LINKED", 9);
        cases.push_back({"no __LINKEDIT", f.file});
    }
    {
        MachOFixture f;
        // With LC_SYMTAB gone as well, a search cannot finish early on finding all it needs and
        // has to run on past the four real commands into the filler.
        put<int32_t>(f.file, 16, 1000);
        put<uint32_t>(f.file, MachOFixture::kSymtab, 0x1B);
        cases.push_back({"more commands than the file holds", f.file});
    }
    {
        MachOFixture f;
        // A walk that advances by the command's size would never leave the first command.
        put<int32_t>(f.file, 32 + 4, 0);
        cases.push_back({"a command of size 0", f.file});
    }
    cases.push_back({"shorter than the header", Bytes(20, 0)});
    Bytes whole = MachOFixture().file;
    // The cut leaves the kind and size of LC_SYMTAB readable but not the string table size at its
    // offset 20.
    cases.push_back({"the commands cut off", Bytes(whole.begin(), whole.begin() + MachOFixture::kSymtab + 10)});

    Bytes image = imageOf(8);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Mach-O packer takes a path instead of a buffer, so each stub has to go through a
        // file.
        writeFile(path("stub"), c.stub);
        EXPECT_EQ(packMachOExecutable(path("stub").c_str(), path("app").c_str(), image.data(), 8, false),
                  PACK_BAD_STUB);
        EXPECT_FALSE(exists("app"));
    }
    EXPECT_EQ(packMachOExecutable(path("none").c_str(), path("app").c_str(), image.data(), 8, false), PACK_NO_STUB);
    EXPECT_EQ(packElfExecutable(path("none").c_str(), path("app").c_str(), image.data(), 8, false), PACK_NO_STUB);
    // A good stub replaces the last bad one, so the failure that follows can come only from the
    // output path.
    writeFile(path("stub"), MachOFixture().file);
    EXPECT_EQ(packMachOExecutable(path("stub").c_str(), path("no-dir/app").c_str(), image.data(), 8, false),
              PACK_NO_OUTPUT);
}

// ---- choosing the stub -------------------------------------------------------

class BuildPlatformExecutableTest : public PackerTest {
protected:
    // No file is created under this name; the lookup needs it just for the directory in which the
    // stubs lie.
    std::string brask;
    void TearDown() override {
        // Removed before the base class runs, so the hook does not stay installed for later tests
        // if the cleanup fails.
        set_console_print_hook(nullptr);
        PackerTest::TearDown();
    }
    void SetUp() override {
        PackerTest::SetUp();
        // Sends the packer's messages to standard output, where build() captures them.
        set_console_print_hook(consoleStdoutPrint);
        brask = path("bin/brask");
        ASSERT_EQ(std::system(("mkdir -p " + path("bin/linux/x86_64") + " " + path("bin/darwin/x86_64")).c_str()), 0);
        Bytes elf = readFile(QUARN_ELF_STUB);
        writeFile(path("bin/linux/x86_64/brvl.bsh"), elf);
        writeFile(path("bin/linux/x86_64/brvld.bsh"), elf);
        // The release stub brvm.bsh is deliberately left out for macOS, so the tests can tell
        // which of the two names was looked up.
        writeFile(path("bin/darwin/x86_64/brvmd.bsh"), MachOFixture().file);
    }
    // Packs and answers what was printed.
    std::string build(const char* output, int targetOs, const char* arch, bool debug, int* result) {
        CompileOptions options;
        options.targetOs = targetOs;
        options.arch = arch;
        options.debuggable = debug;
        Bytes image = imageOf(40);
        testing::internal::CaptureStdout();
        *result = buildPlatformExecutable(brask.c_str(), image.data(), 40, nystl::nystring(output), options);
        // Text still in the stdio buffer has to reach the captured descriptor before the capture
        // is read.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    mode_t modeOf(const std::string& file) {
        // Zero-initialised, so a missing file yields mode 0 and fails the comparison with 0755.
        struct stat st{};
        stat(file.c_str(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(BuildPlatformExecutableTest, PacksWithTheStubOfTheTarget) {
    int result = 0;
    std::string elfApp = path("linux-app");
    EXPECT_EQ(build(elfApp.c_str(), TARGET_LINUX, "x86_64", false, &result), "已生成:" + elfApp + "\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(modeOf(elfApp), 0755u);

    // Only the debug shell exists for macOS: "-dbg" finds it and the trailer
    // ends in the marker.
    std::string mac = path("mac-app");
    EXPECT_EQ(build(mac.c_str(), TARGET_DARWIN, "x86_64", true, &result), "已生成:" + mac + "\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(modeOf(mac), 0755u);
    Bytes packed = readFile(mac);
    EXPECT_EQ(std::string(packed.end() - 4, packed.end()), "kdbg");
    // The 8-byte length stands in front of the 4-byte marker, hence 12 from the end.
    EXPECT_EQ(at<uint64_t>(packed, packed.size() - 12), 40u);
}

TEST_F(BuildPlatformExecutableTest, FailuresNameWhatIsMissing) {
    // Starts as 1, so the 0 expected below must have been written by the call.
    int result = 1;
    std::string out = path("app");
    EXPECT_EQ(build(out.c_str(), TARGET_LINUX, "x", false, &result),
              "未安装支持此处理器架构的外壳程序.\n" + path("bin/linux/x/brvl.bsh") + "\n生成失败\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(build(out.c_str(), TARGET_DARWIN, "x86_64", false, &result),
              "未安装支持此处理器架构的外壳程序.\n" + path("bin/darwin/x86_64/brvm.bsh") + "\n生成失败\n");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists("app"));

    // A stub without a ".vm" section is reported like a missing one.
    writeFile(path("bin/linux/x86_64/brvld.bsh"), Bytes(100, 0));
    EXPECT_EQ(build(out.c_str(), TARGET_LINUX, "x86_64", true, &result),
              "未安装支持此处理器架构的外壳程序.\n" + path("bin/linux/x86_64/brvld.bsh") + "\n生成失败\n");
    EXPECT_FALSE(exists("app"));

    std::string unwritable = path("no-such-dir/app");
    // Uses the release stub, which is still intact because only brvld.bsh was overwritten; the
    // failure is therefore that of the output.
    EXPECT_EQ(build(unwritable.c_str(), TARGET_LINUX, "x86_64", false, &result),
              "无法写入文件:" + unwritable + "\n生成失败\n");
    EXPECT_EQ(result, 0);
}

#ifdef QUARN_LINUX_SHELLS
// The Linux shells installed beside brask: packed by the same lookup as
// "-ce", each finds its image in ".vm" and runs it; a damaged image is
// refused, so the shell really read what the packer wrote.
TEST_F(PackerTest, LinuxShellsRunThePackedImage) {
    CompileOptions options;
    // The shells are looked up relative to the directory of the brask binary, here everything
    // before its last slash.
    const std::string brask = QUARN_BRASK_BIN, shellDir = brask.substr(0, brask.rfind('/'));
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "brvld" : "brvl");
        options.debuggable = debug;
        quarnvm::testimage::ProgramImageBuilder good;
        std::string out = path(debug ? "debug-app" : "app");
        set_console_print_hook(consoleStdoutPrint);
        testing::internal::CaptureStdout();
        int built = buildPlatformExecutable(QUARN_BRASK_BIN, good.b.data(), uint32_t(good.b.size()),
                                            nystl::nystring(out.c_str()), options);
        std::fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        // Reset before the assertion, since a failed ASSERT returns at once and would leave the
        // hook installed.
        set_console_print_hook(nullptr);
        ASSERT_EQ(built, 1) << printed;

        Bytes packed = readFile(out);
        auto sections = sectionsOf<Elf64_Ehdr, Elf64_Shdr>(packed);
        const ElfSection* vm = find(sections, ".vm");
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(vm->size, good.b.size());
        EXPECT_EQ(at<uint64_t>(packed, vm->offset), good.b.size());
        EXPECT_EQ(Bytes(packed.begin() + vm->offset + 32, packed.begin() + vm->offset + 32 + good.b.size()), good.b);
        EXPECT_EQ(std::string(packed.end() - 4, packed.end()) == "kdbg", debug);

        int status = -1;
        // The time limit turns a shell that hangs into a nonzero status instead of blocking the
        // test run.
        std::string output = run("timeout 20 " + out + " 2>&1", &status);
        // The shell found, loaded and ran its image: the main code is a
        // single exit, which leaves nothing in register 0.
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");

        quarnvm::testimage::ProgramImageBuilder damaged;
        // Overwrites a single word of an otherwise good image, so the refusal below depends on the
        // shell reading the packed contents.
        damaged.put32(damaged.nativeRecord, 77);
        std::string bad = path("damaged");
        std::string shell = shellDir + (debug ? "/linux/x86_64/brvld.bsh" : "/linux/x86_64/brvl.bsh");
        // Calls the ELF writer directly with the shell's path, so the test sets the execute
        // permission itself.
        ASSERT_EQ(packElfExecutable(shell.c_str(), bad.c_str(), damaged.b.data(), uint32_t(damaged.b.size()), debug),
                  PACK_WRITTEN);
        ASSERT_EQ(chmod(bad.c_str(), 0755), 0);
        output = run("timeout 20 " + bad + " 2>&1", &status);
        EXPECT_EQ(status, 1);
        // rfind with position 0 tests whether the output begins with this text; what follows the
        // prefix is left open.
        EXPECT_EQ(output.rfind("damaged program image: ", 0), 0u) << output;
    }
}
#endif

}  // namespace
