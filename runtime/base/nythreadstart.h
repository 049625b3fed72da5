// Detached threads for one function call, and the thread body that runs a
// unit of work on such a thread.
#pragma once

#include "nythread.h"

namespace nystl {

// A task handed to a new thread, which owns and deletes it after the call.
class nySynchTask {
public:
    virtual ~nySynchTask() = default;
    virtual void* call() = 0;
};

class nyThreadTask final : public nySynchTask {
public:
    using function = void* (*)(void*);
    nyThreadTask(function fn, void* arg) : fn_(fn), arg_(arg) {}
    void* call() override { return fn_(arg_); }

private:
    function fn_;
    void* arg_;
};

class nythread {
public:
    // Starts a detached thread that calls fn(arg). False when the thread could
    // not be created; fn is then not called and the caller keeps arg.
    static bool start(nyThreadTask::function fn, void* arg);
    // Thread entry: detaches, runs the task, deletes it.
    static void* work(void* task);
    // Thread body for a unit of work: run, then finish, on the calling thread.
    // A null context does nothing.
    static void* run_thread(void* context);
};

}  // namespace nystl
