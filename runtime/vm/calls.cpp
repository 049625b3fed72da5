// Calls, frames and native calls: the return stack and entry markers of
// nested runs, invocation of program code from natives, built-in natives and
// native module functions, the this stack and object construction.
#include "classtables.h"
#include "context.h"
#include "handlertable.h"
#include "instance.h"
#include "nativecallpath.h"
#include "object.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

NativeModuleCall nativeModuleCall = {nullptr, nullptr, nullptr};

void Context::pushFrame(int32_t argc) { frameStack->pushFrame(uint64_t(int64_t(argc))); }

void Context::pushCallFrame() {
    returnStack.push(uint64_t(pc + instructionLength));
    markerStack.push(entryMarker);
    entryMarker = returnStack.count;
}

bool Context::pushReturnAddress() {
    if (returnStack.count >= RETURN_STACK_LIMIT) {
        raiseStackOverflow();
        return false;
    }
    returnStack.push(uint64_t(pc + instructionLength));
    return true;
}

bool Context::returnToCaller() {
    if (returnStack.count > entryMarker) {
        pc = int64_t(returnStack.items[--returnStack.count]);
        return true;
    }
    if (markerStack.count) {
        entryMarker = markerStack.items[--markerStack.count];
        if (returnStack.count) --returnStack.count;
    }
    return false;
}

int32_t Context::invoke(void* target, int32_t argc, ValueSlot& result) {
    if (unwinding) return RUN_EXCEPTION;
    int64_t savedPc = pc;
    int32_t savedLength = instructionLength;
    ValueSlot savedException;
    savedException.moveFrom(pendingException);
    ValueSlot saved[5];
    for (int i = 0; i < 5; ++i) saved[i].moveFrom(registers[i]);
    // A lent Context that never ran anything takes its base from the target.
    if (code == nullptr) setCodeFor(static_cast<uint8_t*>(target));
    pushCallFrame();
    pushFrame(argc);
    pc = int64_t(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(code));
    instructionLength = 0;
    ++nativeDepth;
    run();
    --nativeDepth;
    if (unwinding) {
        int32_t answer = throwPending();
        // 1: the exception goes on outward.  2: caught at this very level
        // (only when invoke itself was called outside any native): pc is at
        // the catch and stays there.
        savedException.clear();
        for (ValueSlot& s : saved) s.clear();
        return answer == 1 ? RUN_EXCEPTION : 0;
    }
    pc = savedPc;
    instructionLength = savedLength;
    pendingException.moveFrom(savedException);
    result.assign(registers[0]);
    for (int i = 0; i < 5; ++i) registers[i].moveFrom(saved[i]);
    return 0;
}

int32_t Context::invokeWithThis(ValueSlot& self, void* target, int32_t argc, ValueSlot& result) {
    if (target == nullptr) return 0;
    thisStack.push(currentObject);
    PendingRelease none;
    currentObject.forget(none);
    currentObject.assign(self);
    int32_t r = invoke(target, argc, result);
    currentObject.moveFrom(thisStack.top());
    --thisStack.count;
    return r;
}

int32_t Context::invokeVirtual(ValueSlot& value, int32_t index, int32_t argc, ValueSlot& result) {
    void* target = value.instanceMethod(0, index);
    return invokeWithThis(value, target, argc, result);
}

bool Context::invokeContained(ValueSlot& value, int32_t index, int32_t argc, ValueSlot& result) {
    const int16_t savedDepth = containedDepth;
    const int64_t savedPc = pc;
    const int32_t savedLength = instructionLength;
    ValueSlot saved[5];
    for (int i = 0; i < 5; ++i) saved[i].assign(registers[i]);
    // The thread's stacks as they are now, restored like a catch restores
    // its region's when the call fails.
    HandlerTable before;
    before.saveState(this);
    const uint64_t markers = markerStack.count;
    HandlerTable* const savedActive = activeHandlers;
    // Runs nest far less deeply than this before the stack runs out.
    containedDepth = int16_t(nativeDepth < 32766 ? nativeDepth + 1 : 32767);
    invokeVirtual(value, index, argc, result);
    const bool failed = unwinding;
    if (failed) {
        unwinding = false;
        pendingException.clear();
        dropKeptReport();
        activeHandlers = &before;
        unwindToHandler();
        activeHandlers = savedActive;
        while (register4Stack.count > before.register4Slots) {
            register4Stack.top().clear();
            --register4Stack.count;
        }
        markerStack.count = markers;
        pc = savedPc;
        instructionLength = savedLength;
        for (int i = 0; i < 5; ++i) registers[i].moveFrom(saved[i]);
        result.clear();
    }
    before.clear();
    containedDepth = savedDepth;
    return !failed;
}

