// Syntax-tree nodes and their handles.
//
// Every node lives in one slot of the process-wide node slabs and is owned
// only through AstNode handles; counts are plain integers (the compiler core
// is single-threaded). Every node made by make() or clone() is live until it
// is released, so the end of a build can break the cycles that child lists
// may form (breakCycles) and hand every slot back at once (releaseAll).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "nyrbtree.h"
#include "nysanitizer.h"
#include "nystring.h"
#include "nyvector.h"

class nyAbstractNode;
class IRObject;
class ClassObject;

// Type codes of syntax nodes. Codes 21, 22, 24, 28 and 30 are never produced.
enum AstNodeType : uint32_t {
    NODE_NAME = 8,
    NODE_STRING = 9,
    NODE_CHAR = 10,
    NODE_ARRAY_LITERAL = 11,
    NODE_INTEGER = 12,
    NODE_FLOAT = 13,
    NODE_IF = 14,
    NODE_CONDITIONAL = 15,
    NODE_FOR = 16,
    NODE_CAST = 17,
    NODE_VARIABLE = 18,
    NODE_DECLARE = 19,
    NODE_FILE = 20,
    NODE_METHOD = 23,
    NODE_OPERATOR_METHOD = 25,
    NODE_NATIVE_FUNCTION = 27,
    NODE_USING = 29,
    NODE_CLASS = 31,
    NODE_ANONYMOUS_CLASS = 33,
    NODE_TEMPLATE_CLASS = 34,
    NODE_WHILE = 36,
    NODE_CALL = 38,
    NODE_EXPRESSION = 40,
    NODE_TEMPLATE_TYPE = 42,
    NODE_TRY = 43,
    NODE_CATCH_LIST = 44,
    NODE_CATCH = 45,
    NODE_BOOLEAN = 47,
    NODE_BREAK = 48,
    NODE_CONTINUE = 49,
    NODE_RETURN = 50,
    NODE_THROW = 51,
    NODE_ARRAY = 52,
    NODE_LIST = 53,
    NODE_SWITCH = 55,
    NODE_CASE = 56,
    NODE_DO = 58,
    NODE_EMPTY = 61,
    NODE_BLOCK = 63,
    NODE_NATIVE_IMPORT = 64,
    NODE_SYNCHRONIZED = 66,
    NODE_SYNCHRONIZED_READ = 67,
    NODE_SYNCHRONIZED_WRITE = 68,
    NODE_NATIVE_IMPORT_DYNAMIC = 84,
};

// The name of a node type ("NODE_CALL"), or null for a code that names none.
const char* astNodeTypeName(uint32_t type);

// Bits of nyAbstractNode::flags. Bits 0-3, 23, 28 and 29 describe the source
// and survive every copy; bits 25-27 are analysis state.
enum AstNodeFlag : uint32_t {
    FLAG_STATIC = 0x1,
    FLAG_NEW = 0x2,
    FLAG_FINAL = 0x4,  // "final" on classes and methods, "const" on variables
    FLAG_OVERRIDE = 0x8,
    FLAG_DEFAULT_CASE = 0x800000,
    FLAG_DECLARED = 0x2000000,
    FLAG_IN_PROGRESS = 0x4000000,
    FLAG_RESERVED_27 = 0x8000000,
    FLAG_BODILESS = 0x10000000,  // method without body; on a class node: a package
    FLAG_INTERFACE = 0x20000000,
};

// Mask that clears the analysis bits 25-27 on the root of a template copy.
constexpr uint32_t FLAG_SOURCE_MASK = 0xF1FFFFFFu;

// A handle: holds one reference to a node, or nothing.
class AstNode {
public:
    nyAbstractNode* node = nullptr;

    AstNode() = default;
    explicit AstNode(nyAbstractNode* n);
    AstNode(const AstNode& o);
    AstNode(AstNode&& o) noexcept : node(o.node) { o.node = nullptr; }
    // Not virtual: a handle is one pointer, so child lists cost 8 bytes an
    // entry; nothing is ever deleted through a base-class pointer.
    ~AstNode() { reset(); }

