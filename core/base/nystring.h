// The foundation library's string: a growable element array with a separately
// kept text length. The text occupies the first `length` elements and is always
// followed by a NUL element, so `data` can be handed to C functions; the text
// itself may hold NUL elements before `length`, and `length` (never a search for
// the terminator) is its extent.
//
// Ownership: the string owns its buffer, except when `capacity` is all ones:
// then the buffer is borrowed from its owner and never freed by the string.
// insert/push_back/prepend compare the needed count with `capacity` as unsigned
// numbers, so they never reallocate a borrowed buffer: the owner provides room.
// resize (and so formatting) copies a borrowed buffer out into an owned one and
// leaves the borrowed one alone.
//
// Growth: appending one element grows to 2 * count + 1, inserting n elements to
// n + 2 * count; copies are allocated at exactly the source's count.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

namespace nystl {

// Copies n bytes; safe for overlapping ranges. n == 0 copies nothing.
inline void move_bytes(void* dst, const void* src, uint64_t n) {
    if (n == 0) return;
    std::memmove(dst, src, static_cast<size_t>(n));
}

inline constexpr uint64_t NYSTRING_BORROWED = ~0ull;

template <typename T>
class basic_nystring {
public:
    T* data;
    uint64_t count;     // elements in use: text, its NUL and anything after it
    uint64_t capacity;  // elements allocated; NYSTRING_BORROWED: borrowed buffer
    uint64_t length;    // text length in elements

    // One NUL element: count 1, capacity 1.
    basic_nystring() : data(nullptr), count(0), capacity(0), length(0) { push_back(T(0)); }
    // The empty text without any storage (c_str() still gives ""): for
    // records made in great numbers whose text is often never set.
    struct no_storage_t {};
    static constexpr no_storage_t no_storage{};
    explicit basic_nystring(no_storage_t) : data(nullptr), count(0), capacity(0), length(0) {}
    basic_nystring(const T* cstr) : data(nullptr), count(0), capacity(0), length(0) { init_cstr(cstr); }
    basic_nystring(const basic_nystring& other) : data(nullptr), count(0), capacity(0), length(0) {
        init_copy(other);
    }
    ~basic_nystring() {
        length = 0;
        if (!is_borrowed()) free_storage();
    }
    basic_nystring& operator=(const basic_nystring& other) { return assign(other); }
    basic_nystring& operator=(const T* cstr) { return set_cstr(cstr); }

    bool is_borrowed() const { return capacity == NYSTRING_BORROWED; }

    // The text followed by two NULs ("abc": count 5, capacity 5, length 3;
    // "": count 2, capacity 3). An owned buffer held before is freed first.
    void init_cstr(const T* cstr) {
        release_for_init();
        length = cstr ? text_length(cstr) : 0;
        if (length == 0) {
            // One NUL, then a push_back that grows 1 -> 3.
            capacity = 1;
            data = allocate(1);
            data[0] = T(0);
            count = 1;
            push_back(T(0));
            return;
        }
        // Inserting n elements before the single NUL of a one-element buffer
        // always reallocates to n + 2: the text, its NUL and one spare NUL.
        capacity = length + 2;
        data = allocate(capacity);
        move_bytes(data, cstr, length * sizeof(T));
        data[length] = T(0);
        data[length + 1] = T(0);
        count = length + 2;
    }

    // Copy construction: exactly other.count elements, other's length.
    void init_copy(const basic_nystring& other) {
        release_for_init();
        capacity = other.count;
        if (other.count == 0 || other.data == nullptr) {
            data = nullptr;
            count = 0;
            capacity = 0;
        } else {
            data = allocate(other.count);
            move_bytes(data, other.data, other.count * sizeof(T));
            count = other.count;
        }
        length = other.length;
    }

    // Frees an owned buffer (callers test the borrowed marker first).
    void free_storage() {
        count = 0;
        if (data) deallocate(data);
        capacity = 0;
        data = nullptr;
        length = 0;
    }
    void clear_storage() { free_storage(); }

    // Drops a borrowed buffer or frees an owned one, then copies as copy
    // construction does.
    basic_nystring& assign(const basic_nystring& other) {
        if (&other != this) init_copy(other);
        return *this;
    }

