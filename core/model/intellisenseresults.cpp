/*
 * Gathers query results in the order found, asking a pointer set before each append so that
 * repeats are dropped.
 */
#include "intellisenseresults.h"

#include "irobject.h"

void IntelliSenseResults::add(const ObjectHandle<IRObject>& object) {
    if (object.empty()) return;
    const nystl::nystring& name = object->name();
    if (name.length == 0) return;
    char first = name.data[0];
    if (first == '!' || first == '$' || first == '@') return;
    if (seen.find(object.get())) return;
    seen.insert(object.get());
    // This reference keeps the object alive, so its address in the set cannot pass to another
    // object.
    items.push_back(object);
}

void IntelliSenseResults::addAll(const ObjectHandle<IRObject>* objects, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) add(objects[i]);
}

void IntelliSenseResults::clear() {
    seen.clear();
    items.clear();
}
