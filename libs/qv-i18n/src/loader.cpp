/*
 * Loads the message files of one domain for the requested languages and answers lookups from them.
 * A load finds the available languages from the file names, picks a match per request, parses each
 * file and then swaps in the new chain. Lookups walk that chain in order under a shared lock, so
 * the fallback language, placed last, fills in what the others lack.
 */
#include <algorithm>
#include <mutex>

#include "qv_i18n/i18n.hpp"

namespace qv_i18n {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string primary(std::string_view code) { return lower(code.substr(0, code.find_first_of("-_"))); }

}  // namespace

DomainLoader::DomainLoader(std::string domain, std::string fallback)
    : domain_(std::move(domain)), fallback_(std::move(fallback)) {}

std::expected<std::vector<std::string>, std::string> DomainLoader::load_languages(
    std::span<const std::string> requested, const FileSource& files) {
  const std::string suffix = "/" + domain_ + ".ftl";
  std::vector<std::string> available;
  for (auto name : files.names()) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::string lang = name.substr(0, name.size() - suffix.size());
      // Keeps only names of the form "en/<domain>.ftl"; a deeper path such as "x/en/<domain>.ftl"
      // is skipped.
      if (lang.find('/') == std::string::npos) available.push_back(std::move(lang));
    }
  }

  // Best match per request: the same identifier, else the same primary part.
  std::vector<std::string> chosen;
  auto choose = [&](const std::string& lang) {
    if (std::find(chosen.begin(), chosen.end(), lang) == chosen.end()) chosen.push_back(lang);
  };
  for (const auto& want : requested) {
    auto exact = std::find_if(available.begin(), available.end(),
                              [&](const std::string& a) { return lower(a) == lower(want); });
    if (exact != available.end()) {
      choose(*exact);
      continue;
    }
    // With only "it" available, a request for "it_CH" ends up here and picks "it".
    auto near = std::find_if(available.begin(), available.end(),
                             [&](const std::string& a) { return primary(a) == primary(want); });
    if (near != available.end()) choose(*near);
  }
  // Added without looking at the available files, so a missing fallback file fails the load below.
  // When it was already chosen, it keeps its earlier place.
  choose(fallback_);

  std::vector<fluent::Resource> chain;
  for (const auto& lang : chosen) {
    const std::string path = lang + suffix;
    const auto text = files.get(path);
    if (!text) return std::unexpected("no message file " + path);
    std::vector<fluent::ParseError> errors;
    chain.push_back(fluent::Resource::parse(*text, &errors));
    if (!errors.empty()) {
      std::string why = path + ", " + errors.front().text();
      if (errors.size() > 1) why += " (and " + std::to_string(errors.size() - 1) + " more errors)";
      return std::unexpected(std::move(why));
    }
  }

  // Locked only after every file has parsed: a failed load leaves the previous languages and chain
  // in use, and readers wait just for the swap.
  std::unique_lock guard(lock_);
  languages_ = chosen;
  chain_ = std::move(chain);
  return chosen;
}

std::vector<std::string> DomainLoader::languages() const {
  std::shared_lock guard(lock_);
  return languages_;
}

bool DomainLoader::has(std::string_view key) const {
  std::shared_lock guard(lock_);
  // A key found only in the fallback language counts too.
  return std::any_of(chain_.begin(), chain_.end(), [&](const fluent::Resource& r) { return r.has(key); });
}

std::string DomainLoader::get(std::string_view key) const {
  std::shared_lock guard(lock_);
  if (auto text = fluent::format(chain_, key)) return std::move(*text);
  return std::string(key);
}

std::string DomainLoader::get_args(std::string_view key, const fluent::Args& args) const {
  std::shared_lock guard(lock_);
  if (auto text = fluent::format(chain_, key, &args)) return std::move(*text);
  return std::string(key);
}

}  // namespace qv_i18n
