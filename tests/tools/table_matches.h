// tests/tools/table_matches.h: checks that the dialog table a test program
// links (compiled by rc_compile at build time) holds, field by field,
// what the reader reads from the same script.
#pragma once

#include "tools/rc/rc_reader.h"

void expect_table_matches(const RcScript &script);
