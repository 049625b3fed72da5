/*
 * Keeps one ordered table of named members and turns it into operands, lookup results and image
 * entries. The `members` vector fixes a member's position, and `memberMap` lists the positions
 * held under a name, so the two must change together. The adding methods answer either an operand
 * that reaches the member or a refusal carrying a check code, and `tableKind` decides whether that
 * operand is a position or a reference. Lookups go from the map through `addFound` to
 * `addMemberAccess`, which fills results in the compile context. For the image, offsets are
 * assigned by `writeMembers` first, because the entries written later contain distances to them.
 */
#include "container.h"

#include <cstring>
#include <utility>

#include "functionobject.h"
#include "intellisenseresults.h"
#include "modelcontext.h"

namespace {

// An imported native function writes its call block after its instruction.
bool isNativeEntry(const IRObject* member) {
    return member && member->kind() == KIND_FUNCTION && member->opcode == OP_NATIVE_CALL;
}

// The member must not be null. Both kind tests come before the cast, so `isConstructor` is reached
// only for a function object.
bool isConstructorFunction(const IRObject* member) {
    return member->isKind(KIND_FUNCTION) && member->kindCode == KIND_FUNCTION &&
           static_cast<const FunctionObject*>(member)->isConstructor();
}

}  // namespace

// A code without a case of its own answers the same text as CHECK_NOTHING_TO_OVERRIDE, so the
// result is never null.
const char* checkCodeMessage(int32_t code) {
    switch (code) {
        case CHECK_SAME_KIND_EXISTS: return "方法无法重载,相同的方法已经存在";
        case CHECK_OVERRIDES_STATIC: return "不能重写静态方法";
        case CHECK_NOTHING_TO_OVERRIDE: return "找不到要重写的方法,基类不存在此方法原型";
        case CHECK_SAME_SIGNATURE: return "方法重载要求至少有一个参数的类型不相同";
        case CHECK_OVERRIDES_FINAL: return "无法对声明为final的方法重写";
        case CHECK_ONLY_RETURN_DIFFERS: return "方法与重写/重载的原型仅有返回值不同";
        default: return "找不到要重写的方法,基类不存在此方法原型";
    }
}

// ---- construction and release ----------------------------------------------------

void Container::releaseContents() {
    owner.release();
    capturedValues.forget_or_clear();
    memberMap.clear();
    members.forget_or_clear();
}

// The members are swapped out before their links are cleared, so a member that reaches back into
// this table meanwhile finds it empty. The map still holds old positions during the loop; the
// bounds checks in the lookups turn those into "not found". Each handle is moved to a local and
// dropped at the end of its turn.
void Container::clearLinks() {
    nystl::nyvector<ObjectHandle<IRObject>> detached;
    detached.swap(members);
    for (uint64_t i = 0; i < detached.count; ++i) {
        ObjectHandle<IRObject> held(std::move(detached.data[i]));
        clearLinksOf(held);
    }
    memberMap.clear();
    owner.release();
    detached.forget_or_clear();
}

// ---- plain access -------------------------------------------------------------------

uint64_t* Container::setUserData(uint64_t* counter) {
    // Answers the previous counter so that a caller can put it back. Only `insert` raises the
    // counter; replacing a member through `overrideAt` does not, and null switches counting off.
    uint64_t* previous = addCounter;
    addCounter = counter;
    return previous;
}

// On false, `position` is left unset, so callers must test the answer before using it. The
// position may also lie past the end of `members`, which is why they check the bound as well.
bool Container::firstPosition(const nystl::nystring& name, uint64_t& position) const {
    const MemberTableNode* item = memberMap.find(name);
    if (!item || item->element.values.count == 0) return false;
    position = item->element.values.last->value;
    return true;
}

ObjectHandle<IRObject> Container::findFirst(const nystl::nystring& name) const {
    uint64_t p;
    if (!firstPosition(name, p) || p >= members.count) return ObjectHandle<IRObject>();
    return members.data[p];
}

// ---- adding members -------------------------------------------------------------------

