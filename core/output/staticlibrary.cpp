#include "staticlibrary.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "nylog.h"
#include "nysys.h"
#include "sourceprocessor.h"

using nystl::nystring;
using nystl::nyvector;

namespace {

constexpr char kLibraryMagic[3] = {'K', 'L', '!'};
// The longest file name a library may carry.
constexpr uint32_t kMaxLibraryName = 4096;

void appendU32(nystl::nyistream& stream, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    stream.write(b, 4);
}

uint32_t loadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads exactly n bytes (n may exceed one read call's reach); false when the
// stream ends first.
bool readExactly(nystl::nyistream& stream, void* buffer, uint64_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (n) {
        const uint32_t want = n > 0x40000000u ? 0x40000000u : uint32_t(n);
        const uint32_t got = stream.read(out, want);
        if (got == 0) return false;
        out += got;
        n -= got;
    }
    return true;
}

bool readU32(nystl::nyistream& stream, uint32_t& v) {
    uint8_t b[4];
    if (!readExactly(stream, b, 4)) return false;
    v = loadU32(b);
    return true;
}

// A bounds-checked view of one record: every read fails instead of passing
// the end of the payload.
struct RecordCursor {
    const uint8_t* p;
    uint64_t left;

    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = loadU32(p);
        p += 4;
        left -= 4;
        return true;
    }
    bool bytes(const uint8_t*& start, uint64_t n) {
        if (left < n) return false;
        start = p;
        p += n;
        left -= n;
        return true;
    }
};

}  // namespace

// ---- writing ---------------------------------------------------------------------------------

bool writeLibraryStringTable(LibraryWriter& writer, const nyvector<nystring>& names) {
    appendU32(writer.payload, uint32_t(names.size()));
    for (const nystring& name : names) {
        const uint32_t n = name.data ? uint32_t(name.length) : 0;
        appendU32(writer.payload, n);
        if (n) writer.payload.write(name.data, n);
    }
    return true;
}

bool writeLibraryNode(LibraryWriter& writer, nyvector<AstNode>& queue, const AstNode& node, int remaining) {
    nystl::nyByteStream& out = writer.payload;
    const uint32_t position = uint32_t(out.dataSize);
    const uint32_t number = uint32_t(writer.nodeOffsets.size());
    nyAbstractNode* n = node.get();
    n->setLibraryIndex(number);
    // The first number of the next level.
    const uint32_t base = uint32_t(remaining) + number + 1;

    appendU32(out, n->type);
    const uint32_t textLength = n->text.data() ? uint32_t(n->text.length) : 0;
    appendU32(out, textLength);
    if (textLength) out.write(n->text.data(), textLength);
    appendU32(out, n->flags);
    appendU32(out, uint32_t(n->fileIndex));
    appendU32(out, n->line);
    appendU32(out, n->column);
    appendU32(out, number);

    nyvector<uint32_t> numbers;
    for (const AstNodeList* list : {&n->children, &n->extra}) {
        appendU32(out, uint32_t(list->size()));
        for (const AstNode& entry : *list) {
            numbers.push_back(base + uint32_t(queue.size()));
            queue.push_back(entry);
        }
    }
    appendU32(out, uint32_t(numbers.size()));
    for (uint32_t v : numbers) appendU32(out, v);
    writer.nodeOffsets.push_back(position);
    return true;
}

bool writeLibraryTree(LibraryWriter& writer, const AstNode& root) {
    nyvector<AstNode> current;
    writeLibraryNode(writer, current, root, 0);
    // Empty entries are written through one placeholder node: type 62, no
    // text, every number 0, no children.
    AstNode placeholder = nyAbstractNode::make(kLibraryEmptySlot, 0, 0, 0);
    while (!current.empty()) {
        nyvector<AstNode> next;
        const uint64_t count = current.size();
        for (uint64_t i = 0; i < count; ++i) {
            const AstNode& entry = current[i].empty() ? placeholder : current[i];
            writeLibraryNode(writer, next, entry, int(count - 1 - i));
        }
        current.swap(next);
    }
    return true;
}

