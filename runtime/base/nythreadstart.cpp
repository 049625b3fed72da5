/*
 * Runs a function on a new detached thread by wrapping it in a heap task that the thread calls and
 * then deletes.
 */
#include "nythreadstart.h"

#include <pthread.h>

namespace nystl {

bool nythread::start(nyThreadTask::function fn, void* arg) {
    nySynchTask* task = new nyThreadTask(fn, arg);
    pthread_t tid;
    // Ownership of the task passes to the thread only on success; otherwise it is deleted here.
    if (pthread_create(&tid, nullptr, &nythread::work, task) != 0) {
        delete task;
        return false;
    }
    return true;
}

void* nythread::work(void* arg) {
    pthread_detach(pthread_self());
    nySynchTask* task = static_cast<nySynchTask*>(arg);
    task->call();
    delete task;
    return nullptr;
}

void* nythread::run_thread(void* context) {
    nyIThreadContext* ctx = static_cast<nyIThreadContext*>(context);
    if (ctx == nullptr) return nullptr;
    ctx->run();
    ctx->finish();
    return nullptr;
}

}  // namespace nystl
