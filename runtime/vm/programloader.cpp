#include "programloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classtables.h"
#include "context.h"
#include "instance.h"
#include "instructionforms.h"
#include "vmclass.h"
#include "vmcontract.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- bounds-checked reading ---------------------------------------------------------------------------

bool ImageBytes::offset(uint64_t position, int64_t delta, uint64_t* out) const {
    if (position > size) return false;
    if (delta >= 0) {
        if (uint64_t(delta) > size - position) return false;
        *out = position + uint64_t(delta);
    } else {
        uint64_t back = uint64_t(0) - uint64_t(delta);
        if (back > position) return false;
        *out = position - back;
    }
    return true;
}

uint32_t ImageBytes::u32(uint64_t position) const {
    uint32_t v;
    std::memcpy(&v, base + position, sizeof v);
    return v;
}

uint64_t ImageBytes::u64(uint64_t position) const {
    uint64_t v;
    std::memcpy(&v, base + position, sizeof v);
    return v;
}

void ImageBytes::putI64(uint64_t position, int64_t value) { std::memcpy(base + position, &value, sizeof value); }

namespace {

// Record layouts (little-endian, packed):
//   class record: u32 153, nine operands {u32 kind, i64 value} (class slot,
//     record length, name, initialiser, finalizer, base class, path, import
//     module, import handle), u32 value type, five entry tables; relative
//     operand values count from the end of the record.
//   entry table: u32 kind, u32 count, 64-byte entries {u32 type, i64 name
//     reference (from +4), u32 name length, i64 path reference (from +16),
//     u32 path length, u32 0, 32-byte value}.
//   HEAP record: u32 98, pad byte P, P - 1 bytes, entry table.
constexpr uint64_t CLASS_HEAD = 4 + 12 * 9 + 4;
constexpr uint64_t TABLE_HEAD = 8;
constexpr uint64_t ENTRY = 64;
constexpr uint64_t NATIVE_ENTRY = 96;
constexpr uint64_t NATIVE_RECORD = 28;
constexpr uint64_t LOCK_RECORD = 16;
constexpr uint64_t SLOT = 32;
constexpr uint32_t STRING_POOL_RECORD = 162;
constexpr uint32_t DEBUG_INFO_RECORD = 161;

uint32_t operandKind(const ImageBytes& im, uint64_t record, int n) { return im.u32(record + 4 + 12 * n) & 0xFF; }
int64_t operandValue(const ImageBytes& im, uint64_t record, int n) { return im.i64(record + 8 + 12 * n); }

// What the checks learn before anything is patched.
struct LoadScan {
    ImageBytes image;
    uint64_t declarationsStart = 0, declarationsEnd = 0;
    // Heap entry slots that records may name as value slots (statics, class
    // slots, class references): empty slots, 8-byte aligned, in the heap.
    nystl::nyrbtree<uint64_t> heapSlots;
    // Of those, the slots shutdown clears (statics and class holders): the
    // only ones a class may publish itself in, since the reference it puts
    // there is dropped only when its slot is cleared.
    nystl::nyrbtree<uint64_t> clearedSlots;
    nystl::nyrbtree<uint64_t> classRecords;
    // What a call may land on besides an instruction: function slots of
    // the heap, native method records and the function entries of class
    // method tables.
    nystl::nyrbtree<uint64_t> entries;
    // Resource records, in the code and in the resources section.
    nystl::nyrbtree<uint64_t> resources;
    nystl::nystring* error = nullptr;

