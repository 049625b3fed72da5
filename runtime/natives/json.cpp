// The counted JSON storage, the runtime's deleter, and the natives of
// JsonObject and JsonArray.  A program object holds its item through a handle
// (jsonruntime.h) kept in the object's native peer word: the field table
// stays the program's, so a subclass's first field never shares the handle's
// place.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jsonruntime.h"
#include "nativeargs.h"
#include "nativeregistry.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmcontract.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- counted storage -----------------------------------------------------------------------------------------

void* jsonCountedAlloc(size_t size) {
    // Eight bytes stand before the block that is handed out: a 32-bit count starting at 1, then
    // the requested size. A request for 64 bytes takes 72 from malloc, and the caller gets the
    // address 8 bytes in, which keeps it aligned for pointers and doubles.
    auto* block = static_cast<char*>(std::malloc(size + 8));
    if (block == nullptr) return nullptr;
    int32_t one = 1;
    std::memcpy(block, &one, 4);
    int32_t bytes = int32_t(size);
    std::memcpy(block + 4, &bytes, 4);
#ifdef QUARN_DEBUG_SUPPORT
    // The running total counts the requested bytes without the header; jsonCountedFree subtracts
    // the same stored number, so the two stay in balance.
    jsonBytesInUse.fetch_add(bytes, std::memory_order_relaxed);
#endif
    return block + 8;
}

// Steps back over the header to the address malloc gave. The pointer must therefore come from
// jsonCountedAlloc; null is accepted and ignored.
void jsonCountedFree(void* block) {
    if (block == nullptr) return;
    char* start = static_cast<char*>(block) - 8;
#ifdef QUARN_DEBUG_SUPPORT
    int32_t bytes = 0;
    std::memcpy(&bytes, start + 4, 4);
    jsonBytesInUse.fetch_sub(bytes, std::memory_order_relaxed);
#endif
    std::free(start);
}

// Has to run before the library allocates anything: a block made by plain malloc has no header,
// and jsonCountedFree would pass a wrong address to free.
void installJsonHooks() {
    static const cJSON_Hooks hooks = {jsonCountedAlloc, jsonCountedFree};
    cJSON_InitHooks(&hooks);
}

// Gives up one reference and destroys the item only when that was the last. Descendants are worked
// off through a list instead of by recursion, so a deeply nested document cannot exhaust the call
// stack. If one of two children is also held by a handle, it loses only the parent's reference and
// lives on without a parent, while the other is queued and freed.
void jsonDeleteItem(cJSON* item) {
    if (item == nullptr || cJSON_Unref(item) > 0) return;
    std::vector<cJSON*> dying{item};
    while (!dying.empty()) {
        cJSON* it = dying.back();
        dying.pop_back();
        // An item with this flag shares its children and text with another item that owns them, so
        // neither is touched here; its key and the node itself are still its own.
        const bool borrowed = (it->type & JSON_IS_REFERENCE) != 0;
        if (!borrowed) {
            // Detaching clears the child's links (and tells the library that
            // lists changed) before the child's count is looked at.
            while (cJSON* child = json_detach_at(it, 0)) {
                if (cJSON_Unref(child) <= 0) dying.push_back(child);
            }
            if (it->valuestring) cJSON_free(it->valuestring);
        }
        // A key marked constant was not allocated for this item and must not be freed.
        if (it->string && !(it->type & JSON_CONST_KEY)) cJSON_free(it->string);
        cJSON_free(it);
    }
}

// Answers whether target is value itself or lies somewhere below it, which is when linking value
// under target would close a circle. With A inside O, putting O into A is caught, while putting A
// into O is not a circle. An item that only borrows its children is not searched.
bool jsonTreeContains(const cJSON* target, const cJSON* value) {
    if (target == nullptr || value == nullptr) return false;
    if (target == value) return true;
    if ((value->type & JSON_IS_REFERENCE) || value->child == nullptr) return false;
    return json_contains(target, value->child) != 0;
}

