// The String natives that live outside string.cpp: editing, splitting and
// case (stringedit.cpp), formatting (stringformat.cpp) and the path
// operations (stringpath.cpp).  string.cpp lists them in String's table;
// the byte-level helpers are here for the tests and the fuzz target.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "context.h"
#include "valueslot.h"

namespace quarnvm {

// ---- editing ----
// Every match of find (n >= 1 bytes) in text[0, length) replaced by repl,
// left to right in one pass; a replacement is never searched again.
std::string replaceAllText(const char* text, uint64_t length, const char* find, uint64_t n, const char* repl,
                           uint64_t m);
// A piece of a text: its offset and length.
struct TextSpan {
    uint64_t offset;
    uint64_t length;
};
// text[0, length) cut at every match of the separator (n >= 1 bytes): no
// piece for an empty text, no empty last piece after a trailing separator.
std::vector<TextSpan> splitByText(const char* text, uint64_t length, const char* separator, uint64_t n);

void substringOf(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void escapeText(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void splitOnText(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void splitOnChar(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void appendText(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void appendChar(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void insertText(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void insertChar(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void replaceRange(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void replaceAll(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void lowerCase(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void upperCase(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void trimBoth(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void trimLeft(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void trimRight(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);

// ---- formatting ----
// Largest width or precision a conversion of `format` may ask for (the
// largest text `fill` makes).
constexpr int64_t kFormatFieldLimit = 1048575;

void formatValues(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void formatDateText(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);

// ---- paths ----
// The relative path from the reference directory ref to path (both C
// texts); correctSlash writes every separator of the copied rest as '/'.
std::string makeRelativePath(const char* path, uint64_t pathLength, const char* ref, uint64_t refLength,
                             bool correctSlash);
// path (relative) resolved against the base directory; empty for an empty
// base.
std::string makeAbsolutePath(const char* path, const char* base, uint64_t baseLength);

void appendPath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void formatPath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void replaceExtension(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void removeExtension(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void replaceFilenameAndExtension(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void replaceFilename(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findExtension(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findFilenameAndExtension(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findFilename(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findPathFilename(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findVolume(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void findVolumePath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void isDotPath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void toRelativePath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);
void toAbsolutePath(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*);

}  // namespace quarnvm
