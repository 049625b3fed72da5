/*
 * Checks a JSON tree library from parsing and printing through list and member edits, reference
 * counts and minifying to failed allocations. The fixture installs allocation hooks that count
 * live blocks and, after each test, expects that count to be zero, so a test must release every
 * tree and printed text it obtains. Most tests parse a text or build a tree, change it, and
 * compare its compact print with the expected string. The counters are plain globals shared by the
 * hooks and the tests; the one test that starts a second thread joins it at once, so they are not
 * touched concurrently.
 */
#include "nyjson.h"
#include "cjson_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counted hooks that also count live blocks and can be told to fail.
int g_live = 0;
// Otherwise the number of allocations that still succeed: with 3, three calls get memory and each
// later one gets null until the value is set again.
int g_allocs_left = -1;  // -1: never fail

// Builds on countedJsonAlloc so that blocks keep the reference count in front of them, which
// count_of reads. The budget is tested before it is lowered, so it stops at 0 and never slides
// into the unlimited -1.
void* counting_alloc(size_t n) {
  if (g_allocs_left == 0) return nullptr;
  if (g_allocs_left > 0) --g_allocs_left;
  void* p = countedJsonAlloc(n);
  if (p) ++g_live;
  return p;
}

// Null must not lower the count, because tests pass on the null results of failed prints.
void counting_free(void* p) {
  if (p) --g_live;
  countedJsonFree(p);
}

class Json : public ::testing::Test {
 protected:
  // Both counters are reset here because a failed ASSERT leaves a test early, possibly with a
  // budget still set or blocks still live.
  void SetUp() override {
    g_live = 0;
    g_allocs_left = -1;
    JsonHooks hooks{counting_alloc, counting_free};
    json_set_hooks(&hooks);
  }
  void TearDown() override {
    json_set_hooks(nullptr);
    EXPECT_EQ(g_live, 0) << "blocks left allocated";
  }

  // Copies the text and frees it at once through json_free, so printing leaves g_live unchanged. A
  // failed print turns into "<null>" and shows up as a mismatch instead of a crash.
  static std::string take(char* text) {
    std::string s = text ? text : "<null>";
    json_free(text);
    return s;
  }
  static std::string compact(const JsonItem* item) { return take(json_print_compact(item)); }
  static std::string formatted(const JsonItem* item) { return take(json_print(item)); }
  // The count is a 32-bit number that starts 8 bytes before the item. memcpy reads it without
  // treating the header as part of a JsonItem.
  static int32_t count_of(const JsonItem* item) {
    int32_t c;
    std::memcpy(&c, reinterpret_cast<const char*>(item) - 8, sizeof c);
    return c;
  }
};

struct Golden {
  const char* text;
  const char* formatted;
  const char* compact;
};

