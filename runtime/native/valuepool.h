// The value-handle pool: the process-wide store of the value cells that
// native modules own (KnlValueHandle).  Blocks are 32 bytes, taken and given
// back under one spin lock from any thread.  The pool also knows which of
// its blocks are live, so that a pointer a module hands back is read only
// when it really is one of its handles.  The pool belongs to the module
// environment, whose class (knlenv.h) carries its operations.
#pragma once
#include "knlenv.h"