    // The text followed by two NULs; an owned buffer large enough is reused,
    // a borrowed one is dropped (not freed).
    basic_nystring& set_cstr(const T* cstr) {
        assign_bytes(cstr, cstr ? text_length(cstr) : 0);
        push_back(T(0));
        return *this;
    }

    // An empty text changes nothing; otherwise insert at length, length += n.
    void append_cstr(const T* cstr) { append_len(cstr, cstr ? text_length(cstr) : 0); }

    // text += the n elements at src (length and trailing NUL maintained);
    // n == 0 changes nothing.
    void append_len(const T* src, uint64_t n) {
        if (n == 0) return;
        if (data == nullptr || count == 0) {
            // No terminator yet: give the text one to insert before.
            push_back(T(0));
            length = 0;
        }
        insert(length, src, n);
        length += n;
    }

    void append_string(const basic_nystring& other) {
        if (other.length == 0 || other.data == nullptr) return;
        if (&other == this) {
            basic_nystring copy(other);
            append_len(copy.data, copy.length);
            return;
        }
        append_len(other.data, other.length);
    }

    // text = the n elements at src (one NUL behind them); an owned buffer
    // large enough is reused, a borrowed one is dropped (not freed).
    void assign_bytes(const T* src, uint64_t n) {
        if (src && data && src >= data && src < data + count) {
            basic_nystring copy;
            copy.append_len(src, n);
            assign_bytes(copy.data, n);
            return;
        }
        length = 0;
        if (is_borrowed()) {
            capacity = 0;
            data = nullptr;
        }
        if (n > 0 && capacity < n + 1) {
            // What the NUL and the insertion below would leave, in one
            // allocation: the text, its NUL and one spare element.
            if (data) deallocate(data);
            capacity = n + 2;
            data = allocate(capacity);
            move_bytes(data, src, n * sizeof(T));
            data[n] = T(0);
            count = n + 1;
            length = n;
            return;
        }
        count = 0;
        push_back(T(0));
        prepend(src, n);
        length = n;
    }

    // Inserts n elements before element `position`, moving the elements from
    // there to count up by n; count += n; length is left to the caller.
    void insert(uint64_t position, const T* src, uint64_t n) {
        if (n == 0) return;
        if (src && data && src + n > data && src < data + count) {
            // The source overlaps our own buffer: insert from a copy.
            T* copy = allocate(n);
            move_bytes(copy, src, n * sizeof(T));
            insert(position, copy, n);
            deallocate(copy);
            return;
        }
        if (capacity < count + n) {
            uint64_t cap = n + 2 * count;
            T* buf = allocate(cap);
            if (data) {
                move_bytes(buf, data, position * sizeof(T));
                move_bytes(buf + position + n, data + position, (count - position) * sizeof(T));
            }
            move_bytes(buf + position, src, n * sizeof(T));
            if (data) deallocate(data);
            data = buf;
            capacity = cap;
        } else {
            // The tail moves up from its last element down (move_bytes copies
            // downwards when the destination lies above the source).
            move_bytes(data + position + n, data + position, (count - position) * sizeof(T));
            move_bytes(data + position, src, n * sizeof(T));
        }
        count += n;
    }

    // Inserts n elements at position 0; length is left to the caller.
    void prepend(const T* src, uint64_t n) { insert(0, src, n); }

    // Stores the element at index count; count += 1; length unchanged.
    void push_back(T element) {
        if (capacity < count + 1) {
            uint64_t cap = 2 * count + 1;
            T* buf = allocate(cap);
            if (data) {
                move_bytes(buf, data, count * sizeof(T));
                deallocate(data);
            }
            data = buf;
            capacity = cap;
        }
        data[count] = element;
        count += 1;
    }

    // A buffer of exactly n elements: the first min(count, n) kept, the new
    // ones zero-filled; count = capacity = n; length unchanged. A borrowed
    // buffer is copied out and left to its owner.
    void resize(uint64_t n) {
        if (n == capacity && n == count) return;
        T* buf = allocate(n);
        uint64_t keep = count < n ? count : n;
        if (data) move_bytes(buf, data, keep * sizeof(T));
        for (uint64_t i = keep; i < n; ++i) buf[i] = T(0);
        if (data && !is_borrowed()) deallocate(data);
        data = buf;
        count = n;
        capacity = n;
    }

