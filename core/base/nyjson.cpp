// Document-tree JSON with reference-counted items (see nyjson.h).
#include "nyjson.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Tolerance Printer::number uses twice: once to decide that int_value still equals num_value, once
// to decide that a double is a whole number.
constexpr double kDoubleEpsilon = 2.220446049250313e-16;

// The defaults are the counted pair: json_release reads the count in front of
// every item, so plain malloc blocks would have it read and written outside
// their bounds.
void* (*g_alloc)(size_t) = countedJsonAlloc;
// Allocation and release go through this pair together. A replacement allocator must also leave
// eight writable bytes in front of each block with a 32-bit count of 1 at their start, because
// json_release goes through count_word for items from any allocator.
void (*g_free)(void*) = countedJsonFree;

// Points into the text handed to the parser, so it is meaningful only while the caller keeps that
// text alive. Each thread sees the result of its own last parse.
thread_local const char* t_error_position = nullptr;

// Appending walks to the end of the child list. To keep building long lists
// linear, each thread remembers the last child it appended to one container.
// Every operation that takes an item out of a list or frees one moves the
// global epoch on, which makes every remembered entry stale.
std::atomic<uint64_t> g_list_epoch{1};
// An entry counts only when both the container address and the epoch match. The address alone is
// not enough, since a freed container's memory can come back as a different one.
struct TailCache {
  const JsonItem* container;
  JsonItem* last;
  uint64_t epoch;
};
thread_local TailCache t_tail = {nullptr, nullptr, 0};

// Call this after taking an item out of a list and before handing an item's memory back;
// json_append trusts a remembered pointer as long as the epoch stands still.
inline void lists_changed() { g_list_epoch.fetch_add(1, std::memory_order_acq_rel); }

// The count lies outside JsonItem, eight bytes before it, where countedJsonAlloc writes it.
// Copying a whole item with an assignment therefore does not touch the count of either item.
inline int32_t* count_word(const JsonItem* item) {
  return reinterpret_cast<int32_t*>(const_cast<char*>(reinterpret_cast<const char*>(item)) - 8);
}

// Converting a double outside the int range is undefined in C++, hence the test first. The bounds
// are open so that values which truncate into range pass: 2147483647.9 gives 2147483647 and
// -2147483648.9 gives -2147483648. The test is negated because a not-a-number value fails both
// comparisons.
int32_t truncate_to_int(double value) {
  // Out-of-range and not-a-number values take the 32-bit minimum.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The zero fill is what lets json_release run on a half-built item: links, child, key and text are
// null until something is stored in them.
JsonItem* new_item() {
  JsonItem* item = static_cast<JsonItem*>(g_alloc(sizeof(JsonItem)));
  if (item) std::memset(static_cast<void*>(item), 0, sizeof(JsonItem));
  return item;
}

// The text must not be null; null as a result means that the allocation failed. The block comes
// from g_alloc, so it has to be given back with g_free.
char* copy_text(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(g_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// A key set by json_set_member_const_key belongs to the caller and must not reach g_free. Ask this
// before changing the key or its flag, since the answer depends on both.
inline bool owns_key(const JsonItem* item) { return item->key && !(item->type & JSON_CONST_KEY); }

// Stores an owned copy of the name as the item's key; a failed copy leaves null.
// The key is owned afterwards, so the constant-key flag no longer applies.
void give_key(JsonItem* item, const char* name) {
  // The old key goes before the new one is copied, so name must not point into the item's own
  // present key.
  if (owns_key(item)) g_free(item->key);
  item->key = name ? copy_text(name) : nullptr;
  item->type &= ~JSON_CONST_KEY;
}

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters come back unchanged and so have
// to match exactly.
inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Member names compare without regard to ASCII case, so "Name" finds "name". A null name matches
// only an item that has no key.
bool key_matches(const char* key, const char* name) {
  if (!key || !name) return key == name;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(key);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(name);
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == 0) return true;
  }
}

// An index past the end gives null, while a negative one gives the first child, because the loop
// runs only for a positive index. json_insert_at, json_replace_at and json_detach_at inherit both.
JsonItem* walk_to(const JsonItem* container, int index) {
  JsonItem* c = container ? container->child : nullptr;
  while (c && index > 0) {
    --index;
    c = c->next;
  }
  return c;
}

// The first match in list order wins, so with duplicate names the later members are hidden until
// the earlier one is removed. The index is written only on a match.
JsonItem* find_member(const JsonItem* object, const char* name, int* index) {
  int i = 0;
  for (JsonItem* c = object ? object->child : nullptr; c; c = c->next, ++i) {
    if (key_matches(c->key, name)) {
      if (index) *index = i;
      return c;
    }
  }
  return nullptr;
}

// The item must be in this container's list. Its count is left alone, so the container's hold
// passes to the caller. Clearing the links matters as much as bridging the gap: json_release
// follows next and would otherwise free the siblings that stayed behind.
void unlink(JsonItem* container, JsonItem* c) {
  if (c->prev) c->prev->next = c->next;
  if (c->next) c->next->prev = c->prev;
  if (c == container->child) container->child = c->next;
  c->next = c->prev = nullptr;
  c->linked = 0;
  lists_changed();
}

// ---------------------------------------------------------------- parsing

inline const char* skip_space(const char* p) {
  while (*p && static_cast<unsigned char>(*p) <= 32) ++p;
  // Bytes 1 to 32 count as space and the terminator stops the scan. The unsigned cast keeps UTF-8
  // bytes from 0x80 up, which may be negative as plain char, from passing as space.
  return p;
}

// Value of the four hex digits at p, 0 when one is not a hex digit; *cut is set
// when fewer than four bytes remain before end.
unsigned hex4(const char* p, const char* end, bool* cut) {
  // Running short is reported apart from a bad digit because the callers react differently: a cut
  // escape ends the string, while a bad one is dropped and decoding goes on behind its four
  // characters.
  if (end - p < 4) {
    *cut = true;
    return 0;
  }
  *cut = false;
  unsigned v = 0;
  bool bad = false;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else bad = true;
  }
  return bad ? 0 : v;
}

