#include "qv_app/app/create_job.hpp"

#include <cmath>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "qv_base/version.hpp"
#include "qv_case/import.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_project/write.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/module.hpp"

namespace qv_app::create_job {
namespace {

using qv_diagnostics::layer::log;
constexpr std::string_view kTarget = "qv_app::create_job";

std::string trimmed(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// One UTF-8 sequence at `i`: its length (1 for a broken byte) and code point.
std::pair<size_t, char32_t> next_char(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {1, 0xFFFD};
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {1, 0xFFFD};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {n, cp};
}

// Letters and digits of any script: ASCII exactly, and every code point
// beyond ASCII that is not punctuation, a symbol or white space of the
// common blocks.
bool alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xC0) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || c == 0xBC ||
                       c == 0xBD || c == 0xBE;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFE30 && c <= 0xFE6F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c == 0xFFFD) return false;
  return true;
}

std::string stem_part(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [n, cp] = next_char(s, i);
    if (cp == '_' || cp == '-' || alnum(cp))
      out.append(s.substr(i, n));
    else
      out += '-';
    i += n;
  }
  return out;
}

}  // namespace

struct CreateJob::Channel {
  std::mutex m;
  std::deque<JobMsg> q;
  bool closed = false;  // the sender is gone
};

bool start_thread(const char* name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error& e) {
    log(spdlog::level::err, kTarget, fmt::format("cannot start the import thread: {}", e.what()));
    return false;
  }
}

CreateJob CreateJob::spawn(NewProjectRequest request, Waker waker, const ThreadStarter& start) {
  auto ch = std::make_shared<Channel>();
  auto ctx = qv_jobs::JobCtx::detached();
  // Closes the channel however the worker ends.
  struct Closer {
    std::shared_ptr<Channel> ch;
    Waker waker;
    ~Closer() {
      if (!ch) return;
      {
        std::lock_guard l(ch->m);
        ch->closed = true;
      }
      if (waker) waker();
    }
  };
  auto closer = std::make_shared<Closer>(Closer{ch, waker});
  const bool started = start("qv-create-project", [req = request, ctx, closer]() mutable {
    Post post = [ch = closer->ch, waker = closer->waker](JobMsg m) {
      {
        std::lock_guard l(ch->m);
        ch->q.push_back(std::move(m));
      }
      if (waker) waker();
    };
    Outcome out = run(req, ctx, post);
    post(JobMsg{JobMsg::Finished{std::move(out)}});
    closer.reset();
  });
  if (!started) {
    log(spdlog::level::err, kTarget, "cannot start the import thread: the system refused a new thread");
  }
  closer.reset();
  return CreateJob(std::move(request), std::move(ctx), std::move(ch));
}

std::optional<Outcome> CreateJob::poll() {
  std::lock_guard l(channel_->m);
  while (!channel_->q.empty()) {
    JobMsg m = std::move(channel_->q.front());
    channel_->q.pop_front();
    if (std::holds_alternative<JobMsg::Saving>(m.msg)) {
      saving_ = true;
      continue;
    }
    return std::move(std::get<JobMsg::Finished>(m.msg).outcome);
  }
  if (channel_->closed) return Outcome{CreateError::failed("the import stopped unexpectedly")};
  return std::nullopt;
}

Stage stage_of(bool saving, float f, bool has_label, size_t n) {
  if (saving) return {Stage::Kind::Saving, 0, n};
  const bool reading = n > 0 && (f > 0 || has_label);
  if (!reading) return {Stage::Kind::Starting, 0, n};
  double idx = std::round(static_cast<double>(f) * static_cast<double>(n));  // halves away from zero
  if (!(idx >= 0)) idx = 0;
  if (idx > static_cast<double>(n - 1)) idx = static_cast<double>(n - 1);
  return {Stage::Kind::Reading, static_cast<size_t>(idx), n};
}

std::optional<float> fraction_of(bool saving, float f, bool has_label, size_t n) {
  if (saving) return 0.95f;
  if (n > 0 && (f > 0 || has_label)) return 0.9f * f;
  return std::nullopt;
}

