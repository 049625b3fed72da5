#include "astnode.h"

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

// ---- process-wide state ---------------------------------------------------------

nystl::nyvector<nystl::nystring> searchRootList;
nystl::nyrbtree<nystl::nystring> loadedFileSet;

namespace {

[[noreturn]] void outOfNodeMemory() {
    std::fputs("out of memory for syntax nodes\n", stderr);
    std::abort();
}

// Nodes whose last reference went while another node was being destroyed.
// Releasing them from this list instead of recursing keeps the native stack
// flat however deep a tree is. A plain array that only grows: it needs no
// construction and is never destroyed, so that handles released at process
// exit still find it.
struct PendingNodes {
    nyAbstractNode** items;
    uint64_t count;
    uint64_t capacity;

    void push(nyAbstractNode* n) {
        if (count == capacity) grow();
        items[count++] = n;
    }
    bool empty() const { return count == 0; }
    nyAbstractNode* pop() { return items[--count]; }

    [[gnu::noinline]] void grow() {
        const uint64_t more = capacity ? 2 * capacity : 256;
        auto* list = static_cast<nyAbstractNode**>(std::realloc(items, size_t(more) * sizeof(nyAbstractNode*)));
        if (!list) outOfNodeMemory();
        items = list;
        capacity = more;
    }
};
PendingNodes pendingRelease{};
bool releasing = false;

// The library index lists of the nodes that have any (hasLibraryIndices).
// Never destroyed, like pendingRelease, so that nodes released at process
// exit still find it.
std::unordered_map<const nyAbstractNode*, AstLibraryIndices>& libraryIndexTable =
    *new std::unordered_map<const nyAbstractNode*, AstLibraryIndices>();

// The object links of the nodes that have any (hasLinks), kept like the
// library indices.
std::unordered_map<const nyAbstractNode*, AstNodeLinks>& linkTable =
    *new std::unordered_map<const nyAbstractNode*, AstNodeLinks>();

// The library places of the nodes that have one (hasLibraryPlace), kept like
// the library indices.
std::unordered_map<const nyAbstractNode*, AstLibraryPlace>& libraryPlaceTable =
    *new std::unordered_map<const nyAbstractNode*, AstLibraryPlace>();

// The string views of the texts asked for one (AstText::str), kept like the
// library indices.
std::unordered_map<const AstText*, nystl::nystring>& textViewTable =
    *new std::unordered_map<const AstText*, nystl::nystring>();

// The slots of syntax nodes: slabs of 512 KiB from the heap cut into slots
// of exactly one node, with nothing beside a slot (no tag, no entry in any
// table). A parse fills the slabs in turn and the model's blocks come after
// them, so the untouched end of the last slab is a hole amid memory in use:
// it is kept to half a MiB. Freed slots are linked through their first word and handed out
// again, last freed first. The live nodes are found by walking the slabs
// and leaving out the free slots and the nodes that are not live, which
// only the end of a build does.
class NodeSlabs {
public:
    static constexpr uint64_t kSlabBytes = uint64_t(512) << 10;
    static constexpr uint64_t kSlotBytes = sizeof(nyAbstractNode);
    static constexpr uint64_t kSlotsPerSlab = kSlabBytes / kSlotBytes;

    void* alloc() {
        void* slot = freeHead_;
        if (slot) {
            freeHead_ = static_cast<FreeSlot*>(slot)->next;
            --freeCount_;
        } else {
            if (bumpNext_ == bumpEnd_ && !grow()) return nullptr;
            slot = bumpNext_;
            bumpNext_ += kSlotBytes;
        }
        ++used_;
        return slot;
    }

    void free(void* slot) noexcept {
        --used_;
        ++freeCount_;
        freeHead_ = new (slot) FreeSlot{freeHead_};
    }

    // The next slot alloc() hands out, if it is a free one.
    const void* nextFree() const { return freeHead_; }
    uint64_t used() const { return used_; }
    uint64_t bytes() const { return slabCount_ * kSlabBytes; }

