// Source loading: the registry, the search roots, reading and cleaning source
// texts, parsing files, and the files that require and include statements
// bring in.
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "nylog.h"
#include "nystream.h"
#include "nysys.h"
#include "reductionview.h"
#include "sourceprocessor.h"

namespace {

// Turns source paths into syntax trees. parseFile hands out a copy of a stored tree when the
// registry has one; otherwise it takes the registered text, or reads and cleans the file found
// through the search roots, then parses it and stores the tree. loadImported resolves each name of
// a require or include list and parses it with a fresh processor one level deeper. SourceRegistry
// keeps paths, texts, lengths and packed trees in parallel lists, so one index serves them all
// until an entry is removed. CachedTree packs a tree into a single byte block and rebuilds
// separate copies from it.
void consolePrint(const char* text) { compilerConsoleWrite(text, std::strlen(text)); }

// Only a regular file (or a link to one) is a source: reading a FIFO or a
// device could block for ever or never end, and a directory has no text.
bool isSourceFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

inline bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The first root under which accept(candidate) holds; false when none does.
template <typename Accept>
bool searchRoots(const char* name, nystl::nystring& out, Accept accept) {
    // Roots are tried in the order they were added, so an earlier root hides a file of the same
    // name under a later one. out is written only on success.
    for (const nystl::nystring& root : searchRootList) {
        nystl::nystring candidate = joinUnderRoot(root, name);
        if (accept(candidate.c_str())) {
            out = candidate;
            return true;
        }
    }
    return false;
}

// b needs no terminator, since n gives its length. Bytes outside A to Z, including those of
// multi-byte characters, must match exactly.
bool sameIgnoringAsciiCase(const nystl::nystring& a, const char* b, uint64_t n) {
    if (a.length != n) return false;
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a.data[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Nested include levels run on the caller's stack, except that every
// kLevelsPerStack-th level starts a fresh stack of kNestedStackBytes (a
// helper thread that the caller waits for), so the native stack never limits
// the nesting before the depth limit does.
constexpr uint64_t kLevelsPerStack = 16;
constexpr size_t kNestedStackBytes = size_t(16) << 20;

// The pointers are borrowed from the frame that starts the parse, which outlives the job because
// parseNested returns only after the parse has ended. tree carries the result back.
struct NestedParse {
    nySourceProcessor* nested;
    SourceRegistry* registry;
    const char* path;
    AstNode tree;
};

void* runNestedParse(void* arg) {
    NestedParse* job = static_cast<NestedParse*>(arg);
    job->tree = job->nested->parseFile(job->registry, job->path);
    return nullptr;
}

void parseNested(NestedParse& job) {
    // Levels 1 to 15 run on the stack they were called on, level 16 gets a new thread, and levels
    // 17 to 31 then run on that thread's stack.
    if (job.nested->includeDepth % kLevelsPerStack == 0) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_t thread;
            bool started = pthread_attr_setstacksize(&attr, kNestedStackBytes) == 0 &&
                           pthread_create(&thread, &attr, runNestedParse, &job) == 0;
            pthread_attr_destroy(&attr);
            if (started) {
                pthread_join(thread, nullptr);
                return;
            }
        }
    }
    // Also the fallback when the attributes or the thread could not be set up: the parse then runs
    // on the present stack instead of failing.
    runNestedParse(&job);
}

}  // namespace

// ---- cached trees ------------------------------------------------------------------------

void CachedTree::reset() {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
}

