// The module environment's lookups, threads, calls into the program and its
// entry points.  The value and array operations are in knlvalues.cpp.
//
// Whatever a module passes in is checked before it is read where that can
// be done: null slots, handles and out-pointers answer the operation's
// failure value, Contexts are only ever compared against the ones this
// thread owns, and a method entry is run only when it is a known one.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "array.h"
#include "classtables.h"
#include "context.h"
#include "instance.h"
#include "knlenv.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Environments made by duplicate and Contexts made by attachThread, so that
// release and detachThread act only on what they made.
struct Made {
    std::mutex mutex;
    std::unordered_set<const ::KNLEnv*> duplicates;
    std::unordered_map<const Context*, int32_t> attached;  // Context -> the thread that attached it
};
Made& made() {
    static Made* m = new Made;  // outlives every static destructor: modules may release late
    return *m;
}

// A class or an instance (the one object type a class slot and an object
// slot of a program hold); null for anything else.
Class* classObjectIn(const ValueSlot* slot) {
    if (slot == nullptr) return nullptr;
    gcObject* o = slot->object();
    return isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
}

// A program instance (not a class, not an array) and the class it was made from.
Class* instanceIn(const ValueSlot* slot) {
    Class* c = classObjectIn(slot);
    return c && c->isInstance() ? c : nullptr;
}
Class* classOfInstance(Class* instance) {
    Object* o = instance ? instance->linkedObject() : nullptr;
    return isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
}

// The built-in native a method entry leads to: a native stub, or the native
// function itself as the symbol table records it.  Null for anything else.
NativeFunction builtinNativeAt(const void* entry) {
    for (void* stub : nativeStubList()) {
        NativeFunction f = nativeOfRecord(stub);
        if (f == nullptr) continue;
        if (stub == entry || reinterpret_cast<const void*>(f) == entry) return f;
    }
    return nullptr;
}

// Whether the interpreter may start at the entry: a method entry or an
// instruction of the loaded program (of the Context's code when no program
// was loaded through the loader).
bool isProgramEntry(const Context* c, const void* entry) {
    const auto* at = static_cast<const uint8_t*>(entry);
    const CodeMap& map = c->runtime->codeMap;
    if (map.known()) return map.isCallTarget(at);
    return c->code != nullptr && at >= c->code && at < c->code + c->codeLength;
}

int32_t textLength(const char* text) { return int32_t(std::strlen(text)); }

}  // namespace

Context* KnlEnv::ownContext(void* context) const {
    if (context == nullptr) return nullptr;
    int32_t me = currentThreadKey();
    if (context == ctx && ctx->threadId == me) return ctx;
    Context* registered = ThreadRegistry::find(me);
    return registered == context ? registered : nullptr;
}

// ---- entry points --------------------------------------------------------------------------------

void KnlEnv::callModuleMain(void* entry, Context* ctx) {
    if (entry == nullptr || ctx == nullptr) return;
    KnlEnv env(ctx);
    reinterpret_cast<kint (*)(::KNLEnv*, kint)>(entry)(&env, 1);
}

void KnlEnv::callModuleExit(void* entry, Context* ctx) {
    if (entry == nullptr || ctx == nullptr) return;
    KnlEnv env(ctx);
    reinterpret_cast<kint (*)(::KNLEnv*)>(entry)(&env);
}

uint64_t KnlEnv::liveDuplicates() {
    std::lock_guard<std::mutex> lock(made().mutex);
    return made().duplicates.size();
}

// ---- 0 - 15 --------------------------------------------------------------------------------------

::KNLEnv* KnlEnv::duplicate() {
    auto* copy = new KnlEnv(ctx);
    ctx->addRootReference();
    std::lock_guard<std::mutex> lock(made().mutex);
    made().duplicates.insert(copy);
    return copy;
}

void KnlEnv::release(::KNLEnv* env) {
    {
        std::lock_guard<std::mutex> lock(made().mutex);
        if (env == nullptr || made().duplicates.erase(env) == 0) return;
    }
    auto* own = static_cast<KnlEnv*>(env);
    Context* bound = own->ctx;
    delete own;
    bound->dropRootReference();
}

kint KnlEnv::findClass(const char* path) {
    if (path == nullptr) return -1;
    return kint(int32_t(ctx->runtime->findClassIndex(path)));
}