    // Every slot handed out and not freed, in ascending address order.
    std::vector<nyAbstractNode*> usedSlots() const {
        std::vector<const void*> free;
        free.reserve(freeCount_);
        for (const FreeSlot* f = freeHead_; f; f = f->next) free.push_back(f);
        std::sort(free.begin(), free.end());
        std::vector<char*> slabs(slabs_, slabs_ + slabCount_);
        std::sort(slabs.begin(), slabs.end());
        std::vector<nyAbstractNode*> out;
        out.reserve(used_);
        size_t f = 0;
        for (char* slab : slabs) {
            char* end = slab + kSlotsPerSlab * kSlotBytes;
            if (bumpNext_ >= slab && bumpNext_ <= end) end = bumpNext_;
            for (char* p = slab; p < end; p += kSlotBytes) {
                while (f < free.size() && free[f] < p) ++f;
                if (f < free.size() && free[f] == p) continue;
                out.push_back(reinterpret_cast<nyAbstractNode*>(p));
            }
        }
        return out;
    }

    // Every slot is free again; one slab is kept for the next nodes.
    void reset() {
        while (slabCount_ > 1) ::operator delete(slabs_[--slabCount_]);
        freeHead_ = nullptr;
        freeCount_ = 0;
        used_ = 0;
        bumpNext_ = slabCount_ ? slabs_[0] : nullptr;
        bumpEnd_ = slabCount_ ? slabs_[0] + kSlotsPerSlab * kSlotBytes : nullptr;
    }

    // Gives every slab back (only while no slot is in use).
    void destroy() {
        while (slabCount_ > 0) ::operator delete(slabs_[--slabCount_]);
        freeHead_ = nullptr;
        freeCount_ = 0;
        bumpNext_ = bumpEnd_ = nullptr;
    }

private:
    struct FreeSlot {
        FreeSlot* next;
    };

    bool grow() {
        if (slabCount_ == slabCapacity_) {
            // The list itself is never freed, so that slabs still in use at
            // exit stay reachable.
            const uint64_t capacity = slabCapacity_ ? 2 * slabCapacity_ : 64;
            char** list = static_cast<char**>(std::realloc(slabs_, size_t(capacity) * sizeof(char*)));
            if (!list) return false;
            slabs_ = list;
            slabCapacity_ = capacity;
        }
        char* slab = static_cast<char*>(::operator new(size_t(kSlabBytes), std::nothrow));
        if (!slab) return false;
        slabs_[slabCount_++] = slab;
        bumpNext_ = slab;
        bumpEnd_ = slab + kSlotsPerSlab * kSlotBytes;
        return true;
    }

    char** slabs_ = nullptr;
    uint64_t slabCount_ = 0;
    uint64_t slabCapacity_ = 0;
    FreeSlot* freeHead_ = nullptr;
    uint64_t freeCount_ = 0;
    char* bumpNext_ = nullptr;
    char* bumpEnd_ = nullptr;
    uint64_t used_ = 0;
};

static_assert(sizeof(nyAbstractNode) == 64, "a syntax node takes 64 bytes");

NodeSlabs nodeSlabs;
uint64_t liveNodes = 0;

// Constructed after the slabs, so it runs first at exit: it gives the slabs
// back unless nodes are still held (a handle that outlives this point then
// still finds its slot).
struct FrontEndTeardown {
    ~FrontEndTeardown() {
        if (nodeSlabs.used() == 0) nodeSlabs.destroy();
    }
} frontEndTeardown;

}  // namespace

// ---- child-list blocks --------------------------------------------------------------

#if !defined(NY_ADDRESS_CHECKED)
namespace {

// The slabs new blocks are cut from. They are kept in a list reachable to
// the end, so leak checkers see them as held.
constexpr uint64_t kListSlabBytes = 64 * 1024;

// Made on first use, whatever the order of static construction.
std::vector<void*>& listSlabs() {
    static std::vector<void*>& slabs = *new std::vector<void*>();
    return slabs;
}

}  // namespace
#endif

