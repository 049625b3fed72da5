// The line-based queries of the language service: member completion after a
// dot and the three symbol queries.  They read the project's adopted scope
// model and ask the program-model objects it holds for their members; none
// of them parses or analyses, except completion's slow tier, which runs a
// full analysis on the text with a marker after the dot.
#pragma once

#include <cstdint>
#include <string_view>

struct IntelliSenseProject;

// ---- text of a completion request ----------------------------------------------------------

// The offset of the dot that a completion at the cursor completes: the
// cursor's own byte when it is a dot, else the nearest dot before it, over
// any bytes; -1 when there is none.  The cursor lies inside the text.
int64_t completionDotBefore(const char* text, int64_t cursor);
// The identifier that ends at or before offset p: the last identifier byte
// among offsets p down to 1 (offset 0 is not searched for the end), and the
// run of identifier bytes in front of it, offset 0 included.  Empty for
// p <= 0 or when there is no such byte.
std::string_view extractIdentifierBefore(const char* text, int64_t p);
// The line of the cursor as completion counts it: the line ends among the
// offsets 1 through the cursor (a line end at offset 0 is not counted).
int32_t completionLine(const char* text, int64_t cursor);

// ---- steps, each run by its caller under the project's locks ------------------------------

// Completion's scope pass: empties the result set, then adds the members of
// every object of the identifier's name in the scopes that hold the line.
void completeInScopes(IntelliSenseProject& project, const char* path, int32_t line, std::string_view identifier);
// Completion's top-level pass: the members of every top-level symbol of the
// identifier's name.
void completeTopLevel(IntelliSenseProject& project, std::string_view identifier);
// Completion's slow tier: the edited text goes in as the file's in-memory
// text for one analysis, whose result it returns, and the text the file
// had before comes back afterwards.  Takes the locks itself.
int completeByAnalysis(IntelliSenseProject& project, const char* path, const char* text, int64_t cursor, int64_t dot);

// Everything that can be written at the line: the scopes' symbols, the
// keyword items, then the top-level symbols.
void collectVisibleSymbols(IntelliSenseProject& project, const char* path, int32_t line);
// The declarations that the name denotes in the scopes that hold the line
// (starts a new visiting pass), and those reached through the top-level
// symbols of that name.
void findDefinitionsInScopes(IntelliSenseProject& project, const char* path, int32_t line, std::string_view name);
void findDefinitionsTopLevel(IntelliSenseProject& project, std::string_view name);
// The members of the class the line lies in (starts a new visiting pass).
void collectClassMembersAt(IntelliSenseProject& project, const char* path, int32_t line);