namespace {

// The library of the option set's input files, as the five pieces of the
// file handed to emit in order; false when parsing failed.
template <typename Emit>
bool buildLibrary(const CompileOptions& options, Emit emit) {
    SourceRegistry registry;
    bool built = false;
    {
        nySourceProcessor processor;
        if (processor.parseSources(&registry, options.inputFiles) == 0) {
            LibraryWriter writer;
            writeLibraryStringTable(writer, registry.paths);
            if (registry.programRoot) writeLibraryTree(writer, registry.programRoot);
            const uint32_t count = uint32_t(writer.nodeOffsets.size());
            uint8_t word[4];
            auto le = [&word](uint32_t v) {
                for (int i = 0; i < 4; ++i) word[i] = uint8_t(v >> (8 * i));
                return word;
            };
            emit(kLibraryMagic, 3);
            emit(le(count), 4);
            nystl::nyByteStream offsets;
            for (uint32_t v : writer.nodeOffsets) appendU32(offsets, v);
            emit(offsets.data, offsets.dataSize);
            emit(le(uint32_t(writer.payload.dataSize)), 4);
            emit(writer.payload.data, writer.payload.dataSize);
            compilerConsolePrint("正在生成静态库...\n");
            std::fflush(stdout);
            built = true;
        }
    }
    // The trees go with the registry's root; nothing else of the build holds them.
    registry.programRoot.release();
    return built;
}

}  // namespace

bool writeLibraryToBuffer(const CompileOptions& options, nystl::nyByteStream& target) {
    return buildLibrary(options, [&target](const void* bytes, uint64_t n) {
        if (n) target.write(bytes, uint32_t(n));
    });
}

bool writeLibraryToStream(const CompileOptions& options, nystl::nyistream& target) {
    return buildLibrary(options, [&target](const void* bytes, uint64_t n) {
        if (n) target.write(bytes, uint32_t(n));
    });
}

// ---- reading ---------------------------------------------------------------------------------

bool readLibraryStringTable(LibraryReader& reader, SourceRegistry& registry, nystl::nyistream& source,
                            uint64_t limit, uint64_t& consumed) {
    consumed = 0;
    uint32_t raw;
    if (limit < 4 || !readU32(source, raw)) return false;
    consumed = 4;
    const int32_t count = int32_t(raw);
    if (count <= 0) return true;
    // Every entry takes at least its length word.
    if (uint64_t(count) > (limit - consumed) / 4) return false;
    char name[kMaxLibraryName + 1];
    for (int32_t k = 0; k < count; ++k) {
        uint32_t length;
        if (limit - consumed < 4 || !readU32(source, length)) return false;
        consumed += 4;
        if (length > kMaxLibraryName || length > limit - consumed) return false;
        if (!readExactly(source, name, length)) return false;
        consumed += length;
        // The registry keys paths as C strings: a NUL inside cannot be one.
        if (std::memchr(name, 0, length)) return false;
        name[length] = 0;
        const int32_t index = int32_t(registry.add(name, nullptr));
        reader.fileIndexMap.insert({k, index}, true);
    }
    return true;
}