void* AstListBlocks::allocateSlow(uint64_t bytes) {
#if defined(NY_ADDRESS_CHECKED)
    // The address checker sees each block on its own.
    return ::operator new(size_t(bytes));
#else
    // Here the free list of a pooled size is empty.
    if (bytes > kMaxPooledBytes || bytes == 0) return ::operator new(size_t(bytes));
    const uint64_t size = (bytes + 7) & ~uint64_t(7);
    if (uint64_t(slabEnd_ - slabNext_) < size) {
        slabNext_ = static_cast<char*>(::operator new(kListSlabBytes));
        slabEnd_ = slabNext_ + kListSlabBytes;
        listSlabs().push_back(slabNext_);
    }
    void* block = slabNext_;
    slabNext_ += size;
    return block;
#endif
}

void AstListBlocks::releaseSlow(void* block, uint64_t bytes) noexcept {
    // Only blocks the pool does not keep come here.
    (void)bytes;
    ::operator delete(block);
}

// ---- node texts ----------------------------------------------------------------------

bool AstText::equals_cstr(const char* s) const {
    const uint64_t n = s ? std::strlen(s) : 0;
    return n == length && (n == 0 || std::memcmp(data(), s, size_t(n)) == 0);
}

void AstText::replace(const char* s, uint64_t n, const char* t, uint64_t m) {
    // The new text is put together before the old one goes: the parts may
    // lie in it.
    const uint64_t total = n + m;
    char* block = nullptr;
    char bytes[kInlineMost + 1] = {};
    if (total > kInlineMost) {
        block = allocateBlock(total);
        astdetail::copyBytes(block, s, n);
        astdetail::copyBytes(block + n, t, m);
        block[total] = 0;
    } else {
        astdetail::copyShortBytes(bytes, s, n);
        astdetail::copyShortBytes(bytes + n, t, m);
    }
    if (length > kInlineMost) releaseBlock(block_, length);
    if (block) block_ = block;
    else if (total) std::memcpy(inline_, bytes, sizeof bytes);
    else block_ = nullptr;
    length = uint32_t(total);
    if (viewCount_) refreshView();
}

void AstText::append_len(const char* s, uint64_t n) {
    if (n) replace(data(), length, s, n);
}

void AstText::prepend(const char* s, uint64_t n) {
    if (n) replace(s, n, data(), length);
}

void AstText::format(const char* fmt, ...) {
    nystl::nystring out;
    va_list args;
    va_start(args, fmt);
    out.length = out.vformat_at(0, fmt, args);
    va_end(args);
    assign(out);
}

const nystl::nystring& AstText::str() const {
    auto [it, added] = textViewTable.try_emplace(this, nystl::nystring::no_storage);
    if (added) ++viewCount_;
    // Refreshed also when found: an entry left by a text whose node went
    // with a slab reset is no business of this one.
    fillView(it->second);
    return it->second;
}

void AstText::shrinkViewTable() {
    // A rehash keeps every entry where it is, so the views handed out stay.
    textViewTable.rehash(0);
}

void AstText::refreshView() const {
    auto it = textViewTable.find(this);
    if (it != textViewTable.end()) fillView(it->second);
}

void AstText::fillView(nystl::nystring& view) const {
    view.data = const_cast<char*>(data());
    view.length = length;
    view.count = length ? uint64_t(length) + 1 : 0;
    view.capacity = length ? nystl::NYSTRING_BORROWED : 0;
}

void AstText::dropView() const noexcept {
    auto it = textViewTable.find(this);
    if (it == textViewTable.end()) return;
    --viewCount_;
    // The view only borrows: it must not free the text.
    it->second.data = nullptr;
    it->second.count = it->second.capacity = it->second.length = 0;
    textViewTable.erase(it);
}