    bool damaged(const char* what, uint64_t position) {
        error->init_format("damaged program image: %s (at byte %u)", what, (unsigned long long)position);
        return false;
    }
    bool isHeapSlot(uint64_t position) const { return heapSlots.find(position) != nullptr; }
    bool zero(uint64_t position, uint64_t count) const {
        for (uint64_t i = 0; i < count; ++i) {
            if (image.base[position + i]) return false;
        }
        return true;
    }
    // A reference field: position + the i64 stored there, with `length` bytes there.
    bool text(uint64_t field, uint64_t length) const {
        uint64_t at;
        return image.offset(field, image.i64(field), &at) && image.has(at, length);
    }
};

// Where the reference operand `n` of the record at `record` (ending at `end`) leads.
bool relative(const LoadScan& scan, uint64_t end, int64_t value, uint64_t* out) {
    return scan.image.offset(end, value, out);
}

// ---- pass 1: the structure of the declarations section ------------------------------------------------

// Length of the class record's five tables after its head, or 0 when they
// do not fit; the record's own length operand must agree.
uint64_t scanClass(LoadScan& scan, uint64_t record) {
    const ImageBytes& im = scan.image;
    uint64_t end = scan.declarationsEnd;
    if (end - record < CLASS_HEAD) return 0;
    uint64_t p = record + CLASS_HEAD;
    for (int t = 0; t < 5; ++t) {
        if (end - p < TABLE_HEAD) return 0;
        uint64_t n = im.u32(p + 4);
        if ((end - p - TABLE_HEAD) / ENTRY < n) return 0;
        p += TABLE_HEAD + ENTRY * n;
    }
    int64_t declared = operandValue(im, record, 1);
    if (declared < 0 || uint64_t(declared) != p - record) return 0;
    return p - record;
}

uint64_t scanHeap(LoadScan& scan, uint64_t record) {
    const ImageBytes& im = scan.image;
    uint64_t end = scan.declarationsEnd;
    if (end - record < 5) return 0;
    uint64_t table = record + 4 + im.base[record + 4];
    if (table > end || end - table < TABLE_HEAD) return 0;
    uint64_t n = im.u32(table + 4);
    uint64_t e = table + TABLE_HEAD;
    for (uint64_t i = 0; i < n; ++i) {
        if (end - e < ENTRY) return 0;
        uint32_t type = im.u32(e);
        uint64_t slot = e + 32;
        switch (type) {
            case ENTRY_FUNCTION:
                scan.entries.insert(slot);
                if (im.base[slot] == OP_NATIVE_CALL) {
                    if (end - e < NATIVE_ENTRY) return 0;
                    e += NATIVE_ENTRY - ENTRY;
                }
                break;
            case ENTRY_VARIABLE:
            case ENTRY_CLASS_REFERENCE:
            case ENTRY_TEMPLATE_CLASS:
            case ENTRY_CLASS_HOLDER:
                // These slots become live value slots: they must be aligned
                // and empty apart from the word the loader reads and clears.
                if ((uintptr_t(im.base) + slot) % 8 != 0) return 0;
                if (!scan.zero(slot + 8, SLOT - 8)) return 0;
                if (type == ENTRY_CLASS_HOLDER && !scan.zero(slot, 8)) return 0;
                scan.heapSlots.insert(slot);
                if (type == ENTRY_VARIABLE || type == ENTRY_CLASS_HOLDER) scan.clearedSlots.insert(slot);
                break;
            default:
                break;
        }
        e += ENTRY;
    }
    return e - record;
}

bool scanDeclarations(LoadScan& scan) {
    const ImageBytes& im = scan.image;
    uint64_t p = scan.declarationsStart, end = scan.declarationsEnd;
    bool first = true;
    while (p < end) {
        if (end - p < 4) return scan.damaged("truncated declaration record", p);
        uint32_t op = im.u32(p);
        uint64_t length = 0;
        switch (op) {
            case RECORD_SYSCALL:
            case RECORD_INTERFACE:
                length = end - p >= NATIVE_RECORD ? NATIVE_RECORD : 0;
                if (length) scan.entries.insert(p);
                break;
            case RECORD_LOCK:
            case RECORD_LOCKREAD:
            case RECORD_LOCKWRITE:
                length = end - p >= LOCK_RECORD ? LOCK_RECORD : 0;
                break;
            case RECORD_HEAP:
                // The global heap is written once, first: class records name
                // its slots, which must be set up before they are used.
                if (!first) return scan.damaged("heap record after other declarations", p);
                length = scanHeap(scan, p);
                break;
            case RECORD_CLASS:
                length = scanClass(scan, p);
                if (length) scan.classRecords.insert(p);
                break;
            default:
                return scan.damaged("unknown declaration record", p);
        }
        if (length == 0) return scan.damaged("declaration record does not fit its section", p);
        first = false;
        p += length;
    }
    return true;
}

// ---- pass 2: what the records refer to --------------------------------------------------------------

bool checkTables(LoadScan& scan, uint64_t record) {
    const ImageBytes& im = scan.image;
    uint64_t p = record + CLASS_HEAD;
    // Tables 0 and 1 hold methods, 2 instance fields, 3 static fields and 4
    // the class pointers; the last two name heap slots.
    for (int t = 0; t < 5; ++t) {
        uint64_t n = im.u32(p + 4);
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t e = p + TABLE_HEAD + ENTRY * i;
            if (!scan.text(e + 4, im.u32(e + 12)) || !scan.text(e + 16, im.u32(e + 24))) {
                return scan.damaged("member name outside the image", e);
            }
            uint32_t type = im.u32(e);
            if (t < 2) {
                if (type == ENTRY_FUNCTION) scan.entries.insert(e + 32);
                continue;
            }
            uint64_t target;
            if (type == ENTRY_CLASS_REFERENCE || type == ENTRY_TEMPLATE_CLASS) {
                // A nested class: the entry names the class's record (whose
                // own check covers the slot it publishes the class in).
                int64_t v = im.i64(e + 32);
                if (v != 0 && (!im.offset(e + 32, v, &target) || scan.classRecords.find(target) == nullptr)) {
                    return scan.damaged("member class does not lead to a class record", e);
                }
                continue;
            }
            if (type != ENTRY_VARIABLE || t == 2) continue;
            if (!im.offset(e + 32, im.i64(e + 32), &target) || !scan.isHeapSlot(target)) {
                return scan.damaged("member slot is not a heap slot", e);
            }
        }
        p += TABLE_HEAD + ENTRY * n;
    }
    return true;
}

