// Import reports into toasts, and the workspace's side of importing.
#include "qv_workspace/import/report.hpp"

#include <algorithm>

#include "qv_base/text.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_json/member.hpp"

namespace qv_workspace::import {

using qv_json::Value;
using qv_module_api::ToastLevel;

namespace {

// Every path that enters the command parameters or a toast goes through here, because JSON and
// toast text hold UTF-8 while a path keeps the platform's own encoding.
std::string path_text(const std::filesystem::path& p) { return qv_base::utf8_lossy(p.native()); }

using qv_json::member;
// A missing member and a member of another type both give null, so a malformed report reads like
// one without that field. The pointer refers to data owned by the report, so it must not outlive
// it.
const Value* array_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m && m->is_array() ? m : nullptr;
}
// An empty string still counts as a value here; callers that need visible text check for emptiness
// themselves.
std::optional<std::string> string_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}
bool non_empty_array(const Value& v, std::string_view name) {
  const Value* a = array_of(v, name);
  return a && !a->empty();
}

// The title is a text key. A lower priority is shown earlier, and report_toasts makes 0 to 9
// sticky while anything above 9 may be folded away.
struct Warn {
  std::string_view title;
  int priority;
};
// An unknown code gets the generic title and 255, so it sorts behind the known ones and is never
// sticky by its code alone. The table leaves 2 and 3 free because report_toasts assigns them by
// key.
Warn warn_of(std::string_view code) {
  static constexpr std::pair<std::string_view, Warn> table[] = {
      {"arch_conflict", {"ws-toast-warn-arch-conflict", 0}},
      {"provisional", {"ws-toast-warn-provisional", 1}},
      {"replaced", {"ws-toast-warn-replaced", 4}},
      {"not_closed", {"ws-toast-warn-not-closed", 5}},
      {"units_suspect", {"ws-toast-warn-units-suspect", 10}},
      {"rescaled", {"ws-toast-warn-rescaled", 11}},
      {"tiny", {"ws-toast-warn-tiny", 12}},
      {"low_polygons", {"ws-toast-warn-low-polygons", 20}},
      {"bad_faces_removed", {"ws-toast-warn-bad-faces", 21}},
      {"obj_objects_merged", {"ws-toast-warn-obj-merged", 22}},
      {"bite_limit", {"ws-toast-warn-bite-limit", 23}},
  };
  for (const auto& [c, w] : table) {
    if (c == code) return w;
  }
  return {"ws-toast-import-warning", 255};
}

// The first n characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n, bool& cut) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the first byte of each character is
    // counted.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // The cut falls where character n+1 begins, so no character is split. With n = 2, "aéb" is
    // four bytes; the b at index 3 finds count 2 and the first three bytes are returned. A text of
    // exactly n characters is not cut.
    if (count++ == n) {
      cut = true;
      return s.substr(0, i);
    }
  }
  cut = false;
  return s;
}

}  // namespace

// Judges by the extension alone and never opens the file.
bool is_scan_file(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // Four bytes are the dot and three letters, which also makes substr(1) below valid for every
  // extension that gets past this test.
  if (ext.size() != 4 || !qv_base::valid_utf8(ext)) return false;
  std::string low;
  // Only A to Z are lowered, independent of the locale, so ".STL" and ".Stl" both become "stl".
  for (char c : ext.substr(1)) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return low == "stl" || low == "obj" || low == "ply";
}

// Scans go to first, everything else to second, each in the order given.
std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> split_scan_files(
    std::span<const std::filesystem::path> paths) {
  std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> out;
  for (const auto& p : paths) (is_scan_file(p) ? out.first : out.second).push_back(p);
  return out;
}

// Builds {"files": [{"path": ..., "role": ...}]}. One role applies to all files, and without a
// role the member is left out rather than set to null.
Value params(std::span<const std::filesystem::path> paths, std::optional<qv_case::ScanRole> role) {
  Value files = Value::array();
  for (const auto& p : paths) {
    Value f = Value::object();
    f["path"] = path_text(p);
    if (role) f["role"] = std::string(qv_case::to_text(*role));
    files.push_back(std::move(f));
  }
  Value out = Value::object();
  out["files"] = std::move(files);
  return out;
}

std::string cleared_list(std::string_view module_id, std::span<const std::string> names) {
  std::string out;
  for (const std::string& name : names) {
    std::string key = std::string(module_id) + "-cleared-" + name;
    // Replacement starts after the module id, so underscores in the id survive. Module "my_mod"
    // with name "bite_scan" gives "my_mod-cleared-bite-scan".
    std::replace(key.begin() + static_cast<std::ptrdiff_t>(module_id.size()), key.end(), '_', '-');
    if (!out.empty()) out += ", ";
    // A name without a translation is shown raw, so cleared data is still reported.
    out += qv_i18n::has(key) ? qv_i18n::tr(key) : name;
  }
  return out;
}

