// app/image_family.h: the identification of the embedded image's family by
// its header key, over the model table of common/.
#pragma once

#include "common/model_table.h"
#include "core/firmware_image.h"

// The row that the header's key text begins with, or null when none does.
const ModelEntry *find_model(const FirmwareHeader &header);

// The family's name as the screens show it: the matching row's display
// name, or default_model_name.
const char *model_display_name(const FirmwareHeader &header);
