/*
 * Turns a program image into a text listing and delivers it to a file or the console. Control runs
 * from the file reader through the image walk into a loop that takes one record at a time; class,
 * heap and import records lead on to entry tables, whose function slots start the same loop again
 * one level deeper. A byte pointer and a listing position advance side by side, the pointer for
 * reading and the position for printing. The first failed bounds check sets a flag that stops
 * every level, and output begins only once the whole walk has succeeded.
 */
#include "lister.h"

#include <cstring>
#include <memory>
#include <new>

#include "nylog.h"
#include "container.h"
#include "nystream.h"
#include "opcodes.h"

using nystl::nystring;

namespace {

// Assembles the value byte by byte, low byte first, so p needs no alignment and the host's byte
// order doesn't matter. Each byte is widened before its shift because a plain uint8_t would become
// a signed int. The caller must already have checked that four bytes are there.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readU64(const uint8_t* p) { return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32; }

int64_t readI64(const uint8_t* p) { return int64_t(readU64(p)); }

// The two halves of a position as "0x%08X-%08X" wants them (the formatter's
// %X reads 64 bits).
uint64_t lo(uint64_t position) { return position & 0xFFFFFFFFu; }
uint64_t hi(uint64_t position) { return position >> 32; }

// A class record: the opcode word, nine operands, the podid; five tables follow.
constexpr uint64_t kClassRecordHead = 116;
// The opcode word and two 12-byte operands, 4 + 24 = 28; the resource's own bytes start right
// behind them.
constexpr uint64_t kResourceHead = 28;
// One opcode word and one 12-byte operand. It limits where a record may begin, not where it ends,
// so a longer native call starting at the slot is still listed whole.
constexpr uint64_t kFunctionSlotCode = 16;
constexpr uint64_t kValueSlotOffset = 32;
// Function slots hold one jump or native call; anything nested deeper than a
// few levels is not code the compiler writes.
constexpr uint32_t kMaxSlotNesting = 4;

// Entry types: the object kinds of the members, plus the built-in class
// reference that only the image knows.
constexpr uint32_t kEntryTypeBuiltinClass = 32;

const char* const kRegisterNames[] = {"eax", "ebx", "ecx", "edx"};

// Operand kinds the table has no entry for, and registers past edx.
constexpr char kUnknownOperand[] = "unknow:%d, %lld";

// Resource types, the low byte of the second operand's kind.
constexpr uint32_t kResourceText = 0;
constexpr uint32_t kResourceData = 1;
constexpr uint32_t kResourceFile = 2;

// Size of a record without trailing data. An opcode that is unknown or has no positive operand
// count comes out as the bare opcode word; a resource answers its head alone, since its data
// length is known only from the record itself.
uint64_t recordSizeOf(int32_t opcode) {
    if (opcode == OP_RESOURCE) return kResourceHead;
    const OpcodeInfo* info = opcodeInfo(opcode);
    int32_t operands = info && info->operands > 0 ? info->operands : 0;
    return kOpcodeWordSize + kOperandRecordSize * uint64_t(operands);
}

// The text of a resource as one line: shown up to its first NUL, with
// carriage returns, newlines and tabs written as escapes.
void appendEscapedText(nystring& out, const uint8_t* bytes, uint64_t n) {
    nystring text;
    for (uint64_t i = 0; i < n && bytes[i] != 0; ++i) {
        switch (bytes[i]) {
            case '\r': text.append_len("\\r", 2); break;
            case '\n': text.append_len("\\n", 2); break;
            case '\t': text.append_len("\\t", 2); break;
            default: text.append_len(reinterpret_cast<const char*>(bytes + i), 1); break;
        }
    }
    // The length shown is the stored count, not the number of characters displayed: four bytes
    // holding a, newline, NUL, b give length 4 but only a and the escaped newline between the
    // brackets.
    out.append_format("type:%d, length:%lld(byte)[%s]", int(kResourceText), int64_t(n), text.c_str());
}

}  // namespace