const char* astNodeTypeName(uint32_t type) {
    switch (type) {
    case NODE_NAME: return "NODE_NAME";
    case NODE_STRING: return "NODE_STRING";
    case NODE_CHAR: return "NODE_CHAR";
    case NODE_ARRAY_LITERAL: return "NODE_ARRAY_LITERAL";
    case NODE_INTEGER: return "NODE_INTEGER";
    case NODE_FLOAT: return "NODE_FLOAT";
    case NODE_IF: return "NODE_IF";
    case NODE_CONDITIONAL: return "NODE_CONDITIONAL";
    case NODE_FOR: return "NODE_FOR";
    case NODE_CAST: return "NODE_CAST";
    case NODE_VARIABLE: return "NODE_VARIABLE";
    case NODE_DECLARE: return "NODE_DECLARE";
    case NODE_FILE: return "NODE_FILE";
    case NODE_METHOD: return "NODE_METHOD";
    case NODE_OPERATOR_METHOD: return "NODE_OPERATOR_METHOD";
    case NODE_NATIVE_FUNCTION: return "NODE_NATIVE_FUNCTION";
    case NODE_USING: return "NODE_USING";
    case NODE_CLASS: return "NODE_CLASS";
    case NODE_ANONYMOUS_CLASS: return "NODE_ANONYMOUS_CLASS";
    case NODE_TEMPLATE_CLASS: return "NODE_TEMPLATE_CLASS";
    case NODE_WHILE: return "NODE_WHILE";
    case NODE_CALL: return "NODE_CALL";
    case NODE_EXPRESSION: return "NODE_EXPRESSION";
    case NODE_TEMPLATE_TYPE: return "NODE_TEMPLATE_TYPE";
    case NODE_TRY: return "NODE_TRY";
    case NODE_CATCH_LIST: return "NODE_CATCH_LIST";
    case NODE_CATCH: return "NODE_CATCH";
    case NODE_BOOLEAN: return "NODE_BOOLEAN";
    case NODE_BREAK: return "NODE_BREAK";
    case NODE_CONTINUE: return "NODE_CONTINUE";
    case NODE_RETURN: return "NODE_RETURN";
    case NODE_THROW: return "NODE_THROW";
    case NODE_ARRAY: return "NODE_ARRAY";
    case NODE_LIST: return "NODE_LIST";
    case NODE_SWITCH: return "NODE_SWITCH";
    case NODE_CASE: return "NODE_CASE";
    case NODE_DO: return "NODE_DO";
    case NODE_EMPTY: return "NODE_EMPTY";
    case NODE_BLOCK: return "NODE_BLOCK";
    case NODE_NATIVE_IMPORT: return "NODE_NATIVE_IMPORT";
    case NODE_SYNCHRONIZED: return "NODE_SYNCHRONIZED";
    case NODE_SYNCHRONIZED_READ: return "NODE_SYNCHRONIZED_READ";
    case NODE_SYNCHRONIZED_WRITE: return "NODE_SYNCHRONIZED_WRITE";
    case NODE_NATIVE_IMPORT_DYNAMIC: return "NODE_NATIVE_IMPORT_DYNAMIC";
    default: return nullptr;
    }
}

// ---- handles ----------------------------------------------------------------------

AstNode::AstNode(nyAbstractNode* n) : node(n) {
    if (node) ++node->refCount;
}

int64_t AstNode::integerValue() const {
    if (!node) return 0;
    return literalIntegerValue(node->text.c_str(), node->text.length);
}

double AstNode::floatValue() const {
    if (!node) return 0.0;
    return literalFloatValue(node->text.c_str(), node->text.length);
}

// ---- nodes ------------------------------------------------------------------------

AstLibraryIndices& nyAbstractNode::libraryIndices() {
    AstLibraryIndices& lists = libraryIndexTable[this];
    if (!hasLibraryIndices) {
        // An entry left by a node that held this address and went with a
        // pool reset is no business of this one.
        lists = AstLibraryIndices();
        hasLibraryIndices = 1;
    }
    return lists;
}

void nyAbstractNode::dropLibraryIndices() noexcept {
    if (!hasLibraryIndices) return;
    hasLibraryIndices = 0;
    libraryIndexTable.erase(this);
}

void nyAbstractNode::copyLibraryIndices(const nyAbstractNode& o) {
    auto it = libraryIndexTable.find(&o);
    if (it == libraryIndexTable.end()) return;
    AstLibraryIndices copy = it->second;  // a reference into the table may move on insertion
    libraryIndices() = std::move(copy);
}

