// Doubly linked list whose new values go to the front.
//
// The list header embeds a sentinel entry: its `next` is the first entry and
// the first entry's `previous` points back at it.  `last` is the oldest
// entry: walking from `last` through the `previous` links back to the
// sentinel visits the values in the order in which they were added.  While
// the list is empty `last` points at the sentinel, so a list is never moved
// bitwise; copies go through the copy constructor.
#pragma once

#include <cstdint>

namespace nystl {

template <typename V>
struct nylist_entry {
    nylist_entry* next;      // towards the end; null after the last entry
    nylist_entry* previous;  // towards the front; the first entry's is the sentinel
    V value;
};

template <typename V>
class nylist {
public:
    using entry = nylist_entry<V>;

    uint64_t count;
    entry sentinel;  // next: first entry (null when empty); previous: null; value unused
    entry* last;     // the oldest value; the sentinel while empty

    nylist() : count(0), sentinel{nullptr, nullptr, V()}, last(&sentinel) {}

    nylist(const nylist& other) : nylist() { copy_in_order(other); }

    nylist& operator=(const nylist& other) {
        assign(other);
        return *this;
    }

    ~nylist() { clear(); }

    entry* first() const noexcept { return sentinel.next; }
    bool empty() const noexcept { return count == 0; }
    bool is_sentinel(const entry* e) const noexcept { return e == &sentinel; }

    // Adds a value at the front and returns its entry.
    entry* push_front(const V& value) {
        entry* e = new entry{sentinel.next, &sentinel, value};
        if (sentinel.next) sentinel.next->previous = e;
        sentinel.next = e;
        if (count == 0) last = e;
        ++count;
        return e;
    }

    void clear() noexcept {
        entry* e = sentinel.next;
        while (e) {
            entry* n = e->next;
            delete e;
            e = n;
        }
        count = 0;
        sentinel.next = nullptr;
        sentinel.previous = nullptr;
        last = &sentinel;
    }

    // Replaces the contents with the other list's values, in its order.
    void assign(const nylist& other) {
        if (this == &other) return;
        clear();
        copy_in_order(other);
    }

private:
    // Pushing the other list's values from its oldest to its newest keeps
    // their order.
    void copy_in_order(const nylist& other) {
        for (const entry* e = other.last; e != &other.sentinel; e = e->previous) push_front(e->value);
    }
};

}  // namespace nystl
