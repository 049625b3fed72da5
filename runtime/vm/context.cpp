#include "context.h"

#include <cstdio>
#include <new>

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "array.h"
#include "classtables.h"
#include "consoleprint.h"
#include "debughooks.h"
#include "debuginfo.h"
#include "handlertable.h"
#include "instance.h"
#include "monitor.h"
#include "nystring.h"
#include "object.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {
// Only one report per thread: a crash handler that raises again with no
// region to catch it ends the process without starting a second report.
thread_local bool reportInProgress = false;

// Program code called from natives: the arguments are on the frame stack.
void invokeEntry(Context* ctx, ValueSlot& self, void* method, int32_t argc, ValueSlot& result) {
    ctx->invokeWithThis(self, method, argc, result);
}
}  // namespace

void (*Context::invokeProgramCode)(Context*, ValueSlot&, void*, int32_t, ValueSlot&) = invokeEntry;

const uint32_t staticExceptionWord = OP_EXCEPTION;

// ---- life ----------------------------------------------------------------------------------------------------

Context::Context() {
    exactType = EXACT_TYPE;
#ifdef QUARN_DEBUG_SUPPORT
    sem_init(&registration, 0, 1);
#endif
}

Context::~Context() {
    delete keptReport;  // normally dropped already, with the other references
    handlerStack.release();
    escapedFrames.release();
    returnStack.release();
    markerStack.release();
    thisStack.release();
    reasonStack.release();
    register4Stack.release();
    monitorStack.release();
    std::free(static_cast<void*>(loops));
#ifdef QUARN_DEBUG_SUPPORT
    sem_destroy(&registration);
#endif
}

CountedLoopState& Context::pushLoop() {
    if (loopCount == loopCapacity) {
        uint32_t n = loopCapacity * 2 + 1;
        auto* grown = static_cast<CountedLoopState*>(std::realloc(static_cast<void*>(loops), n * sizeof(CountedLoopState)));
        if (grown == nullptr) std::abort();
        loops = grown;
        loopCapacity = n;
    }
    CountedLoopState* s = &loops[loopCount++];
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    return *s;
}

void Context::popLoop() {
    CountedLoopState& s = loops[--loopCount];
    s.limit.clear();
    --nativeDepth;
}

namespace {

Closesure* ownedFrameStack(VMRuntime* rt, Context* owner) {
    Closesure* fs = rt->newClosure();
    if (fs == nullptr) return nullptr;
    gcObject::addReference(fs, owner, nullptr);
    fs->dropRootReference();
    fs->rootSlots = true;  // its slots hold root references (see Closesure)
    fs->growSlots(100);
    return fs;
}

}  // namespace

void Context::bindRuntime(VMRuntime* rt) {
    runtime = rt;
#ifdef QUARN_DEBUG_SUPPORT
    kind = GC_KIND_CONTEXT;
#endif
    threadId = currentThreadKey();
    installFieldArithmetic();
    pendingHandlers = HandlerTable::create();
    frameStack = ownedFrameStack(rt, this);
    registerSave = ownedFrameStack(rt, this);
}

void Context::recycle(VMRuntime* rt) { rt->freeContext(this); }

void Context::clearReferences() {
    if (frameStack) gcObject::removeReference(frameStack, this);
    if (registerSave) gcObject::removeReference(registerSave, this);
    frameStack = registerSave = nullptr;
    for (uint64_t i = 0; i < escapedFrames.count; ++i) gcObject::removeReference(escapedFrames.items[i], this);
    escapedFrames.count = 0;
    HandlerTable::destroy(pendingHandlers);
    HandlerTable::destroy(activeHandlers);
    pendingHandlers = activeHandlers = nullptr;
    for (uint64_t i = 0; i < handlerStack.count; ++i) HandlerTable::destroy(handlerStack.items[i]);
    handlerStack.count = 0;
    thisStack.clearAll();
    register4Stack.clearAll();
    while (loopCount) loops[--loopCount].limit.clear();
    for (ValueSlot& r : registers) r.clear();
    currentObject.clear();
    pendingException.clear();
    dropKeptReport();
    reasonStack.release();
}

void Context::setCode(uint8_t* base, int32_t length) {
    code = base;
    codeLength = length;
}

void Context::setCodeFor(uint8_t* target) {
    const CodeMap* map = runtime != nullptr ? &runtime->codeMap : nullptr;
    if (map != nullptr && map->known() && target >= map->code &&
        (target < map->code + map->size || map->isEntry(target)))
        setCode(const_cast<uint8_t*>(map->code), 0);
    else
        setCode(target, 0);
    pc = int64_t(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(code));
}


