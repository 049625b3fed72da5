// Parses arbitrary bytes as a keyed packet and as a compact one, and checks
// that every entry a successful parse reports lies inside the packet's copy.
#include <cstdint>
#include <cstdlib>

#include "nyparampacket.h"

using namespace nystl;

namespace {

const nyRcpMethodTable* methods() {
    // Built on the first call and kept for the life of the process, so every parse shares one
    // table.
    static nyRcpMethodTable* t = [] {
        auto* m = new nyRcpMethodTable;
        m->add(0x00F00002, true);
        m->add(0x000F0007, false);
        return m;
    }();
    return t;
}

void check(nyParamPacket* p, int32_t r, size_t size) {
    if (r == -1 || r == -2) return;
    // Any result but -1 and -2 must be a byte count from 1 to size that equals the packet's own
    // size.
    if (r <= 0 || static_cast<size_t>(r) > size || p->size() != static_cast<uint32_t>(r)) abort();
    const uint8_t* lo = p->data();
    const uint8_t* hi = lo + p->size();
    for (uint32_t i = 0; i < p->count(); ++i) {
        const ParamEntry* e = p->param(i);
        if (e == nullptr || e->end > p->size()) abort();
        if (e->type == RCP_TYPE_BYTES || e->type == RCP_TYPE_STRING) {
            // The value of these types is an address held as an integer. With 10 bytes, a value at
            // offset 6 may have length 4, ending at hi, but not 5.
            const uint8_t* v = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(e->value));
            if (v < lo || v + e->length > hi) abort();
        }
    }
    // Tries every offset, including those inside an entry; RCP_NO_END is an accepted answer there.
    for (uint32_t off = 0; off < p->size(); ++off) {
        ParamEntry e = p->readAt(off);
        if (e.end != RCP_NO_END && e.end > p->size()) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Clamped, since a plain cast would turn 0x100000001 into 1.
    uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    nyParamPacket* p = nyParamPacket::acquire();
    check(p, p->parse(data, n, methods()), size);
    check(p, p->parseCompact(data, n), size);
    p->release();
    return 0;
}
