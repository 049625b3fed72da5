// Red-black ordered tree of the foundation library: a set when the element is
// the key, a map when the element is an nymapitem {key, value}.
//
// Every tree carries its own node allocator pair; nodes hold the element in
// place, and erase relinks nodes instead of moving elements, so node and
// element addresses stay valid until that very node is erased.
//
// Key order: object pointers compare as unsigned addresses, integers by
// value, and strings (anything with `data` and `length`) shorter first, then
// by their bytes as unsigned values.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace nystl {

template <typename K, typename V>
struct nymapitem {
    K key;
    V value;
};

enum : uint8_t { nyrb_red = 0, nyrb_black = 1 };

template <typename T>
struct nyrbnode {
    uint8_t colour;
    nyrbnode* parent;
    nyrbnode* left;
    nyrbnode* right;
    T element;

    nyrbnode(uint8_t c, nyrbnode* p, const T& e) : colour(c), parent(p), left(nullptr), right(nullptr), element(e) {}
    nyrbnode(uint8_t c, nyrbnode* p) : colour(c), parent(p), left(nullptr), right(nullptr), element() {}
    // The element made in place by make() (no copy of a temporary).
    template <typename Make>
    nyrbnode(uint8_t c, nyrbnode* p, Make& make, int)
        : colour(c), parent(p), left(nullptr), right(nullptr), element(make()) {}
};

// ---- key comparison -------------------------------------------------------

template <typename K>
concept nystring_like = requires(const K& k) {
    k.data;
    k.length;
};

// Three-way comparison of a string key with a run of bytes: length first.
template <typename K>
    requires nystring_like<K>