bool checkClass(LoadScan& scan, uint64_t record) {
    const ImageBytes& im = scan.image;
    uint64_t end = record + uint64_t(operandValue(im, record, 1));
    uint64_t at;
    for (int n : {2, 6}) {
        int64_t v = operandValue(im, record, n);
        if (v == 0 || operandKind(im, record, n) != OPK_RESOURCE) continue;
        if (!relative(scan, end, v, &at) || !im.has(at, 28)) return scan.damaged("class name outside the image", record);
        int64_t length = im.i64(at + 20);
        if (length < 0 || !im.has(at + 28, uint64_t(length))) return scan.damaged("class name outside the image", record);
    }
    for (int n : {3, 4}) {
        int64_t v = operandValue(im, record, n);
        if (v == 0) continue;
        if (!relative(scan, end, v, &at) || at < IMAGE_HEADER_SIZE || !im.has(at, 16)) {
            return scan.damaged("class code outside the image", record);
        }
    }
    if (operandKind(im, record, 5) == OPK_OFFSET && operandValue(im, record, 5) != -1) {
        if (!relative(scan, end, operandValue(im, record, 5), &at) || !scan.isHeapSlot(at)) {
            return scan.damaged("base class slot is not a heap slot", record);
        }
    }
    if (int64_t v = operandValue(im, record, 7)) {
        if (!relative(scan, end, v, &at)) return scan.damaged("class import module outside the image", record);
        uint64_t table = checkImportModule(im, at, scan.error);
        if (table == 0) return false;
        uint32_t kind = im.u32(table);
        if (kind != TABLE_IMPORT_MODULE && kind != TABLE_IMPORT_FUNCTIONS) {
            return scan.damaged("class import module has no function table", at);
        }
    }
    if (int64_t v = operandValue(im, record, 0)) {
        if (!relative(scan, end, v, &at) || !scan.isHeapSlot(at)) return scan.damaged("class slot is not a heap slot", record);
        if (scan.clearedSlots.find(at) == nullptr) return scan.damaged("class slot is not a global or class holder", record);
    }
    return checkTables(scan, record);
}

bool checkHeapReferences(LoadScan& scan, uint64_t record) {
    const ImageBytes& im = scan.image;
    uint64_t table = record + 4 + im.base[record + 4];
    uint64_t n = im.u32(table + 4);
    uint64_t e = table + TABLE_HEAD;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t type = im.u32(e);
        uint64_t slot = e + 32;
        if (type == ENTRY_CLASS_REFERENCE || type == ENTRY_TEMPLATE_CLASS) {
            int64_t v = im.i64(slot);
            uint64_t target;
            if (v != 0 && (!im.offset(slot, v, &target) || scan.classRecords.find(target) == nullptr)) {
                return scan.damaged("class reference does not lead to a class record", e);
            }
        }
        e += (type == ENTRY_FUNCTION && im.base[slot] == OP_NATIVE_CALL) ? NATIVE_ENTRY : ENTRY;
    }
    return true;
}

bool checkReferences(LoadScan& scan) {
    const ImageBytes& im = scan.image;
    uint64_t p = scan.declarationsStart;
    while (p < scan.declarationsEnd) {
        uint32_t op = im.u32(p);
        if (op == RECORD_CLASS) {
            if (!checkClass(scan, p)) return false;
            p += uint64_t(operandValue(im, p, 1));
        } else if (op == RECORD_HEAP) {
            if (!checkHeapReferences(scan, p)) return false;
            p += scanHeap(scan, p);
        } else {
            p += (op == RECORD_SYSCALL || op == RECORD_INTERFACE) ? NATIVE_RECORD : LOCK_RECORD;
        }
    }
    return true;
}

// ---- pass 3: the code ---------------------------------------------------------------------------------

