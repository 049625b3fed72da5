/*
 * Compares the output of format_time_at with fixed expected text, using hand-built tm values
 * instead of the clock or the machine's time zone. Two tables cover the conversions and their edge
 * cases through the helper fmt, which formats into a new string. The last test calls
 * format_time_at directly to check how it grows the buffer and appends at an offset.
 */
#include "nytimefmt.h"

#include <gtest/gtest.h>

#include <string>

using namespace nystl;

namespace {

// Stores the raw tm fields: years count from 1900, and months and days of the year from 0. Nothing
// is normalised, so a caller can pass a month of 12 or a weekday of -1 to reach the out-of-range
// paths.
struct tm make_tm(int year, int mon, int mday, int hour, int min, int sec, int wday, int yday) {
    struct tm t {};
    t.tm_year = year;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_wday = wday;
    t.tm_yday = yday;
    t.tm_zone = "CST";
    return t;
}

// The returned count delimits the text, because format_time_at leaves the string's length field
// untouched.
std::string fmt(const char* f, const struct tm& t) {
    nystring s;
    uint64_t n = format_time_at(s, 0, f, &t);
    EXPECT_EQ(s.data[n], '\0');
    return std::string(s.data, n);
}

}  // namespace

TEST(TimeFormat, ConversionTable) {
    // 2025-05-07 07:05:09, a Thursday, day of year 126 (0-based).
    const struct tm t = make_tm(125, 4, 7, 7, 5, 9, 4, 126);
    struct Case {
        const char* format;
        const char* expected;
    };
    // The raw fields are shifted on output: year 125 prints as 2025 and day of year 126 as 127. An
    // unknown conversion yields its own letter, and a lone percent sign at the end is dropped.
    const Case cases[] = {
        {"%H:%M:%S", "07:05:09"},
        {"%a %A", "Thu Thurday"},
        {"%b %B", "May May"},
        {"%d/%m/%y", "07/05/25"},
        {"%Y", "2025"},
        {"%j", "127"},
        {"%w", "4"},
        {"%I %p", "07 AM"},
        {"%Z", "CST"},
        {"%c", "Thu May 07:05:09 CST 2025"},
        {"%x", "Thu May 07 2025"},
        {"%X", "07:05:09 CST"},
        {"%%", "%"},
        {"%q", "q"},
        {"100%", "100"},
        {"plain text, no conversions", "plain text, no conversions"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, t), c.expected) << c.format;
}

TEST(TimeFormat, HoursWeeksAndNames) {
    struct Case {
        struct tm time;
        const char* format;
        const char* expected;
    };
    // Hours 0 and 12 both print as 12. The week rows agree with (yday + 7 - wday) / 7 for %U: day
    // 10 on weekday 3 gives 14 / 7 = 2. For %W the weekday counts from Monday: (10 + 7 - 2) / 7 =
    // 2.
    const Case cases[] = {
        {make_tm(100, 0, 1, 12, 0, 0, 6, 0), "%I %p", "12 PM"},
        {make_tm(100, 0, 1, 0, 0, 0, 6, 0), "%I %p", "12 AM"},
        {make_tm(100, 0, 1, 23, 0, 0, 6, 0), "%I %p", "11 PM"},
        {make_tm(100, 0, 1, 13, 0, 0, 6, 0), "%I", "01"},
        {make_tm(100, 0, 1, 0, 0, 0, 6, 0), "%j", "001"},
        // Day of year 10 on a Wednesday: week 2 counting from Sunday (one
        // digit at least), 02 counting from Monday (two digits).
        {make_tm(100, 0, 11, 0, 0, 0, 3, 10), "%U %W", "2 02"},
        {make_tm(100, 0, 1, 0, 0, 0, 6, 0), "%U %W", "0 00"},
        {make_tm(100, 0, 2, 0, 0, 0, 0, 1), "%U %W", "1 00"},
        {make_tm(100, 0, 3, 0, 0, 0, 1, 2), "%U %W", "1 01"},
        {make_tm(5, 0, 1, 0, 0, 0, 0, 0), "%Y %y", "1905 05"},
        {make_tm(-1890, 0, 1, 0, 0, 0, 0, 0), "%Y", "0010"},
        {make_tm(100, 11, 1, 0, 0, 0, 0, 0), "%b %B %a %A", "Dec December Sun Sunday"},
        {make_tm(100, 1, 1, 0, 0, 0, 2, 0), "%a %A %b", "Tue Tuesday Feb"},
        {make_tm(100, 8, 1, 0, 0, 0, 3, 0), "%A %B", "Wednesday September"},
        // Out-of-range weekday or month: the name conversion writes nothing.
        {make_tm(100, 12, 1, 0, 0, 0, 7, 0), "[%a%A%b%B]", "[]"},
        {make_tm(100, -1, 1, 0, 0, 0, -1, 0), "[%a%b]", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, c.time), c.expected) << c.format;
    const char* weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thurday", "Friday", "Saturday"};
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(fmt("%A", make_tm(100, 0, 1, 0, 0, 0, d, 0)), weekdays[d]);
        EXPECT_EQ(fmt("%a", make_tm(100, 0, 1, 0, 0, 0, d, 0)), std::string(weekdays[d], 3));
    }
}

// Writing at an offset into a one-element buffer grows it and leaves a zero
// byte right after the text; the string's length is the caller's business.
TEST(TimeFormat, GrowsTheBufferAndWritesAtTheOffset) {
    const struct tm t = make_tm(125, 4, 7, 7, 5, 9, 4, 126);
    nystring s;
    ASSERT_EQ(s.count, 1u);
    uint64_t n = format_time_at(s, 0, "%Y-%m-%d", &t);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(s.data, n), "2025-05-07");
    EXPECT_EQ(s.data[10], '\0');
    // Ten characters and the zero byte need 11 elements, more than the single one the string began
    // with.
    EXPECT_GE(s.count, 11u);
    EXPECT_EQ(s.length, 0u);
    s.length = n;

    // Starting at offset n overwrites the zero byte of the first call, which joins the two texts.
    // The result counts just the 6 new characters, so the whole text is 10 + 6 = 16 long.
    uint64_t m = format_time_at(s, n, " %H:%M", &t);
    EXPECT_EQ(m, 6u);
    EXPECT_EQ(std::string(s.data, n + m), "2025-05-07 07:05");
    EXPECT_EQ(s.data[n + m], '\0');
}