// Gives nothing when the list is missing, empty or holds no strings; report_toasts relies on that
// to decide whether the replacement has to be mentioned elsewhere.
std::optional<Toast> cleared_toast(std::string_view module_id, const Value& report, Cleared kind) {
  const Value* cleared = array_of(report, "module_cleared");
  if (!cleared) return std::nullopt;
  std::vector<std::string> names;
  for (const Value& v : *cleared) {
    if (v.is_string()) names.push_back(v.get<std::string>());
  }
  if (names.empty()) return std::nullopt;
  // The numeric value of kind picks the row, so the rows must follow the order of the Cleared
  // enumerators, and a new enumerator needs its own row.
  static constexpr std::pair<std::string_view, std::string_view> keys[] = {
      {"ws-toast-import-cleared", "ws-import-cleared-detail"},
      {"ws-toast-role-changed", "ws-role-changed-detail"},
      {"ws-toast-remove-cleared", "ws-remove-cleared-detail"},
      {"ws-toast-import-affected", "ws-import-affected-detail"},
  };
  const auto& [title, detail] = keys[static_cast<size_t>(kind)];
  return Toast{ToastLevel::Warning, std::string(title), t_args(detail, {{"list", cleared_list(module_id, names)}})};
}

std::optional<Toast> removed_toast(std::string_view module_id, const Value& report) {
  return cleared_toast(module_id, report, Cleared::Removed);
}
std::optional<Toast> role_changed_toast(std::string_view module_id, const Value& report) {
  return cleared_toast(module_id, report, Cleared::Roles);
}

// Sorts the report into sticky toasts (failed files, then urgent warnings) and minor ones, folds
// the minor ones when there are too many, and ends with the success toast. That order is also the
// display order handed to the workspace.
std::vector<ReportToast> report_toasts(const Value& report, std::string_view module_id) {
  std::vector<ReportToast> sticky;
  if (const Value* failed = array_of(report, "failed")) {
    for (const Value& f : *failed) {
      if (!f.is_object()) continue;
      auto reason = string_of(f, "reason");
      sticky.push_back({Toast{ToastLevel::Error, "ws-toast-import-file-failed",
                              reason && !reason->empty() ? *reason : std::string("?")},
                        true});
    }
  }
  const Value* replaced = member(report, "replaced");
  const bool replacement = (replaced && replaced->is_boolean() && replaced->get<bool>()) ||
                           non_empty_array(report, "replaced_roles");
  // A replacement outranks a moved role when both are reported, since only one cleared toast is
  // made.
  const Cleared kind = replacement ? Cleared::Replaced
                       : non_empty_array(report, "moved") ? Cleared::Roles
                                                          : Cleared::Added;
  const std::optional<Toast> cleared = cleared_toast(module_id, report, kind);

  struct Ranked {
    Toast toast;
    int priority;
  };
  std::vector<Ranked> warnings;
  bool replacement_warning = false;
  if (const Value* list = array_of(report, "warnings")) {
    // This pass runs ahead of the main loop only to learn whether a "replaced" warning is listed,
    // which later suppresses the separate info toast about the replacement.
    for (const Value& w : *list) {
      if (w.is_object() && string_of(w, "code") == "replaced") replacement_warning = true;
    }
    for (const Value& w : *list) {
      if (!w.is_object()) continue;
      const std::string code = string_of(w, "code").value_or("");
      const std::string key = string_of(w, "key").value_or("");
      std::string text;
      // A finished message wins over a key to translate; an entry with neither is dropped.
      if (auto m = string_of(w, "message"); m && !m->empty()) {
        text = *m;
      } else if (!key.empty()) {
        std::vector<std::pair<std::string, std::string>> args;
        if (const Value* a = member(w, "args"); a && a->is_object()) {
          for (const auto& [name, v] : a->items()) {
            if (v.is_string()) args.emplace_back(name, v.get<std::string>());
          }
        }
        text = qv_i18n::tr_args(key, std::span<const std::pair<std::string, std::string>>(args));
      } else {
        continue;
      }
      // The cleared toast already tells of the replacement, so the detail is added to the warning
      // only when there is no such toast.
      if (code == "replaced" && replacement && !cleared) text += " " + t("ws-import-replaced-detail");
      Warn warn = warn_of(code);
      // These two keys are ranked whatever their code says, between "provisional" (1) and
      // "replaced" (4), which also makes them sticky.
      if (key == "aligners-arch-warn-to-be-checked") warn.priority = 2;
      if (key == "aligners-arch-warn-not-recognised") warn.priority = 3;
      warnings.push_back({Toast{ToastLevel::Warning, std::string(warn.title), std::move(text)}, warn.priority});
    }
  }
  // Stable, so warnings of equal priority keep the order of the report.
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const Ranked& a, const Ranked& b) { return a.priority < b.priority; });

  std::vector<Toast> minor;
  for (Ranked& w : warnings) {
    // Only the toast is moved out; the priority stays readable, so the second loop over the same
    // vector can pick the rest.
    if (w.priority <= 9) {
      sticky.push_back({std::move(w.toast), true});
    }
  }
  // Placed ahead of the minor warnings, so it is always among the toasts that folding keeps.
  if (cleared) {
    minor.push_back(*cleared);
  } else if (replacement && !replacement_warning) {
    minor.push_back(Toast{ToastLevel::Info, "ws-toast-import-replaced", t("ws-import-replaced-detail")});
  }
  for (Ranked& w : warnings) {
    if (w.priority > 9) minor.push_back(std::move(w.toast));
  }

  const Value* imported = array_of(report, "imported");
  const size_t scans = imported ? imported->size() : 0;
  // The limit covers minor toasts only: four, or three beside sticky ones, less one for the
  // success toast.
  size_t limit = sticky.empty() ? 4 : 3;
  if (scans > 0) --limit;
  if (minor.size() > limit) {
    // One place is kept for the summary toast. With no sticky toasts and two scans the limit is 3,
    // so five minor toasts become two plus one summary counting three. The limit is at least 2, so
    // one toast always stays whole.
    const size_t keep = limit - 1;
    std::string list;
    for (size_t i = keep; i < minor.size(); ++i) {
      if (!minor[i].detail) continue;
      if (!list.empty()) list += ' ';
      list += *minor[i].detail;
    }
    bool cut = false;
    list = first_chars(list, 220, cut);
    if (cut) list += "…";
    // Has to be counted before the resize, which drops the folded toasts.
    const size_t folded = minor.size() - keep;
    minor.resize(keep);
    minor.push_back(Toast{ToastLevel::Warning, "ws-toast-import-more",
                          t_args("ws-import-more-detail", {{"count", std::to_string(folded)}, {"list", list}})});
  }

  std::vector<ReportToast> out = std::move(sticky);
  for (Toast& m : minor) out.push_back({std::move(m), false});
  if (scans > 0) {
    out.push_back({Toast{ToastLevel::Success, "ws-toast-imported",
                         scans == 1 ? t("ws-import-added-one")
                                    : t_args("ws-import-added-many", {{"count", std::to_string(scans)}})},
                   false});
  }
  return out;
}

