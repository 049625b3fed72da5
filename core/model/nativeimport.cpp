/*
 * Describes functions of native libraries to the runtime and lays them out in the program image.
 * An imported function keeps a call block that fills up as its parameters and type are declared; a
 * module collects the functions of one library, and the table owns the modules and finds them by
 * name. Positions have to be assigned before writing, since operands are encoded relative to them,
 * and the size, layout and write methods must agree byte for byte.
 */
#include "nativeimport.h"

#include <cstring>

#include "builtinhandles.h"
#include "modelcontext.h"

namespace {

struct NativeCodes {
    const ObjectHandle<ClassObject>* type;
    uint8_t param;
    uint8_t ret;
};

// Byte, char, short, int and bool share parameter code 4 but keep return codes of their own (1, 2,
// 3, 4 and 7). A row holds the address of a handle, so the handle is read at lookup and need not
// be filled when the table is built.
const NativeCodes kNativeCodes[] = {
    {&builtinVoidClass, 0, 0},    {&builtinByteClass, 4, 1},      {&builtinCharClass, 4, 2},
    {&builtinShortClass, 4, 3},   {&builtinIntClass, 4, 4},       {&builtinLongClass, 8, 5},
    {&builtinDoubleClass, 9, 6},  {&builtinBoolClass, 4, 7},      {&builtinStringClass, 12, 8},
    {&builtinObjectClass, 13, 10}, {&builtinPointerClass, 14, 11}, {&builtinObjectPtrClass, 15, 0},
};

const NativeCodes* codesOf(const ObjectHandle<IRObject>& type) {
    if (type.empty()) return nullptr;
    for (const NativeCodes& c : kNativeCodes)
        if (isBuiltin(type.get(), *c.type)) return &c;
    return nullptr;
}

}  // namespace

// Void, an empty type and a type outside the table all answer 0, so the code alone does not tell
// them apart.
uint8_t nativeParamCode(const ObjectHandle<IRObject>& type) {
    const NativeCodes* c = codesOf(type);
    return c ? c->param : 0;
}

uint8_t nativeReturnCode(const ObjectHandle<IRObject>& type) {
    const NativeCodes* c = codesOf(type);
    return c ? c->ret : 0;
}

// ---- ImportedFunction ------------------------------------------------------------------

ImportedFunction::ImportedFunction() noexcept { std::memset(importData, 0, sizeof importData); }

// A refused parameter changes neither the call block nor the function's own parameter list.
bool ImportedFunction::addParameter(const ObjectHandle<IRObject>& parameter) {
    uint8_t n = importData[1];
    if (n >= kMaxImportParameters) {
        // The call block has no room for another code: writing it would run
        // past the block into the next member of the object.
        AstNode at = parameter.empty() ? AstNode() : parameter->declarationNode();
        ModelContext::reportModelError("导入的本地函数参数过多,最多只能有45个参数", at);
        return false;
    }
    uint8_t code = parameter.empty() ? 0 : nativeParamCode(parameter->typeOf());
    // Code n goes to byte 3 + n; n is at most 44 here, so the last code fills byte 47, the end of
    // the block. A long followed by a string leaves 8 and 12 in bytes 3 and 4 and a count of 2. An
    // empty parameter still takes a byte, as 0, which keeps later codes at their own positions.
    importData[3 + n] = code;
    importData[1] = uint8_t(n + 1);
    return FunctionObject::addParameter(parameter);
}

void ImportedFunction::setType(const ObjectHandle<IRObject>& declaredType) {
    importData[2] = nativeReturnCode(declaredType);
    IRObject::setType(declaredType);
}

uint64_t ImportedFunction::imageSize() const { return kOpcodeWordSize + kOperandRecordSize * operandCount + kImportDataSize; }

uint64_t ImportedFunction::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    // The end includes the call block, so relative operands count from behind its 48 bytes: with
    // one operand, 4 + 12 + 48 = 64 bytes after the start.
    int64_t end = int64_t(position + imageSize());
    for (uint64_t i = 0; i < operandCount; ++i) operand(i).resolve(end);
    uint64_t written = writeU32(stream, uint32_t(opcode) & kOpcodeMask);
    for (uint64_t i = 0; i < operandCount; ++i) written += operand(i).write(stream);
    (void)context;
    written += stream.write(importData, kImportDataSize);
    return written;
}

// ---- ImportModule ------------------------------------------------------------------------

ImportModule::ImportModule(uint32_t kind) : Container(kind), recordMarker(new qvircode(1)) {}

ImportModule::~ImportModule() = default;

bool ImportModule::acceptsMember(const ObjectHandle<IRObject>& member) {
    return !member.empty() && member->owner().empty();
}

// The 12 bytes are the u64 length and the u32 name length, so the record length counts its own
// field too.
uint64_t ImportModule::recordSize() const { return 12 + name.length + Container::imageSize(); }

