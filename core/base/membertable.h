// The member table of a program-model container: an ordered map from a member
// name to the list of positions of the members bearing that name in the
// container's member vector, so overloads share one name.  Names order
// shorter first, then by bytes.  `total` counts the values of all lists.
#pragma once

#include <cstdint>
#include <new>

#include "nylist.h"
#include "nyrbtree.h"
#include "nystring.h"

struct MemberTableItem {
    nystl::nystring name;
    nystl::nylist<uint64_t> values;  // newest at the front, oldest at `last`
};

template <>
struct nystl::nyrb_traits<MemberTableItem> {
    using key_type = nystl::nystring;
    static const nystl::nystring& key(const MemberTableItem& e) noexcept { return e.name; }
};

using MemberTableNode = nystl::nyrbnode<MemberTableItem>;

// Position of one value under one name.
struct MemberTableCursor {
    MemberTableNode* item;
    nystl::nylist_entry<uint64_t>* entry;
    uint8_t one_name;  // 1: a walk ends with this item's list
    uint8_t at_end;
    uint8_t finished;
};

namespace membertable_detail {
// The ASCII bytes other than letters, digits, '_' and '$', by bit.
constexpr uint64_t operatorByteMask(uint32_t from) {
    uint64_t m = 0;
    for (uint32_t c = from; c < from + 64; ++c) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        if (!word) m |= uint64_t(1) << (c - from);
    }
    return m;
}
inline constexpr uint64_t kOperatorFirstBytes[2] = {operatorByteMask(0), operatorByteMask(64)};
}  // namespace membertable_detail

class MemberTable : public nystl::nyrbtree<MemberTableItem> {
    using base = nystl::nyrbtree<MemberTableItem>;

public:
    uint64_t total;
    // One bit for each class of names (by length, first and last byte) of
    // which a name was added since the last clear.  A name lookup asks a
    // dozen tables and most do not hold the name: a clear bit answers that
    // without a walk.  Removing a name leaves its bit set.
    uint64_t nameBits;
    // Whether an operator's name (see isOperatorName) was added since the
    // last clear.  Removing the name leaves it set.  Operators of a class
    // are looked up for nearly every operator of a program and most classes
    // (the built-in number types among them) have none.
    bool operatorNames;

    explicit MemberTable(alloc_fn a = nystl::nyrb_array_alloc, free_fn f = nystl::nyrb_array_free) noexcept
        : base(a, f), total(0), nameBits(0), operatorNames(false) {}
    MemberTable(const MemberTable& other) : base(other), total(other.total) { copyBits(other); }
    MemberTable& operator=(const MemberTable& other) {
        if (this != &other) {
            base::operator=(other);
            total = other.total;
            copyBits(other);
        }
        return *this;
    }

    // False only when no name of the table is the given one.
    bool may_hold(const nystl::nystring& name) const noexcept {
        return (nameBits >> nameBit(name)) & 1;
    }

    // A name that starts with neither a letter, a digit, '_', '$' nor a
    // byte of a multibyte character: the name of an operator method.
    // Asked on every insert: one bit of a table of the ASCII bytes.
    static bool isOperatorName(const nystl::nystring& name) noexcept {
        if (name.length == 0) return false;
        const uint8_t c = uint8_t(name.data[0]);
        return c < 0x80 && ((membertable_detail::kOperatorFirstBytes[c >> 6] >> (c & 63)) & 1);
    }
    // False only when no name of the table is an operator's name.
    bool may_hold_operators() const noexcept { return operatorNames; }

    using base::copy_subtree;
    using base::find;
    using base::find_cstr;

    // Adds one value under a name, creating the name's item when absent.
    MemberTableCursor insert_key(const nystl::nystring& name, uint64_t value) {
        // A new item is made in place with an empty list: one walk, one
        // copy of the name.
        bool made = false;
        node* item = find_or_make(name, [&name] { return MemberTableItem{name, {}}; }, made);
        nystl::nylist_entry<uint64_t>* e = item->element.values.push_front(value);
        ++total;
        nameBits |= uint64_t(1) << nameBit(name);
        if (isOperatorName(name)) operatorNames = true;
        return MemberTableCursor{item, e, 1, 0, 0};
    }

    // Removes a found item with its list and name.
    void erase(node* item) {
        total -= item->element.values.count;
        base::erase(item);
    }

    // Removes a name; false when it is not in the table.
    bool erase(const nystl::nystring& name) {
        node* item = find(name);
        if (!item) return false;
        erase(item);
        return true;
    }

    void clear() {
        base::clear();
        total = 0;
        nameBits = 0;
        operatorNames = false;
    }

    // copy_subtree for items: each new item is allocated through the
    // destination table's allocator and filled from its source.
    static void copy_subtree(node* d, MemberTable& table, const node* s) { table.base::copy_subtree(d, s); }

    // Copy-constructs an item in raw storage.
    static void init_item_copy(MemberTableItem* d, const MemberTableItem& s) { new (d) MemberTableItem(s); }

    // Copies a name and its list of positions over an existing item.  The
    // table's `total` is the caller's to keep when the list length changes.
    static void assign_item(MemberTableItem& d, const MemberTableItem& s) {
        d.name = s.name;
        d.values.assign(s.values);
    }

private:
    static uint32_t nameBit(const nystl::nystring& name) noexcept {
        const uint64_t n = name.length;
        if (n == 0) return 0;
        const uint32_t first = uint8_t(name.data[0]), last = uint8_t(name.data[n - 1]);
        return uint32_t(n * 37 + first * 7 + last * 13) & 63;
    }
    void copyBits(const MemberTable& other) noexcept {
        nameBits = other.nameBits;
        operatorNames = other.operatorNames;
    }

    using base::find_or_make;
    using base::insert;
};
