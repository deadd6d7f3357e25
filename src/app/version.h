#pragma once

namespace app {

// The program's version: the command line's --version, the status report and the page.
inline constexpr const char* kAppVersion = "0.16.0";

}  // namespace app
