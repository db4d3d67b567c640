#pragma once
// The control bridge between a running desktop program and quorvex-cli:
// the constants both ends share. One compact JSON-RPC 2.0 object per line
// over loopback TCP; the connection opens with a two-way proof of the
// per-run token (auth.hello, then auth.proof).
#include <chrono>
#include <cstddef>
#include <string_view>

namespace qv_control {

inline constexpr std::string_view kProtocol = "quorvex-control/1";

// The role words mixed into the proofs, so that neither side's proof can be
// replayed as the other's: a blank and six ASCII letters each.
inline constexpr std::string_view kAppRole = " server";
inline constexpr std::string_view kClientRole = " client";
static_assert(kAppRole.size() == 7 && kClientRole.size() == 7);

inline constexpr std::string_view kHelloMethod = "auth.hello";
inline constexpr std::string_view kProofMethod = "auth.proof";

// Names another token file than the one in the token folder.
inline constexpr std::string_view kTokenFileEnv = "QV_CONTROL_TOKEN_FILE";

// The two handshake lines, in either direction.
inline constexpr std::size_t kHandshakeLineMax = 1024;
// A request line once the handshake is done.
inline constexpr std::size_t kRequestLineMax = std::size_t{16} << 20;
// An answer line: a render of the largest image as Base64 fits.
inline constexpr std::size_t kAnswerLineMax = std::size_t{256} << 20;

// The app's deadline for both handshake lines after accepting.
inline constexpr std::chrono::milliseconds kServerHandshakeDeadline{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
// The client's wait for each handshake answer; later answers have no limit.
inline constexpr std::chrono::milliseconds kHandshakeReadTimeout{10000};

}  // namespace qv_control
