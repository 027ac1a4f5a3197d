// core/trace.cpp: the debug trace hook.
#include "core/trace.h"

#include <cstdarg>
#include <cstdio>

void trace(const char *format, ...)
{
#if NUV_TRACE
    // In trace builds the variadic list goes whole to vfprintf; other builds discard the format.
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
#else
    (void)format;
#endif
}