    AstNode& operator=(const AstNode& o) {
        assign(o.node);
        return *this;
    }
    AstNode& operator=(AstNode&& o) noexcept {
        if (this != &o) {
            nyAbstractNode* n = o.node;
            o.node = nullptr;
            reset();
            node = n;
        }
        return *this;
    }

    // References the new node first, then lets go of the old one.
    void assign(nyAbstractNode* n);
    // Drops this handle's reference; the node is released with its last one.
    void reset();
    void release() { reset(); }

    bool empty() const { return node == nullptr; }
    nyAbstractNode* operator->() const { return node; }
    nyAbstractNode* get() const { return node; }
    explicit operator bool() const { return node != nullptr; }

    // Numeric value of the node's text (0 for an empty handle).
    int64_t integerValue() const;
    double floatValue() const;
};

// The handle class of child lists and of most stored handles.
template <typename N>
class _KNode : public AstNode {
public:
    using AstNode::AstNode;
    _KNode() = default;
    _KNode(const AstNode& o) : AstNode(o) {}
};

// Blocks of child lists and of short node texts. Most lists hold one to a
// few handles, and most texts are a few bytes, which the general heap would
// round up to its smallest chunk; blocks of up to kMaxPooledBytes come from
// free lists by exact size instead, carved from slabs that stay for the life
// of the process and are reused.
struct AstListBlocks {
    static constexpr uint64_t kMaxPooledBytes = 64;
    // A block taken from its free list or carved from the current slab
    // stays inline (a parse carves most of its blocks new); a new slab, and
    // every block of another size, is a call.
    static void* allocate(uint64_t bytes) {
#if !defined(NY_ADDRESS_CHECKED)
        if (bytes - 1 < kMaxPooledBytes) {
            void*& head = freeBlocks_[(bytes + 7) / 8];
            if (void* block = head) {
                head = *static_cast<void**>(block);
                return block;
            }
            const uint64_t size = (bytes + 7) & ~uint64_t(7);
            if (uint64_t(slabEnd_ - slabNext_) >= size) {
                void* block = slabNext_;
                slabNext_ += size;
                return block;
            }
        }
#endif
        return allocateSlow(bytes);
    }
    static void release(void* block, uint64_t bytes) noexcept {
#if !defined(NY_ADDRESS_CHECKED)
        if (bytes - 1 < kMaxPooledBytes) {
            void*& head = freeBlocks_[(bytes + 7) / 8];
            *static_cast<void**>(block) = head;
            head = block;
            return;
        }
#endif
        releaseSlow(block, bytes);
    }

private:
    static void* allocateSlow(uint64_t bytes);
    static void releaseSlow(void* block, uint64_t bytes) noexcept;
#if !defined(NY_ADDRESS_CHECKED)
    // Free blocks by size in 8-byte steps (index bytes / 8), linked through
    // their first word.
    static inline void* freeBlocks_[kMaxPooledBytes / 8 + 1] = {};
    // The rest of the slab new blocks are cut from.
    static inline char* slabNext_ = nullptr;
    static inline char* slabEnd_ = nullptr;
#endif
};

namespace astdetail {

// Copies n < 8 bytes with loads and stores that may overlap.
inline void copyShortBytes(char* to, const char* from, uint64_t n) {
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        const char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

// Copies n bytes: short texts (names, operators, numbers) with a few loads
// and stores that may overlap, instead of a library call.
inline void copyBytes(char* to, const char* from, uint64_t n) {
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(to, from, size_t(n));
            return;
        }
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else {
        copyShortBytes(to, from, n);
    }
}

}  // namespace astdetail