// The interpreter runs the code straight from the image, so everything the
// loader can tell about an instruction is checked here: that it fits the
// code, that frame slots lie inside the frame its function's checkesp
// reserves, registers among the five, jump targets on instructions, call
// targets on instructions or method entries, value operands on heap slots
// and resource operands on resource records.  What depends on the run (a
// call through a register, an indirect jump, a member index) is checked when
// it happens.

// The operand count of an opcode the interpreter has a case for, or -1.
int32_t operandCount(uint32_t op) {
    switch (op) {
#define VM_OPCODE(number, name, operands) \
    case number: return operands;
#include "vmcontract.def"
        default: return -1;
    }
}

// A function's frame never needs more slots than this; a larger checkesp
// comes from a damaged image and would only ask for a huge allocation.
constexpr int64_t MAX_FRAME_SLOTS = 1 << 16;
constexpr uint64_t RESOURCE_HEAD = 28;

// Bytes of the resource record at p (u32 154, ..., type at +16, i64 length
// at +20, the bytes from +28 and a NUL after a text), or 0 when it does not
// fit below `end`.
uint64_t resourceLength(const ImageBytes& im, uint64_t p, uint64_t end) {
    if (end - p < RESOURCE_HEAD) return 0;
    int64_t length = im.i64(p + 20);
    uint64_t extra = (im.base[p + 16] == 0) ? 1 : 0;
    if (length < 0 || uint64_t(length) > end - p - RESOURCE_HEAD - extra) return 0;
    return RESOURCE_HEAD + uint64_t(length) + extra;
}

// How operand n of an instruction with the opcode uses a kind-17 operand.
enum class Relative { Jump, Call, Value };

Relative relativeRole(uint32_t op, int n) {
    switch (op) {
        case OP_JMP:
        case OP_JB:
        case OP_JG:
        case OP_JNB:
        case OP_JNG:
        case OP_JE:
        case OP_JNE: return n == 0 ? Relative::Jump : Relative::Value;
        case OP_JEX:
        case OP_MAPSEH:
        case OP_CJMP: return n == 1 ? Relative::Jump : Relative::Value;
        case OP_LOOKUP: return n == 2 ? Relative::Jump : Relative::Value;
        case OP_JLOOP: return (n == 5 || n == 6) ? Relative::Jump : Relative::Value;
        case OP_CALL:
        case OP_ENTRY: return n == 0 ? Relative::Call : Relative::Value;
        default: return Relative::Value;
    }
}

// Whether execution may go on after the instruction at the end of the code
// (into the declarations): only instructions that never fall through may
// stand there.
bool fallsThrough(uint32_t op) {
    switch (op) {
        case OP_RET:
        case OP_RET_DELESP:
        case OP_RET_THIS:
        case OP_EXIT:
        case OP_JMP:
        case OP_JMP_SAFE:
        case OP_THROW:
        case OP_CJMP:
        case OP_LEA:
        case OP_JSPIN:
        case OP_JBREAK:
        case OP_JCONTINUE:
        case OP_JRET:
        case OP_EXCEPTION: return false;
        default: return operandCount(op) >= 0;
    }
}

// The function entries of the native import tables: a call to an imported
// function lands on the call stub 32 bytes into its entry.  Only tables the
// loader or a Library class binds count; anything it cannot read is left to
// loadImports, which refuses it.
void scanImportEntries(LoadScan& scan, const uint64_t* sectionEnds) {
    const ImageBytes& im = scan.image;
    uint64_t p = sectionEnds[3];
    while (p < im.size && im.size - p >= 8 && im.u32(p) == RECORD_NATIVE_IMPORT) {
        const uint32_t modules = im.u32(p + 4);
        p += 8;
        for (uint32_t m = 0; m < modules; ++m) {
            const uint64_t table = checkImportModule(im, p, nullptr);
            if (table == 0) return;
            const uint32_t kind = im.u32(table);
            const uint64_t count = kind == TABLE_IMPORT_MODULE || kind == TABLE_IMPORT_FUNCTIONS ? im.u32(table + 4) : 0;
            // A Library class's functions are called the same way; their
            // stubs stay unbound until the program loads the module.
            for (uint64_t i = 0; i < count; ++i) scan.entries.insert(table + 8 + i * IMPORT_ENTRY_SIZE + 32);
            if (kind != TABLE_IMPORT_MODULE) {
                p += im.u64(p);
                continue;
            }
            p = table + 8 + count * IMPORT_ENTRY_SIZE;
        }
    }
}