// The first import command in the menu decides; if it has no leaf or no roles the result is empty,
// and later commands are not tried.
std::vector<qv_case::ScanRole> scan_roles(const qv_module_api::MenuTree& menu) {
  for (std::string_view id : menu.command_ids()) {
    if (!qv_module_api::is_import_scans_command(id)) continue;
    const qv_module_api::MenuItem* item = menu::leaf_of(menu, id);
    if (!item || !item->scan_roles) return {};
    return {item->scan_roles->begin(), item->scan_roles->end()};
  }
  return {};
}

// --- the workspace ------------------------------------------------------------------------------

void import_files(workspace::Workspace& ws, std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return;
  if (ws.refuse_busy()) return;
  if (!ws.import_spec) {
    ws.job_error("ws-toast-import-failed", "no import command");
    return;
  }
  // Takes the role and clears it, so it applies to one import only. This comes after the checks
  // above, so a refused import leaves the role in place.
  const std::optional<qv_case::ScanRole> role = std::exchange(ws.import_role, std::nullopt);
  const qv_module_api::CommandSpec spec = *ws.import_spec;
  ws.run_spec(spec, params(paths, role), workspace::SpecPurpose::import_files(), "ws-job-import");
}

void import_dropped(workspace::Workspace& ws, std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return;
  // Checked before the toast below, so a drop refused as busy does not also announce ignored
  // files.
  if (ws.refuse_busy()) return;
  auto [scans, others] = split_scan_files(paths);
  if (!others.empty()) {
    std::string names;
    for (const auto& p : others) {
      if (!names.empty()) names += ", ";
      // A path that ends in a separator has no file name, so it is shown whole.
      names += path_text(p.has_filename() ? p.filename() : p);
    }
    ws.toast(Toast{ToastLevel::Warning, "ws-toast-drop-ignored", std::move(names)});
  }
  // If no scans are left, import_files returns at its empty check and the toast is the only
  // effect.
  import_files(ws, scans);
}

void show_import_report(workspace::Workspace& ws, const Value& report) {
  for (ReportToast& r : report_toasts(report, ws.module->id())) ws.toast(std::move(r.toast), r.sticky);
}

// The saved file's stem comes first, then the patient code, then the untitled text.
std::string display_name(const workspace::Workspace& ws) {
  if (ws.file) return path_text(ws.file->stem());
  const std::string& code = ws.current()->case_.patient_code;
  if (!code.empty()) return code;
  return t("ws-untitled");
}

}  // namespace qv_workspace::import