void Context::callNative() { callNativeRecord(this, code + pc); }

void Context::releaseArgumentsAfterRaise(ValueSlot* args, int32_t argc) {
    ValueSlot raised;
    raised.moveFrom(pendingException);
    unwinding = false;
    for (int32_t i = 0; i < argc; ++i) args[i].clear();
    // Whatever a finalizer raised gives way to the first exception.
    pendingException.clear();
    pendingException.moveFrom(raised);
    unwinding = true;
}

namespace {

// A module function's integer-class result into register 0 by the result
// code.  Codes that store nothing empty the register, so that no result is
// ever the previous call's value.
void storeModuleResult(ValueSlot& r0, uint8_t resultType, int64_t v) {
    switch (resultType) {
        case VT_BYTE: r0.setByte(v); break;
        case VT_CHAR: r0.setChar(v); break;
        case VT_SHORT: r0.setShort(v); break;
        case VT_INT: r0.setInt(v); break;
        case VT_LONG:
        case VT_POINTER: r0.setLong(v); break;
        case VT_BOOL: r0.setBool(v & 1); break;
        case VT_STRING:
            if (v == 0) {
                r0.clear();
            } else {
                const char* text = reinterpret_cast<const char*>(uintptr_t(v));
                r0.setString(text, std::strlen(text));
            }
            break;
        case VT_OBJECT: {
            // Only a live handle of the module pool is read; a freed or
            // foreign pointer is not looked at.
            void* handle = reinterpret_cast<void*>(uintptr_t(v));
            if (v == 0 || nativeModuleCall.releaseHandle == nullptr || !nativeModuleCall.releaseHandle(handle, r0))
                r0.clear();
            break;
        }
        default: r0.clear(); break;
    }
}

}  // namespace

void Context::callModuleFunction() {
    int64_t offset = operandValue(0);
    if (offset == 0 || nativeModuleCall.integer == nullptr) {
        raiseIllegalArgumentText("Unable to locate method");
        return;
    }
    uint8_t* function = code + pc + offset + 16;
    const uint8_t* descriptor = code + pc + 16;
    // Foreign code trusts its argument count: a frame that does not match
    // the declaration, or more arguments than any shape takes, calls nothing.
    uint64_t count = frameStack->count, base = frameStack->frameBase;
    if (count - base != descriptor[1] || count - base > uint64_t(NATIVE_CALL_MAX_ARGUMENTS)) {
        raiseIllegalArgumentText("Unable to call method");
        return;
    }
    int64_t savedPc = pc;
    int32_t savedLength = instructionLength;
    instructionLength = 0;
    pc = int64_t(reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(code));
    if (!pushReturnAddress()) {
        if (!unwinding) {
            pc = savedPc;
            instructionLength = savedLength;
        }
        return;
    }
    int32_t argc = int32_t(count - base);
    ValueSlot* first = count > base ? &frameStack->slots[base] : nullptr;
    uint8_t convention = descriptor[0], resultType = descriptor[2];
    const uint8_t* signature = descriptor + 3;
    ValueSlot& r0 = registers[0];
    bool refused = false;
    if (resultType == VT_DOUBLE) {
        double v = nativeModuleCall.real(convention, function, argc, signature, first, &refused);
        if (!refused) r0.setDouble(v);
    } else {
        int64_t v = nativeModuleCall.integer(convention, function, argc, signature, first, &refused);
        if (!refused) storeModuleResult(r0, resultType, v);
    }
    --returnStack.count;
    pc = savedPc;
    instructionLength = savedLength;
    if (refused) raiseIllegalArgumentText("Unable to call method");
}

void Context::pushThis() {
    ValueSlot t;
    readOperand(0, t);
    if (t.kind() == VT_VOID) {
        raiseNullPointer();
        return;
    }
    thisStack.push(currentObject);
    PendingRelease none;
    currentObject.forget(none);
    currentObject.moveFrom(t);
}

namespace {

// A register restored from a save, or popped into: a scalar over a scalar has
// no reference to count and no lock to take, so it is stored as assign()
// would store it (the register takes the kind, the payload cut to the kind's
// width) without the detour.  False, with nothing done, in any other case.
// Every call with arguments brackets them with a save and a restore of the
// registers, which makes this the common case.
bool storeScalarInRegister(ValueSlot& r, const ValueSlot& from) {
    const uint8_t k = from.kind();
    if (k >= VT_STRING || r.kind() >= VT_STRING || from.isShared() || r.isShared()) return false;
    uint64_t v = from.payload;
    if (k == VT_BYTE) v = uint8_t(v);
    else if (k == VT_CHAR || k == VT_SHORT) v = uint16_t(v);
    else if (k == VT_INT) v = uint32_t(v);
    r.setKind(k);
    r.payload = v;
    return true;
}

}  // namespace