// Only the first failure is kept. Callers further out often fail again with their own, wider
// position, and that must not replace the one where reading really stopped.
void ImageLister::fail(uint64_t at) {
    if (failure) return;
    failure = true;
    failedAt = at;
}

// Answers false for everything once a failure is recorded, which is how one bad field ends all the
// nested walks. Comparing n with size - offset, after offset is known to be within size, avoids a
// sum that could overflow on a huge n.
bool ImageLister::fits(const uint8_t* p, uint64_t n, uint64_t at) {
    uint64_t offset = uint64_t(p - image);
    if (failure || offset > size || n > size - offset) {
        fail(at);
        return false;
    }
    return true;
}

// Two positions are in play: at is where the bytes lie, record is what gets reported if they don't
// fit. A distance leading to position -200 becomes -24 after the header is added, wraps to a huge
// offset and is refused; -8 becomes 168, inside the header, and is accepted.
const uint8_t* ImageLister::bytesAt(uint64_t at, uint64_t n, uint64_t record) {
    uint64_t offset = at + ImageLister::kHeaderSize;  // wraps for positions before the image
    if (failure || offset > size || n > size - offset) {
        fail(record);
        return nullptr;
    }
    return image + offset;
}

// The result points into the image itself and lives only as long as it does. The terminator is
// searched for up to the image's end before the pointer is handed out, because the formatter will
// read up to the NUL without any bound.
const char* ImageLister::textAt(uint64_t at, uint64_t record) {
    const uint8_t* p = bytesAt(at, 1, record);
    if (!p) return "";
    if (!std::memchr(p, 0, size_t(size - uint64_t(p - image)))) {
        fail(record);
        return "";
    }
    return reinterpret_cast<const char*>(p);
}

// The distance counts from the field's own first byte: a field at position 100 holding 40 names
// the text at 140. A negative distance works through unsigned wrap-around.
const char* ImageLister::referencedText(const uint8_t* field, uint64_t record) {
    return textAt(positionOf(field) + uint64_t(readI64(field)), record);
}

// Renders the kind in the operand's low byte and the 64-bit value 4 bytes in. It makes no bounds
// checks, so the caller must have checked the operand and, for a text resource, the v bytes after
// it.
nystring ImageLister::dumpOperand(uint64_t position, int32_t opcode, const uint8_t* operand) {
    nystring out;
    uint32_t kind = readU32(operand) & 0xFF;
    int64_t v = readI64(operand + 4);
    if (opcode == OP_RESOURCE) {
        if (kind == kResourceText) {
            appendEscapedText(out, operand + kOperandRecordSize, uint64_t(v));
            return out;
        }
        if (kind == kResourceData || kind == kResourceFile) {
            out.format("type:%d, length:%lld(byte)", int(kind), v);
            return out;
        }
    }
    const OperandKindInfo* info = operandKindInfo(int32_t(kind));
    const char* text = info ? info->listing : kUnknownOperand;
    // Relative operands count from the end of their record, not from the operand: in a 28-byte
    // record at position 100, the value 12 means 140 and -28 means the record itself.
    uint64_t target = position + recordSizeOf(opcode) + uint64_t(v);
    int32_t low = int32_t(uint32_t(uint64_t(v)));
    switch (kind) {
        case OPK_INT:
        case OPK_LONG:
        case OPK_SHORT:
        case OPK_STACK:
        case OPK_HEAP:
        case OPK_CLOSURE:
        case OPK_CLASS_PTR:
        case OPK_OBJECT_PTR:
        case OPK_METHOD_PTR: out.format(text, v); break;
        case OPK_DOUBLE: {
            double d;
            uint64_t bits = uint64_t(v);
            std::memcpy(&d, &bits, sizeof d);
            // The raw bits go out high half first, the reverse of the order used for positions:
            // 1.5 passes 0x3FF80000 and then 0.
            out.format(text, d, hi(bits), lo(bits));
            break;
        }
        case OPK_BOOL: out.set_cstr(v ? "true" : "false"); break;
        case OPK_CHAR: out.format(text, int(uint8_t(v)), low); break;
        case OPK_BYTE:
        case OPK_THIS:
        case OPK_TYPEID:
        case OPK_SYSCLASS:
        case OPK_CONDITION: out.format(text, low); break;
        case OPK_OFFSET: out.format(text, lo(target), hi(target), low); break;
        case OPK_EXCEPTION_REG:
        case OPK_NIL: out.set_cstr(text); break;
        case OPK_REGISTER:
            if (v >= 0 && v <= 3) {
                out.set_cstr(kRegisterNames[v]);
            } else {
                out.format(kUnknownOperand, int(kind), v);
            }
            break;
        case OPK_STRING:
        case OPK_RESOURCE: out.format(text, lo(target), hi(target)); break;
        case OPK_LABEL:
        // These values are already listing positions, so they are printed as stored, without the
        // record's end added.
        case OPK_CODE_REF: out.format(text, lo(uint64_t(v)), hi(uint64_t(v))); break;
        default: out.format(kUnknownOperand, int(kind), v); break;
    }
    return out;
}