    // Stores the element at offset + index, first growing to 2 * count + 1
    // as often as needed (the formatting engine's write primitive).
    void put_at(uint64_t offset, uint64_t index, T element) {
        uint64_t pos = offset + index;
        while (pos >= count) resize(2 * count + 1);
        data[pos] = element;
    }

    // Decodes backslash escapes in place (\" \' \0 \? \\ \a \b \f \n \r \t \v
    // \xHH). Returns the number of escapes. Not strict: an invalid escape
    // yields the byte after the backslash. Strict: stops at the first invalid
    // escape, stores false in *ok and returns the offset of the byte after its
    // backslash (the text is then partly rewritten, length unchanged).
    int64_t unescape(bool strict, bool* ok = nullptr);

    // Rewrites the text in place as a normalised path: '\\' becomes '/',
    // separator runs collapse, "." segments go, ".." removes the segment
    // before it. A relative path stays relative ("ab/../c" gives "c"), an
    // absolute one keeps its root ("/a/.." gives "/"), a leading "./" or "../"
    // is kept and ".." never removes a ".." before it.
    void normalize_path();

    // True exactly when the C text has `length` elements equal to the text's.
    bool equals_cstr(const T* cstr) const {
        uint64_t n = cstr ? text_length(cstr) : 0;
        if (n != length) return false;
        if (n == 0) return true;
        return std::memcmp(data, cstr, n * sizeof(T)) == 0;
    }

    // data, or an empty text while nothing is allocated.
    const T* c_str() const {
        static const T empty[1] = {T(0)};
        return data ? data : empty;
    }

    // ---- formatting (the library's own engine, nyformat.cpp) ----
    //
    // Conversions: d i u o x X p c s n e E f g G a A, flags " #+-0", width and
    // precision (digits or *), length letters h l L ll/LL.
    // NOTE: %u, %o, %x and %X WITHOUT a length letter read a 64-bit argument
    // (uint64_t / unsigned long long); every caller passes 64-bit values to
    // them. %d/%i without a length letter read an int; %ld/%lld read 64 bits.
    // %p reads a 64-bit value. %s takes a text of this string's element type
    // ("<NULL>" for null). %a takes a pointer to 4 elements (dotted decimal
    // address), %la/%lA to 6 (hardware address). %n stores the count written
    // so far through an int64_t*: never pass outside text as a format.
    // Doubles print with exactly rounded digits; precision is capped at 17;
    // exponents have three digits ("1.250000e+001"); "#INF" and "#NaN".

    // Formats at offset, offset + 1, ...; writes a NUL after the last element;
    // grows the string; leaves length alone. Returns the elements written.
    uint64_t vformat_at(uint64_t offset, const T* fmt, va_list args);
    // length := the formatted text written from offset 0. Returns length.
    uint64_t format(const T* fmt, ...);
    // length += the formatted text written at offset length. Returns length.
    uint64_t append_format(const T* fmt, ...);
    // (Re)builds the string (an owned buffer held before is freed) as one NUL
    // element, then formats at offset 0.
    basic_nystring& init_format(const T* fmt, ...);
    // Integer and floating converters; return the position after the last
    // element written (positions are counted from offset).
    uint64_t format_integer_at(uint64_t offset, uint64_t position, uint64_t value, int radix, int width,
                               int precision, uint32_t flags);
    uint64_t format_float_at(uint64_t offset, uint64_t position, int width, int precision, T letter,
                             double value, uint32_t flags);

    static uint64_t text_length(const T* cstr) {
        uint64_t n = 0;
        while (cstr[n] != T(0)) ++n;
        return n;
    }

private:
    static T* allocate(uint64_t n) { return static_cast<T*>(::operator new(static_cast<size_t>(n) * sizeof(T))); }
    static void deallocate(T* p) { ::operator delete(p); }

