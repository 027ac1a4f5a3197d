// tests/fuzz/fuzz_program.cpp: what each program's build gives the system,
// for the harnesses, which are no program: the starting target_mode of a
// plain build, and empty tables of embedded resources and dialog
// templates (no harness opens a screen or serves an image).
#include "core/upgrade_context.h"
#include "platform/dialog_templates.h"
#include "platform/embedded.h"

extern const int32_t build_initial_target_mode = 1;

const EmbeddedResource *const embedded_resources = nullptr;
const int embedded_resource_count = 0;
const DialogTemplate *const dialog_templates = nullptr;
const int dialog_template_count = 0;