TEST_F(Json, ParseThenPrintGolden) {
  // Arrays stay on one line, while objects break lines even when empty. Whole numbers print as
  // plain digits (1e10) until they get very large (1e100), and fractions get six decimals or an
  // exponent. In the surrogate case, D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, the four bytes F0 9F 98 80. In the case after it, a zero unit, a lone half, a high
  // half together with the non-matching unit behind it, and an escape with a bad digit all vanish,
  // leaving "abcdef".
  const Golden cases[] = {
      {"{\"a\":[1,2],\"b\":{\"c\":true}}", "{\n\t\"a\":\t[1, 2],\n\t\"b\":\t{\n\t\t\"c\":\ttrue\n\t}\n}",
       "{\"a\":[1,2],\"b\":{\"c\":true}}"},
      {"{}", "{\n}", "{}"},
      {" [ ] ", "[]", "[]"},
      {"[{}]", "[{\n}]", "[{}]"},
      {"[[{}]]", "[[{\n\t}]]", "[[{}]]"},
      {"{\"e\":{}}", "{\n\t\"e\":\t{\n}\n}", "{\"e\":{}}"},
      {"{\"o\":{\"e\":{}}}", "{\n\t\"o\":\t{\n\t\t\"e\":\t{\n\t}\n\t}\n}", "{\"o\":{\"e\":{}}}"},
      {"[{\"x\":1,\"y\":[]}]", "[{\n\t\t\"x\":\t1,\n\t\t\"y\":\t[]\n\t}]", "[{\"x\":1,\"y\":[]}]"},
      {"[true,false,null]", "[true, false, null]", "[true,false,null]"},
      {"\x01\x1f\t\n [1]", "[1]", "[1]"},
      // Numbers.
      {"[0.5,3.0,-0.0,1e10,1234567890.5,1e-7]", "[0.500000, 3, 0, 10000000000, 1.234568e+09, 1.000000e-07]",
       "[0.500000,3,0,10000000000,1.234568e+09,1.000000e-07]"},
      {"[-12,2147483647,2147483648,-2147483648,1E2,25e-1]", "[-12, 2147483647, 2147483648, -2147483648, 100, 2.500000]",
       "[-12,2147483647,2147483648,-2147483648,100,2.500000]"},
      {"[0123,-,-.5,1e,1e+]", "[123, 0, -0.500000, 1, 1]", "[123,0,-0.500000,1,1]"},
      {"1e100", "1.000000e+100", "1.000000e+100"},
      // Overflowing numbers have no JSON spelling: they print as null, so the text reads back.
      {"[1e999,-1e999,0e999]", "[null, null, null]", "[null,null,null]"},
      // Escapes: the slash is written as it is, other control bytes as \u00xx.
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\q\"", "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\tq\"", "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\tq\""},
      {"\"\\u0001\\u001F x\"", "\"\\u0001\\u001f x\"", "\"\\u0001\\u001f x\""},
      {"\"\"", "\"\"", "\"\""},
      // Unicode escapes: two- and three-byte forms, a surrogate pair, dropped units.
      {"\"\\u00e9\\u4E2D\\ud83d\\ude00\"", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"\"a\\u0000b\\udc00c\\ud83dd\\ud83d\\u0041e\\u12g4f\"", "\"abcdef\"", "\"abcdef\""},
      // Raw UTF-8 and a key needing escapes.
      {"{\"k\\\"\\n\":\"\xE4\xB8\xAD\"}", "{\n\t\"k\\\"\\n\":\t\"\xE4\xB8\xAD\"\n}", "{\"k\\\"\\n\":\"\xE4\xB8\xAD\"}"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.text);
    JsonItem* root = json_parse(g.text);
    ASSERT_NE(root, nullptr) << "error at offset " << (json_error_position() - g.text);
    EXPECT_EQ(json_error_position(), nullptr);
    EXPECT_EQ(formatted(root), g.formatted);
    EXPECT_EQ(compact(root), g.compact);
    // The last argument picks the layout, and the one before it is the starting buffer size.
    // Starting at 1 makes the buffer grow on the way, and the output must not depend on that.
    EXPECT_EQ(take(json_print_buffered(root, 1, 1)), g.formatted);
    EXPECT_EQ(take(json_print_buffered(root, 1000, 0)), g.compact);
    json_release(root);
  }
}

TEST_F(Json, ParsedValues) {
  JsonItem* root = json_parse("[true, 7.9, -7.9, 1e10, \"x\"]");
  ASSERT_NE(root, nullptr);
  JsonItem* t = json_array_at(root, 0);
  EXPECT_EQ(t->type, JSON_TRUE);
  EXPECT_EQ(t->int_value, 1);  // a parsed true carries 1
  EXPECT_EQ(json_array_at(root, 1)->int_value, 7);
  EXPECT_EQ(json_array_at(root, 2)->int_value, -7);
  // 1e10 does not fit into 32 bits, so int_value holds INT32_MIN and only num_value carries the
  // number. Values that fit are cut toward zero, as 7.9 and -7.9 above show.
  EXPECT_EQ(json_array_at(root, 3)->int_value, INT32_MIN);
  EXPECT_DOUBLE_EQ(json_array_at(root, 3)->num_value, 1e10);
  EXPECT_STREQ(json_array_at(root, 4)->valuestring, "x");
  json_release(root);
  // The word null followed by a letter is null; the letter is the caller's.
  EXPECT_EQ(json_parse("[nullx]"), nullptr);
  root = json_parse("nullx");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type, JSON_NULL);
  json_release(root);
}

