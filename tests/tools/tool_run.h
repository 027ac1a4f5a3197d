// tests/tools/tool_run.h: runs one of the build's helper programs and keeps
// its exit status and what it wrote to standard error.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit normally
    std::string errors;
};

// Runs `tool` with `args` (no shell) and waits for it.
ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args);
