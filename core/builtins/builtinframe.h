// How a built-in class is declared: the class is made by code, not source
// text, and its methods are written as a data table, one row per method in
// declaration order.  The row order is a contract with the runtime: a
// method's NativeKey is its class identifier, its table (static or
// instance) and its position in that table, and the runtime registers its
// natives under the same keys.  Inherited methods hold the first positions;
// a row with the name and signature of an inherited method takes that
// method's place (ClassObject::declareMethod).
#pragma once

#include <cstddef>
#include <cstdint>

#include "arrayobject.h"
#include "builtinhandles.h"
#include "builtintypes.h"
#include "classobject.h"

// ---- types named by declarations ---------------------------------------------------------

// A type as a declaration names it: the process-wide handle that holds the
// type when the declaration runs, inside `dimensions` array levels.  No
// handle: no type (a constructor's result).  The rows of a generic class's
// instance name the types that instance is made for instead (`bound`, see
// boundType).
struct BuiltinType {
    const ObjectHandle<ClassObject>* handle = nullptr;
    uint8_t dimensions = 0;
    uint8_t bound = 0;  // n > 0: the n-th type the rows are declared with
};

constexpr BuiltinType arrayType(BuiltinType element) {
    return BuiltinType{element.handle, uint8_t(element.dimensions + 1), element.bound};
}

// The type at that position of the list handed to declareBuiltinMethods
// with the rows: a generic class's type argument (T), or a class made for
// the same arguments (a List's iterator).
constexpr BuiltinType boundType(uint8_t position) { return BuiltinType{nullptr, 0, uint8_t(position + 1)}; }

constexpr bool isTypeGiven(const BuiltinType& type) { return type.handle != nullptr || type.bound != 0; }

inline constexpr BuiltinType T_NONE{};
inline constexpr BuiltinType T_VOID{&builtinVoidClass};
inline constexpr BuiltinType T_BOOL{&builtinBoolClass};
inline constexpr BuiltinType T_BYTE{&builtinByteClass};
inline constexpr BuiltinType T_CHAR{&builtinCharClass};
inline constexpr BuiltinType T_SHORT{&builtinShortClass};
inline constexpr BuiltinType T_INT{&builtinIntClass};
inline constexpr BuiltinType T_LONG{&builtinLongClass};
inline constexpr BuiltinType T_DOUBLE{&builtinDoubleClass};
inline constexpr BuiltinType T_STRING{&builtinStringClass};
inline constexpr BuiltinType T_OBJECT{&builtinObjectClass};  // "*", shown as "Object"

// ---- method rows ----------------------------------------------------------------------------

struct BuiltinParameter {
    BuiltinType type;
    const char* name = "";  // "" makes the parameter "$UNUSED_PARAM_<index>"
};

// Whether a method has a native entry.  The compiler only tells a null entry
// from a non-null one; a native method's entry is the address of the row
// that introduces it, so every native row has its own entry unless it shares
// the one of the row before.
enum class NativeEntry : uint8_t {
    Own,             // the runtime binds a native of its own
    None,            // abstract: a program class supplies the body
    SameAsPrevious,  // one native serves this row and the row before
};

inline constexpr uint8_t kStatic = 1;
inline constexpr uint8_t kFinal = 2;

// The most parameters a row lists (a method may have up to 32): raise it
// for a class whose methods take more.
inline constexpr int kRowParameters = 8;

struct BuiltinMethodRow {
    const char* name;  // null: the class's own name (constructors of a table several classes share)
    BuiltinType returns;
    BuiltinParameter parameters[kRowParameters] = {};  // in order; the first without a type ends the list
    uint8_t flags = 0;                                 // kStatic, kFinal
    NativeEntry entry = NativeEntry::Own;
};

// ---- members --------------------------------------------------------------------------------

// The types a generic class's instance binds: boundType(i) names bound[i].
struct BoundTypes {
    const ObjectHandle<IRObject>* types = nullptr;
    size_t count = 0;
};

// The object of a declared type: a copy of its handle, or for an array type a
// new array-type object (each use its own), listed in the live-object set.
ObjectHandle<IRObject> makeBuiltinType(const BuiltinType& type, const BoundTypes& bound = {});

// A new, listed variable (kind 18) of that name and type: a parameter, field
// or constant of a declaration.
ObjectHandle<IRObject> makeBuiltinVariable(const char* name, const ObjectHandle<IRObject>& type);

// Declares the rows' methods on the class in row order, as declareMethodTable
// declares descriptors: every row's types and parameter variables are made
// before the first method is declared, and let go of last row first.  The
// rows must outlive the build (they are static tables): with methods
// declared on demand, the class keeps a pointer to them.
void declareBuiltinMethods(CompileContext* context, const ObjectHandle<ClassObject>& cls,
                           const BuiltinMethodRow* rows, size_t count, const BoundTypes& bound = {});
template <size_t N>
void declareBuiltinMethods(CompileContext* context, const ObjectHandle<ClassObject>& cls,
                           const BuiltinMethodRow (&rows)[N], const BoundTypes& bound = {}) {
    declareBuiltinMethods(context, cls, rows, N, bound);
}