// The wrapper gets a reference of its own beside the one the tree holds, so the item outlives its
// removal from the tree. For a freshly made item, whose first reference is still free to give
// away, the callers construct the wrapper directly instead.
qvjsonNode* adoptJsonItem(cJSON* item) {
    if (item == nullptr) return nullptr;
    cJSON_Ref(item);
    if ((item->type & JSON_KIND_MASK) == JSON_ARRAY) return new qvjsonArray(item);
    return new qvjson(item);
}

namespace {

// ---- handles in program objects -----------------------------------------------------------------------------

qvjsonNode* wrapperOf(const ValueSlot* slot) {
    // The cast is checked at run time because the peer word may hold another kind of peer; such an
    // object, like one without a peer, answers null.
    Class* cls = instanceIn(slot);
    return cls ? dynamic_cast<qvjsonNode*>(cls->nativePeer()) : nullptr;
}

// Null covers both an object without a handle and a handle without an item. Code that must tell
// the two apart, as arrIsNull does, asks wrapperOf.
cJSON* itemOf(const ValueSlot* slot) {
    qvjsonNode* w = wrapperOf(slot);
    return w ? w->node : nullptr;
}

// Gives the object the handle (dropping one it held before).
void attach(Class* cls, qvjsonNode* wrapper) {
    // Deleting null does nothing, so the first attach needs no special case. The old handle gives
    // up its item here, which may free a whole tree.
    delete cls->nativePeer();
    cls->setNativePeer(wrapper);
}

Class* resultClass(Context* ctx, bool array) {
    VMRuntime* runtime = ctx->runtime;
    std::atomic<Class*>& cache = array ? runtime->jsonArrayClass : runtime->jsonObjectClass;
    Class* cls = cache.load(std::memory_order_acquire);
    if (cls == nullptr) {
        nystl::nystring path;
        // The lengths are given by hand and must match the two literals: 10 characters for the
        // array path, 11 for the object path.
        path.assign_bytes(array ? "/JsonArray" : "/JsonObject", array ? 10 : 11);
        cls = runtime->findClass(path);
        path.free_storage();
        // A failed lookup stores null, which the test above reads as not cached, so the next call
        // searches again.
        cache.store(cls, std::memory_order_release);
    }
    return cls;
}

// A new JsonObject or JsonArray in the result holding the wrapper; the
// wrapper is deleted when no object can be made.
void resultObject(Context* ctx, ValueSlot* result, qvjsonNode* wrapper, bool array) {
    Class* cls = resultClass(ctx, array);
    ValueSlot made;
    // Takes over the wrapper whatever happens: it ends up either attached to the new object or
    // deleted here, so callers must not touch it afterwards.
    if (cls == nullptr || !cls->newInstance(ctx, made)) {
        delete wrapper;
        result->clear();
        return;
    }
    attach(static_cast<Class*>(static_cast<gcObject*>(made.object())), wrapper);
    result->assign(made);
    made.clear();
}

// The wrapping rule: an array item becomes a JsonArray, every other item a
// JsonObject; null stays null.  The held reference keeps the item alive
// while the object is made.
void wrapResult(Context* ctx, ValueSlot* result, cJSON* item) {
    if (item == nullptr) {
        result->clear();
        return;
    }
    // Each call makes a new handle, so asking twice for the same member gives two program objects
    // over one item. Only sameItem sees them as equal.
    qvjsonNode* w = adoptJsonItem(item);
    resultObject(ctx, result, w, (item->type & JSON_KIND_MASK) == JSON_ARRAY);
}

// A null text becomes a null result, while an empty text stays an empty string.
void setText(ValueSlot* result, const char* text) {
    if (text == nullptr) {
        result->clear();
        return;
    }
    result->setString(text, std::strlen(text));
}

// A printed text into the result; the printed buffer goes back to the library.
void setPrinted(ValueSlot* result, char* printed) {
    // Printing can fail and give null: the result is then cleared, and jsonCountedFree accepts the
    // null.
    setText(result, printed);
    cJSON_free(printed);
}

// Gives null both for a missing argument and for a nil text, and raises nothing; each caller
// chooses its own exception.
const char* keyArg(ValueSlot* args, int32_t argc, int32_t i) {
    if (args == nullptr || i >= argc) return nullptr;
    return argCText(args[i]).data;
}

const ValueSlot* argSlot(ValueSlot* args, int32_t argc, int32_t i) {
    return args && i < argc ? &args[i] : nullptr;
}

// A number as getString writes it: "%d" when it is its integer value,
// "%.15f" otherwise, and "%.15e" when the fixed-point text would not fit.
void numberText(const cJSON* item, char* buffer, size_t size) {
    double d = item->valuedouble;
    // The value 3 equals its integer form and is written "3"; 2.5 becomes "2.500000000000000".
    // 3000000000 fits no 32-bit int, so it also takes the fixed-point form, with fifteen zeros
    // after the point.
    if (std::isnan(d) || d != double(item->valueint)) {
        int n = std::snprintf(buffer, size, "%.15f", d);
        // The limit of 1e126 applies whatever the buffer size: in the 512 bytes objGetString
        // provides, 1e126 would take only 143 characters, yet it is written as
        // "1.000000000000000e+126".
        if (n < 0 || size_t(n) >= size || std::fabs(d) >= 1e126) std::snprintf(buffer, size, "%.15e", d);
    } else {
        std::snprintf(buffer, size, "%d", item->valueint);
    }
}

// ---- shared by both classes (ordinals 0 to 5) -----------------------------------------------------------------

void isArray(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    result->setBool(item && (item->type & JSON_KIND_MASK) == JSON_ARRAY);
}

// Null at the end of the list and for an item that has no following sibling because it sits in no
// list. The sibling found is shared, not copied.
void next(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    wrapResult(ctx, result, item ? item->next : nullptr);
}

void prev(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    wrapResult(ctx, result, item ? item->prev : nullptr);
}

// The child list of a borrowing item belongs to another item, so it is not handed out and the
// answer is null.
void child(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    wrapResult(ctx, result, item && !(item->type & JSON_IS_REFERENCE) ? item->child : nullptr);
}

// The class of the result follows the method called, not the kind of the item as in wrapResult.
// The deep copy brings its first reference along, so the wrapper is built directly without adding
// another. A receiver without an item, or a failed copy, gives null.
void cloneAs(Context* ctx, ValueSlot* self, ValueSlot* result, bool array) {
    cJSON* item = itemOf(self);
    cJSON* copy = item ? cJSON_Duplicate(item, 1) : nullptr;
    if (copy == nullptr) {
        result->clear();
        return;
    }
    qvjsonNode* w = array ? static_cast<qvjsonNode*>(new qvjsonArray(copy)) : new qvjson(copy);
    resultObject(ctx, result, w, array);
}

void cloneObject(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cloneAs(ctx, self, result, false);
}

void cloneArray(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cloneAs(ctx, self, result, true);
}

// The name is the key under which the item sits in its parent, so an array element or a root has
// none and gives null.
void getName(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    setText(result, item ? item->string : nullptr);
}

void toString(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    cJSON* item = itemOf(self);
    if (item == nullptr) {
        result->clear();
        return;
    }
    const ValueSlot* format = argSlot(args, argc, 0);
    // A missing argument means the compact form.
    setPrinted(result, format && argBool(*format) ? cJSON_Print(item) : cJSON_PrintUnformatted(item));
}

// Identity: the same handle or the same item.  A value object without a
// handle cannot be compared.
bool sameItem(Context* ctx, ValueSlot* self, const ValueSlot* other, ValueSlot* result) {
    qvjsonNode* a = wrapperOf(self);
    qvjsonNode* b = wrapperOf(other);
    if (b == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    // Two handles over one item count as equal; two items with the same content do not. A receiver
    // without a handle is unequal to any value that has one.
    result->setBool(a == b || (a && a->node == b->node));
    return true;
}

// Only a JSON handle is released; a peer of another kind is left in place. The peer word is
// cleared before the delete, so the object does not point at a freed handle and a second call
// finds nothing to do.
void finalizeNode(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    Class* cls = instanceIn(self);
    if (cls == nullptr) return;
    qvjsonNode* handle = dynamic_cast<qvjsonNode*>(cls->nativePeer());
    if (handle == nullptr) return;
    cls->setNativePeer(nullptr);
    delete handle;
}

// The item to link under a parent for a shared value, with the parent's
// reference: the value itself, or a deep copy when it already sits in a child
// list.  Null after raising "Circular Reference" when the target lies within
// the value.
bool refusesCircle(Context* ctx, cJSON* target, cJSON* value) {
    // True means the exception is already raised, and the caller has only to return.
    if (!jsonTreeContains(target, value)) return false;
    ctx->raiseIllegalArgumentText("Circular Reference");
    return true;
}

// An item in no list is linked itself and gets a second reference, one for the handle and one for
// the new parent. If the same value is put into A and then into B, A holds the item itself and B a
// copy, so later changes through the value's handle show in A only. Null means the copy failed.
cJSON* linkable(cJSON* value) {
    if (value->linked) return cJSON_Duplicate(value, 1);
    cJSON_Ref(value);
    return value;
}

// ---- JsonObject -------------------------------------------------------------------------------------------------

void constructObject(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    // The wrapper is constructed directly because the new item already carries its one reference;
    // adoptJsonItem would add a second that nothing gives back. Constructing the same object again
    // drops its earlier item through attach.
    if (Class* cls = instanceIn(self)) attach(cls, new qvjson(cJSON_CreateObject()));
    result->assign(*self);
}

void constructParsed(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* textSlot = argSlot(args, argc, 0);
    TextArg text = textSlot ? argText(*textSlot) : TextArg{};
    if (text.nil()) {
        ctx->raiseNullPointer();
        return;
    }
    // The root may be any JSON value. Parsing "[1,2]" still fills a JsonObject, for which isArray
    // then answers true.
    cJSON* root = cJSON_Parse(text.data);
    if (root == nullptr) {
        nystl::nystring message;
        message.assign_bytes("Parse Error\n", 12);
        // The message is "Parse Error", a line break, a colon, and then the input from the place
        // where the parser stopped to its end, so a long text makes a long message.
        if (const char* at = cJSON_GetErrorPtr()) {
            message.append_cstr(":");
            message.append_cstr(at);
        }
        ctx->raiseIllegalArgument(message);
        message.free_storage();
        return;
    }
    // The parsed tree has one reference and must find an owner: the object's handle, or else it is
    // freed at once.
    if (Class* cls = instanceIn(self)) attach(cls, new qvjson(root));
    else jsonDeleteItem(root);
    result->assign(*self);
}

// The member under the key argument, with the key checked; *ok false after
// raising for a missing key.
cJSON* memberArg(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, bool* ok) {
    // Null has two meanings that callers must keep apart through ok. False means the exception is
    // raised and result stays untouched; true means there is no such member, or the receiver has
    // no item, and the caller gives its default.
    const char* key = keyArg(args, argc, 0);
    *ok = key != nullptr;
    if (!*ok) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    cJSON* item = itemOf(self);
    return item ? cJSON_GetObjectItem(item, key) : nullptr;
}

// A missing member gives 0, the same as a member holding 0; has tells them apart.
void objGetInt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) result->setInt(m ? m->valueint : 0);
}