// A node's list of handles in one word (two lists per node): the handles
// lie in a block from AstListBlocks that starts with their count and
// capacity, and an empty list that never held any has no block.  Appending
// to a full list grows it to 2 * count + 1 handles, a copy is made at
// exactly the source's count, and handles travel between blocks as bytes
// (a handle is one pointer, nothing points at it).  A borrowed list
// (borrow) holds the lender's handles in a block of its own, marked as
// borrowed: it destroys them like its own when cleared, and forget_or_clear
// only forgets them, leaving the lender's references as they were.
class AstNodeList {
public:
    AstNodeList() = default;
    AstNodeList(const AstNodeList& other) { copyFrom(other); }
    AstNodeList(AstNodeList&& other) noexcept : items_(other.items_) { other.items_ = nullptr; }
    AstNodeList& operator=(const AstNodeList& other) {
        if (this != &other) {
            AstNodeList copy(other);
            swap(copy);
        }
        return *this;
    }
    AstNodeList& operator=(AstNodeList&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ~AstNodeList() { clear(); }

    uint64_t size() const noexcept { return items_ ? header()->count : 0; }
    bool empty() const noexcept { return size() == 0; }
    // The handles; null for a list without a block.
    AstNode* data() noexcept { return items_; }
    const AstNode* data() const noexcept { return items_; }
    AstNode* begin() noexcept { return items_; }
    AstNode* end() noexcept { return items_ + size(); }
    const AstNode* begin() const noexcept { return items_; }
    const AstNode* end() const noexcept { return items_ + size(); }
    AstNode& operator[](uint64_t i) noexcept { return items_[i]; }
    const AstNode& operator[](uint64_t i) const noexcept { return items_[i]; }
    AstNode& back() noexcept { return items_[size() - 1]; }

    void push_back(const AstNode& element) {
        const uint64_t n = size();
        if (!items_ || n == header()->capacity) {
            // The new handle is counted before the old block goes, so
            // appending one of the list's own handles reads a live one.
            AstNode added(element);
            grow(2 * n + 1);
            new (items_ + n) AstNode(std::move(added));
        } else {
            new (items_ + n) AstNode(element);
        }
        ++header()->count;
    }
    void push_back(AstNode&& element) {
        const uint64_t n = size();
        if (!items_ || n == header()->capacity) {
            nyAbstractNode* taken = element.node;
            element.node = nullptr;
            grow(2 * n + 1);
            new (items_ + n) AstNode();
            items_[n].node = taken;
        } else {
            new (items_ + n) AstNode(std::move(element));
        }
        ++header()->count;
    }

    // Room for at least n handles, so that appending up to n allocates
    // nothing more.
    void reserve(uint64_t n) {
        if (items_ && n <= header()->capacity && !isBorrowed()) return;
        if (n < size()) n = size();
        grow(n);
    }

    // Destroys every handle and frees the block; the list is empty after.
    void clear() noexcept {
        if (!items_) return;
        const uint64_t n = header()->count;
        for (uint64_t i = 0; i < n; ++i) items_[i].~AstNode();
        freeBlock();
    }

    // Empties the list without touching a lender's references: a borrowed
    // list is only forgotten, an owned one is cleared.
    void forget_or_clear() noexcept {
        if (isBorrowed()) freeBlock();
        else clear();
    }

    // The handles are left as they are (their references already dropped
    // elsewhere) and the list counts none; the block stays for clear().
    void forget_entries() noexcept {
        if (items_) header()->count = 0;
    }

    // Takes over n handles that live in someone else's storage: they are
    // destroyed with the list's own when it is cleared, and only forgotten
    // by forget_or_clear.
    void borrow(AstNode* lent, uint64_t n) {
        clear();
        if (!n) return;
        grow(n);
        std::memcpy(static_cast<void*>(items_), static_cast<const void*>(lent), size_t(n) * sizeof(AstNode));
        header()->count = uint32_t(n);
        header()->capacity |= kBorrowed;
    }
    bool is_borrowed() const noexcept { return isBorrowed(); }

    void swap(AstNodeList& other) noexcept {
        AstNode* t = items_;
        items_ = other.items_;
        other.items_ = t;
    }

private:
    struct Header {
        uint32_t count;
        uint32_t capacity;  // kBorrowed marks a borrowed list
    };
    static constexpr uint32_t kBorrowed = 0x80000000u;

    Header* header() const noexcept { return reinterpret_cast<Header*>(items_) - 1; }
    bool isBorrowed() const noexcept { return items_ && (header()->capacity & kBorrowed); }
    static uint64_t blockBytes(uint64_t capacity) { return sizeof(Header) + capacity * sizeof(AstNode); }

    // Moves the handles into a new block of `capacity` (at least the count).
    void grow(uint64_t capacity) {
        if (capacity >= kBorrowed) throw std::bad_alloc();
        Header* block = static_cast<Header*>(AstListBlocks::allocate(blockBytes(capacity)));
        const uint64_t n = size();
        block->count = uint32_t(n);
        block->capacity = uint32_t(capacity);
        AstNode* items = reinterpret_cast<AstNode*>(block + 1);
        if (n) std::memcpy(static_cast<void*>(items), static_cast<const void*>(items_), size_t(n) * sizeof(AstNode));
        if (items_) AstListBlocks::release(header(), blockBytes(header()->capacity & ~kBorrowed));
        items_ = items;
    }
    void freeBlock() noexcept {
        AstListBlocks::release(header(), blockBytes(header()->capacity & ~kBorrowed));
        items_ = nullptr;
    }
    void copyFrom(const AstNodeList& other) {
        const uint64_t n = other.size();
        if (!n) return;
        grow(n);
        for (uint64_t i = 0; i < n; ++i) new (items_ + i) AstNode(other.items_[i]);
        header()->count = uint32_t(n);
    }

    AstNode* items_ = nullptr;  // just past the block's header
};

// A node's text: its bytes and a NUL, in the text itself for up to
// kInlineMost bytes (operators, keywords, numbers, short names: most
// texts), else in a block of exactly that size (a block of the list-block
// pool up to AstListBlocks::kMaxPooledBytes, the heap beyond); nothing at all
// for "". Twelve bytes in the node (eight of bytes or a pointer, and a
// 32-bit length) instead of a whole string. Reads go through data/length/c_str() as with a string; code
// that wants a string by reference gets one through str() (or the implicit
// conversion), a view kept aside only for the texts asked for that way.
class AstText {
public:
    static constexpr uint32_t kInlineMost = 7;

private:
    union {
        char* block_ = nullptr;       // a text over kInlineMost bytes; null for ""
        char inline_[kInlineMost + 1];  // a text of 1..kInlineMost bytes and its NUL
    };

public:
    uint32_t length = 0;

