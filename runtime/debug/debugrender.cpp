// Value cells as the debugger sees them: JSON keys and a type name.  Every
// cell is read under its own read lock, tried once and never waited for; a
// nested value (member, element, the enclosing object) is its own cell.
//
// Objects and long strings are summarized with an object id.  The id is the
// summarized cell's address, but it is only a token: the agent keeps the
// value that was summarized under it, and the object query renders that
// kept value.  A number the debugger makes up names nothing.
#include <cstring>
#include <utility>

#include "array.h"
#include "classtables.h"
#include "instance.h"
#include "kdebuggeeclient.h"
#include "object.h"
#include "valueslot.h"
#include "vmclass.h"

namespace quarnvm {

namespace {

// Written as both the type and the value of a cell whose read lock could not be taken, so callers
// that ignore renderValue's result still produce a complete entry.
constexpr char kDenied[] = "*** Access Denied ***";
// Strings longer than this are summarized unless the caller asks for all.
constexpr uint32_t SUMMARY_LENGTH = 255;
constexpr uint32_t THUMB_LENGTH = 64;
constexpr char kOwner[] = "ownner";

// A key is never added twice to one object: a later value replaces it in place.
void put(JsonItem* out, const char* key, JsonItem* item) {
    // Duplicates do occur: a summary writes "type" into the entry, and the caller that owns the
    // entry writes "type" again once renderValue returns.
    if (json_member(out, key)) json_replace_member(out, key, item);
    else json_set_member(out, key, item);
}

void addText(JsonItem* out, const char* key, const char* text) { put(out, key, json_new_string(text)); }

void addNumber(JsonItem* out, const char* key, double value) { put(out, key, json_new_number(value)); }

// A null name gives an empty type rather than reaching strlen.
void setType(nystl::nystring& type, const char* name) {
    type.assign_bytes(name ? name : "", name ? std::strlen(name) : 0);
}

void plain(JsonItem* out, nystl::nystring& type, const char* typeName, const nystl::nystring& text) {
    setType(type, typeName);
    addText(out, "value", text.c_str());
    // The valuetype tells the debugger how to read "value": 0 is plain text, 1 a list of members,
    // 2 a list of array elements.
    addNumber(out, "valuetype", 0);
}

// The text of a plain value of kind 1 to 7 or 9 and its type name, from the
// value's bits.
const char* plainText(uint8_t kind, uint64_t bits, nystl::nystring& text) {
    switch (kind) {
        case VT_BYTE:
            // The bits are narrowed first, so leftover high bits of the payload do not show: 0x41
            // gives "0x41 [65]".
            text.format("0x%02X [%d]", unsigned(uint8_t(bits)), int(uint8_t(bits)));
            return "byte";
        case VT_CHAR:
            text.format("%c [%04X] [%d]", unsigned(uint16_t(bits)), unsigned(uint16_t(bits)), int(uint16_t(bits)));
            return "char";
        case VT_SHORT:
            // The decimal goes through int16_t to regain its sign, while the hex stays unsigned so
            // that it keeps four digits: 0xFFFE gives "-2 [FFFE]".
            text.format("%d [%04X]", int(int16_t(uint16_t(bits))), unsigned(uint16_t(bits)));
            return "short";
        case VT_INT:
        case VT_WORD:
            text.format("%d [0x%X]", int32_t(uint32_t(bits)), uint32_t(bits));
            return "int";
        case VT_LONG:
            // The hex is printed as two 32-bit halves, the lower padded to eight digits so that
            // its zeros are kept: 4294967296 gives "[0x100000000]".
            text.format("%lld [0x%X%08X]", (long long)int64_t(bits), uint32_t(bits >> 32), uint32_t(bits));
            return "long";
        case VT_DOUBLE: {
            double d;
            // The payload holds the bit pattern of the double, so it is copied, not converted as a
            // number.
            std::memcpy(&d, &bits, sizeof d);
            text.format("%.15f ", d);
            return "double";
        }
        case VT_BOOL:
            text.assign_bytes(uint8_t(bits) ? "true" : "false", uint8_t(bits) ? 4 : 5);
            return "bool";
        default:
            return nullptr;
    }
}

// At most `limit` bytes of the text, never ending inside a UTF-8 character.
uint32_t thumbLength(const char* text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    // text[cut] is the first byte left out. While that is a continuation byte, the cut would split
    // a character, so it moves back. With a limit of 64 and a three-byte character at bytes 63 to
    // 65, the cut goes from 64 to 63 and the whole character is dropped.
    uint32_t cut = limit;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// A cell that stands for an object without holding a reference to it.
struct BorrowedCell {
    ValueSlot cell;
    explicit BorrowedCell(gcObject* object) { cell.setObjectRaw(object); }
    // This body runs before the member's own destruction, so by then the slot no longer names an
    // object whose reference was never taken.
    ~BorrowedCell() { cell.setKind(VT_VOID); }
};

}  // namespace

// With both flags false, an object or long string is summarized and gets an id. With expand alone,
// an object or string yields its type without members, elements or text. With noSummary the
// content is full, whatever expand says. begin and end matter for arrays that are not summarized.
// The result is false only when the cell could not be locked.
bool KDebuggeeClient::renderValue(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool expand, bool noSummary,
                                  int64_t begin, int64_t end) {
    uint16_t free = 0;
    // The strong form matters because there is a single attempt: the weak one may fail for no
    // reason and would report a free cell as denied.
    bool locked = cell->spin.compare_exchange_strong(free, 1, std::memory_order_acquire);
    // A reader count of -1 means a writer holds the cell. The count is checked and raised while
    // spin is held, so a writer that also takes spin cannot slip in between.
    if (locked && cell->readers.load(std::memory_order_relaxed) == -1) {
        cell->spin.store(0, std::memory_order_release);
        locked = false;
    }
    if (!locked) {
        setType(type, kDenied);
        addText(out, "value", kDenied);
        addNumber(out, "valuetype", 0);
        return false;
    }
    cell->readers.fetch_add(1, std::memory_order_acquire);
    // From here the raised reader count alone protects the value, so other readers can enter while
    // this one renders, including a nested render that reaches the same cell again.
    cell->spin.store(0, std::memory_order_release);

    uint8_t kind = cell->kind();
    bool summarize = !expand && !noSummary &&
                     (kind == VT_OBJECT || (kind == VT_STRING && cell->length > SUMMARY_LENGTH));
    if (!summarize) {
        renderValueContent(cell, type, out, expand && !noSummary, begin, end);
    } else {
        uint64_t id = uint64_t(uintptr_t(cell));
        nystl::nystring idText;
        // The id travels as decimal text because addNumber goes through a double, which is exact
        // for integers only up to 2^53.
        idText.format("%lld", (long long)id);
        if (kind == VT_STRING) {
            if (const char* text = cell->text()) {
                nystl::nystring thumb;
                thumb.assign_bytes(text, thumbLength(text, cell->length, THUMB_LENGTH));
                addText(out, "thumb", thumb.c_str());
            }
        } else {
            // Type-only content is what ends the recursion: members and elements that are objects
            // come through here and list no members of their own, so objects that refer to each
            // other in a circle do not loop. An array still reports its length.
            renderValueContent(cell, type, out, true, -1, -1);
        }
        addText(out, "type", type.c_str());
        addText(out, "object_id", idText.c_str());
        // This must come before the reader count drops, since keepObjectId copies the value
        // without locking the cell itself.
        keepObjectId(id, *cell);
    }
    cell->readers.fetch_sub(1, std::memory_order_release);
    return true;
}

// The rendered keys are packed into one JSON text, which becomes the string under "value"; the
// type stands beside it. If printing fails, an empty object's text is used instead.
void KDebuggeeClient::renderVariable(JsonItem* out, ValueSlot* cell) {
    JsonItem* scratch = json_new_object();
    nystl::nystring type;
    renderValue(cell, type, scratch, false, false, -1, -1);
    char* text = json_print_compact(scratch);
    json_release(scratch);
    addText(out, "type", type.c_str());
    addText(out, "value", text ? text : "{}");
    if (text) json_free(text);
}

// The caller holds the cell's read lock. typeOnly suppresses the text of strings and the entries
// of objects, but plain kinds write their value regardless.
void KDebuggeeClient::renderValueContent(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool typeOnly,
                                         int64_t begin, int64_t end) {
    nystl::nystring text;
    const uint8_t kind = cell->kind();
    switch (kind) {
        case VT_VOID:
            plain(out, type, "/", nystl::nystring("nilptr"));
            return;
        case VT_STRING:
            setType(type, "String");
            if (typeOnly) return;
            if (cell->text()) text.assign_bytes(cell->text(), cell->length);
            else text.assign_bytes("nilptr", 6);
            addText(out, "value", text.c_str());
            addNumber(out, "valuetype", 0);
            return;
        case VT_OBJECT:
            break;
        default:
            if (const char* name = plainText(kind, cell->payload, text)) plain(out, type, name, text);
            return;
    }
    Object* object = cell->asObject();
    if (object == nullptr) return;
    if (object->isArray()) {
        renderArray(object, type, out, typeOnly, begin, end);
    } else if (object->isBinding()) {
        // A binding is shown as the class it binds.
        renderValue(&static_cast<Instance*>(object)->delegate, type, out, typeOnly, !typeOnly, -1, -1);
    } else if (object->isInstance()) {
        renderInstance(object, type, out, typeOnly);
    } else if (object->isClass()) {
        auto* cls = static_cast<Class*>(object);
        setType(type, cls->className());
        if (typeOnly) return;
        JsonItem* entries = json_new_array();
        // A class has no instance fields to show, so its static fields are its members.
        addMemberEntries(entries, cls->words->staticFields);
        put(out, "value", entries);
        addNumber(out, "valuetype", 1);
    }
}

void KDebuggeeClient::renderArray(Object* object, nystl::nystring& type, JsonItem* out, bool typeOnly, int64_t begin,
                                  int64_t end) {
    auto* array = static_cast<Array*>(object);
    nystl::nystring elementType;
    {
        JsonItem* discarded = json_new_object();
        // Asking with expand set yields the element class's name without a summary, so no id is
        // spent on it. If that cell is locked, the denied text becomes the element type.
        renderValue(&array->elementClass, elementType, discarded, true, false, -1, -1);
        json_release(discarded);
    }
    addNumber(out, "valuetype", 2);
    const uint64_t n = array->elementCount();
    JsonItem* entries = json_new_array();
    if (!typeOnly) {
        // A negative begin selects the whole array. Otherwise end is exclusive, and is ignored
        // unless it lies above begin and below n. With n = 10, 2 and 5 give elements 2 to 4, 8 and
        // 20 give 8 and 9, and a begin of 10 or more gives none.
        uint64_t from = 0, to = n;
        if (begin >= 0) {
            from = uint64_t(begin);
            if (end > begin && uint64_t(end) < n) to = uint64_t(end);
        }
        const uint32_t elementCode = array->type;
        const uint8_t* storage = static_cast<const uint8_t*>(array->data);
        const uint32_t size = Array::elementSize(elementCode);
        for (uint64_t i = from; i < to; ++i) {
            JsonItem* entry = json_new_object();
            nystl::nystring index, text;
            index.format("%lld", (long long)i);
            addText(entry, "index", index.c_str());
            if (elementCode == VT_VOID) {
                addText(entry, "type", "/");
                addText(entry, "value", "nilptr");
                addNumber(entry, "valuetype", 0);
            } else if (elementCode == VT_STRING || elementCode == VT_OBJECT) {
                ValueSlot* element = storage ? reinterpret_cast<ValueSlot*>(const_cast<uint8_t*>(storage)) + i : nullptr;
                if (element && elementCode == VT_STRING) {
                    // Strings of an array are read whole and without a lock.
                    const char* t = element->kind() == VT_STRING ? element->text() : nullptr;
                    if (t) text.assign_bytes(t, element->length);
                    else text.assign_bytes("nilptr", 6);
                    addText(entry, "type", "String");
                    addText(entry, "value", text.c_str());
                    addNumber(entry, "valuetype", 0);
                } else if (element) {
                    nystl::nystring elementName;
                    // Each object element is summarized under its own lock, so one locked element
                    // shows as denied while the rest of the array still renders.
                    renderValue(element, elementName, entry, false, false, -1, -1);
                    addText(entry, "type", elementName.c_str());
                }
            } else if (elementCode >= VT_BYTE && elementCode <= VT_BOOL && storage) {
                // Zeroed first, because the copy fills just the low `size` bytes on a
                // little-endian machine. An int element of -1 gives 0xFFFFFFFF, which plainText
                // shows as "-1 [0xFFFFFFFF]".
                uint64_t bits = 0;
                std::memcpy(&bits, storage + i * size, size);
                const char* name = plainText(uint8_t(elementCode), bits, text);
                addText(entry, "type", name);
                addText(entry, "value", text.c_str());
                addNumber(entry, "valuetype", 0);
            }
            json_append(entries, entry);
        }
    }
    // Added even when typeOnly left the list empty, so an array has "value" and "length" in a
    // summary too.
    put(out, "value", entries);
    nystl::nystring length;
    length.format("%lld", (long long)n);
    addText(out, "length", length.c_str());
    type = elementType;
    type.append_cstr("[]");
}

void KDebuggeeClient::renderInstance(Object* object, nystl::nystring& type, JsonItem* out, bool typeOnly) {
    auto* instance = static_cast<Class*>(object);
    Object* link = instance->linkedObject();
    if (link) {
        BorrowedCell linkCell(link);
        JsonItem* discarded = json_new_object();
        // The type name comes from the linked object. Because expand is set, this cell is not
        // summarized, so its stack address never becomes an object id.
        renderValue(&linkCell.cell, type, discarded, true, false, -1, -1);
        json_release(discarded);
    }
    JsonItem* entries = json_new_array();
    if (!typeOnly) {
        if (link && link->isBinding()) {
            // Made through a binding: the enclosing object comes first.
            JsonItem* entry = json_new_object();
            nystl::nystring ownerType;
            renderValue(&static_cast<Instance*>(link)->enclosing, ownerType, entry, false, false, -1, -1);
            addText(entry, "name", kOwner);
            addText(entry, "type", ownerType.c_str());
            json_append(entries, entry);
        }
        addMemberEntries(entries, instance->fields());
        addMemberEntries(entries, instance->words->staticFields);
    }
    put(out, "value", entries);
    addNumber(out, "valuetype", 1);
}

// Appends to a list the caller owns, so renderInstance can join fields and static fields in one.
// Names and slots share the index i; an entry lacking either is skipped. A locked member stays in
// the list with the denied text.
void KDebuggeeClient::addMemberEntries(JsonItem* entries, const void* tablePointer) {
    auto* table = static_cast<const MemberTable*>(tablePointer);
    if (table == nullptr || table->names == nullptr) return;
    for (uint32_t i = 0; i < table->slotCount; ++i) {
        ValueSlot* slot = table->slot(int32_t(i));
        const MemberName& name = table->names[i];
        if (slot == nullptr || name.text == nullptr) continue;
        JsonItem* entry = json_new_object();
        nystl::nystring memberName, memberType;
        memberName.assign_bytes(name.text, name.length);
        addText(entry, "name", memberName.c_str());
        renderValue(slot, memberType, entry, false, false, -1, -1);
        addText(entry, "type", memberType.c_str());
        json_append(entries, entry);
    }
}

// ---- object ids ----------------------------------------------------------------------------------------------

void KDebuggeeClient::keepObjectId(uint64_t id, const ValueSlot& cell) {
    // The caller holds the cell's read lock: its value is copied by hand
    // (the cell's own assignment would lock it again).
    auto kept = std::make_unique<ValueSlot>();
    if (cell.kind() == VT_OBJECT) {
        kept->setObjectRef(cell.object());
    } else if (cell.kind() == VT_STRING) {
        kept->payload = cell.payload;
        kept->length = cell.length;
        kept->setKind(VT_STRING);
        // The payload was copied as bare bits, so ownership has to be settled by hand: a borrowed
        // or null text is marked borrowed and not counted, any other gets a reference of its own.
        if (cell.isBorrowed() || cell.text() == nullptr) kept->flags |= ValueSlot::BORROWED;
        else StringBuffer::retain(cell.text());
    } else {
        return;
    }
    std::lock_guard<std::mutex> lock(idMutex);
    auto found = keptIds.find(id);
    if (found != keptIds.end()) {
        // The same cell summarized again: its newest value counts.
        retiredIds.push_back(std::move(found->second));
        // The id keeps its old place in idOrder and is not appended again, so each id stands there
        // once. The replaced value is retired, not cleared, as clearing could run a finalizer
        // under idMutex and the caller's read lock.
        found->second = std::move(kept);
        return;
    }
    // Makes room before inserting, so the map does not grow past the limit. The id first handed
    // out longest ago goes, even if it was summarized again since; asking for it afterwards fails.
    if (keptIds.size() >= OBJECT_ID_LIMIT) {
        uint64_t oldest = idOrder.front();
        idOrder.pop_front();
        // The result is used unchecked: this relies on idOrder and keptIds holding exactly the
        // same ids, so change both under one lock.
        auto old = keptIds.find(oldest);
        retiredIds.push_back(std::move(old->second));
        keptIds.erase(old);
    }
    keptIds.emplace(id, std::move(kept));
    idOrder.push_back(id);
}

// Returns false when the id is not kept, because it was never handed out, was evicted or was
// forgotten.
bool KDebuggeeClient::renderObjectId(uint64_t id, nystl::nystring& type, JsonItem* out, int64_t begin, int64_t end) {
    ValueSlot value;
    {
        std::lock_guard<std::mutex> lock(idMutex);
        auto found = keptIds.find(id);
        if (found == keptIds.end()) return false;
        // A reference of its own: rendering may hand out (and retire) ids.
        value.assign(*found->second);
    }
    // Runs with idMutex released, since summarizing members calls keepObjectId, which locks it
    // again. noSummary makes a long string come whole, and begin and end page through an array.
    renderValue(&value, type, out, false, true, begin, end);
    value.clear();
    return true;
}

void KDebuggeeClient::forgetObjectIds() {
    std::map<uint64_t, std::unique_ptr<ValueSlot>> kept;
    std::vector<std::unique_ptr<ValueSlot>> retired;
    {
        std::lock_guard<std::mutex> lock(idMutex);
        kept.swap(keptIds);
        retired.swap(retiredIds);
        // Cleared under the same lock as the map, or a later eviction would look up an id that is
        // gone.
        idOrder.clear();
    }
    // Dropped outside the lock: a last reference may run a finalizer.
    for (auto& [id, slot] : kept) slot->clear();
    for (auto& slot : retired) slot->clear();
}

// Retired values hold on to their references until this or forgetObjectIds runs. Ids still kept
// are unaffected. The list is swapped out first so that clearing happens without the lock.
void KDebuggeeClient::releaseRetiredIds() {
    std::vector<std::unique_ptr<ValueSlot>> retired;
    {
        std::lock_guard<std::mutex> lock(idMutex);
        retired.swap(retiredIds);
    }
    for (auto& slot : retired) slot->clear();
}

uint64_t KDebuggeeClient::objectIdCount() {
    std::lock_guard<std::mutex> lock(idMutex);
    // Retired values are not counted, though they may still keep objects alive.
    return keptIds.size();
}

}  // namespace quarnvm