void Context::setCurrentObject(const ValueSlot& value) { currentObject.assign(value); }

namespace {
// Copies the value's bits when neither slot holds a counted value (no
// reference to take or drop, no lock): answers false, with nothing done,
// otherwise.
inline bool copyUncounted(ValueSlot& to, const ValueSlot& from) {
    constexpr uint8_t counted = ValueSlot::SHARED | VT_STRING;
    static_assert(VT_STRING == 8, "every counted kind has bit 3 set");
    if ((to.flags | from.flags) & counted) return false;
    to.payload = from.payload;
    to.length = from.length;
    to.flags = from.flags;
    return true;
}

// to.assign(from) for the copies of the current object a try region keeps:
// with no counted value on either side (no current object, as in a static
// function) the bits are copied; the same object on both sides needs
// nothing; anything else is the general assignment.
inline void assignCurrentObject(ValueSlot& to, const ValueSlot& from) {
    if (copyUncounted(to, from)) return;
    if (to.flags == VT_OBJECT && from.flags == VT_OBJECT && to.payload == from.payload) return;
    to.assign(from);
}

// A borrowed current object (a call's receiver that the caller's local
// keeps alive until the call ends) as a region's table keeps it: borrowed
// too, with no count taken, over a copy that holds nothing counted.  Every
// region the call enters is left before the call ends, by its end or by
// the unwinding that passes it.  Anything else as assignCurrentObject.
inline void keepCurrentObject(ValueSlot& kept, const ValueSlot& current) {
    if (current.flags == (VT_OBJECT | ValueSlot::BORROWED) && (kept.flags & (ValueSlot::SHARED | VT_STRING)) == 0) {
        kept.payload = current.payload;
        kept.length = current.length;
        kept.flags = current.flags;
        return;
    }
    assignCurrentObject(kept, current);
}

// pending.assign(thrown) for the usual throw: an object reference (counted
// or borrowed) in an unshared slot, over an unshared pending exception that
// holds nothing or an object of no owner.  The new one takes a root
// reference, and the old one's goes once it is in place, as the general
// assignment orders them (the same object thrown again stays alive).  False,
// nothing changed, for anything else.
inline bool takeThrownObject(ValueSlot& pending, const ValueSlot& thrown) {
    const uint8_t tf = thrown.flags, pf = pending.flags;
    const uint8_t pk = pf & ValueSlot::KIND_MASK;
    if ((tf & (ValueSlot::KIND_MASK | ValueSlot::SHARED)) != VT_OBJECT || thrown.payload == 0 ||
        (pf & ValueSlot::SHARED) != 0 || (pk != VT_VOID && pk != VT_OBJECT) || pending.owner != nullptr)
        return false;
    gcObject* old = pk == VT_OBJECT && (pf & ValueSlot::BORROWED) == 0 ? pending.object() : nullptr;
    auto* object = reinterpret_cast<gcObject*>(uintptr_t(thrown.payload));
    object->addRootReference();
    pending.payload = thrown.payload;
    pending.flags = VT_OBJECT;
    if (old != nullptr) old->dropRootReference();
    return true;
}
}  // namespace

// ---- raising -------------------------------------------------------------------------------------------------

void Context::raise(Class* exceptionClass, const char* text) {
    if (exceptionClass == nullptr) return;
    ValueSlot made;
    if (!exceptionClass->newInstance(this, made)) return;
    if (text) {
        ValueSlot message;
        message.setString(text, std::strlen(text));
        if (ValueSlot* field = made.fieldRef(0, 0)) field->assign(message);
        message.clear();
    }
    // The allocation's root reference passes to pendingException.
    PendingRelease old;
    pendingException.takeOut(old);
    pendingException.copyShallow(made);
    old.run();
    throwValue(pendingException);
}

void Context::raiseClassCast() { raise(keptClass(KEPT_CLASS_CAST), nullptr); }
void Context::raiseNullPointer() { raise(keptClass(KEPT_NULL_POINTER), nullptr); }
void Context::raiseInvalidIterator() { raise(keptClass(KEPT_INVALID_ITERATOR), nullptr); }
void Context::raiseStackOverflow() { raise(keptClass(KEPT_STACK_OVERFLOW), nullptr); }

