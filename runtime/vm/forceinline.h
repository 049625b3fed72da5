// Functions the run loop expands at every use.  Forced only where the
// compiler optimises: an unoptimised build (the checked builds) gives every
// expanded body stack room of its own, and the run loop's frame would grow
// past a small thread's whole stack.
#pragma once

#if defined(__OPTIMIZE__)
#define QUARN_FORCE_INLINE [[gnu::always_inline]]
#else
#define QUARN_FORCE_INLINE
#endif
