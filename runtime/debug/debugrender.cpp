// Value cells as the debugger sees them: JSON keys and a type name.  Every
// cell is read under its own read lock, tried once and never waited for.
//
// Objects are rendered by their type only (what a thread's exception needs);
// their members and elements are not listed yet.
#include <cstring>

#include "array.h"
#include "kdebuggeeclient.h"
#include "object.h"
#include "valueslot.h"

namespace quarnvm {

namespace {

constexpr char kDenied[] = "*** Access Denied ***";
// Strings longer than this are summarized unless the caller asks for all.
constexpr uint32_t SUMMARY_LENGTH = 255;
constexpr uint32_t THUMB_LENGTH = 64;

void addText(JsonItem* out, const char* key, const char* text) { json_set_member(out, key, json_new_string(text)); }

void addNumber(JsonItem* out, const char* key, double value) { json_set_member(out, key, json_new_number(value)); }

void plain(JsonItem* out, nystl::nystring& type, const char* typeName, const nystl::nystring& text) {
    type.assign_bytes(typeName, std::strlen(typeName));
    addText(out, "value", text.c_str());
    addNumber(out, "valuetype", 0);
}

}  // namespace

bool KDebuggeeClient::renderValue(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool expand, bool noSummary,
                                  int64_t begin, int64_t end) {
    uint16_t free = 0;
    bool locked = cell->spin.compare_exchange_strong(free, 1, std::memory_order_acquire);
    if (locked && cell->readers.load(std::memory_order_relaxed) == -1) {
        cell->spin.store(0, std::memory_order_release);
        locked = false;
    }
    if (!locked) {
        type.assign_bytes(kDenied, sizeof kDenied - 1);
        addText(out, "value", kDenied);
        addNumber(out, "valuetype", 0);
        return false;
    }
    cell->readers.fetch_add(1, std::memory_order_acquire);
    cell->spin.store(0, std::memory_order_release);

    uint8_t kind = cell->kind();
    bool summarize = !expand && !noSummary &&
                     (kind == VT_OBJECT || (kind == VT_STRING && cell->length > SUMMARY_LENGTH));
    if (!summarize) {
        renderValueContent(cell, type, out, expand && !noSummary, begin, end);
    } else {
        nystl::nystring id;
        id.format("%lld", (long long)uintptr_t(cell));
        if (kind == VT_STRING) {
            if (const char* text = cell->text()) {
                nystl::nystring thumb;
                thumb.assign_bytes(text, cell->length < THUMB_LENGTH ? cell->length : THUMB_LENGTH);
                addText(out, "thumb", thumb.c_str());
            }
        } else {
            renderValueContent(cell, type, out, true, -1, -1);
        }
        addText(out, "type", type.c_str());
        addText(out, "object_id", id.c_str());
    }
    cell->readers.fetch_sub(1, std::memory_order_release);
    return true;
}

void KDebuggeeClient::renderValueContent(ValueSlot* cell, nystl::nystring& type, JsonItem* out, bool typeOnly,
                                         int64_t, int64_t) {
    nystl::nystring text;
    const uint64_t bits = cell->payload;
    switch (cell->kind()) {
        case VT_VOID:
            plain(out, type, "/", nystl::nystring("nilptr"));
            return;
        case VT_BYTE:
            text.format("0x%02X [%d]", unsigned(uint8_t(bits)), int(uint8_t(bits)));
            plain(out, type, "byte", text);
            return;
        case VT_CHAR:
            text.format("%c [%04X] [%d]", unsigned(uint16_t(bits)), unsigned(uint16_t(bits)), int(uint16_t(bits)));
            plain(out, type, "char", text);
            return;
        case VT_SHORT:
            text.format("%d [%04X]", int(int16_t(uint16_t(bits))), unsigned(uint16_t(bits)));
            plain(out, type, "short", text);
            return;
        case VT_INT:
        case VT_WORD:
            text.format("%d [0x%X]", int32_t(uint32_t(bits)), uint32_t(bits));
            plain(out, type, "int", text);
            return;
        case VT_LONG:
            text.format("%lld [0x%X%08X]", (long long)int64_t(bits), uint32_t(bits >> 32), uint32_t(bits));
            plain(out, type, "long", text);
            return;
        case VT_DOUBLE:
            text.format("%.15f ", cell->asDouble());
            plain(out, type, "double", text);
            return;
        case VT_BOOL:
            plain(out, type, "bool", nystl::nystring(uint8_t(bits) ? "true" : "false"));
            return;
        case VT_STRING:
            type.assign_bytes("String", 6);
            if (typeOnly) return;
            if (cell->text()) text.assign_bytes(cell->text(), cell->length);
            else text.assign_bytes("nilptr", 6);
            addText(out, "value", text.c_str());
            addNumber(out, "valuetype", 0);
            return;
        case VT_OBJECT:
            break;
        default:
            return;
    }
    Object* object = cell->asObject();
    if (object == nullptr) return;
    const char* name = object->className();
    if (object->isArray()) {
        auto* array = static_cast<Array*>(object);
        addNumber(out, "valuetype", 2);
        json_set_member(out, "value", json_new_array());
        nystl::nystring length;
        length.format("%lld", (long long)array->elementCount());
        addText(out, "length", length.c_str());
        type.assign_bytes(name ? name : "", name ? std::strlen(name) : 0);
        type.append_cstr("[]");
    } else if (object->isBinding() || object->isInstance()) {
        if (name) type.assign_bytes(name, std::strlen(name));
        json_set_member(out, "value", json_new_array());
        addNumber(out, "valuetype", 1);
    } else if (object->isClass()) {
        if (name) type.assign_bytes(name, std::strlen(name));
        if (!typeOnly) {
            json_set_member(out, "value", json_new_array());
            addNumber(out, "valuetype", 1);
        }
    }
}

}  // namespace quarnvm
