#pragma once
// The per-run token, the nonces and the keyed-BLAKE3 proofs of the
// handshake. A token is a secret: nothing here prints it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_base/blake3.hpp"

namespace qv_control {

using Token = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 32>;
using Proof = qv_base::Blake3Digest;

// Keyed BLAKE3 (key: the token) over the protocol id, the role word of the
// side whose proof it is, the port (16 bits, big-endian), the client nonce
// and the server nonce.
Proof proof(const Token& token, std::string_view role, uint16_t port, const Nonce& client, const Nonce& server);

// Equal in time that does not depend on where the first difference lies.
bool same_proof(const Proof& a, const Proof& b);

// Lower-case hexadecimal, two digits a byte.
std::string hex(std::span<const uint8_t> bytes);
// Exactly 64 hexadecimal digits of either case, high digit first.
std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text);

// 32 bytes from the operating system's random source, or its error text.
std::expected<Nonce, std::string> random_nonce();

// Overwrites the bytes in a way the compiler keeps.
void wipe(std::span<uint8_t> bytes);

}  // namespace qv_control
