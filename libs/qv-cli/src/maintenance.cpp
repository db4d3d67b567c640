/*
 * Finds the desktop app, starts it or prints its path, and assembles the licence output. AppEnv
 * carries the program's own path and PATH, so the search depends on the values passed in and not
 * on the process itself.
 */
#include "qv_cli/maintenance.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "qv_cli/commands.hpp"
#include "qv_json/json.hpp"

// POSIX leaves this declaration to the program; launch() passes it on so that the app inherits the
// environment.
extern char** environ;

namespace qv_cli::maintenance {

namespace fs = std::filesystem;

namespace {
bool regular_file(const fs::path& p) {
  // With an error code the check does not throw: an unreadable or missing path simply counts as no
  // file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
}  // namespace

AppEnv AppEnv::standard() {
  AppEnv env;
  std::error_code ec;
  // If the link cannot be read, self stays empty and the search uses PATH alone.
  if (auto self = fs::read_symlink("/proc/self/exe", ec); !ec) env.self = std::move(self);
  if (const char* p = std::getenv("PATH")) env.path = p;
  return env;
}

std::expected<fs::path, std::string> find_app(const AppEnv& env) {
  if (env.self && env.self->has_parent_path()) {
    fs::path beside = env.self->parent_path() / kAppFileName;
    if (regular_file(beside)) return beside;
  }
  if (env.path) {
    std::string_view rest = *env.path;
    while (true) {
      const size_t colon = rest.find(':');
      const fs::path dir(std::string(rest.substr(0, colon)));
      // Empty and relative parts are skipped, so "/a::bin:/b" searches /a and then /b, never the
      // current folder.
      if (dir.is_absolute() && regular_file(dir / kAppFileName)) return dir / kAppFileName;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::unexpected("cannot find the Quorvex app (" + std::string(kAppFileName) +
                         ") next to quorvex-cli or on PATH");
}

std::expected<int, std::string> launch(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = program.string();
  argv.push_back(arg0.data());
  // The arguments are copied because argv needs writable char pointers; the copies must stay
  // unchanged until the spawn returns.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value, not errno. The child is not waited for.
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(qv_json::utf8_lossy(program.string()) + ": " + std::system_category().message(rc));
  return static_cast<int>(pid);
}

std::expected<void, std::string> cmd_app(const AppArgs& a, std::ostream& out, const AppEnv& env) {
  auto app = find_app(env);
  if (!app) return std::unexpected(app.error());
  const std::string shown = qv_json::utf8_lossy(app->string());
  if (a.print_path) return print_json(out, qv_json::Value{{"path", shown}});
  auto pid = launch(*app, a.args);
  if (!pid) return std::unexpected(pid.error());
  qv_json::Value args = qv_json::Value::array();
  // Only the printed arguments are made valid UTF-8; the app received the original bytes.
  for (const auto& s : a.args) args.push_back(qv_json::utf8_lossy(s));
  qv_json::Value result = qv_json::Value::object();
  result["args"] = std::move(args);
  result["path"] = shown;
  result["pid"] = static_cast<uint64_t>(*pid);
  return print_json(out, result);
}

std::string licence_output(const LicenceArgs& a) {
  if (a.third_party) return std::string(third_party_text());
  std::string text;
  text.append(licence_text()).append("\n---\n\n").append(notice_text()).append("\n");
  return text;
}

}  // namespace qv_cli::maintenance
