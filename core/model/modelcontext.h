// What the program model needs of the compile context, and the string pool
// of the program image.
//
// The compile context lives in a later library than the model, so the model
// reaches it through a table of services that the pipeline fills once at
// start-up.  A service left null answers the neutral value (no results, no
// report, no completion set), which is also what the model's own tests rely
// on unless they install their own.
#pragma once

#include <cstdint>

#include "astnode.h"
#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
#include "qvsmartcore.h"

class IRResult;
using IRResultVector = nystl::nyvector<IRResult, uint64_t, ModelBlocks>;
class qvircode;
class IntelliSenseResults;
class StringPool;

struct ContextServices {
    // The context's result list (the candidates of a lookup).
    void (*addResult)(CompileContext* context, const IRResult& result);
    // The same for a result the caller gives up; unset: addResult is used.
    void (*addResultMoved)(CompileContext* context, IRResult&& result);
    uint64_t (*resultCount)(CompileContext* context);
    // Exchanges the context's result list with the vector.
    void (*takeResults)(CompileContext* context, IRResultVector& results);
    // Reports an error at the node and sets the context's error flag.
    void (*reportError)(CompileContext* context, const char* message, const AstNode& node);
    // The owner of the scope that is current in the scope stack.
    ObjectHandle<IRObject> (*currentScopeOwner)(CompileContext* context);
    // The completion result set of a language-service query; null otherwise.
    IntelliSenseResults* (*completionResults)(CompileContext* context);
    // The context's string pool and the image position of its record.
    StringPool* (*stringPool)(CompileContext* context);
    int64_t (*stringPoolPosition)(CompileContext* context);
    // Appends a record to the declarations section (lock records).
    void (*addDeclaration)(CompileContext* context, const ObjectHandle<qvircode>& record);
    // Lookup diagnostic: may add a description of the candidates to the message.
    void (*diagMethodNotFound)(IRResultVector& candidates, nystl::nystring& message);
    // An error the model finds where no compile context is at hand; the
    // pipeline points it at its own reporting.  Null: the message goes to the
    // log at error level.
    void (*reportModelError)(const char* message, const AstNode& node);
    // Appends an empty result to the context's result list and answers it,
    // to be filled in place before anything else adds to or takes the list;
    // unset: callers build a result and add it.
    IRResult* (*newResult)(CompileContext* context);
};
extern ContextServices contextServices;

// Thin callers of the services, each with the neutral answer when unset.
namespace ModelContext {
void addResult(CompileContext* context, const IRResult& result);
void addResult(CompileContext* context, IRResult&& result);
inline IRResult* newResult(CompileContext* context) {
    return contextServices.newResult ? contextServices.newResult(context) : nullptr;
}
uint64_t resultCount(CompileContext* context);
void takeResults(CompileContext* context, IRResultVector& results);
void reportError(CompileContext* context, const char* message, const AstNode& node);
ObjectHandle<IRObject> currentScopeOwner(CompileContext* context);
IntelliSenseResults* completionResults(CompileContext* context);
StringPool* stringPool(CompileContext* context);
int64_t stringPoolPosition(CompileContext* context);
void addDeclaration(CompileContext* context, const ObjectHandle<qvircode>& record);
void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message);
void reportModelError(const char* message, const AstNode& node);
}  // namespace ModelContext

// The strings of the image: NUL-terminated texts in one growable buffer,
// each stored once; a string's offset is where its first byte lies in the
// buffer.  The strings already stored are found through a table of slots
// that hold where each lies in the buffer (open addressing by hash), so a
// lookup neither copies the text nor walks a tree.
class StringPool {
public:
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;

    StringPool() noexcept : data(nullptr), size(0), capacity(0) {}
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;
    ~StringPool();

    // The offset of the text, appending it with its terminator the first time.
    uint64_t add(const char* bytes, uint64_t length);
    uint64_t add(const nystl::nystring& text) { return add(text.c_str(), text.length); }
    void clear();

private:
    struct Slot {
        uint64_t hash;
        uint64_t offset;
        uint64_t length;  // of a stored string; ~0 in a free slot
    };
    void growSlots();

    Slot* slots = nullptr;
    uint64_t slotCount = 0;  // a power of two, or 0
    uint64_t stored = 0;
};