    // Before an init_*: forget a borrowed buffer, free an owned one.
    void release_for_init() {
        if (data && !is_borrowed()) deallocate(data);
        data = nullptr;
        count = 0;
        capacity = 0;
        length = 0;
    }
};

template <typename T>
int64_t basic_nystring<T>::unescape(bool strict, bool* ok) {
    auto hex = [](T c) -> int {
        if (c >= T('0') && c <= T('9')) return static_cast<int>(c - T('0'));
        if (c >= T('a') && c <= T('f')) return static_cast<int>(c - T('a')) + 10;
        if (c >= T('A') && c <= T('F')) return static_cast<int>(c - T('A')) + 10;
        return -1;
    };
    if (data == nullptr || length == 0) {
        if (ok) *ok = true;
        return 0;
    }
    uint64_t r = 0, w = 0;
    int64_t escapes = 0;
    while (r < length) {
        T c = data[r];
        if (c != T('\\')) {
            data[w++] = c;
            ++r;
            continue;
        }
        if (r + 1 >= length) {  // a trailing backslash is dropped
            ++r;
            break;
        }
        T e = data[r + 1];
        T out;
        uint64_t used = 2;
        bool valid = true;
        switch (static_cast<uint32_t>(e)) {
            case '"': out = T(0x22); break;
            case '\'': out = T(0x27); break;
            case '0': out = T(0); break;
            case '?': out = T(0x3F); break;
            case '\\': out = T(0x5C); break;
            case 'a': out = T(0x07); break;
            case 'b': out = T(0x08); break;
            case 'f': out = T(0x0C); break;
            case 'n': out = T(0x0A); break;
            case 'r': out = T(0x0D); break;
            case 't': out = T(0x09); break;
            case 'v': out = T(0x0B); break;
            case 'x': {
                int h1 = r + 2 < length ? hex(data[r + 2]) : -1;
                int h2 = r + 3 < length ? hex(data[r + 3]) : -1;
                if (h1 >= 0 && h2 >= 0) {
                    out = T(h1 * 16 + h2);
                    used = 4;
                } else {
                    valid = false;
                    out = e;
                }
                break;
            }
            default:
                valid = false;
                out = e;
                break;
        }
        if (!valid && strict) {
            if (ok) *ok = false;
            return static_cast<int64_t>(r + 1);
        }
        ++escapes;
        data[w++] = out;
        r += used;
    }
    data[w] = T(0);
    length = w;
    if (ok) *ok = true;
    return escapes;
}

template <typename T>
void basic_nystring<T>::normalize_path() {
    if (data == nullptr) return;
    auto is_sep = [](T c) { return c == T('/') || c == T('\\'); };
    const uint64_t end = length;
    uint64_t r = 0, w = 0;
    // Set when ".." removed the first segment of a relative path: the
    // separator that followed it must not turn the rest into an absolute path.
    bool relative_start = false;
    while (r < end && data[r] != T(0)) {
        T c = data[r];
        if (c == T('\\')) c = T('/');
        if (c == T('/')) {
            if (!(w == 0 && relative_start) && (w == 0 || data[w - 1] != T('/'))) data[w++] = T('/');
            ++r;
            continue;
        }
        if (c == T('.') && w > 0 && data[w - 1] == T('/') && r + 1 < end) {
            T next = data[r + 1];
            if (is_sep(next)) {  // "./" segment
                r += 2;
                continue;
            }
            if (next == T('.') && (r + 2 == end || is_sep(data[r + 2]))) {
                // Parent segment: find the separator before the last written segment.
                uint64_t seg_end = w - 1;  // index of the '/' just written
                uint64_t seg_start = 0;
                bool found = false;
                for (uint64_t i = seg_end; i > 0; --i) {
                    if (data[i - 1] == T('/')) {
                        seg_start = i;
                        found = true;
                        break;
                    }
                }
                uint64_t seg_len = seg_end - seg_start;
                bool dots = (seg_len == 1 && data[seg_start] == T('.')) ||
                            (seg_len == 2 && data[seg_start] == T('.') && data[seg_start + 1] == T('.'));
                if (dots) {
                    // ".." cannot remove a leading "." or ".." segment: keep it.
                    data[w++] = T('.');
                    data[w++] = T('.');
                } else if (found) {
                    // Back to the separator before the segment; an absolute
                    // path keeps its root "/".
                    w = seg_start - 1 == 0 ? 1 : seg_start - 1;
                } else if (data[0] == T('/')) {
                    w = 1;
                } else {
                    w = 0;
                    relative_start = true;
                }
                r += 2;
                continue;
            }
        }
        data[w++] = c;
        relative_start = false;
        ++r;
    }
    data[w] = T(0);
    length = w;
}

using nystring = basic_nystring<char>;      // UTF-8 bytes: every text of the compiler
using nywstring = basic_nystring<wchar_t>;  // 32-bit elements

}  // namespace nystl
