// The natives of Process: a child started from an executable path with an
// argument vector of the program's own strings, joined to the parent by up to
// two pipes (its standard input; its standard output and error together).
//
// No shell runs and PATH is never searched: the command is the path handed
// to execv.  Between fork and execv the child calls only async-signal-safe
// functions (chdir, dup2, close, execv, write, _exit), since the parent may
// have other threads holding locks; everything it needs is built first.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "array.h"
#include "nativeargs.h"
#include "nysys.h"
#include "systemlibrary.h"

namespace quarnvm {

namespace {

struct ProcessRecord {
    std::string command;
    std::string argumentLine;  // the arguments joined by spaces
    std::vector<std::string> arguments;
    std::string workDirectory;
    int inputRead = -1, inputWrite = -1;    // the child's standard input
    int outputRead = -1, outputWrite = -1;  // the child's standard output and error
    int32_t exitCode = 0;
    pid_t pid = -1;
    bool reaped = false;  // waitpid has collected the child: its pid is no longer ours
};

ProcessRecord* recordOf(const ValueSlot* self) {
    ValueSlot* field = memberSlot(self, 0);
    return field ? reinterpret_cast<ProcessRecord*>(uintptr_t(argLong(*field))) : nullptr;
}

void storeRecord(ValueSlot* self, ProcessRecord* record) {
    ValueSlot value;
    value.setLong(int64_t(uintptr_t(record)));
    self->setField(0, 0, value);
}

// The record, or null after raising NullPointerException.
ProcessRecord* requireRecord(Context* ctx, const ValueSlot* self) {
    ProcessRecord* record = self ? recordOf(self) : nullptr;
    if (record == nullptr) ctx->raiseNullPointer();
    return record;
}

void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The system's error texts, copied once before any child is forked: the
// child may not call strerror, which is not async-signal-safe.
constexpr int kErrorTexts = 160;
std::string* errorTexts = nullptr;
std::once_flag errorTextsFilled;

// Safe in the child once the parent has called errorText.
const char* filledErrorText(int error) {
    return error >= 0 && error < kErrorTexts ? errorTexts[error].c_str() : "Unknown error";
}

const char* errorText(int error) {
    std::call_once(errorTextsFilled, [] {
        errorTexts = new std::string[kErrorTexts];
        for (int i = 0; i < kErrorTexts; ++i) errorTexts[i] = std::strerror(i);
    });
    return filledErrorText(error);
}

bool construct(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg command = argCText(args[0]);
    if (command.nil() || command.length == 0) {
        ctx->raiseIllegalArgumentText("cmd is null");
        return false;
    }
    auto* record = new ProcessRecord;
    record->command.assign(command.data, command.length);
    Array* list = argc > 1 ? argArray(args[1]) : nullptr;
    int64_t count = list ? arrayLength(list) : 0;
    for (int64_t i = 0; i < count; ++i) {
        ValueSlot element;
        list->readElement(ctx, i, element);
        TextArg text = argCText(element);
        if (text.nil()) {
            element.clear();
            delete record;
            ctx->raiseIllegalArgumentText("args is nilptr");
            return false;
        }
        if (i > 0) record->argumentLine += ' ';
        record->arguments.emplace_back(text.data, text.length);
        record->argumentLine.append(text.data, text.length);
        element.clear();
    }
    delete recordOf(self);
    storeRecord(self, record);
    if (result) result->assign(*self);
    return true;
}

void processWithCommand(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    construct(ctx, self, args, 1, result);
}

void processWithArguments(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    construct(ctx, self, args, 2, result);
}

void setWorkDirectory(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record == nullptr) return;
    const TextArg dir = argCText(args[0]);
    std::string chosen;
    if (!dir.nil()) chosen.assign(dir.data, size_t(dir.length));
    record->workDirectory.swap(chosen);
    result->setBool(1);
}

void raiseWithPath(Context* ctx, const char* what, const std::string& path) {
    std::string text = what + path;
    ctx->raiseIllegalArgumentText(text.c_str());
}

void create(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record == nullptr) return;
    bool stdread = argBool(args[1]);
    bool stdwrite = argBool(args[2]);
    const char* path = record->command.c_str();
    if (::access(path, F_OK) != 0) {
        raiseWithPath(ctx, "no such file directory:", record->command);
        return;
    }
    if (::access(path, X_OK) != 0) {
        raiseWithPath(ctx, "not an executable file:", record->command);
        return;
    }
    // Everything the child needs exists before fork.
    std::vector<char*> argv;
    argv.reserve(record->arguments.size() + 1);
    for (std::string& argument : record->arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char* directory = record->workDirectory.empty() ? nullptr : record->workDirectory.c_str();
    errorText(0);

    // A second create starts another child: the first one's pipe ends go.
    closeEnd(record->inputWrite);
    closeEnd(record->outputRead);
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (stdwrite && ::pipe2(input, O_CLOEXEC) != 0) input[0] = input[1] = -1;
    if (stdread && ::pipe2(output, O_CLOEXEC) != 0) output[0] = output[1] = -1;

    pid_t pid = ::fork();
    if (pid == 0) {
        if (directory) (void)::chdir(directory);
        if (output[1] >= 0) {
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
        }
        if (input[0] >= 0) ::dup2(input[0], 0);
        // Every pipe end is close-on-exec; the three copies above are not.
        ::execv(path, argv.data());
        const char* text = filledErrorText(errno);
        size_t length = 0;
        while (text[length]) ++length;
        (void)::write(1, text, length);
        ::_exit(127);
    }
    if (output[1] >= 0) ::close(output[1]);
    if (input[0] >= 0) ::close(input[0]);
    if (pid < 0) {
        if (output[0] >= 0) ::close(output[0]);
        if (input[1] >= 0) ::close(input[1]);
        record->pid = -1;
        ctx->raiseIllegalArgumentText("fork fatal");
        return;
    }
    record->pid = pid;
    record->reaped = false;
    record->exitCode = 0;
    record->outputRead = output[0];
    record->inputWrite = input[1];
    result->setBool(1);
}

// -1 waits for the child's end, 0 or more only polls.  A child already
// reaped keeps the exit code it left.
void waitFor(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record == nullptr) return;
    int32_t mode = argInt(args[0]);
    if (mode < -1) {
        char text[32];
        std::snprintf(text, sizeof text, "time = %d", mode);
        ctx->raiseIllegalArgumentText(text);
        return;
    }
    if (record->pid > 0 && !record->reaped) {
        int status = mode == -1 ? -1 : 0;
        pid_t got;
        do got = ::waitpid(record->pid, &status, mode == -1 ? 0 : WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got == record->pid) record->reaped = true;
        else if (got < 0) status = -1;
        record->exitCode = (status >> 8) & 0xFF;
    }
    result->setBool(1);
}

