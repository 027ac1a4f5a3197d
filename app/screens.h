// app/screens.h: the warning, address and confirm screens of the wizard,
// and the drawing of the TFTP file name they share with the sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// Warning screen (dialog 139): ends with 1 on Continue, 0 on Cancel.
INT_PTR CALLBACK warning_screen_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Address screen (dialog 101 or 305): ends with 1 once it has taken a
// device address, a PC address and drawn the file name; 0 on Cancel.
INT_PTR CALLBACK address_screen_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The question the address screen asks when the system would reach the
// device from `offered` rather than the `selected` PC address (both host
// byte order), into `out`; false (and `out` not to be shown) when it does
// not fit in `size`.
bool format_address_question(char *out, size_t size, uint32_t selected, uint32_t offered);

// The entry of `listed` (`count` addresses, ending early at the first 0)
// to offer in place of `selected`: the index of `toward` when it is listed
// and is not `selected`; -1 when there is nothing to offer (`toward` is 0,
// unlisted, or already the one selected).
int offered_local_address(const uint32_t *listed, int count, uint32_t selected, uint32_t toward);

// Confirm screen (dialog 103 or 304): ends with 1 on Upgrade, 0 on Cancel.
INT_PTR CALLBACK confirm_screen_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Replaces upgrade.tftp_file_name with "/nuv%x.bi%d" made from 32 fresh
// bits of the system's random source and `suffix`, holding the file-name
// lock while it writes.
void draw_tftp_file_name(int suffix);
