#pragma once
// The translation registry: every library that shows text registers its
// message domain once; `tr` and `tr_args` ask the domains in registration
// order and the first that holds the key answers. A key no domain holds
// yields the key itself.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_i18n/files.hpp"
#include "qv_i18n/fluent.hpp"

namespace qv_i18n {

// The interface language.
class Lang {
 public:
  enum Value : std::uint8_t { En, It };

  constexpr Lang(Value v = En) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // "en" or "it".
  constexpr std::string_view code() const { return v_ == It ? "it" : "en"; }
  // The runtime's language identifier of the value.
  std::string langid() const { return std::string(code()); }

  // The primary part of a code (before the first '-' or '_'), compared
  // ignoring ASCII case: "en-GB" and "EN" give En, "it_IT" gives It, the
  // empty code, "-it", "eng" and "fr" give none.
  static std::optional<Lang> from_code(std::string_view code);
  // The first of `preferred` that from_code maps, else En.
  static Lang from_preferred(std::span<const std::string> preferred);
  // The same for the system's preferred languages (system_languages()).
  static Lang from_system();

 private:
  Value v_;
};

// The user's preferred interface languages, most preferred first: the
// entries of LANGUAGE (colon-separated), then the first set one of LC_ALL,
// LC_MESSAGES and LANG. Encoding and modifier (".UTF-8", "@euro") are cut
// off; "C" and "POSIX" name no language.
std::vector<std::string> system_languages();

// A domain that failed to load.
struct I18nError {
  std::string domain;
  std::string source;  // the runtime's error text

  std::string message() const;  // "cannot load translations for {domain}: {source}"
  std::string debug() const;
};

// The per-domain language loader: the messages of the selected language
// with the fallback language behind them, message by message. Safe to use
// from several threads.
class DomainLoader {
 public:
  DomainLoader(std::string domain, std::string fallback);
  DomainLoader(const DomainLoader&) = delete;
  DomainLoader& operator=(const DomainLoader&) = delete;

  const std::string& domain() const { return domain_; }
  const std::string& fallback_language() const { return fallback_; }

  // Chooses, among the languages for which `files` has "<lang>/<domain>.ftl",
  // the best match for `requested` and loads it with the fallback behind it.
  // Returns the chosen languages, or the reason the files cannot be loaded
  // (a missing fallback file or a syntax error); on failure the loader keeps
  // its previous messages.
  std::expected<std::vector<std::string>, std::string> load_languages(std::span<const std::string> requested,
                                                                      const FileSource& files);
  // The loaded languages, fallback last; empty before the first load.
  std::vector<std::string> languages() const;

  bool has(std::string_view key) const;
  // The text of a message; the key itself when the loader does not hold it.
  std::string get(std::string_view key) const;
  std::string get_args(std::string_view key, const fluent::Args& args) const;

 private:
  std::string domain_;
  std::string fallback_;
  mutable std::shared_mutex lock_;
  std::vector<std::string> languages_;
  std::vector<fluent::Resource> chain_;
};

// A new loader for `domain` with the fallback language "en", living for the
// whole process.
DomainLoader& new_loader(std::string_view domain);

// Registers a domain (both arguments must live for the whole process). A
// second registration of the same domain name succeeds without change. The
// domain is brought to the current language first; when that fails nothing
// is registered.
std::expected<void, I18nError> register_domain(DomainLoader& loader, const FileSource& files);

// Creates the loader of `domain` and registers it with its embedded files;
// a failure is fatal. A library's `loader` calls it once:
//   static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-x", ftl_files());
const DomainLoader& register_embedded(std::string_view domain, const FileSource& files);

// Switches every registered domain, in registration order. The current
// language is stored first; the first domain that fails ends the switch.
std::expected<void, I18nError> set_language(Lang lang);
Lang current();

using Arg = std::pair<std::string_view, std::string_view>;

std::string tr(std::string_view key);
// When a name occurs twice the later pair wins.
std::string tr_args(std::string_view key, std::span<const Arg> args);
std::string tr_args(std::string_view key, std::initializer_list<Arg> args);
std::string tr_args(std::string_view key, std::span<const std::pair<std::string, std::string>> args);
bool has(std::string_view key);
// Domain names in registration order.
std::vector<std::string> domains();

// The registry's own domain "qv-i18n" (the strings every library shares).
const DomainLoader& loader();

}  // namespace qv_i18n