OperandSlot Container::makeAccessOperand(const ObjectHandle<IRObject>& member, int64_t value) {
    // Position kinds answer an immediate whose operand kind is the table kind number itself, so
    // those numbers must also be valid operand kinds. The other kinds answer a reference to the
    // member and ignore `value`.
    switch (tableKind) {
        case TABLE_CAPTURED:
            // Making an operand has a side effect here: lookups through `addMemberAccess` come
            // this way too, so looking up the same captured member twice records its value twice.
            capturedValues.push_back(uint64_t(value));
            [[fallthrough]];
        case TABLE_SCOPE:
        case TABLE_CLASS_POINTERS:
        case TABLE_INSTANCE_FIELDS:
        case TABLE_INSTANCE_METHODS:
            return OperandSlot::immediate(value, int32_t(tableKind));
        default: {
            OperandSlot slot;
            slot.initFunctionRef(ObjectHandle<qvircode>(member), 0);
            return slot;
        }
    }
}

// Adds without looking for duplicates; a name already present simply gains another position. The
// position is the count before the push: with 3 members the new one gets 3, in the map and in the
// vector alike.
OperandSlot Container::insert(const nystl::nystring& name, const ObjectHandle<IRObject>& member) {
    uint64_t p = members.count;
    memberMap.insert_key(name, p);
    members.push_back(member);
    if (addCounter) ++*addCounter;
    return makeAccessOperand(member, int64_t(p));
}

// The new member takes over the slot, so the map entry and operands already made from the position
// now lead to the override. The position must be below `members.count`.
OperandSlot Container::overrideAt(uint64_t position, const ObjectHandle<IRObject>& member) {
    members.data[position] = member;
    return makeAccessOperand(member, int64_t(position));
}

// Compares the function with the members of the same name until one decides the matter: a
// signature match replaces an inherited method or is refused, and no match makes it a new
// overload.
OperandSlot Container::addMember(const nystl::nystring& name, const ObjectHandle<IRObject>& function) {
    // A function flagged this way skips every comparison, so even an identical signature is
    // inserted beside the existing one.
    if (!function.empty() && function->uncheckedAdd) return insert(name, function);
    if (!function.empty()) {
        bool decided = false;
        OperandSlot answer;
        forEachPosition(memberMap.find(name), [&](uint64_t p) {
            if (p >= members.count || members.data[p].empty()) return false;
            IRObject* existing = members.data[p].get();
            int32_t rc = existing->matchesSignature(function);
            // Zero means this overload does not clash and the next one is tried. -1 is the near
            // match that differs only in its return type, and any other value is a full match.
            if (rc == 0) return false;
            decided = true;
            if (rc == -1) {
                answer = refusal(existing->isStatic() ? CHECK_OVERRIDES_STATIC : CHECK_ONLY_RETURN_DIFFERS);
            } else if (existing->isStatic()) {
                answer = refusal(CHECK_OVERRIDES_STATIC);
            } else if (function->owner() == existing->owner()) {
                // Equal owners mean that the same class declares the signature twice. With
                // different owners the existing entry is an inherited one, which may be replaced
                // unless it is final.
                answer = refusal(CHECK_SAME_SIGNATURE);
            } else if (existing->isFinal()) {
                answer = refusal(CHECK_OVERRIDES_FINAL);
            } else {
                answer = overrideAt(p, function);
            }
            return true;
        });
        if (decided) return answer;
        // Reached only when no overload matched, so a function marked as an override has nothing
        // to replace.
        if (function->overrideFlag()) return refusal(CHECK_NOTHING_TO_OVERRIDE);
    }
    // An empty handle skips the checks above and still takes a slot under the name.
    return insert(name, function);
}

// Decides by signature like `addMember`, but does not consult `uncheckedAdd`, the final flag or
// the override flag. A static match and a match with the same owner share one refusal code.
OperandSlot Container::addMethod(const nystl::nystring& name, const ObjectHandle<IRObject>& method) {
    if (!method.empty()) {
        bool decided = false;
        OperandSlot answer;
        forEachPosition(memberMap.find(name), [&](uint64_t p) {
            if (p >= members.count || members.data[p].empty()) return false;
            IRObject* existing = members.data[p].get();
            int32_t rc = existing->matchesSignature(method);
            if (rc == 0) return false;
            decided = true;
            if (rc == -1) answer = refusal(CHECK_ONLY_RETURN_DIFFERS);
            else if (existing->isStatic() || method->owner() == existing->owner()) answer = refusal(CHECK_NAME_TAKEN);
            else answer = overrideAt(p, method);
            return true;
        });
        if (decided) return answer;
    }
    return insert(name, method);
}

// Can be repeated for the same object: the second call finds it under its name and answers an
// operand for the existing position. A different object under that name is refused, and an unknown
// name is inserted.
OperandSlot Container::resolveMember(const nystl::nystring& name, const ObjectHandle<IRObject>& object) {
    uint64_t p;
    if (firstPosition(name, p) && p < members.count) {
        if (members.data[p].get() != object.get()) return refusal(CHECK_NAME_TAKEN);
        return makeAccessOperand(members.data[p], int64_t(p));
    }
    return insert(name, object);
}