const AstNodeLinks& nyAbstractNode::links() const { return linkTable.find(this)->second; }

void nyAbstractNode::setDeclared(IRObject* object) {
    if (!hasLinks && !object) return;
    auto& entry = linkTable[this];
    if (!hasLinks) {
        entry = AstNodeLinks{nullptr, nullptr};  // an entry left behind by a pool reset
        hasLinks = 1;
    }
    entry.declared = object;
    if (!entry.declared && !entry.classObject) dropLinks();
}

void nyAbstractNode::setClassObject(ClassObject* object) {
    if (!hasLinks && !object) return;
    auto& entry = linkTable[this];
    if (!hasLinks) {
        entry = AstNodeLinks{nullptr, nullptr};
        hasLinks = 1;
    }
    entry.classObject = object;
    if (!entry.declared && !entry.classObject) dropLinks();
}

const AstLibraryPlace& nyAbstractNode::libraryPlace() const { return libraryPlaceTable.find(this)->second; }

void nyAbstractNode::setLibraryIndex(uint32_t index) {
    if (!hasLibraryPlace && !index) return;
    auto& entry = libraryPlaceTable[this];
    if (!hasLibraryPlace) {
        entry = AstLibraryPlace{0, 0};  // an entry left behind by a pool reset
        hasLibraryPlace = 1;
    }
    entry.index = index;
    if (!entry.index && !entry.id) dropLibraryPlace();
}

void nyAbstractNode::setLibraryId(uint16_t id) {
    if (!hasLibraryPlace && !id) return;
    auto& entry = libraryPlaceTable[this];
    if (!hasLibraryPlace) {
        entry = AstLibraryPlace{0, 0};
        hasLibraryPlace = 1;
    }
    entry.id = id;
    if (!entry.index && !entry.id) dropLibraryPlace();
}

void nyAbstractNode::dropLibraryPlace() noexcept {
    if (!hasLibraryPlace) return;
    hasLibraryPlace = 0;
    libraryPlaceTable.erase(this);
}

void nyAbstractNode::dropLinks() noexcept {
    if (!hasLinks) return;
    hasLinks = 0;
    linkTable.erase(this);
}

void nyAbstractNode::init(int32_t file, uint32_t ln, uint32_t col, uint32_t nodeType) {
    refCount = 0;
    type = uint16_t(nodeType);
    text.clear();
    pendingMark = 0;
    flags = 0;
    children.clear();
    extra.clear();
    fileIndex = file;
    line = ln;
    column = col;
    endLine = 0;
    startOffset = 0;
    endOffset = 0;
    fromLibrary = 0;
    dropLibraryPlace();
    dropLibraryIndices();
    dropLinks();
}

void* nyAbstractNode::operator new(size_t) {
    void* slot = nodeSlabs.alloc();
    if (!slot) outOfNodeMemory();
    return slot;
}

void nyAbstractNode::operator delete(void* node) noexcept {
    if (node) nodeSlabs.free(node);
}

nyAbstractNode* nyAbstractNode::clone() const {
    nyAbstractNode* n = new nyAbstractNode(*this);
    n->live = 1;
    ++liveNodes;
    return n;
}

AstNode nyAbstractNode::make(uint32_t nodeType, int32_t file, uint32_t ln, uint32_t col) {
    // Built in its slot: no prototype to copy and no storage for the empty text.
    nyAbstractNode* n = new nyAbstractNode(file, ln, col, nodeType);
    n->live = 1;
    ++liveNodes;
    // The next node takes the next free slot, most likely out of the cache
    // by now; ask for it while this one is filled in.
    if (const void* next = nodeSlabs.nextFree()) __builtin_prefetch(next, 1);
    // The handle takes the node's first reference.
    n->refCount = 1;
    AstNode handle;
    handle.node = n;
    return handle;
}