bool checkCode(LoadScan& scan, CodeMap& map, const uint64_t* sectionEnds) {
    ImageBytes& im = scan.image;
    const uint64_t begin = IMAGE_HEADER_SIZE, end = sectionEnds[1];
    map.reset(im.base + begin, end - begin);
    // The walk: every record of the code, and the resources section.
    uint32_t last = OP_EXIT;
    for (uint64_t p = begin; p < end;) {
        if (end - p < 4) return scan.damaged("instruction does not fit the code", p);
        uint32_t word = im.u32(p), op = word & 0x0FFFFFFF;
        // The upper bits are the debugger's marks, set at run time only.
        if (word != op) std::memcpy(im.base + p, &op, 4);
        uint64_t length = 4;
        if (op == RECORD_RESOURCE) {
            length = resourceLength(im, p, end);
            if (length == 0) return scan.damaged("resource does not fit the code", p);
            scan.resources.insert(p);
        } else if (op == OP_SYSCALL || op == RECORD_INTERFACE || op == OP_NATIVE_CALL) {
            // Native method records and native call stubs belong to the
            // declarations, where the loader binds them.
            return scan.damaged("native call in the code", p);
        } else if (int32_t n = operandCount(op); n >= 0) {
            length = 4 + 12 * uint64_t(n);
            if (end - p < length) return scan.damaged("instruction does not fit the code", p);
        }
        map.markInstruction(p - begin);
        last = op;
        p += length;
    }
    if (end > begin && fallsThrough(last)) return scan.damaged("code runs past its end", end);
    // A resource operand names a resource record of the code or of the
    // resources section, whole inside it.
    auto isResource = [&](uint64_t at) {
        if (scan.resources.find(at) != nullptr) return true;
        return at >= sectionEnds[2] && at < sectionEnds[3] && sectionEnds[3] - at >= 4 && im.u32(at) == RECORD_RESOURCE &&
               resourceLength(im, at, sectionEnds[3]) != 0;
    };
    auto isInstruction = [&](uint64_t at) { return at >= begin && map.isInstructionOffset(at - begin); };
    auto isEntry = [&](uint64_t at) { return scan.entries.find(at) != nullptr; };

    // The operands, each instruction against the frame of the function it
    // lies in: the slots the last checkesp (or allocesp) before it reserves.
    int64_t frame = 0, largestFrame = 0;
    // The captured-variable indexes named (see capturedIndexNamed).
    std::vector<uint64_t> captured(CAPTURED_INDEX_LIMIT / 64, 0);
    for (uint64_t p = begin; p < end;) {
        uint32_t op = im.u32(p);
        int32_t n = operandCount(op);
        if (op == RECORD_RESOURCE) {
            p += resourceLength(im, p, end);
            continue;
        }
        if (n < 0) {
            p += 4;
            continue;
        }
        const uint64_t length = 4 + 12 * uint64_t(n);
        if (op == OP_CHECKESP || op == OP_ALLOCESP) {
            frame = operandValue(im, p, 0);
            if (frame < 0 || frame > MAX_FRAME_SLOTS) return scan.damaged("frame size out of range", p);
            if (frame > largestFrame) largestFrame = frame;
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t kind = operandKind(im, p, i);
            const int64_t v = operandValue(im, p, i);
            uint64_t target = 0;
            switch (kind) {
                case OPK_STACK:
                    if (v < 0 || v >= frame) return scan.damaged("frame slot beyond the frame its function reserves", p);
                    break;
                case OPK_REGISTER:
                    if (v < 0 || v > 4) return scan.damaged("register outside the five registers", p);
                    break;
                case OPK_OFFSET: {
                    const bool inImage = im.offset(p + length, v, &target);
                    switch (relativeRole(op, i)) {
                        case Relative::Jump:
                            if (!inImage || !isInstruction(target)) return scan.damaged("jump to no instruction", p);
                            break;
                        case Relative::Call:
                            if (!inImage || !(isInstruction(target) || isEntry(target)))
                                return scan.damaged("call to no instruction or method entry", p);
                            break;
                        case Relative::Value:
                            if (!inImage || !scan.isHeapSlot(target)) return scan.damaged("value operand is not a heap slot", p);
                            break;
                    }
                    break;
                }
                case OPK_RESOURCE:
                    if (!im.offset(p + length, v, &target) || !isResource(target))
                        return scan.damaged("resource operand is not a resource", p);
                    break;
                case OPK_CLOSURE: {
                    const uint32_t index = uint32_t(uint64_t(v));
                    if (index < CAPTURED_INDEX_LIMIT) captured[index / 64] |= uint64_t(1) << (index % 64);
                    break;
                }
                default: break;
            }
        }
        if (op == OP_LOOKUP) {
            // The case entries follow the lookup: n cjmp records.
            const int64_t cases = int32_t(operandValue(im, p, 1));
            for (int64_t k = 0; k < cases; ++k) {
                uint64_t at = p + length + 28 * uint64_t(k);
                if (!isInstruction(at) || im.u32(at) != OP_CJMP) return scan.damaged("switch case is not a case entry", p);
            }
        } else if (op == OP_INITARRAY) {
            // Its data: operand 1 bytes of the resource the third operand names.
            uint64_t record = 0;
            const int64_t bytes = operandValue(im, p, 1);
            if (!im.offset(p + length, operandValue(im, p, 2), &record) || !isResource(record) ||
                bytes < 0 || uint64_t(bytes) > uint64_t(im.i64(record + 20)))
                return scan.damaged("array data is not a resource", p);
        }
        p += length;
    }

    // Where function slots, method entries, initialisers and finalizers
    // lead.
    for (auto* node = scan.entries.first(); node; node = scan.entries.next(node)) {
        const uint64_t at = node->element;
        const uint32_t op = im.u32(at);
        if (op == OP_JMP) {
            uint64_t target = 0;
            // A Library class's imported function is a method of the class
            // whose entry jumps to the function's call stub.
            if (!im.offset(at + 16, operandValue(im, at, 0), &target) ||
                !(isInstruction(target) || (isEntry(target) && im.u32(target) == OP_NATIVE_CALL)))
                return scan.damaged("function entry jumps to no instruction", at);
        } else if (op == OP_NATIVE_CALL) {
            // Filled in when the import record binds the function.
            if (operandValue(im, at, 0) != 0) return scan.damaged("native call stub already bound", at);
        } else if (op != OP_SYSCALL && op != RECORD_INTERFACE && op != OP_RET) {
            // A body of its own is only a bare return: anything else would
            // run on into the bytes after the entry.
            return scan.damaged("function entry is neither a jump nor a native call", at);
        }
        map.addEntry(im.base + at);
    }
    for (auto* node = scan.classRecords.first(); node; node = scan.classRecords.next(node)) {
        const uint64_t record = node->element;
        const uint64_t recordEnd = record + uint64_t(operandValue(im, record, 1));
        uint64_t target = 0;
        if (int64_t v = operandValue(im, record, 3)) {
            if (!im.offset(recordEnd, v, &target) || !isInstruction(target))
                return scan.damaged("class initializer is no instruction", record);
        }
        if (int64_t v = operandValue(im, record, 4)) {
            if (!im.offset(recordEnd, v, &target) || !(isInstruction(target) || isEntry(target)))
                return scan.damaged("class finalizer is no method entry", record);
        }
    }
    for (void* stub : nativeStubList()) map.addEntry(stub);
    map.sortEntries();
    if (uint32_t(largestFrame) > frameSlack) frameSlack = uint32_t(largestFrame);
    for (uint32_t i = 0; i < CAPTURED_INDEX_LIMIT / 64; ++i)
        if (captured[i]) capturedIndexBits[i].fetch_or(captured[i], std::memory_order_relaxed);
    capturedIndexesKnown.store(true, std::memory_order_release);
    // The checked code's instruction forms, for the run loop.
    forms::decodeForms(map);
    return true;
}