    // Provided, not defaulted, so that a const empty text may be declared.
    AstText() noexcept {}
    AstText(const AstText& o) { assign_bytes(o.data(), o.length); }
    AstText& operator=(const AstText& o) {
        if (this != &o) assign_bytes(o.data(), o.length);
        return *this;
    }
    AstText& operator=(const char* s) {
        set_cstr(s);
        return *this;
    }
    ~AstText() {
        if (viewCount_) dropView();
        if (length > kInlineMost) releaseBlock(block_, length);
    }

    // The bytes, followed by a NUL; null for "". Bytes held in the text
    // itself move with nothing: a node never changes its slot.
    const char* data() const { return length - 1 < kInlineMost ? inline_ : block_; }
    const char* c_str() const { return length ? data() : ""; }
    bool empty() const { return length == 0; }
    bool equals_cstr(const char* s) const;

    // The text as a string that borrows these bytes. It stays valid, and
    // follows every change of the text, for as long as the text exists.
    const nystl::nystring& str() const;
    operator const nystl::nystring&() const { return str(); }

    // Each change puts the new text in place or into a block of its exact
    // size.
    void assign_bytes(const char* s, uint64_t n) {
        if (!length && !viewCount_) {
            // Nothing to let go of and no view to follow: most texts are set
            // once, on a node just made.
            if (n > kInlineMost) {
                char* block = allocateBlock(n);
                astdetail::copyBytes(block, s, n);
                block[n] = 0;
                block_ = block;
                length = uint32_t(n);
            } else if (n) {
                char bytes[kInlineMost + 1] = {};
                astdetail::copyShortBytes(bytes, s, n);
                std::memcpy(inline_, bytes, sizeof bytes);
                length = uint32_t(n);
            }
            return;
        }
        replace(s, n, nullptr, 0);
    }
    void set_cstr(const char* s) { assign_bytes(s, s ? std::strlen(s) : 0); }
    void assign(const nystl::nystring& s) { assign_bytes(s.data, s.data ? s.length : 0); }
    void assign(const AstText& s) {
        if (this != &s) assign_bytes(s.data(), s.length);
    }
    void append_len(const char* s, uint64_t n);
    void prepend(const char* s, uint64_t n);
    // The text becomes the formatted output (the string formatting engine).
    void format(const char* fmt, ...);
    void clear() { assign_bytes(nullptr, 0); }