// Lists one table and moves the cursor behind it, but only on success. The link flag decides
// whether variables and class references show the place their slot points at or just their name.
nystring ImageLister::dumpEntryTable(uint64_t position, const char* label, const uint8_t*& cursor, bool link) {
    nystring out;
    const uint8_t* table = cursor;
    if (!fits(table, kEntryTableHeaderSize, position)) return out;
    uint32_t kind = readU32(table);
    uint32_t count = readU32(table + 4);
    out.append_format("0x%08X-%08X : %s %d\n", lo(position), hi(position), label, int32_t(kind));
    out.append_format("0x%08X-%08X : %s COUNT:%d\n", lo(position + 4), hi(position + 4), label, int32_t(count));

    uint64_t offset = kEntryTableHeaderSize;
    // A damaged count can't run away: each entry is checked against the image first, so the loop
    // stops at the first one that doesn't fit.
    for (uint32_t i = 0; i < count && !failure; ++i) {
        const uint8_t* entry = table + offset;
        uint64_t e = position + offset;
        if (!fits(entry, kTableEntrySize, e)) break;
        uint32_t type = readU32(entry);
        // If either text can't be read, the lines below are still appended with an empty string;
        // the next fits call then ends the loop, and listImage reports the whole listing as
        // failed.
        const char* name = referencedText(entry + 4, e + 4);
        const char* path = referencedText(entry + 16, e + 16);
        // Slot values are distances from the slot itself, unlike operands, which count from the
        // record's end: a slot at 200 holding 56 refers to 256.
        uint64_t s = e + kValueSlotOffset;
        const uint8_t* slot = entry + kValueSlotOffset;
        uint64_t w = readU64(slot);
        out.append_format("0x%08X-%08X : %s %d:[%s]\n", lo(e + 4), hi(e + 4), label, int32_t(i), name);
        out.append_format("0x%08X-%08X : %s %d path:[%s]\n", lo(e + 16), hi(e + 16), label, int32_t(i), path);
        switch (type) {
            case KIND_CLASS:
                out.append_format("0x%08X-%08X : refclass to 0x%08X-%08X \n", lo(s), hi(s), lo(s + w), hi(s + w));
                break;
            case KIND_VARIABLE:
            case KIND_CLASS_REFERENCE:
                if (link) {
                    out.append_format("0x%08X-%08X : [link 0x%08X-%08X: %s<%d>]\n", lo(s), hi(s), lo(s + w),
                                      hi(s + w), name, int32_t(type));
                } else {
                    out.append_format("0x%08X-%08X : [Object: %s<%d>]\n", lo(s), hi(s), name, int32_t(type));
                }
                break;
            case KIND_FUNCTION: {
                // A slot may hold a record with tables of its own, whose function slots recurse
                // again. Four nested walks are allowed and the fifth fails, which keeps damaged
                // data from exhausting the stack.
                if (depth >= kMaxSlotNesting) {
                    fail(s);
                    break;
                }
                ++depth;
                // The walk moves the pointer it is given, so it gets a copy; slot must stay put
                // for the opcode test after the switch.
                const uint8_t* code = slot;
                nystring listed = dumpInstruction(code, s, kFunctionSlotCode);
                --depth;
                if (listed.length) out.append_string(listed);
                out.append_len("\n", 1);
                break;
            }
            case kEntryTypeBuiltinClass:
                out.append_format("0x%08X-%08X : refsysclass to %lld \n", lo(s), hi(s), int64_t(w));
                break;
            case KIND_TEMPLATE: out.append_cstr("templateclass\n"); break;
            default: break;
        }
        // A native call takes more room than the common entry, so its entry is longer and is
        // checked again at full size. Using the common size here would put every later entry at
        // the wrong offset.
        uint64_t entrySize =
            (type == KIND_FUNCTION && slot[0] == OP_NATIVE_CALL) ? kNativeEntrySize : kTableEntrySize;
        if (!fits(entry, entrySize, e)) break;
        offset += entrySize;
    }
    if (!failure) cursor = table + offset;
    return out;
}

