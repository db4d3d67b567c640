/*
 * Sends GET and form POST requests through libcurl and returns the status and body, or an
 * AuthError. Both public calls end in send, which builds a fresh curl handle per request, collects
 * the body through on_data and maps failures with map_err. An HTTP error status is not a failure
 * here: the caller gets a Reply and can read it with oauth_error.
 */
#include "qv_auth_client/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "qv_auth_client/url.hpp"
#include "qv_base/text.hpp"
#include "qv_base/version.hpp"

namespace qv_auth_client {

namespace {

// curl_global_init must run before handles are used; call_once keeps it to one run however many
// Http objects are made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string data;
  bool too_long = false;
};

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t len = size * n;
  // The limit is tested before appending, so data never grows past kMaxBodyBytes.
  if (b->data.size() + len > kMaxBodyBytes) {
    b->too_long = true;
    return 0;  // aborts the transfer
  }
  b->data.append(ptr, len);
  return len;
}

AuthError map_err(CURLcode code, const char* detail) {
  if (code == CURLE_OPERATION_TIMEDOUT) return {AuthErrorCode::Timeout, "request timed out"};
  // The error buffer stays empty for some failures; then curl's generic text is used.
  std::string text = (detail && *detail) ? detail : curl_easy_strerror(code);
  return {AuthErrorCode::Network, std::move(text)};
}

}  // namespace

Http::Http(HttpOptions options) : options_(std::move(options)) { global_init(); }

std::expected<Reply, AuthError> Http::get(const std::string& url, const std::optional<std::string>& bearer) const {
  return send(url, bearer, nullptr);
}

std::expected<Reply, AuthError> Http::post_form(const std::string& url, const Form& fields) const {
  return send(url, std::nullopt, &fields);
}

std::expected<Reply, AuthError> Http::send(const std::string& url, const std::optional<std::string>& bearer,
                                           const Form* form) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return std::unexpected(AuthError(AuthErrorCode::Network, "cannot create HTTP request"));
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Body body;
  const std::string agent = "Quorvex/" + std::string(qv_base::kVersion);
  const std::string payload = form ? form_encode_pairs(*form) : std::string();

  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::string auth;
  if (bearer) {
    auth = "Authorization: Bearer " + *bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (form) headers = curl_slist_append(headers, "content-type: application/x-www-form-urlencoded");
  // Frees the list at every return; curl keeps only the pointer, so the list must outlive the
  // transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a plain 3xx reply, so the bearer token or form is not sent on to
  // another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Keeps curl from using signals for timeouts, which matters in threaded programs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (form) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    // curl does not copy POSTFIELDS, so payload has to live until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because the abort in on_data also surfaces as a generic curl write error.
  if (body.too_long) return std::unexpected(AuthError(AuthErrorCode::Network, "reply body is larger than 1 MiB"));
  if (rc != CURLE_OK) return std::unexpected(map_err(rc, errbuf));
  if (!qv_base::valid_utf8(body.data))
    return std::unexpected(AuthError(AuthErrorCode::Network, "reply body is not valid UTF-8"));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Reply r;
  r.body = std::move(body.data);
  r.status = static_cast<uint16_t>(status);
  return r;
}

// A body that is not a JSON object with a string error member gives nullopt, so this may be called
// on any reply.
std::optional<std::string> Reply::oauth_error() const {
  auto v = qv_json::parse(body);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("error");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

AuthError Reply::json_error(const qv_json::JsonError& e) const {
  return {AuthErrorCode::ServerRejected, "bad JSON (HTTP " + std::to_string(status) + "): " + e.message()};
}

}  // namespace qv_auth_client