    // Gives back the room of views dropped since the table was largest (a
    // parse asks for many views of texts that do not outlive it).
    static void shrinkViewTable();

private:
    // The block of a text of n bytes and its NUL.
    static uint64_t blockBytes(uint64_t n) {
        return n + 1 <= AstListBlocks::kMaxPooledBytes ? (n + 1 + 7) & ~uint64_t(7) : n + 1;
    }
    static char* allocateBlock(uint64_t n) { return static_cast<char*>(AstListBlocks::allocate(blockBytes(n))); }
    static void releaseBlock(char* block, uint64_t n) noexcept { AstListBlocks::release(block, blockBytes(n)); }
    // Replaces the text by the n bytes at s followed by the m bytes at t.
    void replace(const char* s, uint64_t n, const char* t, uint64_t m);
    void refreshView() const;
    void fillView(nystl::nystring& view) const;
    void dropView() const noexcept;

    // Views in the side table: while there are none, changing or dropping a
    // text need not look for its own.
    static inline uint64_t viewCount_ = 0;
};

// A node's text as a string on the caller's stack, borrowing the bytes: for
// the hot paths that hand a text on by reference for the length of one call,
// without the lasting view of AstText::str().  Valid while the text is not
// changed or dropped; a string copied from it owns its bytes.
class AstTextView : public nystl::nystring {
public:
    explicit AstTextView(const AstText& text) : nystl::nystring(nystl::nystring::no_storage) {
        data = const_cast<char*>(text.data());
        length = text.length;
        count = text.length ? uint64_t(text.length) + 1 : 0;
        capacity = text.length ? nystl::NYSTRING_BORROWED : 0;
    }
    AstTextView(const AstTextView&) = delete;
    AstTextView& operator=(const AstTextView&) = delete;
};

// Not polymorphic: nodes are final and never destroyed through this base,
// and a table pointer in every node would only cost memory.
class refableAstBase {
public:
    uint32_t refCount = 0;
};

// The library serial numbers of a node's entries, kept beside the node
// because only nodes being rebuilt from a static library have any.
struct AstLibraryIndices {
    nystl::nyvector<int32_t> children;
    nystl::nyvector<int32_t> extra;
};

// The objects the analysis links to a declaration node.
struct AstNodeLinks {
    IRObject* declared;
    ClassObject* classObject;
};

// Where a node rebuilt from a static library came from: only such nodes
// (and the nodes of a library being written) have one.
struct AstLibraryPlace {
    uint32_t index;
    uint16_t id;
};

// Every node lives in one slot of the node slabs, so nothing may derive from
// it. 64 bytes: the fields are ordered so that nothing is padded, the type
// and the bits share a word with the count, and flags go into the four bytes
// behind the text's length.
class nyAbstractNode final : public refableAstBase {
public:
    uint16_t type = 0;
    // Set by the analysis on a node it has reported as waiting for a name.
    uint8_t pendingMark : 1 = 0;
    uint8_t fromLibrary : 1 = 0;
    // Set while the node has an entry in the side table of library indices.
    uint8_t hasLibraryIndices : 1 = 0;
    // Set while the node has an entry in the side table of object links.
    uint8_t hasLinks : 1 = 0;
    // Set for a node made by make() or clone() until it is released: the
    // nodes that breakCycles and releaseAll walk.
    uint8_t live : 1 = 0;
    // Set while the node has an entry in the side table of library places.
    uint8_t hasLibraryPlace : 1 = 0;
    // The rest of the byte, named so that a new node's bits are written as
    // a whole byte: building a node then reads nothing from its slot, which
    // is seldom in the cache yet.
    uint8_t unusedBits : 2 = 0;
    [[no_unique_address]] AstText text;
    uint32_t flags = 0;
    AstNodeList children;
    AstNodeList extra;
    int32_t fileIndex = -1;
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t endLine = 0;
    uint32_t startOffset = 0;
    uint32_t endOffset = 0;

