// Static libraries (".brl"): the parsed, not yet analysed syntax trees of a
// set of source files with the names of those files, written by the library
// build and rebuilt by every build that names the library with "-lib".
//
// File (little-endian, u32 = unsigned 32 bits, no gaps):
//   "KL!"  u32 N  N x u32 record offsets  u32 L  L bytes of payload
// The payload is the string table (u32 count, then per name u32 length and
// the bytes) followed by N node records in index order; offsets count from
// the payload's first byte, so offset 0 is the string table's size.  Node
// record: u32 type (62: an empty child slot), u32 text length, the text,
// u32 flags, file (an entry of the string table), line, column, the record's
// own index, u32 child count, u32 extra count, u32 their sum, then the
// record index of every children entry and every extra entry.  Records are
// numbered breadth-first from the program root, so a child's number is
// always greater than its parent's; a node reached along two paths is
// written twice.
#pragma once

#include <cstdint>
#include <vector>

#include "astnode.h"
#include "astshape.h"
#include "compileoptions.h"
#include "nyrbtree.h"
#include "nystream.h"
#include "nystring.h"
#include "nyvector.h"

class SourceRegistry;

inline constexpr uint32_t kLibraryEmptySlot = 62;

// The state of one write: the payload, appended to only, and the offset of
// every node record written so far.
struct LibraryWriter {
    nystl::nyByteStream payload;
    nystl::nyvector<uint32_t> nodeOffsets;
};

// Appends the string table: the names in order.  Always true.
bool writeLibraryStringTable(LibraryWriter& writer, const nystl::nyvector<nystl::nystring>& names);
// Appends the records of the whole tree below root (which must hold a node),
// level by level.  Always true.
bool writeLibraryTree(LibraryWriter& writer, const AstNode& root);
// Appends the record of one node, numbering its entries from the first
// number of the next level (remaining: the nodes of this level still to come
// after it) and queueing them.  Always true.
bool writeLibraryNode(LibraryWriter& writer, nystl::nyvector<AstNode>& queue, const AstNode& node, int remaining);

// Parses the option set's input files and appends the whole library file to
// the target.  False, with the target untouched, when parsing failed (the
// parser has reported why).
bool writeLibraryToBuffer(const CompileOptions& options, nystl::nyByteStream& target);
bool writeLibraryToStream(const CompileOptions& options, nystl::nyistream& target);

// The state of one read.  Nothing in the file is trusted: every count,
// length and offset is checked against the bytes that are really there, a
// child must have a greater number than its parent and be named only once,
// and the tree is rebuilt without recursion.
class LibraryReader {
public:
    // The node records: the payload after the string table.
    std::vector<uint8_t> payload;
    nystl::nyvector<uint32_t> nodeOffsets;
    // Library file index -> registry file index.
    nystl::nyrbtree<nystl::nymapitem<int32_t, int32_t>> fileIndexMap;
    // Copied into every rebuilt node.
    uint16_t libraryNumber = 0;

    LibraryReader() = default;
    LibraryReader(const LibraryReader&) = delete;
    LibraryReader& operator=(const LibraryReader&) = delete;

    // Rebuilds record index with its whole subtree into out, a tree of the
    // role (a library's root: a file node); every read starts afresh, so the
    // same record may be read again later.  An index outside 0..N-1 and a
    // record of type 62 give an empty out and true; false for a corrupt file
    // (out is then empty too), and for any tree the front end could not have
    // built: a node where the parser never puts its type, or with more or
    // fewer children or list entries than the parser gives it.
    bool readNode(AstNode& out, int32_t index, AstRole role = ROLE_ROOT);

private:
    // The node of one record with its index lists filled; false when the
    // record is corrupt or its node cannot stand in the role (the shape of
    // the node goes to shape, the role of its extra entries to extras).
    // visited guards against a record named twice.
    bool readRecord(AstNode& out, int32_t index, AstRole role, bool& empty, const AstShape*& shape,
                    AstRole& extras);
    // Rebuilds the children of a node just read from its library index
    // lists; false for a corrupt file.
    bool readChildren(AstNode& node, const AstShape* shape, AstRole extras);
    std::vector<uint8_t> visited_;
};

// Reads the string table from the source and maps every library file index
// to a registry index, registering the names the registry does not hold.
// consumed: the table's size in bytes.  False when the table runs past
// limit bytes or holds a name that cannot be a path.
bool readLibraryStringTable(LibraryReader& reader, SourceRegistry& registry, nystl::nyistream& source,
                            uint64_t limit, uint64_t& consumed);

// Outcome of reading one library file.
enum class LibraryReadResult { Loaded, BadFile };

// Reads a whole library file of fileSize bytes from the stream into root
// (empty for a library without nodes), registering its file names.
LibraryReadResult readLibraryFile(nystl::nyistream& file, int64_t fileSize, SourceRegistry& registry,
                                  AstNode& root, uint16_t libraryNumber);

// Loads every "-lib" library, in order, into the registry: the first root
// becomes the program root when there is none, every other root joins the
// program root's extra list.  False, after its message, at the first library
// that is missing, cannot be opened or is corrupt.
bool loadLibraries(SourceRegistry& registry, const CompileOptions& options);

// The path under which a "-lib" name is found: the name itself, then under
// each "-libpath" directory in order; empty when none exists.
nystl::nystring findLibraryFile(const nystl::nystring& name, const nystl::nyvector<nystl::nystring>& directories);
