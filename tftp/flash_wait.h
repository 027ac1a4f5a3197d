// tftp/flash_wait.h: the wait while the device writes its flash, after a
// transfer.
#pragma once

// The device writes its flash for about 30 seconds whatever the outcome of
// the transfer: 937 ticks of 32 ms on the millisecond counter, behind the
// upload screen, whose title says so, whose bar counts the ticks and whose
// Cancel still ends the run. Destroys the upload screen at its end.
void wait_for_flash();
