#include "systemlibrary.h"

#include "nativeregistry.h"
#include "nypipetable.h"
#include "vmcontract.h"

namespace quarnvm {

SystemLibraryConfig systemLibraryConfig;

void installSystemLibraryNatives(const SystemLibraryConfig& config) {
    systemLibraryConfig = config;
    uint32_t count = 0;
    const NativeFunction* exception = exceptionNatives(&count);
    // Exception binds the two constructors and two accessors; each runtime
    // exception class adds its own two constructors after them.
    setBuiltinNatives(CLS_EXCEPTION, exception, 4);
    for (uint32_t id : {CLS_DIV_BY_ZERO_EXCEPTION, CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION, CLS_ARRAY_STORE_EXCEPTION,
                        CLS_CLASS_CAST_EXCEPTION, CLS_ILLEGAL_ARGUMENT_EXCEPTION, CLS_NULL_POINTER_EXCEPTION,
                        CLS_OUT_OF_MEMORY_EXCEPTION, CLS_INVALID_ITERATOR_EXCEPTION, CLS_STACK_OVERFLOW_EXCEPTION})
        setBuiltinNatives(id, exception, count);
    const NativeFunction* system = systemNatives(&count);
    setBuiltinNatives(CLS_SYSTEM, system, count);
    const NativeFunction* thread = threadNatives(&count);
    setBuiltinNatives(CLS_THREAD, thread, count);
    const NativeFunction* string = stringNatives(&count);
    setBuiltinNatives(CLS_STRING, string, count);
    const NativeFunction* math = mathNatives(&count);
    setBuiltinNatives(CLS_MATH, math, count);
    const NativeFunction* base64 = base64Natives(&count);
    setBuiltinNatives(CLS_BASE64, base64, count);
    const NativeFunction* process = processNatives(&count);
    setBuiltinNatives(CLS_PROCESS, process, count);
    const NativeFunction* timer = timerNatives(&count);
    setBuiltinNatives(CLS_TIMER, timer, count);
    // Pipe handle 0 stands for failure: the table's first slot is taken
    // before any pipe (the program's or the debugger's) is made.
    librarySetup.reservePipeHandleZero = nystl::PipeTable::reserveNullEntry;
    librarySetup.createTimerService = createTimerService;
    nystl::PipeTable::setShutdownHook(destroyTimerService);
}

}  // namespace quarnvm
