// Functions imported from native libraries, the modules that group them by
// library, and the import table written as the NATIVE IMPORT record:
//   u32 155, u32 module count, then per module
//   {u64 record length, u32 name length, name bytes, EntryTable}.
// An imported function's entry carries its 16-byte native-call instruction
// followed by the 48-byte call block the runtime reads:
//   +0 calling convention, +1 parameter count, +2 return code,
//   +3 one code per parameter (room for 45).
#pragma once

#include <cstdint>

#include "container.h"
#include "functionobject.h"
#include "nyrbtree.h"

inline constexpr uint32_t kImportDataSize = 48;
inline constexpr uint32_t kMaxImportParameters = kImportDataSize - 3;

// Codes of the call block by built-in type; 0 for every other type.
uint8_t nativeParamCode(const ObjectHandle<IRObject>& type);
uint8_t nativeReturnCode(const ObjectHandle<IRObject>& type);

class ImportedFunction : public FunctionObject {
public:
    uint8_t importData[kImportDataSize];

    ImportedFunction() noexcept;

    void setCallingConvention(int32_t code) { importData[0] = uint8_t(code); }
    uint8_t callingConvention() const { return importData[0]; }
    // Records the parameter's native code, then adds it as any function
    // does.  A parameter beyond the block's room is refused and reported.
    bool addParameter(const ObjectHandle<IRObject>& parameter) override;
    void setType(const ObjectHandle<IRObject>& declaredType) override;
    uint64_t imageSize() const override;
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) override;
};
static_assert(std::is_base_of_v<IRObject, ImportedFunction>);

// The imported functions of one library.  Its record head is a small
// instruction object so that other records can refer to the module's
// position; its first operand holds the record length.  stubText collects
// the C declarations of the module's functions for the glue source.
class ImportModule : public Container {
public:
    nystl::nystring name;
    nystl::nystring stubText;
    ObjectHandle<qvircode> recordMarker;

    explicit ImportModule(uint32_t kind);
    ~ImportModule() override;

    // Lookups find only functions that belong to no class.
    bool acceptsMember(const ObjectHandle<IRObject>& member) override;
    // See findOverloadsByName.
    OperandSlot addOverload(const nystl::nystring& functionName, const ObjectHandle<IRObject>& function);
    uint64_t recordSize() const;
    uint64_t assignImageOffset(CompileContext* context, uint64_t position);
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
};

// Adds an imported function to the module unless a function of the same
// name and parameter types is there already; either way the answer refers
// to the function passed in.
OperandSlot findOverloadsByName(ImportModule& module, const nystl::nystring& name,
                                const ObjectHandle<IRObject>& function);

class ImportTable : public qvircode {
public:
    nystl::nyvector<ImportModule*> modules;                            // owned
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, uint64_t>> moduleMap;  // name -> index

    ImportTable() noexcept;
    ~ImportTable() override;

    // The module of that library; the first request decides its table kind.
    ImportModule* findOrAddModule(const nystl::nystring& name, uint32_t kind);
    void collectCompletions(CompileContext* context, const nystl::nystring& name, const AstNode& node);
    void lookupName(CompileContext* context, const nystl::nystring& name, const AstNode& node) {
        collectCompletions(context, name, node);
    }

    void clearLinks() override;
    uint64_t imageSize() const override;
    uint64_t assignImageOffset(CompileContext* context, uint64_t position) override;
    bool resolveOperands(CompileContext* context) override;
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) override;

private:
    void deleteModules(bool clearLinksFirst);
};
