/*
 * Decides where each declared name is stored while a program is analysed. modeWord selects the
 * target: the current scope inside method bodies, the class on top of the context stack for class
 * members, and the program heap otherwise; class symbols look at the context stack alone. Static
 * locals are split, with the object in the program heap under a generated name and a staticLocals
 * entry tying it to its scope's address. Every pushed scope must be popped, and warnings about
 * unused names have to be raised before that, because popping deletes the container. At the end,
 * clear frees all containers, while reset empties them and leaves the stack usable.
 */
#include "scopestack.h"

#include "classobject.h"
#include "compilecontext.h"

namespace {

// Answers null for an empty handle, another kind, or an object that is not a ClassObject, so
// callers need only one test.
ClassObject* asClassObject(const ObjectHandle<IRObject>& h) {
    return h.empty() || !h->isKind(KIND_CLASS) ? nullptr : dynamic_cast<ClassObject*>(h.get());
}

void destroyScope(Container* scope) {
    if (!scope) return;
    scope->clearLinks();
    delete scope;
}

}  // namespace

// The first current scope is made here, so even the outermost pushScope has a container to save.
// The raw pointers are deleted in clear().
ScopeStack::ScopeStack()
    : auxiliary(new Container()),
      programHeap(new qvHeap()),
      builtinHeap(new qvHeap()),
      current(new Container(TABLE_SCOPE)),
      modeWord(DECLARE_FILE) {}

ScopeStack::~ScopeStack() {
    savedScopes.clear();
    classContexts.clear();
    owner.release();
}

// ---- method scopes -------------------------------------------------------------------------

void ScopeStack::pushScope(const ObjectHandle<IRObject>& scopeOwner, uint32_t blockKind) {
    // The enclosing scope is only parked here; it stays alive and becomes current again in
    // popScope.
    savedScopes.push_back(current);
    current = new Container(blockKind);
    current->owner = scopeOwner;
}

void ScopeStack::popScope() {
    // Runs from the end because removing an entry shifts the later ones down. Entries must go
    // before the scope is deleted: they are matched by address, and a new container at the same
    // address would otherwise inherit these names.
    for (uint64_t i = staticLocals.count; i-- > 0;) {
        if (staticLocals.data[i].scope != current) continue;
        // Closes the gap and then drops the last element: removing b from a, b, c gives a, c, c
        // and then a, c.
        for (uint64_t k = i; k + 1 < staticLocals.count; ++k) staticLocals.data[k] = staticLocals.data[k + 1];
        staticLocals.pop_back();
    }
    delete current;
    // Needs a matching pushScope, since the last saved scope is taken without a test for an empty
    // list.
    current = savedScopes.back();
    savedScopes.pop_back();
}

// An empty current scope is reused and null is returned, so the caller must call popScope only
// after a non-null answer. The pointer returned is the enclosing scope, which the stack still
// owns. The child has no owner.
Container* ScopeStack::pushChildScope() {
    if (current->members.count == 0) return nullptr;
    Container* methodScope = current;
    pushScope(ObjectHandle<IRObject>(), TABLE_SCOPE);
    return methodScope;
}

// ---- declarations ------------------------------------------------------------------------------

OperandSlot ScopeStack::declareVariable(const nystl::nystring& name, const ObjectHandle<IRObject>& object,
                                        bool isStatic) {
    switch (modeWord) {
    case DECLARE_METHOD_BODY:
    case DECLARE_CONSTRUCTOR_BODY:
        // A static local is stored once for the whole program, under a
        // name of its method's: two methods may each have one of a name.
        if (isStatic) return declareStaticLocal(name, object);
        // Static locals are not members of the current container, so declareMember could not
        // notice a clash with one; they are checked here by scope and name.
        for (uint64_t i = 0; i < staticLocals.count; ++i)
            if (staticLocals.data[i].scope == current && sameText(staticLocals.data[i].name, name))
                return OperandSlot::immediate(CHECK_NAME_TAKEN, OPK_REFUSED);
        return current->declareMember(name, object);
    case DECLARE_CLASS_MEMBERS: {
        // The top context may be missing or not a class, and then nothing is declared and an empty
        // operand is returned.
        ClassObject* cls = classContexts.count ? asClassObject(classContexts.back().object) : nullptr;
        if (!cls) return OperandSlot();
        // A static field's storage is a program global under a made-up name.
        if (isStatic) programHeap->addUnnamedObject(object);
        OperandSlot result;
        cls->addProperty(result, name, object, isStatic);
        return result;
    }
    default:
        return programHeap->declareMember(name, object);
    }
}

