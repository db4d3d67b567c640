#pragma once
// What the workspace hands to the project writer: the project built from a
// case version, the texts of the writer's errors and of load issues, and the
// names a project file gets.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/steps.hpp"
#include "qv_module_api/module.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"

namespace qv_workspace::project {

// The program's version and the commit it was built from ("unknown" when
// the build had no repository).
qv_project::AppInfo app_info();
std::string_view build_commit();

// A copy of the manifest with `modified` now, or a fresh one; the case state
// and thumbnail copied. Fails when the step history cannot be written.
std::expected<qv_project::Project, std::string> build(const std::optional<qv_project::Manifest>& manifest,
                                                      const qv_case::CaseState& state,
                                                      const qv_command::StepHistory& history,
                                                      const std::optional<std::vector<uint8_t>>& thumbnail,
                                                      const qv_project::AppInfo& app, const std::string& now);

std::expected<std::vector<qv_project::SaveWarning>, std::string> save(const std::filesystem::path& path,
                                                                      const qv_project::Project& project,
                                                                      qv_project::write::FileSystem& fs);

std::string error_text(const qv_project::QvprjError& e);
std::string issue_text(const qv_project::LoadIssue& issue);
// The issues that keep the file from being written, at most three.
std::string blocking_issues_text(std::span<const qv_project::LoadIssue> issues);

// "2026-12-27T14:03:21Z"; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string rfc3339(std::chrono::system_clock::time_point at);
std::string now_rfc3339();

// The path with ".qvprj" appended unless its extension is qvprj already.
std::filesystem::path with_extension(const std::filesystem::path& path);
// A file name proposed from a display name: no path separators, no control
// characters, no leading dots, never empty ("project").
std::string proposed_file_name(std::string_view display_name);

qv_project::ModuleCodecs project_codecs(const qv_module_api::Module& module);

}  // namespace qv_workspace::project
