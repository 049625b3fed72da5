// The syntax-node handle seen by everything above the parser.
#pragma once
#include "astnode_standin.h"