    // The node's serial number in a static library and the library's number
    // (0 for none): nodes of a compiled source have neither, so both live in
    // a side table, and other nodes carry nothing.
    uint32_t libraryIndex() const { return hasLibraryPlace ? libraryPlace().index : 0; }
    uint16_t libraryId() const { return hasLibraryPlace ? libraryPlace().id : 0; }
    void setLibraryIndex(uint32_t index);
    void setLibraryId(uint16_t id);

    // The objects the analysis links to a declaration node (null for none).
    // Only declarations have any, so they live in a side table, like the
    // library indices, and other nodes carry nothing.
    IRObject* declared() const { return hasLinks ? links().declared : nullptr; }
    ClassObject* classObject() const { return hasLinks ? links().classObject : nullptr; }
    void setDeclared(IRObject* object);
    void setClassObject(ClassObject* object);

    // Library serial numbers of the entries of children and extra: filled
    // only while a node is rebuilt from a static library. The lists are made
    // on first use and live in a side table, so other nodes carry nothing.
    nystl::nyvector<int32_t>& childIndices() { return libraryIndices().children; }
    nystl::nyvector<int32_t>& extraIndices() { return libraryIndices().extra; }
    // Both lists, made empty on first use.
    AstLibraryIndices& libraryIndices();
    // Drops both lists (and the side-table entry).
    void dropLibraryIndices() noexcept;
    // This node's lists become copies of o's.
    void copyLibraryIndices(const nyAbstractNode& o);

    nyAbstractNode() = default;
    // A fresh node built in place: text "", every other field 0, empty or
    // absent.
    nyAbstractNode(int32_t file, uint32_t ln, uint32_t col, uint32_t nodeType)
        : type(uint16_t(nodeType)), fileIndex(file), line(ln), column(col) {}
    // Deep copies; handles add references. The copy is not live.
    nyAbstractNode(const nyAbstractNode& o)
        : refableAstBase(o), type(o.type), text(o.text), flags(o.flags), children(o.children), extra(o.extra),
          fileIndex(o.fileIndex), line(o.line), column(o.column), endLine(o.endLine), startOffset(o.startOffset),
          endOffset(o.endOffset) {
        pendingMark = o.pendingMark;
        fromLibrary = o.fromLibrary;
        if (o.hasLibraryPlace) {
            setLibraryIndex(o.libraryIndex());
            setLibraryId(o.libraryId());
        }
        if (o.hasLibraryIndices) copyLibraryIndices(o);
        if (o.hasLinks) {
            setDeclared(o.declared());
            setClassObject(o.classObject());
        }
    }
    nyAbstractNode& operator=(const nyAbstractNode&) = delete;
    // The side-table entries, then extra, children and text.
    ~nyAbstractNode() {
        if (hasLibraryIndices) dropLibraryIndices();
        if (hasLinks) dropLinks();
        if (hasLibraryPlace) dropLibraryPlace();
    }