void objGetDouble(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) result->setDouble(m ? m->valuedouble : 0.0);
}

// Only a JSON true counts: a member holding 1 or the text "true" gives false.
void objGetBool(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) result->setBool(m && (m->type & JSON_KIND_MASK) == JSON_TRUE);
}

void objGetString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    // Stricter than the other getters: a receiver without a handle raises here, where objGetInt
    // and its like answer with a default.
    if (keyArg(args, argc, 0) == nullptr || wrapperOf(self) == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (m == nullptr) {
        result->clear();
        return;
    }
    cJSON_Ref(m);  // held while its text is built
    // The longest number text is well within this size, because numberText switches to the
    // exponent form from 1e126 on.
    char number[512];
    switch (m->type & JSON_KIND_MASK) {
        case JSON_FALSE: setText(result, "false"); break;
        case JSON_TRUE: setText(result, "true"); break;
        // A member that is JSON null gives this text, while a missing member gives a null result.
        case JSON_NULL: setText(result, "<NULL>"); break;
        case JSON_STRING: setText(result, m->valuestring); break;
        case JSON_NUMBER:
            numberText(m, number, sizeof number);
            setText(result, number);
            break;
        // Objects and arrays come back as compact JSON text.
        default: setPrinted(result, cJSON_PrintUnformatted(m)); break;
    }
    // Gives back the reference taken above; the member itself goes only if its parent has let go
    // of it meanwhile.
    jsonDeleteItem(m);
}

