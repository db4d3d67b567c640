#pragma once
// Base64 with the standard alphabet and padding (RFC 4648), as images are
// carried inside JSON answers.
#include <cstdint>
#include <span>
#include <string>

namespace qv_base {

std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace qv_base