void nyAbstractNode::deepCopy(AstNode& out, const nyAbstractNode* source) {
    if (!source) {
        out.reset();
        return;
    }
    // Each copy is built in its slot with the fields a deep copy takes over;
    // the rest keep the values of a new node.
    auto copyOne = [](const nyAbstractNode* s) {
        AstNode h = make(s->type, s->fileIndex, s->line, s->column);
        nyAbstractNode* d = h.node;
        d->flags = s->flags;
        if (s->hasLibraryPlace) d->setLibraryIndex(s->libraryIndex());
        if (s->text.length) d->text.assign_bytes(s->text.data(), s->text.length);
        d->startOffset = s->startOffset;
        d->endOffset = s->endOffset;
        return h;
    };
    AstNode root = copyOne(source);
    // Explicit work list instead of recursion: trees can be far deeper than
    // the native stack allows.
    std::vector<std::pair<const nyAbstractNode*, nyAbstractNode*>> work;
    work.emplace_back(source, root.node);
    while (!work.empty()) {
        auto [s, d] = work.back();
        work.pop_back();
        for (int which = 0; which < 2; ++which) {
            // The copy's list starts as the source's handles, allocated at
            // exactly their number, and each is then replaced by its copy;
            // empty entries stay empty.
            AstNodeList& to = which == 0 ? d->children : d->extra;
            to = which == 0 ? s->children : s->extra;
            for (AstNode& h : to) {
                if (!h.node) continue;
                const nyAbstractNode* from = h.node;
                h = copyOne(from);
                work.emplace_back(from, h.node);
            }
        }
    }
    out = std::move(root);
}

void nyAbstractNode::copyTree(AstNode& out, const nyAbstractNode* source) {
    deepCopy(out, source);
    if (!out.node) return;
    out.node->flags = source->flags & FLAG_SOURCE_MASK;
    out.node->startOffset = 0;
    out.node->endOffset = 0;
}

namespace {

// Drops the references of a list's handles and leaves it empty (its block
// still held, for the destructor to free); a node whose last reference goes
// waits in pendingRelease.
inline void dropReferences(AstNodeList& list) {
    for (const AstNode& h : list) {
        nyAbstractNode* n = h.node;
        if (!n) continue;
        if (n->refCount <= 1) {
            n->refCount = 0;
            pendingRelease.push(n);
        } else {
            --n->refCount;
        }
    }
    // The handles hold nothing any more: there is nothing left to destroy.
    list.forget_entries();
}

}  // namespace

void nyAbstractNode::release(nyAbstractNode* node) {
    if (!node) return;
    if (releasing) {
        pendingRelease.push(node);
        return;
    }
    releasing = true;
    for (;;) {
        if (node->live) --liveNodes;
        // The entries' references go here, as the destructor would drop
        // them (extra, then children), without a call per entry.
        dropReferences(node->extra);
        dropReferences(node->children);
        node->~nyAbstractNode();
        nodeSlabs.free(node);
        if (pendingRelease.empty()) break;
        node = pendingRelease.pop();
    }
    releasing = false;
}

void nyAbstractNode::releaseCallback(void*, nyAbstractNode* node) { release(node); }

namespace {

// The live nodes, in ascending address order.
std::vector<nyAbstractNode*> liveNodeList() {
    std::vector<nyAbstractNode*> nodes = nodeSlabs.usedSlots();
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](nyAbstractNode* n) { return !n->live; }),
                nodes.end());
    return nodes;
}

}  // namespace

void nyAbstractNode::breakCycles() {
    // Releasing nodes frees slots of the list while it is walked, and a
    // freed slot may be taken again by a node made meanwhile: each node is
    // visited only while the walk still holds its own reference to it.
    std::vector<nyAbstractNode*> snapshot = liveNodeList();
    std::vector<AstNode> held;
    held.reserve(snapshot.size());
    for (nyAbstractNode* n : snapshot) held.emplace_back(n);
    for (AstNode& hold : held) {
        nyAbstractNode* n = hold.node;
        // A borrowed list is only forgotten: its handles belong to the lender.
        n->extra.forget_or_clear();
        n->children.forget_or_clear();
        hold.reset();
    }
}