bool LibraryReader::readRecord(AstNode& out, int32_t index, AstRole role, bool& empty, const AstShape*& shape,
                               AstRole& extras) {
    out.reset();
    empty = true;
    shape = nullptr;
    extras = ROLE_NONE;
    if (index < 0 || uint64_t(index) >= nodeOffsets.size()) return astRoleTakesEmpty(role);
    // Each record belongs to one place in the tree: a record named twice
    // would let a small file describe an exponentially large tree.
    if (visited_.size() != nodeOffsets.size()) visited_.assign(nodeOffsets.size(), 0);
    if (visited_[uint64_t(index)]) return false;
    visited_[uint64_t(index)] = 1;

    const uint32_t first = nodeOffsets[0];
    const uint32_t offset = nodeOffsets[uint64_t(index)];
    if (offset < first || offset - first >= payload.size()) return false;
    const uint64_t pos = offset - first;
    RecordCursor r{payload.data() + pos, payload.size() - pos};

    uint32_t type;
    if (!r.u32(type)) return false;
    if (type == kLibraryEmptySlot) return astRoleTakesEmpty(role);
    // A node of a type the front end never puts where it stands cannot come
    // from a library it wrote.
    shape = astShapeIn(role, type);
    if (!shape) return false;
    uint32_t textLength, flags, file, line, column, ownIndex, childCount, extraCount, indexCount;
    const uint8_t* text = nullptr;
    if (!r.u32(textLength) || !r.bytes(text, textLength)) return false;
    if (!r.u32(flags) || !r.u32(file) || !r.u32(line) || !r.u32(column) || !r.u32(ownIndex)) return false;
    if (ownIndex != uint32_t(index)) return false;
    // Analysis state is never written: a library holds trees as parsed.
    if (flags & ~kAstParserFlags) return false;
    if (!r.u32(childCount) || !r.u32(extraCount) || !r.u32(indexCount)) return false;
    if (uint64_t(childCount) + extraCount != indexCount || uint64_t(indexCount) * 4 > r.left) return false;
    if (!astCountsFit(role, *shape, childCount, extraCount, extras)) return false;

    int32_t fileIndex = 0;
    if (auto* mapped = fileIndexMap.find(int32_t(file))) fileIndex = mapped->element.value;
    else fileIndexMap.insert({int32_t(file), 0});

    AstNode node = nyAbstractNode::make(type, fileIndex, line, column);
    nyAbstractNode* n = node.get();
    if (textLength) n->text.assign_bytes(reinterpret_cast<const char*>(text), textLength);
    n->flags = flags;
    n->setLibraryIndex(ownIndex);
    n->fromLibrary = 1;
    n->setLibraryId(libraryNumber);
    for (uint32_t i = 0; i < indexCount; ++i) {
        uint32_t child;
        r.u32(child);
        // A child always lies further on than its parent: no cycles.
        if (int32_t(child) <= index) return false;
        (i < childCount ? n->childIndices() : n->extraIndices()).push_back(int32_t(child));
    }
    out = std::move(node);
    empty = false;
    return true;
}

bool LibraryReader::readNode(AstNode& out, int32_t index, AstRole role) {
    // Each read of a tree may name every record once.
    visited_.assign(nodeOffsets.size(), 0);
    bool empty;
    const AstShape* shape;
    AstRole extras;
    if (!readRecord(out, index, role, empty, shape, extras)) {
        out.reset();
        return false;
    }
    if (empty) return true;
    if (!readChildren(out, shape, extras)) {
        out.reset();
        return false;
    }
    return true;
}

bool LibraryReader::readChildren(AstNode& node, const AstShape* shape, AstRole extras) {
    // Depth first like a recursive walk, but on a stack of our own: a deep
    // tree costs heap, not native stack.
    struct Pending {
        nyAbstractNode* node;
        const AstShape* shape;
        AstRole extras;  // the role of the node's extra entries
        uint64_t next;  // entries of both index lists consumed so far
    };
    std::vector<Pending> stack;
    std::vector<AstNode> held;  // keeps the nodes on the stack alive
    stack.push_back({node.get(), shape, extras, 0});
    held.push_back(node);
    bool ok = true;
    while (!stack.empty()) {
        Pending& top = stack.back();
        nyAbstractNode* parent = top.node;
        if (!parent->hasLibraryIndices) {
            stack.pop_back();
            held.pop_back();
            continue;
        }
        AstLibraryIndices& lists = parent->libraryIndices();
        const uint64_t childCount = lists.children.size();
        if (!ok || top.next >= childCount + lists.extra.size()) {
            parent->dropLibraryIndices();
            stack.pop_back();
            held.pop_back();
            continue;
        }
        const bool inChildren = top.next < childCount;
        const int32_t index = inChildren ? lists.children[top.next] : lists.extra[top.next - childCount];
        // An extra entry is an item of a list: never an empty one.
        const AstRole role = inChildren ? astChildRole(*top.shape, top.next, childCount) : top.extras;
        ++top.next;
        AstNode child;
        bool empty;
        const AstShape* childShape;
        AstRole childExtras;
        if (!readRecord(child, index, role, empty, childShape, childExtras) || (empty && !inChildren)) {
            ok = false;
            continue;
        }
        (inChildren ? parent->children : parent->extra).push_back(child);
        if (!empty && child->hasLibraryIndices) {
            stack.push_back({child.get(), childShape, childExtras, 0});
            held.push_back(child);
        }
    }
    return ok;
}