void objOwnInt(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    result->setInt(item ? item->valueint : 0);
}

void objOwnDouble(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    result->setDouble(item ? item->valuedouble : 0.0);
}

void objOwnBool(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    result->setBool(item && (item->type & JSON_KIND_MASK) == JSON_TRUE);
}

// Hands out the item's own text without converting, so a number or boolean gives null here, unlike
// in objGetString.
void objOwnString(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* item = itemOf(self);
    setText(result, item ? item->valuestring : nullptr);
}

// A member of another kind is treated like a missing one: the result is null and nothing is
// raised.
void objGetArray(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (!ok) return;
    wrapResult(ctx, result, m && (m->type & JSON_KIND_MASK) == JSON_ARRAY ? m : nullptr);
}

// The handle returned shares the member with this object, so a change made through it shows here
// as well. A scalar member also comes back as a JsonObject, to be read with the getters that take
// no key.
void objGet(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) wrapResult(ctx, result, m);
}

// A missing member counts as null too. For {"a":null}, isNull is true for both "a" and "b", while
// has is true for "a" only.
void objIsNull(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) result->setBool(m == nullptr || (m->type & JSON_KIND_MASK) == JSON_NULL);
}

void objHas(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    bool ok;
    cJSON* m = memberArg(ctx, self, args, argc, &ok);
    if (ok) result->setBool(m != nullptr);
}

