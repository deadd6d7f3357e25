#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input (then closing it), with
// the current environment changed by `env` (an empty value unsets the variable), in
// `cwd` when given. Waits for it to end and collects both output streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "", const std::string& cwd = "");

}  // namespace testing_support
