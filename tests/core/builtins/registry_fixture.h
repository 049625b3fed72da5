// The whole built-in class registry over the stand-in compile context of the
// program-model tests, and a listing of what it declared.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../model/class_fixture.h"
#include "builtindecls.h"

// Runs the registry's declaration against hooks that record what it does, so that tests can check
// the outcome without a full compile context. SetUp installs the hooks and then declares the
// classes; from there each class made known lands in declared(), and generic instances are kept in
// instances(). The lookup helpers read classes through their global handles and methods by table
// position. dump() puts the line helpers together into one text, in a fixed order, for comparison
// with a stored listing.
struct DeclaredClass {
    std::string name;
    std::string owner;  // empty for a top-level class
    // A plain pointer that does not keep the class alive; the list is emptied in TearDown before
    // the handles are released.
    ClassObject* object;
};

class RegistryTest : public ClassModelTest {
protected:
    // Static, so that the hooks set in SetUp can reach it without capturing the fixture. It
    // therefore outlives a single test and is cleared on both sides of each one.
    static std::vector<DeclaredClass>& declared() {
        static std::vector<DeclaredClass> list;
        return list;
    }
    // The stand-in context's table of generic instances, by key.
    static std::map<std::string, ObjectHandle<ClassObject>>& instances() {
        static std::map<std::string, ObjectHandle<ClassObject>> table;
        return table;
    }

    void SetUp() override {
        context.install();
        services.install(&context);
        declared().clear();
        instances().clear();
        // A key not in the table gives an empty handle, the sign that no such instance has been
        // made yet.
        builtinInstanceTable.find = [](CompileContext*, const nystl::nystring& key, const AstNode&) {
            auto found = instances().find(key.c_str());
            return found == instances().end() ? ObjectHandle<ClassObject>() : found->second;
        };
        builtinInstanceTable.record = [](CompileContext*, const ObjectHandle<ClassObject>&,
                                         const ObjectHandle<ClassObject>& instance, const nystl::nystring& key) {
            // Assignment by key means a second record under the same key replaces the first.
            instances()[key.c_str()] = instance;
        };
        classServices.declareBuiltinClass = [](CompileContext*, const ObjectHandle<IRObject>& owner,
                                               const ObjectHandle<ClassObject>& cls, int32_t flag) {
            EXPECT_EQ(flag, 1);
            declared().push_back({cls->name().c_str(), owner.empty() ? "" : owner->name().c_str(), cls.get()});
        };
        // Comes last because the declaration calls the hooks set above; a class made known earlier
        // would be missing from declared().
        declareBuiltinClasses(ctx());
    }
    void TearDown() override {
        declared().clear();
        instances().clear();
        // Puts the context's own instance table back, so that later tests do not reach the map of
        // this fixture. The maps, handles and hooks are all reset before the base TearDown.
        builtinInstanceTable = contextInstanceTable();
        for (int32_t id = 1; id < BUILTIN_ID_END; ++id)
            if (ObjectHandle<ClassObject>* h = builtinClassHandle(id)) h->release();
        builtinMemberHooks = BuiltinMemberHooks{};
        ClassModelTest::TearDown();
    }

    // Null covers two cases: an identifier without a handle, and a handle that holds no class.
    static ClassObject* byId(int32_t id) {
        ObjectHandle<ClassObject>* h = builtinClassHandle(id);
        return h ? h->get() : nullptr;
    }
    // The generic class's instance for these type arguments, as template
    // resolution gives it: found in the table, else made and entered there.
    ClassObject* instanceOf(int32_t id, std::initializer_list<ObjectHandle<ClassObject>> arguments) {
        IRResultVector typeArgs;
        for (const ObjectHandle<ClassObject>& a : arguments) typeArgs.push_back(IRResult(ObjectHandle<IRObject>(a)));
        // The identifier must have a handle, as it is dereferenced unchecked. The returned handle
        // is a temporary, so the plain pointer relies on another holder, such as the entry in
        // instances(), to keep the class alive.
        return builtinInstanceFor(ctx(), *builtinClassHandle(id), typeArgs, AstNode()).get();
    }
    // Gives null both for a position past the end and for a member that is not a function, so
    // tests can assert on the result instead of checking the count first.
    static FunctionObject* method(const Container& table, uint64_t i) {
        return i < table.members.count ? dynamic_cast<FunctionObject*>(table.members.data[i].get()) : nullptr;
    }
    static uint64_t keyOf(const IRObject* f) { return uint64_t(f->operand(0).value); }

