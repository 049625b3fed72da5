// Document-tree JSON with reference-counted items.
//
// Every block the library takes (items, texts, keys, printed output) comes from
// the allocation hook. The counted hooks put an 8-byte header in front of each
// block whose first 32 bits hold a signed reference count, starting at 1.
// json_release drops one reference from an item and frees it only when none is
// left, so an item can sit in a parent's child list and be held by other code at
// the same time; whoever gives up the last reference frees it.
//
// Ownership: creators, json_parse and json_duplicate hand a count of 1 to the
// caller; attaching moves the caller's reference into the parent, detaching hands
// the parent's reference back. Code that keeps an item besides a parent takes its
// own reference with jsonRef and gives it back with json_release.
//
// Only the count is thread-safe (atomic add/subtract). A tree may be changed,
// parsed into or printed by one thread at a time. The error position is kept per
// thread.
//
// Parsing refuses documents nested deeper than JSON_NESTING_LIMIT containers;
// releasing, printing, duplicating and searching walk with explicit stacks, so
// deep trees built in code never exhaust the machine stack.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds (bits 0 to 7 of the type word) and flags.
constexpr int JSON_FALSE = 0;
constexpr int JSON_TRUE = 1;
constexpr int JSON_NULL = 2;
constexpr int JSON_NUMBER = 3;
constexpr int JSON_STRING = 4;
constexpr int JSON_ARRAY = 5;
constexpr int JSON_OBJECT = 6;
constexpr int JSON_KIND_MASK = 0xFF;
constexpr int JSON_IS_REFERENCE = 0x100;  // child list and text are borrowed, never freed
constexpr int JSON_CONST_KEY = 0x200;     // key is borrowed, never freed

// Deepest container nesting a parse accepts; deeper text is a parse error.
constexpr int JSON_NESTING_LIMIT = 1000;

// One item. The runtime's JSON classes read the same fields under their second
// names (valuestring, valueint, valuedouble, string); each pair is one field.
struct JsonItem {
  JsonItem* next;   // following sibling, null at the end of a list
  JsonItem* prev;   // preceding sibling, null at the start
  JsonItem* child;  // first child of an array or object
  int32_t type;     // kind | flags
  int32_t linked;   // 1 while the item sits in a child list, 0 otherwise
  union {
    char* str_value;  // text of a string item
    char* valuestring;
  };
  union {
    int32_t int_value;  // number truncated toward zero (INT32_MIN when out of range)
    int32_t valueint;
  };
  union {
    double num_value;
    double valuedouble;
  };
  union {
    char* key;  // member name inside an object
    char* string;
  };
};
static_assert(sizeof(JsonItem) == 64, "JSON item layout is shared with the runtime");

struct JsonHooks {
  void* (*alloc)(size_t size);
  void (*free)(void* block);
};

struct JsonPrintBuffer {
  char* data;
  int32_t size;
  int32_t used;
};

// Counted storage: n + 8 bytes from malloc, count 1 in the first 32 bits of the
// header, the address 8 bytes in returned; null when malloc fails.
void* countedJsonAlloc(size_t n);
// Frees a block from countedJsonAlloc; null is ignored.
void countedJsonFree(void* block);
// Atomically adds 1 to / subtracts 1 from an item's count; jsonUnref returns the
// new count. A null item is ignored by jsonRef.
void jsonRef(JsonItem* item);
int32_t jsonUnref(JsonItem* item);

// Parsing and memory.
JsonItem* json_parse(const char* text);
JsonItem* json_parse_ex(const char* text, const char** end, int require_end);
const char* json_error_position();
void json_set_hooks(const JsonHooks* hooks);
void json_free(void* block);
void json_release(JsonItem* item);
void json_minify(char* text);

// Printing: a new text from the allocation hook, or null.
char* json_print(const JsonItem* item);
char* json_print_compact(const JsonItem* item);
char* json_print_buffered(const JsonItem* item, int first_size, int formatted);

// Reading.
int json_array_size(const JsonItem* container);
JsonItem* json_array_at(const JsonItem* container, int index);
JsonItem* json_member(const JsonItem* object, const char* name);
int json_contains(const JsonItem* target, const JsonItem* list);

// Building; each ignores a null item to attach.
void json_append(JsonItem* container, JsonItem* item);
void json_set_member(JsonItem* object, const char* name, JsonItem* item);
void json_set_member_const_key(JsonItem* object, const char* name, JsonItem* item);
void json_append_reference(JsonItem* container, JsonItem* item);
void json_set_member_reference(JsonItem* object, const char* name, JsonItem* item);
void json_insert_at(JsonItem* container, int index, JsonItem* item);
void json_replace_at(JsonItem* container, int index, JsonItem* item);
void json_replace_member(JsonItem* object, const char* name, JsonItem* item);
JsonItem* json_detach_at(JsonItem* container, int index);
void json_remove_at(JsonItem* container, int index);
JsonItem* json_detach_member(JsonItem* object, const char* name);
void json_remove_member(JsonItem* object, const char* name);

// Creating: a new item with a count of 1, or null.
JsonItem* json_new_null();
JsonItem* json_new_true();
JsonItem* json_new_false();
JsonItem* json_new_bool(int value);
JsonItem* json_new_number(double value);
JsonItem* json_new_string(const char* text);
JsonItem* json_new_array();
JsonItem* json_new_object();
JsonItem* json_new_int_array(const int32_t* values, int count);
JsonItem* json_new_float_array(const float* values, int count);
JsonItem* json_new_double_array(const double* values, int count);
JsonItem* json_new_string_array(const char* const* texts, int count);
JsonItem* json_duplicate(const JsonItem* item, int recurse);
