// Growable array of the foundation library.
//
// Elements are stored by value and are created and destroyed with their own
// copy constructor and destructor, so handle types keep their reference
// counts straight across growth.  Appending to a full array grows it to
// 2 * count + 1 elements, inserting n elements to n + 2 * count (or to as
// many more as the block Alloc gives for that many holds), and a copy
// is allocated at exactly the source's count.  A capacity of all ones marks a
// borrowed block: the vector never frees it (it still owns the elements).
//
// Size is the type of count and capacity: 64 bits by default; 32 bits make a
// 16-byte vector for records kept in great numbers (syntax-node child lists),
// which then hold at most 2^32 - 2 elements. Alloc supplies and takes back the
// blocks (allocate(bytes), release(block, bytes)); the default is the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace nystl {

// A type whose objects may be moved to another address by copying their
// bytes, the old bytes then being dropped without their destructor (no
// object points into itself, nothing keeps the object's address).  Growing
// a vector of such elements copies the block instead of copying each
// element and destroying the original.  Types say so by specialising this.
template <typename T>
inline constexpr bool relocatable = false;

struct nyheap_blocks {
    static void* allocate(uint64_t bytes) { return ::operator new(static_cast<size_t>(bytes)); }
    static void release(void* block, uint64_t) noexcept { ::operator delete(block); }
};

template <typename T, typename Size = uint64_t, typename Alloc = nyheap_blocks>
class nyvector {
public:
    T* data;        // element block; null while nothing has been stored
    Size count;     // constructed elements at 0 .. count - 1
    Size capacity;  // elements the block holds; all ones: borrowed block

    static constexpr Size borrowed_capacity = Size(~Size(0));

    nyvector() noexcept : data(nullptr), count(0), capacity(0) {}

    nyvector(const nyvector& other) : data(nullptr), count(0), capacity(0) {
        if (other.count == 0) return;
        data = allocate(other.count);
        capacity = other.count;
        copy_range(data, other.data, other.count);
        count = other.count;
    }

    nyvector(nyvector&& other) noexcept : data(other.data), count(other.count), capacity(other.capacity) {
        other.data = nullptr;
        other.count = 0;
        other.capacity = 0;
    }

    nyvector& operator=(const nyvector& other) {
        if (this != &other) {
            nyvector copy(other);
            swap(copy);
        }
        return *this;
    }

    nyvector& operator=(nyvector&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }

    ~nyvector() { clear(); }

    // Takes over `n` elements that already live in someone else's block.
    // The vector destroys them like its own, but never frees or reuses the
    // block: the first growth moves the elements into a block of its own.
    void borrow(T* block, uint64_t n) noexcept {
        clear();
        data = block;
        count = n;
        capacity = borrowed_capacity;
    }

    bool is_borrowed() const noexcept { return capacity == borrowed_capacity; }

    uint64_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T& operator[](uint64_t i) noexcept { return data[i]; }
    const T& operator[](uint64_t i) const noexcept { return data[i]; }
    T* begin() noexcept { return data; }
    T* end() noexcept { return data + count; }
    const T* begin() const noexcept { return data; }
    const T* end() const noexcept { return data + count; }
    T& back() noexcept { return data[count - 1]; }

    void push_back(const T& element) {
        if (count + 1 > capacity || is_borrowed()) {
            uint64_t grown = fitted(2 * count + 1);
            T* block = allocate(grown);
            carry_range(block, data, count);
            // The new element is built before the old ones go, so appending
            // one of the vector's own elements reads a live object.
            new (block + count) T(element);
            replace_block(block, grown);
        } else {
            new (data + count) T(element);
        }
        ++count;
    }

    // Appends by moving: the element changes hands without a copy.  The
    // old elements still travel as push_back(const T&) carries them.
    void push_back(T&& element) {
        if (count + 1 > capacity || is_borrowed()) {
            uint64_t grown = fitted(2 * count + 1);
            T* block = allocate(grown);
            // Taken first: an element of this vector is emptied in place
            // before the old elements travel.
            new (block + count) T(static_cast<T&&>(element));
            carry_range(block, data, count);
            replace_block(block, grown);
        } else {
            new (data + count) T(static_cast<T&&>(element));
        }
        ++count;
    }

    // Appends a default-constructed element and answers it, for a caller
    // that fills it in place rather than building one to move in.
    T& emplace_back() {
        if (count + 1 > capacity || is_borrowed()) {
            uint64_t grown = fitted(2 * count + 1);
            T* block = allocate(grown);
            new (block + count) T();
            carry_range(block, data, count);
            replace_block(block, grown);
        } else {
            new (data + count) T();
        }
        return data[count++];
    }

    void push_front(const T& element) { insert(0, &element, 1); }

    // Moves every element of `other` (another vector) to the end of this one,
    // growing as insert does, then clears `other`.  The elements are moved,
    // not copied: handles change hands without touching their counts.
    void append_moved(nyvector& other) {
        const uint64_t n = other.count;
        if (n == 0 || &other == this) {
            if (&other != this) other.clear();
            return;
        }
        if (count + n > capacity || is_borrowed()) {
            uint64_t grown = fitted(n + 2 * count);
            T* block = allocate(grown);
            carry_range(block, data, count);
            replace_block(block, grown);
        }
        if (relocatable<T> && !other.is_borrowed()) {
            // The elements change blocks as bytes; the other's block goes
            // without destroying them.
            std::memcpy(static_cast<void*>(data + count), static_cast<const void*>(other.data), n * sizeof(T));
            count += Size(n);
            release(other.data, other.capacity);
            other.data = nullptr;
            other.count = 0;
            other.capacity = 0;
            return;
        }
        for (uint64_t i = 0; i < n; ++i) new (data + count + i) T(static_cast<T&&>(other.data[i]));
        count += Size(n);
        other.clear();
    }

