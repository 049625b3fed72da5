// Named member tables: method scopes, the global heap, the tables of a class
// and the modules of native imports.  Members keep the order in which they
// were added (a member's position is its slot number and the order of its
// entry in the image); a multimap from name to positions answers lookups.
//
// In the image a table is an EntryTable: u32 table kind, u32 count, then one
// TableEntry per member (64 bytes; 96 for an imported native function):
//   +0 u32 entry type, +4 i64 name reference, +12 u32 name length,
//   +16 i64 path reference, +24 u32 path length, +28 u32 0, +32 value slot.
// References are self-relative positions of pooled strings.
#pragma once

#include <cstdint>
#include <cstring>

#include "irobject.h"
#include "membertable.h"
#include "nystream.h"
#include "nyvector.h"

// Check codes of refused member operations (operand kind 30).
enum MemberCheckCode : int32_t {
    CHECK_SAME_KIND_EXISTS = 130,     // another variable, class-reference variable or class has the name
    CHECK_NAME_TAKEN = 141,           // the name is another object's; or a same-signature method in the class
    CHECK_OVERRIDES_STATIC = 151,
    CHECK_NOTHING_TO_OVERRIDE = 152,
    CHECK_SAME_SIGNATURE = 153,
    CHECK_OVERRIDES_FINAL = 154,
    CHECK_ONLY_RETURN_DIFFERS = 155,
};

// Table kinds, which are also the operand kinds of member access where the
// access is a slot.
enum TableKind : uint32_t {
    TABLE_PLAIN = 0,
    TABLE_SCOPE = 7,
    TABLE_HEAP = 8,
    TABLE_CAPTURED = 9,
    TABLE_CLASS_POINTERS = 11,
    TABLE_INSTANCE_FIELDS = 12,
    TABLE_STATIC_FIELDS = 13,
    TABLE_INSTANCE_METHODS = 14,
    TABLE_IMPORT_MODULE = 25,
    TABLE_DYNAMIC_IMPORT_MODULE = 26,
};

inline constexpr uint64_t kEntryTableHeaderSize = 8;
inline constexpr uint64_t kTableEntrySize = 64;
inline constexpr uint64_t kNativeEntrySize = 96;
// The prefix that turns a looked-up name into a completion request.
inline constexpr char kCompletionMarker[] = "__KIntelliSense_";

// The text reported for a check code by the re-checks of a class's methods.
const char* checkCodeMessage(int32_t code);

class Container {
public:
    nystl::nyvector<ObjectHandle<IRObject>> members;
    MemberTable memberMap;  // name -> positions; memberMap.total is the entry count
    nystl::nyvector<uint64_t> capturedValues;
    uint32_t tableKind;
    uint64_t* addCounter;  // not owned
    ObjectHandle<IRObject> owner;
    uint32_t passStamp;

    explicit Container(uint32_t kind = TABLE_PLAIN) noexcept
        : tableKind(kind), addCounter(nullptr), passStamp(0) {}
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    // Most tables die as they were made: a member proxy carries a class's
    // seven tables and never fills one.  Those cost a few tests.
    virtual ~Container() {
        if (!owner.empty() || capturedValues.data || !memberMap.empty() || members.data) releaseContents();
    }

    // ---- virtual operations ------------------------------------------------------
    virtual OperandSlot makeAccessOperand(const ObjectHandle<IRObject>& member, int64_t value);
    virtual bool acceptsMember(const ObjectHandle<IRObject>&) { return true; }
    virtual void clearLinks();

    // ---- plain access ----------------------------------------------------------------
    void setKind(uint32_t kind) { tableKind = kind; }
    // Visible names (entries of the map), not the length of members.
    uint64_t memberCount() const { return memberMap.total; }
    ObjectHandle<IRObject> memberAt(uint64_t i) const { return members.data[i]; }
    uint64_t* setUserData(uint64_t* counter);
    ObjectHandle<IRObject> findFirst(const nystl::nystring& name) const;

    // ---- adding members ----------------------------------------------------------------
    OperandSlot addMember(const nystl::nystring& name, const ObjectHandle<IRObject>& function);
    OperandSlot addMethod(const nystl::nystring& name, const ObjectHandle<IRObject>& method);
    OperandSlot resolveMember(const nystl::nystring& name, const ObjectHandle<IRObject>& object);
    template <typename T>
    OperandSlot resolveMemberOf(const nystl::nystring& name, const ObjectHandle<T>& object) {
        return resolveMember(name, ObjectHandle<IRObject>(object));
    }
    OperandSlot addUnnamedObject(const ObjectHandle<IRObject>& object);
    int32_t checkConflict(const ObjectHandle<IRObject>& object) const;
    void copyTo(Container& target) const;
    void recheckMembers(const ObjectHandle<IRObject>& classHandle, CompileContext* context);
    void rebuildWithBase(const ObjectHandle<IRObject>& classHandle, CompileContext* context, const Container& baseTable);

