#include "builtinframe.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "compilecontext.h"
#include "modelcontext.h"

namespace {

void classNotReady(const BuiltinType& type) {
    // A declaration names a class whose handle the registry has not filled
    // yet: the declaration order is wrong.
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        if (builtinClassHandle(id) != type.handle) continue;
        nystl::nystring message("built-in type used before its declaration: ");
        message.append_cstr(builtinClassName(id));
        ModelContext::reportModelError(message.c_str(), AstNode());
        return;
    }
    ModelContext::reportModelError("built-in type used before its declaration", AstNode());
}

void nameClass(ClassObject* c, int32_t id, uint32_t flags) {
    const char* name = builtinClassName(id);
    c->setName(nystl::nystring(name ? name : ""));
    if (flags & CLASS_INTERFACE) c->interfaceFlag = 1;
}

void numberClass(ClassObject* c, int32_t id, uint32_t flags) {
    c->setBuiltinClassId(uint32_t(id));
    if (flags & CLASS_FINAL) c->setFinal(true);
}

// Lists the object and makes the identifier's handle hold it.
ObjectHandle<ClassObject> installClass(int32_t id, ClassObject* c) {
    registerLiveObject(c);
    ObjectHandle<ClassObject>* slot = builtinClassHandle(id);
    ObjectHandle<ClassObject> held(c);
    if (slot) *slot = held;
    return held;
}

void declareConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                     const BuiltinType& type, const OperandSlot& value) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> constant = makeBuiltinVariable(name, makeBuiltinType(type));
    constant->setConstantValue(value);
    constant->setFinal(true);
    OperandSlot added;
    cls->addStaticConstant(added, context, constant);
}

}  // namespace

ObjectHandle<IRObject> makeBuiltinType(const BuiltinType& type, const BoundTypes& bound) {
    ObjectHandle<IRObject> made;
    if (type.bound) {
        // A row of a generic class's instance declared without the types
        // the instance binds: a fault of the declaration, not of the program.
        if (type.bound > bound.count || bound.types[type.bound - 1].empty()) {
            ModelContext::reportModelError("built-in row names a type its instance does not bind", AstNode());
            return ObjectHandle<IRObject>();
        }
        made = bound.types[type.bound - 1];
    } else {
        if (!type.handle) return ObjectHandle<IRObject>();
        if (type.handle->empty()) {
            classNotReady(type);
            return ObjectHandle<IRObject>();
        }
        made = ObjectHandle<IRObject>(*type.handle);
    }
    for (uint8_t i = 0; i < type.dimensions; ++i) {
        ArrayObject* array = new ArrayObject(made);
        registerLiveObject(array);
        made = ObjectHandle<IRObject>(array);
    }
    return made;
}

ObjectHandle<IRObject> makeBuiltinVariable(const char* name, const ObjectHandle<IRObject>& type) {
    IRObject* variable = new IRObject(name ? name : "", KIND_VARIABLE, type);
    registerLiveObject(variable);
    return ObjectHandle<IRObject>(variable);
}

namespace {

// One row made ready for ClassObject::declareMethod: what a MethodDescriptor
// holds, with room for the parameters a row can list rather than for 32.
struct PreparedRow {
    nystl::nystring name{nystl::nystring::no_storage};
    ObjectHandle<IRObject> returnType;
    ObjectHandle<IRObject> parameters[kRowParameters];
    int32_t parameterCount = 0;
    bool hasNoNativeEntry = false;