void objRemove(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const char* key = keyArg(args, argc, 0);
    if (key == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    cJSON* item = itemOf(self);
    cJSON* gone = item ? json_detach_member(item, key) : nullptr;
    // Drops the reference the parent held, so a handle the program still has keeps the removed
    // member usable. Afterwards the pointer is only compared with null, never followed.
    jsonDeleteItem(gone);
    result->setBool(gone != nullptr);
}

// Whether a newly made value item may be linked: the receiver's arguments
// are sound and the item was made.  Otherwise raises and drops the item.
bool linksNewItem(Context* ctx, bool sound, cJSON* value) {
    // The receiver's fault is tested first and wins over a failed allocation; value may be null
    // here, which jsonDeleteItem accepts.
    if (!sound) {
        jsonDeleteItem(value);
        ctx->raiseNullPointer();
        return false;
    }
    if (value == nullptr) {
        ctx->raiseOutOfMemory();
        return false;
    }
    return true;
}

// The scalar put forms: the new member under the key, returned wrapped.
void putMember(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result, cJSON* value) {
    // Callers build the value before key and receiver are checked, so this function takes it over
    // in every case: linked under the key, or freed by linksNewItem.
    const char* key = keyArg(args, argc, 0);
    cJSON* item = itemOf(self);
    if (!linksNewItem(ctx, key != nullptr && item != nullptr, value)) return;
    cJSON_AddItemToObject(item, key, value);
    // The parent now owns the item's first reference, and the returned handle adds its own.
    wrapResult(ctx, result, value);
}

// A missing value argument is stored as 0. The library keeps numbers as doubles, which hold
// integers exactly up to 2 to the power of 53.
void objPutInt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putMember(ctx, self, args, argc, result, cJSON_CreateNumber(v ? double(argInt(*v)) : 0.0));
}

void objPutDouble(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putMember(ctx, self, args, argc, result, cJSON_CreateNumber(v ? argDouble(*v) : 0.0));
}

