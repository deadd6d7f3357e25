/*
 * Creates and removes uniquely named temporary directories, and finds fixtures under a root from
 * the environment, or under tests/data when that is unset.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <random>

namespace testing_support {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("fennrake-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // False also means that the name already exists, so a new one is drawn rather than shared.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path test_data(const std::string& relative) {
  const char* root = std::getenv("FENNRAKE_TEST_DATA");
  return std::filesystem::path(root ? root : "tests/data") / relative;
}

}  // namespace testing_support