    // Releases the parameters (last first), the return type and the name,
    // as MethodDescriptor::destroy does.
    void release() {
        for (int i = kRowParameters; i > 0; --i) parameters[i - 1].release();
        returnType.release();
        name.free_storage();
    }
};

// Declares the rows' methods on the class; with listed records (one per
// row, in row order: entries of the context's declaration list) each method
// takes the place of its record instead of being registered with the
// context.
void declareRows(CompileContext* context, const ObjectHandle<ClassObject>& cls, const BuiltinMethodRow* rows,
                 size_t count, const BoundTypes& bound, ObjectRef<qvircode>* const* listed) {
    std::unique_ptr<PreparedRow[]> prepared(new PreparedRow[count]);
    for (size_t i = 0; i < count; ++i) {
        const BuiltinMethodRow& row = rows[i];
        PreparedRow& d = prepared[i];
        if (row.name) d.name.init_cstr(row.name);
        else d.name = cls->name();
        d.returnType = makeBuiltinType(row.returns, bound);
        for (int p = 0; p < kRowParameters && isTypeGiven(row.parameters[p].type); ++p) {
            const BuiltinParameter& parameter = row.parameters[p];
            d.parameters[d.parameterCount++] =
                makeBuiltinVariable(parameter.name, makeBuiltinType(parameter.type, bound));
        }
        // Only a null entry is told from others, and only an abstract row
        // has one (a row sharing the entry of the row before has that
        // row's, or its own when it is the first).
        d.hasNoNativeEntry = row.entry == NativeEntry::None;
    }
    // In row order, as declareMethodTable declares descriptors.
    for (size_t i = 0; i < count; ++i) {
        const BuiltinMethodRow& row = rows[i];
        PreparedRow& d = prepared[i];
        ObjectHandle<IRObject> returnType = d.returnType;
        cls->declareMethod(context, d.name, returnType, d.parameters, d.parameterCount, (row.flags & kStatic) != 0,
                           (row.flags & kFinal) != 0, d.hasNoNativeEntry, listed ? listed[i] : nullptr);
    }
    for (size_t i = count; i > 0; --i) prepared[i - 1].release();
}

bool methodsOnDemand = false;

// A type whose full name is final when the rows are deferred: a named
// class, or an array of one.  A class made bare and named later (one of
// several classes that name each other) is not.
bool settledType(const BuiltinType& type) {
    if (type.bound) return false;
    if (!type.handle) return true;
    return !type.handle->empty() && (*type.handle)->name().length != 0;
}

void appendTypeName(FullNameBuffer& text, const BuiltinType& type) {
    text.append((*type.handle)->fullName());
    for (uint8_t i = 0; i < type.dimensions; ++i) text.append("[]", 2);
}

// The full name the method of the row gets once declared on the class:
// "<result>@<class>/<name>(<parameter types>)", "#C" after a final one.
void buildRowFullName(FullNameBuffer& text, const ClassObject* cls, const BuiltinMethodRow& row) {
    if (row.returns.handle) {
        appendTypeName(text, row.returns);
        text.append('@');
    }
    text.append(cls->fullName());
    text.append('/');
    if (row.name) text.append(row.name, std::strlen(row.name));
    else text.append(cls->name());
    text.append('(');
    for (int p = 0; p < kRowParameters && isTypeGiven(row.parameters[p].type); ++p) {
        if (p) text.append(',');
        appendTypeName(text, row.parameters[p].type);
    }
    text.append(')');
    if (row.flags & kFinal) text.append("#C", 2);
}

// The methods of a class declared on first use: the class's rows, with the
// records listed for them from position `first` of the context's
// declaration list, after the methods of its base (a class whose own rows
// wait, `baseRows`) when it has one.  Each method takes its record's place
// in the list, so that it is laid out where the record lay and wherever
// else it is laid out afterwards (in a program class's method table), as a
// method registered with its class is.
class PendingRows final : public PendingMethods {
public:
    PendingRows(CompileContext* context, const ObjectHandle<ClassObject>& base, const BuiltinMethodRow* baseRows,
                size_t baseCount)
        : context(context), base(base), baseRows(baseRows), baseCount(baseCount) {}

    void attach(const BuiltinMethodRow* ownRows, size_t ownCount, uint64_t firstRecord) {
        rows = ownRows;
        count = ownCount;
        first = firstRecord;
        records.reset(new ObjectRef<qvircode>[ownCount]);
    }

    void declare(ClassObject* cls) override {
        if (!base.empty()) {
            // What inheriting from the base copies into the method tables.
            base->ensureMembers();
            base->instanceMethods->copyTo(*cls->instanceMethods);
            base->staticMethods->copyTo(*cls->staticMethods);
        }
        if (count == 0) return;
        std::unique_ptr<ObjectRef<qvircode>*[]> listed(new ObjectRef<qvircode>*[count]);
        CodeVector* list = context->declarationCode;
        for (size_t i = 0; i < count; ++i) {
            listed[i] = nullptr;
            // The list only grows while the build runs: the record is where
            // it was put, or (were the list ever rearranged) found again.
            if (list && first + i < list->count && list->data[first + i] == records[i]) {
                listed[i] = &list->data[first + i];
                continue;
            }
            for (uint64_t k = 0; list && k < list->count && !listed[i]; ++k)
                if (list->data[k] == records[i]) listed[i] = &list->data[k];
            // A record no longer listed (a build already released): the
            // method still takes its name, and is registered nowhere.
            if (!listed[i]) listed[i] = &records[i];
        }
        declareRows(context, ObjectHandle<ClassObject>(cls), rows, count, BoundTypes{}, listed.get());
    }