// The current load: the loader runs once, on the main thread, before any
// program thread exists.
LoadScan* currentScan = nullptr;

// Built-in classes keep their static fields in their own arrays until an
// image gives them storage; an array is freed only when every field moved
// into the image, so a field the image lacks keeps its storage.
void releaseBuiltinStatics() {
    GlobalSlots& globals = globalSlots();
    for (uint64_t i = 0; i < globals.count; ++i) {
        Object* o = globals.slots[i].asObject();
        if (!isExactly<Class>(o)) continue;
        auto* cls = static_cast<Class*>(o);
        MemberTable* statics = cls->words->staticFields;
        if (cls->instanceFlag || statics == nullptr || statics->isInline()) continue;
        MemberTable::Store& st = statics->store();
        if (st.values == nullptr) continue;
        bool moved = true;
        for (uint32_t k = 0; k < statics->slotCount && moved; ++k) {
            ValueSlot* s = st.slots[k];
            moved = !(s >= st.values && s < st.values + st.valueCount);
        }
        if (!moved) continue;
        for (uint64_t k = 0; k < st.valueCount; ++k) st.values[k].clear();
        for (uint64_t k = 0; k < st.valueCount; ++k) st.values[k].~ValueSlot();
        std::free(reinterpret_cast<uint64_t*>(st.values) - 1);
        st.values = nullptr;
        st.valueCount = 0;
    }
}

}  // namespace