OperandSlot ScopeStack::declareStaticLocal(const nystl::nystring& name, const ObjectHandle<IRObject>& object) {
    // The same name may be used again in another scope, even a nested one; only a second use in
    // this scope is refused.
    for (uint64_t i = 0; i < staticLocals.count; ++i)
        if (staticLocals.data[i].scope == current && sameText(staticLocals.data[i].name, name))
            return OperandSlot::immediate(CHECK_NAME_TAKEN, OPK_REFUSED);
    // The reverse of the check in declareVariable: an ordinary local of this scope already has the
    // name.
    if (!current->findFirst(name).empty()) return OperandSlot::immediate(CHECK_NAME_TAKEN, OPK_REFUSED);
    nystl::nystring heapName(name);
    heapName.append_format("@%d", int(staticLocalCount++));
    if (!current->owner.empty()) {
        heapName.append_cstr("@");
        heapName.append_string(current->owner->fullName());
    }
    staticLocals.push_back(StaticLocal{current, name, heapName});
    // The operand returned refers to the program heap, so code using the static local addresses a
    // global.
    return programHeap->declareMember(heapName, object);
}

OperandSlot ScopeStack::declareFunction(const nystl::nystring& name, const ObjectHandle<IRObject>& function,
                                        bool isStatic) {
    switch (modeWord) {
    case DECLARE_CLASS_MEMBERS: {
        ClassObject* cls = classContexts.count ? asClassObject(classContexts.back().object) : nullptr;
        if (!cls) return OperandSlot();
        OperandSlot result;
        cls->addMethod(result, name, function, isStatic);
        return result;
    }
    case DECLARE_METHOD_BODY:
    case DECLARE_CONSTRUCTOR_BODY:
        return OperandSlot();  // functions are not declared inside method bodies
    default:
        return programHeap->addMember(name, function);
    }
}

OperandSlot ScopeStack::declareClassSymbol(const nystl::nystring& name, const ObjectHandle<IRObject>& cls,
                                           bool isStatic) {
    // modeWord plays no part here: without a class context the class goes to the program heap,
    // otherwise it becomes an inner class of the top one.
    if (classContexts.count == 0) return programHeap->declareMember(name, cls);
    ClassObject* outer = asClassObject(classContexts.back().object);
    if (!outer) return OperandSlot();
    OperandSlot result;
    outer->addInnerClass(result, name, ObjectHandle<ClassObject>(cls), isStatic);
    return result;
}

void ScopeStack::declareBuiltin(const nystl::nystring& name, const ObjectHandle<IRObject>& object) {
    builtinHeap->declareMember(name, object);
}

// ---- class contexts ----------------------------------------------------------------------------

void ScopeStack::pushClassContext(const ObjectHandle<IRObject>& object) {
    ClassContextRecord record;
    record.object = object;
    // A class object gives access to static members only; an empty handle or an object of another
    // kind gets both flags.
    record.memberFlags = (!object.empty() && object->kind() == KIND_CLASS) ? MEMBERS_STATIC
                                                                            : MEMBERS_STATIC | MEMBERS_INSTANCE;
    classContexts.push_back(record);
}

void ScopeStack::popClassContext() { classContexts.pop_back(); }