void Context::raiseIllegalArgument(const nystl::nystring& text) { raise(keptClass(KEPT_ILLEGAL_ARGUMENT), text.c_str()); }

namespace {
// The index messages are written by hand rather than through the C
// library's formatter (a bounds error in a loop pays for its text on every
// pass); the text is exactly what "%08llX" and "%lld" would give.
char* putText(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

char* putDecimal(char* at, int64_t value) {
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    if (value < 0) *at++ = '-';
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n) *at++ = digits[--n];
    return at;
}

// At least eight upper-case hexadecimal digits, zero-padded.
char* putHex8(char* at, uint64_t value) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value);
    for (int pad = n; pad < 8; ++pad) *at++ = '0';
    while (n) *at++ = digits[--n];
    return at;
}

// The array's address, type and length as the index messages show them;
// answers the end of the text (not terminated).  Needs 126 bytes at most.
char* describeArray(char* out, Array* array, int64_t index) {
    char* at = putText(out, "object = 0x");
    at = putHex8(at, uint64_t(reinterpret_cast<uintptr_t>(array)));
    at = putText(at, " , type = ");
    at = putDecimal(at, array ? int(array->type) : 0);
    at = putText(at, ", length of array  = ");
    at = putDecimal(at, array ? int64_t(array->elementCount()) : 0);
    at = putText(at, ", access index = ");
    return putDecimal(at, index);
}
// Before start-up has made the shared instances, a fresh one serves, so the
// error is never lost.
void raisePreallocated(Context* ctx, int which, KeptClass fallback) {
    ValueSlot* exception = preallocatedException(which);
    if (exception == nullptr || exception->kind() != VT_OBJECT) {
        ctx->raise(keptClass(fallback), nullptr);
        return;
    }
    ctx->pendingException.assign(*exception);
    ctx->throwValue(ctx->pendingException);
}
}  // namespace

void Context::raiseIndexOutOfBounds(Array* array, int64_t index) {
    char message[160];
    *describeArray(message, array, index) = 0;
    raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), message);
}

void Context::raiseIndexOutOfBoundsRange(Array* array, int64_t index, int64_t length) {
    char message[200];
    char* at = describeArray(message, array, index);
    at = putText(at, ", request len = ");
    *putDecimal(at, length) = 0;
    raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), message);
}

void Context::raiseOutOfMemory() { raisePreallocated(this, 0, KEPT_OUT_OF_MEMORY); }
void Context::raiseArrayStore() { raisePreallocated(this, 2, KEPT_ARRAY_STORE); }
void Context::raiseDivByZero() { raisePreallocated(this, 1, KEPT_DIV_BY_ZERO); }

void Context::raiseIllegalArgumentText(const char* text) {
    if (text == nullptr) return;
    raise(keptClass(KEPT_ILLEGAL_ARGUMENT), text);
}

void Context::throwValue(ValueSlot& value) {
    // Only the throw that ends a finally block carries on an exception whose
    // report was kept; the same exception thrown anew is reported anew.
    if (!finallyRethrow && keptReport && keptReport->exception.asObject() == value.asObject()) dropKeptReport();
    finallyRethrow = false;
    if (&value != &pendingException && !takeThrownObject(pendingException, value)) pendingException.assign(value);
    // Outside any run (a native called directly) the exception stays
    // pending for the caller to see.
    if (activeRuns == 0) {
        unwinding = true;
        return;
    }
    throwPending();
}

// ---- dispatch ------------------------------------------------------------------------------------------------

bool Context::anyRegionCatches(bool clausesOnly) {
    Object* exception = pendingException.asObject();
    if (exception == nullptr) return false;
    if (activeHandlers && !outsideContainedRun(activeHandlers) && activeHandlers->match(exception, clausesOnly))
        return true;
    for (uint64_t i = handlerStack.count; i-- > 0;) {
        HandlerTable* t = handlerStack.items[i];
        if (t && !outsideContainedRun(t) && t->match(exception, clausesOnly)) return true;
    }
    return false;
}

bool Context::outsideContainedRun(const HandlerTable* t) const {
    return containedDepth != 0 && t != nullptr && t->nativeDepth < containedAt();
}