bool Context::newObject(ValueSlot& destination) {
    int64_t v = operandValue(0);
    int32_t level = int32_t(uint64_t(v) >> 32), index = int32_t(uint32_t(uint64_t(v)));
    ValueSlot* cls = nullptr;
    switch (operandKind(0)) {
        case OPK_STACK: cls = frameSlotAt(int32_t(v)); break;
        case OPK_CLOSURE: cls = currentObject.capturedRef(level, index); break;
        case OPK_CLASS_PTR: cls = currentObject.anonymousFieldRef(level, index); break;
        case OPK_OBJECT_PTR: cls = currentObject.fieldRef(level, index); break;
        case OPK_OFFSET: cls = reinterpret_cast<ValueSlot*>(code + pc + instructionLength + v); break;
        case OPK_REGISTER: cls = &registers[int32_t(v)]; break;
        case OPK_SYSCLASS: cls = globalSlot(uint32_t(int32_t(v))); break;
        default: return false;
    }
    Object* o = cls ? cls->asObject() : nullptr;
    if (o == nullptr) return false;
    ValueSlot made;
    o->newInstance(this, made);
    moveIntoSlot(destination, made);
    return true;
}

ValueSlot* Context::frameSlot(int32_t n, int32_t depth) {
    if (n < 0 || depth < 0) return nullptr;
    if (depth == 0) {
        if (frameStack->frame == frameStack->kept && frameStack->kept) {
            // A kept frame: its own slots, then what it pushed above them.
            if (uint32_t(n) < frameStack->keptCount) return &frameStack->kept[n];
            return uint32_t(n) < frameStack->count ? &frameStack->slots[n] : nullptr;
        }
        uint64_t base = frameStack->frameBase;
        if (uint64_t(n) >= frameStack->count - base) return nullptr;
        return &frameStack->frame[n];
    }
    if (uint32_t(depth) > frameStack->savedCount) return nullptr;
    if (uint32_t(depth) == frameStack->savedCount) return nullptr;
    uint64_t base = frameStack->savedBases[frameStack->savedCount - uint32_t(depth)];
    if (base + uint64_t(n) >= frameStack->count) return nullptr;
    return &frameStack->slots[base + uint64_t(n)];
}

namespace {

// The object reference on top of a thread's own stack (a root reference,
// counted, unshared) handed to a register that holds a scalar, nothing or an
// object reference of its own: the count goes with it, so nothing is added
// or dropped for it.  The slot leaves the stack before the register's old
// reference goes (as assign() lets it go, once the new one is in place), so
// whatever runs as that one goes finds the stack without it.  False, with
// nothing done, in any other case.
bool moveReferenceIntoRegister(ValueSlot& r, Closesure* stack) {
    if (stack->count <= stack->floor()) return false;
    ValueSlot& from = stack->slots[stack->count - 1];
    if (from.flags != VT_OBJECT || from.owner != nullptr || !stack->rootSlots || stack->shared || r.owner != nullptr)
        return false;
    const uint8_t f = r.flags;
    if (f != VT_OBJECT && (f & (ValueSlot::SHARED | 0x08)) != 0) return false;
    PendingRelease old;
    if (f == VT_OBJECT) old = PendingRelease{r.payload, nullptr, VT_OBJECT};
    r.payload = from.payload;
    r.length = from.length;
    r.flags = VT_OBJECT;
    --stack->count;
    old.run();
    return true;
}

}  // namespace

void Context::popToOperand(int n) {
    Closesure* fs = frameStack;
    if (fs->count <= fs->frameBase) return;  // nothing of this frame to pop
    if (operandKind(n) == OPK_REGISTER) {
        ValueSlot& r = registers[operandValue(n)];
        if (storeScalarInRegister(r, fs->slots[fs->count - 1])) {
            --fs->count;
            return;
        }
        if (moveReferenceIntoRegister(r, fs)) return;
    }
    ValueSlot t;
    t.assign(fs->slots[fs->count - 1]);
    fs->truncate(fs->count - 1);
    writeOperand(n, t);
    t.clear();
}

void Context::popRegisters() {
    Closesure* rs = registerSave;
    for (int i = 4; i >= 0 && rs->count > 0; --i) {
        ValueSlot& saved = rs->slots[rs->count - 1];
        if (storeScalarInRegister(registers[i], saved)) {
            --rs->count;  // a scalar slot has nothing to clear
            continue;
        }
        if (moveReferenceIntoRegister(registers[i], rs)) continue;
        registers[i].assign(saved);
        rs->truncate(rs->count - 1);
    }
}

}  // namespace quarnvm
