// What the listing of the registry does not show: shared method objects,
// image records, operator marks, constant values and heap entries.
#include <gtest/gtest.h>

#include <cstring>

#include "registry_fixture.h"

namespace {

class BuiltinClasses : public RegistryTest {};

TEST_F(BuiltinClasses, ExceptionSubclassesShareExceptionsMethodsAndFields) {
    const ClassObject* exception = byId(BUILTIN_EXCEPTION);
    ObjectHandle<ClassObject>* const* subclasses = builtinExceptionSubclassHandles();
    // Walks the nine handles by position, so a change in the number of exception subclasses has to
    // be matched here.
    for (int i = 0; i < 9; ++i) {
        const ClassObject* c = subclasses[i]->get();
        SCOPED_TRACE(c->name().c_str());
        ASSERT_EQ(c->instanceMethods->members.count, 6u);
        // Compares addresses, not names: members 0 to 3 must be the very objects Exception holds,
        // so a copied method would fail. The remaining two of the six are not compared.
        for (uint64_t m = 0; m < 4; ++m)
            EXPECT_EQ(c->instanceMethods->members.data[m].get(), exception->instanceMethods->members.data[m].get());
        ASSERT_EQ(c->instanceFields->members.count, 2u);
        EXPECT_EQ(c->instanceFields->members.data[0].get(), exception->instanceFields->members.data[0].get());
        EXPECT_EQ(c->staticMethods->members.count, 0u);
        // A program class may add constructors but not replace the getters.
        EXPECT_TRUE(method(c->instanceMethods, 2)->isFinal());
        EXPECT_FALSE(method(c->instanceMethods, 4)->isFinal());
    }
}

TEST_F(BuiltinClasses, RecordsFollowTheNativeEntry) {
    // Every declared method is registered with the context; a method without
    // a native entry is abstract and writes an "interface" record.
    ASSERT_GT(services.functions.count, 0u);
    // Counts the methods without a native entry; the total is the sum of the groups in the
    // message: 1 + 1 + 6 + 7 + 5 + 6 + 4 + 1 + 1 = 32. A new abstract builtin method changes both
    // the number and that list.
    int abstract = 0;
    for (uint64_t i = 0; i < services.functions.count; ++i) {
        const IRObject* f = static_cast<IRObject*>(services.functions.data[i].get());
        EXPECT_EQ(f->opcode, f->isAbstract() ? OP_INTERFACE : OP_SYSCALL) << f->name().c_str();
        // The bool adds 1 for an abstract method and 0 otherwise.
        abstract += f->isAbstract();
    }
    EXPECT_EQ(abstract, 32) << "ICrashHandler.onCrash, Thread.run, JsonNode's six, the interfaces programs "
                               "implement (Stream 7, AsyncInput 5, AsyncOutput 6, IRCPEventHandler 4, TimerTask 1) "
                               "and NativeAsyncInput.dataArrives";

    ObjectHandleVector found;
    byId(BUILTIN_JSON_NODE)->collectAbstractMethods(found);
    EXPECT_EQ(found.count, 6u);
    // Emptied so the six methods of JsonNode cannot count towards the next expectation. The two
    // calls that follow share the vector, which must still be empty after both.
    found.clear();
    byId(BUILTIN_JSON_OBJECT)->collectAbstractMethods(found);
    byId(BUILTIN_JSON_ARRAY)->collectAbstractMethods(found);
    EXPECT_EQ(found.count, 0u) << "both subclasses implement every JsonNode method";

    const ClassObject* crash = byId(BUILTIN_CRASH_HANDLER);
    FunctionObject* onCrash = method(crash->instanceMethods, 0);
    ASSERT_NE(onCrash, nullptr);
    // Operands are resolved first, then the record is written to an in-memory stream whose words
    // are read back at byte offsets 0 and 8.
    onCrash->resolveOperands(ctx());
    nystl::nyByteStream out;
    onCrash->writeImage(ctx(), out, 0);
    EXPECT_EQ(u32At(out, 0), 78u);
    EXPECT_EQ(uint64_t(i64At(out, 8)), 0x0039000E00000000ull);
}

TEST_F(BuiltinClasses, OnlyStringsPlusRowsAreOperators) {
    int operators = 0;
    for (uint64_t i = 0; i < services.functions.count; ++i) {
        const IRObject* f = static_cast<IRObject*>(services.functions.data[i].get());
        // Goes through all registered functions rather than String's own table, so an operator
        // mark set by mistake on another class is caught by the owner check below.
        if (!f->isOperator) continue;
        ++operators;
        EXPECT_STREQ(f->name().c_str(), "+");
        EXPECT_EQ(f->owner().get(), static_cast<IRObject*>(byId(BUILTIN_STRING)));
    }
    EXPECT_EQ(operators, 8);
}

TEST_F(BuiltinClasses, StringsArrayTypesAreMadePerUse) {
    const ClassObject* s = byId(BUILTIN_STRING);
    // The first two constructors' byte[] parameters: equal types, two objects.
    ObjectHandle<IRObject> a = method(s->instanceMethods, 0)->parameterAt(0)->type;
    ObjectHandle<IRObject> b = method(s->instanceMethods, 1)->parameterAt(0)->type;
    // The two expectations belong together: the addresses differ, yet isSameType accepts the pair.
    // Code that compares array types by address would therefore treat equal types as different.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(isSameType(a, b));
    ObjectHandle<IRObject> args = method(s->staticMethods, 0)->parameterAt(1)->type;
    EXPECT_EQ(args->kind(), KIND_ARRAY);
    EXPECT_EQ(args->typeOf().get(), static_cast<IRObject*>(byId(BUILTIN_OBJECT)));
    // The first five instance methods, the two constructors above among them, carry an empty
    // return type handle, so a caller has to check for that before using the type.
    for (uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(method(s->instanceMethods, i)->type.empty()) << i;
}

TEST_F(BuiltinClasses, MathConstantsCarryTheirValuesAndReachTheHeap) {
    const ClassObject* math = byId(BUILTIN_MATH);
    // Listed in declaration order, because the loop pairs entry i with static field i. The value
    // is given both as a double and as its raw bit pattern.
    struct {
        const char* name;
        const char* heapName;
        double value;
        uint64_t bits;
    } constants[] = {{"E", "$Math@E", 2.718281828459045, 0x4005BF0A8B145769ull},
                     {"PI", "$Math@PI", 3.141592653589793, 0x400921FB54442D18ull}};
    ASSERT_EQ(math->staticFields->members.count, 2u);
    // The names are taken in member order, so position h in this list is also position h in
    // services.heap.members.
    std::vector<std::string> heap = names(services.heap);
    for (uint64_t i = 0; i < 2; ++i) {
        const IRObject* c = math->staticFields->members.data[i].get();
        EXPECT_STREQ(c->name().c_str(), constants[i].name);
        EXPECT_TRUE(c->isFinal());
        EXPECT_TRUE(c->hasConstantValue());
        OperandSlot v = c->constantValue();
        EXPECT_EQ(v.kind, OPK_DOUBLE);
        // The operand keeps the double's bits in an integer field, so they are compared as an
        // integer first. The memcpy below turns the same bits back into a double without a numeric
        // conversion, which a plain cast would make.
        EXPECT_EQ(uint64_t(v.value), constants[i].bits);
        double d;
        std::memcpy(&d, &v.value, sizeof d);
        EXPECT_EQ(d, constants[i].value);
        EXPECT_TRUE(v.target.empty());
        EXPECT_EQ(v.writtenKind, 0);
        // The low half of the word is the field's position: E at 0 gives 0x0000002000000000 and PI
        // at 1 gives 0x0000002000000001. Reordering the constants would change both words.
        EXPECT_EQ(c->storageWord, (uint64_t(32) << 32) | i);
        // The heap holds the very object under its class-qualified name.
        bool inHeap = false;
        for (uint64_t h = 0; h < heap.size(); ++h)
            if (heap[h] == constants[i].heapName) inHeap = services.heap.members.data[h].get() == c;
        EXPECT_TRUE(inHeap) << constants[i].heapName;
    }
}

TEST_F(BuiltinClasses, SystemArrayParametersHaveTypesOfTheirOwn) {
    // arrayCopy's src and dest, and the data buffers of readFile, writeFile,
    // consoleRead, readPipe and writePipe: seven array types, none shared.
    const ClassObject* system = byId(BUILTIN_SYSTEM);
    // Raw pointers are enough for comparing identity, since each parameter goes on holding its
    // type after the local handle below is gone.
    std::vector<const IRObject*> arrays;
    for (uint64_t i = 0; i < system->staticMethods->members.count; ++i) {
        const FunctionObject* f = method(system->staticMethods, i);
        for (uint64_t p = 0; p < f->parameterCount(); ++p) {
            ObjectHandle<IRObject> type = f->parameterAt(p)->type;
            if (type->kind() == KIND_ARRAY) arrays.push_back(type.get());
        }
    }
    // arrayCopy contributes two array types and the five buffer methods one each: 2 + 5 = 7.
    ASSERT_EQ(arrays.size(), 7u);
    // Starting j at i + 1 compares each pair once, 21 pairs for seven types, and never a type with
    // itself.
    for (size_t i = 0; i < arrays.size(); ++i)
        for (size_t j = i + 1; j < arrays.size(); ++j) EXPECT_NE(arrays[i], arrays[j]);
    const FunctionObject* arrayCopy = method(system->staticMethods, 3);
    EXPECT_EQ(arrayCopy->parameterAt(0)->type->typeOf().get(), static_cast<IRObject*>(byId(BUILTIN_OBJECT)));
    EXPECT_EQ(arrayCopy->parameterAt(2)->type->typeOf().get(), static_cast<IRObject*>(byId(BUILTIN_OBJECT)));
    // The crash handler is taken as its interface, not as any object.
    EXPECT_EQ(method(system->staticMethods, 37)->parameterAt(0)->type.get(),
              static_cast<IRObject*>(byId(BUILTIN_CRASH_HANDLER)));
    EXPECT_EQ(system->instanceFields->members.count, 0u);
    EXPECT_EQ(system->instanceMethods->members.count, 0u);
}

TEST_F(BuiltinClasses, ThreadRunIsTheOneMethodAProgramOverrides) {
    const ClassObject* thread = byId(BUILTIN_THREAD);
    ASSERT_EQ(thread->instanceMethods->members.count, 5u);
    ASSERT_EQ(thread->staticMethods->members.count, 2u);
    for (uint64_t i = 0; i < 5; ++i) {
        const FunctionObject* f = method(thread->instanceMethods, i);
        // Index 0 is run: abstract and not final, so a program class can supply it. The other four
        // must be final and have a native entry.
        EXPECT_EQ(f->isAbstract(), i == 0) << f->name().c_str();
        EXPECT_EQ(f->isFinal(), i != 0) << f->name().c_str();
        EXPECT_EQ(f->opcode, i == 0 ? OP_INTERFACE : OP_SYSCALL) << f->name().c_str();
    }
    // The hidden field and the method share the name `id`.
    ASSERT_EQ(thread->instanceFields->members.count, 1u);
    // Fields and methods sit in separate member tables, so the equal names do not collide.
    EXPECT_STREQ(thread->instanceFields->members.data[0]->name().c_str(), "id");
    EXPECT_STREQ(method(thread->instanceMethods, 3)->name().c_str(), "id");
    // Thread.sleep and _system_.sleep are separate methods of separate classes.
    const FunctionObject* threadSleep = method(thread->staticMethods, 0);
    const FunctionObject* systemSleep = method(byId(BUILTIN_SYSTEM)->staticMethods, 14);
    EXPECT_NE(threadSleep, systemSleep);
    // The low 32 bits of each key match the method's index in its static table: 0 here, and 14, or
    // 0x0E, for the other sleep. Moving a method within its table would change its key.
    EXPECT_EQ(keyOf(threadSleep), 0x000C001700000000ull);
    EXPECT_EQ(keyOf(systemSleep), 0x000B00170000000Eull);
}

TEST_F(BuiltinClasses, NoHiddenPeerFields) {
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        const ClassObject* c = byId(id);
        // Not every id in the range needs to have a class; ids without one are skipped.
        if (!c) continue;
        // The prefix is 15 characters long, so the comparison ignores whatever follows the @ sign.
        for (uint64_t i = 0; i < c->instanceFields->members.count; ++i)
            EXPECT_NE(std::strncmp(c->instanceFields->members.data[i]->name().c_str(), "$native_object@", 15), 0)
                << c->name().c_str();
    }
}

}  // namespace