// The number in the name equals the position `insert` is about to give: with 5 members the object
// becomes `$unnamed_object_5` at position 5.
OperandSlot Container::addUnnamedObject(const ObjectHandle<IRObject>& object) {
    nystl::nystring name;
    name.init_format("$unnamed_object_%d", int(members.count));
    return insert(name, object);
}

// Only two different objects of the same kind conflict, and only for variables, class references
// and classes. Functions may share a name as overloads, and a variable may share one with a
// function.
int32_t Container::checkConflict(const ObjectHandle<IRObject>& object) const {
    if (object.empty()) return 0;
    uint64_t p;
    if (!firstPosition(object->name(), p) || p >= members.count) return 0;
    IRObject* existing = members.data[p].get();
    if (!existing || existing == object.get()) return 0;
    int32_t k = object->kind();
    if (existing->kind() != k) return 0;
    return (k == KIND_VARIABLE || k == KIND_CLASS_REFERENCE || k == KIND_CLASS) ? CHECK_SAME_KIND_EXISTS : 0;
}

// The target must have no members: its map is replaced while the members are appended, so the
// copied positions are right only when the vector starts empty. `rebuild` ensures this by swapping
// its members out first.
void Container::copyTo(Container& target) const {
    target.memberMap = memberMap;
    target.members.insert(target.members.count, members.data, members.count);
}

void Container::recheckMembers(const ObjectHandle<IRObject>& classHandle, CompileContext* context) {
    rebuild(classHandle, context, nullptr);
}

void Container::rebuildWithBase(const ObjectHandle<IRObject>& classHandle, CompileContext* context,
                                const Container& baseTable) {
    rebuild(classHandle, context, &baseTable);
}

// Empties the table and adds the old members again, so that the checks of `addMember` run against
// the present state of the classes.
void Container::rebuild(const ObjectHandle<IRObject>& classHandle, CompileContext* context, const Container* baseTable) {
    nystl::nyvector<ObjectHandle<IRObject>> old;
    old.swap(members);
    memberMap.clear();
    uint64_t start = 0;
    if (baseTable) {
        baseTable->copyTo(*this);
        // The slots below `start` come from the base table as it is now, and only later old
        // entries are added again. With 4 base members and 7 old entries, entries 4, 5 and 6 go
        // through `addMember`.
        start = baseTable->members.count;
    }
    for (uint64_t i = start; i < old.count; ++i) {
        ObjectHandle<IRObject> m = old.data[i];
        nystl::nystring name = m.empty() ? nystl::nystring() : nystl::nystring(m->name());
        OperandSlot added = addMember(name, m);
        if (!isRefusal(added)) continue;

        AstNode node = m.empty() ? AstNode() : m->declarationNode();
        nystl::nystring message;
        if (classHandle.empty() || !classHandle->isKind(KIND_CLASS)) {
            message = (!m.empty() && m->overrideFlag()) ? "该方法不是一个有效的类成员方法" : "相同命名的对象已存在";
        } else {
            // A refusal carries its check code in the operand's value.
            message = checkCodeMessage(int32_t(added.value));
            // The lookup leaves the members of that name in the context's result list. Taking them
            // out straight away keeps them from being mistaken for results of the code being
            // compiled, and the refused member joins them as a further candidate for the message.
            classHandle->findOwnMembers(context, ObjectHandle<IRObject>(), nullptr, 3, 0, name, node);
            IRResultVector candidates;
            ModelContext::takeResults(context, candidates);
            candidates.push_back(IRResult(m));
            ModelContext::diagMethodNotFound(candidates, message);
        }
        ModelContext::reportError(context, message.c_str(), node);
        // Stops at the first refusal, so one rebuild reports at most one error, and the remaining
        // old members are not added again.
        break;
    }
    old.forget_or_clear();
}

// ---- scopes and lookup ----------------------------------------------------------------

void Container::truncateTo(uint64_t n) {
    // Takes names away from the newest members until the map is back to `n`; the vector keeps its
    // length, so positions already handed out stay valid. With a total of 5 and `n` 3, the last
    // two members still flagged as named lose their names. Clearing the flag keeps a later call
    // from counting them again.
    if (n > memberMap.total) return;
    uint64_t k = memberMap.total - n;
    for (uint64_t i = members.count; i > 0 && k > 0; --i) {
        IRObject* m = members.data[i - 1].get();
        if (!m || !m->namedInScope) continue;
        memberMap.erase(m->name());
        m->namedInScope = 0;
        --k;
    }
}