    // ---- scopes and lookup ---------------------------------------------------------------
    void truncateTo(uint64_t n);
    bool collectCompletions(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                            const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                            const nystl::nystring& name, const AstNode& node);
    // The same without the answer (whether the context holds any result):
    // the lookups that ask a dozen tables in a row do not read it.
    // A lookup asks a dozen tables and most of them do not hold the name: an
    // empty table, or one whose summary rules the name out, is passed over
    // without a call (unless the name asks for completions).
    void addNamed(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                  const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                  const nystl::nystring& name, const AstNode& node) {
        if (memberMap.empty()) return;
        if (!memberMap.may_hold(name) && !isCompletionRequest(name)) return;
        addNamedFrom(context, objectHandle, objectOperand, flags, classNumber, name, node);
    }
    // False only when addNamed of any operator's name adds nothing.
    bool mayHoldOperators() const { return memberMap.may_hold_operators(); }
    static bool isCompletionRequest(const nystl::nystring& name) {
        const uint64_t markerLength = sizeof kCompletionMarker - 1;
        return name.length >= markerLength && name.data[0] == kCompletionMarker[0] &&
               std::memcmp(name.data, kCompletionMarker, markerLength) == 0;
    }
    void addMemberAccess(IRResult& result, const ObjectHandle<IRObject>& objectHandle, const OperandSlot* objectOperand,
                         uint32_t flags, int32_t classNumber, uint64_t position, const ObjectHandle<IRObject>& ownerHandle,
                         const AstNode& node);

    // ---- language service and class support ------------------------------------------
    bool addAllTo(IntelliSenseResults* results);
    bool findByName(IntelliSenseResults* results, const nystl::nystring& name);
    bool collectAbstractMethods(ObjectHandleVector& handles);
    // Appends the description of every member whose name does not start
    // with '$' to the JSON array, in name order.
    void writeJson(JsonItem* array);

    // ---- image ---------------------------------------------------------------------------
    uint64_t imageSize() const;
    uint64_t writeMembers(CompileContext* context, uint64_t position);
    bool checkMembers(CompileContext* context);
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    uint64_t writeEntries(CompileContext* context, nystl::nyistream& stream, uint64_t position);

    // ---- second names under which the analysis calls the same operations --------
    OperandSlot declareMember(const nystl::nystring& name, const ObjectHandle<IRObject>& object) {
        return resolveMember(name, object);
    }
    OperandSlot memberOperand(const ObjectHandle<IRObject>& member, int64_t value) {
        return makeAccessOperand(member, value);
    }
    bool lookupName(CompileContext* context, const ObjectHandle<IRObject>& objectHandle, const OperandSlot* objectOperand,
                    uint32_t flags, int32_t classNumber, const nystl::nystring& name, const AstNode& node) {
        return collectCompletions(context, objectHandle, objectOperand, flags, classNumber, name, node);
    }

protected:
    // The destructor's work when the table holds anything.
    void releaseContents();
    // Calls fn(position) for each position of the name's list, oldest first,
    // until fn answers true.
    template <typename F>
    static void forEachPosition(const MemberTableNode* item, F fn) {
        if (!item) return;
        const auto& list = item->element.values;
        for (const auto* e = list.last; !list.is_sentinel(e); e = e->previous)
            if (fn(e->value)) return;
    }
    // Appends the member under the name and answers its access operand.
    OperandSlot insert(const nystl::nystring& name, const ObjectHandle<IRObject>& member);
    // The position of the name's oldest entry; false when the name is absent.
    bool firstPosition(const nystl::nystring& name, uint64_t& position) const;
    // addNamed past its quick refusals.
    void addNamedFrom(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                      const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                      const nystl::nystring& name, const AstNode& node);
    // Adds each member under the found name, oldest first, as a result with its access.
    void addFound(const MemberTableNode* item, CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                  const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber, const AstNode& node);
    // Replaces the member at the position (an override) and answers its access.
    OperandSlot overrideAt(uint64_t position, const ObjectHandle<IRObject>& member);
    void rebuild(const ObjectHandle<IRObject>& classHandle, CompileContext* context, const Container* baseTable);
};

// A refusal operand carrying the check code.
inline OperandSlot refusal(int32_t code) { return OperandSlot::immediate(code, OPK_REFUSED); }
inline bool isRefusal(const OperandSlot& slot) { return slot.kind == OPK_REFUSED; }
