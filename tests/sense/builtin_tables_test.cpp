// Each analysis declares the built-in classes anew and its project keeps
// them: two projects hold two sets of class objects with the same method
// tables and keys, the library classes as much as the core ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "builtinstate.h"
#include "classobject.h"
#include "project.h"
#include "quarnsense.h"

namespace {

// Every method of the class's two tables: table, position, name, key, and
// whether it is abstract.
std::string methodTables(const ClassObject* c) {
    std::string out;
    const Container* tables[] = {&c->instanceMethods.read(), &c->staticMethods.read()};
    for (const Container* table : tables) {
        for (uint64_t i = 0; i < table->members.count; ++i) {
            const IRObject* f = table->members.data[i].get();
            char line[160];
            std::snprintf(line, sizeof line, "%s %" PRIu64 " %s %016" PRIx64 " %d\n",
                          table == tables[0] ? "inst" : "static", i, f->name().c_str(), uint64_t(f->operand(0).value),
                          f->isAbstract() ? 1 : 0);
            out += line;
        }
    }
    return out;
}

TEST(SenseBuiltinTables, TwoProjectsHoldEqualTablesOfTheirOwn) {
    char tmpl[] = "/tmp/quarn-sense-tables-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const char* const text =
        "class Tick : TimerTask { void run() override { } };\n"
        "int main(String[] args) { TimerTask t = new Tick(); t.run(); return 0; }\n";
    IntelliSenseProject* projects[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir + "/main" + std::to_string(i) + ".brs";
        std::ofstream(path, std::ios::binary) << text;
        projects[i] = createKProject(dir.c_str());
        addFile(projects[i], path.c_str());
        updateFile(projects[i], path.c_str(), text);
        EXPECT_EQ(genIntelliSense(projects[i]), 1);
    }
    int compared = 0;
    for (int slot = 0; slot < kBuiltinStateSlots; ++slot) {
        const ClassObject* a = projects[0]->builtins.slots[size_t(slot)].get();
        const ClassObject* b = projects[1]->builtins.slots[size_t(slot)].get();
        ASSERT_NE(a, nullptr) << slot;
        ASSERT_NE(b, nullptr) << slot;
        SCOPED_TRACE(a->name().c_str());
        EXPECT_NE(a, b) << "each analysis makes its own class objects";
        EXPECT_EQ(a->builtinClassId(), b->builtinClassId());
        std::string tables = methodTables(a);
        EXPECT_EQ(tables, methodTables(b));
        if (!tables.empty()) ++compared;
    }
    // String, Exception and its nine subclasses, _system_, Thread, Math,
    // Base64, the JSON classes, ICrashHandler, and the nineteen stream,
    // process, timer, asynchronous, socket, HTTP, Unsi, zip, Crypto and XML
    // classes at least.
    EXPECT_GE(compared, 38);
    for (IntelliSenseProject* p : projects) destroyKProject(p);
    std::filesystem::remove_all(dir);
}

}  // namespace
