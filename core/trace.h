// core/trace.h: the debug trace hook.
#pragma once

// Printf-style; writes to standard error in trace builds (NUV_TRACE) and
// does nothing otherwise (the arguments are still evaluated).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void trace(const char *format, ...);