// Lists the fixed head and then the tables behind it. The cursor ends where the last table ended;
// the length stored in the record serves only to work out targets.
nystring ImageLister::dumpClassRecord(uint64_t a, const uint8_t*& cursor) {
    nystring out;
    const uint8_t* p = cursor;
    if (!fits(p, kClassRecordHead, a)) return out;
    uint32_t kinds[10];
    int64_t d[10];
    // Counted from 1 so that d[k] is operand k, found at a + 4 + 12 * (k - 1); operand 4, for
    // instance, is printed at a + 40. Element 0 stays unset.
    for (int k = 1; k <= 9; ++k) {
        const uint8_t* operand = p + kOpcodeWordSize + kOperandRecordSize * uint64_t(k - 1);
        kinds[k] = readU32(operand);
        d[k] = readI64(operand + 4);
    }
    int64_t length = d[2];
    // Distances in a class record start at its stated end: with the record at 400, a length of 300
    // and a distance of 20, the target is 720.
    auto target = [&](int64_t distance) { return a + uint64_t(length) + uint64_t(distance); };
    auto line = [&](uint64_t at, const char* what, int64_t distance) {
        uint64_t t = target(distance);
        out.append_format("0x%08X-%08X : %s offset:(%lld) ==> 0x%08X-%08X\n", lo(at), hi(at), what, distance, lo(t),
                          hi(t));
    };

    out.append_cstr("class object\n");
    uint64_t link = target(d[1]);
    out.append_format("0x%08X-%08X : Class Object Pointer link to 0x%08X-%08X\n", lo(a + 4), hi(a + 4), lo(link),
                      hi(link));
    out.append_format("0x%08X-%08X : Object Length:%ld\n", lo(a + 16), hi(a + 16), length);
    uint64_t nameTarget = target(d[3]);
    // The reference leads to a resource record, so its head is skipped to reach the characters,
    // while the line below prints the position of the record itself.
    const char* name = textAt(nameTarget + kResourceHead, a + 28);
    out.append_format("0x%08X-%08X : namestring offset:(%lld) ==> 0x%08X-%08X[%s]\n", lo(a + 28), hi(a + 28), d[3],
                      lo(nameTarget), hi(nameTarget), name);
    line(a + 40, "instance", d[4]);
    line(a + 52, "finalize", d[5]);
    // Here operand 6 holds the number of a built-in class rather than a distance, so no target is
    // computed.
    if (kinds[6] == OPK_SYSCLASS) {
        out.append_format("0x%08X-%08X : baseclass sysclass:(%d) \n", lo(a + 64), hi(a + 64),
                          int32_t(uint32_t(uint64_t(d[6]))));
    } else {
        // Kind 0 means no base class whatever the value holds: listed as the
        // distance 0, the end of the record.
        line(a + 64, "baseclass", (kinds[6] & 0xFF) == OPK_INT ? 0 : d[6]);
    }
    line(a + 76, "path", d[7]);
    line(a + 88, "import table", d[8]);
    line(a + 100, "import handle", d[9]);
    out.append_format("0x%08X-%08X : podid : %d\n", lo(a + 112), hi(a + 112), int32_t(readU32(p + 112)));

    // The order is the order of the tables in the image. They carry no label of their own, so a
    // swap here would print the wrong headings and link form.
    static const struct {
        const char* label;
        bool link;
    } tables[] = {{"DYNAMIC_METHOD", false},
                  {"STATIC_METHOD", false},
                  {"DYNAMIC_PROPERTIES", false},
                  {"STATIC_PROPERTIES", true},
                  {"Anonymous_PROPERTIES", false}};
    const uint8_t* t = p + kClassRecordHead;
    for (const auto& table : tables) {
        if (failure) break;
        // The position is worked out before the call moves t, so each table starts exactly where
        // the one before it ended.
        out.append_string(dumpEntryTable(a + uint64_t(t - p), table.label, t, table.link));
    }
    if (!failure) cursor = t;
    return out;
}