// Writes one to four bytes and returns the position behind them. For 0x20AC the three-byte branch
// gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC. Surrogates must be combined or
// dropped before the call, as there is no check here.
char* put_utf8(char* out, unsigned cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Parses a string starting at p into item->str_value; returns the position after
// it, or null on failure (the error position is then set). The first scan fixes
// where the string ends (closing quote or end of text); decoding never passes
// that point, so an escape can neither swallow the closing quote nor outgrow the
// buffer sized by the scan.
const char* parse_string(JsonItem* item, const char* p) {
  if (*p != '"') {
    t_error_position = p;
    return nullptr;
  }
  ++p;
  size_t units = 0;
  const char* end = p;
  while (*end && *end != '"') {
    // Steps over the escaped character so that \" does not end the string. The test of end[1]
    // keeps the scan from running past the terminator when a backslash is the last character.
    if (*end == '\\' && end[1]) ++end;
    ++end;
    ++units;
  }
  char* value = static_cast<char*>(g_alloc(units + 1));
  if (!value) return nullptr;
  char* out = value;
  while (p < end) {
    if (*p != '\\') {
      *out++ = *p++;
      continue;
    }
    if (p + 1 >= end) {  // backslash at the end of the text
      p = end;
      break;
    }
    char c = p[1];
    p += 2;
    switch (c) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        bool cut = false;
        unsigned unit = hex4(p, end, &cut);
        if (cut) {
          p = end;
          break;
        }
        p += 4;
        // Code point 0 is dropped because the value is a NUL-terminated text and would end there;
        // hex4 also returns 0 for bad digits, so those escapes vanish the same way. A low
        // surrogate with no high one before it is dropped too.
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) break;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') break;  // lone high surrogate: dropped
          unsigned low = hex4(p + 2, end, &cut);
          if (cut) {
            p = end;
            break;
          }
          p += 6;
          if (low < 0xDC00 || low > 0xDFFF) break;  // both dropped
          unit = 0x10000 + (((unit & 0x3FF) << 10) | (low & 0x3FF));
        }
        out = put_utf8(out, unit);
        break;
      }
      // Covers the quote, the backslash and the slash, which stand for themselves. An unknown
      // escape keeps its character and loses the backslash.
      default: *out++ = c; break;
    }
  }
  *out = 0;
  item->type = JSON_STRING;
  item->str_value = value;
  if (*p == '"') ++p;
  return p;
}

// Collects the digits as one whole number and keeps the decimal shift apart, so one power of ten
// is applied at the end. "-12.5e2" gives n = 125, scale = -1 and exponent = 2, hence -125 * 10^1 =
// -1250.
const char* parse_number(JsonItem* item, const char* p) {
  double sign = 1.0, n = 0.0;
  int64_t scale = 0;
  if (*p == '-') {
    sign = -1.0;
    ++p;
  }
  if (*p == '0') ++p;
  if (*p >= '1' && *p <= '9') {
    while (*p >= '0' && *p <= '9') n = n * 10.0 + (*p++ - '0');
  }
  // A point counts only with a digit behind it. In "1." the number ends before the point, which is
  // left for the caller to judge.
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
    ++p;
    while (*p >= '0' && *p <= '9') {
      n = n * 10.0 + (*p++ - '0');
      --scale;
    }
  }
  int64_t exponent = 0, exp_sign = 1;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') ++p;
    else if (*p == '-') {
      exp_sign = -1;
      ++p;
    }
    // Saturates instead of wrapping: a huge exponent stays huge.
    while (*p >= '0' && *p <= '9') {
      exponent = exponent * 10 + (*p++ - '0');
      if (exponent > INT32_MAX) exponent = INT32_MAX;
    }
  }
  double value = sign * n * std::pow(10.0, static_cast<double>(scale + exp_sign * exponent));
  item->type = JSON_NUMBER;
  item->num_value = value;
  item->int_value = truncate_to_int(value);
  return p;
}

