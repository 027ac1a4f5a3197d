// app/image_family.cpp: the identification of an image header's family.
#include "app/image_family.h"

static_assert(sizeof(FirmwareHeader::key) == model_key_capacity,
              "the model table's keys fit the header's key text");

const ModelEntry *find_model(const FirmwareHeader &header)
{
    return find_model_by_key(header.key, sizeof header.key);
}

const char *model_display_name(const FirmwareHeader &header)
{
    return model_name_by_key(header.key, sizeof header.key);
}
