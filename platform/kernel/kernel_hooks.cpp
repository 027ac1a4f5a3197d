// platform/kernel/kernel_hooks.cpp: the hooks of the kernel services, empty
// until a layer above sets them.
#include "platform/kernel/kernel_hooks.h"

void (*before_process_exit)(UINT exit_code) = nullptr;