// A container whose closing bracket has not been read yet. Keeping its last child here makes
// linking the next one a constant step without the thread's tail cache.
struct OpenContainer {
  JsonItem* item;
  JsonItem* last;
};

// Links a fresh child after the container's last one; for objects also reads the
// member's key and the colon. Returns the position where the value starts, or
// null on failure.
const char* open_element(OpenContainer& top, const char* p, JsonItem** out_child) {
  JsonItem* child = new_item();
  if (!child) return nullptr;
  // The child joins the tree before anything is parsed into it. If a later step fails,
  // json_parse_ex releases the root and thereby frees this child as well.
  child->linked = 1;
  if (top.last) {
    top.last->next = child;
    child->prev = top.last;
  } else {
    top.item->child = child;
  }
  top.last = child;
  *out_child = child;
  p = skip_space(p);
  if ((top.item->type & JSON_KIND_MASK) == JSON_OBJECT) {
    p = parse_string(child, p);
    if (!p) return nullptr;
    p = skip_space(p);
    // parse_string delivers into str_value, so the text is moved to key and the field cleared.
    // Left in both places it would be freed twice. The string type it set is overwritten when the
    // member's value is parsed.
    child->key = child->str_value;
    child->str_value = nullptr;
    if (*p != ':') {
      t_error_position = p;
      return nullptr;
    }
    p = skip_space(p + 1);
  }
  return p;
}

// Parses one value into root without recursion; containers deeper than the
// nesting limit are refused.
const char* parse_value_tree(JsonItem* root, const char* p) {
  std::vector<OpenContainer> open;
  JsonItem* cur = root;
  for (;;) {
    // Parse the value that starts at p into cur.
    bool done_value = true;
    // The words are matched as prefixes: "nullx" yields null and leaves p at the x, where the code
    // that continues the enclosing container, or the caller at the top level, decides what to make
    // of it.
    if (std::strncmp(p, "null", 4) == 0) {
      cur->type = JSON_NULL;
      p += 4;
    } else if (std::strncmp(p, "false", 5) == 0) {
      cur->type = JSON_FALSE;
      p += 5;
    } else if (std::strncmp(p, "true", 4) == 0) {
      cur->type = JSON_TRUE;
      cur->int_value = 1;
      p += 4;
    } else if (*p == '"') {
      p = parse_string(cur, p);
      if (!p) return nullptr;
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
      p = parse_number(cur, p);
    } else if (*p == '[' || *p == '{') {
      // The stack holds the containers around the current one, so JSON_NESTING_LIMIT of them may
      // be open at once. One more is refused even when it is empty, since the test precedes the
      // look at its closing bracket.
      if (open.size() >= static_cast<size_t>(JSON_NESTING_LIMIT)) {
        t_error_position = p;
        return nullptr;
      }
      bool is_array = *p == '[';
      cur->type = is_array ? JSON_ARRAY : JSON_OBJECT;
      p = skip_space(p + 1);
      if (*p == (is_array ? ']' : '}')) {
        ++p;
      } else {
        // cur is pushed first because open_element then overwrites it with the new child, the item
        // that the next round parses into.
        open.push_back({cur, nullptr});
        p = open_element(open.back(), p, &cur);
        if (!p) return nullptr;
        done_value = false;
      }
    } else {
      t_error_position = p;
      return nullptr;
    }
    if (!done_value) continue;

    // A value is complete: continue or close the enclosing containers.
    for (;;) {
      if (open.empty()) return p;
      OpenContainer& top = open.back();
      bool is_array = (top.item->type & JSON_KIND_MASK) == JSON_ARRAY;
      p = skip_space(p);
      if (*p == ',') {
        // A comma commits to another element. After "[1," a "]" is therefore an error when the
        // next value is parsed, and in an object a "}" there fails as a missing key.
        p = open_element(top, p + 1, &cur);
        if (!p) return nullptr;
        break;
      }
      if (*p == (is_array ? ']' : '}')) {
        ++p;
        // The container just closed is itself a complete value, so the loop goes round again to
        // continue or close the one around it.
        open.pop_back();
        continue;
      }
      t_error_position = p;
      return nullptr;
    }
  }
}

// ---------------------------------------------------------------- printing

struct Printer {
  JsonPrintBuffer buf;
  // Once set it stays set and the buffer is already freed. The writing methods then do nothing, so
  // print_tree needs to look at it only now and then.
  bool failed;