    // Room for at least n elements in an owned block, so that appending up
    // to n allocates nothing more (a borrowed block is copied out).
    void reserve(uint64_t n) {
        if (n <= capacity && !is_borrowed()) return;
        if (n < count) n = count;
        T* block = allocate(n);
        carry_range(block, data, count);
        replace_block(block, n);
    }

    // Inserts copies of n elements from `src` before position `pos`
    // (pos <= count).  The source may lie inside this vector.
    void insert(uint64_t pos, const T* src, uint64_t n) {
        if (n == 0) return;
        if (pos > count) pos = count;
        if (count + n > capacity || is_borrowed()) {
            uint64_t grown = fitted(n + 2 * count);
            T* block = allocate(grown);
            carry_range(block, data, pos);
            copy_range(block + pos, src, n);
            carry_range(block + pos + n, data + pos, count - pos);
            replace_block(block, grown);
            count += n;
            return;
        }
        if (src + n > data && src < data + count) {
            // Shifting would overwrite the source: insert from a private copy.
            nyvector tmp;
            tmp.data = allocate(n);
            tmp.capacity = n;
            copy_range(tmp.data, src, n);
            tmp.count = n;
            insert(pos, tmp.data, n);
            return;
        }
        for (uint64_t i = count; i > pos; --i) {
            new (data + i - 1 + n) T(data[i - 1]);
            data[i - 1].~T();
        }
        copy_range(data + pos, src, n);
        count += n;
    }

    void pop_back() noexcept {
        if (count == 0) return;
        --count;
        data[count].~T();
    }

    // Destroys every element and frees the block unless it is borrowed;
    // the vector is empty afterwards.
    void clear() noexcept {
        destroy_elements(data, count);
        if (!is_borrowed()) release(data, capacity);
        data = nullptr;
        count = 0;
        capacity = 0;
    }

    // Empties the vector without touching a lender's elements: a borrowed
    // block is only forgotten, an owned one is cleared.
    void forget_or_clear() noexcept {
        if (is_borrowed()) {
            data = nullptr;
            count = 0;
            capacity = 0;
        } else {
            clear();
        }
    }

    void swap(nyvector& other) noexcept {
        T* d = data;
        Size n = count, c = capacity;
        data = other.data;
        count = other.count;
        capacity = other.capacity;
        other.data = d;
        other.count = n;
        other.capacity = c;
    }

    // Copy-constructs n elements from `src` into the raw slots at `dst`, in
    // the direction that is safe when the two ranges overlap.
    static void copy_range(T* dst, const T* src, uint64_t n) {
        if (n == 0) return;
        if (dst < src) {
            for (uint64_t i = 0; i < n; ++i) new (dst + i) T(src[i]);
        } else {
            for (uint64_t i = n; i > 0; --i) new (dst + i - 1) T(src[i - 1]);
        }
    }

private:
    // The elements a block grown for n of them holds: an Alloc that hands
    // out blocks in fewer sizes than lengths says which (fit_bytes), and the
    // vector takes the whole block, so that the blocks of lists of nearby
    // lengths are of one size and each serves the next.
    static uint64_t fitted(uint64_t n) noexcept {
        if constexpr (requires { Alloc::fit_bytes(uint64_t(0)); }) {
            return Alloc::fit_bytes(n * sizeof(T)) / sizeof(T);
        } else {
            return n;
        }
    }

    static T* allocate(uint64_t n) {
        // A count that Size cannot hold (or that reads as the borrowed mark)
        // is refused like any allocation that cannot be had.
        if (n >= uint64_t(borrowed_capacity)) throw std::bad_alloc();
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
        } else {
            return static_cast<T*>(Alloc::allocate(n * sizeof(T)));
        }
    }

    // n: the capacity the block was allocated with.
    static void release(T* block, uint64_t n) noexcept {
        if (!block) return;
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            ::operator delete(block, std::align_val_t(alignof(T)));
        } else {
            Alloc::release(block, n * sizeof(T));
        }
    }

    static void destroy_elements(T* block, uint64_t n) noexcept {
        for (uint64_t i = 0; i < n; ++i) block[i].~T();
    }

    // Whether growth moves the elements as bytes: only out of a block of our
    // own, whose elements are ours to drop (a lender keeps its elements).
    bool carries_bytes() const noexcept { return relocatable<T> && !is_borrowed(); }

    // Puts the elements at src (this vector's, about to be dropped by
    // replace_block) into the new block at dst: as bytes when they may be
    // moved so, else as copies.
    void carry_range(T* dst, const T* src, uint64_t n) const {
        if (n == 0) return;
        if (carries_bytes()) std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
        else copy_range(dst, src, n);
    }

    // Drops the old elements (their copies, or their bytes, already live in
    // `block`) and the old block unless it was borrowed.
    void replace_block(T* block, uint64_t grown) noexcept {
        if (!carries_bytes()) destroy_elements(data, count);
        if (!is_borrowed()) release(data, capacity);
        data = block;
        capacity = grown;
    }
};

}  // namespace nystl