void objPutBool(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putMember(ctx, self, args, argc, result, cJSON_CreateBool(v && argBool(*v)));
}

// A nil text is put as a JSON null.
cJSON* textItem(const ValueSlot* v) {
    // A missing argument counts as nil too. After put("k", null) the member exists, isNull answers
    // true and getString gives "<NULL>".
    TextArg text = v ? argCText(*v) : TextArg{};
    return text.nil() ? json_new_null() : cJSON_CreateString(text.data);
}

void objPutString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    putMember(ctx, self, args, argc, result, textItem(argSlot(args, argc, 1)));
}

// put(String, JsonArray) and put(String, JsonObject): links the value's item
// (or a copy of it when it already has a parent); returns the receiver.
void objPutShared(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const char* key = keyArg(args, argc, 0);
    if (key == nullptr) {
        ctx->raiseIllegalArgumentText("key is nilptr");
        return;
    }
    const ValueSlot* v = argSlot(args, argc, 1);
    if (v == nullptr || v->object() == nullptr) {
        ctx->raiseIllegalArgumentText("Object is nilptr");
        return;
    }
    cJSON* item = itemOf(self);
    cJSON* value = itemOf(v);
    if (item == nullptr || value == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    // Tested before linkable takes a reference or makes a copy, so a refusal has nothing to undo.
    // The value is refused even when only a copy of it would have been linked.
    if (refusesCircle(ctx, item, value)) return;
    cJSON* linked = linkable(value);
    if (linked == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    cJSON_AddItemToObject(item, key, linked);
    result->assign(*self);
}

// A null argument raises an illegal-argument exception here, while arrEquals raises a null-pointer
// one. A value object without a handle raises the latter in both, through sameItem.
void objEquals(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* other = argSlot(args, argc, 0);
    if (other == nullptr || other->object() == nullptr) {
        ctx->raiseIllegalArgumentText("key is nilptr");
        return;
    }
    sameItem(ctx, self, other, result);
}

// ---- JsonArray ------------------------------------------------------------------------------------------------

void constructArray(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (Class* cls = instanceIn(self)) attach(cls, new qvjsonArray(cJSON_CreateArray()));
    result->assign(*self);
}

// Indexes are compared unsigned: a negative index is out of range.
bool inRange(Context* ctx, cJSON* array, const ValueSlot* index, bool endToo, uint32_t* at) {
    // An index of -1 turns into 4294967295 and fails the test. With a length of 3, index 3 passes
    // only when endToo is set, as the put forms do to allow appending. A missing index argument
    // counts as 0.
    uint32_t length = uint32_t(cJSON_GetArraySize(array));
    *at = index ? uint32_t(argInt(*index)) : 0;
    if (*at < length || (endToo && *at == length)) return true;
    ctx->raiseIllegalArgumentText("index out of size");
    return false;
}

// The element under the index argument, with the range checked; null after
// raising.  A receiver without a handle raises NullPointerException.
cJSON* elementArg(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc) {
    // The receiver is checked before the index, so a missing handle is reported as such and not as
    // a bad index.
    cJSON* array = itemOf(self);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    uint32_t at;
    if (!inRange(ctx, array, argSlot(args, argc, 0), false, &at)) return nullptr;
    return cJSON_GetArrayItem(array, int(at));
}

// Without an element the exception is already raised, so this getter and those that follow the
// same form leave result unwritten.
void arrGetInt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (cJSON* e = elementArg(ctx, self, args, argc)) result->setInt(e->valueint);
}

void arrGetDouble(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (cJSON* e = elementArg(ctx, self, args, argc)) result->setDouble(e->valuedouble);
}

void arrGetBool(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (cJSON* e = elementArg(ctx, self, args, argc)) result->setBool((e->type & JSON_KIND_MASK) == JSON_TRUE);
}

// Gives only the element's own text: a number or boolean in the array gives null, where
// objGetString would convert it.
void arrGetString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (cJSON* e = elementArg(ctx, self, args, argc)) setText(result, e->valuestring);
}

