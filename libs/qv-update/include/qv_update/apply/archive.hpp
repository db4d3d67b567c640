#pragma once
// Unpacking of release archives into a staging folder. Every written file
// stays inside the destination: absolute names, "..", links, hard links and
// special files are refused; standalone archives hold exactly one top
// folder (whose contents become the destination's), the macOS archive one
// ".app" folder. Files keep their permission bits without setuid, setgid,
// sticky or world-write. Entries are streamed, never held whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_update/error.hpp"

namespace qv_update::apply {

// Budgets of one unpacking; beyond them it fails.
struct ExtractLimits {
  uint64_t max_bytes = uint64_t{16} << 30;  // uncompressed bytes written
  uint64_t max_entries = 1'000'000;
};

// An entry's path ('/'-separated) below the archive's one top folder
// (`top` is set by the first entry and kept), nothing for the top folder
// itself, or the refusal "unexpected path in the archive: {}".
std::expected<std::optional<std::filesystem::path>, UpdateError> inside_top(std::string_view entry, std::string& top);

// Maps an entry's safe path to the path to write, to nothing (skip) or to a
// refusal.
using EntryMap = std::function<std::expected<std::optional<std::filesystem::path>, UpdateError>(std::string_view)>;

std::expected<void, UpdateError> extract_zip_with(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                  const EntryMap& map, const ExtractLimits& limits = {});
// The standalone zip: extract_zip_with with inside_top.
std::expected<void, UpdateError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                             const ExtractLimits& limits = {});
std::expected<void, UpdateError> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                const ExtractLimits& limits = {});
// The bundle folder's name ("Quorvex.app"); "__MACOSX" and "._" entries are skipped.
std::expected<std::string, UpdateError> extract_app_zip(const std::filesystem::path& archive,
                                                        const std::filesystem::path& dest,
                                                        const ExtractLimits& limits = {});

}  // namespace qv_update::apply