    // A node made with new also takes its slot from the node slabs (it is
    // not live), so that its release can hand the slot back.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* node) noexcept;
    static void operator delete(void*, void*) noexcept {}

private:
    const AstNodeLinks& links() const;
    void dropLinks() noexcept;
    const AstLibraryPlace& libraryPlace() const;
    void dropLibraryPlace() noexcept;

public:

    // Turns a record outside the slabs into a fresh prototype node.
    void init(int32_t file, uint32_t ln, uint32_t col, uint32_t nodeType);
    // A live slab node copying every field of this record.
    // Aborts with a message when no slot can be had.
    nyAbstractNode* clone() const;

    // A full copy of the tree below source (offsets and all flag bits).
    static void deepCopy(AstNode& out, const nyAbstractNode* source);
    // As deepCopy, but the root loses the analysis bits 25-27 and its offsets.
    static void copyTree(AstNode& out, const nyAbstractNode* source);

    // Frees a node whose last reference was dropped.
    static void release(nyAbstractNode* node);
    static void releaseCallback(void* context, nyAbstractNode* node);
    // Empties this node's child and extra lists (a borrowed list is only
    // forgotten): objects that hold the node can be reached back through them.
    void dropChildLists() noexcept {
        children.forget_or_clear();
        extra.forget_or_clear();
    }
    // Empties the child lists of every live node (dropping their references).
    static void breakCycles();
    // Forgets every live node and returns all slots at once.
    static void releaseAll();

    // Makes a live node of the given type at a position (count 1 in out).
    static AstNode make(uint32_t nodeType, int32_t file, uint32_t ln, uint32_t col);
};

// Handles are copied and dropped once or twice per reduction: the common
// cases stay inline, only the release of a node's last reference is a call.
inline AstNode::AstNode(const AstNode& o) : node(o.node) {
    if (node) ++node->refCount;
}

inline void AstNode::assign(nyAbstractNode* n) {
    if (n) ++n->refCount;
    reset();
    node = n;
}

inline void AstNode::reset() {
    nyAbstractNode* n = node;
    node = nullptr;
    if (!n) return;
    if (n->refCount <= 1) {
        n->refCount = 0;
        nyAbstractNode::release(n);
    } else {
        --n->refCount;
    }
}

// ---- the front end's process-wide state -------------------------------------

// Search roots (see sourceprocessor.h) and the include chain: the paths that
// include and require statements are parsing at the moment.
extern nystl::nyvector<nystl::nystring> searchRootList;
extern nystl::nyrbtree<nystl::nystring> loadedFileSet;

// Slots of the node slabs in use: every node made by make(), clone() or new
// and not released yet.
uint64_t nodePoolLiveCount();
// The live nodes among them (made by make() or clone()).
uint64_t liveNodeCount();
// Bytes the node slabs hold, used or not.
uint64_t nodeSlabBytes();

// ---- literal values ------------------------------------------------------------

// Reads an integer literal: decimal, octal (leading 0) or hexadecimal ("0x"),
// optionally signed and with an l/L suffix; reading stops at the first
// character that does not fit. A hexadecimal literal is read in 64 bits; one
// without suffix whose value fits in 32 bits is a 32-bit int ("0xFFFFFFFF" is
// -1). A sign applies to every form ("-0x10" is -16). Text that is no number
// gives 0. Returns false when the text is not a well-formed literal of its own
// form: an octal literal holding a digit 8 or 9 (the value is still
// computed digit by digit).
bool readIntegerLiteral(const char* text, uint64_t length, int64_t& value);
int64_t literalIntegerValue(const char* text, uint64_t length);
// Reads a floating literal: optional sign, digits, one '.', digits; a trailing
// f/F computes in single precision. No exponents; reading stops at the first
// character that does not fit; text that is no number gives 0.0 (-0.0 after
// a '-').
double literalFloatValue(const char* text, uint64_t length);
// Writes a floating value as literal text in fixed notation with the fewest
// digits that read back to the same double, always with a '.' ("1.5", "3.0").
void formatFloatLiteral(nystl::nystring& out, double value);
