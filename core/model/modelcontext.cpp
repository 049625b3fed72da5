#include "modelcontext.h"

#include <cstring>

#include "irresult.h"
#include "nylog.h"

ContextServices contextServices = {};

namespace ModelContext {

void addResult(CompileContext* context, const IRResult& result) {
    if (contextServices.addResult) contextServices.addResult(context, result);
}

void addResult(CompileContext* context, IRResult&& result) {
    if (contextServices.addResultMoved) contextServices.addResultMoved(context, static_cast<IRResult&&>(result));
    else addResult(context, static_cast<const IRResult&>(result));
}

uint64_t resultCount(CompileContext* context) {
    return contextServices.resultCount ? contextServices.resultCount(context) : 0;
}

void takeResults(CompileContext* context, IRResultVector& results) {
    if (contextServices.takeResults) contextServices.takeResults(context, results);
}

void reportError(CompileContext* context, const char* message, const AstNode& node) {
    if (contextServices.reportError) contextServices.reportError(context, message, node);
    else reportModelError(message, node);
}

ObjectHandle<IRObject> currentScopeOwner(CompileContext* context) {
    if (contextServices.currentScopeOwner) return contextServices.currentScopeOwner(context);
    return ObjectHandle<IRObject>();
}

IntelliSenseResults* completionResults(CompileContext* context) {
    return contextServices.completionResults ? contextServices.completionResults(context) : nullptr;
}

StringPool* stringPool(CompileContext* context) {
    return contextServices.stringPool ? contextServices.stringPool(context) : nullptr;
}

int64_t stringPoolPosition(CompileContext* context) {
    return contextServices.stringPoolPosition ? contextServices.stringPoolPosition(context) : 0;
}

void addDeclaration(CompileContext* context, const ObjectHandle<qvircode>& record) {
    if (contextServices.addDeclaration) contextServices.addDeclaration(context, record);
}

void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message) {
    if (contextServices.diagMethodNotFound) contextServices.diagMethodNotFound(candidates, message);
}

void reportModelError(const char* message, const AstNode& node) {
    if (contextServices.reportModelError) contextServices.reportModelError(message, node);
    else nystl::log_printf(MSG_ERROR, "error: %s\n", message);
}

}  // namespace ModelContext

// ---- StringPool ----------------------------------------------------------------

StringPool::~StringPool() { delete[] data; }

uint64_t StringPool::add(const char* bytes, uint64_t length) {
    nystl::nystring key;
    key.assign_bytes(bytes, length);
    if (auto* found = index.find(key)) return found->element.value;
    uint64_t offset = size;
    uint64_t needed = length + 1;
    if (capacity < size + needed) {
        uint64_t grown = 2 * size + needed;
        uint8_t* block = new uint8_t[grown];
        if (size) std::memcpy(block, data, size);
        delete[] data;
        data = block;
        capacity = grown;
    }
    if (length) std::memcpy(data + size, bytes, length);
    data[size + length] = 0;
    size += needed;
    index.insert(nystl::nymapitem<nystl::nystring, uint64_t>{key, offset});
    return offset;
}

void StringPool::clear() {
    index.clear();
    delete[] data;
    data = nullptr;
    size = 0;
    capacity = 0;
}