int32_t Context::leaveUncaught() {
    // The contained invoke asks once more after its run has ended, one
    // level further out.
    if (containedDepth == 0 || nativeDepth < containedAt() - 1) endUnhandled();
    if (containedDepth > 0) {
        containedDepth = int16_t(-containedDepth);
        if (!reportInProgress) reportUnhandled();
        // The process goes on: the report is not left to the buffer's end.
        std::fflush(stdout);
    }
    if (code + pc == reinterpret_cast<const uint8_t*>(&staticExceptionWord)) return 1;
    unwinding = true;
    instructionLength = 0;
    pc = int64_t(reinterpret_cast<uintptr_t>(&staticExceptionWord) - reinterpret_cast<uintptr_t>(code));
    return 1;
}

int32_t Context::throwPending() {
    // Caught by a clause of the innermost region of this run: no other
    // region needs asking.
    if (activeHandlers != nullptr && activeHandlers->nativeDepth == nativeDepth &&
        !outsideContainedRun(activeHandlers)) {
        Object* exception = pendingException.asObject();
        const HandlerTable::Catch* c = exception ? activeHandlers->match(exception, false) : nullptr;
        if (c != nullptr && c->cls != nullptr) {
            unwinding = false;
            uint8_t* target = c->target;
            unwindToHandler();
            instructionLength = 0;
            pc = int64_t(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(code));
            leaveTryRegion(true);
            return 2;
        }
    }
    // Nobody will catch it: the report shows the stack as the raise left it.
    // When finally blocks are still to run it is written now and printed
    // after them.
    if (!anyRegionCatches(true)) {
        if (!anyRegionCatches(false)) return leaveUncaught();
        keepUnhandledReport();
    }
    for (;;) {
        if (activeHandlers == nullptr || outsideContainedRun(activeHandlers)) return leaveUncaught();
        if (activeHandlers->nativeDepth != nativeDepth) {
            // The region belongs to an outer run: leave this one.  Already on
            // its way out (pc at the exception word): nothing to redo.  Only
            // the word's address is compared: while a module function runs pc
            // holds the function's address, which must not be read.
            if (code + pc == reinterpret_cast<const uint8_t*>(&staticExceptionWord)) return 1;
            unwinding = true;
            instructionLength = 0;
            pc = int64_t(reinterpret_cast<uintptr_t>(&staticExceptionWord) - reinterpret_cast<uintptr_t>(code));
            return 1;
        }
        unwinding = false;
        uint8_t* target = nullptr;
        Object* exception = pendingException.asObject();
        if (exception != nullptr && activeHandlers->findCatch(exception, &target)) {
            unwindToHandler();
            instructionLength = 0;
            pc = int64_t(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(code));
            leaveTryRegion(true);
            return 2;
        }
        // No clause of this region matches: the region is left as it was
        // entered and the enclosing one is asked, here or in a caller.
        abandonTryRegion();
    }
}

void Context::abandonTryRegion() {
    unwindToHandler();
    HandlerTable* t = activeHandlers;
    activeHandlers = handlerStack.count ? handlerStack.items[--handlerStack.count] : nullptr;
    HandlerTable::destroy(t);
    // The register 4 that the region's entry put aside comes back, as its
    // finally end would have done.
    restoreRegister4();
}

void Context::restoreRegister4() {
    if (register4Stack.count == 0) return;
    ValueSlot& saved = register4Stack.top();
    ValueSlot& r = registers[4];
    // Nothing counted on either side (the usual case: a scalar or nothing
    // put aside, a scalar or nothing in the register): a copy of the bits.
    if (!copyUncounted(r, saved)) r.moveFrom(saved);
    --register4Stack.count;
}

bool Context::hasKeptReport() {
    return keptReport != nullptr && keptReport->exception.asObject() == pendingException.asObject();
}

void Context::keepUnhandledReport() {
    if (hasKeptReport()) return;
    dropKeptReport();
    keptReport = new KeptReport;
    buildUnhandledReport(keptReport->text);
    keptReport->exception.assign(pendingException);
#ifdef QUARN_DEBUG_SUPPORT
    keptReport->raisedAt = code + pc;
#endif
}

void Context::dropKeptReport() {
    if (keptReport == nullptr) return;
    keptReport->exception.clear();
    delete keptReport;
    keptReport = nullptr;
}

namespace {

void exitAtOnce(int status) {
    std::fflush(stdout);
    _exit(status);
}

}  // namespace

void (*endProcess)(int status) = exitAtOnce;

void Context::endUnhandled() {
    if (!reportInProgress) reportUnhandled();
    endProcess(1);
    _exit(1);
}

void Context::damagedImage(const char* what) {
    nystl::nystring text;
    text.format("damaged program image: %s\n", what);
    consolePrint(text.c_str());
    endProcess(1);
    _exit(1);
}