KObject* KnlEnv::getClass(kint classIndex) {
    VMRuntime* rt = ctx->runtime;
    if (uint32_t(classIndex) >= rt->classTable.count) return nullptr;
    Class* c = rt->classTable[uint32_t(classIndex)];
    if (c == nullptr) return nullptr;
    ValueSlot* h = newValueHandle();
    if (h) h->setObjectRef(c);
    return handleOf(h);
}

kint KnlEnv::findName(const char* methodName) {
    if (methodName == nullptr) return -1;
    return ctx->runtime->findSymbolValue(methodName, uint64_t(textLength(methodName)));
}

kint KnlEnv::findName2(const char* methodName) { return findName(methodName); }

kint KnlEnv::findMethodIndex(const char* methodName) {
    if (methodName == nullptr) return -1;
    int64_t index = ctx->runtime->findSymbolIndex(methodName, uint64_t(textLength(methodName)));
    return index < 0 || index > INT32_MAX ? -1 : kint(index);
}

void* KnlEnv::getMethodEntry(kint nameIndex) {
    VMRuntime* rt = ctx->runtime;
    if (uint32_t(nameIndex) >= rt->symbols.count) return nullptr;
    return rt->symbols[uint32_t(nameIndex)]->pointer;
}

void* KnlEnv::getMethod(KObject* object, kint index) {
    Class* c = classObjectIn(slotOf(object));
    return c && c->words->instanceMethods ? c->words->instanceMethods->entry(index) : nullptr;
}

void* KnlEnv::getClassMethod(KObject* object, kint classIndex, kint index) {
    VMRuntime* rt = ctx->runtime;
    if (uint32_t(classIndex) >= rt->classTable.count) return nullptr;
    Class* target = rt->classTable[uint32_t(classIndex)];
    Class* c = classObjectIn(slotOf(object));
    if (target == nullptr || c == nullptr || !c->derivesFrom(target)) return nullptr;
    return target->words->instanceMethods ? target->words->instanceMethods->entry(index) : nullptr;
}

void* KnlEnv::getStaticMethod(KObject* object, kint index) {
    Class* c = classObjectIn(slotOf(object));
    return c && c->words->staticMethods ? c->words->staticMethods->entry(index) : nullptr;
}

KObject* KnlEnv::getField(KObject* object, kint index) {
    Class* c = classObjectIn(slotOf(object));
    return c && c->fields() ? handleOf(c->fields()->slot(index)) : nullptr;
}

KObject* KnlEnv::getStaticField(KObject* object, kint index) {
    Class* c = classObjectIn(slotOf(object));
    return c && c->words->staticFields ? handleOf(c->words->staticFields->slot(index)) : nullptr;
}

void KnlEnv::pushValue(void* context, KObject* value) {
    Context* c = ownContext(context);
    if (c == nullptr || value == nullptr) return;
    c->frameStack->capture(*slotOf(value));
}

void* KnlEnv::attachThread(kbool* created) {
    int32_t me = currentThreadKey();
    if (Context* found = ThreadRegistry::find(me)) {
        if (created) *created = false;
        return found;
    }
    Context* fresh = ctx->runtime->newContext();
    if (fresh == nullptr) return nullptr;
    fresh->setCode(ctx->code, ctx->codeLength);
    ThreadRegistry::add(fresh);
    {
        std::lock_guard<std::mutex> lock(made().mutex);
        made().attached[fresh] = me;
    }
    // Natives that lend this thread a Context find the one it has.
    ThreadAttachGuard::setCurrent(fresh);
    if (created) *created = true;
    return fresh;
}

void KnlEnv::detachThread(void* context) {
    auto* c = static_cast<Context*>(context);
    {
        std::lock_guard<std::mutex> lock(made().mutex);
        auto it = made().attached.find(c);
        if (it == made().attached.end() || it->second != currentThreadKey()) return;
        made().attached.erase(it);
    }
    if (ThreadAttachGuard::current() == c) ThreadAttachGuard::setCurrent(nullptr);
    ThreadRegistry::detach(c);
}

// ---- 65 - 73 -------------------------------------------------------------------------------------

void KnlEnv::throwException(void* context, const char* text) {
    Context* c = ownContext(context);
    if (c == nullptr || text == nullptr) return;
    c->raiseIllegalArgumentText(text);
}

