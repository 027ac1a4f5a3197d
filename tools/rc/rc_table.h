// tools/rc/rc_table.h: the C++ source of a program's constant table of
// dialog templates (platform/dialog_templates.h), written from what the
// reader read.
#pragma once

#include <string>

#include "tools/rc/rc_reader.h"

// The whole generated file; `script_name` (its path) goes into its first
// line.
std::string dialog_table_source(const RcScript &script, const std::string &script_name);