uint64_t ImportModule::assignImageOffset(CompileContext* context, uint64_t position) {
    // The marker only carries the position and length for operands that refer to the module;
    // writeImage puts out the head without it.
    recordMarker->imagePosition = int64_t(position);
    recordMarker->operand(0).initValue(int64_t(recordSize()), OPK_INT);
    return writeMembers(context, position + 12 + name.length);
}

uint64_t ImportModule::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    uint64_t written = writeU64(stream, recordSize());
    written += writeU32(stream, uint32_t(name.length));
    if (name.length) written += stream.write(name.data, uint32_t(name.length));
    return written + Container::writeImage(context, stream, position + written);
}

// On a match nothing is inserted: the operand pairs the function passed in with the position of
// the member already there. An empty function skips the search and goes straight to insert.
OperandSlot ImportModule::addOverload(const nystl::nystring& functionName, const ObjectHandle<IRObject>& function) {
    if (!function.empty()) {
        // The oldest member of the name first.
        bool found = false;
        uint64_t position = 0;
        forEachPosition(memberMap.find(functionName), [&](uint64_t p) {
            if (p >= members.count || members.data[p].empty()) return false;
            if (members.data[p]->matchesSignature(function) == 0) return false;
            found = true;
            position = p;
            return true;
        });
        if (found) return memberOperand(function, int64_t(position));
    }
    return insert(functionName, function);
}

OperandSlot findOverloadsByName(ImportModule& module, const nystl::nystring& name,
                                const ObjectHandle<IRObject>& function) {
    return module.addOverload(name, function);
}

// ---- ImportTable -----------------------------------------------------------------------------

ImportTable::ImportTable() noexcept { opcode = OP_NATIVE_IMPORT; }

// Modules that clearLinks did not take (a context dropped without releasing
// its program) would otherwise be lost.
ImportTable::~ImportTable() { deleteModules(false); }

void ImportTable::deleteModules(bool clearLinksFirst) {
    for (uint64_t i = 0; i < modules.count; ++i) {
        if (clearLinksFirst) modules.data[i]->clearLinks();
        delete modules.data[i];
    }
    // The list and the map are emptied together because the map holds indexes into the list. A
    // second call, as from the destructor after clearLinks, then finds nothing to delete.
    modules.forget_or_clear();
    moduleMap.clear();
}

// The table keeps ownership of the module it returns; the pointer stays good while the list grows,
// but not past clearLinks. For a known name, kind is ignored.
ImportModule* ImportTable::findOrAddModule(const nystl::nystring& name, uint32_t kind) {
    if (auto* found = moduleMap.find(name)) return modules.data[found->element.value];
    ImportModule* module = new ImportModule(kind);
    module->name.assign(name);
    // The count is taken before the push, so it is the index the new module is about to get.
    moduleMap.insert(nystl::nymapitem<nystl::nystring, uint64_t>{name, modules.count});
    modules.push_back(module);
    return module;
}

void ImportTable::collectCompletions(CompileContext* context, const nystl::nystring& name, const AstNode& node) {
    for (uint64_t i = 0; i < modules.count; ++i)
        modules.data[i]->collectCompletions(context, ObjectHandle<IRObject>(), nullptr, 0, 0, name, node);
}

void ImportTable::clearLinks() {
    deleteModules(true);
    qvircode::clearLinks();
}

uint64_t ImportTable::imageSize() const {
    // The 8 bytes are the opcode word and the u32 module count, with the operands between them.
    uint64_t size = 8 + kOperandRecordSize * operandCount;
    for (uint64_t i = 0; i < modules.count; ++i) size += modules.data[i]->recordSize();
    return size;
}

uint64_t ImportTable::assignImageOffset(CompileContext* context, uint64_t position) {
    imagePosition = int64_t(position);
    uint64_t p = position + 8 + kOperandRecordSize * operandCount;
    for (uint64_t i = 0; i < modules.count; ++i) p = modules.data[i]->assignImageOffset(context, p);
    return p;
}

bool ImportTable::resolveOperands(CompileContext* context) {
    bool settled = qvircode::resolveOperands(context);
    // An unsettled module does not end the loop, so the later ones are checked in the same pass.
    for (uint64_t i = 0; i < modules.count; ++i)
        if (!modules.data[i]->checkMembers(context)) settled = false;
    return settled;
}

uint64_t ImportTable::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    // Operands are relative to the end of the whole table, modules included, not to the end of its
    // head.
    int64_t end = int64_t(position + imageSize());
    for (uint64_t i = 0; i < operandCount; ++i) operand(i).resolve(end);
    uint64_t written = writeU32(stream, uint32_t(opcode) & kOpcodeMask);
    for (uint64_t i = 0; i < operandCount; ++i) written += operand(i).write(stream);
    written += writeU32(stream, uint32_t(modules.count));
    for (uint64_t i = 0; i < modules.count; ++i)
        written += modules.data[i]->writeImage(context, stream, position + written);
    return written;
}
