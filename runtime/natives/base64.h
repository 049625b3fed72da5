// Base64 text and bytes: the standard alphabet ('+', '/', '=' padding), the
// encoder's optional CR LF line breaks, and a decoder that validates
// nothing.  The natives of Base64 use these; so can any other native that
// needs the encoding.
#pragma once
#include <cstdint>

#include "nystring.h"

namespace quarnvm {

// Characters that base64Encode appends for count bytes (line breaks
// included).
uint64_t base64EncodedLength(uint64_t count, bool wrap);

// Appends the encoding of count bytes to target.  With wrap, CR LF follows
// every 76 characters of full groups; the padded last group never counts
// towards a line and is never followed by a break.
void base64Encode(nystl::nystring& target, const uint8_t* bytes, uint64_t count, bool wrap);

// The most bytes that base64Decode writes for a text of that length.
uint64_t base64DecodedLimit(uint64_t length);

// Decodes the text into out, which has room for base64DecodedLimit(length)
// bytes; answers how many were written.  CR and LF are skipped where a
// group would start and nowhere else; characters outside the alphabet,
// '=' and bytes from 0x80 up decode as 0.  A last group cut short by the end
// of the text reads its missing characters as '=', so it reads nothing past
// the text; a last group of one character adds nothing.
uint64_t base64Decode(const char* text, uint64_t length, uint8_t* out);

}  // namespace quarnvm
