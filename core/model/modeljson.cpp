// The language service's description of the program model: one JSON object
// per named object, and arrays of them per member table.  The key names are
// read by the editors as they are, misspellings included.
#include <cstdint>

#include "classobject.h"
#include "container.h"
#include "functionobject.h"
#include "irobject.h"
#include "nodeaccess.h"
#include "nyjson.h"

namespace {

void putString(JsonItem* object, const char* key, const nystl::nystring& text) {
    json_set_member(object, key, json_new_string(text.c_str()));
}

void putNumber(JsonItem* object, const char* key, double value) {
    json_set_member(object, key, json_new_number(value));
}

// The text shown for an object: "bool add(int index)", "count\tint", "List".
nystl::nystring describe(const IRObject* object) {
    nystl::nystring text = object->displayName();
    int32_t k = object->kind();
    if (k == KIND_FUNCTION) {
        text.append_cstr("(");
        uint64_t n = object->parameterCount();
        for (uint64_t i = 0; i < n; ++i) {
            if (i) text.append_cstr(", ");
            ObjectHandle<IRObject> p = object->parameterAt(i);
            // The separator is already written, so a missing parameter still shows as a gap
            // between commas.
            if (p.empty()) continue;
            if (!p->type.empty()) text.append_string(p->type->displayName());
            nystl::nystring shown = p->displayName();
            // A name starting with '$' is left out and only the type is shown, as in "add(int)".
            // The length is tested first, so an empty name's data is not read.
            if (!(shown.length && shown.data[0] == '$')) {
                text.append_cstr(" ");
                text.append_string(shown);
            }
        }
        text.append_cstr(")");
        if (!object->type.empty()) {
            // The type goes in front, so a new string is started from it: "bool" and "add(int
            // index)" give "bool add(int index)". A function without a type returns the text as it
            // is.
            nystl::nystring full = object->type->displayName();
            full.append_cstr(" ");
            full.append_string(text);
            return full;
        }
    } else if (k == KIND_VARIABLE && !object->type.empty()) {
        text.append_cstr("\t");
        text.append_string(object->type->displayName());
    }
    return text;
}

}  // namespace

bool IRObject::writeJson(JsonItem* object) {
    // False means nothing was written: an object without a declaration node has no place in the
    // source to report. The class and function versions stop on it, and Container::writeJson drops
    // the entry.
    if (!object || declNode.empty()) return false;
    if (!type.empty()) putString(object, "typeobj", type->displayName());
    putString(object, "name", describe(this));
    putNumber(object, "type", double(kind()));
    if (isInterfaceType()) putNumber(object, "interface", 1);
    const auto* n = declNode.node;
    putNumber(object, "line", double(nodeaccess::line(n)));
    // The key "row" carries the column; the line number has its own key above.
    putNumber(object, "row", double(nodeaccess::column(n)));
    putNumber(object, "source", double(nodeaccess::fileIndex(n)));
    int64_t library = nodeaccess::libraryOf(n);
    // Library 0 is written; a negative answer leaves the key out.
    if (library >= 0) putNumber(object, "lib", double(library));
    return true;
}

bool ClassObject::writeJson(JsonItem* object) {
    if (!IRObject::writeJson(object)) return false;
    // Runs before the tables are fetched through made(), because a table not made by then is
    // reported as an empty array.
    ensureMembers();
    if (!superClass.empty()) putString(object, "base", superClass->displayName());
    struct {
        const char* key;
        Container* table;
    } tables[] = {{"method", instanceMethods.made()},
                  {"static_method", staticMethods.made()},
                  {"properites", instanceFields.made()},
                  {"static_properites", staticFields.made()}};
    for (const auto& t : tables) {
        JsonItem* array = json_new_array();
        if (t.table) t.table->writeJson(array);  // an unmade table is an empty array
        // Set for an absent table too, so a described class has all four keys.
        json_set_member(object, t.key, array);
    }
    if (isTemplateInstance() && !templateOriginHandle.empty())
        putString(object, "template", templateOriginHandle->displayName());
    return true;
}

bool FunctionObject::writeJson(JsonItem* object) {
    if (!IRObject::writeJson(object)) return false;
    JsonItem* params = json_new_array();
    uint64_t n = parameterCount();
    for (uint64_t i = 0; i < n; ++i) {
        ObjectHandle<IRObject> p = parameterAt(i);
        JsonItem* entry = json_new_object();
        // A missing parameter still gets an entry, with empty name and type, so that an index in
        // the array matches the parameter's position.
        putString(entry, "name", p.empty() ? nystl::nystring() : p->displayName());
        putString(entry, "type", (p.empty() || p->type.empty()) ? nystl::nystring() : p->type->displayName());
        json_append(params, entry);
    }
    json_set_member(object, "params", params);
    return true;
}

void Container::writeJson(JsonItem* array) {
    if (!array) return;
    for (MemberTableNode* item = memberMap.first(); item; item = MemberTable::next(item)) {
        const nystl::nystring& key = item->element.name;
        // Names starting with '$' are kept out of the description, whatever they map to.
        if (key.length && key.data[0] == '$') continue;
        forEachPosition(item, [&](uint64_t p) {
            // The map yields positions and the handles are in members, so a position past the end
            // or one whose handle is empty is skipped.
            if (p >= members.count || members.data[p].empty()) return false;
            JsonItem* object = json_new_object();
            // The entry joins the array only once its description succeeded. Otherwise nothing
            // else holds it, and it has to be released here.
            if (members.data[p]->writeJson(object)) json_append(array, object);
            else json_release(object);
            return false;
        });
    }
}
