/*
 * Expands strftime-like patterns into a string from a given offset, with fixed English names.
 * Writer tracks how many characters were written, and composite codes call format_time_at again at
 * the current position, then add its count.
 */
#include "nytimefmt.h"

namespace nystl {

namespace {

// "Thurday" is the name the runtime has always printed; dates formatted by
// programs depend on it.
const char* const kWeekdayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayLong[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thurday", "Friday", "Saturday"};
const char* const kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

class Writer {
public:
    Writer(nystring& s, uint64_t offset) : s_(s), offset_(offset) {}
    void put(char c) { s_.put_at(offset_, n_++, c); }
    void text(const char* t) {
        if (t)
            while (*t) put(*t++);
    }
    // Decimal digits, zero-padded to `digits`, no sign.
    void number(int64_t v, int digits) {
        // The magnitude is formed through v + 1 because negating the smallest int64 directly would
        // overflow; -5 becomes 4 + 1.
        uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
        char buf[24];
        int len = 0;
        do {
            buf[len++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        for (int i = len; i < digits; ++i) put('0');
        while (len > 0) put(buf[--len]);
    }
    uint64_t written() const { return n_; }
    uint64_t position() const { return offset_ + n_; }
    void add(uint64_t n) { n_ += n; }

private:
    nystring& s_;
    uint64_t offset_;
    uint64_t n_ = 0;
};

// An index out of range gives null, which Writer::text prints as nothing.
const char* name_of(const char* const* table, int size, int index) {
    return index >= 0 && index < size ? table[index] : nullptr;
}

}  // namespace

uint64_t format_time_at(nystring& out, uint64_t offset, const char* format, const struct tm* t) {
    Writer w(out, offset);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            w.put(*p);
            continue;
        }
        char c = *++p;
        // A lone % at the end stops here; otherwise the loop would step past the terminator.
        if (c == '\0') break;
        switch (c) {
        case 'a': w.text(name_of(kWeekdayShort, 7, t->tm_wday)); break;
        case 'A': w.text(name_of(kWeekdayLong, 7, t->tm_wday)); break;
        case 'b': w.text(name_of(kMonthShort, 12, t->tm_mon)); break;
        case 'B': w.text(name_of(kMonthLong, 12, t->tm_mon)); break;
        // The nested call's count leaves out its terminator, so the next character overwrites that
        // NUL.
        case 'c': w.add(format_time_at(out, w.position(), "%a %b %X %Y", t)); break;
        case 'd': w.number(t->tm_mday, 2); break;
        case 'H': w.number(t->tm_hour, 2); break;
        // Hours 0 and 12 both give 12, and 13 gives 1.
        case 'I': w.number((t->tm_hour + 11) % 12 + 1, 2); break;
        case 'j': w.number(t->tm_yday + 1, 3); break;
        case 'm': w.number(t->tm_mon + 1, 2); break;
        case 'M': w.number(t->tm_min, 2); break;
        case 'p': w.text(t->tm_hour < 12 ? "AM" : "PM"); break;
        case 'S': w.number(t->tm_sec, 2); break;
        // Weeks start on Sunday: with yday 0, a Sunday gives 7 / 7 = 1 and a Wednesday 4 / 7 = 0.
        case 'U': w.number((t->tm_yday + 7 - t->tm_wday) / 7, 1); break;
        case 'w': w.number(t->tm_wday, 1); break;
        // The inner term renumbers the days from Monday 0 to Sunday 6, so weeks start on Monday.
        case 'W': w.number((t->tm_yday + 7 - (t->tm_wday + 6) % 7) / 7, 2); break;
        case 'x': w.add(format_time_at(out, w.position(), "%a %b %d %Y", t)); break;
        case 'X': w.add(format_time_at(out, w.position(), "%H:%M:%S %Z", t)); break;
        case 'y': w.number(t->tm_year % 100, 2); break;
        case 'Y': w.number(static_cast<int64_t>(t->tm_year) + 1900, 4); break;
        case 'Z': w.text(t->tm_zone); break;
        // An unknown code prints its letter without the %, which also makes %% print one %.
        default: w.put(c); break;
        }
    }
    // The terminator goes right after the text and is not counted.
    out.put_at(offset, w.written(), '\0');
    return w.written();
}

}  // namespace nystl