bool Container::collectCompletions(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                                   const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                                   const nystl::nystring& name, const AstNode& node) {
    // The answer covers the context's whole result list, so results that were there before the
    // call also make it true.
    addNamed(context, objectHandle, objectOperand, flags, classNumber, name, node);
    return ModelContext::resultCount(context) != 0;
}

void Container::addNamedFrom(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                             const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                             const nystl::nystring& name, const AstNode& node) {
    // The marker is tested before the language service is asked for its
    // sink, and what is found is added out of line.
    if (isCompletionRequest(name)) {
        // The name is the marker followed by the typed prefix; `sizeof` counts the terminating
        // zero, hence the minus one.
        const uint64_t markerLength = sizeof kCompletionMarker - 1;
        if (IntelliSenseResults* sink = ModelContext::completionResults(context)) {
            const char* prefix = name.data + markerLength;
            uint64_t prefixLength = std::strlen(prefix);
            for (MemberTableNode* item = memberMap.first(); item; item = MemberTable::next(item)) {
                const nystl::nystring& key = item->element.name;
                // The length is compared first so that `memcmp` stays inside the key. An empty
                // prefix matches every name.
                if (key.length < prefixLength || std::memcmp(key.data, prefix, prefixLength) != 0) continue;
                forEachPosition(item, [&](uint64_t p) {
                    if (p >= members.count || members.data[p].empty()) return false;
                    if (!isConstructorFunction(members.data[p].get())) sink->add(members.data[p]);
                    return false;
                });
            }
        }
    }
    // The lookup by the full name also runs after a completion pass. `may_hold` lets a name the
    // table cannot contain skip the search.
    if (!memberMap.may_hold(name)) return;
    if (const MemberTableNode* item = memberMap.find(name))
        addFound(item, context, objectHandle, objectOperand, flags, classNumber, node);
}

[[gnu::noinline]] void Container::addFound(const MemberTableNode* item, CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                         const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber, const AstNode& node) {
    // Only an access through an object makes an instruction, and only an
    // instruction takes the owner of the current scope.
    const bool makesInstruction =
        (flags & 4) && (tableKind == TABLE_CLASS_POINTERS || tableKind == TABLE_INSTANCE_FIELDS ||
                        tableKind == TABLE_INSTANCE_METHODS);
    const ObjectHandle<IRObject> noOwner;
    forEachPosition(item, [&](uint64_t p) {
        if (p >= members.count) return false;
        // Nothing below adds to or removes from this table.
        const ObjectHandle<IRObject>& member = members.data[p];
        if (!acceptsMember(member)) return false;
        auto fill = [&](IRResult& found) {
            found.node = node;
            if (makesInstruction)
                addMemberAccess(found, objectHandle, objectOperand, flags, classNumber, p,
                                ModelContext::currentScopeOwner(context), node);
            else
                addMemberAccess(found, objectHandle, objectOperand, flags, classNumber, p, noOwner, node);
        };
        // Filled where it stays in the context's list (the access adds no
        // result of its own, and nothing it reads lies in that list).
        if (IRResult* in = ModelContext::newResult(context)) {
            // The object must be set before `fill`, because the heap case of `addMemberAccess`
            // builds its operand from `result.object`.
            in->object = member;
            fill(*in);
            return false;
        }
        // Without a slot in the context's list the result is built locally and moved in
        // afterwards.
        IRResult found(member);
        fill(found);
        ModelContext::addResult(context, std::move(found));
        return false;
    });
}