  // Makes room for needed more bytes, growing to the next power of two: with 250 bytes used and 10
  // more wanted, 260 leads to a buffer of 512. The sums are 64-bit and sizes above INT32_MAX are
  // refused, which makes 2^30 bytes the largest grown buffer. No terminator is included;
  // print_with adds it.
  bool ensure(int64_t needed) {
    if (failed) return false;
    int64_t want = static_cast<int64_t>(buf.used) + needed;
    if (want <= buf.size) return true;
    int64_t size = 1;
    while (size < want) size <<= 1;
    char* grown = size <= INT32_MAX ? static_cast<char*>(g_alloc(static_cast<size_t>(size))) : nullptr;
    if (!grown) {
      g_free(buf.data);
      buf.data = nullptr;
      failed = true;
      return false;
    }
    if (buf.used) std::memcpy(grown, buf.data, static_cast<size_t>(buf.used));
    g_free(buf.data);
    buf.data = grown;
    buf.size = static_cast<int32_t>(size);
    return true;
  }
  void put(const char* s, size_t n) {
    if (!ensure(static_cast<int64_t>(n))) return;
    std::memcpy(buf.data + buf.used, s, n);
    buf.used += static_cast<int32_t>(n);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(char c) { put(&c, 1); }
  void tabs(int n) {
    // Zero and negative counts are ordinary requests: an empty object at the root asks for depth -
    // 1 = -1 tabs.
    if (n <= 0 || !ensure(n)) return;
    std::memset(buf.data + buf.used, '\t', static_cast<size_t>(n));
    buf.used += n;
  }

  void string(const char* text) {
    if (!text) text = "";  // a missing text prints as an empty string
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    put('"');
    for (; *s; ++s) {
      unsigned char c = *s;
      if (c != '"' && c != '\\' && c >= 32) {
        // Plain characters are copied in runs, so the buffer check is made once per run instead of
        // once per byte. Bytes from 0x80 up count as plain, and UTF-8 goes out unescaped.
        const unsigned char* run = s;
        while (s[1] && s[1] != '"' && s[1] != '\\' && s[1] >= 32) ++s;
        put(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run + 1));
        continue;
      }
      switch (c) {
        case '"': put("\\\"", 2); break;
        case '\\': put("\\\\", 2); break;
        case '\b': put("\\b", 2); break;
        case '\f': put("\\f", 2); break;
        case '\n': put("\\n", 2); break;
        case '\r': put("\\r", 2); break;
        case '\t': put("\\t", 2); break;
        default: {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          put(esc, 6);
        }
      }
    }
    put('"');
  }

  void number(const JsonItem* item) {
    double d = item->num_value;
    int32_t i = item->int_value;
    char text[400];
    // Also catches negative zero, which prints without its sign.
    if (d == 0) {
      put('0');
      return;
    }
    // JSON has no spelling for infinities or NaN (a parsed 1e999 or 0e999 gives
    // one); "null" keeps the printed document readable by any JSON reader.
    if (!std::isfinite(d)) {
      put("null", 4);
      return;
    }
    // The integer form is used only while int_value agrees with num_value. For 3e9, int_value
    // holds the 32-bit minimum, so the next branch prints 3000000000 from the double. Of the rest,
    // 0.5 prints as 0.500000 and 1e-7 as 1.000000e-07. The 1e60 limit on plain digits keeps the
    // text well inside its buffer.
    if (std::fabs(static_cast<double>(i) - d) <= kDoubleEpsilon && d >= -2147483648.0 && d <= 2147483647.0) {
      std::snprintf(text, sizeof text, "%d", i);
    } else if (std::fabs(std::floor(d) - d) <= kDoubleEpsilon && std::fabs(d) < 1e60) {
      std::snprintf(text, sizeof text, "%.0f", d);
    } else if (std::fabs(d) < 1e-6 || std::fabs(d) > 1e9) {
      std::snprintf(text, sizeof text, "%e", d);
    } else {
      std::snprintf(text, sizeof text, "%f", d);
    }
    put(text);
  }
};

// A container whose opening bracket is written and whose closing one is still due. The depth is
// the container's own, which is the indentation of its closing brace.
struct OpenPrint {
  const JsonItem* item;
  int depth;
};

