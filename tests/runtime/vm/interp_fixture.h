// A runtime ready to run assembled code on its main Context: comparison
// tables filled, the shared exceptions made; typed values to set up locals
// and to check results against.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "code_assembler.h"
#include "vm_fixture.h"

namespace quarnvm {

using namespace quarnasm;

// A typed value: kind (0 empty, 1 byte ... 7 bool, 9 type word) and its number.
struct Val {
    uint8_t kind;
    int64_t i;
    double d;
};
// Every element instruction word by name, and whether it takes a value
// operand besides the array and the index.
struct ElementWord {
    const char* name;
    uint32_t op;
    bool withValue;
};
inline constexpr ElementWord ELEMENT_WORDS[] = {
    {"load_element", OP_LOAD_ELEMENT, false}, {"finc_elem", OP_FINC_ELEM, false},
    {"fdec_elem", OP_FDEC_ELEM, false},       {"binc_elem", OP_BINC_ELEM, false},
    {"bdec_elem", OP_BDEC_ELEM, false},       {"mov_elem", OP_MOV_ELEM, true},
    {"shl_elem", OP_SHL_ELEM, true},          {"shr_elem", OP_SHR_ELEM, true},
    {"add_elem", OP_ADD_ELEM, true},          {"sub_elem", OP_SUB_ELEM, true},
    {"mul_elem", OP_MUL_ELEM, true},          {"div_elem", OP_DIV_ELEM, true},
    {"mod_elem", OP_MOD_ELEM, true},          {"bitand_elem", OP_BITAND_ELEM, true},
    {"bitor_elem", OP_BITOR_ELEM, true},      {"bitxor_elem", OP_BITXOR_ELEM, true},
};

inline Val Empty() { return {VT_VOID, 0, 0}; }
inline Val Byte(int64_t v) { return {VT_BYTE, v, 0}; }
inline Val Char(int64_t v) { return {VT_CHAR, v, 0}; }
inline Val Short(int64_t v) { return {VT_SHORT, v, 0}; }
inline Val Int(int64_t v) { return {VT_INT, v, 0}; }
inline Val Long(int64_t v) { return {VT_LONG, v, 0}; }
inline Val Double(double v) { return {VT_DOUBLE, 0, v}; }
inline Val Bool(bool v) { return {VT_BOOL, v ? 1 : 0, 0}; }
inline Val Word(int64_t v) { return {VT_WORD, v, 0}; }

inline void setVal(ValueSlot& s, Val v) {
    switch (v.kind) {
        case VT_VOID: s.clear(); break;
        case VT_BOOL: s.setBool(v.i); break;
        case VT_WORD: s.setWord(v.i); break;
        default: s.setNumber(v.kind, v.i, v.d); break;
    }
}

inline std::string describe(const ValueSlot& s) {
    char text[96];
    if (s.kind() == VT_DOUBLE) std::snprintf(text, sizeof text, "kind 6 value %g", s.asDouble());
    else if (s.kind() == VT_WORD || s.kind() == VT_BOOL) std::snprintf(text, sizeof text, "kind %d payload %llu", s.kind(), (unsigned long long)s.payload);
    else std::snprintf(text, sizeof text, "kind %d value %lld", s.kind(), (long long)s.integerValue());
    return text;
}

inline ::testing::AssertionResult holds(const ValueSlot& s, Val v) {
    bool same = s.kind() == v.kind;
    if (same && v.kind == VT_DOUBLE) {
        double d = s.asDouble();
        same = std::isnan(v.d) ? std::isnan(d) : d == v.d;
    } else if (same && (v.kind == VT_WORD || v.kind == VT_BOOL)) {
        same = s.payload == uint64_t(v.i);
    } else if (same && v.kind != VT_VOID) {
        same = s.integerValue() == v.i;
    }
    if (same) return ::testing::AssertionSuccess();
    Val shown = v;
    ValueSlot expected;
    setVal(expected, shown);
    std::string want = describe(expected);
    expected.clear();
    return ::testing::AssertionFailure() << "holds " << describe(s) << ", expected " << want;
}

class InterpreterFixture : public VmFixture {
protected:
    std::vector<uint8_t> code;

    void SetUp() override {
        VmFixture::SetUp();
        initCompareTables();
        runtime->prepareRun(ctx);
    }

    // Appends locals to the current (outermost) frame.
    void local(Val v) {
        ValueSlot t;
        setVal(t, v);
        ctx->frameStack->capture(t);
        t.clear();
    }
    void localObject(gcObject* o) {
        ValueSlot t;
        t.setObjectRef(o);
        ctx->frameStack->capture(t);
        t.clear();
    }
    ValueSlot& slot(int n) { return ctx->frameStack->slots[n]; }
    // A new array of the type, its elements the values from index 0 on, the
    // holder its only reference.
    Array* heldArray(ValueSlot& holder, uint32_t type, std::initializer_list<Val> values) {
        Array* array = runtime->newArray();
        EXPECT_TRUE(array->allocate(ctx, type, values.size()));
        holder.setObjectRef(array);
        array->dropRootReference();
        ValueSlot i, e;
        i.setInt(0);
        for (const Val& v : values) {
            setVal(e, v);
            array->writeElement(ctx, i, e);
            i.setInt(i.asInt() + 1);
        }
        e.clear();
        return array;
    }
    ValueSlot& r(int n) { return ctx->registers[n]; }

    // Finishes the code and points the Context at its start.
    void prepare(CodeAssembler& a) {
        code = a.finish();
        ctx->setCode(code.data(), int32_t(code.size()));
        ctx->pc = 0;
    }
    int32_t run(CodeAssembler& a) {
        prepare(a);
        return ctx->run();
    }
    uint8_t* at(CodeAssembler& a, int label) { return code.data() + a.offsetOf(label); }

    // Code that runs `body` inside a try region catching the class with the
    // identifier; the catch leaves 1 in register 3.
    template <typename Body>
    void guarded(CodeAssembler& a, uint32_t classId, Body body) {
        int caught = a.label();
        a.emit(OP_MAPSEH, {sysClass(int32_t(classId)), to(caught)});
        a.emit(OP_INST_SEH, {imm(0)});
        body();
        a.emit(OP_UIST_SEH, {imm(0)});
        a.emit(OP_EXIT);
        a.bind(caught);
        a.emit(OP_MOVI, {reg(3), imm(1)});  // a typed move leaves register 0 alone
        a.emit(OP_EXIT);
    }
    bool caught() { return ctx->registers[3].kind() == VT_INT && ctx->registers[3].asInt() == 1; }

    // A program class with named fields and, optionally, program methods
    // (entries into the code that run() will install) and an initialiser.
    Class* programClass(const char* name, std::vector<const char*> fieldNames) {
        Class* c = makeClass(name, globalSlot(CLS_OBJECT));
        if (!fieldNames.empty()) c->declareFieldNames(fieldNames.data(), uint32_t(fieldNames.size()));
        return c;
    }
};

}  // namespace quarnvm
