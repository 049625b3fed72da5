// The scopes of one build: the method scope being compiled and the ones it
// displaced, the classes whose members are visible, the program heap that
// goes into the image, the heap of the built-in library and the variable of
// the catch clause being compiled.
//
// Blocks do not push scopes: a block records the scope's entry count and
// hides what was declared after it when it ends, so a stack slot is never
// reused inside one method and a name of an enclosing block cannot be
// declared again by an inner one.
#pragma once

#include <cstdint>

#include "container.h"
#include "irobject.h"
#include "nyvector.h"
#include "qvheap.h"

// Where a declaration goes.
enum DeclarationMode : int32_t {
    DECLARE_FILE = 0,
    DECLARE_METHOD_BODY = 1,
    DECLARE_CLASS_MEMBERS = 2,
    DECLARE_CONSTRUCTOR_BODY = 5,  // a constructor body until its first statement
};

// Member-flag words of a class context.
enum MemberFlags : int32_t {
    MEMBERS_STATIC = 1,
    MEMBERS_INSTANCE = 2,  // "this" and the base-class names resolve
    MEMBERS_OWN_ONLY = 4,
};

struct ClassContextRecord {
    ObjectHandle<IRObject> object;
    nystl::nyvector<int32_t> savedFlags;
    int32_t memberFlags = 0;
};

// A static local: stored in the program heap under a name qualified by its
// method, visible by its own name only while that method's scope is open.
struct StaticLocal {
    Container* scope;
    nystl::nystring name;
    nystl::nystring heapName;
};

class ScopeStack {
public:
    ObjectHandle<IRObject> owner;  // the catch variable, empty outside catch bodies
    Container* auxiliary;          // searched after the class context; nothing declares into it
    qvHeap* programHeap;
    qvHeap* builtinHeap;
    Container* current;
    nystl::nyvector<ClassContextRecord> classContexts;  // innermost last
    int32_t modeWord;
    nystl::nyvector<Container*> savedScopes;            // innermost last, owned
    nystl::nyvector<StaticLocal> staticLocals;
    uint64_t staticLocalCount = 0;

    ScopeStack();
    ScopeStack(const ScopeStack&) = delete;
    ScopeStack& operator=(const ScopeStack&) = delete;
    // Leaves the tables alone: clear() must have run.
    ~ScopeStack();

    // ---- method scopes -----------------------------------------------------------------
    void pushScope(const ObjectHandle<IRObject>& scopeOwner, uint32_t blockKind);
    void popScope();
    // Opens a scope for a class declared inside a method body when the
    // method scope has members, answering that scope; null otherwise.
    Container* pushChildScope();
    uint64_t* swapScopeTag(uint64_t* counter) { return current->setUserData(counter); }
    uint64_t currentScopeSize() const { return current->memberCount(); }
    void truncateScope(uint64_t mark) { current->truncateTo(mark); }

    // ---- declarations ----------------------------------------------------------------------
    OperandSlot declareVariable(const nystl::nystring& name, const ObjectHandle<IRObject>& object, bool isStatic);
    OperandSlot declareFunction(const nystl::nystring& name, const ObjectHandle<IRObject>& function, bool isStatic);
    OperandSlot declareClassSymbol(const nystl::nystring& name, const ObjectHandle<IRObject>& cls, bool isStatic);
    OperandSlot declareStaticLocal(const nystl::nystring& name, const ObjectHandle<IRObject>& object);
    void declareBuiltin(const nystl::nystring& name, const ObjectHandle<IRObject>& object);

    int32_t setMode(int32_t mode) {
        int32_t previous = modeWord;
        modeWord = mode;
        return previous;
    }
    int32_t mode() const { return modeWord; }

    // ---- class contexts ------------------------------------------------------------------
    void pushClassContext(const ObjectHandle<IRObject>& object);
    void popClassContext();
    ObjectHandle<IRObject> topClass() const;
    int32_t topMemberFlags() const;
    ClassContextRecord* topClassRecord();

    void setOwner(const ObjectHandle<IRObject>& catchVariable) { owner = catchVariable; }
    void clearOwner() { owner.release(); }
    qvHeap* globalHeap() const { return programHeap; }

    // Warns about the never-used members of the current scope.
    void warnUnusedSymbols(CompileContext* context);

    // ---- lookup --------------------------------------------------------------------------
    bool lookup(CompileContext* context, const nystl::nystring& name, const AstNode& node);
    bool lookupGlobal(CompileContext* context, const nystl::nystring& name, const AstNode& node);

    // End of a build: unlinks and destroys everything; only destruction may follow.
    void clear();
    // Empties the stack for another analysis on the same context.
    void reset();

private:
    void dropClassContexts();
    void dropSavedScopes();
};

// The object that stands for "this" in the class's code, made on first request.
ObjectHandle<IRObject> classThisObject(const ObjectHandle<IRObject>& cls);
