// core/failure.cpp: the failure box, and the end of the run after a failure.
#include "core/failure.h"

#include "platform/win32.h"

int show_failure(const char *text, const char *caption)
{
    // The caption keeps the product's own spelling, "Firwmare": people's
    // notes and the scripts that watch for this box know it by that text.
    if (caption == nullptr)
        caption = "NUV Firwmare Upgrade Error";
    return MessageBoxA(nullptr, text, caption, MB_OK | MB_TASKMODAL);
}

void fail_and_end(const char *text)
{
    show_failure(text);
    ExitProcess(0);
}
