// The runtime's instances of the library string, byte vector and ordered
// trees, and the few operations only the runtime uses on them.
#pragma once
#include <cstdint>
#include <cstring>

#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"

namespace nystl {

class nyDataObject;

// Set of strings, string-to-string map, and string-to-pointer map (HTTP form
// fields, zip directories: the map owns its keys, never the objects). Keys
// order by length, then by unsigned bytes; nodes are plain byte arrays.
using nystring_set = nyrbtree<nystring>;
using nystring_map = nyrbtree<nymapitem<nystring, nystring>>;
using nystring_object_map = nyrbtree<nymapitem<nystring, nyDataObject*>>;

// Makes s hold `length` bytes of text (embedded NULs included); -1 measures
// the text up to its NUL.
inline void string_init_text(nystring& s, const char* text, int64_t length) {
    uint64_t n = length < 0 ? (text ? std::strlen(text) : 0) : static_cast<uint64_t>(length);
    s.init_cstr("");
    if (n) s.insert(0, text, n);
    s.length = n;
}

// Appends bytes behind the vector's contents; a full vector grows to
// length + 2 * size. No terminator is written.
inline void bytes_append(nyvector<char>& v, const void* bytes, uint64_t length) {
    v.insert(v.count, static_cast<const char*>(bytes), length);
}

// A map element with a copy of the key and an empty value.
inline void mapitem_init_key(nymapitem<nystring, nystring>& item, const nystring& key) {
    item.key = key;
    item.value = nystring();
}

// Erases the node of the key when present; whether it was.
template <typename Tree>
bool tree_remove_key(Tree& tree, const typename Tree::key_type& key) {
    auto* n = tree.find(key);
    if (n == nullptr) return false;
    tree.erase(n);
    return true;
}

}  // namespace nystl
