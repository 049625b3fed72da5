// The natives of InetAddress, an IPv4 address and port kept as a socket
// address record in field 0, and what the socket and HTTP natives share
// (netnatives.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "array.h"
#include "context.h"
#include "nativerecord.h"
#include "netnatives.h"
#include "stringtext.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- shared with the socket and HTTP natives -----------------------------------------------

Class* cachedBuiltinClass(Context* ctx, std::atomic<Class*>& cache, const char* path) {
    // The acquire load pairs with the release store below, so a thread that finds the cached
    // pointer also sees the class behind it. Threads that miss at the same moment each do the
    // lookup and store their answer; no lock is needed.
    Class* cls = cache.load(std::memory_order_acquire);
    if (cls == nullptr && ctx->runtime != nullptr) {
        cls = ctx->runtime->findClass(nystl::nystring(path));
        // A failed lookup is not cached: the next call searches again, so a class that becomes
        // known later is still found.
        if (cls != nullptr) cache.store(cls, std::memory_order_release);
    }
    return cls;
}

void* builtinRecordOf(Context* ctx, const ValueSlot* slot, std::atomic<Class*>& cache, const char* path,
                      bool* isInstance) {
    // Cleared first, so that each early return leaves a defined answer. A null return with the
    // flag true means an object of the right class without a record; with the flag false, the slot
    // held something else.
    if (isInstance) *isInstance = false;
    Class* object = instanceIn(slot);
    Class* cls = object != nullptr ? cachedBuiltinClass(ctx, cache, path) : nullptr;
    if (cls == nullptr || !object->derivesFrom(cls)) return nullptr;
    if (isInstance) *isInstance = true;
    return peerRecordAt(slot, 0);
}

bool newInetAddressObject(Context* ctx, ValueSlot* result) {
    return newBuiltinObject(ctx, ctx->runtime->inetAddressClass, "/InetAddress", result);
}

// The instance is built in a local slot, so a failed construction leaves result as it was and
// returns false. A null result is allowed; the new object is then simply let go.
bool newBuiltinObject(Context* ctx, std::atomic<Class*>& cache, const char* path, ValueSlot* result) {
    Class* cls = cachedBuiltinClass(ctx, cache, path);
    if (cls == nullptr) return false;
    ValueSlot made;
    bool ok = cls->newInstance(ctx, made);
    if (ok && result) result->assign(made);
    made.clear();
    return ok;
}