void Context::unwindToHandler() {
    HandlerTable* t = activeHandlers;
    // The locks of the scopes left are given back first, innermost first:
    // an entry on the current object holds no reference of its own and
    // leans on the current object, which the restore below may let go.  The
    // references the other entries hold go after it, as they always did.
    for (uint64_t i = monitorStack.count; i > t->monitors; --i) unlockMonitorEntry(monitorStack.items[i - 1]);
    while (frameStack->savedCount != t->frameBases || escapedFrames.count != t->escapedFrames) {
        if (escapedFrames.count > t->escapedFrames && frameStack->savedCount <= t->frameBases) {
            Closesure* dropped = frameStack;
            frameStack = escapedFrames.items[--escapedFrames.count];
            dropped->shed();
            gcObject::removeReference(dropped, this);
        } else if (frameStack->savedCount == 0) {
            break;
        } else {
            frameStack->pop();
        }
        if (returnStack.count > entryMarker) {
            --returnStack.count;
        } else if (markerStack.count) {
            entryMarker = markerStack.items[--markerStack.count];
            if (returnStack.count) --returnStack.count;
        }
    }
    if (frameStack->count > t->frameSlots) frameStack->truncate(t->frameSlots);
    while (thisStack.count > t->thisCount) {
        currentObject.moveFrom(thisStack.top());
        --thisStack.count;
    }
    if (registerSave->count > t->registerSaveSlots) registerSave->truncate(t->registerSaveSlots);
    while (monitorStack.count > t->monitors) {
        const MonitorEntry e = monitorStack.items[--monitorStack.count];
        if (e.object != nullptr && e.counted) dropEntryReference(this, e.object);
    }
    // A catch or finally body left by an exception never reached its setef:
    // the reasons and saved registers 4 it still held go, and the region's
    // own saved register 4 stays for its finally end.
    if (reasonStack.count > t->reasons) reasonStack.count = t->reasons;
    while (register4Stack.count > t->register4Slots + 1) {
        register4Stack.top().clear();
        --register4Stack.count;
    }
    returnStack.count = t->returnCount;
    entryMarker = t->entryMarker;
    assignCurrentObject(currentObject, t->currentObject);
}

void Context::leaveTryRegion(bool caught) {
    HandlerTable* t = activeHandlers;
    activeHandlers = handlerStack.count ? handlerStack.items[--handlerStack.count] : nullptr;
    HandlerTable::destroy(t);
    int32_t reason = REASON_NORMAL;
    if (!caught) {
        reason = int32_t(operandValue(0));
        keepForFinally(reason);
    }
    reasonStack.push(reason);
}

void Context::keepForFinally(int32_t reason) {
    if (reason == REASON_RETURN) frameStack->capture(registers[0]);
    else if (reason == REASON_EXCEPTION) frameStack->capture(pendingException);
}

bool Context::jumpIfReason() {
    if (int64_t(finallyReason) != operandValue(0)) return false;
    pc += 28 + operandValue(1);
    instructionLength = 0;
    return true;
}

namespace {

const char* const SEPARATOR = "\n----------------------------- *** ----------------------------\n";
// Frames of the report shown at each end of a deep stack.
constexpr uint64_t REPORTED_FRAMES = 64;

// "function@module" when the code address is a native module function.
bool moduleFunctionName(VMRuntime* rt, const void* address, nystl::nystring& out) {
    if (rt == nullptr) return false;
    rt->importLock.lock();
    auto* n = rt->importBindings.find(const_cast<void*>(address));
    if (n != nullptr) {
        out.append_string(n->element.value->function);
        out.append_cstr("@");
        out.append_string(n->element.value->module);
    }
    rt->importLock.unlock();
    return n != nullptr;
}

}  // namespace