void arrGetArray(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    // A receiver without an item gives null here; the test comes first because elementArg would
    // raise for it. An index out of range still raises.
    if (itemOf(self) == nullptr) {
        result->clear();
        return;
    }
    if (cJSON* e = elementArg(ctx, self, args, argc))
        wrapResult(ctx, result, (e->type & JSON_KIND_MASK) == JSON_ARRAY ? e : nullptr);
}

void arrGet(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (cJSON* e = elementArg(ctx, self, args, argc)) wrapResult(ctx, result, e);
}

void arrIsNull(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    // Asks for the wrapper because two cases differ: no handle at all answers true, while a handle
    // without an item raises.
    qvjsonNode* w = wrapperOf(self);
    if (w == nullptr) {
        result->setBool(true);
        return;
    }
    if (w->node == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    if (cJSON* e = elementArg(ctx, self, args, argc)) result->setBool((e->type & JSON_KIND_MASK) == JSON_NULL);
}

// A receiver without an item answers false, but a bad index raises. Elements after the removed one
// move down by one.
void arrRemove(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    cJSON* array = itemOf(self);
    if (array == nullptr) {
        result->setBool(false);
        return;
    }
    uint32_t at;
    if (!inRange(ctx, array, argSlot(args, argc, 0), false, &at)) return;
    cJSON* gone = json_detach_at(array, int(at));
    jsonDeleteItem(gone);
    result->setBool(gone != nullptr);
}

// Puts the item (which carries the array's reference) at the index: in place
// of the element there, or appended when the index is the length.
void placeAt(cJSON* array, uint32_t at, cJSON* item) {
    // In [a, b, c], index 1 takes out b and puts the item between a and c. Index 3 finds nothing
    // to take out, so the item goes to the end and old is null, which jsonDeleteItem ignores.
    cJSON* old = json_detach_at(array, int(at));
    json_insert_at(array, int(at), item);
    jsonDeleteItem(old);
}

// Takes over value on every path: it is placed in the array or freed before the return. Receiver
// and index are checked before value itself, so their exceptions win over the one for a failed
// allocation.
void putIndexed(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, cJSON* value) {
    cJSON* array = itemOf(self);
    uint32_t at;
    if (array == nullptr) {
        jsonDeleteItem(value);
        ctx->raiseNullPointer();
        return;
    }
    if (!inRange(ctx, array, argSlot(args, argc, 0), true, &at)) {
        jsonDeleteItem(value);
        return;
    }
    if (value == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    placeAt(array, at, value);
}

// The put forms with an index replace an element or append one, and return nothing: the result
// slot is not written. A missing value argument is stored as 0.
void arrPutAtInt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putIndexed(ctx, self, args, argc, cJSON_CreateNumber(v ? double(argInt(*v)) : 0.0));
}

void arrPutAtDouble(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putIndexed(ctx, self, args, argc, cJSON_CreateNumber(v ? argDouble(*v) : 0.0));
}

void arrPutAtBool(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 1);
    putIndexed(ctx, self, args, argc, cJSON_CreateBool(v && argBool(*v)));
}

void arrPutAtString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    putIndexed(ctx, self, args, argc, textItem(argSlot(args, argc, 1)));
}

// The value object's item for the shared forms; null after raising.
cJSON* sharedValue(Context* ctx, const ValueSlot* v) {
    // A missing argument and an object without a JSON item raise the same exception; the caller
    // only has to test for null.
    cJSON* value = v ? itemOf(v) : nullptr;
    if (value == nullptr) ctx->raiseNullPointer();
    return value;
}

