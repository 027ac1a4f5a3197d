// core/upgrade_context.cpp: the one UpgradeContext of the process.
#include "core/upgrade_context.h"

// Static storage: every field starts as zero bytes, but for target_mode,
// which takes the build's value.
UpgradeContext upgrade;

const FirmwareImage &served_image()
{
    return upgrade.target_mode.load() != 0 ? upgrade.target_image : upgrade.transition_image;
}

const char *served_image_name()
{
    return upgrade.target_mode.load() != 0 ? "Target" : "Transition";
}