TEST_F(Json, ObjectMembersKeepTextOrderAndKeys) {
  JsonItem* root = json_parse("{\"Name\":1,\"name\":2,\"other\":{\"deep\":[3]}}");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(json_array_size(root), 3);
  // Names match without regard to case and the first match in text order wins, so "NAME" finds
  // "Name" with 1 and not "name" with 2.
  JsonItem* first = json_member(root, "NAME");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->int_value, 1);
  EXPECT_EQ(first->str_value, nullptr);  // the key moved out of the value
  EXPECT_STREQ(first->key, "Name");
  EXPECT_EQ(json_member(root, "missing"), nullptr);
  EXPECT_EQ(json_member(root, nullptr), nullptr);
  EXPECT_EQ(json_member(nullptr, "x"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(root, "OTHER"), json_array_at(root, 2));
  json_release(root);
}

struct Failure {
  const char* text;
  long offset;  // of the error position
};

TEST_F(Json, MalformedTextFailsAtTheOffendingByte) {
  // Text that stops too early fails at its terminator, so "[1" reports 2. In "[00]" the first zero
  // is a complete number and the second is the unexpected byte at offset 2, whereas a zero
  // followed by 1 to 9 is skipped, as "[0123" shows in the golden table.
  const Failure cases[] = {
      {"", 0},         {"nul", 0},        {"[1,]", 3},        {"[1 2]", 3},    {"[1", 2},
      {"{\"a\" 1}", 5}, {"{1:2}", 1},     {"{\"a\":1,}", 7},  {"{\"a\":1", 6}, {"[00]", 2},
      {"+1", 0},       {"[1,[2,{\"k\":x}]]", 11},             {"{\"a\":[}", 6},
  };
  for (const Failure& f : cases) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(json_parse(f.text), nullptr);
    ASSERT_NE(json_error_position(), nullptr);
    EXPECT_EQ(json_error_position() - f.text, f.offset);
  }
}

TEST_F(Json, RequireEndAndEndPointer) {
  const char* text = "1 2";
  JsonItem* one = json_parse(text);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->int_value, 1);
  json_release(one);

  // With the last argument set, anything but whitespace behind the value is an error. The blank at
  // offset 1 is skipped, so the position is that of the "2".
  EXPECT_EQ(json_parse_ex(text, nullptr, 1), nullptr);
  EXPECT_EQ(json_error_position(), text + 2);

  const char* end = nullptr;
  const char* padded = "[1]  ";
  JsonItem* root = json_parse_ex(padded, &end, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(end, padded + 3);  // before the trailing whitespace
  json_release(root);
  root = json_parse_ex(padded, &end, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(json_error_position(), nullptr);
  EXPECT_EQ(end, padded + 5);  // a required end lies behind the whitespace
  json_release(root);
}

TEST_F(Json, StringsThatMeetTheEndOfTheText) {
  // A string that runs into the end of the text is accepted with what was read so far, and an
  // unfinished escape adds nothing to it.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"\"abc", "abc"},
      {"\"ab\\", "ab"},
      {"\"ab\\u00", "ab"},
      {"\"ab\\ud83d\\ude", "ab"},
      // An escape whose digits would run into the closing quote ends at that quote;
      // the bytes behind it belong to the caller.
      {"\"x\\u\"abcdefghijklmnop\"", "x"},
      {"\"x\\ud83d\\u\"abcdefghijklmnop", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonItem* item = json_parse(c.text);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, JSON_STRING);
    EXPECT_STREQ(item->str_value, c.value);
    json_release(item);
  }
  const char* swallow = "\"x\\u\"abc";
  EXPECT_EQ(json_parse_ex(swallow, nullptr, 1), nullptr);
  // The quote at offset 4 closes the string even though the escape wanted four digits there, so
  // the first surplus byte is the "a" at 5.
  EXPECT_EQ(json_error_position(), swallow + 5);
}