// ---- loading ----------------------------------------------------------------------------------------------

uint64_t ProgramLoader::loadSection(LoadedModule* module, VMRuntime* runtime, uint64_t record) {
    LoadScan& scan = *currentScan;
    ImageBytes& im = scan.image;
    uint64_t table = record + 4 + im.base[record + 4];
    uint64_t n = im.u32(table + 4);
    uint64_t e = table + TABLE_HEAD;
    if (n && e % 32 != 0) {
        std::fputs("warning:not align to 32 bytes\n", stdout);
        std::fflush(stdout);
    }
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t type = im.u32(e);
        uint64_t slotAt = e + 32;
        auto* slot = reinterpret_cast<ValueSlot*>(im.base + slotAt);
        if (type == ENTRY_VARIABLE) {
            int64_t tag = im.i64(slotAt);
            if (tag != 0) {
                im.putI64(slotAt, 0);
                // A built-in class's static field moves into this slot: the
                // tag names the class (high half) and the field (low half).
                ValueSlot* classSlot = globalSlot(uint32_t(uint64_t(tag) >> 32));
                Object* o = classSlot ? classSlot->asObject() : nullptr;
                auto* cls = isExactly<Class>(o) ? static_cast<Class*>(o) : nullptr;
                int32_t index = int32_t(uint32_t(uint64_t(tag)));
                MemberTable* statics = cls && !cls->instanceFlag ? cls->words->staticFields : nullptr;
                if (tag < 0 || statics == nullptr || index < 0 || uint32_t(index) >= statics->slotCount) {
                    scan.damaged("static field tag out of range", e);
                    return 0;
                }
                ValueSlot** staticSlots = statics->store().slots;
                slot->assign(*staticSlots[index]);
                staticSlots[index] = slot;
            }
            runtime->addStaticSlot(slot);
        } else if (type == ENTRY_CLASS_HOLDER) {
            // The class published here holds itself through this slot;
            // shutdown must clear it like every global, or the class and
            // its tables outlive the runtime.
            runtime->addStaticSlot(slot);
        } else if (type == ENTRY_CLASS_REFERENCE || type == ENTRY_TEMPLATE_CLASS) {
            int64_t v = im.i64(slotAt);
            if (v != 0) {
                uint64_t target = 0;
                im.offset(slotAt, v, &target);
                im.putI64(slotAt, 0);
                module->pendingClassReferences.push_back({slot, target});
            }
        } else if (type == ENTRY_FUNCTION && im.base[slotAt] == OP_NATIVE_CALL) {
            e += NATIVE_ENTRY - ENTRY;
        }
        e += ENTRY;
    }
    return e - record;
}

bool ProgramLoader::bindRecords(LoadedModule* module, VMRuntime* runtime) {
    LoadScan& scan = *currentScan;
    ImageBytes& im = scan.image;
    uint64_t p = scan.declarationsStart;
    while (p < scan.declarationsEnd) {
        uint32_t op = im.u32(p);
        switch (op) {
            case RECORD_SYSCALL:
            case RECORD_INTERFACE: {
                NativeFunction f = runtime->resolveNative(im.i64(p + 8));
                if (f == nullptr) {
                    // Unbound: the record must lead to no function at all
                    // (record + 28 + offset = 0), so that a call through it
                    // raises instead of jumping to record + 28 + key.
                    im.putI64(p + 8, int64_t(uint64_t(0) - uint64_t(uintptr_t(im.base + p + NATIVE_RECORD))));
                } else {
                    // The name is the text of the resource the record's second
                    // operand names (resource text at +28, from the record end).
                    uint64_t name = 0;
                    const void* nul = nullptr;
                    if (p + 56 <= im.size && im.offset(p + 56, operandValue(im, p, 1), &name))
                        nul = std::memchr(im.base + name, 0, im.size - name);
                    if (nul == nullptr) return scan.damaged("native method name outside the image", p);
                    int64_t distance = int64_t(uintptr_t(reinterpret_cast<void*>(f)) - uintptr_t(im.base + p + NATIVE_RECORD));
                    im.putI64(p + 8, distance);
                    auto* text = reinterpret_cast<const char*>(im.base + name);
                    runtime->nameSymbol(reinterpret_cast<void*>(f), text, std::strlen(text));
                }
                p += NATIVE_RECORD;
                break;
            }
            case RECORD_HEAP: {
                uint64_t length = loadSection(module, runtime, p);
                if (length == 0) return false;
                p += length;
                break;
            }
            case RECORD_CLASS: {
                uint64_t length = uint64_t(operandValue(im, p, 1));
                Class* cls = runtime->newClassObject();
                if (cls == nullptr) return scan.damaged("no memory for a class", p);
                cls->loadFromImage(runtime, im.base + p, scan.declarationsEnd - p);
                cls->dropRootReference();
                p += length;
                break;
            }
            default:
                p += LOCK_RECORD;
                break;
        }
    }
    // A class reference takes the class from the slot its record publishes
    // the class in (the record's end plus its class-slot operand).
    for (const LoadedModule::PendingClassReference& ref : module->pendingClassReferences) {
        if (ValueSlot* published = Class::publishedSlot(im.base + ref.classRecord)) ref.slot->copyShallow(*published);
    }
    module->pendingClassReferences.clear();
    return true;
}

