// app/startup.h: start-up of the program and the mapping of its embedded
// firmware images.
#pragma once

#include <cstdint>

#include "core/firmware_image.h"

// Starts Windows Sockets, lists the PC's addresses, clears the digest
// state, seeds the random generator, registers the common controls, maps
// the images and identifies the model. Returns only on success; any
// failure is shown and ends the process with status 0.
void init_program();

// Maps resource `id` into `image` in place and copies its header. A
// missing or damaged image is shown and ends the process with status 0.
void map_firmware(int id, FirmwareImage *image);

// Sets upgrade.model_name and upgrade.is_phone from the header; a header
// that matches no row of the model table is an "ODM-Product" adapter.
void identify_model(const FirmwareHeader &header);
