/*
 * Derives from one parameter list the signature text, the parameter listing, the comparison with
 * another function and the byte record for remote calls. matchesSignature compares the names and
 * leaves the types to compareSignature, which stops at the first parameter that differs.
 * remoteSignature asks remoteTypeCode for the return type and then the parameters, and gives up at
 * the first type without a code.
 */
#include "functionobject.h"

#include "builtinhandles.h"

namespace {

// The other function's type decides.
bool sameDeclaredType(const ObjectHandle<IRObject>& mine, const ObjectHandle<IRObject>& theirs) {
    return isSameType(theirs, mine);
}

// A missing parameter and one without a type both yield an empty handle, so callers need no null
// test of their own.
ObjectHandle<IRObject> declaredTypeOf(const IRObject* parameter) {
    return parameter ? parameter->type : ObjectHandle<IRObject>();
}

}  // namespace

FunctionObject::FunctionObject() noexcept { kindCode = KIND_FUNCTION; }

FunctionObject::FunctionObject(UnnamedTag) noexcept : IRObject(UnnamedTag{}) { kindCode = KIND_FUNCTION; }

FunctionObject::~FunctionObject() { parameters.forget_or_clear(); }

void FunctionObject::clearLinks() {
    // The list is moved out before its entries are unlinked: a call that comes back to this
    // function meanwhile finds no parameters instead of a half-cleared list.
    IRResultVector detached;
    detached.swap(parameters);
    for (uint64_t i = 0; i < detached.count; ++i) detached.data[i].clearLinks();
    detached.forget_or_clear();
    IRObject::clearLinks();
}

ObjectHandle<IRObject> FunctionObject::parameterAt(uint64_t i) const {
    if (i >= parameters.count) return ObjectHandle<IRObject>();
    return parameters.data[i].object;
}

bool FunctionObject::addParameter(const ObjectHandle<IRObject>& parameter) {
    if (parameter.empty()) return false;
    const nystl::nystring& s = parameter->name();
    if (s.length != 0) {
        for (uint64_t i = 0; i < parameters.count; ++i) {
            IRObject* existing = parameters.data[i].object.get();
            if (existing && sameText(existing->name(), s)) return false;
        }
    } else {
        nystl::nystring generated;
        // The number is the index the parameter is about to take, so a nameless third one becomes
        // $UNUSED_PARAM_2. The name is set on the caller's object itself, and its '$' keeps it out
        // of IntelliSenseResults.
        generated.init_format("$UNUSED_PARAM_%d", int(parameters.count));
        parameter->setName(generated);
    }
    parameters.push_back(IRResult(parameter));
    return true;
}

int32_t FunctionObject::matchesSignature(const ObjectHandle<IRObject>& other) const {
    if (other.empty()) return 0;
    if (!sameText(name(), other->name())) return 0;
    return compareSignature(other);
}

int32_t FunctionObject::compareSignature(const ObjectHandle<IRObject>& other) const {
    if (other.empty()) return 0;
    uint64_t n = parameterCount();
    if (n != other->parameterCount()) return 0;
    for (uint64_t i = 0; i < n; ++i) {
        ObjectHandle<IRObject> mine = parameterAt(i);
        ObjectHandle<IRObject> theirs = other->parameterAt(i);
        if (!sameDeclaredType(declaredTypeOf(mine.get()), declaredTypeOf(theirs.get()))) return 0;
    }
    // Reached only with equal parameter types: f(int) returning int against f(int) returning
    // string gives -1, while f(int) against f(string) has already given 0.
    return sameDeclaredType(type, other->type) ? 1 : -1;
}

bool FunctionObject::isConstructor() const {
    if (isStatic()) return false;
    ObjectHandle<IRObject> o = owner();
    // A constructor is recognised by bearing its owner's name; a function without an owner is
    // none.
    return !o.empty() && sameText(o->name(), name());
}

void FunctionObject::appendSignature(FullNameBuffer& text) const {
    text.append('(');
    for (uint64_t i = 0; i < parameters.count; ++i) {
        if (i) text.append(',');
        IRObject* p = parameters.data[i].object.get();
        // A parameter without a type still keeps its comma, so types A, none, B give "(A,,B)".
        if (p && !p->type.empty()) text.append(p->type->fullName());
    }
    text.append(')');
}

void FunctionObject::appendParameterList(nystl::nystring& text) {
    for (uint64_t i = 0; i < parameters.count; ++i) {
        IRObject* p = parameters.data[i].object.get();
        if (!p) continue;
        const char* typeName = "";
        const char* typePath = "";
        if (!p->type.empty()) {
            typeName = p->type->name().c_str();
            typePath = p->type->fullName().c_str();
        }
        text.append_format("\n\t待选参数 %d [%s] = 类型:%s [%s]\n", int(i + 1), p->name().c_str(), typeName, typePath);
    }
}

uint8_t* FunctionObject::remoteSignature(uint32_t ordinal, uint64_t& length) const {
    uint64_t n = parameters.count;
    length = n + 6;
    uint8_t* record = new uint8_t[n + 6];
    // Lowest byte first, whatever the host's byte order: ordinal 258 is stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) record[i] = uint8_t(ordinal >> (8 * i));
    record[4] = uint8_t(n);
    int32_t code = remoteTypeCode(type);
    record[5] = uint8_t(code);
    if (code == -1) {
        delete[] record;
        return nullptr;
    }
    for (uint64_t i = 0; i < n; ++i) {
        code = remoteTypeCode(declaredTypeOf(parameters.data[i].object.get()));
        record[6 + i] = uint8_t(code);
        // The test needs the int, since the stored byte has lost the sign; the record is freed
        // here because the caller gets only null.
        if (code == -1) {
            delete[] record;
            return nullptr;
        }
    }
    return record;
}

int32_t remoteTypeCode(const ObjectHandle<IRObject>& type) {
    if (type.empty()) return -1;
    if (type->isArray()) {
        // An array of void has no elements that could travel.
        int32_t element = remoteTypeCode(type->typeOf());
        // The high four bits mark an array: elements of code 3 give 0xF3.
        return element == -1 || element == 15 ? -1 : (element | 0xF0);
    }
    int32_t c = type->valueType & 0xFF;
    if (c == 0) return isBuiltin(type.get(), builtinVoidClass) ? 15 : 0;
    if (c <= 8) return c;
    return isBuiltin(type.get(), builtinObjectClass) ? 0 : -1;
}
