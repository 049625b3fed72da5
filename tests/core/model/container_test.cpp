/*
 * Checks the member tables: what may be added, which position it gets, how names are found again,
 * and which bytes a table writes into the image. A table keeps its members by position and, beside
 * that, a map from names to positions. Hiding a name leaves the position taken, so the two can
 * differ in size. Adding answers a slot with a position, a reference or a refusal code, and
 * lookups append to the context's result list. The image tests assign positions with writeMembers
 * before they call writeImage, because the stored references are relative to those positions.
 */
#include <gtest/gtest.h>

#include "arrayobject.h"
#include "container.h"
#include "nativeimport.h"
#include "program_fixture.h"

namespace {

// Two classes stand ready as owners, so a test can choose whether two methods come from the same
// class or from different ones; they are not linked by inheritance.
class MemberTables : public ProgramModelTest {
protected:
    ObjectHandle<IRObject> base, derived;

    void SetUp() override {
        // The parent's setup has to come first, since the classes are made in the surroundings it
        // prepares.
        ProgramModelTest::SetUp();
        base = makeClass("Base");
        derived = makeClass("Derived");
    }
    void TearDown() override {
        // The fixture's own handles are dropped before the parent tears down, so they keep no
        // object alive past that point.
        base = derived = 0;
        ProgramModelTest::TearDown();
    }

    ObjectHandle<IRObject> method(const char* name, const ObjectHandle<IRObject>& owner,
                                  const ObjectHandle<IRObject>& returns,
                                  std::initializer_list<ObjectHandle<IRObject>> params = {}) {
        ObjectHandle<IRObject> f = makeFunction(name, returns, params);
        // The owner is set before the method reaches a table, because the checks on adding compare
        // owners: the same signature is a duplicate within one class and an override between two.
        setOwner(f, owner);
        return f;
    }

    // Reads the members' own names by position, not the name map, so a member whose name is hidden
    // still appears here.
    static std::vector<std::string> names(const Container& table) {
        std::vector<std::string> out;
        for (const ObjectHandle<IRObject>& m : table.members) out.push_back(m.empty() ? "" : m->name().c_str());
        return out;
    }