void Container::addMemberAccess(IRResult& result, const ObjectHandle<IRObject>& objectHandle,
                                const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber, uint64_t position,
                                const ObjectHandle<IRObject>& ownerHandle, const AstNode& node) {
    int64_t level = int64_t(classNumber);
    // Packs the class number into the upper 32 bits and the position into the lower: class 2 and
    // position 5 give 0x0000000200000005. The position must therefore fit in 32 bits.
    int64_t value = int64_t((uint64_t(level) << 32) | position);
    switch (tableKind) {
        case TABLE_SCOPE:
        case TABLE_CAPTURED:
            result.setOperand(makeAccessOperand(objectHandle, value));
            return;
        case TABLE_CLASS_POINTERS:
        case TABLE_INSTANCE_FIELDS:
        case TABLE_INSTANCE_METHODS: {
            // Without bit 4 the caller gets only the packed value, and no instruction is made.
            if (!(flags & 4)) {
                result.setOperand(makeAccessOperand(objectHandle, value));
                return;
            }
            // Made where it stays: a third operand lives outside the
            // instruction, and a template would allocate it twice.
            qvircode* access = new qvircode(3);
            access->opcode = tableKind == TABLE_INSTANCE_FIELDS ? OP_MEMBER
                             : tableKind == TABLE_CLASS_POINTERS ? 43
                                                                  : OP_METHOD;
            // An operand given for the object takes precedence; otherwise the instruction refers
            // to the object handle itself.
            if (objectOperand) access->operand(0) = *objectOperand;
            else access->operand(0).initFunctionRef(ObjectHandle<qvircode>(objectHandle), 0);
            access->operand(1).initValue(level, OPK_LONG);
            access->operand(2).initValue(value, OPK_LONG);
            result.emitFilled(access, ownerHandle, node);
            // From here on the result stands for the value the instruction yields, so its operand
            // is a register and no longer the packed member number.
            result.setOperand(OperandSlot::immediate(0, OPK_REGISTER));
            return;
        }
        case TABLE_HEAP: {
            OperandSlot ref;
            ref.initFunctionRef(ObjectHandle<qvircode>(result.object), 0);
            result.setOperand(ref);
            return;
        }
        default: {
            // An empty slot or a position past the end leaves the result's operand as it was.
            if (position >= members.count || members.data[position].empty()) return;
            IRObject* member = members.data[position].get();
            // A member with this opcode stands for something else: the result takes over its
            // operand 0 in place of a reference to the member.
            if (member->opcode == OP_JMP) {
                result.setOperand(member->operand(0));
            } else {
                OperandSlot ref;
                ref.initFunctionRef(ObjectHandle<qvircode>(members.data[position]), 0);
                result.setOperand(ref);
            }
            return;
        }
    }
}

// ---- language service and class support ----------------------------------------------

bool Container::addAllTo(IntelliSenseResults* results) {
    if (!results) return true;
    for (uint64_t i = 0; i < members.count; ++i)
        if (!members.data[i].empty()) results->add(members.data[i]);
    return true;
}

bool Container::findByName(IntelliSenseResults* results, const nystl::nystring& name) {
    // The stamp lets each pass search this table once. It is set before the descent into the
    // members, so a member whose own search leads back here ends the recursion. A null `results`
    // ends the search at once.
    if (!results || passStamp == results->passStamp) return true;
    passStamp = results->passStamp;
    for (uint64_t i = 0; i < members.count; ++i) {
        ObjectHandle<IRObject> m = members.data[i];
        if (m.empty()) continue;
        // A member that matches is added but not searched further; only the others are asked for
        // matches inside them.
        if (sameText(m->name(), name)) results->add(m);
        else m->collectNamed(results, name);
    }
    return true;
}

bool Container::collectAbstractMethods(ObjectHandleVector& handles) {
    for (uint64_t i = 0; i < members.count; ++i)
        if (!members.data[i].empty() && members.data[i]->isAbstract()) handles.push_back(members.data[i]);
    // True also when `handles` already held methods before the call.
    return handles.count != 0;
}

// ---- image -------------------------------------------------------------------------------

uint64_t Container::imageSize() const {
    // Must agree with the steps taken in `writeMembers` and `writeEntries`. Two ordinary members
    // and one native function give the header plus two kTableEntrySize plus one kNativeEntrySize.
    uint64_t size = kEntryTableHeaderSize + kTableEntrySize * members.count;
    for (uint64_t i = 0; i < members.count; ++i)
        if (isNativeEntry(members.data[i].get())) size += kNativeEntrySize - kTableEntrySize;
    return size;
}

// Writes nothing: it walks the entries as `writeEntries` will and gives the members their image
// offsets. The 32 added to `q` skips the entry's head, so an offset points at the member's
// payload. The answer is the position just after the table.
uint64_t Container::writeMembers(CompileContext* context, uint64_t position) {
    uint64_t q = position + kEntryTableHeaderSize;
    for (uint64_t i = 0; i < members.count; ++i) {
        IRObject* m = members.data[i].get();
        int32_t k = m ? m->kind() : 0;
        if (k == KIND_VARIABLE || k == KIND_CLASS_REFERENCE) {
            // A static field keeps the offset it already has, since its entry only holds the
            // distance to storage lying elsewhere.
            if (tableKind != TABLE_STATIC_FIELDS) m->assignImageOffset(context, q + 32);
            q += kTableEntrySize;
        } else if (k == KIND_FUNCTION) {
            m->assignImageOffset(context, q + 32);
            q += isNativeEntry(m) ? kNativeEntrySize : kTableEntrySize;
        } else {
            q += kTableEntrySize;
        }
    }
    return q;
}