TEST_F(Json, DeepDocumentIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_EQ(json_parse(deep.c_str()), nullptr);
  ASSERT_NE(json_error_position(), nullptr);
  // The permitted brackets fill offsets 0 to JSON_NESTING_LIMIT - 1, so the first refused one sits
  // exactly at the limit.
  EXPECT_EQ(json_error_position() - deep.c_str(), JSON_NESTING_LIMIT);

  std::string objects;
  for (int i = 0; i < 5000; ++i) objects += "{\"a\":";
  EXPECT_EQ(json_parse(objects.c_str()), nullptr);
  // Each level is the five bytes {"a": and the refused brace therefore lies at five times the
  // limit.
  EXPECT_EQ(json_error_position() - objects.c_str(), 5 * JSON_NESTING_LIMIT);

  std::string limit = std::string(JSON_NESTING_LIMIT, '[') + std::string(JSON_NESTING_LIMIT, ']');
  JsonItem* root = json_parse(limit.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(compact(root), limit);
  json_release(root);
}

// The nesting limit binds only the parser, so code can build far deeper trees. Printing, copying,
// searching and releasing must cope with them; one call-stack frame or more per level would be
// likely to overflow at this depth.
TEST_F(Json, DeepTreesBuiltInCodePrintCopyAndRelease) {
  const int depth = 100000;
  JsonItem* root = json_new_array();
  JsonItem* cur = root;
  for (int i = 0; i < depth; ++i) {
    JsonItem* inner = json_new_array();
    json_append(cur, inner);
    cur = inner;
  }
  json_append(cur, json_new_number(1));
  // The root and the 100000 arrays inside it make depth + 1 brackets on each side.
  std::string expect = std::string(depth + 1, '[') + "1" + std::string(depth + 1, ']');
  EXPECT_EQ(compact(root), expect);
  std::string pretty = formatted(root);
  EXPECT_EQ(pretty, expect);  // arrays never break the line
  JsonItem* copy = json_duplicate(root, 1);
  ASSERT_NE(copy, nullptr);
  // The search compares item addresses, not content: the innermost array is found under root but
  // not under the equal copy.
  EXPECT_EQ(json_contains(cur, root), 1);
  EXPECT_EQ(json_contains(cur, copy), 0);
  json_release(copy);
  json_release(root);
}

// A quadratic append would take minutes here; the bound leaves room for a
// loaded machine and a sanitizer build.
TEST_F(Json, HundredThousandAppendsAreFast) {
  const int n = 100000;
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  JsonItem* array = json_new_array();
  for (int i = 0; i < n; ++i) json_append(array, json_new_number(i));
  EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 5.0);
  start = clock::now();
  JsonItem* object = json_new_object();
  // Setting a member does not look for an existing one of the same name, so the object ends up
  // with n members, all called "k".
  for (int i = 0; i < n; ++i) json_set_member(object, "k", json_new_null());
  EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 5.0);
  EXPECT_EQ(json_array_size(array), n);
  EXPECT_EQ(json_array_at(array, n - 1)->int_value, n - 1);
  EXPECT_EQ(json_array_at(array, n - 1)->prev->int_value, n - 2);
  EXPECT_EQ(json_array_size(object), n);
  json_release(array);
  json_release(object);
}

