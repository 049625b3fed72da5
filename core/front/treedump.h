// A readable listing of a syntax tree: one line per node with its type,
// text, flags, position, offsets and end line, its children ("c<i>:") and
// its extra list ("x<i>:") indented below it, two spaces per level. Lines
// deeper than 100 levels keep the indentation of level 100 and start with
// their level ("[101] "), so any tree can be listed. Used by tests and tools.
#pragma once

#include <string>

#include "astnode.h"

std::string dumpTree(const nyAbstractNode* root);
inline std::string dumpTree(const AstNode& root) { return dumpTree(root.node); }