    // A class inheriting from one without a base whose rows wait waits for
    // them too (the positions of its own rows then follow from both tables
    // of rows).
    PendingMethods* inheritedBy(ClassObject* cls) override {
        if (!base.empty() || count == 0) return nullptr;
        return new PendingRows(context, ObjectHandle<ClassObject>(cls), rows, count);
    }

    CompileContext* context;
    ObjectHandle<ClassObject> base;
    const BuiltinMethodRow* baseRows;
    size_t baseCount;
    const BuiltinMethodRow* rows = nullptr;
    size_t count = 0;
    uint64_t first = 0;
    std::unique_ptr<ObjectRef<qvircode>[]> records;
};

std::string_view rowName(const BuiltinMethodRow& row, const ClassObject* owner) {
    if (row.name) return std::string_view(row.name);
    const nystl::nystring& name = owner->name();
    return std::string_view(name.data, name.length);
}

bool sameRowType(const BuiltinType& a, const BuiltinType& b) {
    return a.handle == b.handle && a.dimensions == b.dimensions && a.bound == 0 && b.bound == 0;
}

bool sameParameters(const BuiltinMethodRow& a, const BuiltinMethodRow& b) {
    for (int p = 0; p < kRowParameters; ++p) {
        const bool given = isTypeGiven(a.parameters[p].type);
        if (given != isTypeGiven(b.parameters[p].type)) return false;
        if (!given) return true;
        if (!sameRowType(a.parameters[p].type, b.parameters[p].type)) return false;
    }
    return true;
}

// Each row's position in its table (the native key's ordinal) as declaring
// the rows one by one gives it: the base's rows hold the first positions,
// a row with the name and parameters of an inherited instance method takes
// that method's place, any other is appended.  (The tables never declare
// two methods of one signature in a class.)  False for a row the
// declaration would refuse: one overriding an inherited method with another
// result, or a static one.
bool rowPositions(const ClassObject* base, const BuiltinMethodRow* baseRows, size_t baseCount, const ClassObject* cls,
                  const BuiltinMethodRow* rows, size_t count, uint64_t* positions) {
    uint64_t next[2] = {0, 0};  // instance, static
    struct Inherited {
        std::string_view name;
        const BuiltinMethodRow* row;
        uint64_t position;
    };
    std::vector<Inherited> inherited;
    inherited.reserve(baseCount);
    for (size_t i = 0; i < baseCount; ++i) {
        const int table = (baseRows[i].flags & kStatic) ? 1 : 0;
        inherited.push_back({rowName(baseRows[i], base), &baseRows[i], next[table]++});
    }
    for (size_t i = 0; i < count; ++i) {
        const BuiltinMethodRow& row = rows[i];
        const bool isStatic = (row.flags & kStatic) != 0;
        const std::string_view name = inherited.empty() ? std::string_view() : rowName(row, cls);
        bool placed = false;
        for (const Inherited& method : inherited) {
            if (((method.row->flags & kStatic) != 0) != isStatic || method.name != name ||
                !sameParameters(*method.row, row))
                continue;
            if (isStatic || !sameRowType(method.row->returns, row.returns)) return false;
            positions[i] = method.position;
            placed = true;
            break;
        }
        if (!placed) positions[i] = next[isStatic ? 1 : 0]++;
    }
    return true;
}

// The rows can wait for the first look into the class when the context
// takes records and text resources, every full name the declaration would
// build can be built now, and the class has no method yet, or only the
// methods of a base whose rows wait.  Answers the class's waiting methods
// (new, or those it inherits) and each row's position.
PendingRows* deferrable(CompileContext* context, ClassObject* cls, const BuiltinMethodRow* rows, size_t count,
                        const BoundTypes& bound, uint64_t* positions) {
    if (!methodsOnDemand || !context || !classServices.textResource || !contextServices.addDeclaration) return nullptr;
    if (bound.count || cls->name().length == 0) return nullptr;
    if (cls->instanceMethods->members.count || cls->staticMethods->members.count) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!settledType(rows[i].returns)) return nullptr;
        for (int p = 0; p < kRowParameters && isTypeGiven(rows[i].parameters[p].type); ++p)
            if (!settledType(rows[i].parameters[p].type)) return nullptr;
    }
    if (!cls->pendingMethods) {
        if (!cls->superClass.empty()) return nullptr;
        if (!rowPositions(nullptr, nullptr, 0, cls, rows, count, positions)) return nullptr;
        return new PendingRows(context, ObjectHandle<ClassObject>(), nullptr, 0);
    }
    auto* inherited = dynamic_cast<PendingRows*>(cls->pendingMethods);
    if (!inherited || inherited->base.empty() || inherited->count || inherited->base.get() != cls->superClass.get())
        return nullptr;
    if (!rowPositions(inherited->base.get(), inherited->baseRows, inherited->baseCount, cls, rows, count, positions))
        return nullptr;
    return inherited;
}