// An import module is an 8-byte value, a 4-byte name length, the name and one entry table. With a
// 9-byte name the table starts 21 bytes in. The value is only printed; the walk doesn't depend on
// it.
nystring ImageLister::dumpImportModule(uint64_t position, const char* label, const uint8_t*& cursor) {
    nystring out;
    const uint8_t* p = cursor;
    if (!fits(p, 12, position)) return out;
    uint64_t value = readU64(p);
    uint32_t n = readU32(p + 8);
    if (!fits(p + 12, n, position + 12)) return out;
    nystring name;
    name.assign_bytes(reinterpret_cast<const char*>(p + 12), n);
    out.append_format("0x%08X-%08X : %s TABLESIZE = %lld\n", lo(position), hi(position), label, int64_t(value));
    out.append_format("0x%08X-%08X : %s %s\n", lo(position + 12), hi(position + 12), label, name.c_str());
    const uint8_t* table = p + 12 + n;
    out.append_string(dumpEntryTable(position + 12 + n, label, table, false));
    if (!failure) cursor = table;
    return out;
}

// Starts at the module count, just behind the opcode word, and lists that many modules one after
// another, each moving p to the next.
nystring ImageLister::dumpNativeImports(uint64_t b, const uint8_t*& cursor) {
    nystring out;
    const uint8_t* start = cursor;
    if (!fits(start, 4, b)) return out;
    uint32_t modules = readU32(start);
    const char* label = opcodeInfo(OP_NATIVE_IMPORT)->listing;
    out.append_format("0x%08X-%08X : %s %d\n", lo(b), hi(b), label, int32_t(modules));
    const uint8_t* p = start + 4;
    for (uint32_t i = 0; i < modules && !failure; ++i) {
        out.append_string(dumpImportModule(b + uint64_t(p - start), label, p));
    }
    if (!failure) cursor = p;
    return out;
}

// Lists only the second operand, which holds type and length. The full size is checked before
// dumpOperand runs, because that reads the text bytes unchecked.
uint64_t ImageLister::dumpResource(const uint8_t* p, uint64_t position, nystring& out) {
    if (!fits(p, kResourceHead, position)) return 0;
    uint32_t type = readU32(p + 16) & 0xFF;
    int64_t length = readI64(p + 20);
    if (length < 0) {
        fail(position);
        return 0;
    }
    // Text is followed by a terminator its length doesn't count: 5 bytes of text make a record of
    // 28 + 5 + 1 = 34 bytes, 5 bytes of data one of 33.
    uint64_t recordSize = kResourceHead + uint64_t(length) + (type == kResourceText ? 1 : 0);
    if (recordSize < kResourceHead || !fits(p, recordSize, position)) {
        fail(position);
        return 0;
    }
    out.append_cstr(opcodeInfo(OP_RESOURCE)->listing);
    out.append_string(dumpOperand(position, OP_RESOURCE, p + 16));
    return recordSize;
}

