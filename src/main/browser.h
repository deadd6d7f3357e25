#pragma once

#include <string>

namespace app {

// Opens `url` in a browser, trying in turn: a program "firefox" found by the executable
// search path, the user's default browser through "xdg-open", and "firefox" looked up in
// $PATH by hand. Each is started as a program with the URL as its only argument, never
// through a shell. Attempts and failures are logged at debug level only; when all fail
// nothing else happens.
void open_browser(const std::string& url);

}  // namespace app
