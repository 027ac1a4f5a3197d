// platform/front_ends/script_front_end.h: the front end of the automation
// protocol, for tests and automation.
#pragma once

// The automation protocol: commands on `input`, events and answers on
// `output`, one line each. Installs itself and starts reading at once.
void start_script_front_end(int input_fd, int output_fd);