bool ProgramLoader::loadImage(LoadedModule* module, Context* ctx, VMRuntime* runtime, uint8_t* image, int64_t length) {
    LoadScan scan;
    scan.image.base = image;
    scan.image.size = length > 0 ? uint64_t(length) : 0;
    scan.error = &module->error;
    ImageBytes& im = scan.image;
    if (image == nullptr || im.size < IMAGE_HEADER_SIZE || im.u32(0) != IMAGE_MAGIC) {
        module->error.set_cstr("not a program image");
        return false;
    }
    module->image = image;
    module->imageLength = length;
    ImageInfo& info = runtime->imageInfo;
    info.fileVersion = im.u64(8);
    info.flags = im.u32(16);
    info.field20 = im.u32(20);
    info.field24 = im.u32(24);
    info.field28 = im.u64(28);
    info.buildTime = im.u64(36);
    info.field44 = im.u64(44);
    info.field52 = im.u64(52);
    info.iconResource = im.u64(60);
    uint64_t previous = IMAGE_HEADER_SIZE;
    for (int i = 0; i < 5; ++i) {
        uint64_t end = im.u64(136 + 8 * i);
        if (end < previous || end > im.size) return scan.damaged("section end outside the image", 136 + 8 * i);
        module->sectionEnds[i] = previous = end;
    }
    scan.declarationsStart = module->sectionEnds[1];
    scan.declarationsEnd = module->sectionEnds[2];
    const bool declared = scanDeclarations(scan) && checkReferences(scan);
    if (declared) scanImportEntries(scan, module->sectionEnds);
    if (!declared || !checkCode(scan, runtime->codeMap, module->sectionEnds)) {
        runtime->codeMap = CodeMap();
        return false;
    }

    // Frame stacks made before the code was known get their slack now.
    if (ctx && ctx->frameStack) ctx->frameStack->provideSlack();
    currentScan = &scan;
    bool bound = bindRecords(module, runtime);
    currentScan = nullptr;
    if (!bound) return false;

    uint64_t p = module->sectionEnds[3];
    while (p < im.size && im.size - p >= 4) {
        uint32_t op = im.u32(p);
        if (op == RECORD_NATIVE_IMPORT) {
            int64_t used = loadImports(runtime, im, p, &module->error);
            if (used < 0) {
                nystl::nystring why(module->error);
                return scan.damaged(why.c_str(), p);
            }
            p += uint64_t(used);
        } else if (op == STRING_POOL_RECORD) {
            if (!im.has(p, 12)) return scan.damaged("string pool outside the image", p);
            uint64_t total = im.u64(p + 4);
            if (total < 12 || !im.has(p, total)) return scan.damaged("string pool outside the image", p);
            p += total;
        } else if (op == DEBUG_INFO_RECORD) {
            int64_t used = runtime->loadDebugInfo(ctx, im.base + p, im.size - p);
            if (used < 0) return scan.damaged("line table outside the image", p);
            p += uint64_t(used);
        } else {
            break;
        }
    }
    releaseBuiltinStatics();
    return true;
}

// ---- the registry -------------------------------------------------------------------------------------

void ModuleRegistry::insert(const nystl::nystring& name, LoadedModule* module) { modules.insert({name, module}, true); }

LoadedModule* ModuleRegistry::load(Context* ctx, VMRuntime* runtime, const char* name, uint8_t* image, int64_t length) {
    auto* module = new LoadedModule;
    bool loaded = ProgramLoader::loadImage(module, ctx, runtime, image, length);
    if (loaded) insert(nystl::nystring(name), module);
    runtime->commitDeferredReferences();
    return module;
}

LoadedModule* ModuleRegistry::loadMain(Context* ctx, VMRuntime* runtime, const char* name, uint8_t* image, int64_t length) {
    return load(ctx, runtime, name, image, length);
}

}  // namespace quarnvm
