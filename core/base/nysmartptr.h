// Shared handle with a separately allocated reference count and a destroy
// callback. Copies add one to the count atomically; the release that brings it
// to zero calls the destroy callback on the object and frees the count word.
#pragma once
#include <atomic>
#include <cstdint>

namespace nystl {

template <typename T>
class nyStdSmartPtr {
public:
    using destroy_fn = void (*)(T*);

    // Fields in this order: count word, object, destroy callback, spare word.
    int32_t* count = nullptr;
    T* object = nullptr;
    destroy_fn destroyer = &nyStdSmartPtr::destroy;
    void* spare = nullptr;

    // Default destroy callback: the object was made with new.
    static void destroy(T* obj) { delete obj; }

    nyStdSmartPtr() = default;
    nyStdSmartPtr(T* obj, destroy_fn fn) { init(obj, fn); }
    nyStdSmartPtr(const nyStdSmartPtr& other) : count(other.count), object(other.object), destroyer(other.destroyer) {
        retain();
    }
    nyStdSmartPtr(nyStdSmartPtr&& other) noexcept : count(other.count), object(other.object), destroyer(other.destroyer) {
        other.count = nullptr;
        other.object = nullptr;
    }
    ~nyStdSmartPtr() { release(); }

    nyStdSmartPtr& operator=(const nyStdSmartPtr& other) {
        if (this != &other) {
            nyStdSmartPtr copy(other);
            swap(copy);
        }
        return *this;
    }
    nyStdSmartPtr& operator=(nyStdSmartPtr&& other) noexcept {
        if (this != &other) {
            release();
            count = other.count;
            object = other.object;
            destroyer = other.destroyer;
            other.count = nullptr;
            other.object = nullptr;
        }
        return *this;
    }

    // Makes this handle hold obj alone (count 1); an empty handle for null.
    // Whatever the handle held before is released first.
    void init(T* obj, destroy_fn fn) {
        release();
        destroyer = fn;
        if (obj) {
            count = new int32_t(1);
            object = obj;
        }
    }

    // Drops this handle's reference; the last one destroys the object.
    void release() {
        if (count) {
            if (std::atomic_ref<int32_t>(*count).fetch_sub(1, std::memory_order_acq_rel) == 1) {
                if (destroyer && object) destroyer(object);
                delete count;
            }
        }
        count = nullptr;
        object = nullptr;
    }

    void swap(nyStdSmartPtr& other) noexcept {
        std::swap(count, other.count);
        std::swap(object, other.object);
        std::swap(destroyer, other.destroyer);
    }

    int32_t use_count() const { return count ? std::atomic_ref<int32_t>(*count).load(std::memory_order_acquire) : 0; }
    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    bool empty() const { return object == nullptr; }
    explicit operator bool() const { return object != nullptr; }

private:
    void retain() {
        if (count) std::atomic_ref<int32_t>(*count).fetch_add(1, std::memory_order_relaxed);
    }
};

}  // namespace nystl