// Prints item at depth 0 with an explicit stack of open containers.
void print_tree(Printer& pr, const JsonItem* item, bool fmt) {
  // The stack lives on the heap, so a deeply nested tree cannot exhaust the call stack. In the
  // formatted style objects take one line per member, while array elements stay on one line:
  // {"a":[1,2]} prints its member behind one tab and the array as [1, 2].
  std::vector<OpenPrint> open;
  const JsonItem* cur = item;
  int depth = 0;
  for (;;) {
    // Print the value cur at depth; an opened container continues with its first child.
    int kind = cur->type & JSON_KIND_MASK;
    bool opened = false;
    switch (kind) {
      case JSON_FALSE: pr.put("false", 5); break;
      case JSON_TRUE: pr.put("true", 4); break;
      case JSON_NULL: pr.put("null", 4); break;
      case JSON_NUMBER: pr.number(cur); break;
      case JSON_STRING: pr.string(cur->str_value); break;
      case JSON_ARRAY:
        if (!cur->child) {
          pr.put("[]", 2);
        } else {
          pr.put('[');
          opened = true;
        }
        break;
      case JSON_OBJECT:
        if (!cur->child) {
          if (fmt) {
            pr.put("{\n", 2);
            pr.tabs(depth - 1);
            pr.put('}');
          } else {
            pr.put("{}", 2);
          }
        } else {
          pr.put(fmt ? "{\n" : "{");
          opened = true;
        }
        break;
      default: break;  // unknown kinds print nothing
    }
    if (pr.failed) return;
    if (opened) {
      open.push_back({cur, depth});
      cur = cur->child;
    } else {
      // Move on to the next sibling, closing containers whose lists are done.
      for (;;) {
        // Tested before cur->next is looked at, so printing an item that sits in a longer list
        // prints that item alone, without its siblings.
        if (open.empty()) return;
        const OpenPrint& top = open.back();
        bool is_object = (top.item->type & JSON_KIND_MASK) == JSON_OBJECT;
        if (cur->next) {
          if (is_object) pr.put(fmt ? ",\n" : ",");
          else pr.put(fmt ? ", " : ",");
          cur = cur->next;
          break;
        }
        if (is_object) {
          if (fmt) {
            pr.put('\n');
            pr.tabs(top.depth);
          }
          pr.put('}');
        } else {
          pr.put(']');
        }
        // The closed container takes the place of the current value, so the next round looks for
        // its sibling in the list around it.
        cur = top.item;
        open.pop_back();
      }
    }
    // Never empty here: this point is reached only after opening a container or moving to a
    // sibling inside one. For an object's member the key is written now, before the loop prints
    // the value.
    const OpenPrint& parent = open.back();
    depth = parent.depth + 1;
    if ((parent.item->type & JSON_KIND_MASK) == JSON_OBJECT) {
      if (fmt) pr.tabs(depth);
      pr.string(cur->key);
      pr.put(fmt ? ":\t" : ":");
    }
    if (pr.failed) return;
  }
}

char* print_with(const JsonItem* item, int first_size, bool fmt) {
  if (!item) return nullptr;
  // A buffer of at least one byte gives ensure something to grow from, whatever size the caller
  // passed.
  if (first_size < 1) first_size = 1;
  Printer pr{{nullptr, 0, 0}, false};
  pr.buf.data = static_cast<char*>(g_alloc(static_cast<size_t>(first_size)));
  if (!pr.buf.data) return nullptr;
  pr.buf.size = first_size;
  print_tree(pr, item, fmt);
  // One more byte is reserved for the terminator, which buf.used does not count. The text comes
  // from g_alloc and belongs to the caller, who returns it with json_free while the same hooks are
  // set.
  if (!pr.failed && pr.ensure(1)) pr.buf.data[pr.buf.used] = 0;
  return pr.failed ? nullptr : pr.buf.data;
}

}  // namespace

// ---------------------------------------------------------------- counted storage

void* countedJsonAlloc(size_t n) {
  // Without this test the sum n + 8 could wrap round to a small number and the block would be far
  // too short.
  if (n > SIZE_MAX - 8) return nullptr;
  char* block = static_cast<char*>(std::malloc(n + 8));
  if (!block) return nullptr;
  // The count starts at 1, the creator's hold. The second word fills the header up to the eight
  // bytes that count_word and countedJsonFree step back. Texts get the same header, although only
  // items are counted.
  int32_t header[2] = {1, 0};
  std::memcpy(block, header, sizeof header);
  return block + 8;
}

void countedJsonFree(void* block) {
  if (block) std::free(static_cast<char*>(block) - 8);
}

// Adds a holder. Each holder gives up its share with json_release; an item held twice survives the
// release of its container with a count of 1, and its children and text stay with it.
void jsonRef(JsonItem* item) {
  if (item) std::atomic_ref<int32_t>(*count_word(item)).fetch_add(1, std::memory_order_seq_cst);
}