// The heap copy belongs to this function until setPeerRecord has accepted it; on every failure
// before that it is deleted here. Running out of memory for the record raises and leaves result
// untouched, while a failure to make the object clears result.
void storeInetAddress(Context* ctx, ValueSlot* result, const sockaddr_in& address) {
    if (result == nullptr) return;
    auto* record = new (std::nothrow) sockaddr_in(address);
    if (record == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    ValueSlot made;
    if (!newInetAddressObject(ctx, &made) || !setPeerRecord(&made, 0, record)) {
        delete record;
        made.clear();
        result->clear();
        return;
    }
    result->assign(made);
    made.clear();
}

// No instance flag is passed, so null stands both for an argument that is no InetAddress and for
// one without a record.
const sockaddr_in* inetAddressRecord(Context* ctx, const ValueSlot& argument) {
    return static_cast<const sockaddr_in*>(
        builtinRecordOf(ctx, &argument, ctx->runtime->inetAddressClass, "/InetAddress"));
}

uint8_t* transferBytes(Context* ctx, Array* array, int64_t pos, int64_t length, RangeReport report) {
    int64_t size = arrayLength(array);
    // The position must name an existing element, even when length is 0: an empty array is refused
    // at any position.
    if (pos < 0 || pos >= size) {
        ctx->raiseIndexOutOfBounds(array, pos);
        return nullptr;
    }
    // Comparing with size - pos avoids the sum pos + length, which could overflow. With 10
    // elements and pos 4, a length of 6 passes and 7 raises.
    if (length < 0 || length > size - pos) {
        if (report == RangeReport::PosAndLength) ctx->raiseIndexOutOfBoundsRange(array, pos, length);
        else ctx->raiseIndexOutOfBounds(array, length);
        return nullptr;
    }
    // Position and length count elements, not bytes: pos 3 in an array of 4-byte elements gives an
    // offset of 12 bytes.
    return static_cast<uint8_t*>(array->data) + pos * Array::elementSize(array->type);
}

namespace {

// inet_ntoa answers in one buffer of the process: the conversion and the
// copy of its text happen under this lock.
std::mutex ntoaLock;

sockaddr_in* addressOf(const ValueSlot* self) { return peerRecord<sockaddr_in>(self, 0); }

// Keeps the record in the object, freeing one a second constructor call
// would leave behind.
void storeRecord(Context* ctx, ValueSlot* self, sockaddr_in* record, ValueSlot* result) {
    // Both constructors allocate without throwing and pass the pointer on unchecked, so the
    // exception for a failed allocation is raised here for both.
    if (record == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    // The old record has to be taken out before the new one goes in; in the other order the take
    // would remove and free the new record.
    delete takePeerRecordOf<sockaddr_in>(self, 0);
    if (!setPeerRecord(self, 0, record)) {
        delete record;
        return;
    }
    if (result && self) result->assign(*self);
}

void construct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    auto* record = new (std::nothrow) sockaddr_in;
    if (record != nullptr) std::memset(record, 0, sizeof *record);
    storeRecord(ctx, self, record, result);
}

// The host text is taken as dotted IPv4 without name resolution: a text
// that is not one gives inet_addr's answer, 255.255.255.255.
void constructWithHost(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    auto* record = new (std::nothrow) sockaddr_in;
    if (record != nullptr) {
        std::memset(record, 0, sizeof *record);
        record->sin_family = AF_INET;
        // The cast keeps the low 16 bits of the port: 65616 becomes 80. htons then puts it into
        // network byte order, which sockaddr_in requires.
        record->sin_port = htons(uint16_t(argInt(argument(args, argc, 1))));
        // inet_addr already answers in network byte order, so unlike the port the address needs no
        // conversion.
        record->sin_addr.s_addr = inet_addr(host.data);
    }
    storeRecord(ctx, self, record, result);
}

void getAddressString(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    sockaddr_in* record = addressOf(self);
    if (result == nullptr) return;
    // An object without a record gives null instead of raising, and returns before the lock is
    // taken.
    if (record == nullptr) {
        result->clear();
        return;
    }
    std::lock_guard<std::mutex> hold(ntoaLock);
    const char* text = inet_ntoa(record->sin_addr);
    storeText(ctx, result, text, std::strlen(text));
}

void getPort(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    sockaddr_in* record = addressOf(self);
    if (result) result->setInt(record ? storedPort(*record) : 0);
}

void getAddress(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    sockaddr_in* record = addressOf(self);
    if (result) result->setInt(record ? storedAddress(*record) : 0);
}

// Every distinct IPv4 address the name resolves to, once each, with port 0;
// an empty array when it resolves to none.
void getHostInetAddress(Context* ctx, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg host = argCText(argument(args, argc, 0));
    if (host.nil()) {
        ctx->raiseIllegalArgumentText("host is nilptr");
        return;
    }
    std::vector<in_addr_t> found;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed lookup raises nothing: found stays empty and the code goes on to build an array of
    // length 0. The list is freed only here, since a failed call hands out none.
    if (getaddrinfo(host.data, nullptr, &hints, &list) == 0) {
        for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
            if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
            in_addr_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            bool seen = false;
            // A linear search keeps the resolver's order: answers a, b, a are stored as a, b.
            for (in_addr_t b : found) seen = seen || a == b;
            if (!seen) found.push_back(a);
        }
        freeaddrinfo(list);
    }
    Class* cls = cachedBuiltinClass(ctx, ctx->runtime->inetAddressClass, "/InetAddress");
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    bool made = array->allocate(ctx, VT_OBJECT, int64_t(found.size()));
    // The element class is set before the first element is written. If the class was not found,
    // this step is skipped.
    if (made && cls != nullptr) {
        ValueSlot classSlot;
        classSlot.setObjectRef(cls);
        made = array->setElementClass(ctx, 0, classSlot);
        classSlot.clear();
    }
    ValueSlot index, element;
    for (size_t i = 0; made && i < found.size(); ++i) {
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = found[i];
        storeInetAddress(ctx, &element, address);
        index.setInt(int64_t(i));
        // The unwinding test is needed beside the null test: when storeInetAddress runs out of
        // memory it leaves element as it was, so the address of the previous round would still be
        // in it and be written twice.
        made = !ctx->unwinding && element.object() != nullptr && array->writeElement(ctx, index, element);
    }
    element.clear();
    if (made) {
        if (result) result->setObjectRef(array);
    } else if (!ctx->unwinding) {
        ctx->raiseOutOfMemory();
    }
    // Dropped on success and failure alike, and only after result has been given the array.
    array->dropRootReference();
}

void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    delete takePeerRecordOf<sockaddr_in>(self, 0);
}

// Registrar order: the two constructors, getAddressString, getPort,
// getAddress, getHostInetAddress (static), finalize.
const NativeFunction kInetAddressNatives[] = {construct,  constructWithHost,  getAddressString, getPort,
                                              getAddress, getHostInetAddress, finalize};

}  // namespace

// The count is computed from the table, so a new entry needs no second change. The pointer count
// is written without a test and must not be null.
const NativeFunction* inetAddressNatives(uint32_t* count) {
    *count = uint32_t(sizeof kInetAddressNatives / sizeof kInetAddressNatives[0]);
    return kInetAddressNatives;
}

}  // namespace quarnvm