ObjectHandle<IRObject> ScopeStack::topClass() const {
    return classContexts.count ? classContexts.data[classContexts.count - 1].object : ObjectHandle<IRObject>();
}

// 0 means that there is no class context.
int32_t ScopeStack::topMemberFlags() const {
    return classContexts.count ? classContexts.data[classContexts.count - 1].memberFlags : 0;
}

// Points into the list itself, so it should not be kept across a push or pop of class contexts.
ClassContextRecord* ScopeStack::topClassRecord() {
    return classContexts.count ? &classContexts.data[classContexts.count - 1] : nullptr;
}

// ---- unused symbols ------------------------------------------------------------------------------

void ScopeStack::warnUnusedSymbols(CompileContext* context) {
    // Looks at the current scope only. Static locals live in the program heap and are therefore
    // not reported here.
    for (uint64_t i = 0; i < current->members.count; ++i) {
        const ObjectHandle<IRObject>& member = current->members.data[i];
        if (member.empty() || member->used) continue;
        const nystl::nystring& name = member->name();
        // Unnamed members and names starting with '$' are skipped; the length test must precede
        // the look at the first character.
        if (name.length == 0 || name.data[0] == '$') continue;
        AstNode declaredAt = member->declarationNode();
        const char* message =
            (declaredAt.node && declaredAt.node->type == NODE_LIST) ? "未使用的参数:" : "未使用的对象:";
        context->reportWarning(message, declaredAt);
    }
}

// ---- end of a build ---------------------------------------------------------------------------------

void ScopeStack::dropClassContexts() {
    for (uint64_t i = 0; i < classContexts.count; ++i) {
        // Moved out of the record first, so the list no longer holds the object while its links
        // are being cleared.
        ObjectHandle<IRObject> object(std::move(classContexts.data[i].object));
        if (!object.empty()) clearLinksOf(object);
    }
    classContexts.clear();
}

void ScopeStack::dropSavedScopes() {
    for (uint64_t i = 0; i < savedScopes.count; ++i) destroyScope(savedScopes.data[i]);
    savedScopes.clear();
    // These entries hold the addresses of scopes that have just been deleted.
    staticLocals.clear();
}

void ScopeStack::clear() {
    if (!owner.empty()) clearLinksOf(owner);
    // All tables drop their links before any is deleted, since an object in one may refer to
    // objects in another.
    for (Container* table : {static_cast<Container*>(programHeap), static_cast<Container*>(builtinHeap), auxiliary,
                             current})
        if (table) table->clearLinks();
    delete programHeap;
    // Pointers are nulled after deletion, so a second clear() finds nothing to free. Declaring or
    // pushing scopes after this would use null containers.
    programHeap = nullptr;
    delete auxiliary;
    auxiliary = nullptr;
    delete current;
    current = nullptr;
    delete builtinHeap;
    builtinHeap = nullptr;
    owner.release();
    dropClassContexts();
    dropSavedScopes();
}

// Same order as clear(), but the two heaps, auxiliary and current stay allocated, so declarations
// can start again at file level.
void ScopeStack::reset() {
    if (!owner.empty()) clearLinksOf(owner);
    for (Container* table : {static_cast<Container*>(programHeap), static_cast<Container*>(builtinHeap), auxiliary,
                             current})
        if (table) table->clearLinks();
    owner.release();
    dropClassContexts();
    dropSavedScopes();
    modeWord = DECLARE_FILE;
}

// ---- the object for "this" -------------------------------------------------------------------------

ObjectHandle<IRObject> classThisObject(const ObjectHandle<IRObject>& cls) {
    ClassObject* c = asClassObject(cls);
    if (!c) return ObjectHandle<IRObject>();
    // Made on the first request and kept in the class, so all later requests for the same class
    // get the same object.
    if (c->thisObject.empty()) {
        IRObject* self = new IRObject(nystl::nystring(""), KIND_VARIABLE, cls);
        registerLiveObject(self);
        c->thisObject = self;
    }
    return c->thisObject;
}