LibraryReadResult readLibraryFile(nystl::nyistream& file, int64_t fileSize, SourceRegistry& registry, AstNode& root,
                                  uint16_t libraryNumber) {
    root.reset();
    LibraryReader reader;
    reader.libraryNumber = libraryNumber;
    char magic[3];
    if (fileSize < 3 || !readExactly(file, magic, 3) || std::memcmp(magic, kLibraryMagic, 3) != 0)
        return LibraryReadResult::BadFile;
    uint64_t left = uint64_t(fileSize) - 3;
    uint32_t count;
    if (left < 4 || !readU32(file, count)) return LibraryReadResult::BadFile;
    left -= 4;
    // The offsets and the payload length must fit the file before anything
    // is allocated for them.
    if (int32_t(count) < 0 || uint64_t(count) * 4 + 4 > left) return LibraryReadResult::BadFile;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        if (!readU32(file, offset)) return LibraryReadResult::BadFile;
        reader.nodeOffsets.push_back(offset);
    }
    left -= uint64_t(count) * 4;
    uint32_t payloadLength;
    if (!readU32(file, payloadLength)) return LibraryReadResult::BadFile;
    left -= 4;
    // Nothing follows the payload.
    if (payloadLength != left) return LibraryReadResult::BadFile;

    uint64_t tableSize = 0;
    if (!readLibraryStringTable(reader, registry, file, payloadLength, tableSize)) return LibraryReadResult::BadFile;
    // The first record follows the string table directly.
    if (count && reader.nodeOffsets[0] != tableSize) return LibraryReadResult::BadFile;
    const uint64_t records = payloadLength - tableSize;
    reader.payload.assign(records, 0);
    if (records && !readExactly(file, reader.payload.data(), records)) return LibraryReadResult::BadFile;

    return reader.readNode(root, 0) ? LibraryReadResult::Loaded : LibraryReadResult::BadFile;
}

// ---- loading ---------------------------------------------------------------------------------

nystring findLibraryFile(const nystring& name, const nyvector<nystring>& directories) {
    if (nystl::file_exists(name.c_str())) return name;
    for (const nystring& directory : directories) {
        nystring candidate = joinUnderRoot(directory, name.c_str());
        if (nystl::file_exists(candidate.c_str())) return candidate;
    }
    return nystring();
}

bool loadLibraries(SourceRegistry& registry, const CompileOptions& options) {
    auto fail = [](const char* format, const nystring& argument) {
        nystring message;
        message.format(format, argument.c_str());
        compilerConsolePrint(message.c_str());
        return false;
    };
    for (const nystring& name : options.libraries) {
        nystring path = findLibraryFile(name, options.libraryPaths);
        if (path.length == 0) return fail("找不到文件: %s\n", name);
        nystl::nyFileInputStream file(path);
        if (!file.open()) return fail("不能打开文件: %s\n", path);
        AstNode root;
        const LibraryReadResult result = readLibraryFile(file, file.size(), registry, root, 0);
        file.close();
        if (result != LibraryReadResult::Loaded) return fail("损坏的静态库文件: %s\n", path);
        if (!registry.programRoot) registry.programRoot = root;
        else registry.programRoot->extra.push_back(root);
    }
    return true;
}
