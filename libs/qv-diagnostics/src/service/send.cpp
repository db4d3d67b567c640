/*
 * Posts one JSON report body over HTTP with libcurl and sorts the answer into three outcomes.
 * Client::post sets up a fresh handle per call, and while the transfer runs libcurl feeds the two
 * callbacks, which fill a Reply on post's stack. A 2xx status becomes Accepted with the counts
 * read from the reply, 400 and 413 become Refused, and the rest, transport errors included,
 * becomes Failed, with a wait when the Retry-After header parses.
 */
#include "qv_diagnostics/service/send.hpp"

#include <curl/curl.h>

#include <mutex>

#include "qv_base/version.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics::send {
namespace {

struct Reply {
  std::string body;
  std::optional<std::string> retry_after;
};

// libcurl may deliver the body in several pieces, so each is appended. Returning fewer bytes than
// offered makes curl_easy_perform fail, so an oversized reply ends as Failed.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  // A reply is a few numbers; more than 1 MiB is not ours.
  if (r->body.size() + size * n > (1u << 20)) return 0;
  r->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  std::string_view line(data, size * n);
  constexpr std::string_view key = "retry-after:";
  // The line is not null-terminated; this length check keeps line[i] in bounds below.
  if (line.size() > key.size()) {
    bool match = true;
    for (size_t i = 0; i < key.size() && match; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == key[i];
    }
    if (match) {
      std::string_view v = line.substr(key.size());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
      r->retry_after = std::string(v);
    }
  }
  // A new status line (after a 100 Continue) starts a new set of headers.
  if (line.starts_with("HTTP/")) r->retry_after.reset();
  return size * n;
}

// A missing key, a negative or fractional number, or a reply that is not an object counts as 0.
uint64_t count_of(const qv_json::Value& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  if (it == v.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

}  // namespace

// Reads only the whole-seconds form, with an optional plus sign: "+120" gives 120 s. The HTTP date
// form gives nullopt, which leaves the wait to the caller's own backoff.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently to a small wait.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // Longer than any wait we honour (the sender caps at 6 hours).
  constexpr uint64_t kMax = uint64_t{1} << 40;
  return std::chrono::seconds(static_cast<int64_t>(n > kMax ? kMax : n));
}

SendOutcome Client::post(const std::string& address, const std::string& body) const {
  static std::once_flag init;
  // Global setup must run once per process, even when several threads post at the same time.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Failed{"the HTTP client cannot start", std::nullopt};
  Reply reply;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string agent = "Quorvex/" + std::string(qv_base::kVersion);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "content-type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so a 3xx status ends as Failed.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay alive until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca = ca_file_ ? ca_file_->string() : std::string();
  if (ca_file_) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // Clears the default certificate directory so that only the given CA file counts.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle uses the header list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (rc != CURLE_OK) return Failed{error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)), std::nullopt};
  if (status >= 200 && status <= 299) {
    auto v = qv_json::parse(reply.body);
    // A 2xx reply that does not parse still counts as Accepted, with both counts 0.
    const qv_json::Value j = v ? *v : qv_json::Value(nullptr);
    return Accepted{count_of(j, "accepted"), count_of(j, "duplicates")};
  }
  if (status == 400 || status == 413) return Refused{static_cast<uint16_t>(status)};
  return Failed{"HTTP " + std::to_string(status),
                reply.retry_after ? parse_retry_after(*reply.retry_after) : std::nullopt};
}

}  // namespace qv_diagnostics::send
