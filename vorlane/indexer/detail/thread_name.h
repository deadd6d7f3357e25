#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <pthread.h>

namespace vorlane::detail {

// Names the calling thread. Linux keeps 15 bytes of a name: a longer one keeps its
// trailing number ("thrd-vorlane-index12" becomes "thrd-vorlane-12"), so that threads of
// one pool stay apart in a debugger.
inline void set_current_thread_name(std::string_view name) {
  constexpr size_t kMaxLen = 15;
  std::string cut(name);
  if (cut.size() > kMaxLen) {
    size_t digits = 0;
    while (digits < cut.size() && cut[cut.size() - 1 - digits] >= '0' &&
           cut[cut.size() - 1 - digits] <= '9') {
      ++digits;
    }
    const std::string number = cut.substr(cut.size() - digits);
    cut = cut.substr(0, kMaxLen - std::min(number.size(), kMaxLen)) + number;
    cut.resize(std::min(cut.size(), kMaxLen));
  }
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vorlane::detail
