// The answer set of a language-service query: objects in the order found,
// each once.  Name lookups of the program model add to it while a query or a
// completion runs.
#pragma once

#include <cstdint>

#include "nyrbtree.h"
#include "nyvector.h"
#include "qvsmartcore.h"

class IntelliSenseResults {
public:
    nystl::nyvector<ObjectHandle<IRObject>> items;  // one reference each
    nystl::nyrbtree<IRObject*> seen;                 // the objects in items
    uint32_t passStamp;  // advanced per query; objects and tables visited once per value

    IntelliSenseResults() noexcept : passStamp(0) {}
    IntelliSenseResults(const IntelliSenseResults&) = delete;
    IntelliSenseResults& operator=(const IntelliSenseResults&) = delete;
    ~IntelliSenseResults() { clear(); }

    // Adds the object unless the handle is empty, its name is empty or starts
    // with '!', '$' or '@' (names the compiler makes up), or it is present.
    void add(const ObjectHandle<IRObject>& object);
    void addAll(const ObjectHandle<IRObject>* objects, uint64_t n);
    void clear();
};