// What declaring the rows leaves in the context, made now: each method's
// full name as a text resource and its record in the declaration list, in
// row order.  A record is the one the method would write (its opcode, its
// native key, its name), so the image is the same whether or not the
// method is ever declared.
void deferRows(CompileContext* context, ClassObject* cls, PendingRows* pending, const BuiltinMethodRow* rows,
               size_t count, const uint64_t* positions) {
    pending->attach(rows, count, context->declarationCode ? context->declarationCode->count : 0);
    const int32_t id = int32_t(cls->builtinClassId());
    for (size_t i = 0; i < count; ++i) {
        const BuiltinMethodRow& row = rows[i];
        FullNameBuffer text;
        buildRowFullName(text, cls, row);
        // The name is looked up and copied by the resource table: a view of
        // the text laid out as a string of it would be (its NUL counted).
        text.append('\0');
        nystl::nystring fullName(nystl::nystring::no_storage);
        fullName.data = const_cast<char*>(text.data());
        fullName.count = text.size();
        fullName.capacity = nystl::NYSTRING_BORROWED;
        fullName.length = text.size() - 1;
        qvircode* record = new qvircode(2);
        if (row.entry == NativeEntry::None) {
            record->opcode = OP_INTERFACE;
        } else {
            record->opcode = OP_SYSCALL;
            record->operand(0).initValue(0, OPK_OFFSET);
        }
        record->operand(0).value = int64_t(nativeKey(id, (row.flags & kStatic) != 0, positions[i]));
        record->operand(1) = classServices.textResource(context, fullName);
        ObjectHandle<qvircode> listed(record);
        pending->records[i] = listed;
        contextServices.addDeclaration(context, listed);
    }
    if (cls->pendingMethods != pending) cls->deferMethods(pending);
}

}  // namespace

void setBuiltinMethodsOnDemand(bool on) { methodsOnDemand = on; }

void declareBuiltinMethods(CompileContext* context, const ObjectHandle<ClassObject>& cls,
                           const BuiltinMethodRow* rows, size_t count, const BoundTypes& bound) {
    if (cls.empty() || !rows || count == 0) return;
    std::unique_ptr<uint64_t[]> positions(new uint64_t[count]);
    if (PendingRows* pending = deferrable(context, cls.get(), rows, count, bound, positions.get())) {
        deferRows(context, cls.get(), pending, rows, count, positions.get());
        return;
    }
    cls->ensureMembers();
    declareRows(context, cls, rows, count, bound, nullptr);
}

void addBuiltinField(const ObjectHandle<ClassObject>& cls, const char* name, const BuiltinType& type) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> field = makeBuiltinVariable(name, makeBuiltinType(type));
    OperandSlot added;
    cls->addNativeObjectField(added, field);
}

void addUnnamedBuiltinField(const ObjectHandle<ClassObject>& cls, const char* name, const BuiltinType& type) {
    if (cls.empty()) return;
    ObjectHandle<IRObject> field = makeBuiltinVariable(name, makeBuiltinType(type));
    cls->instanceFields->resolveMember(nystl::nystring(), field);
}

void declareIntConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                        int32_t value) {
    declareConstant(context, cls, name, T_INT, OperandSlot::immediate(int64_t(value), OPK_INT));
}

void declareDoubleConstant(CompileContext* context, const ObjectHandle<ClassObject>& cls, const char* name,
                           double value) {
    int64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    declareConstant(context, cls, name, T_DOUBLE, OperandSlot::immediate(bits, OPK_DOUBLE));
}

