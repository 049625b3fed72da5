// Small stand-ins for the named program objects, implementing only the
// answers that instructions, operand resolution and expression results ask.
#pragma once

#include <cstdint>
#include <vector>

#include "irresult.h"
#include "qvircode.h"

// Counts destructions, so tests can tell whether and when an object died.
struct DeathLog {
    std::vector<const void*> dead;
    bool saw(const void* p) const {
        for (const void* d : dead)
            if (d == p) return true;
        return false;
    }
};

class TrackedCode : public qvircode {
public:
    DeathLog* log;
    explicit TrackedCode(DeathLog* l = nullptr, uint64_t n = 0) : qvircode(n), log(l) {}
    ~TrackedCode() override {
        if (log) log->dead.push_back(this);
    }
};

// A class record: opcode 153 with a built-in class identifier.
class FakeClass : public TrackedCode {
public:
    uint32_t id;
    explicit FakeClass(uint32_t classId, DeathLog* l = nullptr) : TrackedCode(l), id(classId) { opcode = OP_CLASS; }
    uint32_t builtinClassId() const override { return id; }
};

// A variable object (record code 152), optionally a final constant.
class FakeVariable : public TrackedCode {
public:
    bool finalFlag = false;
    bool constantFlag = false;
    OperandSlot constant;
    IRResult embedded;

    explicit FakeVariable(DeathLog* l = nullptr) : TrackedCode(l) { opcode = OP_VARIABLE; }
    bool isFinal() const override { return finalFlag; }
    bool hasConstant() const override { return constantFlag; }
    OperandSlot constantValue() const override { return constant; }
    IRResult* result() override { return &embedded; }
    void clearLinks() override {
        constant.clearLinks();
        embedded.clearLinks();
        qvircode::clearLinks();
    }
};

inline ObjectHandle<IRObject> asObject(qvircode* p) { return ObjectHandle<IRObject>(ObjectHandle<qvircode>(p)); }

// A syntax node to hang on results and instructions; only its identity
// matters to these tests.
inline AstNode makeTestNode() { return AstNode(new nyAbstractNode()); }