Stage CreateJob::stage() const {
  const auto p = ctx_.progress();
  return stage_of(saving_, p.fraction, p.label.has_value(), request_.scans.size());
}

std::optional<float> CreateJob::fraction() const {
  const auto p = ctx_.progress();
  return fraction_of(saving_, p.fraction, p.label.has_value(), request_.scans.size());
}

qv_project::AppInfo app_info() { return {std::string(qv_base::kVersion), "dev"}; }

std::string file_stem(std::string_view case_id, std::string_view patient_alias) {
  const std::string c = stem_part(trimmed(case_id));
  const std::string a = stem_part(trimmed(patient_alias));
  if (!c.empty() && !a.empty()) return c + "_" + a;
  if (!c.empty()) return c;
  if (!a.empty()) return a;
  return "project";
}

qv_json::Value base_state_report(qv_json::Value report) {
  if (report.is_object())
    for (const char* k : {"replaced", "replaced_roles", "module_cleared"}) report.erase(k);
  return report;
}

Outcome run(const NewProjectRequest& request, const qv_jobs::JobCtx& ctx, const Post& post) {
  qv_case::Case c = qv_case::Case::make(trimmed(request.patient_alias));
  c.case_id = trimmed(request.case_id);
  c.notes = trimmed(request.notes);
  c.jaws = request.jaws;
  qv_case::CaseState state(std::move(c));
  if (ctx.is_cancelled()) return CreateError::cancelled();

  std::optional<qv_json::Value> report_json;
  if (!request.scans.empty()) {
    qv_case::import::ImportRequest ir;
    for (const auto& [path, role] : request.scans) ir.files.push_back({path, role});
    qv_case::import::ImportReport report;
    if (request.module == "aligners") {
      report = qva_module::commands::import::import_scans(state, ir, ctx).report;
    } else {
      report = qv_case::import::import_files(state, ir, {}, ctx);
    }
    if (report.cancelled) return CreateError::cancelled();
    std::vector<std::string> reasons;
    for (const auto& f : report.failed) {
      log(spdlog::level::warn, kTarget,
          fmt::format("not imported: {} ({}): {}", f.path.string(), f.code,
                      f.detail ? fmt::format("Some({:?})", *f.detail) : std::string("None")));
      reasons.push_back(f.detail ? fmt::format("{} ({})", f.reason, *f.detail) : f.reason);
    }
    if (report.imported.empty()) return CreateError::nothing(std::move(reasons));
    for (const auto& s : report.imported)
      log(spdlog::level::info, kTarget,
          fmt::format("imported {}: {} faces, role {:?} ({:?}), source units {:?}", s.source_name, s.faces,
                      std::string(qv_case::to_text(s.role)), std::string(qv_case::to_text(s.role_source)),
                      std::string(qv_json::text_of(s.source_units))));
    auto j = qv_case::import::to_json(report);
    report_json = j ? std::move(*j) : qv_json::Value();
  }
  if (request.module == "aligners" && !state.module("aligners"))
    state.set_module("aligners", qva_module::AlignersModule::initial_state());
  if (ctx.is_cancelled()) return CreateError::cancelled();

  qv_project::Project project = qv_project::Project::make(app_info(), qv_diagnostics::now_rfc3339(), std::move(state));
  post(JobMsg{JobMsg::Saving{}});
  if (const auto parent = request.path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return CreateError::failed(fmt::format("{}: {}", parent.string(), ec.message()));
  }
  // A name made from the form never replaces a file that is already there:
  // the first autosave would also overwrite that project's one backup.
  if (request.computed_path) {
    std::error_code ec;
    if (std::filesystem::symlink_status(request.path, ec).type() != std::filesystem::file_type::not_found || (ec && ec != std::errc::no_such_file_or_directory))
      return CreateError::failed(fmt::format("{} already exists: choose another location or case ID",
                                             request.path.string()));
  }
  if (auto saved = qv_project::save(request.path, project); !saved) return CreateError::failed(saved.error().message());
  return Created{std::move(project), std::move(report_json)};
}

}  // namespace qv_app::create_job