// Whether declareBuiltinMethods may leave a class's methods to be declared
// the first time anything looks into its method tables
// (ClassObject::ensureMembers).  What it makes at once is what the image
// needs whether or not the methods are ever declared: every method's name
// resource and record, in declaration order.  For a process whose classes
// are only ever looked into while their build runs (the command-line
// compiler): the declaration reads the process-wide type handles when it
// happens.  Off by default.
void setBuiltinMethodsOnDemand(bool on);

// Adds an instance field (final) after the fields the class already has.
void addBuiltinField(const ObjectHandle<ClassObject>& cls, const char* name, const BuiltinType& type);
// Adds an instance field under the empty name, which no program can write:
// the field object keeps its own name and flags.
void addUnnamedBuiltinField(const ObjectHandle<ClassObject>& cls, const char* name, const BuiltinType& type);

// A static constant: a final variable with the value, entered in the program
// global heap as "$<class>@<name>" and appended to the class's static
// fields, tagged with the class identifier << 32 | its static index.
void declareIntConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                        int32_t value);
void declareDoubleConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                           double value);

// A class's int constants as a table, declared in table order (static
// fields 0, 1, ... of a class without a base).
struct BuiltinIntConstant {
    const char* name;
    int32_t value;
};
template <size_t N>
void declareIntConstants(CompileContext* context, const ObjectHandle<ClassObject>& cls,
                         const BuiltinIntConstant (&constants)[N]) {
    for (const BuiltinIntConstant& constant : constants) declareIntConstant(context, cls, constant.name, constant.value);
}

// ---- classes --------------------------------------------------------------------------------

enum BuiltinClassFlag : uint32_t {
    CLASS_FINAL = 1,
    CLASS_INTERFACE = 2,
};

using BuiltinMembersFn = BuiltinMemberHooks::DeclareFn;  // (context, class)
using BuiltinRegistrarFn = ObjectHandle<ClassObject> (*)(CompileContext* context);

// A new, listed class object held by the identifier's process-wide handle
// (which lets go of the previous build's class), then named, flagged and
// numbered from the identifier table.
ObjectHandle<ClassObject> createBuiltinClass(int32_t id, uint32_t flags);
// The same for a generic class, whose members each instance gets from the
// instantiation callback.
ObjectHandle<ClassObject> createBuiltinTemplate(int32_t id, uint32_t flags, uint32_t typeParameters,
                                                IRObject::InstantiateFn instantiate);
// A bare class object, listed and held by the identifier's handle, not yet
// named or numbered: for classes that others must be able to name before
// their own declaration runs.
ObjectHandle<ClassObject> prepareBuiltinClass(int32_t id);
// Names, flags and numbers the object the identifier's handle holds (made by
// prepareBuiltinClass).
ObjectHandle<ClassObject> completeBuiltinClass(int32_t id, uint32_t flags);

// ---- generic classes -------------------------------------------------------------------------

// A new, listed class for one use of a generic built-in class: made from the
// template (its origin, so that its full name is the template's with the
// arguments, and its identifier, so that the methods declared on it next get
// the template's native keys) for the first `arguments` type arguments, and
// named like the template.  Every instance of a template shares the
// runtime's natives of the template's identifier.
ObjectHandle<ClassObject> createBuiltinInstance(const ObjectHandle<ClassObject>& templ, IRResultVector& typeArgs,
                                                uint64_t arguments);
// The last step of an instance's declaration, once its members are there:
// its finalize method becomes the class's finalizer, so that a program's
// objects of the class free their native records.
void completeBuiltinInstance(const ObjectHandle<ClassObject>& instance);

// The text under which template resolution keeps the template's instance
// for these arguments: the template's full name, "<", the arguments' full
// names separated by ",", ">".
nystl::nystring builtinInstanceKey(const ObjectHandle<ClassObject>& templ, const IRResultVector& typeArgs);

// The template's instance for these arguments as template resolution would
// give it: the one the build already has under builtinInstanceKey, else a new
// one from the template's callback, recorded like one made by resolution.
// Empty when the callback makes none.  For a generic class whose members name
// another generic class for the same arguments (a List and its iterator).
ObjectHandle<ClassObject> builtinInstanceFor(CompileContext* context, const ObjectHandle<ClassObject>& templ,
                                             IRResultVector& typeArgs, const AstNode& node);

// Where builtinInstanceFor finds and records instances: the compile
// context's table of template instances.  Tests that run the declarations
// over a stand-in context point these at a table of their own.
struct BuiltinInstanceTable {
    ObjectHandle<ClassObject> (*find)(CompileContext* context, const nystl::nystring& key, const AstNode& node);
    void (*record)(CompileContext* context, const ObjectHandle<ClassObject>& templ,
                   const ObjectHandle<ClassObject>& instance, const nystl::nystring& key);
};
extern BuiltinInstanceTable builtinInstanceTable;
// The table that uses the compile context.
BuiltinInstanceTable contextInstanceTable();
