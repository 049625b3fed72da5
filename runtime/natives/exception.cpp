// The natives behind Exception and the nine runtime exception classes: two
// constructors and two accessors over the fields "message" (0) and
// "errcode" (1).  One table serves all ten classes; the subclasses bind its
// two constructors a second time, as their own ordinals 4 and 5.
#include "nativeargs.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

constexpr int32_t FIELD_MESSAGE = 0;
constexpr int32_t FIELD_ERRCODE = 1;

// The path under which the class was entered into the runtime's class map
// ("/NullPointerException", a program class's own path); null if none.
const nystl::nystring* registeredName(Class* cls) {
    auto* entry = static_cast<StringIndexMap::node*>(cls->words->classTableEntry);
    return entry ? &entry->element.key : nullptr;
}

// The message of a new exception.  A literal text (an unshared, borrowed
// string: what `super("...")` passes) into the still empty field is stored
// as the assignment stores it, under the field's lock, without its
// take-out and conversion.
void storeMessage(ValueSlot& field, const ValueSlot& text) {
    if (text.flags == uint8_t(VT_STRING | ValueSlot::BORROWED)) {
        const bool shared = field.isShared();
        if (shared) field.lockWrite();
        const bool empty = field.kind() == VT_VOID;
        if (empty) {
            field.payload = text.payload;
            field.length = text.length;
            field.flags = uint8_t((field.flags & ~ValueSlot::KIND_MASK) | VT_STRING | ValueSlot::BORROWED);
        }
        if (shared) field.unlockWrite();
        if (empty) return;
    }
    field.assignField(text);
}

// A constructor's result: the object itself.  Register 0 most often holds
// that very object already (the allocation put it there before the call),
// with a reference of its own: the count would go down and up again.
void answerSelf(ValueSlot* result, ValueSlot* self) {
    if (result == nullptr || self == nullptr) return;
    if (result->flags == VT_OBJECT && (self->flags & ~ValueSlot::BORROWED) == VT_OBJECT &&
        result->payload == self->payload)
        return;
    result->assign(*self);
}

// An exception built without a text is named by its class.
void defaultConstructor(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    Object* o = self ? self->asObject() : nullptr;
    if (isExactly<Class>(o) && o->isInstance()) {
        Object* made = static_cast<Class*>(o)->linkedObject();
        if (isExactly<Class>(made)) {
            const nystl::nystring* name = registeredName(static_cast<Class*>(made));
            ValueSlot message;
            if (name && name->length) message.setString(name->data, name->length);
            else message.setString("Exception", 9);
            if (ValueSlot* field = memberSlot(self, FIELD_MESSAGE)) field->assignField(message);
            message.clear();
        }
    }
    answerSelf(result, self);
}

void messageConstructor(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    if (ValueSlot* field = memberSlot(self, FIELD_MESSAGE)) {
        ValueSlot none;
        storeMessage(*field, (args && argc > 0) ? args[0] : none);
    }
    answerSelf(result, self);
}

void copyField(ValueSlot* self, int32_t index, ValueSlot* result) {
    if (result == nullptr) return;
    ValueSlot* field = memberSlot(self, index);
    if (field) result->assign(*field);
    else result->clear();
}

void getMessage(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    copyField(self, FIELD_MESSAGE, result);
}

void getErrorCode(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    copyField(self, FIELD_ERRCODE, result);
}

// Exception takes the first four; each subclass all six.
const NativeFunction kExceptionNatives[] = {
    defaultConstructor, messageConstructor, getMessage, getErrorCode, defaultConstructor, messageConstructor,
};

}  // namespace

const NativeFunction* exceptionNatives(uint32_t* count) {
    *count = uint32_t(sizeof kExceptionNatives / sizeof kExceptionNatives[0]);
    return kExceptionNatives;
}

}  // namespace quarnvm