bool appendSourceExcerpt(DebugInfo* info, nystl::nystring& buffer, const void* address, int count,
                         const char** name) {
    const uint8_t* entry = info ? info->findByCodePointer(address) : nullptr;
    if (entry == nullptr) return false;
    LineLocation at = lineLocation(entry);
    const char* file = info->sourceName(at.sourceIndex);
    if (file == nullptr) return false;
    *name = file;
    buffer.length = 0;
    buffer.append_format("%s line:%d row:%d\n", file, int(at.line + 1), int(at.column + 1));
    const LineList* lines = info->sourceLines(at.sourceIndex);
    if (lines == nullptr) {
        buffer.append_cstr("无法加载源文件");
        return true;
    }
    buffer.append_cstr("...\n");
    for (int i = 0; i < count; ++i) {
        int64_t w = int64_t(at.line) - count / 2 + i;
        if (w < 0 || uint64_t(w) >= lines->count) continue;
        nystl::nystring text;
        const nystl::nystring& raw = (*lines)[uint64_t(w)];
        for (uint64_t k = 0; k < raw.length; ++k) {
            if (raw.data[k] != '\r' && raw.data[k] != '\n') text.append_len(raw.data + k, 1);
        }
        if (uint64_t(w) == at.line && at.column < text.length) {
            buffer.append_format("%04d :===> ", int(w + 1));
            buffer.append_len(text.data, at.column);
            buffer.append_cstr(" ->> ");
            buffer.append_len(text.data + at.column, text.length - at.column);
        } else {
            buffer.append_format("%04d :     ", int(w + 1));
            buffer.append_len(text.data, text.length);
        }
        buffer.append_cstr("\n");
    }
    buffer.append_cstr("...\n");
    return true;
}

void Context::reportUnhandled() {
#ifdef QUARN_DEBUG_SUPPORT
    if (debugAgent.attached && debugAgent.attached()) {
        parkUncaught();
        return;
    }
#endif
    const bool outer = reportInProgress;
    reportInProgress = true;
    nystl::nystring text;
    if (hasKeptReport()) text.append_string(keptReport->text);
    else buildUnhandledReport(text);
    if (runtime) runtime->notifyCrashHandlers(this, text.c_str());
    consolePrint(text.c_str());
    syslog(LOG_DEBUG, "%s", text.c_str());
    reportInProgress = outer;
}

void Context::buildUnhandledReport(nystl::nystring& text) {
    Object* exception = pendingException.asObject();
    // The class path ("/IllegalArgumentException") from the class table.
    auto* entry = exception ? static_cast<StringIndexMap::node*>(exception->classEntry()) : nullptr;
    const char* className = entry ? entry->element.key.c_str() : nullptr;
    if (className == nullptr || *className == 0) className = "Exception";
    ValueSlot* message = exception ? exception->fieldRef(0, 0) : nullptr;
    bool hasMessage = message && message->kind() == VT_STRING;
    DebugInfo* info = runtime ? &runtime->debugInfo : nullptr;
    const uint8_t* address = code + pc;
    nystl::nystring excerpt, where;
    const char* file = nullptr;
    if (moduleFunctionName(runtime, address, where)) {
        text.append_format("\nThread %lld Exception:%s \n%s \n", (long long)threadId, className, where.c_str());
        if (hasMessage) text.append_format("Message:%s\n", message->text());
    } else {
        if (appendSourceExcerpt(info, excerpt, address, 10, &file)) {
            LineLocation at = lineLocation(info->findByCodePointer(address));
            text.append_format("\nThread %lld Exception:%s \n%s \nline:%d row:%d\n", (long long)threadId, className,
                               file, int(at.line + 1), int(at.column + 1));
        } else {
            text.append_format("\nThread %lld Exception:%s \n0x%08X-%08X[0x%08X-%08X]\n", (long long)threadId,
                               className, uint64_t(uintptr_t(address)), uint64_t(pc), uint64_t(uintptr_t(address)),
                               uint64_t(pc));
        }
        if (hasMessage) text.append_format("Message:%s\n", message->text());
        if (excerpt.length) {
            text.append_cstr(SEPARATOR);
            text.append_string(excerpt);
            text.append_cstr(SEPARATOR);
        }
    }
    text.append_cstr("stack:\n");
    // Appending to a nystring moves what lies behind the text each time; the
    // frames, as many as the return stack holds, are gathered in a buffer
    // that grows geometrically and go into the report in one piece.
    std::string frames;
    nystl::nystring piece;
    auto add = [&frames](const nystl::nystring& s) { frames.append(s.data ? s.data : "", s.length); };
    const uint64_t depth = returnStack.count;
    for (uint64_t i = depth; i-- > 0;) {
        const uint64_t frame = depth - 1 - i;
        // A deep stack shows its innermost and outermost frames; one line
        // stands for the ones between.
        if (depth > 2 * REPORTED_FRAMES && frame == REPORTED_FRAMES) {
            const uint64_t omitted = depth - 2 * REPORTED_FRAMES;
            piece.format("... %llu frames omitted ...\n", (unsigned long long)omitted);
            add(piece);
            i -= omitted - 1;
            continue;
        }
        uint64_t e = returnStack.items[i];
        // A return into another module's code is kept as its distance from
        // this code, modulo 2^64: added back as an address, not by pointer
        // arithmetic, which may not wrap.
        const uint8_t* at = reinterpret_cast<const uint8_t*>(uintptr_t(code) + e);
        nystl::nystring function;
        if (moduleFunctionName(runtime, at, function)) {
            piece.format("\tframe #%d : ", int(frame));
            add(piece);
            add(function);
            piece.format(" 0x%08X-%08X\n", uint64_t(e), uint64_t(e));
            add(piece);
            frames.append("\n");
            continue;
        }
        const uint8_t* line = info ? info->findByCodePointer(at) : nullptr;
        piece.format("\tframe #%d : 0x%08X-%08X[0x%08X-%08X]\n", int(frame), uint64_t(uintptr_t(at)), uint64_t(e),
                     uint64_t(uintptr_t(at)), uint64_t(e));
        add(piece);
        if (line == nullptr) continue;
        LineLocation loc = lineLocation(line);
        const char* name = info->sourceName(loc.sourceIndex);
        if (name == nullptr) continue;
        piece.format("\t\t%s line:%d row:%d\n", name, int(loc.line + 1), int(loc.column + 1));
        add(piece);
        nystl::nystring frameExcerpt;
        const char* ignored = nullptr;
        if (appendSourceExcerpt(info, frameExcerpt, at, 10, &ignored) && frameExcerpt.length) {
            frames.append(SEPARATOR);
            add(frameExcerpt);
            frames.append(SEPARATOR);
        }
    }
    text.append_len(frames.data(), frames.size());
    text.append_cstr("KRVM Will Exit, Caused by Unhandled Exception\n");
}

