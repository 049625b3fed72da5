/*
 * Exercises the project-level calls of the language service: a file is registered and given text,
 * genIntelliSense analyses it, and the adopted model is then read through its scopes, its result
 * items and a JSON map. Built-in classes start in process-wide handles, which adoption empties
 * into the project, so several tests look at both places. Result items are mostly added to
 * p->results by hand, which checks item access apart from the queries that collect items. The
 * later tests hold a project's lock from a second thread, compare live-object counts around
 * repeated analyses, and run two projects in parallel.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtinhandles.h"
#include "builtinstate.h"
#include "classobject.h"
#include "compilecontext.h"
#include "irobject.h"
#include "nyjson.h"
#include "project.h"
#include "quarnsense.h"
#include "sense_fixture.h"
#include "sourcetextcache.h"

namespace {

// The numbers at the right are zero-based source lines, and the scope tests depend on them: Shape
// starts on 0, area on 2, helper on 7 and main on 8. Inserting or removing a line here shifts
// those expected values and field 6 of the item table.
const char* const kGood =
    "class Shape {\n"                        // 0
    "    static const int K = 1;\n"          // 1
    "    int area(int scale) {\n"            // 2
    "        int doubled = scale * 2;\n"     // 3
    "        return doubled;\n"              // 4
    "    }\n"                                // 5
    "};\n"                                   // 6
    "int helper(int z) { return z; }\n"      // 7
    "int main(String[] args) { return 0; }\n";
// This text parses but returns a name that is declared nowhere, while kSyntaxError below ends
// before its class is closed. The two make an analysis fail at different stages.
const char* const kSemanticError = "class Broken {};\nint main(String[] args) { return missingName; }\n";
const char* const kSyntaxError = "class Broken {\n";

class SenseTest : public sensetest::ProjectDirectory {
protected:
    // A project of one file with the text, analysed once.
    IntelliSenseProject* analysed(const char* text, const std::string& path, int expected = 1) {
        IntelliSenseProject* p = open();
        addFile(p, path.c_str());
        updateFile(p, path.c_str(), text);
        // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions
        // returning void. The caller therefore gets the project back even after a wrong result and
        // has to check p->model itself where that matters.
        EXPECT_EQ(genIntelliSense(p), expected);
        return p;
    }
};

// Linear search through one member table. Null entries are skipped, the first entry with the name
// wins, and an empty handle means that there was none, so callers assert on empty() before using
// the result.
ObjectHandle<IRObject> memberOf(const ObjectHandle<IRObject>& cls, const Container& table, const char* name) {
    for (uint64_t i = 0; i < table.members.count; ++i)
        if (table.members.data[i] && table.members.data[i]->name().equals_cstr(name)) return table.members.data[i];
    (void)cls;
    return ObjectHandle<IRObject>();
}

// Reads p->model without a check, so it may be called only after an adopted analysis. The first
// match wins; since the program's own symbols come before the built-in heap, a program class would
// hide a built-in one of the same name.
ObjectHandle<IRObject> topLevelNamed(IntelliSenseProject* p, const char* name) {
    for (const ObjectHandle<IRObject>& h : p->model->topLevel)
        if (h->name().equals_cstr(name)) return h;
    return ObjectHandle<IRObject>();
}

// Copies the returned C string at once, so the value can be compared by content and kept while
// later calls are made. The busy test relies on that for its `before` value.
std::string info(IntelliSenseProject* p, int index, int field) { return getIntelliSenseItemInfo(p, index, field); }

// ---- adoption and the built-in state -------------------------------------------------------

TEST_F(SenseTest, AdoptionMovesTheBuiltinClassesIntoTheProject) {
    IntelliSenseProject* p = analysed(kGood, write("main.brs", kGood));
    ASSERT_NE(p->model, nullptr);
    EXPECT_EQ(p->context, nullptr);
    // Adoption is a move, not a copy: for each slot the process-wide handle must be empty and the
    // project's slot filled. Checking one side alone would miss a reference that is held twice.
    for (int i = 0; i < kBuiltinStateSlots; ++i) {
        EXPECT_TRUE(builtinStateHandle(i).empty()) << "handle of slot " << i;
        EXPECT_FALSE(p->builtins.slots[size_t(i)].empty()) << "slot " << i;
    }
    // The internal name of slot 38 is "*", yet the same object is shown as "Object" when it is
    // read as a result item in ItemFieldsByTheTable.
    EXPECT_STREQ(p->builtins.slots[38]->name().c_str(), "*");
    EXPECT_STREQ(p->builtins.slots[43]->name().c_str(), "_system_");
    EXPECT_STREQ(p->builtins.slots[60]->name().c_str(), "Library");

    // A second project's reset leaves the first one's classes alone.
    IntelliSenseProject* q = analysed(kGood, write("other.brs", kGood));
    test(q);
    for (int i = 0; i < kBuiltinStateSlots; ++i) {
        EXPECT_TRUE(builtinStateHandle(i).empty());
        EXPECT_TRUE(q->builtins.slots[size_t(i)].empty());
        EXPECT_FALSE(p->builtins.slots[size_t(i)].empty());
    }
}

TEST(BuiltinState, SaveAndRestoreMoveEveryReference) {
    startLanguageService();
    BuiltinState state;
    ClassObject* a = new ClassObject();
    ClassObject* stale = new ClassObject();
    // These two handles keep both objects alive throughout, so their reference counts can still be
    // read after the state has let go of them. Each contributes 1 to the counts expected below.
    ObjectHandle<ClassObject> keepA(a), keepStale(stale);
    builtinStateHandle(5) = keepA;
    state.slots[5] = keepStale;
    saveBuiltinState(state);
    EXPECT_TRUE(builtinStateHandle(5).empty());
    EXPECT_EQ(state.slots[5].get(), a);
    // One reference is keepA and the other has moved from the process-wide handle into the state's
    // slot. A copying save would give 3 here.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(stale->refCount, 1) << "the slot's old reference is released";
    restoreBuiltinState(state);
    EXPECT_TRUE(state.slots[5].empty());
    EXPECT_EQ(builtinStateHandle(5).get(), a);
    EXPECT_EQ(a->refCount, 2);
    clearBuiltinState();
    // The second call checks that clearing handles that are already empty is harmless; a double
    // release would take the count below the 1 that keepA holds.
    clearBuiltinState();
    EXPECT_EQ(a->refCount, 1);
}

// ---- the scope model ---------------------------------------------------------------------------

TEST_F(SenseTest, TheAnalysisRecordsClassesMethodsFunctionsAndSymbols) {
    const std::string path = write("main.brs", kGood);
    IntelliSenseProject* p = analysed(kGood, path);
    FileScopeModel* file = p->model->findPath(nystl::nystring(path.c_str()));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->pendingClass, nullptr) << "the last class of the file stays pending";
    EXPECT_TRUE(file->classScopes.empty());
    ClassScope* shape = file->pendingClass;
    EXPECT_EQ(shape->firstLine, 0);
    EXPECT_GE(shape->lastLine, 5);
    EXPECT_STREQ(shape->owner->name().c_str(), "Shape");
    // Methods follow the same rule as classes: the last one stays pending in its class instead of
    // being filed under its first line.
    ASSERT_NE(shape->pendingMethod, nullptr);
    EXPECT_EQ(shape->pendingMethod->firstLine, 2);
    std::vector<std::string> symbols;
    // Order matters in the comparison: the parameter comes first, then the local declared in the
    // body.
    for (const ObjectHandle<IRObject>& s : shape->pendingMethod->symbols) symbols.push_back(s->name().c_str());
    EXPECT_EQ(symbols, (std::vector<std::string>{"scale", "doubled"}));

    std::vector<std::pair<int, std::string>> functions;
    // The map is walked in key order, and the key is the function's first line, so helper on 7
    // comes before main on 8. next() is a static member of the map type, hence the decltype.
    for (auto* n = file->functionScopes.first(); n; n = decltype(file->functionScopes)::next(n))
        functions.push_back({n->element.key, n->element.value->owner->name().c_str()});
    EXPECT_EQ(functions, (std::vector<std::pair<int, std::string>>{{7, "helper"}, {8, "main"}}));

    EXPECT_FALSE(topLevelNamed(p, "Shape").empty());
    EXPECT_FALSE(topLevelNamed(p, "helper").empty());
    EXPECT_FALSE(topLevelNamed(p, "String").empty()) << "the built-in heap follows the program's";
}

TEST_F(SenseTest, TemplateAndAnonymousClassesAreRecordedToo) {
    const char* text =
        "class Box<T> {\n"                                        // 0
        "    T v;\n"                                              // 1
        "};\n"                                                    // 2
        "interface Run { void run(); };\n"                       // 3
        "int main(String[] args) {\n"                            // 4
        "    Run r = new Run() { void run() { } };\n"           // 5
        "    return 0;\n"                                         // 6
        "}\n";
    const std::string path = write("main.brs", text);
    IntelliSenseProject* p = analysed(text, path);
    FileScopeModel* file = p->model->findPath(nystl::nystring(path.c_str()));
    ASSERT_NE(file, nullptr);
    std::vector<std::pair<int, std::string>> classes;
    for (auto* n = file->classScopes.first(); n; n = decltype(file->classScopes)::next(n))
        classes.push_back({n->element.key, n->element.value->owner->name().c_str()});
    EXPECT_EQ(classes, (std::vector<std::pair<int, std::string>>{{0, "Box"}, {3, "Run"}}));
    ASSERT_NE(file->pendingClass, nullptr);
    EXPECT_EQ(file->pendingClass->firstLine, 5) << "the anonymous class is the file's last";
}

// ---- result items --------------------------------------------------------------------------------

TEST_F(SenseTest, ItemFieldsByTheTable) {
    const std::string path = write("main.brs", kGood);
    IntelliSenseProject* p = analysed(kGood, path);
    ObjectHandle<IRObject> shape = topLevelNamed(p, "Shape");
    ASSERT_FALSE(shape.empty());
    ClassObject* k = dynamic_cast<ClassObject*>(shape.get());
    ASSERT_NE(k, nullptr);
    ObjectHandle<IRObject> constant = memberOf(shape, k->staticFields, "K");
    ObjectHandle<IRObject> area = memberOf(shape, k->instanceMethods, "area");
    ClassObject* system = dynamic_cast<ClassObject*>(p->builtins.slots[43].get());
    ASSERT_NE(system, nullptr);
    ObjectHandle<IRObject> level = memberOf(ObjectHandle<IRObject>(), system->staticFields, "LOG_LEV_DEBUG");
    ObjectHandle<IRObject> object(p->builtins.slots[38]);
    ASSERT_FALSE(constant.empty());
    ASSERT_FALSE(area.empty());
    ASSERT_FALSE(level.empty());
    ObjectHandle<IRObject> hidden(new IRObject("$hidden", KIND_VARIABLE, ObjectHandle<IRObject>()));

    // Seven calls give five items: `hidden` is refused for its "$" name and the second `constant`
    // is a duplicate. The remaining order of insertion gives the indexes 0 to 4 used in the table
    // below.
    p->results.add(shape);
    p->results.add(constant);
    p->results.add(hidden);
    p->results.add(constant);
    p->results.add(area);
    p->results.add(level);
    p->results.add(object);
    ASSERT_EQ(getKIntelliSenseCount(p), 5) << "added once each, no \"$\" names";

    // One expected item, with fields 0 to 7 in order; a nullptr marks a field that the loop does
    // not compare. Field 6 is the zero-based line of the declaration, so Shape, K and area have 0,
    // 1 and 2 as in kGood, while built-in items have an empty field 5 and "0".
    struct Row {
        int index;
        const char* fields[8];
    } rows[] = {
        {0, {"Shape", "31", "Shape", "", "", nullptr, "0", nullptr}},
        {1, {"K", "18", "int", "CS", "", nullptr, "1", nullptr}},
        {2, {"area", "23", "int", "", "", nullptr, "2", nullptr}},
        {3, {"LOG_LEV_DEBUG", "18", "int", "C", "", "", "0", "0"}},
        {4, {"Object", "31", "Object", nullptr, "", "", "0", "0"}},
    };
    for (const Row& row : rows) {
        for (int field = 0; field < 8; ++field) {
            if (!row.fields[field]) continue;
            EXPECT_EQ(info(p, row.index, field), row.fields[field]) << "item " << row.index << " field " << field;
        }
        EXPECT_EQ(info(p, row.index, 8), "");
        EXPECT_EQ(info(p, row.index, -1), "");
    }
    EXPECT_EQ(info(p, 0, 5), path) << "the file of a declaration is its registry path";
    // One below the range, one past the last of the five items, and one far outside. Each must
    // give an empty text or a count of 0 rather than an error.
    for (int index : {-1, 5, 1000}) {
        EXPECT_EQ(info(p, index, 0), "") << index;
        EXPECT_EQ(getIntelliSenseFunctionParamCount(p, index), 0);
    }

    EXPECT_EQ(getIntelliSenseFunctionParamCount(p, 0), 0);
    ASSERT_EQ(getIntelliSenseFunctionParamCount(p, 2), 1);
    EXPECT_STREQ(getIntelliSenseFunctionParamInfo(p, 2, 0, 0), "scale");
    EXPECT_STREQ(getIntelliSenseFunctionParamInfo(p, 2, 0, 2), "int");
    EXPECT_STREQ(getIntelliSenseFunctionParamInfo(p, 2, 1, 0), "");
    EXPECT_STREQ(getIntelliSenseFunctionParamInfo(p, 2, -1, 0), "");
    EXPECT_STREQ(getIntelliSenseFunctionParamInfo(p, 0, 0, 0), "") << "a class has no parameters";

    // The items outlive the model they came from: test() tears it down
    // while the result set still holds them.
    test(p);
    ASSERT_EQ(getKIntelliSenseCount(p), 5);
    // The values are dropped on purpose: reading each field after the teardown is itself the
    // check, because an item that still pointed into the freed model could fail here.
    for (int index = 0; index < 5; ++index)
        for (int field = 0; field < 8; ++field) info(p, index, field);
    EXPECT_EQ(info(p, 2, 0), "area");
    EXPECT_EQ(info(p, 0, 5), "") << "the declaration went with the model";
}

TEST_F(SenseTest, StructMapIsTheEmptyObjectBeforeAnyAnalysis) {
    IntelliSenseProject* p = open();
    // The expected text comes from the same JSON printer, so the test does not depend on how an
    // empty object is laid out. It is copied into a std::string before json_free releases the
    // buffer.
    JsonItem* empty = json_new_object();
    char* printed = json_print(empty);
    const std::string expected = printed;
    json_free(printed);
    json_release(empty);
    EXPECT_EQ(KgetStructMap(p), expected);
    const std::string path = write("main.brs", kGood);
    // No updateFile follows, so the analysis has to take the text from the file on disk.
    addFile(p, path.c_str());
    ASSERT_EQ(genIntelliSense(p), 1);
    const std::string map = KgetStructMap(p);
    EXPECT_NE(map.find("\"sources\""), std::string::npos);
    EXPECT_NE(map.find(path), std::string::npos);
}

// ---- busy projects -------------------------------------------------------------------------------

// Holds a project's lock on another thread for the life of the object.
class LockHolder {
public:
    // The lock is taken on another thread because a std::mutex must not be locked again by the
    // thread that already owns it, and the calls under test run on the test's own thread. `own` is
    // declared first in the thread body, so it is held until that body ends.
    explicit LockHolder(IntelliSenseProject* p) : thread_([this, p] {
        std::unique_lock<std::mutex> own(p->lock);
        {
            std::lock_guard<std::mutex> g(m_);
            held_ = true;
        }
        cv_.notify_all();
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return release_; });
    }) {
        std::unique_lock<std::mutex> g(m_);
        // The constructor returns only once the thread really owns the project's lock. Without
        // this wait, the first calls of a test could run before the lock is taken and take effect.
        cv_.wait(g, [this] { return held_; });
    }
    // Joining guarantees that the project's lock is free again when the object's scope ends, so
    // code after that scope can use the project normally.
    ~LockHolder() {
        {
            std::lock_guard<std::mutex> g(m_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool release_ = false;
    // Declared last, because members are initialised in declaration order and the thread uses the
    // mutex, the condition variable and both flags as soon as it starts.
    std::thread thread_;
};

TEST_F(SenseTest, BusyCallsReturnAtOnceWithoutEffect) {
    const std::string path = write("main.brs", kGood);
    IntelliSenseProject* p = analysed(kGood, path);
    ObjectHandle<IRObject> shape = topLevelNamed(p, "Shape");
    p->results.add(shape);
    const std::string before = info(p, 0, 0);
    const std::string map = KgetStructMap(p);
    {
        // The inner block limits how long the lock is held. The checks after it need the project
        // free, since getKIntelliSenseCount gives 0 while it is busy.
        LockHolder busy(p);
        // A result of 1 does not prove that a call had an effect: these calls return 1 here, and
        // the checks after the block show that neither the registry nor the options changed.
        EXPECT_EQ(addFile(p, (dir + "/more.brs").c_str()), 1);
        EXPECT_EQ(addLib(p, "x.brl"), 1);
        EXPECT_EQ(updateFile(p, path.c_str(), "garbage"), 1);
        EXPECT_EQ(updateSource(p, path.c_str(), nullptr), 1);
        EXPECT_EQ(genIntelliSense(p), 0);
        EXPECT_EQ(getKIntelliSenseCount(p), 0);
        EXPECT_EQ(getIntelliSenseFunctionParamCount(p, 0), 0);
        // Field 1 of Shape would be "31" on a free project. The busy call instead repeats "Shape",
        // the text left by the field 0 request made before the lock was taken.
        EXPECT_EQ(info(p, 0, 1), before) << "the text of the previous call";
        EXPECT_EQ(KgetStructMap(p), map);
        EXPECT_EQ(IntelliSenseL(p, path.c_str(), 0), 1);
        EXPECT_EQ(KISQueryObjectM(p, path.c_str(), 0), 1);
        EXPECT_EQ(KISQueryObject(p, path.c_str(), 0, "Shape"), 1);
        EXPECT_EQ(IntelliSense(p, path.c_str(), "int x = Shape.", 13), 0) << "both tiers find the project busy";
    }
    EXPECT_EQ(p->registry.size(), 1);
    EXPECT_EQ(p->options.inputFiles.size(), 1u);
    EXPECT_TRUE(p->options.libraries.empty());
    EXPECT_EQ(p->registry.texts[0], std::string(kGood));
    EXPECT_EQ(getKIntelliSenseCount(p), 1);
}

// ---- tearing analyses down -------------------------------------------------------------------

TEST_F(SenseTest, AlternatingAnalysesLeaveNothingBehind) {
    const std::string path = write("main.brs", kGood);
    // One full cycle first: the constants "*", true, false and nilptr of
    // the last analysis stay in their process-wide handles until the next
    // analysis replaces them.
    close(analysed(kGood, path));
    const uint64_t objects = LiveObjectSet::size();
    const uint64_t nodes = liveNodeCount();
    const uint64_t slots = nodePoolLiveCount();

    IntelliSenseProject* p = open();
    addFile(p, path.c_str());
    for (int i = 0; i < 200; ++i) {
        // Even rounds are good, rounds 1, 5, 9 and so on fail on the unknown name, and rounds 3,
        // 7, 11 on the syntax. Each failure thus follows an adopted model, and the 200 rounds hold
        // 100 successes and 50 failures of each kind.
        const char* text = i % 2 == 0 ? kGood : (i % 4 == 1 ? kSemanticError : kSyntaxError);
        updateFile(p, path.c_str(), text);
        EXPECT_EQ(genIntelliSense(p), i % 2 == 0 ? 1 : 0) << i;
    }
    close(p);
    // The counts must match exactly: a single object left behind by each failed round would show
    // up as a surplus of 100.
    EXPECT_EQ(LiveObjectSet::size(), objects);
    EXPECT_EQ(liveNodeCount(), nodes);
    EXPECT_EQ(nodePoolLiveCount(), slots);
}

TEST_F(SenseTest, DiscardingOneProjectKeepsAnothersTrees) {
    const std::string path = write("main.brs", kGood);
    IntelliSenseProject* kept = analysed(kGood, path);
    // Taken while `kept` is open, so its tree is part of the number. After the other project is
    // closed, a higher count would mean leftover nodes and a lower one that nodes of `kept` were
    // freed too.
    const uint64_t keptNodes = liveNodeCount();
    IntelliSenseProject* other = analysed(kSemanticError, write("broken.brs", kSemanticError));
    updateFile(other, (dir + "/broken.brs").c_str(), kSyntaxError);
    EXPECT_EQ(genIntelliSense(other), 0);
    close(other);
    EXPECT_EQ(liveNodeCount(), keptNodes);
    ASSERT_FALSE(kept->modelRoot.empty());
    EXPECT_GT(kept->modelRoot->extra.size(), 0u) << "the adopted tree keeps its lists";
}

// ---- threads -------------------------------------------------------------------------------------

TEST_F(SenseTest, TwoThreadsAnalyseAndQueryTwoProjects) {
    IntelliSenseProject* projects2[2] = {analysed(kGood, write("a.brs", kGood)),
                                         analysed(kGood, write("b.brs", kGood))};
    std::atomic<int> adopted{0};
    // The results of the queries are ignored; they are there to overlap with the other thread's
    // analysis. Only adoptions are counted, in an atomic because both threads add to it.
    auto work = [&](IntelliSenseProject* p) {
        for (int i = 0; i < 10; ++i) {
            if (genIntelliSense(p) == 1) ++adopted;
            getKIntelliSenseCount(p);
            KISQueryObject(p, "a.brs", 1, "Shape");
            getIntelliSenseItemInfo(p, 0, 0);
            KgetStructMap(p);
        }
    };
    std::thread first(work, projects2[0]);
    std::thread second(work, projects2[1]);
    first.join();
    second.join();
    // Two threads with 10 rounds each make 20. A lower number would mean that work on one project
    // had made an analysis of the other fail or find its project busy.
    EXPECT_EQ(adopted.load(), 20);
}

}  // namespace