// `pos` must name an element of the buffer, and [pos, pos + length) lie in it.
char* pipeBuffer(Context* ctx, const ValueSlot& slot, int32_t pos, int32_t length) {
    Array* buffer = argArray(slot);
    if (buffer == nullptr || Array::elementSize(buffer->type) != 1) {
        ctx->raiseIllegalArgumentText("buffer is nilptr");
        return nullptr;
    }
    int64_t size = arrayLength(buffer);
    if (pos < 0 || pos >= size) {
        ctx->raiseIndexOutOfBounds(buffer, pos);
        return nullptr;
    }
    if (!checkArrayRange(ctx, buffer, pos, length)) return nullptr;
    return static_cast<char*>(buffer->arrayData()) + pos;
}

template <bool Write>
void transfer(Context* ctx, ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record == nullptr) return;
    int32_t length = argInt(args[2]);
    char* bytes = pipeBuffer(ctx, args[0], argInt(args[1]), length);
    if (bytes == nullptr) return;
    ssize_t done;
    do {
        if constexpr (Write) done = ::write(record->inputWrite, bytes, size_t(length));
        else done = ::read(record->outputRead, bytes, size_t(length));
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        ctx->raiseIllegalArgumentText(errorText(errno));
        return;
    }
    result->setInt(int32_t(done));
}

void read(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    transfer<false>(ctx, self, args, result);
}

void write(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    transfer<true>(ctx, self, args, result);
}

void getExitCode(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record) result->setInt(record->exitCode);
}

// Sends SIGTERM to this object's child, and to nothing else: false before
// create and once the child is reaped (its pid may belong to another process
// by then).
void exitChild(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record == nullptr) return;
    bool sent = record->pid > 0 && !record->reaped && ::kill(record->pid, SIGTERM) == 0;
    result->setBool(sent ? 1 : 0);
}

void id(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ProcessRecord* record = requireRecord(ctx, self);
    if (record) result->setLong(int64_t(record->pid));
}

void getId(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    result->setLong(int64_t(nystl::process_id()));
}

// Closes the parent's pipe ends and reaps a child that has already ended; a
// running child is neither waited for nor signalled.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ProcessRecord* record = self ? recordOf(self) : nullptr;
    if (record == nullptr) return;
    closeEnd(record->inputWrite);
    closeEnd(record->outputRead);
    if (record->pid > 0 && !record->reaped) {
        int status = 0;
        ::waitpid(record->pid, &status, WNOHANG);
    }
    storeRecord(self, nullptr);
    delete record;
}

// Registrar order: the two constructors, setWorkDirectory, create, waitFor,
// read, write, getExitCode, exit, id, the static getId, finalize.
const NativeFunction kProcessNatives[] = {
    processWithCommand, processWithArguments, setWorkDirectory, create, waitFor, read,
    write,              getExitCode,          exitChild,        id,     getId,   finalize,
};

}  // namespace

const NativeFunction* processNatives(uint32_t* count) {
    *count = uint32_t(sizeof kProcessNatives / sizeof kProcessNatives[0]);
    return kProcessNatives;
}

}  // namespace quarnvm