// Appends after a list changed elsewhere must still land at its true end.
TEST_F(Json, AppendAfterTheListChanged) {
  JsonItem* a = json_new_array();
  JsonItem* b = json_new_array();
  json_append(a, json_new_number(1));
  json_append(a, json_new_number(2));
  json_append(b, json_new_number(10));
  // The append before this one went to b, so a tail remembered from it would belong to the wrong
  // array.
  json_append(a, json_new_number(3));
  EXPECT_EQ(compact(a), "[1,2,3]");
  json_remove_at(a, 2);  // the last one goes
  json_append(a, json_new_number(4));
  EXPECT_EQ(compact(a), "[1,2,4]");
  // The 4 moves from a to b and is the end of b from then on. The next append to a must follow the
  // 2, not the item that used to be last.
  JsonItem* last = json_detach_at(a, 2);
  json_append(b, last);
  json_append(a, json_new_number(5));
  EXPECT_EQ(compact(a), "[1,2,5]");
  json_replace_at(a, 2, json_new_number(6));
  json_append(a, json_new_number(7));
  EXPECT_EQ(compact(a), "[1,2,6,7]");
  json_insert_at(a, 99, json_new_number(8));
  json_append(a, json_new_number(9));
  EXPECT_EQ(compact(a), "[1,2,6,7,8,9]");
  // An item that brings its own siblings along: they come too.
  JsonItem* chain = json_new_number(20);
  JsonItem* tail = json_new_number(21);
  chain->next = tail;
  tail->prev = chain;
  json_append(b, chain);
  // Must land behind 21, the end of the chain that was brought along, and not behind 20, the item
  // that was passed in.
  json_append(b, json_new_number(22));
  EXPECT_EQ(compact(b), "[10,4,20,21,22]");
  // The list emptied and rebuilt.
  while (json_array_size(a)) json_remove_at(a, 0);
  json_append(a, json_new_number(1));
  json_append(a, json_new_number(2));
  EXPECT_EQ(compact(a), "[1,2]");
  json_release(a);
  json_release(b);
}

TEST_F(Json, CountedBlockHeader) {
  // From here on the blocks bypass the counting hooks, so g_live stays 0 and TearDown cannot
  // notice a leak in this test.
  json_set_hooks(nullptr);
  char* p = static_cast<char*>(cJSON_CountedMalloc(24));
  ASSERT_NE(p, nullptr);
  int32_t count;
  std::memcpy(&count, p - 8, sizeof count);
  EXPECT_EQ(count, 1);
  std::memset(p, 0xAB, 24);  // all 24 bytes are usable
  cJSON_CountedFree(p);
  cJSON_CountedFree(nullptr);
  countedJsonFree(nullptr);

  // The default hooks count too, so holding and releasing work without any
  // hooks installed.
  JsonItem* held = json_new_array();
  json_append(held, json_new_string("x"));
  jsonRef(held);
  // The count falls from 2 to 1, so the array and the string inside it stay. The second release
  // takes it to 0 and frees both.
  json_release(held);
  EXPECT_EQ(count_of(held), 1);
  json_release(held);
}

TEST_F(Json, ErrorPositionBelongsToTheParsingThread) {
  const char* bad = "[1,";
  EXPECT_EQ(json_parse(bad), nullptr);
  // Starts out non-null, so the check after the join passes only if the other thread really stored
  // null.
  const char* other_thread_position = bad;
  std::thread([&] {
    JsonItem* ok = json_parse("1");
    other_thread_position = json_error_position();
    json_release(ok);
  }).join();
  EXPECT_EQ(other_thread_position, nullptr);
  EXPECT_EQ(json_error_position(), bad + 3);
}

TEST_F(Json, OneRefKeepsAnItemAliveThroughOneDelete) {
  cJSON* parent = cJSON_CreateObject();
  cJSON* kept = cJSON_CreateArray();
  cJSON_Ref(kept);
  EXPECT_EQ(count_of(kept), 2);
  // The parent takes over the reference that came with creation, and the count stays at 2: one for
  // the parent, one for the holder.
  cJSON_AddItemToObject(parent, "list", kept);
  cJSON_AddItemToArray(kept, cJSON_CreateString("s"));
  cJSON_Delete(parent);  // the parent's reference goes
  EXPECT_EQ(count_of(kept), 1);
  EXPECT_EQ(compact(kept), "[\"s\"]");
  EXPECT_GT(g_live, 0);
  cJSON_Delete(kept);  // the holder's reference goes: everything is freed
  EXPECT_EQ(g_live, 0);

  JsonItem* lone = json_new_null();
  EXPECT_EQ(jsonUnref(lone), 0);  // the count goes down by one and reports it
  // jsonUnref frees nothing even at 0, so the item is still valid and can be raised to 1 again.
  // json_release then takes it back to 0 and does free it.
  jsonRef(lone);
  json_release(lone);
  json_release(nullptr);
}

