/*
 * Implements the shared pieces of a socket transport: the counted connection record, the queue of
 * unsent buffers and a reader-writer spin lock. A record starts with one reference, and whoever
 * drops the last one closes the socket and frees the queue. Buffers own a copy of their bytes and
 * are linked through their own next field, so a buffer can be in one queue at a time. The queue
 * does no locking itself.
 */
#include "nyasyncio.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>

namespace nystl {

smart_context* smart_context::create(int fd) {
    smart_context* c = new smart_context;
    c->refs = 1;
    c->alive.store(true, std::memory_order_relaxed);
    c->open = true;
    c->idleOverride.store(0, std::memory_order_relaxed);
    c->lastActivity.store(0, std::memory_order_relaxed);
    c->timerService = nullptr;
    c->timerId = 0;
    c->fd = fd;
    c->userData.store(nullptr, std::memory_order_relaxed);
    c->addrLen = 0;
    std::memset(&c->addr, 0, sizeof(c->addr));
    c->queue = nullptr;
    return c;
}

void smart_context::retain(smart_context* c) {
    spin_guard g(c->refLock);
    ++c->refs;
}

void smart_context::release(smart_context* c) {
    int32_t left;
    {
        // The count is read inside the guard but acted on after it ends, because the lock lives in
        // the record that is about to be deleted.
        spin_guard g(c->refLock);
        left = --c->refs;
    }
    if (left != 0) return;
    if (c->fd != -1) close(c->fd);
    c->fd = 0;
    if (c->queue) {
        c->queue->clear();
        delete c->queue;
    }
    delete c;
}

// ---------------------------------------------------------------------------

send_buffer* send_buffer::create(const void* bytes, uint32_t length, void* token, const sockaddr_in* addr,
                                 int32_t addrLen) {
    send_buffer* b = new send_buffer;
    // An empty send gets no allocation; data stays null, which delete[] accepts in destroy.
    b->data = length ? new uint8_t[length] : nullptr;
    if (length) std::memcpy(b->data, bytes, length);
    b->length = length;
    b->capacity = length;
    b->token = token;
    if (addr) b->addr = *addr;
    else std::memset(&b->addr, 0, sizeof(b->addr));
    b->addrLen = addrLen;
    b->next = nullptr;
    return b;
}

void send_buffer::destroy(send_buffer* b) {
    delete[] b->data;
    delete b;
}

void send_buffer::consume(uint32_t n) {
    if (n >= length) {
        length = 0;
        return;
    }
    // Source and destination can overlap, hence memmove. With length 10 and n 4, bytes 4 to 9 move
    // to the front and length becomes 6; capacity is unchanged.
    std::memmove(data, data + n, length - n);
    length -= n;
}

void send_queue::push_back(send_buffer* b) {
    b->next = nullptr;
    if (tail) tail->next = b;
    else head = b;
    tail = b;
}

void send_queue::push_front(send_buffer* b) {
    b->next = head;
    head = b;
    // In an empty queue the buffer is also the last one; without this, the next push_back would
    // overwrite head and lose it.
    if (!tail) tail = b;
}

send_buffer* send_queue::pop_front() {
    send_buffer* b = head;
    if (!b) return nullptr;
    head = b->next;
    // Taking the last buffer must clear tail too, or push_back would link onto a buffer that has
    // left the queue.
    if (!head) tail = nullptr;
    b->next = nullptr;
    return b;
}

void send_queue::clear() {
    while (send_buffer* b = pop_front()) send_buffer::destroy(b);
}

// ---------------------------------------------------------------------------

void rw_spin::lock_shared() noexcept {
    for (;;) {
        gate.lock();
        int32_t r = readers.load(std::memory_order_relaxed);
        if (r >= 0) {
            readers.store(r + 1, std::memory_order_relaxed);
            gate.unlock();
            return;
        }
        // The gate is dropped before yielding because the writer needs it in unlock to reset the
        // count.
        gate.unlock();
        sched_yield();
    }
}

void rw_spin::unlock_shared() noexcept {
    spin_guard g(gate);
    readers.store(readers.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// Waits for the count to be exactly zero, so a thread that already holds the lock, shared or
// exclusive, must not call this: it would wait for itself.
void rw_spin::lock() noexcept {
    for (;;) {
        gate.lock();
        if (readers.load(std::memory_order_relaxed) == 0) {
            readers.store(-1, std::memory_order_relaxed);
            gate.unlock();
            return;
        }
        gate.unlock();
        sched_yield();
    }
}

void rw_spin::unlock() noexcept {
    spin_guard g(gate);
    readers.store(0, std::memory_order_relaxed);
}

}  // namespace nystl
