// tests/app/file_name_probe.cpp: draws one TFTP file name the way the
// address screen does, right after the start-up seeding of the generator,
// and prints it: the file-name test starts many at once.
#include <cstdio>

#include "app/screens.h"
#include "core/random.h"
#include "core/upgrade_context.h"

extern const int32_t build_initial_target_mode = 1;

int main()
{
    seed_random(timeGetTime());
    draw_tftp_file_name(1);
    std::printf("%s\n", upgrade.tftp_file_name);
    return 0;
}