// Records with trailing data or a special layout have their own case; the others print each
// operand the opcode table gives them. The cases use info without a null test, so the table must
// keep entries for their opcodes.
uint64_t ImageLister::dumpRecord(const uint8_t* p, uint64_t position, uint32_t opcode, nystring& out) {
    const OpcodeInfo* info = opcodeInfo(int32_t(opcode));
    switch (opcode) {
        case OP_SYSCALL:
            // The name operand is not shown.
            if (!fits(p, recordSizeOf(OP_SYSCALL), position)) return 0;
            out.append_cstr(info->listing);
            out.append_string(dumpOperand(position, OP_SYSCALL, p + kOpcodeWordSize));
            return recordSizeOf(OP_SYSCALL);
        case OP_INTERFACE:
            if (!fits(p, recordSizeOf(OP_INTERFACE), position)) return 0;
            out.append_cstr(info->listing);
            return recordSizeOf(OP_INTERFACE);
        case OP_HEAP: {
            if (!fits(p, 5, position)) return 0;
            // The byte after the opcode word tells how far beyond that word the entry table
            // starts: 3 puts it 7 bytes into the record.
            uint8_t pad = p[4];
            if (!fits(p, 4 + uint64_t(pad), position)) return 0;
            const uint8_t* cursor = p + 4 + pad;
            out.append_string(dumpEntryTable(position + 4 + pad, info->listing, cursor, false));
            return uint64_t(cursor - p);
        }
        case OP_CLASS: {
            const uint8_t* cursor = p;
            out.append_string(dumpClassRecord(position, cursor));
            return uint64_t(cursor - p);
        }
        case OP_RESOURCE: return dumpResource(p, position, out);
        case OP_NATIVE_IMPORT: {
            const uint8_t* cursor = p + 4;
            out.append_string(dumpNativeImports(position + 4, cursor));
            return uint64_t(cursor - p);
        }
        case OP_DEBUGINFO: out.append_cstr(info->listing); return kOpcodeWordSize;
        case OP_SYMBOLTABLE: {
            if (!fits(p, 12, position)) return 0;
            uint64_t total = readU64(p + 4);
            out.append_format(info->listing, lo(total));
            // The stored total covers the whole record, including the opcode word and the total
            // itself, so less than 12 is impossible. A zero would also keep the walk on this
            // record forever.
            if (total < 12 || !fits(p, total, position)) {
                fail(position);
                return 0;
            }
            return total;
        }
        default: break;
    }
    if (!info || info->operands < 0) return kOpcodeWordSize;  // no rendering: a 4-byte word
    uint64_t recordSize = recordSizeOf(int32_t(opcode));
    if (!fits(p, recordSize, position)) return 0;
    out.append_cstr(info->listing);
    for (int32_t i = 0; i < info->operands; ++i) {
        if (i) out.append_len(", ", 2);
        out.append_string(dumpOperand(position, int32_t(opcode), p + kOpcodeWordSize + kOperandRecordSize * i));
    }
    return recordSize;
}