    static std::string typeText(const ObjectHandle<IRObject>& t) {
        return t.empty() ? std::string("?") : std::string(t->displayName().c_str());
    }

    // "<table> <ordinal> <key> native|abstract [final] name(type name, ...)[: result] [from Owner]"
    static std::string methodLine(const ClassObject* c, const char* table, uint64_t i, const FunctionObject* f) {
        char head[96];
        // With key parts 58, 0x17 and 1, a native static method at position 1 that is not final
        // starts "  static 1 003a001700000001 native ", followed by its name.
        std::snprintf(head, sizeof head, "  %s %" PRIu64 " %016" PRIx64 " %s%s ", table, i, keyOf(f),
                      f->isAbstract() ? "abstract" : "native", f->isFinal() ? " final" : "");
        std::string line = head;
        line += f->name().c_str();
        line += "(";
        for (uint64_t p = 0; p < f->parameterCount(); ++p) {
            ObjectHandle<IRObject> parameter = f->parameterAt(p);
            if (p) line += ", ";
            line += typeText(parameter->type) + " " + parameter->name().c_str();
        }
        line += ")";
        if (!f->type.empty()) line += ": " + typeText(f->type);
        ObjectHandle<IRObject> owner = f->owner();
        // Tables also hold inherited methods; one whose owner is another class than the one listed
        // is marked with that owner.
        if (owner.get() != static_cast<const IRObject*>(c)) line += " from " + typeText(owner);
        return line + "\n";
    }

    static std::string classLine(int32_t id, const ClassObject* c) {
        std::string line = "class " + std::to_string(id) + " " + c->name().c_str();
        if (c->isNativeTemplate()) line += " template " + std::to_string(c->templateParamCount());
        if (c->isFinal()) line += " final";
        if (c->isInterfaceType()) line += " interface";
        if (!c->superClass.empty()) line += std::string(" base ") + c->superClass->name().c_str();
        ObjectHandle<IRObject> owner = c->owner();
        if (!owner.empty()) line += std::string(" owner ") + owner->name().c_str();
        return line + "\n";
    }

    // Everything the registry declared: the classes in the order they were
    // made known, then every class by identifier with its fields, constants
    // and method tables, then the program global heap.
    std::string dump() {
        std::string out;
        for (const DeclaredClass& d : declared())
            out += "declare " + d.name + (d.owner.empty() ? "" : " in " + d.owner) + "\n";
        // Classes are found by identifier here, so a declared class without one appears in the
        // declare lines above but gets no section of its own.
        for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
            const ClassObject* c = byId(id);
            if (!c) continue;
            out += classLine(id, c);
            out += members(c);
        }
        // names() runs parallel to the heap's members, so the same index gives the name an entry
        // is filed under and the object it leads to.
        std::vector<std::string> heap = names(services.heap);
        for (uint64_t i = 0; i < heap.size(); ++i)
            out += "heap " + std::to_string(i) + " " + heap[i] + " -> " +
                   services.heap.members.data[i]->name().c_str() + "\n";
        return out;
    }

    // A class's fields, constants and method tables, one line each.
    static std::string members(const ClassObject* c) {
        std::string out;
        std::vector<std::string> keys = names(c->instanceFields);
        for (uint64_t i = 0; i < c->instanceFields->members.count; ++i) {
            const IRObject* field = c->instanceFields->members.data[i].get();
            std::string name = field->name().c_str();
            // A field entered under another name than its own shows both.
            if (keys[i] != name) name += " as \"" + keys[i] + "\"";
            out += "  field " + std::to_string(i) + " " + name + ": " + typeText(field->type) + "\n";
        }
        for (uint64_t i = 0; i < c->staticFields->members.count; ++i) {
            const IRObject* field = c->staticFields->members.data[i].get();
            char tail[96];
            // The tag is the storage word, with the class identifier in its upper 32 bits and the
            // position below. The constant is printed as its slot kind and raw 64 bits, which
            // compares exactly with no number formatting involved.
            std::snprintf(tail, sizeof tail, " tag %016" PRIx64 " value %d:%016" PRIx64 "\n", field->storageWord,
                          field->constantSlot.kind, uint64_t(field->constantSlot.value));
            out += "  static field " + std::to_string(i) + " " + field->name().c_str() + ": " +
                   typeText(field->type) + tail;
        }
        for (uint64_t i = 0; i < c->instanceMethods->members.count; ++i)
            out += methodLine(c, "inst", i, method(c->instanceMethods, i));
        for (uint64_t i = 0; i < c->staticMethods->members.count; ++i)
            out += methodLine(c, "static", i, method(c->staticMethods, i));
        return out;
    }
};