void nyAbstractNode::releaseAll() {
    // Every node goes at once, so references between them are not dropped
    // one by one; but each node's own text and lists live elsewhere and are
    // freed here, or the slab reset would lose them.
    for (nyAbstractNode* node : liveNodeList()) {
        for (AstNode& h : node->children) h.node = nullptr;
        for (AstNode& h : node->extra) h.node = nullptr;
        node->~nyAbstractNode();
    }
    liveNodes = 0;
    nodeSlabs.reset();
}

uint64_t nodePoolLiveCount() { return nodeSlabs.used(); }

uint64_t liveNodeCount() { return liveNodes; }

uint64_t nodeSlabBytes() { return nodeSlabs.bytes(); }

// ---- literal values ------------------------------------------------------------------

namespace {

inline bool isDecimal(char c) { return c >= '0' && c <= '9'; }

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool readIntegerLiteral(const char* t, uint64_t n, int64_t& value) {
    value = 0;
    if (!t) return true;
    uint64_t i = 0;
    bool negative = false;
    if (n > 0 && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        i = 1;
    }
    uint64_t v = 0;
    bool ok = true;
    if (n >= i + 2 && t[i] == '0' && t[i + 1] == 'x') {
        i += 2;
        for (int d; i < n && (d = hexDigit(t[i])) >= 0; ++i) v = v * 16 + uint64_t(d);
        bool longSuffix = i < n && (t[i] == 'l' || t[i] == 'L');
        // Without a suffix a literal that fits in 32 bits is an int.
        if (!longSuffix && v <= 0xFFFFFFFFull) v = uint64_t(int64_t(int32_t(uint32_t(v))));
    } else if (i < n && isDecimal(t[i])) {
        const uint64_t base = t[i] == '0' ? 8 : 10;
        for (; i < n && isDecimal(t[i]); ++i) {
            uint64_t d = uint64_t(t[i] - '0');
            if (d >= base) ok = false;
            v = v * base + d;
        }
    }
    if (negative) v = 0 - v;
    value = int64_t(v);
    return ok;
}

int64_t literalIntegerValue(const char* text, uint64_t length) {
    int64_t v;
    readIntegerLiteral(text, length, v);
    return v;
}

namespace {

template <typename F>
F accumulateFloat(const char* t, uint64_t n, uint64_t i, bool fraction) {
    F value = 0;
    F scale = 1;
    while (i < n) {
        char c = t[i];
        if (isDecimal(c)) {
            if (fraction) {
                scale *= 10;
                value += F(c - '0') / scale;
            } else {
                value = value * 10 + F(c - '0');
            }
            ++i;
            if (!fraction && i < n && t[i] == '.') {
                fraction = true;
                ++i;
            }
            continue;
        }
        break;
    }
    return value;
}

}  // namespace

double literalFloatValue(const char* t, uint64_t n) {
    if (!t || n == 0) return 0.0;
    const bool single = t[n - 1] == 'f' || t[n - 1] == 'F';
    uint64_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // The lexer also accepts a numeral that starts at its point (".5f").
    const bool leadingPoint = i + 1 < n && t[i] == '.' && isDecimal(t[i + 1]);
    if (i >= n || !(isDecimal(t[i]) || leadingPoint)) return negative ? -0.0 : 0.0;
    if (leadingPoint) ++i;
    double v = single ? double(accumulateFloat<float>(t, n, i, leadingPoint))
                      : accumulateFloat<double>(t, n, i, leadingPoint);
    return negative ? -v : v;
}

void formatFloatLiteral(nystl::nystring& out, double value) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf - 3, value, std::chars_format::fixed);
    char* end = r.ec == std::errc() ? r.ptr : buf;
    bool hasPoint = false;
    bool finite = true;
    for (char* p = buf; p < end; ++p) {
        if (*p == '.') hasPoint = true;
        if (*p == 'n' || *p == 'i') finite = false;
    }
    if (finite && !hasPoint) {
        *end++ = '.';
        *end++ = '0';
    }
    out.assign_bytes(buf, uint64_t(end - buf));
}
