#pragma once
// Where the token file of a port lies and how it is read. The app writes
// "control-{port}.token" (64 hexadecimal digits) in its token folder,
// $XDG_RUNTIME_DIR/quorvex, and QV_CONTROL_TOKEN_FILE names another file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_control/auth.hpp"

namespace qv_control {

// Looks up an environment variable; tests pass their own.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;
Getenv process_env();

// $XDG_RUNTIME_DIR/quorvex; nothing when the variable is unset, empty or
// not an absolute path (the base directory rules ignore relative ones).
std::optional<std::filesystem::path> token_folder(const Getenv& env);
// "control-{port}.token".
std::string token_file_name(uint16_t port);
// QV_CONTROL_TOKEN_FILE when set and not empty, else the file in the token
// folder; nothing when neither exists.
std::optional<std::filesystem::path> token_path(uint16_t port, const Getenv& env);

struct TokenError {
  enum class Kind : uint8_t {
    Unreadable,  // `detail`: the system error or why the file is refused
    NotToken,    // the content is not 64 hexadecimal digits
  };
  Kind kind = Kind::Unreadable;
  std::string detail;
};

// Reads the token: white space around the 64 digits is allowed. The file
// must be a regular file owned by this user with no permission for the
// group or others, or anyone could read it or plant a token of their own.
std::expected<Token, TokenError> read_token(const std::filesystem::path& path);
// The content rule alone.
std::optional<Token> parse_token(std::string_view text);

}  // namespace qv_control
