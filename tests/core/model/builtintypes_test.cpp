/*
 * Checks the builtin types that declareBuiltinTypes makes: their properties, the order they are
 * declared in, their release, and the rules for conversion, operators, arrays, template instances
 * and proxies. Many tests are a table of cases walked by one loop that names the failing row. The
 * types are reached through global handles such as builtinIntClass, which are shared state: a
 * rebuild points them at new objects and IRObject::clearLinksAll empties them. A test that looks
 * at an object after either step therefore takes its own handle first.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "class_fixture.h"

namespace {

class BuiltinTypes : public ClassModelTest {
protected:
    // Widens a class handle to the general object handle that convertsTo, supportsOperator and
    // arrayOf are called with here.
    static ObjectHandle<IRObject> t(const ObjectHandle<ClassObject>& c) { return ObjectHandle<IRObject>(c); }
};

TEST_F(BuiltinTypes, PropertiesAndIdentifiers) {
    struct {
        // Points at the global handle instead of copying it, so the table adds no reference to the
        // type objects.
        const ObjectHandle<ClassObject>* handle;
        const char* name;
        // Not unique: void, nil, ObjectPtr and Pointer all have 0, so an id of 0 does not identify
        // a type.
        uint32_t id;
        // Ranks rise from 1 for byte to 6 for double, and valueType has the same number for those
        // six. The other types have rank 0, except nil with -1.
        int32_t valueType, rank;
        bool final, interface;
    } cases[] = {
        {&builtinVoidClass, "void", 0, 0, 0, true, false},
        {&builtinBoolClass, "bool", 1, 7, 0, true, false},
        {&builtinNilClass, "nil", 0, 0, -1, true, false},
        {&builtinByteClass, "byte", 2, 1, 1, true, false},
        {&builtinCharClass, "char", 3, 2, 2, true, false},
        {&builtinShortClass, "short", 4, 3, 3, true, false},
        {&builtinIntClass, "int", 5, 4, 4, true, false},
        {&builtinLongClass, "long", 6, 5, 5, true, false},
        {&builtinDoubleClass, "double", 7, 6, 6, true, false},
        {&builtinStringClass, "String", 9, 8, 0, true, false},
        {&builtinObjectClass, "*", 8, 10, 0, false, false},
        {&builtinObjectPtrClass, "ObjectPtr", 0, 11, 0, true, true},
        {&builtinPointerClass, "Pointer", 0, 11, 0, true, true},
        {&builtinThreadClass, "Thread", 12, -1, 0, false, false},
        {&builtinExceptionClass, "Exception", 10, -1, 0, false, false},
        {&builtinSystemClass, "_system_", 11, 0, 0, true, false},
        {&builtinDivByZeroExceptionClass, "DivByZeroException", 24, 0, 0, false, false},
        {&builtinIndexOutOfBoundsExceptionClass, "IndexOutOfBoundsException", 25, 0, 0, false, false},
        {&builtinArrayStoreExceptionClass, "ArrayStoreException", 26, 0, 0, false, false},
        {&builtinClassCastExceptionClass, "ClassCastException", 27, 0, 0, false, false},
        {&builtinIllegalArgumentExceptionClass, "IllegalArgumentException", 28, 0, 0, false, false},
        {&builtinNullPointerExceptionClass, "NullPointerException", 29, 0, 0, false, false},
        {&builtinOutOfMemoryExceptionClass, "OutOfMemoryException", 30, 0, 0, false, false},
        {&builtinInvalidIteratorExceptionClass, "InvalidIteratorException", 31, 0, 0, false, false},
        {&builtinStackOverflowExceptionClass, "StackOverflowException", 42, 0, 0, false, false},
        {&builtinCrashHandlerClass, "ICrashHandler", 57, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        ClassObject* k = c.handle->get();
        // Has to be an ASSERT, because the lines below read through k.
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->kind(), KIND_CLASS) << c.name;
        EXPECT_STREQ(k->name().c_str(), c.name);
        EXPECT_EQ(k->builtinClassId(), c.id) << c.name;
        EXPECT_EQ(k->valueType, c.valueType) << c.name;
        EXPECT_EQ(k->numericRank, c.rank) << c.name;
        EXPECT_EQ(k->isFinal(), c.final) << c.name;
        EXPECT_EQ(k->isInterfaceType(), c.interface) << c.name;
        // The range picks out the nine exception subclasses, with ids 24 to 31 and 42. Exception
        // itself has 10 and ICrashHandler 57, so both are expected to have no superclass. A new
        // builtin given an id in the gap from 32 to 41 would be expected here to derive from
        // Exception.
        bool isException = c.id >= 24 && c.id <= 42;
        EXPECT_EQ(k->superClass.get(), isException ? builtinExceptionClass.get() : nullptr) << c.name;
    }
    EXPECT_STREQ(builtinIntClass->fullName().c_str(), "/int#C");
    // The same class answers * from name() and Object from displayName(). Array names are built
    // from the display form, which is why an array of it shows as Object[].
    EXPECT_STREQ(builtinObjectClass->displayName().c_str(), "Object");
    EXPECT_EQ(builtinTrueObject->type.get(), static_cast<IRObject*>(builtinBoolClass.get()));
    EXPECT_EQ(builtinFalseObject->type.get(), static_cast<IRObject*>(builtinBoolClass.get()));
    EXPECT_EQ(builtinNilptrObject->type.get(), static_cast<IRObject*>(builtinNilClass.get()));
    // This object is a variable with no type at all, so code that reads its type has to allow for
    // an empty handle.
    EXPECT_EQ(builtinAnyObject->kind(), KIND_VARIABLE);
    EXPECT_TRUE(builtinAnyObject->type.empty());
}

TEST_F(BuiltinTypes, DeclaredToTheContextInOrder) {
    // The whole list is compared, so both order and completeness count. It has 24 names against 26
    // rows in the table above, as void and nil are built but not declared to the context.
    // Exception comes before the classes that derive from it.
    EXPECT_EQ(services.declared,
              (std::vector<std::string>{"ICrashHandler", "bool", "byte", "char", "short", "int", "long", "double",
                                        "String", "Thread", "*", "ObjectPtr", "Pointer", "Exception", "_system_",
                                        "DivByZeroException", "IndexOutOfBoundsException", "ArrayStoreException",
                                        "ClassCastException", "IllegalArgumentException", "NullPointerException",
                                        "OutOfMemoryException", "InvalidIteratorException",
                                        "StackOverflowException"}));
}

TEST_F(BuiltinTypes, MemberHooksRunInOrder) {
    // A static can be used in the lambdas without a capture. It also keeps its contents if the
    // test is run again in the same process, so it is cleared first.
    static std::vector<std::string> calls;
    calls.clear();
    builtinMemberHooks.declareICrashHandlerMembers = [](CompileContext*, const ObjectHandle<ClassObject>& c) {
        calls.push_back(std::string("crash:") + c->name().c_str());
    };
    builtinMemberHooks.declareStringMembers = [](CompileContext*, const ObjectHandle<ClassObject>& c) {
        calls.push_back(std::string("string:") + c->name().c_str());
    };
    builtinMemberHooks.declareExceptionSubclassMembers = [](CompileContext*, const ObjectHandle<ClassObject>& c) {
        // The subclass already inherits from Exception.
        calls.push_back(std::string("sub:") + c->superClass->name().c_str());
    };
    // Keeps the first int type alive across the rebuild, so that its address and its reference
    // count can still be read afterwards.
    ObjectHandle<ClassObject> oldInt = builtinIntClass;
    declareBuiltinTypes(ctx());
    // The hooks are global and are reset before the ASSERT below can leave the test; otherwise
    // later builds would go on calling these lambdas.
    builtinMemberHooks = BuiltinMemberHooks{};
    // One call for ICrashHandler, one for String and one for each of the nine exception subclasses
    // make 11. The last kind records the superclass name, so its entries read sub:Exception
    // whichever subclass is being declared.
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[0], "crash:ICrashHandler");
    EXPECT_EQ(calls[1], "string:String");
    EXPECT_EQ(calls[2], "sub:Exception");
    EXPECT_NE(builtinIntClass.get(), oldInt.get()) << "every build makes new type objects";
    EXPECT_EQ(oldInt->refCount, 1) << "the handle let go of the old object";
}

TEST_F(BuiltinTypes, ReleaseOfTheTypeObjectsKeepsTheCrashHandler) {
    // Both lists hold the addresses of the global handles, since copies would keep the objects
    // alive and would not show the globals being emptied.
    const ObjectHandle<IRObject>* objects[] = {&builtinAnyObject, &builtinTrueObject, &builtinFalseObject,
                                               &builtinNilptrObject};
    const ObjectHandle<ClassObject>* classes[] = {
        &builtinVoidClass, &builtinBoolClass, &builtinNilClass, &builtinByteClass, &builtinCharClass,
        &builtinShortClass, &builtinIntClass, &builtinLongClass, &builtinDoubleClass, &builtinObjectClass,
        &builtinStringClass, &builtinObjectPtrClass, &builtinPointerClass, &builtinExceptionClass,
        &builtinSystemClass, &builtinThreadClass, &builtinDivByZeroExceptionClass,
        &builtinIndexOutOfBoundsExceptionClass, &builtinArrayStoreExceptionClass, &builtinClassCastExceptionClass,
        &builtinIllegalArgumentExceptionClass, &builtinNullPointerExceptionClass, &builtinOutOfMemoryExceptionClass,
        &builtinInvalidIteratorExceptionClass, &builtinStackOverflowExceptionClass};
    // 4 objects and 25 classes. Adding or dropping an entry stops the build until the total is
    // changed too. ICrashHandler is left out because the opposite result is expected of it.
    static_assert(std::size(objects) + std::size(classes) == 29);
    // Taken before the release so that both objects outlive it. A count above 1 afterwards would
    // mean that something still points at them, for example the superClass link of an exception
    // subclass.
    ObjectHandle<ClassObject> exception = builtinExceptionClass;
    ObjectHandle<IRObject> trueObject = builtinTrueObject;

    IRObject::clearLinksAll();
    for (const auto* h : objects) EXPECT_TRUE(h->empty());
    for (const auto* h : classes) EXPECT_TRUE(h->empty());
    EXPECT_FALSE(builtinCrashHandlerClass.empty()) << "the crash-handler interface stays declared";
    // Only the test's own handles are left, and the links are gone.
    EXPECT_EQ(exception->refCount, 1);
    EXPECT_EQ(trueObject->refCount, 1);
    // Reference counting alone cannot free objects that point at each other, so the release has to
    // cut links such as this one as well as empty the globals.
    EXPECT_TRUE(trueObject->type.empty());
}

TEST_F(BuiltinTypes, ConversionRules) {
    ObjectHandle<ClassObject> base = newClass("Base");
    ObjectHandle<ClassObject> derived = newClass("Derived");
    derived->inheritFrom(obj(base));
    struct {
        const char* what;
        ObjectHandle<ClassObject> from, to;
        // The answers with the conversion flag off and on. Only the identical pair passes with it
        // off; even a subclass needs the flag to reach its base. Numbers may narrow, as double to
        // byte does, while nil reaches bool and String but not char or int. Pointer pairs with
        // long in both directions and with int in neither.
        bool strict, converting;
    } cases[] = {
        {"int to int", builtinIntClass, builtinIntClass, true, true},
        {"int to double", builtinIntClass, builtinDoubleClass, false, true},
        {"double to byte", builtinDoubleClass, builtinByteClass, false, true},
        {"class to its base", derived, base, false, true},
        {"base to subclass", base, derived, false, false},
        {"nil to bool", builtinNilClass, builtinBoolClass, false, true},
        {"nil to String", builtinNilClass, builtinStringClass, false, true},
        {"nil to char", builtinNilClass, builtinCharClass, false, false},
        {"nil to int", builtinNilClass, builtinIntClass, false, false},
        {"Pointer to long", builtinPointerClass, builtinLongClass, false, true},
        {"long to Pointer", builtinLongClass, builtinPointerClass, false, true},
        {"Pointer to int", builtinPointerClass, builtinIntClass, false, false},
        {"int to Pointer", builtinIntClass, builtinPointerClass, false, false},
        {"bool to int", builtinBoolClass, builtinIntClass, false, false},
        {"String to Object", builtinStringClass, builtinObjectClass, false, true},
        {"bool to ObjectPtr", builtinBoolClass, builtinObjectPtrClass, false, true},
        {"Object to String", builtinObjectClass, builtinStringClass, false, false},
        {"exception to Exception", builtinNullPointerExceptionClass, builtinExceptionClass, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from->convertsTo(t(c.to), false), c.strict) << c.what;
        EXPECT_EQ(c.from->convertsTo(t(c.to), true), c.converting) << c.what;
    }
    // An empty target is refused even with conversion on.
    EXPECT_FALSE(builtinIntClass->convertsTo(ObjectHandle<IRObject>(), true));
}

TEST_F(BuiltinTypes, TemplateInstancesConvertByTheirArguments) {
    ObjectHandle<ClassObject> list = newClass("List");
    // What makes a class an instance here is the nativeOriginHandle link to the generic class plus
    // its argument list. The shared name List has no part in it, since the generic class and the
    // instances are separate objects with that same name.
    auto instance = [&](const ObjectHandle<ClassObject>& arg) {
        ObjectHandle<ClassObject> c = newClass("List");
        c->nativeOriginHandle = list;
        c->templateArgs.push_back(IRResult(t(arg)));
        return c;
    };
    ObjectHandle<ClassObject> ofInt = instance(builtinIntClass);
    ObjectHandle<ClassObject> ofLong = instance(builtinLongClass);
    ObjectHandle<ClassObject> ofThread = instance(builtinThreadClass);
    EXPECT_TRUE(ofInt->convertsTo(t(ofLong), true));
    // The flag governs the outer type only: int still converts to long inside the argument list
    // when it is false. Arrays are stricter, as int[] does not convert to long[] even with the
    // flag on.
    EXPECT_TRUE(ofInt->convertsTo(t(ofLong), false)) << "arguments are compared with conversion";
    EXPECT_FALSE(ofInt->convertsTo(t(ofThread), true));
    EXPECT_TRUE(ofInt->convertsTo(t(list), false)) << "an instance converts to its generic class";
    ObjectHandle<ClassObject> bare = newClass("List");
    // Same origin but no arguments, so the counts are 1 against 0. The target's list must not be
    // read at index 0 in this case.
    bare->nativeOriginHandle = list;
    EXPECT_FALSE(ofInt->convertsTo(t(bare), true)) << "the target has fewer arguments";
}

TEST_F(BuiltinTypes, OperatorSupport) {
    ObjectHandle<IRObject> none;
    struct {
        const char* what;
        int32_t op;
        // For assignments, left is the type assigned to and right the type of the value. Plain =
        // therefore follows the conversion rules from right to left: nil goes into String but not
        // into int. The bitwise and shift rows with a double on either side are refused, while +=
        // takes double and int together.
        ObjectHandle<ClassObject> left, right;
        bool allowed;
    } cases[] = {
        {"++ on double", OP_FINC, builtinDoubleClass, builtinIntClass, false},
        {"-- on int", OP_BDEC, builtinIntClass, builtinIntClass, true},
        {"++ on String", OP_BINC, builtinStringClass, builtinIntClass, false},
        {"+= double int", OP_ADDM, builtinDoubleClass, builtinIntClass, true},
        {"+= String int", OP_ADDM, builtinStringClass, builtinIntClass, false},
        {"&= long double", OP_ANDM, builtinLongClass, builtinDoubleClass, false},
        {"&= long int", OP_ANDM, builtinLongClass, builtinIntClass, true},
        {"<<= double int", OP_SHLM, builtinDoubleClass, builtinIntClass, false},
        {"= bool int", OP_MOV, builtinBoolClass, builtinIntClass, false},
        {"= bool bool", OP_MOV, builtinBoolClass, builtinBoolClass, true},
        {"= int double", OP_MOV, builtinIntClass, builtinDoubleClass, true},
        {"= int nil", OP_MOV, builtinIntClass, builtinNilClass, false},
        {"= String nil", OP_MOV, builtinStringClass, builtinNilClass, true},
        {"= long Pointer", OP_MOV, builtinLongClass, builtinPointerClass, true},
        {"= Pointer long", OP_MOV, builtinPointerClass, builtinLongClass, true},
        {"= Exception its subclass", OP_MOV, builtinExceptionClass, builtinNullPointerExceptionClass, true},
        {"= subclass Exception", OP_MOV, builtinNullPointerExceptionClass, builtinExceptionClass, false},
        {"other opcode", OP_MOVI, builtinIntClass, builtinIntClass, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.left->supportsOperator(c.op, t(c.right)), c.allowed) << c.what;
}

TEST_F(BuiltinTypes, PrimitiveSizes) {
    struct {
        ObjectHandle<ClassObject> type;
        // In bytes; String gives 0 because it has no primitive size.
        uint64_t size;
    } cases[] = {{builtinByteClass, 1}, {builtinBoolClass, 1}, {builtinCharClass, 2}, {builtinShortClass, 2},
                 {builtinIntClass, 4},  {builtinLongClass, 8}, {builtinDoubleClass, 8}, {builtinStringClass, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.type->primitiveSize(), c.size) << c.type->name().c_str();
    // An array answers with the size of its element type, 2 for short, and not with a size of its
    // own.
    EXPECT_EQ(arrayOf(t(builtinShortClass))->primitiveSize(), 2u);
}

// ---- array types, proxies and templates ------------------------------------------------

TEST_F(BuiltinTypes, ArrayNamesAndDimensions) {
    ObjectHandle<ArrayObject> ints = arrayOf(t(builtinIntClass));
    ObjectHandle<ArrayObject> objects = arrayOf(t(builtinObjectClass));
    // Two layers of array around String. Each layer adds one pair of brackets to the name, and
    // baseElementType goes through both, leaving 2 in dims.
    ObjectHandle<ArrayObject> strings2 = arrayOf(ObjectHandle<IRObject>(arrayOf(t(builtinStringClass))));
    EXPECT_STREQ(ints->displayName().c_str(), "int[]");
    EXPECT_STREQ(objects->displayName().c_str(), "Object[]");
    EXPECT_STREQ(strings2->displayName().c_str(), "String[][]");
    // The full name extends the element's full name, /int#C, and so differs from the display name
    // int[].
    EXPECT_STREQ(ints->fullName().c_str(), "/int#C[]");
    EXPECT_EQ(ints->kind(), KIND_ARRAY);
    EXPECT_TRUE(ints->isArray());
    EXPECT_FALSE(ints->isValueType());
    int32_t dims = 0;
    EXPECT_EQ(strings2->baseElementType(dims).get(), static_cast<IRObject*>(builtinStringClass.get()));
    EXPECT_EQ(dims, 2);
}

TEST_F(BuiltinTypes, ArrayIdentityAndConversion) {
    ObjectHandle<ClassObject> base = newClass("Base");
    ObjectHandle<ClassObject> derived = newClass("Derived");
    derived->inheritFrom(obj(base));
    ObjectHandle<IRObject> ints(arrayOf(t(builtinIntClass)));
    // Built by a separate call over the same element type. It must count as the same type as the
    // first, so arrays are to be compared with isSameType and not by handle address.
    ObjectHandle<IRObject> ints2(arrayOf(t(builtinIntClass)));
    ObjectHandle<IRObject> longs(arrayOf(t(builtinLongClass)));
    ObjectHandle<IRObject> objects(arrayOf(t(builtinObjectClass)));
    ObjectHandle<IRObject> bases(arrayOf(t(base)));
    ObjectHandle<IRObject> deriveds(arrayOf(t(derived)));
    EXPECT_TRUE(isSameType(ints, ints2));
    EXPECT_FALSE(isSameType(ints, longs));
    EXPECT_FALSE(isSameType(ints, t(builtinIntClass)));
    struct {
        const char* what;
        ObjectHandle<IRObject> from, to;
        // Answers with conversion on. Arrays follow the class hierarchy of their elements, so
        // Derived[] reaches Base[] but not the reverse. Numeric conversion does not carry over:
        // int[] is refused as long[], whose elements take 8 bytes instead of 4. An int[] is still
        // accepted as Object[].
        bool converting;
    } cases[] = {
        {"int[] to Object", ints, t(builtinObjectClass), true},
        {"int[] to ObjectPtr", ints, t(builtinObjectPtrClass), true},
        {"int[] to Object[]", ints, objects, true},
        {"int[] to int[]", ints, ints2, true},
        {"int[] to long[]", ints, longs, false},
        {"int[] to int", ints, t(builtinIntClass), false},
        {"Derived[] to Base[]", deriveds, bases, true},
        {"Base[] to Derived[]", bases, deriveds, false},
        {"Base[] to Object[]", bases, objects, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.from->convertsTo(c.to, true), c.converting) << c.what;
    // Even the step from an array to Object needs the conversion flag.
    EXPECT_FALSE(ints->convertsTo(t(builtinObjectClass), false));
}

TEST_F(BuiltinTypes, ArrayLengthMember) {
    ObjectHandle<ArrayObject> ints = arrayOf(t(builtinIntClass));
    // The member found is not returned but added to the context's result list, which is where the
    // checks below read it.
    ints->findMemberCall(ctx(), ObjectHandle<IRObject>(ints), nullptr, 2, 0, nystl::nystring("length"), AstNode());
    // Stops the test if the list is empty, since entry 0 is read next.
    ASSERT_EQ(context.results.count, 1u);
    IRObject* length = context.results.data[0].object.get();
    EXPECT_STREQ(length->name().c_str(), "length");
    EXPECT_EQ(length->type.get(), static_cast<IRObject*>(builtinLongClass.get()));
    EXPECT_EQ(context.results.data[0].operand.kind, int32_t(TABLE_INSTANCE_FIELDS));
    // The member belongs to this array object, not to a class shared by all arrays.
    EXPECT_EQ(length->owner().get(), static_cast<IRObject*>(ints.get()));
    // The entry holds a handle to the member, so it is dropped here instead of staying in a
    // context that outlives this body.
    context.results.clear();
}

TEST_F(BuiltinTypes, ProxyAnswersAsItsMember) {
    ObjectHandle<ClassObject> owner = newClass("Holder");
    ObjectHandle<IRObject> field = makeVariable("count", t(builtinIntClass));
    // The place the member is reached through; the proxy hands it back from result().
    IRResult through{ObjectHandle<IRObject>(owner)};
    InstanceObject* p = new InstanceObject(field, through);
    // The object comes from a plain new, so it is registered as live before the first handle takes
    // it. The other objects made by hand below follow the same order.
    registerLiveObject(p);
    ObjectHandle<IRObject> proxy(p);
    EXPECT_TRUE(proxy->isProxy());
    // The stored kindCode marks the proxy, while kind() answers for the member behind it. Code
    // that has to tell the two apart must use isProxy() or kindCode, since kind() reports a
    // variable.
    EXPECT_EQ(proxy->kindCode, KIND_INSTANCE_PROXY);
    EXPECT_EQ(proxy->kind(), KIND_VARIABLE);
    EXPECT_STREQ(proxy->name().c_str(), "count");
    EXPECT_STREQ(proxy->displayName().c_str(), "count");
    EXPECT_EQ(proxy->target().get(), field.get());
    EXPECT_EQ(proxy->result()->object.get(), static_cast<IRObject*>(owner.get()));
    EXPECT_TRUE(isSameType(proxy, field));
    // Writes go through as well, so changing a flag on a proxy changes the field for everyone who
    // holds it.
    proxy->setFinal(true);
    EXPECT_TRUE(field->isFinal()) << "setters reach the member";
    int32_t dims = 0;
    // One of the calls that does not answer with the member: with no array to unwrap, the proxy
    // itself comes back and not the field.
    EXPECT_EQ(proxy->baseElementType(dims).get(), proxy.get());

    // A type reached through a proxy converts as the type itself.
    IRResult none;
    InstanceObject* typeProxy = new InstanceObject(t(builtinLongClass), none);
    registerLiveObject(typeProxy);
    ObjectHandle<IRObject> longProxy(typeProxy);
    EXPECT_TRUE(builtinIntClass->convertsTo(longProxy, true));
    // Going through a proxy does not loosen the rule: int and long remain different types, so the
    // flag is still needed.
    EXPECT_FALSE(builtinIntClass->convertsTo(longProxy, false));
}

TEST_F(BuiltinTypes, TemplateClassTakesNoRoom) {
    TempalteClassObject* tc = new TempalteClassObject();
    registerLiveObject(tc);
    ObjectHandle<TempalteClassObject> templ(tc);
    EXPECT_EQ(templ->kind(), KIND_TEMPLATE);
    EXPECT_TRUE(templ->isTemplateClass());
    EXPECT_EQ(templ->imageSize(), 0u);
    // The offset comes back unchanged, 4242 + 0, in step with the image size of 0, so a template
    // class does not move the position it is given.
    EXPECT_EQ(templ->assignImageOffset(ctx(), 4242), 4242u);
    EXPECT_TRUE(templ->resolveOperands(ctx()));
}

}  // namespace
