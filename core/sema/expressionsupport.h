// Small pieces the expression analysers share: unnamed temporaries, register
// operands and instruction templates.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "builtinhandles.h"
#include "compilecontext.h"
#include "opcodes.h"

namespace expr {

inline constexpr int64_t kEax = 0;
inline constexpr int64_t kEbx = 1;
inline constexpr int64_t kEcx = 2;
inline constexpr int64_t kEdx = 3;

inline OperandSlot reg(int64_t number) { return OperandSlot::immediate(number, OPK_REGISTER); }
inline bool isRegister(const OperandSlot& operand) { return operand.kind == OPK_REGISTER; }

// A new unnamed value object of the type, registered with the build.
inline ObjectHandle<IRObject> temporary(const ObjectHandle<IRObject>& type) {
    IRObject* object = new IRObject(IRObject::TemporaryTag{}, type);
    registerLiveObject(object);
    return ObjectHandle<IRObject>(object);
}

// An instruction template with the given operands.
inline qvircode instruction(int32_t opcode, std::initializer_list<OperandSlot> operands) {
    qvircode code(operands.size());
    code.opcode = opcode;
    uint64_t i = 0;
    for (const OperandSlot& o : operands) code.operand(i++) = o;
    return code;
}

// Appends a new instruction to the result's code, stamped like every
// instruction of the current scope.
inline ObjectHandle<qvircode> emit(CompileContext* context, IRResult& result, int32_t opcode,
                                   std::initializer_list<OperandSlot> operands, const AstNode& node) {
    return result.emit(opcode, operands, currentScopeOwner(context), node);
}

template <typename T>
inline bool isType(const ObjectHandle<IRObject>& type, const ObjectHandle<T>& builtin) {
    return !type.empty() && isBuiltin(type->target().get(), builtin);
}

inline bool isNumericType(const ObjectHandle<IRObject>& type) { return !type.empty() && type->isNumeric(); }

// byte and char count as unsigned.
inline bool isUnsignedType(const ObjectHandle<IRObject>& type) {
    return !type.empty() && (type->numericRank == 1 || type->numericRank == 2);
}

inline ObjectHandle<IRObject> typeOfResult(const IRResult& r) {
    return r.object.empty() ? ObjectHandle<IRObject>() : r.object->typeOf();
}

// The value-type code a creation pushes for an element type: 1 byte, 2 char,
// 3 short, 4 int, 5 long, 6 double, 7 bool, 8 String, 10 any other.
int32_t valueTypeCode(const ObjectHandle<IRObject>& type);

}  // namespace expr

// byte, char, short, int and long.
bool isIntegralType(const ObjectHandle<IRObject>& type);
