// core/screen_window.cpp: the centring of a screen.
#include "core/screen_window.h"

#include <cstdint>

void center_window(HWND window)
{
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return;
    int32_t screen_width = GetSystemMetrics(SM_CXSCREEN);
    int32_t screen_height = GetSystemMetrics(SM_CYSCREEN);
    // An arithmetic shift rounds toward negative infinity: a window one
    // pixel wider than the screen goes to x = -1, not 0.
    int32_t x = (screen_width + rect.left - rect.right) >> 1;
    int32_t y = (screen_height + rect.top - rect.bottom) >> 1;
    SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}