TEST_F(Json, ReleaseStopsAtAHeldSibling) {
  JsonItem* array = json_parse("[1,2,3]");
  ASSERT_NE(array, nullptr);
  JsonItem* second = json_array_at(array, 1);
  JsonItem* third = json_array_at(array, 2);
  jsonRef(second);
  // Releasing walks along the siblings and lowers each count. The first element reaches 0 and is
  // freed; the second goes from 2 to 1, which ends the walk before the third. Two of the four
  // blocks remain.
  json_release(array);
  // The array and its first element are gone; the second and third are not.
  EXPECT_EQ(g_live, 2);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(third->int_value, 3);
  json_release(second);  // continues the walk from the second
  EXPECT_EQ(g_live, 0);
}

TEST_F(Json, IndexWalk) {
  JsonItem* a = json_parse("[1,2,3]");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(json_array_at(a, -5)->int_value, 1);
  EXPECT_EQ(json_array_at(a, 2)->int_value, 3);
  EXPECT_EQ(json_array_at(a, 3), nullptr);
  EXPECT_EQ(json_detach_at(a, 3), nullptr);

  // A negative index counts as 0 and one past the end appends: [1,2,3] becomes [0,1,2,3], then
  // [0,1,15,2,3], then [0,1,15,2,3,4].
  json_insert_at(a, -1, json_new_number(0));
  json_insert_at(a, 2, json_new_number(15));
  json_insert_at(a, 10, json_new_number(4));
  EXPECT_EQ(compact(a), "[0,1,15,2,3,4]");

  JsonItem* loose = json_new_number(9);
  json_replace_at(a, 6, loose);  // past the end: nothing changes, the item stays ours
  EXPECT_EQ(compact(a), "[0,1,15,2,3,4]");
  json_replace_at(a, 0, loose);
  json_replace_at(a, 5, json_new_number(5));
  EXPECT_EQ(compact(a), "[9,1,15,2,3,5]");
  EXPECT_EQ(a->child, loose);
  EXPECT_EQ(loose->prev, nullptr);

  // Detaching clears both links. This matters because releasing an item goes on to its next
  // siblings, so an item still linked would take the rest of the list with it.
  JsonItem* first = json_detach_at(a, 0);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->prev, nullptr);
  EXPECT_EQ(a->child->prev, nullptr);
  json_release(first);
  // The higher index goes first, so that removing it does not shift the lower one: [1,15,2,3,5]
  // loses the 5, then the 15.
  json_remove_at(a, 4);
  json_remove_at(a, 1);
  EXPECT_EQ(compact(a), "[1,2,3]");
  json_release(a);
}

TEST_F(Json, MembersByName) {
  JsonItem* o = json_new_object();
  json_set_member(o, "a", json_new_number(1));
  static const char kConst[] = "Const";
  JsonItem* c = json_new_true();
  json_set_member_const_key(o, kConst, c);
  // The key is kept by address and not copied, so it has to outlive the item; a static array does.
  // The flag is one bit beside the kind in type, which is why it is tested with &.
  EXPECT_EQ(c->key, kConst);
  EXPECT_TRUE(c->type & JSON_CONST_KEY);
  json_set_member(o, "b", json_new_string("x"));
  EXPECT_EQ(compact(o), "{\"a\":1,\"Const\":true,\"b\":\"x\"}");

  // The new item takes the old one's place in the order but carries the spelling passed here, so
  // "Const" becomes "CONST".
  json_replace_member(o, "CONST", json_new_false());
  EXPECT_EQ(compact(o), "{\"a\":1,\"CONST\":false,\"b\":\"x\"}");
  JsonItem* stray = json_new_null();
  json_replace_member(o, "none", stray);  // no such member: the item stays ours
  json_release(stray);

  JsonItem* b = json_detach_member(o, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->str_value, "x");
  // Re-keying an item frees its old key (and never a constant one).
  json_set_member(o, "renamed", b);
  json_remove_member(o, "a");
  json_remove_member(o, "nothing");
  EXPECT_EQ(compact(o), "{\"CONST\":false,\"renamed\":\"x\"}");
  EXPECT_EQ(json_detach_member(o, "zzz"), nullptr);

  // A constant-keyed item given an ordinary key owns that key afterwards.
  static const char kFixed[] = "Fixed";
  json_set_member_const_key(o, kFixed, json_new_number(2));
  JsonItem* moved = json_detach_member(o, "fixed");
  ASSERT_NE(moved, nullptr);
  json_set_member(o, "owned", moved);
  // The new key is an allocated copy. If the flag stayed set, release would take it for a constant
  // and leave it allocated, which TearDown would report.
  EXPECT_FALSE(moved->type & JSON_CONST_KEY);
  json_release(o);
}

