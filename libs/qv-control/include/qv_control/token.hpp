#pragma once
// Where the token file of a port lies, how the app writes it and how the
// client reads it. The app writes "control-{port}.token" (64 hexadecimal
// digits) in its token folder; QV_CONTROL_TOKEN_FILE names another file for
// the client only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_control/auth.hpp"

namespace qv_control {

// Looks up an environment variable; tests pass their own.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;
Getenv process_env();

// $XDG_RUNTIME_DIR/quorvex, else the "control" folder of the program's data
// folder ($XDG_DATA_HOME/quorvex, else ~/.local/share/quorvex); nothing when
// none of these variables is set to an absolute path (the base directory
// rules ignore relative ones).
std::optional<std::filesystem::path> token_folder(const Getenv& env);

// Creates the token folder (mode 0700, parents as needed) and checks it: a
// real folder (not a link) owned by this user that nobody else may enter,
// list or change. Anything else is refused with the reason.
std::expected<void, std::string> prepare_token_folder(const std::filesystem::path& folder);

// Writes the token file of `port` in the prepared folder: a regular file
// left by an earlier run is removed first, anything else at the path (a
// link, a folder) is refused; the file is created with O_EXCL|O_NOFOLLOW and
// mode 0600 and holds the 64 lower-case digits, no line end. The path, or
// the error text.
std::expected<std::filesystem::path, std::string> write_token(const std::filesystem::path& folder, uint16_t port,
                                                              const Token& token);
// "control-{port}.token".
std::string token_file_name(uint16_t port);
// Removes the token files in the folder that a killed program left: those
// whose port nothing listens on any more on 127.0.0.1 (a running program
// listens for as long as its file exists). Only regular files of this user
// named as token files are touched; the names removed.
std::vector<std::string> remove_stale_tokens(const std::filesystem::path& folder);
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