kbool KnlEnv::isClass(KObject* value) { return value != nullptr && slotOf(value)->holdsClass(); }

kbool KnlEnv::isInstanceOf(KObject* object, KObject* classValue, kbool includeSubclasses) {
    Class* instance = instanceIn(slotOf(object));
    Class* cls = classObjectIn(slotOf(classValue));
    if (instance == nullptr || cls == nullptr || !cls->isClass()) return false;
    if (includeSubclasses) return instance->isInstanceOf(cls);
    return classOfInstance(instance) == cls;
}

kbool KnlEnv::isSubclassOf(KObject* classValue, KObject* superClass) {
    Class* c = classObjectIn(slotOf(classValue));
    Class* base = classObjectIn(slotOf(superClass));
    if (c == nullptr || base == nullptr || !c->isClass() || !base->isClass()) return false;
    return c->inheritsFrom(base);
}

KObject* KnlEnv::getClassOf(KObject* object) {
    Class* cls = classOfInstance(instanceIn(slotOf(object)));
    if (cls == nullptr) return nullptr;
    ValueSlot* h = newValueHandle();
    if (h) h->setObjectRef(cls);
    return handleOf(h);
}

KObject* KnlEnv::getSuperClass(KObject* classValue) {
    Class* c = classObjectIn(slotOf(classValue));
    if (c == nullptr || !c->isClass() || c->link == nullptr) return nullptr;
    return handleOf(static_cast<ValueSlot*>(c->link));
}

KObject* KnlEnv::invokeMethod(void* context, KObject* object, void* method, kint argumentCount) {
    Context* c = ownContext(context);
    if (c == nullptr) {
        // Another thread's Context: nothing runs, and nothing is raised on
        // a Context that may be running; this thread hears of it instead.
        Context* mine = context ? ThreadRegistry::find(currentThreadKey()) : nullptr;
        if (mine) mine->raiseIllegalArgumentText("Thread Wrong: invoke From wrong thread");
        return nullptr;
    }
    if (object == nullptr || method == nullptr || argumentCount < 0 || c->unwinding) return nullptr;
    Closesure* frames = c->frameStack;
    if (frames->count - frames->frameBase < uint64_t(argumentCount)) return nullptr;
    NativeFunction native = nullptr;
    bool program = isProgramEntry(c, method);
    if (!program) native = builtinNativeAt(method);
    if (!program && native == nullptr) return nullptr;
    ValueSlot* h = newValueHandle();
    if (h == nullptr) return nullptr;
    if (program) {
        c->invokeWithThis(*slotOf(object), method, argumentCount, *h);
    } else {
        ValueSlot* first = argumentCount ? &frames->slots[frames->count - uint64_t(argumentCount)] : nullptr;
        native(c, slotOf(object), first, argumentCount, h);
        frames->popValues(uint64_t(argumentCount));
    }
    return handleOf(h);
}

KObject* KnlEnv::newInstance(void* context, KObject* classValue) {
    Context* c = ownContext(context);
    if (c == nullptr || classValue == nullptr || c->unwinding) return nullptr;
    Class* cls = classObjectIn(slotOf(classValue));
    ValueSlot made, result;
    if (cls) cls->newInstance(c, made);
    const uint8_t* initializer = nullptr;
    if (Class* instance = classObjectIn(&made)) {
        Class* template_ = classOfInstance(instance);
        initializer = template_ ? template_->words->initializer : nullptr;
        if (initializer == nullptr) initializer = instance->words->initializer;
    }
    if (initializer == nullptr) {
        result.moveFrom(made);
    } else if (c->returnStack.count >= RETURN_STACK_LIMIT) {
        made.clear();
        c->raiseStackOverflow();
        return nullptr;
    } else {
        // As the program's alloc does it: the new object is current while
        // its initialiser runs, and the initialiser's return hands it back
        // and restores the current object.
        c->thisStack.push(c->currentObject);
        PendingRelease none;
        c->currentObject.forget(none);
        c->currentObject.copyShallow(made);
        made.forget(none);
        c->invoke(const_cast<uint8_t*>(initializer), 0, result);
    }
    ValueSlot* h = newValueHandle();
    if (h) h->assign(result);
    result.clear();
    return handleOf(h);
}

}  // namespace quarnvm