void Context::reportFatal(const char* text) {
    if (!reportInProgress) {
        ValueSlot made;
        Class* cls = keptClass(KEPT_ILLEGAL_ARGUMENT);
        if (cls && cls->newInstance(this, made)) {
            ValueSlot message;
            message.setString(text, std::strlen(text));
            if (ValueSlot* field = made.fieldRef(0, 0)) field->assign(message);
            message.clear();
            pendingException.assign(made);
            made.clear();
        }
        reportUnhandled();
    }
    endProcess(1);
    _exit(1);
}

// ---- try regions ---------------------------------------------------------------------------------------------

void HandlerTable::addCatchFor(Object* cls, uint8_t* target) {
    for (uint64_t i = 0; i < catches.count; ++i) {
        if (catches.items[i].cls == cls) {
            catches.items[i].target = target;
            return;
        }
    }
    if (cls) cls->addRootReference();
    catches.push(Catch{cls, target});
}

namespace {

// Tables of try regions that were left, kept per thread for the next
// regions with the storage of their catch lists: entering a try region then
// allocates nothing.
constexpr int SPARE_TABLES = 8;
thread_local HandlerTable* spareTables[SPARE_TABLES];
thread_local int spareCount = 0;
thread_local bool spareClosed = false;

struct SpareTablesDrain {
    bool armed = false;
    ~SpareTablesDrain() {
        spareClosed = true;
        while (spareCount) {
            HandlerTable* t = spareTables[--spareCount];
            t->catches.release();
            delete t;
        }
    }
};
thread_local SpareTablesDrain spareDrain;

}  // namespace

HandlerTable* HandlerTable::create() {
    if (spareCount) return spareTables[--spareCount];
    return new HandlerTable;
}

void HandlerTable::destroy(HandlerTable* table) {
    if (table == nullptr) return;
    table->clear();
    if (!spareClosed && spareCount < SPARE_TABLES) {
        spareDrain.armed = true;
        // clear() left the catch list empty (its storage kept) and the
        // current object empty; the saved counts are all written again by
        // saveState before the table serves a region, only the depth of
        // its run is read before that (the region's entry sets it).
        table->nativeDepth = 0;
        spareTables[spareCount++] = table;
        return;
    }
    table->catches.release();
    delete table;
}

void HandlerTable::addCatch(Context* ctx) {
    if (addCatchInPlace(ctx->code + ctx->pc)) return;
    uint8_t* target = ctx->code + ctx->pc + ctx->instructionLength + int64_t(int32_t(ctx->operandValue(1)));
    ValueSlot cls;
    ctx->readOperand(0, cls);
    Object* o = cls.asObject();
    if (o) addCatchFor(o, target);
    cls.clear();
}

