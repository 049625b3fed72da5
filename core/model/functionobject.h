// Function objects: functions, methods, constructors and operator methods,
// with their parameter lists.  Overloading and overriding rest on the
// signature comparison here; remote calls describe methods by the compact
// type codes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "irobject.h"

class FunctionObject : public IRObject {
public:
    IRResultVector parameters;  // one result per parameter; its object is the parameter variable

    FunctionObject() noexcept;
    // Without storage for the name, which the caller sets next.
    explicit FunctionObject(UnnamedTag) noexcept;
    ~FunctionObject() override;

    void clearLinks() override;
    uint64_t parameterCount() const override { return parameters.count; }
    ObjectHandle<IRObject> parameterAt(uint64_t i) const override;
    int32_t matchesSignature(const ObjectHandle<IRObject>& other) const override;
    // The declared return type itself.
    ObjectHandle<IRObject> typeOf() const override { return type; }
    void appendParameterList(nystl::nystring& text) override;
    bool writeJson(JsonItem* object) override;

protected:
    void appendSignature(FullNameBuffer& text) const override;

public:
    // Appends a parameter variable; a nameless one is named
    // "$UNUSED_PARAM_<index>".  False when the name is already a parameter's.
    virtual bool addParameter(const ObjectHandle<IRObject>& parameter);

    // Parameter and return types alone: 1 equal, -1 only the return types
    // differ, 0 otherwise.
    int32_t compareSignature(const ObjectHandle<IRObject>& other) const;
    bool isConstructor() const;
    // The record {u32 ordinal, u8 n, u8 return code, n parameter codes};
    // null when a type cannot be transferred.  length receives n + 6 in
    // every case; the caller frees the array with delete[].
    uint8_t* remoteSignature(uint32_t ordinal, uint64_t& length) const;
};

// The one-byte type code of remote calls; -1 for a type that cannot be
// transferred (and for no type).
int32_t remoteTypeCode(const ObjectHandle<IRObject>& type);

// Handles of other classes take the pointee unchanged: the object must start
// with its IRObject part (single inheritance only; checked by the tests).
static_assert(std::is_base_of_v<IRObject, FunctionObject>);