    std::vector<int64_t> lookup(Container& table, const char* name) {
        // Clearing first makes the answer that of this call alone. The positions are returned in
        // the order the table reports them, and no receiver is passed, so this is a plain search
        // by name.
        context.results.clear();
        table.collectCompletions(context.handle(), ObjectHandle<IRObject>(), nullptr, 0, 0, nystl::nystring(name),
                                 AstNode());
        std::vector<int64_t> values;
        for (const IRResult& r : context.results) values.push_back(r.operand.value);
        return values;
    }
};

TEST_F(MemberTables, AddMemberCheckCodes) {
    enum Existing { PLAIN, STATIC, FINAL };
    // The existing method is always f(int) returning int and owned by Base; a case says how the
    // new one differs. The order of the checks shows in the pair with another return type: over a
    // plain method it gives 155, over a static one 151, so static is judged before the return
    // type.
    struct Case {
        const char* what;
        Existing existing;
        bool sameOwner;
        bool otherReturn;
        bool otherParams;
        bool overrideFlag;
        int32_t expected;  // 0: added at a new position; -1: took the existing position
    } cases[] = {
        {"same class, same signature", PLAIN, true, false, false, false, 153},
        {"return type only", PLAIN, false, true, false, false, 155},
        {"return type only, static", STATIC, false, true, false, false, 151},
        {"overrides static", STATIC, false, false, false, false, 151},
        {"overrides final", FINAL, false, false, false, false, 154},
        {"overrides", PLAIN, false, false, false, true, -1},
        {"overload", PLAIN, true, false, true, false, 0},
        {"declared override, nothing to override", PLAIN, false, false, true, true, 152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Container table(TABLE_INSTANCE_METHODS);
        ObjectHandle<IRObject> e = method("f", base, intType, {intType});
        // The flags must be on the existing method before the new one arrives, since the check
        // reads them at that moment.
        e->setStatic(c.existing == STATIC);
        e->setFinal(c.existing == FINAL);
        table.addMember(nystl::nystring("f"), e);
        ObjectHandle<IRObject> f = method("f", c.sameOwner ? base : derived, c.otherReturn ? longType : intType,
                                          {c.otherParams ? stringType : intType});
        // The flag is a promise that something is overridden. With a String parameter nothing
        // matches, so the same method that would be an overload at position 1 is refused with 152
        // when the flag is set.
        f->setOverrideFlag(c.overrideFlag);
        OperandSlot got = table.addMember(nystl::nystring("f"), f);
        if (c.expected > 0) {
            // A refusal must leave the table as it was, with the old method still in position 0.
            EXPECT_EQ(got.kind, OPK_REFUSED);
            EXPECT_EQ(got.value, c.expected);
            EXPECT_EQ(table.members.count, 1u);
            EXPECT_EQ(table.members.data[0].get(), e.get());
        } else if (c.expected == 0) {
            EXPECT_EQ(got.kind, int32_t(TABLE_INSTANCE_METHODS));
            EXPECT_EQ(got.value, 1);
            EXPECT_EQ(table.memberCount(), 2u);
        } else {
            // An override replaces the method in place: the answer is the old position 0, and both
            // counts stay at 1. Code that addresses the method by position thus reaches the new
            // one.
            EXPECT_EQ(got.value, 0);
            EXPECT_EQ(table.members.count, 1u);
            EXPECT_EQ(table.memberCount(), 1u);
            EXPECT_EQ(table.members.data[0].get(), f.get());
        }
    }
}

TEST_F(MemberTables, UncheckedMethodsAreAddedAsGiven) {
    Container table(TABLE_INSTANCE_METHODS);
    table.addMember(nystl::nystring("f"), method("f", base, intType, {intType}));
    // Same owner, name and signature as the first: with checks on, this add would be refused with
    // 153. The flag skips them, and the twin is appended at position 1.
    ObjectHandle<IRObject> twin = method("f", base, intType, {intType});
    twin->uncheckedAdd = 1;
    EXPECT_EQ(table.addMember(nystl::nystring("f"), twin).value, 1);
    EXPECT_EQ(table.members.count, 2u);
}

TEST_F(MemberTables, AddMethodCheckCodes) {
    struct Case {
        const char* what;
        bool existingStatic, sameOwner, otherReturn;
        int32_t expected;  // -1: took the existing position
    } cases[] = {
        {"return type only", false, false, true, 155},
        {"same class", false, true, false, 141},
        {"static", true, false, false, 141},
        {"overrides", false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // addMethod has its own codes. It refuses both a second method of the same class and one
        // over a static method with 141, where addMember tells them apart as 153 and 151.
        Container table(TABLE_PLAIN);
        ObjectHandle<IRObject> e = method("f", base, intType, {intType});
        e->setStatic(c.existingStatic);
        table.addMethod(nystl::nystring("f"), e);
        ObjectHandle<IRObject> m = method("f", c.sameOwner ? base : derived, c.otherReturn ? longType : intType, {intType});
        OperandSlot got = table.addMethod(nystl::nystring("f"), m);
        if (c.expected > 0) {
            EXPECT_EQ(got.kind, OPK_REFUSED);
            EXPECT_EQ(got.value, c.expected);
        } else {
            EXPECT_EQ(got.kind, OPK_CODE_REF);
            // Success is answered with a reference to the method itself and not with a position,
            // so the target must be the new method that took the place of the old.
            EXPECT_EQ(got.target.get(), static_cast<qvircode*>(m.get()));
            EXPECT_EQ(table.members.data[0].get(), m.get());
        }
    }
}

TEST_F(MemberTables, OverloadsAreFoundInTheOrderAdded) {
    Container table(TABLE_INSTANCE_METHODS);
    table.addMember(nystl::nystring("f"), method("f", base, intType, {intType}));
    // g is put between the overloads so that their positions have a gap: f is found at 0, 2 and 3.
    // A lookup that assumed neighbouring positions would fail here.
    table.addMember(nystl::nystring("g"), method("g", base, intType));
    table.addMember(nystl::nystring("f"), method("f", base, intType, {stringType}));
    table.addMember(nystl::nystring("f"), method("f", base, intType, {longType}));
    EXPECT_EQ(lookup(table, "f"), (std::vector<int64_t>{0, 2, 3}));
    EXPECT_EQ(lookup(table, "g"), (std::vector<int64_t>{1}));
    EXPECT_EQ(lookup(table, "h"), (std::vector<int64_t>{}));
    // findFirst answers the earliest added overload, or an empty handle if the name is unknown.
    EXPECT_EQ(table.findFirst(nystl::nystring("f")).get(), table.members.data[0].get());
    EXPECT_TRUE(table.findFirst(nystl::nystring("h")).empty());
}

TEST_F(MemberTables, DeclaringNamesAndConflicts) {
    Container table(TABLE_STATIC_FIELDS);
    uint64_t added = 0;
    // The table counts new members into this variable. Declaring x a second time and the refused
    // rival leave it alone, so it reads 1 after three calls.
    EXPECT_EQ(table.setUserData(&added), nullptr);
    ObjectHandle<IRObject> x = makeVariable("x", intType);
    ObjectHandle<IRObject> other = makeVariable("x", longType);
    OperandSlot first = table.resolveMember(nystl::nystring("x"), x);
    EXPECT_EQ(first.kind, OPK_CODE_REF);
    // Declaring the same object again is no conflict and answers the first slot's target; only a
    // different object under that name is refused.
    OperandSlot again = table.resolveMember(nystl::nystring("x"), x);
    EXPECT_EQ(again.target.get(), first.target.get());
    EXPECT_EQ(table.resolveMember(nystl::nystring("x"), other).value, CHECK_NAME_TAKEN);
    EXPECT_EQ(table.members.count, 1u);
    EXPECT_EQ(added, 1u);

    // checkConflict looks without adding. It needs the same name, the same kind and a different
    // object: the rival variable conflicts, x itself does not, and a function named x does not
    // either.
    EXPECT_EQ(table.checkConflict(other), CHECK_SAME_KIND_EXISTS);
    EXPECT_EQ(table.checkConflict(x), 0);
    EXPECT_EQ(table.checkConflict(makeFunction("x", intType)), 0);  // kinds differ
    table.resolveMember(nystl::nystring("C"), makeClass("C"));
    EXPECT_EQ(table.checkConflict(makeClass("C")), CHECK_SAME_KIND_EXISTS);
}

TEST_F(MemberTables, UnnamedObjectsTakeTheNextPosition) {
    Container table(TABLE_SCOPE);
    for (const char* n : {"a", "b", "c", "d", "e"}) table.resolveMember(nystl::nystring(n), makeVariable(n, intType));
    ObjectHandle<IRObject> temp = makeVariable("t", intType);
    // The five names hold positions 0 to 4, so the object gets 5 and is filed as
    // "$unnamed_object_5". Its own name t is not used as the key.
    OperandSlot got = table.addUnnamedObject(temp);
    EXPECT_EQ(got.kind, OPK_STACK);
    EXPECT_EQ(got.value, 5);
    EXPECT_EQ(table.findFirst(nystl::nystring("$unnamed_object_5")).get(), temp.get());
}

TEST_F(MemberTables, TruncatingAScopeHidesNamesButKeepsSlots) {
    Container scope(TABLE_SCOPE);
    scope.resolveMember(nystl::nystring("a"), makeVariable("a", intType));
    // memberCount() counts the names that are visible, members.count the positions in use. The
    // mark is 1 here, taken before the inner names are declared.
    uint64_t mark = scope.memberCount();
    ObjectHandle<IRObject> b = makeVariable("b", intType);
    scope.resolveMember(nystl::nystring("b"), b);
    scope.resolveMember(nystl::nystring("c"), makeVariable("c", intType));

    scope.truncateTo(mark + 5);  // above the count: nothing happens
    EXPECT_EQ(scope.memberCount(), 3u);
    // Back to the mark: b and c can no longer be found, but all three positions stay taken, so
    // variables of an ended scope keep their place. The object b is also told that it is no longer
    // named in a scope.
    scope.truncateTo(mark);
    EXPECT_EQ(scope.memberCount(), 1u);
    EXPECT_EQ(scope.members.count, 3u);
    EXPECT_EQ(b->namedInScope, 0);
    EXPECT_EQ(lookup(scope, "b"), (std::vector<int64_t>{}));
    EXPECT_EQ(lookup(scope, "a"), (std::vector<int64_t>{0}));
    // The next declaration gets position 3, not the freed-looking 1; reusing 1 would let d and the
    // hidden b share a slot.
    OperandSlot d = scope.resolveMember(nystl::nystring("d"), makeVariable("d", intType));
    EXPECT_EQ(d.value, 3);
}

// A lookup skips a table whose summary of names rules the name out: every
// way a table gains, hides or takes names must keep the names it holds
// findable, and names alike in length and end bytes apart.
TEST_F(MemberTables, NamesStayFindableThroughEveryChangeOfATable) {
    Container scope(TABLE_SCOPE);
    // Makes a new variable on every call, so a name can be declared again only after the earlier
    // one has been hidden.
    auto declare = [&](Container& table, const char* name) {
        return table.resolveMember(nystl::nystring(name), makeVariable(name, intType)).value;
    };
    declare(scope, "axb");  // 0
    uint64_t mark = scope.memberCount();
    declare(scope, "ayb");  // 1: same length, first and last byte as "axb"
    declare(scope, "x");    // 2
    struct Probe {
        const char* name;
        std::vector<int64_t> found;
    };
    auto check = [&](Container& table, std::initializer_list<Probe> probes) {
        for (const Probe& p : probes) EXPECT_EQ(lookup(table, p.name), p.found) << p.name;
    };
    // "azb" agrees with two stored names in length and end bytes, so a summary built from those
    // cannot rule it out and the name map has to. The empty name is probed too, as it has no first
    // or last byte.
    check(scope, {{"axb", {0}}, {"ayb", {1}}, {"azb", {}}, {"x", {2}}, {"y", {}}, {"", {}}});

    // An inner scope ends: its names are hidden, the outer one stays.
    scope.truncateTo(mark);
    check(scope, {{"axb", {0}}, {"ayb", {}}, {"x", {}}});
    // The same names declared again in the next inner scope.
    EXPECT_EQ(declare(scope, "x"), 3);
    EXPECT_EQ(declare(scope, "ayb"), 4);
    check(scope, {{"axb", {0}}, {"ayb", {4}}, {"x", {3}}});

    // A copy answers as its source; a table rebuilt from nothing as well.
    Container copy(TABLE_SCOPE);
    // The copy has to keep positions as well as names: x is still at 3, which would not hold if
    // the hidden members had been left out.
    scope.copyTo(copy);
    check(copy, {{"axb", {0}}, {"ayb", {4}}, {"x", {3}}, {"azb", {}}});
    Container methods(TABLE_INSTANCE_METHODS);
    methods.addMember(nystl::nystring("f"), method("f", base, intType));
    methods.addMember(nystl::nystring("f"), method("f", base, intType, {intType}));
    // Rechecking puts the members through the checks anew. f() and f(int) differ in their
    // parameters, so both survive and both must be findable afterwards.
    methods.recheckMembers(base, context.handle());
    EXPECT_EQ(lookup(methods, "f").size(), 2u);
    EXPECT_EQ(lookup(methods, "g").size(), 0u);
    // Emptied links: nothing is found, and names added again are.
    methods.clearLinks();
    EXPECT_EQ(lookup(methods, "f").size(), 0u);
    methods.addMember(nystl::nystring("g"), method("g", base, intType));
    EXPECT_EQ(lookup(methods, "g").size(), 1u);
    EXPECT_EQ(lookup(methods, "f").size(), 0u);
}

TEST_F(MemberTables, CompletionCandidates) {
    IntelliSenseResults sink;
    Container table(TABLE_INSTANCE_METHODS);
    // The constructor shares the table with the methods but must not be offered; neither may the
    // name that begins with a dollar sign.
    ObjectHandle<IRObject> ctor = method("Base", base, ObjectHandle<IRObject>());
    table.addMember(nystl::nystring("Base"), ctor);
    for (const char* n : {"size", "setSize", "see", "s", "$hidden"}) {
        ObjectHandle<IRObject> f = method(n, base, intType);
        table.addMember(nystl::nystring(n), f);
    }
    auto complete = [&](const char* name) {
        // The results go to the sink and not to the returned positions, so it is the sink that is
        // emptied before each request.
        sink.clear();
        lookup(table, name);
        std::vector<std::string> got;
        for (const ObjectHandle<IRObject>& h : sink.items) got.push_back(h->name().c_str());
        return got;
    };
    EXPECT_EQ(complete("__KIntelliSense_"), std::vector<std::string>{});  // no sink: a command-line build
    context.completions = &sink;
    // Key order: shorter names first, then bytes.
    EXPECT_EQ(complete("__KIntelliSense_"), (std::vector<std::string>{"s", "see", "size", "setSize"}));
    // What follows the marker is a prefix to match: "se" keeps see and setSize and drops size and
    // s.
    EXPECT_EQ(complete("__KIntelliSense_se"), (std::vector<std::string>{"see", "setSize"}));
    // The marker counts only at the start of the name and only in full; otherwise the text is an
    // ordinary name, and no member is called that.
    EXPECT_EQ(complete("x__KIntelliSense_"), std::vector<std::string>{});
    EXPECT_EQ(complete("__KIntelliSens"), std::vector<std::string>{});
}

TEST_F(MemberTables, MemberAccessByTableKind) {
    ObjectHandle<IRObject> receiver = makeVariable("obj", intType);
    ObjectHandle<IRObject> owner = makeFunction("main", voidType);
    ObjectHandle<IRObject> field = makeVariable("f", intType);

    Container fields(TABLE_INSTANCE_FIELDS);
    fields.resolveMember(nystl::nystring("f"), field);
    IRResult through(field);
    // With 4 as the first number the access emits a load. Its last operand packs the second number
    // into the upper half and the field's position into the lower, so 2 and position 0 give
    // 8589934592. The value is then expected in register 0.
    fields.addMemberAccess(through, receiver, nullptr, 4, 2, 0, owner, AstNode());
    ASSERT_EQ(through.code.count, 1u);
    qvircode* load = through.code.data[0].get();
    EXPECT_EQ(load->opcode, OP_MEMBER);
    EXPECT_EQ(load->operand(0).kind, OPK_CODE_REF);
    EXPECT_EQ(load->operand(0).target.get(), static_cast<qvircode*>(receiver.get()));
    EXPECT_EQ(load->operand(1).kind, OPK_LONG);
    EXPECT_EQ(load->operand(1).value, 2);
    EXPECT_EQ(load->operand(2).value, (int64_t(2) << 32) | 0);
    EXPECT_EQ(load->codeOwner(), owner.get());
    EXPECT_TRUE(through.isInRegister0());

    IRResult direct(field);
    // With 3 no code is emitted; the same packing goes straight into the result's operand, here 1
    // in the upper half and position 0 below.
    fields.addMemberAccess(direct, receiver, nullptr, 3, 1, 0, owner, AstNode());
    EXPECT_EQ(direct.code.count, 0u);
    EXPECT_EQ(direct.operand.kind, OPK_OBJECT_PTR);
    EXPECT_EQ(direct.operand.value, int64_t(1) << 32);

    Container methods(TABLE_INSTANCE_METHODS);
    methods.addMember(nystl::nystring("m"), makeFunction("m", voidType));
    IRResult call(methods.members.data[0]);
    // A slot passed by the caller takes the place of the receiver as operand 0, so the receiver
    // variable is not referred to again.
    OperandSlot given = OperandSlot::immediate(7, OPK_STACK);
    methods.addMemberAccess(call, receiver, &given, 4, 0, 0, owner, AstNode());
    EXPECT_EQ(call.code.data[0]->opcode, OP_METHOD);
    EXPECT_EQ(call.code.data[0]->operand(0).kind, OPK_STACK);

    Container heap(TABLE_HEAP);
    heap.resolveMember(nystl::nystring("g"), field);
    IRResult global(field);
    // A global needs neither a receiver nor a position: the result refers to the variable itself.
    heap.addMemberAccess(global, ObjectHandle<IRObject>(), nullptr, 0, 0, 0, owner, AstNode());
    EXPECT_EQ(global.operand.kind, OPK_CODE_REF);
    EXPECT_EQ(global.operand.target.get(), static_cast<qvircode*>(field.get()));

    Container statics(TABLE_PLAIN);
    ObjectHandle<IRObject> withBody = makeFunction("s", voidType);
    // The function's own instruction is turned into a jump with an offset. Access then answers
    // that operand, 40, and not a reference to the function, so the caller reaches the jump's
    // destination directly.
    withBody->opcode = OP_JMP;
    withBody->setOperandCount(1);
    withBody->operand(0).initValue(40, OPK_OFFSET);
    statics.addMember(nystl::nystring("s"), withBody);
    IRResult jump(withBody);
    statics.addMemberAccess(jump, ObjectHandle<IRObject>(), nullptr, 1, 0, 0, owner, AstNode());
    EXPECT_EQ(jump.operand.kind, OPK_OFFSET);
    EXPECT_EQ(jump.operand.value, 40);

    Container captured(TABLE_CAPTURED);
    captured.resolveMember(nystl::nystring("v"), field);
    EXPECT_EQ(lookup(captured, "v"), (std::vector<int64_t>{0}));
    lookup(captured, "v");
    EXPECT_EQ(captured.capturedValues.count, 3u);  // the declaration and each access
}

TEST_F(MemberTables, EmptyTableImage) {
    Container table(TABLE_INSTANCE_FIELDS);
    // Even an empty table has its 8-byte header, the kind and a count of 0. writeMembers answers
    // the position after the table, 400 + 8.
    EXPECT_EQ(table.imageSize(), 8u);
    EXPECT_EQ(table.writeMembers(context.handle(), 400), 408u);
    nystl::nyByteStream out;
    EXPECT_EQ(table.writeImage(context.handle(), out, 400), 8u);
    ASSERT_EQ(out.dataSize, 8u);
    EXPECT_EQ(u32At(out, 0), uint32_t(TABLE_INSTANCE_FIELDS));
    EXPECT_EQ(u32At(out, 4), 0u);
}

TEST_F(MemberTables, EntriesOfVariablesAndANativeFunction) {
    Container table(TABLE_HEAP);
    ObjectHandle<IRObject> first = makeVariable("first", intType);
    // A variable's value area holds this word. The odd value lets the check on the bytes recognise
    // it in full, both halves included.
    first->storageWord = 0x500000003ull;
    ImportedFunction* native = new ImportedFunction();
    ObjectHandle<IRObject> nativeHandle = makeFunction("puts", intType, {stringType}, native);
    // The native function is given its instruction by hand, one opcode and one operand, since its
    // value area is written from that.
    native->opcode = OP_NATIVE_CALL;
    native->setOperandCount(1);
    native->operand(0).initValue(0, OPK_REGISTER);
    ObjectHandle<IRObject> last = makeVariable("last", intType);
    table.resolveMember(nystl::nystring("first"), first);
    table.resolveMember(nystl::nystring("puts"), nativeHandle);
    table.resolveMember(nystl::nystring("last"), last);

    const uint64_t at = 1000;
    // A header of 8, three entries of 64 and another 32 for the native function make 232 bytes.
    // The entries therefore start at 8, 72 and 168, the last one being 96 after the second.
    EXPECT_EQ(table.imageSize(), 8u + 3 * 64 + 32);
    EXPECT_EQ(table.writeMembers(context.handle(), at), at + 232);
    // A member's position is that of its value area, 32 bytes into its entry: 1040, 1104 and 1200
    // here.
    EXPECT_EQ(first->imageOffset(), int64_t(at + 8 + 32));
    EXPECT_EQ(nativeHandle->imageOffset(), int64_t(at + 72 + 32));
    EXPECT_EQ(last->imageOffset(), int64_t(at + 168 + 32));

    EXPECT_TRUE(table.checkMembers(context.handle()));
    // The string pool's place must be known before the table is written, since the name references
    // depend on it.
    context.poolPosition = 5000;
    nystl::nyByteStream out;
    EXPECT_EQ(table.writeImage(context.handle(), out, at), 232u);
    ASSERT_EQ(out.dataSize, 232u);
    EXPECT_EQ(u32At(out, 4), 3u);
    // An entry starts with its kind, then the name reference at 4 and its length at 12, the full
    // name's reference at 16 and its length at 24, and a zero word at 28. The value area begins at
    // 32.
    const uint64_t entries[] = {8, 72, 168};
    const char* expectedNames[] = {"first", "puts", "last"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        uint64_t e = entries[i];
        int64_t nameRef = i64At(out, e + 4);
        // A reference counts from the field that holds it, and the strings begin 12 bytes after
        // the pool's position. For the first entry the field lies at 1012, so a string at offset 0
        // of the pool is stored as 5012 - 1012 = 4000.
        int64_t nameAt = int64_t(at + e + 4) + nameRef - (5000 + 12);
        ASSERT_GE(nameAt, 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(context.pool.data + nameAt), expectedNames[i]);
        EXPECT_EQ(u32At(out, e + 12), std::strlen(expectedNames[i]));
        int64_t pathAt = int64_t(at + e + 16) + i64At(out, e + 16) - (5000 + 12);
        EXPECT_EQ(u32At(out, e + 24), std::strlen(reinterpret_cast<const char*>(context.pool.data + pathAt)));
        EXPECT_EQ(u32At(out, e + 28), 0u);
    }
    EXPECT_EQ(u32At(out, 8), uint32_t(KIND_VARIABLE));
    EXPECT_EQ(i64At(out, 8 + 32), int64_t(0x500000003ull));
    EXPECT_EQ(u32At(out, 72), uint32_t(KIND_FUNCTION));
    // The value area of a native function holds its instruction: the opcode in 4 bytes and one
    // operand in 12. The parameter codes follow at byte 16 of the area.
    EXPECT_EQ(u32At(out, 72 + 32), uint32_t(OP_NATIVE_CALL));
    EXPECT_EQ(u32At(out, 72 + 36), uint32_t(OPK_REGISTER));
    EXPECT_EQ(out.data[72 + 32 + 16 + 1], 1);   // one parameter code
    EXPECT_EQ(out.data[72 + 32 + 16 + 3], 12);  // String
}

TEST_F(MemberTables, ValueSlotsByEntryType) {
    Container statics(TABLE_STATIC_FIELDS);
    ObjectHandle<IRObject> field = makeVariable("count", intType);
    // The position is set beforehand, and writeMembers must not replace it with a place inside
    // this table; the check after the call would then no longer read 3000.
    field->imagePosition = 3000;  // its storage lives in the global heap
    statics.resolveMember(nystl::nystring("count"), field);
    ObjectHandle<IRObject> libraryClass = makeClass("Lib");
    libraryClass->builtinLibraryClass = 1;
    // A library class is identified by its id. The negative number must reach the 8-byte value
    // with its sign, so it is read back as -3.
    libraryClass->setBuiltinClassId(uint32_t(-3));
    statics.resolveMember(nystl::nystring("Lib"), libraryClass);
    // Supplies a known record position without building a real class, so the offset to it can be
    // worked out by hand.
    struct RecordedClass : IRObject {
        RecordedClass() : IRObject("Rec", KIND_CLASS, ObjectHandle<IRObject>()) {}
        int64_t recordImagePosition() const override { return 2000; }
    };
    ObjectHandle<IRObject> rec = hold(new RecordedClass());
    statics.resolveMember(nystl::nystring("Rec"), rec);
    ObjectHandle<IRObject> classRef = makeVariable("$class1@Rec", ObjectHandle<IRObject>());
    classRef->kindCode = KIND_CLASS_REFERENCE;
    statics.resolveMember(nystl::nystring("$class1@Rec"), classRef);

    statics.writeMembers(context.handle(), 100);
    EXPECT_EQ(field->imageOffset(), 3000);  // a static field keeps its heap position
    nystl::nyByteStream out;
    statics.writeImage(context.handle(), out, 100);
    // The entry stores the way from its value area to the field's storage: 3000 - 140 = 2860.
    EXPECT_EQ(i64At(out, 8 + 32), 3000 - int64_t(100 + 8 + 32));
    EXPECT_EQ(u32At(out, 72), 32u);
    EXPECT_EQ(i64At(out, 72 + 32), -3);
    EXPECT_EQ(u32At(out, 136), uint32_t(KIND_CLASS));
    // A program class is referred to by the position of its record: 2000 - 268 = 1732, counted
    // from the value area of the third entry.
    EXPECT_EQ(i64At(out, 136 + 32), 2000 - int64_t(100 + 136 + 32));
    EXPECT_EQ(u32At(out, 200), uint32_t(KIND_CLASS_REFERENCE));
    // A class reference has nothing to store here, and its 32 bytes must be written as zeros so
    // that the image does not depend on leftover memory.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out.data[200 + 32 + i], 0);
}

TEST_F(MemberTables, NameEqualToFullNameIsPooledOnce) {
    Container table(TABLE_HEAP);
    // The override makes the full name equal to the name, so that both references can share one
    // string.
    struct SameNames : IRObject {
        SameNames() : IRObject("same", 0, ObjectHandle<IRObject>()) {}
        void rebuildFullName() override { fullNameText.assign(nameText); }
    };
    table.resolveMember(nystl::nystring("same"), hold(new SameNames()));
    table.writeMembers(context.handle(), 0);
    nystl::nyByteStream out;
    table.writeImage(context.handle(), out, 0);
    // "same" with its terminating zero takes 5 bytes; a second copy would make it 10. The two
    // reference fields lie 12 bytes apart, so for one shared string the stored distances differ by
    // exactly 12.
    EXPECT_EQ(context.pool.size, 5u);
    EXPECT_EQ(i64At(out, 8 + 4) - i64At(out, 8 + 16), 12);
}

TEST_F(MemberTables, RebuildAgainstTheBase) {
    Container baseTable(TABLE_INSTANCE_METHODS);
    baseTable.addMember(nystl::nystring("f"), method("f", base, intType, {intType}));
    baseTable.addMember(nystl::nystring("g"), method("g", base, intType));

    Container table(TABLE_INSTANCE_METHODS);
    // The derived table starts as a copy of the base's, with f and g at 0 and 1, as it does after
    // inheriting.
    baseTable.copyTo(table);
    ObjectHandle<IRObject> own = method("f", derived, intType, {intType});
    // Added unchecked, the override lands at position 2 beside the inherited f. The flag is taken
    // down again so that the rebuild does check it.
    own->uncheckedAdd = 1;
    table.addMember(nystl::nystring("f"), own);
    own->uncheckedAdd = 0;
    table.addMember(nystl::nystring("h"), method("h", derived, intType));
    ASSERT_EQ(names(table), (std::vector<std::string>{"f", "g", "f", "h"}));

    // The rebuild starts over from the base's members and then adds the derived ones with checks:
    // f goes to position 0 in place of the base's, and h moves up from 3 to 2.
    table.rebuildWithBase(derived, context.handle(), baseTable);
    EXPECT_EQ(names(table), (std::vector<std::string>{"f", "g", "h"}));
    EXPECT_EQ(table.members.data[0].get(), own.get());
    EXPECT_TRUE(context.errors.empty());
}

TEST_F(MemberTables, RebuildReportsTheFirstRefusal) {
    // The two f methods are equal in owner and signature, so the second is refused in all three
    // cases. What varies is the message, chosen by the object the table belongs to and by the
    // declared override.
    struct Case {
        const char* what;
        bool asClass;
        bool overrideFlag;
        const char* message;
    } cases[] = {
        {"in a class", true, false, "方法重载要求至少有一个参数的类型不相同"},
        {"outside a class", false, false, "相同命名的对象已存在"},
        {"outside a class, declared override", false, true, "该方法不是一个有效的类成员方法"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The context is shared by the cases, so an earlier message would spoil the count of 1.
        context.errors.clear();
        Container table(TABLE_INSTANCE_METHODS);
        for (const char* n : {"f", "f", "g"}) {
            ObjectHandle<IRObject> m = method(n, base, intType);
            // Checks are off while the table is filled, or the second f would be refused here and
            // not in the recheck.
            m->uncheckedAdd = 1;
            table.addMember(nystl::nystring(n), m);
            m->uncheckedAdd = 0;
            m->setOverrideFlag(c.overrideFlag && std::string(n) == "f");
        }
        // The loop marks both f methods; the first must not claim an override, or it would be
        // refused itself with nothing before it in the table.
        table.members.data[0]->setOverrideFlag(false);
        table.recheckMembers(c.asClass ? base : makeVariable("v", intType), context.handle());
        ASSERT_EQ(context.errors.size(), 1u);
        EXPECT_EQ(context.errors[0], c.message);
        // The recheck stops at the first refusal: g is fault-free but comes after it and is
        // dropped along with the second f.
        EXPECT_EQ(names(table), (std::vector<std::string>{"f"}));
    }
}

TEST_F(MemberTables, AbstractMethodsAndLanguageServiceWalks) {
    Container table(TABLE_INSTANCE_METHODS);
    ObjectHandle<IRObject> abstractOne = method("a", base, intType);
    abstractOne->declaredAbstract = 1;
    table.addMember(nystl::nystring("a"), abstractOne);
    table.addMember(nystl::nystring("b"), method("b", base, intType));
    ObjectHandleVector found;
    // Answers true and lists just the method that was marked abstract; b stays out.
    EXPECT_TRUE(table.collectAbstractMethods(found));
    ASSERT_EQ(found.count, 1u);
    EXPECT_EQ(found.data[0].get(), abstractOne.get());

    IntelliSenseResults results;
    // The stamp tells one walk from the next. The table remembers it, so a table reached twice
    // within a pass is searched once.
    results.passStamp = 4;
    EXPECT_TRUE(table.findByName(&results, nystl::nystring("b")));
    ASSERT_EQ(results.items.count, 1u);
    results.clear();
    // clear() empties the items and leaves the pass as it is, so the answer is still true but
    // nothing is added again. addAllTo below takes no notice of the stamp and adds both methods.
    EXPECT_TRUE(table.findByName(&results, nystl::nystring("b")));  // same pass: the table is not walked again
    EXPECT_EQ(results.items.count, 0u);
    table.addAllTo(&results);
    EXPECT_EQ(results.items.count, 2u);
}

}  // namespace

namespace {

// Each way a table can come to hold something, and whether the table lets go
// of the object when it is destroyed.
TEST_F(MemberTables, ADestroyedTableLetsGoOfWhatItHolds) {
    // The lambdas capture nothing, so they fit a plain function pointer; the table and the object
    // come in as arguments.
    struct Case {
        const char* what;
        void (*fill)(Container& table, const ObjectHandle<IRObject>& held);
    } cases[] = {
        {"nothing", [](Container&, const ObjectHandle<IRObject>&) {}},
        {"an owner", [](Container& t, const ObjectHandle<IRObject>& h) { t.owner = h; }},
        {"a named member", [](Container& t, const ObjectHandle<IRObject>& h) { t.resolveMember(nystl::nystring("m"), h); }},
        {"an unnamed member", [](Container& t, const ObjectHandle<IRObject>& h) { t.addUnnamedObject(h); }},
        {"a captured value only",
         [](Container& t, const ObjectHandle<IRObject>&) { t.capturedValues.push_back(7); }},
        {"a name map emptied of its members",
         [](Container& t, const ObjectHandle<IRObject>& h) {
             t.resolveMember(nystl::nystring("m"), h);
             // Emptying the members alone leaves the name map filled, a state in which a
             // destructor that looked only at the member count would skip the map.
             t.members.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectHandle<IRObject> held = makeVariable("v", intType);
        // Taken while the test holds its own handle, so it is the count to return to: a higher one
        // later means a kept reference, a lower one a release too many.
        const int32_t before = smartCoreOf(held.get())->refCount;
        {
            // Made with new so that delete fixes the moment of destruction, before the count is
            // read.
            auto* table = new Container(TABLE_SCOPE);
            c.fill(*table, held);
            delete table;
        }
        EXPECT_EQ(smartCoreOf(held.get())->refCount, before);
    }
    // The tables of a member proxy are never filled; the proxy still lets go
    // of the member and of the result it was reached through.
    ObjectHandle<IRObject> member = makeVariable("f", intType);
    ObjectHandle<IRObject> through = makeVariable("o", base);
    const int32_t memberRefs = smartCoreOf(member.get())->refCount;
    const int32_t throughRefs = smartCoreOf(through.get())->refCount;
    {
        // The proxy holds both the member and the result that led to it. The two checks inside
        // prove that the counts did rise, without which the comparison after the block would say
        // nothing.
        ObjectHandle<IRObject> proxy(new InstanceObject(member, IRResult(through)));
        EXPECT_GT(smartCoreOf(member.get())->refCount, memberRefs);
        EXPECT_GT(smartCoreOf(through.get())->refCount, throughRefs);
    }
    EXPECT_EQ(smartCoreOf(member.get())->refCount, memberRefs);
    EXPECT_EQ(smartCoreOf(through.get())->refCount, throughRefs);
}

}  // namespace