bool HandlerTable::addCatchInPlace(const uint8_t* ip) {
    constexpr int64_t LENGTH = 4 + 12 * 2;
    int64_t bits;
    std::memcpy(&bits, ip + 4 + 12 + 4, sizeof bits);
    uint8_t* target = const_cast<uint8_t*>(ip) + LENGTH + int64_t(int32_t(bits));
    const uint8_t kind = ip[4];
    if (kind == OPK_INT) {
        addCatchFor(nullptr, target);
        return true;
    }
    // A class in a global slot or in the code is read where it lies (no
    // other thread changes an unshared slot of either); the entry takes its
    // own reference.
    if (kind != OPK_SYSCLASS && kind != OPK_OFFSET) return false;
    std::memcpy(&bits, ip + 4 + 4, sizeof bits);
    const ValueSlot* s = kind == OPK_SYSCLASS ? globalSlot(uint32_t(int32_t(bits)))
                                              : reinterpret_cast<const ValueSlot*>(ip + LENGTH + bits);
    if (s == nullptr || s->kind() != VT_OBJECT) return false;
    // A shared slot is read under its reader lock, as a copy of it would
    // be, until the entry holds its reference.
    const bool shared = s->isShared();
    if (shared) s->lockRead();
    if (s->kind() == VT_OBJECT) {
        if (Object* o = s->asObject()) addCatchFor(o, target);
    }
    if (shared) s->unlockRead();
    return true;
}

void HandlerTable::saveState(Context* ctx) {
    frameBases = ctx->frameStack->savedCount;
    frameSlots = ctx->frameStack->count;
    escapedFrames = ctx->escapedFrames.count;
    thisCount = ctx->thisStack.count;
    registerSaveSlots = ctx->registerSave->count;
    returnCount = ctx->returnStack.count;
    entryMarker = ctx->entryMarker;
    monitors = ctx->monitorStack.count;
    reasons = ctx->reasonStack.count;
    register4Slots = ctx->register4Stack.count;
    keepCurrentObject(currentObject, ctx->currentObject);
}

void HandlerTable::clear() {
    for (uint64_t i = 0; i < catches.count; ++i)
        if (catches.items[i].cls) catches.items[i].cls->dropRootReference();
    catches.count = 0;
    // Nothing counted (no current object, or a scalar, or a borrowed
    // object): the bits go.
    if (currentObject.flags == (VT_OBJECT | ValueSlot::BORROWED)) {
        currentObject.payload = 0;
        currentObject.length = 0;
        currentObject.flags = VT_VOID;
        return;
    }
    ValueSlot none;
    if (!copyUncounted(currentObject, none)) currentObject.clear();
}

namespace {
// Whether an instance of cls (what an exception's link holds) is also one
// of target: Class::inheritsFrom's walk up the base classes, without a
// virtual call per step while the chain is made of classes.
bool classDerives(Object* cls, Object* target) {
    Object* o = cls;
    while (o != nullptr) {
        if (!isExactly<Class>(o)) return o->inheritsFrom(target);
        auto* k = static_cast<Class*>(o);
        if (k->instanceFlag) {
            o = k->linkedObject();
            continue;
        }
        Class* base = k->baseClass();
        if (base == target) return base != nullptr;
        o = base;
    }
    return false;
}
}  // namespace

const HandlerTable::Catch* HandlerTable::match(Object* exception, bool clausesOnly) const {
    // The clauses are asked in the order they were written; the first whose
    // class is the exception's own class or one of its bases wins.
    auto* thrown = isExactly<Class>(exception) ? static_cast<Class*>(exception) : nullptr;
    // As Class::isInstanceOf: only an instance with a link is of any class.
    Object* cls = thrown && thrown->instanceFlag && thrown->link != nullptr ? thrown->linkedObject() : nullptr;
    for (uint64_t i = 0; i < catches.count; ++i) {
        const Catch& c = catches.items[i];
        if (c.cls == nullptr) {
            if (!clausesOnly) return &c;
        } else if (cls && (c.cls == cls || classDerives(cls, c.cls))) {
            return &c;
        }
    }
    return nullptr;
}

bool HandlerTable::findCatch(Object* exception, uint8_t** target) {
    const Catch* c = match(exception, false);
    if (c) *target = c->target;
    return c != nullptr;
}

}  // namespace quarnvm
