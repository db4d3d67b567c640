/*
 * Gives each kind of update failure its different forms: an English text, a message key, a code, a
 * translated message and a debug form. Each form is chosen by the kind alone; detail and path only
 * fill in the kinds that carry them. A new kind has to be added to the three switches, the name
 * table and the examples together.
 */
#include "qv_update/error.hpp"

#include "qv_update/loader.hpp"

namespace qv_update::error {

std::string UpdateError::text() const {
  switch (kind) {
    case Kind::Offline: return "cannot reach the Quorvex website: " + detail;
    case Kind::Server: return "unusable update information: " + detail;
    case Kind::NotGenuine: return "the update information is not signed with the Quorvex release key";
    case Kind::Damaged: return "the download does not match the size and SHA-256 announced: deleted";
    case Kind::Cancelled: return "the download was cancelled";
    case Kind::NotWritable: return "cannot write to " + path.string();
    case Kind::NoDownload: return "no download for this installation";
    case Kind::Install: return "cannot install the new version: " + detail;
  }
  // Reached only if kind holds a value outside the listed ones. The switch has no default, so
  // compilers can warn about a kind left out.
  return {};
}

std::string_view UpdateError::key() const {
  switch (kind) {
    case Kind::Offline: return "update-error-offline";
    case Kind::Server: return "update-error-server";
    case Kind::NotGenuine: return "update-error-not-genuine";
    case Kind::Damaged: return "update-error-damaged";
    case Kind::Cancelled: return "update-error-cancelled";
    case Kind::NotWritable: return "update-error-not-writable";
    case Kind::NoDownload: return "update-error-no-download";
    case Kind::Install: return "update-error-install";
  }
  return {};
}

std::string_view UpdateError::code() const {
  switch (kind) {
    case Kind::Offline: return "update.offline";
    case Kind::Server: return "update.server";
    case Kind::NotGenuine: return "update.not-genuine";
    case Kind::Damaged: return "update.damaged";
    case Kind::Cancelled: return "update.cancelled";
    case Kind::NotWritable: return "update.not-writable";
    case Kind::NoDownload: return "update.no-download";
    case Kind::Install: return "update.install";
  }
  return {};
}

std::string UpdateError::message() const {
  // Registers the message domain first, so the lookup works even if nothing else has used it yet.
  // The translated text takes only the path; detail appears in text and debug.
  loader();
  if (kind == Kind::NotWritable) return qv_i18n::tr_args(key(), {{"path", path.string()}});
  return qv_i18n::tr(key());
}

std::string UpdateError::debug() const {
  // Indexed by the numeric value of kind, so the order must match the enum's declaration.
  static constexpr std::string_view names[] = {"Offline", "Server", "NotGenuine", "Damaged",
                                               "Cancelled", "NotWritable", "NoDownload", "Install"};
  std::string out(names[static_cast<size_t>(kind)]);
  switch (kind) {
    case Kind::Offline:
    case Kind::Server:
    case Kind::Install: return out + "(" + detail + ")";
    case Kind::NotWritable: return out + " { path: " + path.string() + " }";
    default: return out;
  }
}

// One error of each kind, with placeholder contents where the kind carries any.
std::vector<UpdateError> UpdateError::examples() {
  return {offline(""), server(""), not_genuine(), damaged(), cancelled(), not_writable("/opt/quorvex"),
          no_download(), install("")};
}

}  // namespace qv_update::error