TEST_F(Json, ReferencesBorrowContent) {
  JsonItem* shared = json_parse("{\"deep\":{\"x\":[1]}}");
  ASSERT_NE(shared, nullptr);
  JsonItem* holder = json_new_array();
  json_append_reference(holder, shared);
  // Arrays and objects both keep their children as one sibling list, so a keyed member fits into
  // an array. The key is stored but an array does not print it.
  json_set_member_reference(holder, "named", shared);  // an object-style member inside an array
  EXPECT_EQ(compact(holder), "[{\"deep\":{\"x\":[1]}},{\"deep\":{\"x\":[1]}}]");
  JsonItem* ref = json_array_at(holder, 0);
  EXPECT_TRUE(ref->type & JSON_IS_REFERENCE);
  // A reference is an item of its own that points at the same children, so shared has to live at
  // least as long as holder.
  EXPECT_EQ(ref->child, shared->child);
  EXPECT_STREQ(json_array_at(holder, 1)->key, "named");

  // json_contains searches a sibling list and the subtrees below it, but never
  // below a reference item.
  JsonItem* target = json_member(json_member(shared, "deep"), "x")->child;
  EXPECT_EQ(json_contains(target, shared), 1);
  EXPECT_EQ(json_contains(target, holder->child), 0);
  EXPECT_EQ(json_contains(ref, holder->child), 1);
  EXPECT_EQ(json_contains(target, nullptr), 0);

  JsonItem* copy = json_duplicate(holder, 1);
  // A deep copy turns references into ordinary items with children of their own, so the copy no
  // longer depends on shared.
  EXPECT_FALSE(json_array_at(copy, 0)->type & JSON_IS_REFERENCE);
  EXPECT_NE(json_array_at(copy, 0)->child, shared->child);
  EXPECT_EQ(compact(copy), compact(holder));
  json_release(copy);

  json_release(holder);  // frees the references only
  EXPECT_EQ(compact(shared), "{\"deep\":{\"x\":[1]}}");
  json_release(shared);
}

TEST_F(Json, CreatorsAndDuplicate) {
  const int32_t ints[] = {1, -2};
  const float floats[] = {0.5f, 2.0f};
  const double doubles[] = {1e10, -3.25};
  const char* texts[] = {"a", "b\"c"};
  JsonItem* o = json_new_object();
  json_set_member(o, "i", json_new_int_array(ints, 2));
  json_set_member(o, "f", json_new_float_array(floats, 2));
  json_set_member(o, "d", json_new_double_array(doubles, 2));
  json_set_member(o, "s", json_new_string_array(texts, 2));
  json_set_member(o, "e", json_new_int_array(ints, 0));
  // Any non-zero argument makes a true.
  json_set_member(o, "b", json_new_bool(5));
  json_set_member(o, "n", json_new_null());
  EXPECT_EQ(compact(o),
            "{\"i\":[1,-2],\"f\":[0.500000,2],\"d\":[10000000000,-3.250000],\"s\":[\"a\",\"b\\\"c\"],"
            "\"e\":[],\"b\":true,\"n\":null}");
  EXPECT_EQ(json_member(o, "b")->int_value, 0);  // only a parsed true carries 1
  JsonItem* negative = json_new_number(-7.9);
  EXPECT_EQ(negative->int_value, -7);
  json_release(negative);
  // A shallow copy leaves the children out, so the object prints as empty.
  JsonItem* shallow = json_duplicate(o, 0);
  EXPECT_EQ(compact(shallow), "{}");
  json_release(shallow);
  JsonItem* deep = json_duplicate(o, 1);
  EXPECT_EQ(compact(deep), compact(o));
  EXPECT_STREQ(json_member(deep, "s")->key, "s");
  EXPECT_NE(json_member(deep, "s")->key, json_member(o, "s")->key);
  json_release(deep);
  json_release(o);
  EXPECT_EQ(json_duplicate(nullptr, 1), nullptr);
  EXPECT_EQ(json_print(nullptr), nullptr);
}