ObjectHandle<ClassObject> createBuiltinClass(int32_t id, uint32_t flags) {
    ObjectHandle<ClassObject> c = installClass(id, new ClassObject());
    nameClass(c.get(), id, flags);
    numberClass(c.get(), id, flags);
    return c;
}

ObjectHandle<ClassObject> createBuiltinTemplate(int32_t id, uint32_t flags, uint32_t typeParameters,
                                                IRObject::InstantiateFn instantiate) {
    ObjectHandle<ClassObject> c = installClass(id, new TempalteClassObject());
    nameClass(c.get(), id, flags);
    c->setNativeTemplate(true);
    c->setTemplateParamCount(typeParameters);
    c->setInstantiationCallback(instantiate);
    numberClass(c.get(), id, flags);
    return c;
}

ObjectHandle<ClassObject> prepareBuiltinClass(int32_t id) { return installClass(id, new ClassObject()); }

ObjectHandle<ClassObject> completeBuiltinClass(int32_t id, uint32_t flags) {
    ObjectHandle<ClassObject>* slot = builtinClassHandle(id);
    if (!slot || slot->empty()) return createBuiltinClass(id, flags);
    ObjectHandle<ClassObject> c = *slot;
    nameClass(c.get(), id, flags);
    numberClass(c.get(), id, flags);
    return c;
}

// ---- generic classes ------------------------------------------------------------------------

ObjectHandle<ClassObject> createBuiltinInstance(const ObjectHandle<ClassObject>& templ, IRResultVector& typeArgs,
                                                uint64_t arguments) {
    ClassObject* c = new ClassObject();
    registerLiveObject(c);
    ObjectHandle<ClassObject> instance(c);
    for (uint64_t i = 0; i < arguments && i < typeArgs.count; ++i)
        c->templateArgs.push_back(IRResult(typeArgs.data[i].object));
    // Origin and identifier before the name: the name rebuilds the full name
    // from the origin, and every method declared afterwards takes its native
    // key from the identifier.
    if (!templ.empty()) {
        c->nativeOriginHandle = templ;
        c->setBuiltinClassId(templ->builtinClassId());
        c->setName(templ->name());
    }
    c->rebuildFullName();
    return instance;
}

void completeBuiltinInstance(const ObjectHandle<ClassObject>& instance) {
    if (!instance.empty()) instance->bindFinalizer();
}

nystl::nystring builtinInstanceKey(const ObjectHandle<ClassObject>& templ, const IRResultVector& typeArgs) {
    nystl::nystring key;
    if (templ.empty()) return key;
    key.append_string(templ->fullName());
    key.append_cstr("<");
    for (uint64_t i = 0; i < typeArgs.count; ++i) {
        if (i) key.append_cstr(",");
        if (!typeArgs.data[i].object.empty()) key.append_string(typeArgs.data[i].object->fullName());
    }
    key.append_cstr(">");
    return key;
}

ObjectHandle<ClassObject> builtinInstanceFor(CompileContext* context, const ObjectHandle<ClassObject>& templ,
                                             IRResultVector& typeArgs, const AstNode& node) {
    if (templ.empty()) return ObjectHandle<ClassObject>();
    const nystl::nystring key = builtinInstanceKey(templ, typeArgs);
    if (builtinInstanceTable.find) {
        ObjectHandle<ClassObject> found = builtinInstanceTable.find(context, key, node);
        if (!found.empty()) return found;
    }
    ObjectHandle<ClassObject> made;
    templ->instantiate(made, context, typeArgs, node);
    if (!made.empty() && builtinInstanceTable.record) builtinInstanceTable.record(context, templ, made, key);
    return made;
}

BuiltinInstanceTable contextInstanceTable() {
    BuiltinInstanceTable table;
    table.find = [](CompileContext* context, const nystl::nystring& key, const AstNode& node) {
        context->lookupTemplateClass(key, node);
        IRResultVector found;
        context->takeResults(found);
        if (found.count == 0) return ObjectHandle<ClassObject>();
        return ObjectHandle<ClassObject>(dynamic_cast<ClassObject*>(found.data[0].object.get()));
    };
    table.record = [](CompileContext* context, const ObjectHandle<ClassObject>& templ,
                      const ObjectHandle<ClassObject>& instance, const nystl::nystring& key) {
        context->adoptNativeInstance(ObjectHandle<IRObject>(templ), ObjectHandle<IRObject>(instance), key);
    };
    return table;
}

BuiltinInstanceTable builtinInstanceTable = contextInstanceTable();