nystring ImageLister::dumpInstruction(const uint8_t*& cursor, uint64_t base, uint64_t length) {
    nystring out;
    const uint8_t* start = cursor;
    uint64_t offset = 0;
    while (offset < length && !failure) {
        const uint8_t* p = start + offset;
        uint64_t position = base + offset;
        out.append_format("\n0x%08X-%08X : ", lo(position), hi(position));
        if (!fits(p, kOpcodeWordSize, position)) break;
        // The upper bits of the word are the runtime's breakpoint and step marks.
        uint32_t opcode = readU32(p) & kOpcodeMask;
        uint64_t recordSize = dumpRecord(p, position, opcode, out);
        // Tested before the size is used, since after a failure the size means nothing.
        if (failure) break;
        // Walks inside function slots run at a depth above 0 and must not count, because listImage
        // judges by this opcode how the image itself ended.
        if (depth == 0) lastOpcode = opcode;
        if (opcode == OP_DEBUGINFO) {
            // Nothing after the debug information is listed.
            offset = length;
            break;
        }
        offset += recordSize;
    }
    if (!failure) cursor = start + offset;
    return out;
}

bool ImageLister::listImage(nystring& listing) {
    if (size < ImageLister::kHeaderSize) {
        fail(0);
        return false;
    }
    const uint8_t* cursor = image + ImageLister::kHeaderSize;
    listing = dumpInstruction(cursor, 0, size - ImageLister::kHeaderSize);
    if (failure) return false;
    // A complete image ends with its string pool or its debug information.
    if (lastOpcode != OP_SYMBOLTABLE && lastOpcode != OP_DEBUGINFO) {
        fail(size - ImageLister::kHeaderSize);
        return false;
    }
    return true;
}

bool dumpProgramImage(const uint8_t* image, uint64_t size, const nystring& outputPath) {
    nystring path(outputPath);
    ImageLister lister(image, size);
    nystring listing;
    // The listing is built completely before any output is opened, so a damaged image leaves an
    // existing output file untouched.
    if (!lister.listImage(listing)) {
        uint64_t at = lister.failurePosition();
        nystring message;
        message.format("错误: 程序映像不完整或已损坏, 无法读取位置 0x%08X-%08X 的记录\n", lo(at), hi(at));
        compilerConsolePrint(message.c_str());
        return false;
    }
    bool ok = true;
    if (path.equals_cstr("stdout")) {
        // A char operand of value 0 puts a NUL into the text; print the
        // pieces around it so the console still gets everything after it.
        for (uint64_t at = 0; at < listing.length;) {
            const char* piece = listing.data + at;
            compilerConsolePrint(piece);
            // Steps over the piece and its NUL. For ab, NUL, cd with length 5, the pieces start at
            // 0 and 3, and the next start, 6, ends the loop.
            at += std::strlen(piece) + 1;
        }
        compilerConsolePrint("\n");
    } else {
        nystl::nyFileOutputStream file(path, 0);
        if (file.open()) {
            ok = file.write(listing.data, uint32_t(listing.length)) == listing.length;
            file.close();
        } else {
            compilerConsolePrint("can't open file:\n");
            compilerConsolePrint(path.c_str());
            ok = false;
        }
    }
    compilerConsolePrint("\ndone\n");
    return ok;
}

bool dumpProgramFile(const CompileOptions& options) {
    nystl::nyFileInputStream file(options.iconPath);
    int64_t size = file.open() ? file.size() : -1;
    if (size < 0) {
        // Said in the words the listing uses for an output it cannot open.
        compilerConsolePrint("can't open file:\n");
        compilerConsolePrint(options.iconPath.c_str());
        compilerConsolePrint("\n");
        return false;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(size) + 1]);
    if (!bytes) return false;
    uint64_t got = 0;
    while (got < uint64_t(size)) {
        uint64_t chunk = uint64_t(size) - got;
        // The read call takes a 32-bit count, so large files arrive in pieces of at most 1 GiB:
        // 2.5 GiB needs at least three reads.
        if (chunk > 0x40000000u) chunk = 0x40000000u;
        uint32_t n = file.read(bytes.get() + got, uint32_t(chunk));
        if (n == 0) break;
        got += n;
    }
    file.close();
    // A short read lists what arrived, and the lister reports it as cut short.
    return dumpProgramImage(bytes.get(), got, options.outputPath);
}