TEST_F(Json, AllocationFailuresLeaveNothingBehind) {
  const char* text = "{\"a\":[1,\"two\",{\"b\":null}],\"c\":\"d\"}";
  // The tree has seven items and five strings. With one block for each, budgets 0 to 11 make each
  // of the twelve allocations fail in turn, and whatever was built before the failure has to be
  // freed.
  for (int budget = 0; budget < 12; ++budget) {
    SCOPED_TRACE(budget);
    g_allocs_left = budget;
    JsonItem* root = json_parse(text);
    g_allocs_left = -1;
    if (root) json_release(root);
    EXPECT_EQ(g_live, 0);
  }
  JsonItem* root = json_parse(text);
  ASSERT_NE(root, nullptr);
  // The tree stays alive through the loop, so each round must come back to this number and not to
  // 0.
  const int tree_blocks = g_live;
  for (int budget = 0; budget < 12; ++budget) {
    SCOPED_TRACE(budget);
    g_allocs_left = budget;
    // The four calls share one budget, so a larger one moves the failure from the first print
    // toward the later calls. Those that fail give null, which json_free and json_release accept.
    char* a = json_print(root);
    char* b = json_print_buffered(root, 1, 0);
    JsonItem* copy = json_duplicate(root, 1);
    const int32_t ints[] = {1, 2, 3};
    JsonItem* arr = json_new_int_array(ints, 3);
    g_allocs_left = -1;
    json_free(a);
    json_free(b);
    json_release(copy);
    json_release(arr);
    EXPECT_EQ(g_live, tree_blocks);
  }
  json_release(root);
}

TEST_F(Json, Minify) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" { \"a\" : [ 1 ,\t2 ]\r\n } ", "{\"a\":[1,2]}"},
      {"[1, // note\n 2]", "[1,2]"},
      {"[1, /* c */ 2]", "[1,2]"},
      {"[1 /*/ 2]", "[12]"},
      {"[1, /* open", "[1,"},
      {"\" a // b /* c \\\" d \" x", "\" a // b /* c \\\" d \"x"},
      {"\"cut \\", "\"cut \\"},
      {"a/b", "a/b"},
      {"// only", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // json_minify rewrites the text in place, so it needs a writable copy and not the literal. The
    // extra 1 takes the terminator along.
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    json_minify(buf.data());
    EXPECT_STREQ(buf.data(), c.out);
  }
}

TEST_F(Json, NullArgumentsAreIgnored) {
  JsonItem* a = json_new_array();
  json_append(a, nullptr);
  json_set_member(a, "x", nullptr);
  json_insert_at(a, 0, nullptr);
  json_replace_at(a, 0, nullptr);
  json_append_reference(a, nullptr);
  EXPECT_EQ(json_array_size(a), 0);
  EXPECT_EQ(json_array_size(nullptr), 0);
  // Texts that are missing print as empty strings.
  JsonItem* s = json_new_string(nullptr);
  json_append(a, s);
  JsonItem* keyless = json_new_object();
  // A child appended to an object without a key is allowed and prints with an empty name.
  json_append(keyless, json_new_null());
  json_append(a, keyless);
  EXPECT_EQ(compact(a), "[\"\",{\"\":null}]");
  json_release(a);
}

}  // namespace
