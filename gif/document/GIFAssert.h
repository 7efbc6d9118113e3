// Checked invariants of the hot loops (decoder, encoders, code packer): rules a loop relies on
// for writing in bounds, never conditions of the input, which are raised or reported instead.
// Checked wherever NDEBUG is not defined (the debug, asan, tsan and fuzz builds); in a release
// build the condition is not even evaluated, so the loops keep their speed and their shape.
#pragma once

#if defined(NDEBUG)

// Unevaluated, so that names used only here still count as used.
#define GIF_ASSERT(Condition) static_cast<void>(sizeof((Condition) ? 1 : 0))

#else

#include <cstdio>
#include <cstdlib>

// A broken invariant means memory may already be wrong: abort at once, naming the rule, rather
// than throw through code that would go on using it.
[[noreturn, gnu::cold, gnu::noinline]] inline void GIFAssertFailed(const char* Condition,
                                                                   const char* File, int Line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", File, Line, Condition);
    std::fflush(stderr);
    std::abort();
}

#define GIF_ASSERT(Condition)                                                                      \
    (__builtin_expect(static_cast<bool>(Condition), 1)                                             \
         ? static_cast<void>(0)                                                                    \
         : GIFAssertFailed(#Condition, __FILE__, __LINE__))

#endif