// Returns the count that remains and frees nothing, even at zero; json_release does the freeing.
// Unlike jsonRef it must not be given null.
int32_t jsonUnref(JsonItem* item) {
  return std::atomic_ref<int32_t>(*count_word(item)).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

// ---------------------------------------------------------------- parsing and memory

JsonItem* json_parse(const char* text) { return json_parse_ex(text, nullptr, 0); }

// The end position is written only on success. Without require_end it lies directly behind the
// value, so several values can be read from one text by parsing again from there.
JsonItem* json_parse_ex(const char* text, const char** end, int require_end) {
  t_error_position = nullptr;
  if (!text) return nullptr;
  JsonItem* root = new_item();
  if (!root) return nullptr;
  const char* p = parse_value_tree(root, skip_space(text));
  if (!p) {
    json_release(root);
    return nullptr;
  }
  if (require_end) {
    // The trailing whitespace belongs to the value: the end lies behind it.
    p = skip_space(p);
    if (*p) {
      json_release(root);
      t_error_position = p;
      return nullptr;
    }
  }
  if (end) *end = p;
  return root;
}

// Null after a successful parse, and also when a parse failed because the text was null or memory
// ran out; a position is set only where the text itself was refused.
const char* json_error_position() { return t_error_position; }

void json_set_hooks(const JsonHooks* hooks) {
  // A hook that is not given falls back to the counted one on its own. Blocks do not remember
  // their allocator, so change hooks only while no items or printed texts are alive, or the new
  // free function will receive blocks of the old allocator.
  g_alloc = (hooks && hooks->alloc) ? hooks->alloc : countedJsonAlloc;
  g_free = (hooks && hooks->free) ? hooks->free : countedJsonFree;
}

void json_free(void* block) {
  if (block) g_free(block);
}

// Gives up one hold on the item and, if that was the last, continues with its children and with
// the siblings linked behind it. To release one member of a list, unlink it first, as
// json_remove_at does. The explicit list replaces recursion, so depth costs heap instead of call
// stack.
void json_release(JsonItem* item) {
  // Lists still to continue with once the current child list is done.
  std::vector<JsonItem*> pending;
  for (;;) {
    if (!item || jsonUnref(item) > 0) {
      // This list ends here (or is still held from this item on).
      if (pending.empty()) return;
      item = pending.back();
      pending.pop_back();
      continue;
    }
    // Both links are read before the item is freed, as its memory must not be touched afterwards.
    JsonItem* next = item->next;
    JsonItem* child = nullptr;
    // A reference only borrows its children and text from the original item, so they are left
    // alone. Its key is its own and is freed below.
    if (!(item->type & JSON_IS_REFERENCE)) {
      child = item->child;
      if (item->str_value) g_free(item->str_value);
    }
    if (owns_key(item)) g_free(item->key);
    // Before the memory goes back: an address reused after this point must
    // never match a remembered list end.
    lists_changed();
    g_free(item);
    if (child) {
      if (next) pending.push_back(next);
      item = child;
    } else {
      item = next;
    }
  }
}

// Works in place: out never gets ahead of in, since each step writes at most as many characters as
// it reads. Strings are copied unchanged, so spaces and comment marks inside them survive.
void json_minify(char* text) {
  if (!text) return;
  char* in = text;
  char* out = text;
  while (*in) {
    char c = *in;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++in;
    } else if (c == '/' && in[1] == '/') {
      while (*in && *in != '\n') ++in;
    } else if (c == '/' && in[1] == '*') {
      ++in;  // the search for the closing mark starts at the opening star
      while (*in && !(in[0] == '*' && in[1] == '/')) ++in;
      if (*in) in += 2;
    } else if (c == '"') {
      *out++ = *in++;
      while (*in && *in != '"') {
        // Copies the backslash here and the escaped character below, so an escaped quote does not
        // end the string.
        if (*in == '\\' && in[1]) *out++ = *in++;
        *out++ = *in++;
      }
      if (*in) *out++ = *in++;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

// ---------------------------------------------------------------- printing

char* json_print(const JsonItem* item) { return print_with(item, 256, true); }

char* json_print_compact(const JsonItem* item) { return print_with(item, 256, false); }

char* json_print_buffered(const JsonItem* item, int first_size, int formatted) {
  return print_with(item, first_size, formatted != 0);
}

// ---------------------------------------------------------------- reading

int json_array_size(const JsonItem* container) {
  int n = 0;
  // Walks the list on each call and counts an object's members just as well. A loop over a long
  // container is cheaper following next than asking for size and index.
  for (const JsonItem* c = container ? container->child : nullptr; c; c = c->next) ++n;
  return n;
}

JsonItem* json_array_at(const JsonItem* container, int index) { return walk_to(container, index); }

JsonItem* json_member(const JsonItem* object, const char* name) { return find_member(object, name, nullptr); }

// Looks for the item by address, not by equal content, in list, its following siblings and
// everything below them. References are not entered, because their children belong to another
// item.
int json_contains(const JsonItem* target, const JsonItem* list) {
  std::vector<const JsonItem*> pending;
  const JsonItem* item = list;
  for (;;) {
    if (!item) {
      if (pending.empty()) return 0;
      item = pending.back();
      pending.pop_back();
      continue;
    }
    if (item == target) return 1;
    if (!(item->type & JSON_IS_REFERENCE) && item->child) {
      if (item->next) pending.push_back(item->next);
      item = item->child;
    } else {
      item = item->next;
    }
  }
}

// ---------------------------------------------------------------- building

void json_append(JsonItem* container, JsonItem* item) {
  // The container takes over the caller's hold without raising the count. The item must not be in
  // another list, as its links are rewritten here.
  if (!container || !item) return;
  item->linked = 1;
  JsonItem* last = container->child;
  if (!last) {
    container->child = item;
  } else {
    uint64_t epoch = g_list_epoch.load(std::memory_order_acquire);
    // The remembered item is only a starting point. If the list has grown behind it in the
    // meantime, the walk below still finds the real end.
    if (t_tail.container == container && t_tail.epoch == epoch) last = t_tail.last;
    while (last->next) last = last->next;
    last->next = item;
    item->prev = last;
  }
  // The walk stops at the item's own end: its next is left as it is.
  JsonItem* tail = item;
  while (tail->next) tail = tail->next;
  t_tail = {container, tail, g_list_epoch.load(std::memory_order_acquire)};
}

void json_set_member(JsonItem* object, const char* name, JsonItem* item) {
  if (!item) return;
  // No check for an existing member of that name: a second one is simply added, and lookups keep
  // finding the first. Use json_replace_member to exchange a value.
  give_key(item, name);
  json_append(object, item);
}

// Stores the pointer itself, so the text must outlive the item and stay unchanged. An owned key is
// freed first, while the flag still describes the old key.
void json_set_member_const_key(JsonItem* object, const char* name, JsonItem* item) {
  if (!item) return;
  if (owns_key(item)) g_free(item->key);
  item->key = const_cast<char*>(name);
  item->type |= JSON_CONST_KEY;
  json_append(object, item);
}

namespace {
// Makes a second item that shares the original's text and children, so that one value can appear
// in two containers. The original must outlive it. The child pointer is a snapshot: a new first
// child of the original does not show up in the reference.
JsonItem* make_reference(const JsonItem* item) {
  JsonItem* ref = new_item();
  if (!ref) return nullptr;
  *ref = *item;
  ref->next = ref->prev = nullptr;
  // The copied key pointer still belongs to the original. Keeping it would make both items free
  // the same text.
  ref->key = nullptr;
  ref->linked = 0;
  ref->type |= JSON_IS_REFERENCE;
  return ref;
}
}  // namespace

void json_append_reference(JsonItem* container, JsonItem* item) {
  if (!container || !item) return;
  // A reference that could not be made arrives as null, which json_append ignores.
  json_append(container, make_reference(item));
}

void json_set_member_reference(JsonItem* object, const char* name, JsonItem* item) {
  if (!object || !item) return;
  JsonItem* ref = make_reference(item);
  if (!ref) return;
  give_key(ref, name);
  json_append(object, ref);
}

void json_insert_at(JsonItem* container, int index, JsonItem* item) {
  if (!container || !item) return;
  // An index past the end appends, and a negative one inserts at the front.
  JsonItem* at = walk_to(container, index);
  if (!at) {
    json_append(container, item);
    return;
  }
  item->next = at;
  // Takes the old predecessor before at->prev is overwritten two lines on; in the other order the
  // item would end up pointing at itself.
  item->prev = at->prev;
  item->linked = 1;
  at->prev = item;
  if (at == container->child) container->child = item;
  else item->prev->next = item;
  lists_changed();
}

void json_replace_at(JsonItem* container, int index, JsonItem* item) {
  if (!container || !item) return;
  JsonItem* old = walk_to(container, index);
  // With no item at that index nothing changes, and the new item still belongs to the caller.
  if (!old) return;
  item->next = old->next;
  item->prev = old->prev;
  if (item->next) item->next->prev = item;
  if (old == container->child) container->child = item;
  else item->prev->next = item;
  // The old item is cut loose before json_release sees it. With its next still set, the release
  // would go on to the siblings that remain in the list.
  old->next = old->prev = nullptr;
  item->linked = 1;
  old->linked = 0;
  lists_changed();
  json_release(old);
}

void json_replace_member(JsonItem* object, const char* name, JsonItem* item) {
  if (!object || !item) return;
  int index = 0;
  // The lookup comes before the key is changed, so on a miss the item is untouched and stays with
  // the caller. Since give_key copies the name before the old member is released, name may be the
  // old member's own key.
  if (!find_member(object, name, &index)) return;
  give_key(item, name);
  json_replace_at(object, index, item);
}

// The caller receives the container's hold on the item and must release it or put it into another
// container. Null when there is no such index.
JsonItem* json_detach_at(JsonItem* container, int index) {
  JsonItem* c = walk_to(container, index);
  if (c) unlink(container, c);
  return c;
}

// json_release accepts null, so removing something that is not there does nothing.
void json_remove_at(JsonItem* container, int index) { json_release(json_detach_at(container, index)); }

JsonItem* json_detach_member(JsonItem* object, const char* name) {
  JsonItem* c = find_member(object, name, nullptr);
  if (c) unlink(object, c);
  return c;
}

void json_remove_member(JsonItem* object, const char* name) { json_release(json_detach_member(object, name)); }

// ---------------------------------------------------------------- creating

namespace {
JsonItem* new_kind(int kind) {
  JsonItem* item = new_item();
  if (item) item->type = kind;
  return item;
}

// Takes both forms separately so that integer arrays store their values directly, without a way
// through truncate_to_int.
JsonItem* new_number_pair(double value, int32_t int_value) {
  JsonItem* item = new_kind(JSON_NUMBER);
  if (item) {
    item->num_value = value;
    item->int_value = int_value;
  }
  return item;
}

// Builds an array from count elements made by make(i); null, with nothing left
// allocated, when one cannot be made.
template <typename Make>
JsonItem* new_array_of(int count, Make make) {
  JsonItem* array = new_kind(JSON_ARRAY);
  if (!array) return nullptr;
  JsonItem* last = nullptr;
  for (int i = 0; i < count; ++i) {
    JsonItem* item = make(i);
    if (!item) {
      // The elements made so far are already linked to the array, so releasing it frees them too.
      json_release(array);
      return nullptr;
    }
    // Links by hand instead of calling json_append, because the last element is known here. A
    // count of zero or less gives an empty array.
    item->linked = 1;
    if (last) {
      last->next = item;
      item->prev = last;
    } else {
      array->child = item;
    }
    last = item;
  }
  return array;
}
}  // namespace

JsonItem* json_new_null() { return new_kind(JSON_NULL); }
JsonItem* json_new_true() { return new_kind(JSON_TRUE); }
JsonItem* json_new_false() { return new_kind(JSON_FALSE); }
JsonItem* json_new_bool(int value) { return new_kind(value ? JSON_TRUE : JSON_FALSE); }
JsonItem* json_new_number(double value) { return new_number_pair(value, truncate_to_int(value)); }

JsonItem* json_new_string(const char* text) {
  JsonItem* item = new_kind(JSON_STRING);
  // A null text still gives a string item, with a null str_value, which prints as "". Null comes
  // back only when memory runs out.
  if (item && text) {
    item->str_value = copy_text(text);
    if (!item->str_value) {
      json_release(item);
      return nullptr;
    }
  }
  return item;
}

JsonItem* json_new_array() { return new_kind(JSON_ARRAY); }
JsonItem* json_new_object() { return new_kind(JSON_OBJECT); }

JsonItem* json_new_int_array(const int32_t* values, int count) {
  // Null input gives an empty array whatever the count says; the other array builders below do the
  // same.
  if (!values) count = 0;
  return new_array_of(count, [&](int i) { return new_number_pair(values[i], values[i]); });
}

JsonItem* json_new_float_array(const float* values, int count) {
  if (!values) count = 0;
  return new_array_of(count, [&](int i) { return json_new_number(static_cast<double>(values[i])); });
}

JsonItem* json_new_double_array(const double* values, int count) {
  if (!values) count = 0;
  return new_array_of(count, [&](int i) { return json_new_number(values[i]); });
}

JsonItem* json_new_string_array(const char* const* texts, int count) {
  if (!texts) count = 0;
  return new_array_of(count, [&](int i) { return json_new_string(texts[i]); });
}

namespace {
// Copies one item without children; null when an allocation fails.
JsonItem* duplicate_one(const JsonItem* item) {
  JsonItem* copy = new_item();
  if (!copy) return nullptr;
  // The copy of a reference is a full item: it gets its own text here and its own children in
  // json_duplicate, so it no longer depends on the original.
  copy->type = item->type & ~JSON_IS_REFERENCE;
  copy->int_value = item->int_value;
  copy->num_value = item->num_value;
  bool ok = true;
  if (item->str_value) ok = (copy->str_value = copy_text(item->str_value)) != nullptr;
  if (ok && item->key) {
    // The copy owns its key text, whatever the original's key was.
    ok = (copy->key = copy_text(item->key)) != nullptr;
    copy->type &= ~JSON_CONST_KEY;
  }
  if (!ok) {
    json_release(copy);
    return nullptr;
  }
  return copy;
}
}  // namespace

// Copies the item alone, not its siblings. Without recurse a container comes back empty, since
// duplicate_one does not take over the child pointer.
JsonItem* json_duplicate(const JsonItem* item, int recurse) {
  if (!item) return nullptr;
  JsonItem* root = duplicate_one(item);
  if (!root || !recurse) return root;
  // An item whose children are still to be copied, with its copy already made. The order in which
  // pairs are taken does not matter, as each child list is built completely in one go.
  struct Pair {
    const JsonItem* from;
    JsonItem* to;
  };
  std::vector<Pair> pending{{item, root}};
  while (!pending.empty()) {
    Pair pair = pending.back();
    pending.pop_back();
    JsonItem* last = nullptr;
    for (const JsonItem* c = pair.from->child; c; c = c->next) {
      JsonItem* copy = duplicate_one(c);
      if (!copy) {
        // Copies are linked into the tree as soon as they are made, so releasing the root frees
        // the whole partial result.
        json_release(root);
        return nullptr;
      }
      copy->linked = 1;
      if (last) {
        last->next = copy;
        copy->prev = last;
      } else {
        pair.to->child = copy;
      }
      last = copy;
      if (c->child) pending.push_back({c, copy});
    }
  }
  return root;
}
