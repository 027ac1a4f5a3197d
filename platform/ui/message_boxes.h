// platform/ui/message_boxes.h: what the rest of the native layer knows of its
// message boxes.
#pragma once

#include "platform/win32.h"

namespace windows {

// A person presses button wParam of a message box: posted input, private
// to the layer.
constexpr UINT kPressButton = WM_APP + 0x3F02;

}  // namespace windows
