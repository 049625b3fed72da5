// The debugger's end of the program running alone (SoloAccess, context.h).
#pragma once

namespace quarnvm {

// Takes the right of SoloAccess away for good: from here on no thread runs
// alone, and none will.  Called before the debugger's thread reads or
// changes anything of the program, since it does so without the holds the
// right lets its owner go without.
void endRunAloneForDebugger();

}  // namespace quarnvm