// The shared forms: the value's item (or a copy of it when it already has a
// parent) in place of element `index`, or appended.  The containment test
// comes before the range check.
void putShared(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, bool indexed) {
    cJSON* array = itemOf(self);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    // With an index the arguments are index and value; without one the value comes first.
    cJSON* value = sharedValue(ctx, argSlot(args, argc, indexed ? 1 : 0));
    if (value == nullptr || refusesCircle(ctx, array, value)) return;
    uint32_t at = 0;
    // The range is checked before linkable, so a bad index leaves neither an extra reference nor a
    // copy behind.
    if (indexed && !inRange(ctx, array, argSlot(args, argc, 0), true, &at)) return;
    cJSON* linked = linkable(value);
    if (linked == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    // An element put in its own place is still linked, so linkable has already copied it, and the
    // copy stays valid when placeAt drops the original.
    if (indexed) placeAt(array, at, linked);
    else cJSON_AddItemToArray(array, linked);
}

void arrPutAtShared(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    putShared(ctx, self, args, argc, true);
}

// The value arrives already built and is taken over: linksNewItem frees it when the receiver has
// no item.
void appendValue(Context* ctx, ValueSlot* self, cJSON* value) {
    cJSON* array = itemOf(self);
    if (linksNewItem(ctx, array != nullptr, value)) cJSON_AddItemToArray(array, value);
}

void arrAddInt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 0);
    appendValue(ctx, self, cJSON_CreateNumber(v ? double(argInt(*v)) : 0.0));
}

void arrAddDouble(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 0);
    appendValue(ctx, self, cJSON_CreateNumber(v ? argDouble(*v) : 0.0));
}

void arrAddBool(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    const ValueSlot* v = argSlot(args, argc, 0);
    appendValue(ctx, self, cJSON_CreateBool(v && argBool(*v)));
}

// A nil text is appended as a JSON null, so the array still grows by one.
void arrAddString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    appendValue(ctx, self, textItem(argSlot(args, argc, 0)));
}

void arrAddShared(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    putShared(ctx, self, args, argc, false);
}

void arrEquals(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    const ValueSlot* other = argSlot(args, argc, 0);
    if (other == nullptr || other->object() == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    sameItem(ctx, self, other, result);
}

// A receiver without an item counts as empty.
void arrLength(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    cJSON* array = itemOf(self);
    result->setInt(array ? cJSON_GetArraySize(array) : 0);
}

// Registrar order of JsonObject.
const NativeFunction kJsonObjectNatives[] = {
    isArray,      next,         prev,         child,       cloneObject, getName,      constructObject, constructParsed,
    objGetInt,    objGetDouble, objGetBool,   objGetString, objOwnInt,  objOwnDouble, objOwnBool,      objOwnString,
    objGetArray,  objGet,       objIsNull,    objHas,      objRemove,   objPutInt,    objPutDouble,    objPutBool,
    objPutString, objPutShared, objPutShared, objEquals,   toString,    finalizeNode,
};

// Registrar order of JsonArray.
const NativeFunction kJsonArrayNatives[] = {
    isArray,        next,         prev,         child,          cloneArray,     getName,        constructArray,
    arrGetInt,      arrGetDouble, arrGetBool,   arrGetString,   arrGetArray,    arrGet,         arrIsNull,
    arrRemove,      arrPutAtInt,  arrPutAtDouble, arrPutAtBool, arrPutAtString, arrPutAtShared, arrPutAtShared,
    arrAddInt,      arrAddDouble, arrAddBool,   arrAddString,   arrAddShared,   arrAddShared,   arrEquals,
    toString,       arrLength,    finalizeNode,
};

}  // namespace

// The order of the table is what binds each native to its declaration, so an entry put in the
// middle would shift those after it. objPutShared stands there twice because the overloads for
// JsonArray and JsonObject share it.
const NativeFunction* jsonObjectNatives(uint32_t* count) {
    *count = uint32_t(sizeof kJsonObjectNatives / sizeof kJsonObjectNatives[0]);
    return kJsonObjectNatives;
}

// The first six entries sit at the same places as in the JsonObject table, differing only in the
// clone native. arrPutAtShared and arrAddShared each fill two entries, one for each kind of value
// object.
const NativeFunction* jsonArrayNatives(uint32_t* count) {
    *count = uint32_t(sizeof kJsonArrayNatives / sizeof kJsonArrayNatives[0]);
    return kJsonArrayNatives;
}

}  // namespace quarnvm
