/*
 * Connects the built-in classes to their native functions before the runtime creates those
 * classes. One installation call stores the shell's settings, then fetches each class's function
 * array with its length and passes both to the binding under the class id. It also registers the
 * quiet variants and leaves callbacks with the library setup and the pipe table for later use.
 * Binding goes by array position, so the order inside each array matters, while the order of the
 * classes here does not select any function.
 */
#include "systemlibrary.h"

#include "asyncnatives.h"
#include "jsonruntime.h"
#include "nativeregistry.h"
#include "nypipetable.h"
#include "vmcontract.h"

namespace quarnvm {

// Shared by the whole process and overwritten by the installation call; until then it holds the
// defaults of its type.
SystemLibraryConfig systemLibraryConfig;

void installSystemLibraryNatives(const SystemLibraryConfig& config) {
    systemLibraryConfig = config;
    uint32_t count = 0;
    const NativeFunction* exception = exceptionNatives(&count);
    // Exception binds the two constructors and two accessors; each runtime
    // exception class adds its own two constructors after them.
    setBuiltinNatives(CLS_EXCEPTION, exception, 4);
    // These classes share one array and bind its full length, while the base class above stops
    // after the first four entries.
    for (uint32_t id : {CLS_DIV_BY_ZERO_EXCEPTION, CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION, CLS_ARRAY_STORE_EXCEPTION,
                        CLS_CLASS_CAST_EXCEPTION, CLS_ILLEGAL_ARGUMENT_EXCEPTION, CLS_NULL_POINTER_EXCEPTION,
                        CLS_OUT_OF_MEMORY_EXCEPTION, CLS_INVALID_ITERATOR_EXCEPTION, CLS_STACK_OVERFLOW_EXCEPTION})
        setBuiltinNatives(id, exception, count);
    // Every other class: its own table, whole.
    static const struct {
        // Pairs a class id with the function that supplies its array. A new class with a plain
        // table needs just one more row.
        uint32_t id;
        const NativeFunction* (*natives)(uint32_t* count);
    } kTables[] = {
        {CLS_SYSTEM, systemNatives}, {CLS_THREAD, threadNatives}, {CLS_STRING, stringNatives},
        {CLS_MATH, mathNatives},     {CLS_BASE64, base64Natives}, {CLS_VECTOR, vectorNatives},
        {CLS_LIST, listNatives},     {CLS_LIST_ITERATOR, listIteratorNatives},
        {CLS_MAP, mapNatives},       {CLS_MAP_ITERATOR, mapIteratorNatives},
        {CLS_PROCESS, processNatives}, {CLS_TIMER, timerNatives},
        {CLS_PATTERN, patternNatives}, {CLS_PATTERN_RESULT, patternResultNatives},
        {CLS_KREGULAR, kregularNatives}, {CLS_KREGULAR_RESULT, kregularResultNatives},
        {CLS_ZIP_ARCHIVE, zipArchiveNatives}, {CLS_ZIP_ENTRY, zipEntryNatives}, {CLS_ZIP_FILE, zipFileNatives},
        {CLS_CRYPTO, cryptoNatives},
        {CLS_INET_ADDRESS, inetAddressNatives}, {CLS_STREAM_SOCKET, streamSocketNatives},
        {CLS_DGRAM_SOCKET, dgramSocketNatives}, {CLS_HTTP_REQUEST, httpRequestNatives},
        {CLS_KDOM_NODE, kdomNodeNatives},
        {CLS_REMOTE_CALL_PIPE, remoteCallPipeNatives},
    };
    for (const auto& table : kTables) {
        // Each supplier overwrites count with its own length, so the call has to come before count
        // is passed on.
        const NativeFunction* natives = table.natives(&count);
        setBuiltinNatives(table.id, natives, count);
    }
    registerVectorQuietNatives();
    registerListQuietNatives();
    registerListIteratorQuietNatives();
    registerMapQuietNatives();
    registerStringQuietNatives();
    // Pipe handle 0 stands for failure: the table's first slot is taken
    // before any pipe (the program's or the debugger's) is made.
    librarySetup.reservePipeHandleZero = nystl::PipeTable::reserveNullEntry;
    // Only the function's address is handed over here; no timer service is created or destroyed by
    // this line.
    nystl::PipeTable::setShutdownHook(destroyTimerService);
    // These two are stored as pointers as well, to be called through the setup structure and not
    // during installation.
    librarySetup.installJsonHooks = installJsonHooks;
    librarySetup.fillRcpTrampolines = fillRcpTrampolines;
    // The JSON and library classes are bound one by one, in the same fetch-then-bind steps as the
    // loop above.
    const NativeFunction* jsonObject = jsonObjectNatives(&count);
    setBuiltinNatives(CLS_JSON_OBJECT, jsonObject, count);
    const NativeFunction* jsonArray = jsonArrayNatives(&count);
    setBuiltinNatives(CLS_JSON_ARRAY, jsonArray, count);
    const NativeFunction* library = libraryNatives(&count);
    setBuiltinNatives(CLS_LIBRARY, library, count);
    installAsyncNatives();
}

}  // namespace quarnvm
