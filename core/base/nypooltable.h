// Growth and release of an nyPoolTable, shared by the pool implementations.
// Internal to the pools: callers of the pools never touch their tables.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "nypool.h"

namespace nystl {

// Grows the capacity to at least `capacity` entries; false (table untouched)
// when the heap refuses.
inline bool table_reserve(nyPoolTable& t, uint64_t capacity) {
  if (capacity <= t.capacity) return true;
  void* grown = std::realloc(t.data, capacity * sizeof(uint64_t));
  if (grown == nullptr) return false;
  t.data = static_cast<uint64_t*>(grown);
  t.capacity = capacity;
  return true;
}

// An append that finds count + 1 >= capacity first grows to 2 x count + 1.
inline bool table_append(nyPoolTable& t, uint64_t value) {
  if (t.count + 1 >= t.capacity && !table_reserve(t, 2 * t.count + 1)) return false;
  t.data[t.count++] = value;
  return true;
}

inline void table_release(nyPoolTable& t) {
  std::free(t.data);
  t = nyPoolTable{nullptr, 0, 0};
}

}  // namespace nystl