bool Container::checkMembers(CompileContext* context) {
    // Every member is resolved even after one has answered false, so a single call makes all the
    // progress it can.
    bool settled = true;
    for (uint64_t i = 0; i < members.count; ++i)
        if (!members.data[i].empty() && !members.data[i]->resolveOperands(context)) settled = false;
    return settled;
}

uint64_t Container::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    // These two words are the header that kEntryTableHeaderSize steps over, so the entry positions
    // passed on are right only while the sizes agree.
    uint64_t written = writeU32(stream, tableKind);
    written += writeU32(stream, uint32_t(members.count));
    return written + writeEntries(context, stream, position + kEntryTableHeaderSize);
}

uint64_t Container::writeEntries(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    StringPool* pool = ModelContext::stringPool(context);
    int64_t poolBase = ModelContext::stringPoolPosition(context) + 12;
    uint64_t e = position;
    uint64_t total = 0;
    for (uint64_t i = 0; i < members.count; ++i) {
        IRObject* m = members.data[i].get();
        // An empty slot still writes a full entry of zeros, because members are addressed by
        // position and later ones must not move up.
        if (!m) {
            total += writeZeros(stream, kTableEntrySize);
            e += kTableEntrySize;
            continue;
        }
        int32_t type = m->builtinLibraryClass ? 32 : m->kind();
        // Has to run before `fullName` is read below, so that the path written is the current one.
        m->rebuildFullName();
        uint64_t w = writeU32(stream, uint32_t(type));
        const nystl::nystring& name = m->name();
        uint64_t o = pool ? pool->add(name) : 0;
        // Text offsets count from the field that holds them. The name's field follows the 4-byte
        // type, at `e + 4`; the path's follows 4 + 8 + 4 bytes, at `e + 16`. With `poolBase` 1000,
        // `o` 20 and `e` 100, the name field holds 1020 - 104 = 916.
        w += writeU64(stream, uint64_t(poolBase + int64_t(o) - int64_t(e + 4)));
        w += writeU32(stream, uint32_t(name.length));
        const nystl::nystring& path = m->fullName();
        o = pool ? pool->add(path) : 0;
        w += writeU64(stream, uint64_t(poolBase + int64_t(o) - int64_t(e + 16)));
        w += writeU32(stream, uint32_t(path.length));
        w += writeU32(stream, 0);

        // The head is 4 + 8 + 4 + 8 + 4 + 4 = 32 bytes, so the payload starts here. Distances in
        // the payload count from this position.
        int64_t slot = int64_t(e + 32);
        uint64_t entrySize = kTableEntrySize;
        switch (type) {
            case KIND_VARIABLE:
                // A static field stores the distance to its storage, so offset 500 seen from slot
                // 300 gives 200. Fields of other tables store their storage word unchanged.
                w += writeU64(stream, tableKind == TABLE_STATIC_FIELDS ? uint64_t(m->imageOffset() - slot) : m->storageWord);
                w += writeZeros(stream, 24);
                break;
            case KIND_FUNCTION: {
                // The function writes its own payload. An ordinary one is padded to 32 bytes,
                // while a native one has a larger entry and gets no padding.
                uint64_t own = m->writeImage(context, stream, uint64_t(slot));
                w += own;
                if (isNativeEntry(m)) entrySize = kNativeEntrySize;
                else if (own < 32) w += writeZeros(stream, 32 - own);
                break;
            }
            case KIND_CLASS:
                w += writeU64(stream, uint64_t(m->recordImagePosition() - slot));
                w += writeZeros(stream, 24);
                break;
            case 32:
                // The id goes through a signed 32-bit value, so a negative id stays negative in
                // the 64-bit field.
                w += writeU64(stream, uint64_t(int64_t(int32_t(m->builtinClassId()))));
                w += writeZeros(stream, 24);
                break;
            default:
                w += writeZeros(stream, 32);
                break;
        }
        total += w;
        // The position advances by the nominal entry size while `total` counts the bytes written.
        // Both must come out equal for every entry, or the distances in the later entries would be
        // off.
        e += entrySize;
    }
    return total;
}
