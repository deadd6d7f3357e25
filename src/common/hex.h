#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace app {

// `bytes` as lower-case hexadecimal, two digits a byte, most significant digit first.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace app