int nykey_compare_bytes(const void* bytes, uint64_t len, const K& key) noexcept {
    uint64_t klen = key.length;
    if (len != klen) return len < klen ? -1 : 1;
    if (len == 0) return 0;
    // Most keys of a walk differ in their first byte: that one is compared
    // without a call (as memcmp would, unsigned).
    if constexpr (sizeof(*key.data) == 1) {
        const unsigned char a = *static_cast<const unsigned char*>(bytes);
        const unsigned char b = static_cast<unsigned char>(key.data[0]);
        if (a != b) return a < b ? -1 : 1;
    }
    int c = std::memcmp(bytes, key.data, len * sizeof(*key.data));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <typename K>
    requires nystring_like<K>
int nykey_compare(const K& a, const K& b) noexcept {
    return nykey_compare_bytes(a.data, a.length, b);
}

template <typename P>
int nykey_compare(P* a, P* b) noexcept {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

template <typename K>
    requires std::is_arithmetic_v<K> || std::is_enum_v<K>
int nykey_compare(K a, K b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// How a tree finds the key inside its element.  Sets use the element itself;
// maps use the item's key.  Other element types specialise this.
template <typename T>
struct nyrb_traits {
    using key_type = T;
    static const T& key(const T& e) noexcept { return e; }
};

template <typename K, typename V>
struct nyrb_traits<nymapitem<K, V>> {
    using key_type = K;
    static const K& key(const nymapitem<K, V>& e) noexcept { return e.key; }
};

// Node allocators of the compiler core: array new and array delete.
inline void* nyrb_array_alloc(uint64_t bytes) { return new char[bytes]; }
inline void nyrb_array_free(void* block) { delete[] static_cast<char*>(block); }

// ---- the tree --------------------------------------------------------------

template <typename T, typename Traits = nyrb_traits<T>>
class nyrbtree {
public:
    using node = nyrbnode<T>;
    using key_type = typename Traits::key_type;
    using alloc_fn = void* (*)(uint64_t);
    using free_fn = void (*)(void*);

    uint64_t count;
    node* root;
    alloc_fn map_alloc;
    free_fn map_delloc;

    explicit nyrbtree(alloc_fn a = nyrb_array_alloc, free_fn f = nyrb_array_free) noexcept
        : count(0), root(nullptr), map_alloc(a), map_delloc(f) {}

    // A copy has the source's shape, colours and elements, and its allocators.
    nyrbtree(const nyrbtree& other)
        : count(0), root(nullptr), map_alloc(other.map_alloc), map_delloc(other.map_delloc) {
        copy_tree(other);
    }

    nyrbtree& operator=(const nyrbtree& other) {
        if (this != &other) {
            clear();
            copy_tree(other);
        }
        return *this;
    }

    ~nyrbtree() {
        if (root) free_tree(root);
    }

    bool empty() const noexcept { return root == nullptr; }
    uint64_t size() const noexcept { return count; }

    node* find(const key_type& k) const {
        node* n = root;
        while (n) {
            int c = nykey_compare(k, Traits::key(n->element));
            if (c == 0) return n;
            n = c < 0 ? n->left : n->right;
        }
        return nullptr;
    }

    // find for string keys with a C-string probe (null reads as empty).
    node* find_cstr(const char* s) const
        requires nystring_like<key_type>
    {
        uint64_t len = s ? std::strlen(s) : 0;
        node* n = root;
        while (n) {
            int c = nykey_compare_bytes(s, len, Traits::key(n->element));
            if (c == 0) return n;
            n = c < 0 ? n->left : n->right;
        }
        return nullptr;
    }

    // Returns the node holding e's key afterwards.  An existing key is never
    // duplicated; with `replace` its element is assigned from e.
    node* insert(const T& e, bool replace = false) {
        if (!root) {
            root = make_node(nyrb_black, nullptr, e);
            count = 1;
            return root;
        }
        const key_type& k = Traits::key(e);
        node* n = root;
        node* parent = nullptr;
        int c = 0;
        while (n) {
            c = nykey_compare(k, Traits::key(n->element));
            if (c == 0) {
                if (replace) n->element = e;
                return n;
            }
            parent = n;
            n = c < 0 ? n->left : n->right;
        }
        node* x = make_node(nyrb_red, parent, e);
        if (c < 0) parent->left = x;
        else parent->right = x;
        ++count;
        insert_fixup(x);
        return x;
    }

    // The node holding key k.  When there is none, a new one is linked in
    // whose element make() builds in place from nothing but k (its key must
    // equal k); `made` tells which.  One walk of the tree either way.
    template <typename Make>
    node* find_or_make(const key_type& k, Make&& make, bool& made) {
        made = false;
        node* n = root;
        node* parent = nullptr;
        int c = 0;
        while (n) {
            c = nykey_compare(k, Traits::key(n->element));
            if (c == 0) return n;
            parent = n;
            n = c < 0 ? n->left : n->right;
        }
        made = true;
        void* block = map_alloc(sizeof(node));
        node* x = new (block) node(parent ? nyrb_red : nyrb_black, parent, make, 0);
        if (!parent) {
            root = x;
            count = 1;
            return x;
        }
        if (c < 0) parent->left = x;
        else parent->right = x;
        ++count;
        insert_fixup(x);
        return x;
    }

    // Removes a node that the caller found in this tree and frees it.
    void erase(node* z) {
        if (count == 1) {
            destroy_node(z);
            root = nullptr;
            count = 0;
            return;
        }
        if (z->left && z->right) swap_with_successor(z);
        node* c = z->left ? z->left : z->right;
        node* p = z->parent;
        if (c) c->parent = p;
        if (!p) root = c;
        else if (p->left == z) p->left = c;
        else p->right = c;
        if (z->colour == nyrb_black) erase_fixup(c, p);
        destroy_node(z);
        --count;
    }

    node* first() const noexcept {
        node* n = root;
        if (n)
            while (n->left) n = n->left;
        return n;
    }

    node* last() const noexcept {
        node* n = root;
        if (n)
            while (n->right) n = n->right;
        return n;
    }

    static node* next(node* n) noexcept {
        if (n->right) {
            n = n->right;
            while (n->left) n = n->left;
            return n;
        }
        while (n->parent && n == n->parent->right) n = n->parent;
        return n->parent;
    }

    // Frees every node below n, right subtrees before left ones; n stays.
    void clear_subtree(node* n) {
        if (node* r = n->right) {
            clear_subtree(r);
            destroy_node(r);
            n->right = nullptr;
        }
        if (node* l = n->left) {
            clear_subtree(l);
            destroy_node(l);
            n->left = nullptr;
        }
    }

    // Frees n together with its whole subtree.
    void free_tree(node* n) {
        clear_subtree(n);
        destroy_node(n);
    }

    void clear() {
        if (root) free_tree(root);
        root = nullptr;
        count = 0;
    }

    // Rebuilds the subtree of s (a node of another tree) below d, a node of
    // this tree: same elements, colours and shape.
    void copy_subtree(node* d, const node* s) {
        d->element = s->element;
        d->colour = s->colour;
        if (s->right) {
            node* r = make_empty_node(d);
            d->right = r;
            copy_subtree(r, s->right);
        }
        if (s->left) {
            node* l = make_empty_node(d);
            d->left = l;
            copy_subtree(l, s->left);
        }
    }

    void insert_fixup(node* x) {
        while (x != root && x->parent->colour == nyrb_red) {
            node* p = x->parent;
            node* g = p->parent;
            if (p == g->left) {
                node* u = g->right;
                if (u && u->colour == nyrb_red) {
                    p->colour = nyrb_black;
                    u->colour = nyrb_black;
                    g->colour = nyrb_red;
                    x = g;
                } else {
                    if (x == p->right) {
                        rotate_left(p);
                        x = p;
                        p = x->parent;
                    }
                    p->colour = nyrb_black;
                    g->colour = nyrb_red;
                    rotate_right(g);
                }
            } else {
                node* u = g->left;
                if (u && u->colour == nyrb_red) {
                    p->colour = nyrb_black;
                    u->colour = nyrb_black;
                    g->colour = nyrb_red;
                    x = g;
                } else {
                    if (x == p->left) {
                        rotate_right(p);
                        x = p;
                        p = x->parent;
                    }
                    p->colour = nyrb_black;
                    g->colour = nyrb_red;
                    rotate_left(g);
                }
            }
        }
        root->colour = nyrb_black;
    }

    // x may be null: the empty link below p that replaced a black node.
    void erase_fixup(node* x, node* p) {
        while (x != root && is_black(x)) {
            // A null x hung where p's left link is null: a removed black
            // leaf always leaves a non-empty sibling, so the test is exact.
            if (x == p->left) {
                node* w = p->right;
                if (w && w->colour == nyrb_red) {
                    w->colour = nyrb_black;
                    p->colour = nyrb_red;
                    rotate_left(p);
                    w = p->right;
                }
                if (!w || (is_black(w->left) && is_black(w->right))) {
                    if (w) w->colour = nyrb_red;
                    x = p;
                    p = x->parent;
                } else {
                    if (is_black(w->right)) {
                        w->left->colour = nyrb_black;
                        w->colour = nyrb_red;
                        rotate_right(w);
                        w = p->right;
                    }
                    w->colour = p->colour;
                    p->colour = nyrb_black;
                    if (w->right) w->right->colour = nyrb_black;
                    rotate_left(p);
                    x = root;
                }
            } else {
                node* w = p->left;
                if (w && w->colour == nyrb_red) {
                    w->colour = nyrb_black;
                    p->colour = nyrb_red;
                    rotate_right(p);
                    w = p->left;
                }
                if (!w || (is_black(w->left) && is_black(w->right))) {
                    if (w) w->colour = nyrb_red;
                    x = p;
                    p = x->parent;
                } else {
                    if (is_black(w->left)) {
                        w->right->colour = nyrb_black;
                        w->colour = nyrb_red;
                        rotate_left(w);
                        w = p->left;
                    }
                    w->colour = p->colour;
                    p->colour = nyrb_black;
                    if (w->left) w->left->colour = nyrb_black;
                    rotate_right(p);
                    x = root;
                }
            }
        }
        if (x) x->colour = nyrb_black;
    }

    void rotate_left(node* x) noexcept {
        node* y = x->right;
        x->right = y->left;
        if (y->left) y->left->parent = x;
        y->parent = x->parent;
        if (!x->parent) root = y;
        else if (x == x->parent->left) x->parent->left = y;
        else x->parent->right = y;
        y->left = x;
        x->parent = y;
    }

    void rotate_right(node* x) noexcept {
        node* y = x->left;
        x->left = y->right;
        if (y->right) y->right->parent = x;
        y->parent = x->parent;
        if (!x->parent) root = y;
        else if (x == x->parent->right) x->parent->right = y;
        else x->parent->left = y;
        y->right = x;
        x->parent = y;
    }

protected:
    static bool is_black(const node* n) noexcept { return !n || n->colour == nyrb_black; }

    node* make_node(uint8_t colour, node* parent, const T& e) {
        void* block = map_alloc(sizeof(node));
        return new (block) node(colour, parent, e);
    }

    // A red leaf with an empty element, filled in by copy_subtree.
    node* make_empty_node(node* parent) {
        void* block = map_alloc(sizeof(node));
        return new (block) node(nyrb_red, parent);
    }

    void destroy_node(node* n) {
        n->~node();
        map_delloc(n);
    }

    void copy_tree(const nyrbtree& other) {
        if (!other.root) return;
        root = make_empty_node(nullptr);
        copy_subtree(root, other.root);
        count = other.count;
    }

    // z has two children: its in-order successor s takes z's place (links
    // and colour) and z takes s's old place, so no element moves.
    void swap_with_successor(node* z) noexcept {
        node* s = z->right;
        while (s->left) s = s->left;
        node* zp = z->parent;
        node* zl = z->left;
        node* zr = z->right;
        uint8_t zc = z->colour;
        node* sp = s->parent;
        node* sr = s->right;
        uint8_t sc = s->colour;

        if (!zp) root = s;
        else if (zp->left == z) zp->left = s;
        else zp->right = s;
        s->parent = zp;
        s->left = zl;
        zl->parent = s;
        s->colour = zc;
        if (s == zr) {
            s->right = z;
            z->parent = s;
        } else {
            s->right = zr;
            zr->parent = s;
            sp->left = z;
            z->parent = sp;
        }
        z->left = nullptr;
        z->right = sr;
        if (sr) sr->parent = z;
        z->colour = sc;
    }
};

}  // namespace nystl