namespace {

// Seven bits a byte, low bits first; the high bit marks that more follow.
// Writes at most 10 bytes at p and returns the position after them.
inline char* putNumber(char* p, uint64_t v) {
    // For 300 the low seven bits are 44, written with the mark as 0xAC; 300 >> 7 leaves 2, written
    // as 0x02.
    while (v >= 0x80) {
        *p++ = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}

// A signed difference, small either way: 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ...
inline char* putDifference(char* p, int64_t d) { return putNumber(p, (uint64_t(d) << 1) ^ uint64_t(d >> 63)); }

// Reads what putNumber wrote and leaves p after it: 0xAC 0x02 gives 44 + (2 << 7) = 300. There is
// no end check, so p must stand at the start of a complete number.
uint64_t getNumber(const unsigned char*& p) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// Undoes putDifference. The lowest bit is the sign: 3 gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2.
int64_t getDifference(const unsigned char*& p) {
    const uint64_t z = getNumber(p);
    return int64_t(z >> 1) ^ -int64_t(z & 1);
}

// The encoding while it is written: a heap block that doubles when an entry
// might not fit, cut to its exact size once at the end.
class FreezeBuffer {
public:
    // The eleven numbers of an entry, at 10 bytes each at most.
    static constexpr uint64_t kMaxNumbersBytes = 11 * 10;

    FreezeBuffer() = default;
    FreezeBuffer(const FreezeBuffer&) = delete;
    FreezeBuffer& operator=(const FreezeBuffer&) = delete;
    ~FreezeBuffer() { std::free(begin_); }

    // Where the next entry goes, with room for n bytes there.
    char* room(uint64_t n) {
        // A fresh buffer has three null pointers and so no room, which makes the first call
        // allocate. A later call may move the block, so a pointer from room is good only until the
        // next one.
        if (uint64_t(end_ - at_) < n) grow(n);
        return at_;
    }
    void advance(char* to) { at_ = to; }
    uint64_t used() const { return uint64_t(at_ - begin_); }
    // Hands the block over, cut to the bytes written (at least one).
    char* take() {
        char* block = static_cast<char*>(std::realloc(begin_, size_t(used())));
        if (!block) block = begin_;  // a block that cannot shrink stays as it is
        // Ownership passes to the caller, so the destructor must find nothing left to free.
        begin_ = at_ = end_ = nullptr;
        return block;
    }

private:
    void grow(uint64_t n) {
        // Taken before realloc, because the block may move and at_ has to be rebuilt from its
        // offset.
        const uint64_t used = this->used();
        uint64_t capacity = begin_ ? uint64_t(end_ - begin_) * 2 : uint64_t(64) << 10;
        while (capacity - used < n) capacity *= 2;
        char* block = static_cast<char*>(std::realloc(begin_, size_t(capacity)));
        // A failed realloc leaves the old block in begin_, and the destructor frees it while the
        // exception passes.
        if (!block) throw std::bad_alloc();
        begin_ = block;
        at_ = block + used;
        end_ = block + capacity;
    }

    char* begin_ = nullptr;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace

void CachedTree::freeze(const nyAbstractNode* root) {
    freeze(root, root ? root->extra.size() : 0, root ? root->fileIndex : 0);
}

// Writes only the first rootExtras entries of the root's extra list, and rootFile in place of its
// own file index. A live tree can thus be packed later as it stood after its parse, even if its
// root has gained entries since. rootExtras must not exceed the list's present length.
void CachedTree::freeze(const nyAbstractNode* root, uint64_t rootExtras, int32_t rootFile) {
    reset();
    if (!root) return;
    FreezeBuffer out;
    // Neighbouring nodes mostly lie close together in the source, so differences usually fit in
    // one byte. thaw keeps the same three running values and must update them in step.
    int64_t line = 0, file = 0, start = 0;  // the previous node's, for the differences
    auto node = [&](const nyAbstractNode* n) {
        const uint64_t textLength = n->text.length;
        char* p = out.room(FreezeBuffer::kMaxNumbersBytes + textLength);
        const bool top = n == root;
        // The count goes out one higher so that 0 is free to mean a null entry: a leaf writes 1, a
        // node with two children writes 3.
        p = putNumber(p, uint64_t(n->children.size()) + 1);
        p = putNumber(p, top ? rootExtras : n->extra.size());
        p = putNumber(p, n->type);
        p = putNumber(p, n->flags);
        p = putNumber(p, n->libraryIndex());
        p = putDifference(p, int64_t(n->line) - line);
        p = putNumber(p, n->column);
        p = putDifference(p, int64_t(top ? rootFile : n->fileIndex) - file);
        p = putDifference(p, int64_t(n->startOffset) - start);
        // Measured from this node's own start, not from the previous node's end, so it does not
        // disturb the running values.
        p = putDifference(p, int64_t(n->endOffset) - int64_t(n->startOffset));
        p = putNumber(p, textLength);
        if (textLength) {
            std::memcpy(p, n->text.data(), size_t(textLength));
            p += textLength;
        }
        out.advance(p);
        line = n->line;
        file = top ? rootFile : n->fileIndex;
        start = n->startOffset;
    };
    // Preorder with an explicit stack of the entries still to come in each
    // list (trees can be far deeper than the native stack allows): a node,
    // then its children entries, then its extra entries.
    struct Pending {
        const AstNode* next;
        const AstNode* end;
    };
    std::vector<Pending> stack;
    stack.reserve(64);
    // The extra list goes on first because the stack is last in, first out, and the children must
    // come out before it. Empty lists are never pushed, so the loop may read top.next without a
    // check.
    auto descend = [&stack](const nyAbstractNode* n) {
        if (!n->extra.empty()) stack.push_back(Pending{n->extra.begin(), n->extra.end()});
        if (!n->children.empty()) stack.push_back(Pending{n->children.begin(), n->children.end()});
    };
    node(root);
    // descend would take the root's whole extra list, so the root's two lists are pushed by hand
    // with the limit applied.
    if (rootExtras) stack.push_back(Pending{root->extra.begin(), root->extra.begin() + rootExtras});
    if (!root->children.empty()) stack.push_back(Pending{root->children.begin(), root->children.end()});
    while (!stack.empty()) {
        Pending& top = stack.back();
        // The position moves on before descend runs, since pushing may reallocate the stack and
        // leave top dangling.
        const nyAbstractNode* n = (top.next++)->node;
        if (top.next == top.end)
            stack.pop_back();
        else
            // The next entry is read once this one's subtree is done; ask
            // for it now (trees are far larger than the cache).
            __builtin_prefetch(top.next->node);
        // A null entry still fills a place in its parent's list, so it is written as a single 0
        // byte to keep the counts true.
        if (!n) {
            char* p = out.room(1);
            *p = 0;
            out.advance(p + 1);
            continue;
        }
        node(n);
        descend(n);
    }
    // Must come before take, which clears the pointers that used() subtracts.
    size_ = out.used();
    bytes_ = out.take();
}

// Replays the entries in the order freeze wrote them, so the reads here must match its writes
// field by field. An empty cache yields a null tree. The stack is explicit for the same reason as
// in freeze.
void CachedTree::thaw(AstNode& out) const {
    out.reset();
    if (!size_) return;
    struct Frame {
        nyAbstractNode* node;
        uint64_t children;  // entries still to come in each list
        uint64_t extra;
    };
    std::vector<Frame> stack;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_);
    const auto* end = p + size_;
    int64_t line = 0, file = 0, start = 0;
    AstNode root;
    while (p < end) {
        AstNode made;
        const uint64_t head = getNumber(p);
        uint64_t children = 0, extra = 0;
        // A head of 0 leaves made null, and it is still appended to the parent below, so later
        // entries keep their positions.
        if (head != 0) {
            children = head - 1;
            extra = getNumber(p);
            const auto type = uint32_t(getNumber(p));
            const auto flags = uint32_t(getNumber(p));
            const auto libraryIndex = uint32_t(getNumber(p));
            line += getDifference(p);
            const auto column = uint32_t(getNumber(p));
            file += getDifference(p);
            start += getDifference(p);
            // start itself is not advanced by the length, because the next node's difference
            // counts from this node's start.
            const int64_t endOffset = start + getDifference(p);
            const uint64_t textLength = getNumber(p);
            made = nyAbstractNode::make(type, int32_t(file), uint32_t(line), column);
            nyAbstractNode* d = made.node;
            d->flags = flags;
            d->setLibraryIndex(libraryIndex);
            if (textLength) d->text.assign_bytes(reinterpret_cast<const char*>(p), textLength);
            p += textLength;
            d->startOffset = uint32_t(start);
            d->endOffset = uint32_t(endOffset);
        }
        if (stack.empty()) {
            root = made;
        } else {
            Frame& parent = stack.back();
            // Children are used up before extras, matching the order in which freeze visits the
            // two lists.
            if (parent.children > 0) {
                parent.node->children.push_back(made);
                --parent.children;
            } else {
                parent.node->extra.push_back(made);
                --parent.extra;
            }
        }
        // A leaf is pushed with both counts at 0 and popped at once by the next loop, which also
        // climbs past each ancestor whose last entry this was.
        if (made) stack.push_back(Frame{made.node, children, extra});
        while (!stack.empty() && stack.back().children == 0 && stack.back().extra == 0) stack.pop_back();
    }
    out = std::move(root);
}

// ---- registry ------------------------------------------------------------------------------

SourceRegistry::~SourceRegistry() {
    for (char* t : texts) delete[] t;
}

int64_t SourceRegistry::find(const char* path) const {
    auto* n = pathIndex.find_cstr(path);
    return n ? n->element.value : -1;
}

// Takes ownership of text in either case. For a path already registered, the new text is freed and
// the old one stays; replaceText is the way to change it.
int64_t SourceRegistry::add(const char* path, char* text) {
    int64_t index = find(path);
    if (index >= 0) {
        delete[] text;
        return index;
    }
    index = size();
    nystl::nystring key(path);
    paths.push_back(key);
    texts.push_back(text);
    textLengths.push_back(text ? std::strlen(text) : 0);
    // Starts empty, to keep this list as long as the others. parsedRoots is not extended here;
    // parseFile grows it when needed, so its length must be checked before indexing.
    cachedTrees.emplace_back();
    pathIndex.insert(nystl::nymapitem<nystl::nystring, int64_t>{key, index});
    return index;
}

// Takes ownership of text even when the index is out of range, in which case the text is freed and
// nothing changes.
void SourceRegistry::replaceText(int64_t index, char* text) {
    if (!valid(index)) {
        delete[] text;
        return;
    }
    // Both the packed and the live form of the tree were parsed from the old text, so both go, and
    // the next parseFile parses afresh.
    cachedTrees[uint64_t(index)].reset();
    if (uint64_t(index) < parsedRoots.size()) parsedRoots[uint64_t(index)] = ParsedRoot();
    delete[] texts[uint64_t(index)];
    texts[uint64_t(index)] = text;
    textLengths[uint64_t(index)] = text ? std::strlen(text) : 0;
}

// A null newPath removes the file, and an unknown oldPath changes nothing. Otherwise the entry
// keeps its text and trees and changes only its name, though its index can drop by one.
void SourceRegistry::renameFile(const nystl::nystring& oldPath, const char* newPath) {
    uint64_t index = 0;
    while (index < paths.size() && nystl::nykey_compare(paths[index], oldPath) != 0) ++index;
    if (index == paths.size()) return;
    if (!newPath) {
        removeAt(index);
        return;
    }
    nystl::nystring key(newPath);
    // A file already registered under the new path would be left without a
    // name that finds it: it goes.
    if (auto* taken = pathIndex.find(key)) {
        const uint64_t other = uint64_t(taken->element.value);
        if (other == index) return;
        removeAt(other);
        // Removing an entry below this one shifts it down: with other at 2, index 5 becomes 4.
        if (other < index) --index;
    }
    // The old name is dropped only if it leads to this very entry.
    if (auto* old = pathIndex.find(oldPath); old && uint64_t(old->element.value) == index) pathIndex.erase(old);
    paths[index] = key;
    pathIndex.insert(nystl::nymapitem<nystl::nystring, int64_t>{key, int64_t(index)}, true);
}

// Later entries move down by one, so any index above the removed one that a caller still holds is
// out of date afterwards.
void SourceRegistry::removeAt(uint64_t index) {
    delete[] texts[index];
    const uint64_t n = paths.size();
    for (uint64_t i = index; i + 1 < n; ++i) {
        // Only pointers move. The removed text is already freed, and the last slot, by then a
        // duplicate, is popped without freeing.
        texts[i] = texts[i + 1];
        textLengths[i] = textLengths[i + 1];
        paths[i] = paths[i + 1];
    }
    texts.pop_back();
    textLengths.pop_back();
    paths.pop_back();
    cachedTrees.erase(cachedTrees.begin() + std::ptrdiff_t(index));
    if (index < parsedRoots.size()) parsedRoots.erase(parsedRoots.begin() + std::ptrdiff_t(index));
    // Each index above the removed one has changed, so the map is rebuilt from the list.
    pathIndex.clear();
    for (uint64_t i = 0; i < paths.size(); ++i)
        pathIndex.insert(nystl::nymapitem<nystl::nystring, int64_t>{paths[i], int64_t(i)});
}

// ---- search roots -------------------------------------------------------------------------

void addSearchRoot(const char* directory) {
    if (!directory) directory = "";
    const uint64_t n = std::strlen(directory);
    // A directory already listed, letter case aside, keeps its earlier place and spelling, so
    // adding the same one for each file read does not lengthen the search.
    for (const nystl::nystring& root : searchRootList)
        if (sameIgnoringAsciiCase(root, directory, n)) return;
    searchRootList.push_back(nystl::nystring(directory));
}

// Adds a separator only where neither side brings one, and drops the name's leading ones when the
// root ends in one: "lib" with "a", "lib/" with "/a" and "lib" with "/a" each give "lib/a" before
// normalizing.
nystl::nystring joinUnderRoot(const nystl::nystring& root, const char* name) {
    nystl::nystring candidate(root);
    if (root.length == 0) {
        candidate.set_cstr(name);
    } else if (isSeparator(root.data[root.length - 1])) {
        while (isSeparator(*name)) ++name;
        candidate.append_cstr(name);
    } else {
        if (!isSeparator(*name)) candidate.append_len("/", 1);
        candidate.append_cstr(name);
    }
    candidate.normalize_path();
    return candidate;
}

// Gives the name back unchanged when no root has it, so the result does not prove that the file
// exists.
nystl::nystring resolveSourcePath(const char* name) {
    nystl::nystring found;
    if (searchRoots(name, found, [](const char* p) { return nystl::file_exists(p); })) return found;
    return nystl::nystring(name);
}

void printSearchRoots() {
    nystl::nystring text("在以下路径中查找:\n");
    for (const nystl::nystring& root : searchRootList) {
        text.append_string(root);
        text.append_len("\n", 1);
    }
    text.append_len("\n", 1);
    compilerConsoleWrite(text.c_str(), text.length);
}

// ---- source text ----------------------------------------------------------------------------

bool checkUtf8(const unsigned char* b, uint64_t n) {
    // Texts of up to two bytes answer false, and a byte order mark answers true without looking
    // further. Otherwise only lead and continuation bytes are judged, and a lead byte of 0xF0 or
    // more answers false.
    if (n <= 2) return false;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
    uint64_t i = 0;
    // Leaves the last three bytes unjudged, so a three-byte text without a mark passes.
    while (i + 3 < n) {
        // Eight ASCII bytes at once, where the loop would have stepped over
        // each of them one by one.
        if (i + 11 <= n) {
            // i + 11 <= n is the same as (i + 7) + 3 < n, so the loop would have reached the
            // eighth byte too. memcpy is used because b + i need not be aligned for a 64-bit read.
            uint64_t word;
            std::memcpy(&word, b + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = b[i];
        if (c < 0x80) {
            i += 1;
        } else if (c < 0xC0) {
            // A continuation byte where a character should start.
            return false;
        } else if (c < 0xE0) {
            // Too close to the end to judge this sequence, so the text passes on what has been
            // seen.
            if (i + 4 >= n) return true;
            if ((b[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (c < 0xF0) {
            if (i + 5 >= n) return true;
            if ((b[i + 1] & 0xC0) != 0x80 || (b[i + 2] & 0xC0) != 0x80) return false;
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Appends the bytes whatever the check says; the result only reports its answer. A byte order mark
// is left out.
bool sourceTextToString(const char* b, uint64_t n, nystl::nystring& out) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    const bool ok = checkUtf8(u, n);
    if (ok && n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        out.append_len(b + 3, n - 3);
    else
        out.append_len(b, n);
    // A zero byte inside the source ends the text there, and the length has to agree with that.
    out.length = std::strlen(out.c_str());
    return ok;
}

// ---- reading ---------------------------------------------------------------------------------

bool nySourceProcessor::readSourceFile(const char* path, int64_t& index) {
    // An index of -1 registers the text under path as given, not under the resolved name; any
    // other index gets its text replaced. On failure index and the registry stay as they were.
    nystl::nystring resolved;
    if (!searchRoots(path, resolved, isSourceFile)) resolved.set_cstr(path);
    if (!isSourceFile(resolved.c_str())) return false;  // missing, or not a regular file
    nystl::nyFileInputStream in(resolved);
    if (!in.open()) return false;

    // The directory of every file read becomes a search root.
    uint64_t cut = resolved.length;
    while (cut > 0 && !isSeparator(resolved.data[cut - 1])) --cut;
    // cut stands just after the last separator, so cut - 1 leaves the separator out: "lib/a" has
    // cut 4 and gives "lib".
    nystl::nystring dir;
    if (cut > 0) dir.assign_bytes(resolved.data, cut - 1);
    addSearchRoot(dir.c_str());

    const int64_t size = in.size();
    // The parser addresses texts with 32-bit offsets.
    if (size < 0 || size >= int64_t(INT32_MAX)) {
        in.close();
        return false;
    }
    // Held by the smart pointer so that the early return below frees it. The extra byte is for the
    // terminator.
    std::unique_ptr<char[]> raw(new char[uint64_t(size) + 1]);
    const uint32_t got = size > 0 ? in.read(raw.get(), uint32_t(size)) : 0;
    in.close();
    if (int64_t(got) != size) return false;  // a short read is not the file
    raw[uint64_t(size)] = 0;

    // The text is what sourceTextToString makes of the bytes, made in the
    // buffer they were read into: a source of megabytes is not copied twice.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(raw.get());
    const uint64_t skip = checkUtf8(u, uint64_t(size)) && size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF
                              ? 3
                              : 0;
    const uint64_t length = std::strlen(raw.get() + skip);
    // The two ranges overlap, which memcpy does not allow. The terminator is not moved along and
    // is set again on the next line.
    if (skip) std::memmove(raw.get(), raw.get() + skip, length);
    raw[length] = 0;
    // The registry owns the text from here on and frees it with delete[].
    char* text = raw.release();

    if (index == -1)
        index = registry->add(path, text);
    else
        registry->replaceText(index, text);
    return true;
}

// A registered text is returned without looking at the disk; an entry without one is read into its
// existing slot. The registry keeps ownership, so the pointer is good only until that text is
// replaced or removed. Returns null when the file cannot be read.
const char* nySourceProcessor::loadSource(SourceRegistry* reg, const char* path, int64_t& index,
                                          uint64_t& length) {
    registry = reg;
    index = reg->find(path);
    length = 0;
    if (index >= 0 && reg->texts[uint64_t(index)]) {
        const char* t = reg->texts[uint64_t(index)];
        length = std::strlen(t);
        return t;
    }
    if (!readSourceFile(path, index)) return nullptr;
    const char* t = reg->texts[uint64_t(index)];
    length = std::strlen(t);
    return t;
}

// ---- parsing ----------------------------------------------------------------------------------

AstNode nySourceProcessor::parseFile(SourceRegistry* reg, const char* path) {
    registry = reg;
    currentFile = reg->find(path);
    if (currentFile >= 0) {
        CachedTree& cached = reg->cachedTrees[uint64_t(currentFile)];
        // With freezeOnDemand the first parse leaves its live tree in parsedRoots. It is packed
        // here when the file is asked for again, and the live reference is then dropped.
        if (!cached && uint64_t(currentFile) < reg->parsedRoots.size()) {
            SourceRegistry::ParsedRoot& parsed = reg->parsedRoots[uint64_t(currentFile)];
            if (parsed.root) {
                cached.freeze(parsed.root.node, parsed.extras, parsed.fileIndex);
                parsed = SourceRegistry::ParsedRoot();
            }
        }
        if (cached) {
            // Callers get a tree of their own, so changes they make do not reach the stored one.
            AstNode copy;
            cached.thaw(copy);
            return copy;
        }
    }

    // For a file not yet registered currentFile is still -1 here; the root gets its real index
    // once the text is in the registry.
    AstNode root = nyAbstractNode::make(NODE_FILE, int32_t(currentFile), 0, 0);
    root->text.set_cstr(path);

    int64_t index = reg->find(path);
    const char* text = nullptr;
    if (reg->valid(index) && reg->texts[uint64_t(index)]) {
        text = reg->texts[uint64_t(index)];
        currentFile = index;
    } else if (!readSourceFile(path, index)) {
        currentFile = index;
        root.reset();
        nystl::nystring message;
        message.format("找不到文件:%s", path);
        consolePrint(message.c_str());
        consolePrint("\n");
        reportSyntaxError(0, 0);
        printSearchRoots();
        return AstNode();
    } else {
        currentFile = index;
        text = reg->texts[uint64_t(index)];
    }
    root->fileIndex = int32_t(currentFile);

    // readSourceFile refuses files of INT32_MAX bytes or more, so the length of a text it stored
    // fits in 32 bits.
    SourceCursor cursor{text, int32_t(std::strlen(text)), 0, 0, 0, int32_t(currentFile)};
    parser.listener = this;
    parser.listenerSkipsSpaceAndComments = true;  // as acceptToken does
    parser.listenerOnlyFiltersTokens = true;      // acceptToken only filters
    parser.listenerRecyclesTokens = true;         // as newToken and freeToken do
    parser.keptNodeRules = keptNodeRules();       // as onReduce answers
    parser.cursor = &cursor;
    const bool ok = parser.parse();
    if (ok) {
        LexToken* top = parser.entries[0];
        AstNode tree = top ? top->node : AstNode();
        // A parse can succeed without a tree. The bare file root is then returned and nothing is
        // stored for it.
        if (tree) {
            appendExtra(root, tree);
            tree->fileIndex = int32_t(currentFile);
            if (reg->valid(currentFile)) {
                const uint64_t at = uint64_t(currentFile);
                if (!reg->freezeOnDemand) {
                    reg->cachedTrees[at].freeze(root.node);
                } else {
                    if (reg->parsedRoots.size() <= at) reg->parsedRoots.resize(at + 1);
                    // The extras count and file index are recorded now because the caller receives
                    // this same root and may append to it before it is packed.
                    reg->parsedRoots[at] = SourceRegistry::ParsedRoot{root, root->extra.size(), root->fileIndex};
                }
            }
        }
    } else {
        // The null root tells callers that the parse failed. The text stays registered.
        root.reset();
        reportSyntaxError(parser.failLine, parser.failColumn);
    }
    parser.clearBuffer();
    foldMemo_.clear();
    return root;
}

// Returns 0 when out holds a tree and 102 when it is null.
int nySourceProcessor::parseFile(SourceRegistry* reg, const char* path, AstNode& out) {
    out = parseFile(reg, path);
    return out ? 0 : 102;
}

// Stops at the first file that fails; trees from earlier files stay in programRoot. Empty paths
// are skipped.
int nySourceProcessor::parseSources(SourceRegistry* reg, const nystl::nyvector<nystl::nystring>& paths) {
    for (const nystl::nystring& path : paths) {
        if (path.length == 0) continue;
        AstNode root = parseFile(reg, path.c_str());
        if (!root) return 102;
        // The first file's root becomes the program root itself, and the roots of later files are
        // appended to it.
        if (!reg->programRoot)
            reg->programRoot = root;
        else
            appendExtra(reg->programRoot, root);
    }
    return 0;
}

// ---- require and include -------------------------------------------------------------------------

AstNode nySourceProcessor::loadImported(int first, int count, bool requireOnce) {
    // A null result can mean failure or simply that nothing had to be loaded. The two differ in
    // that each failure also asks the parser to stop.
    ReductionView r(this, first, count);
    AstNode result;
    AstNode list = r.node(2);
    LexToken* at = r.e(2);
    auto fail = [&]() {
        reportSyntaxError(at ? at->line : 0, at ? at->column : 0);
        printSearchRoots();
        parser.requestStop();
    };
    if (!list) return result;
    for (const AstNode& item : list->children) {
        if (!item) continue;
        const nystl::nystring& quoted = item->text;
        nystl::nystring name;
        // Cuts one quote character from each end, so five characters with their quotes give a name
        // of three.
        if (quoted.length >= 2) name.assign_bytes(quoted.data + 1, quoted.length - 2);

        nystl::nystring path;
        // The name is tried as it stands before any search root.
        if (isSourceFile(name.c_str()))
            path = name;
        else if (!searchRoots(name.c_str(), path, isSourceFile)) {
            fail();
            return result;
        }
        // Tested before the check for files in progress: a file is registered as soon as it is
        // read, so a require-once that leads back to it is skipped instead of failing.
        if (requireOnce && registry && registry->find(path.c_str()) >= 0) continue;
        // A path stays in the set only while its nested parse runs, so this stops a file from
        // including itself through others, yet lets it be included twice in a row.
        if (loadedFileSet.find(path)) {
            fail();
            return result;
        }
        auto nested = std::make_unique<nySourceProcessor>();
        nested->includeDepth = includeDepth + 1;
        if (nested->includeDepth > kMaxIncludeDepth) {
            fail();
            return result;
        }

        loadedFileSet.insert(path);
        NestedParse job{nested.get(), registry, path.c_str(), AstNode()};
        parseNested(job);
        // Done before the result is examined, so a failed parse leaves no entry behind. The path
        // is looked up again rather than relying on a position from before the nested parse.
        if (auto* chained = loadedFileSet.find(path)) loadedFileSet.erase(chained);

        // The nested parseFile has already printed its error, so this level only stops its own
        // parser.
        if (!job.tree) {
            parser.requestStop();
            return result;
        }
        // The first tree becomes the result and later ones are appended to it, so a list of
        // several files still gives the statement a single node.
        if (!result)
            result = job.tree;
        else
            appendExtra(result, job.tree);
    }
    return result;
}
