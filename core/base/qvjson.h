// Compiler-side holders of JSON items.  A holder owns one reference to its
// item; adding the item to an object or array gives the container a
// reference of its own, so the holder can be dropped at any time and the
// item lives as long as someone still refers to it.
#pragma once

#include "nyjson.h"

class qvjsonNode {
public:
    JsonItem* item;  // one reference owned; null when creation failed

    explicit qvjsonNode(JsonItem* owned = nullptr) noexcept : item(owned) {}
    qvjsonNode(const qvjsonNode&) = delete;
    qvjsonNode& operator=(const qvjsonNode&) = delete;
    virtual ~qvjsonNode() {
        if (item) json_release(item);
    }
};

class qvjson : public qvjsonNode {
public:
    qvjson() : qvjsonNode(json_new_object()) {}

    // The child's item becomes the member under the key (an existing member
    // of that key stays).
    void add(const char* key, const qvjsonNode& child) {
        if (!item || !child.item) return;
        jsonRef(child.item);
        json_set_member(item, key, child.item);
    }
    void addString(const char* key, const char* text) {
        if (item) json_set_member(item, key, json_new_string(text));
    }
    void addNumber(const char* key, double value) {
        if (item) json_set_member(item, key, json_new_number(value));
    }
};

class qvjsonArray : public qvjsonNode {
public:
    qvjsonArray() : qvjsonNode(json_new_array()) {}

    void add(const qvjsonNode& child) {
        if (!item || !child.item) return;
        jsonRef(child.item);
        json_append(item, child.item);
    }
};
