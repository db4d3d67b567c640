/*
 * Signs a user in through the browser with OpenID Connect and PKCE and keeps the session usable,
 * behind a thin handle whose shared Inner does the work and is kept alive by the worker threads. A
 * sign-in goes from discovery over a loopback listener, the browser and the code exchange to a
 * checked id_token and profile; restore and refresh start from a saved refresh token instead. The
 * data in sh is guarded by mu, which is not held during HTTP or store calls. token_mu makes
 * refresh, restore and revocation run one at a time and is taken before mu.
 */
#include "qv_auth_client/client.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_auth_client/callback.hpp"
#include "qv_auth_client/jwt.hpp"
#include "qv_auth_client/pkce.hpp"
#include "qv_base/text.hpp"

namespace qv_auth_client {

namespace {

using namespace std::chrono_literals;
using Cancel = std::shared_ptr<std::atomic<bool>>;
template <class T>
using Res = std::expected<T, AuthError>;

constexpr const char* kScope = "openid profile email offline_access";
constexpr auto kBrowserWait = 300s;
constexpr uint64_t kMaxLifetime = 86400, kDefaultLifetime = 3600;
constexpr uint64_t kLeeway = 300;

struct Session {
  std::string access_token;
  UserInfo user;
  std::optional<std::string> refresh_token;
  Instant expires_at;
};

// "{word}: HTTP {status}", network for 429 and 500 up, else server-rejected.
AuthError status_error(const char* word, uint16_t status) {
  const AuthErrorCode code = (status == 429 || status >= 500) ? AuthErrorCode::Network : AuthErrorCode::ServerRejected;
  return {code, std::string(word) + ": HTTP " + std::to_string(status)};
}

// Fractions are cut off, so 3599.9 seconds count as 3599; with the test for at most 3599 in
// discovery(), the cached document serves for just under an hour.
int64_t age_seconds(Instant now, Instant then) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

// Returns false when the thread cannot be started, so the caller can report it. The catch does not
// cover the body: an exception leaving it on the new thread ends the process. Linux takes thread
// names of at most 15 characters, which qv-auth-restore just fills.
bool start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread t([n = std::string(name), body = std::move(body)] {
      pthread_setname_np(pthread_self(), n.c_str());
      body();
    });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

struct AuthClient::Inner : std::enable_shared_from_this<AuthClient::Inner> {
  std::string issuer;
  std::string client_id;
  Http http;
  std::shared_ptr<TokenStore> store;
  std::shared_ptr<BrowserOpener> browser;
  std::shared_ptr<const Clock> clock;
  ThreadStarter start_thread;

  struct Shared {
    std::optional<Session> session;
    std::optional<std::pair<Instant, Discovery>> discovery_cache;
    std::optional<std::pair<Instant, jwt::Jwks>> jwks_cache;
    AuthState state = state::SignedOut{};
    uint64_t generation = 1;
    uint64_t polled_generation = 0;
    // Set while a sign-in attempt may still change the state. Taking it out is what makes a late
    // result from the worker be dropped, with sign_in_attempt telling an old attempt from a newer
    // one.
    Cancel sign_in_cancel;
    uint64_t sign_in_attempt = 0;
    uint64_t attempts = 0;
    std::optional<AuthErrorCode> storage_warning;
    uint64_t session_serial = 0;  // raised whenever `session` is replaced or dropped
  };
  mutable std::mutex mu;
  Shared sh;
  std::mutex callback_mu;
  std::shared_ptr<std::function<void()>> change_callback;
  std::mutex token_mu;

  Inner(std::string iss, std::string cid, HttpOptions http_options, std::shared_ptr<TokenStore> s,
        std::shared_ptr<BrowserOpener> b, std::shared_ptr<const Clock> c, ThreadStarter st)
      : issuer(std::move(iss)),
        client_id(std::move(cid)),
        http(std::move(http_options)),
        store(std::move(s)),
        browser(std::move(b)),
        clock(std::move(c)),
        start_thread(std::move(st)) {}

  // --- state -------------------------------------------------------------------

  void notify() {
    // Must be called with mu free, since the callback may read the state. The callback runs on the
    // thread that made the change, which in refresh and restore still holds token_mu, so it must
    // not start another token refresh itself.
    std::shared_ptr<std::function<void()>> cb;
    {
      std::lock_guard lock(callback_mu);
      cb = change_callback;
    }
    if (cb && *cb) (*cb)();
  }

  AuthState resting_state_locked() const {
    if (sh.session) return state::SignedIn{sh.session->user};
    return state::SignedOut{};
  }

  void set_state(AuthState s) {
    {
      std::lock_guard lock(mu);
      sh.state = std::move(s);
      ++sh.generation;
    }
    notify();
  }

  // Test and change happen under one lock, so an attempt that was cancelled or replaced cannot
  // overwrite the state of whatever followed it.
  bool set_state_if_current(uint64_t attempt, AuthState s) {
    {
      std::lock_guard lock(mu);
      if (!sh.sign_in_cancel || sh.sign_in_attempt != attempt) return false;
      sh.state = std::move(s);
      ++sh.generation;
    }
    notify();
    return true;
  }

  void set_state_resting() {
    {
      std::lock_guard lock(mu);
      sh.state = resting_state_locked();
      ++sh.generation;
    }
    notify();
  }

  // Takes out and sets the cancel flag of a sign-in under way (lock held).
  void cancel_attempt_locked() {
    if (sh.sign_in_cancel) {
      sh.sign_in_cancel->store(true);
      sh.sign_in_cancel.reset();
    }
  }

  // --- shared steps ------------------------------------------------------------

  Res<Discovery> discovery() {
    {
      std::lock_guard lock(mu);
      if (sh.discovery_cache && age_seconds(clock->mono(), sh.discovery_cache->first) <= 3599)
        return sh.discovery_cache->second;
    }
    auto r = http.get(issuer + "/.well-known/openid-configuration", std::nullopt);
    if (!r) {
      AuthError e = r.error();
      if (e.code != AuthErrorCode::Network && e.code != AuthErrorCode::Timeout) e.code = AuthErrorCode::DiscoveryFailed;
      return std::unexpected(e);
    }
    if (r->status != 200)
      return std::unexpected(AuthError(AuthErrorCode::DiscoveryFailed, "discovery: HTTP " + std::to_string(r->status)));
    auto d = Discovery::parse(r->body, issuer);
    if (!d) return std::unexpected(d.error());
    std::lock_guard lock(mu);
    sh.discovery_cache = std::make_pair(clock->mono(), *d);
    return d;
  }

  // invalid_grant gets its own code because refresh_locked then drops the session and the stored
  // token, while other failures leave both in place.
  Res<TokenResponse> token_request(const std::string& endpoint, const Form& fields) {
    auto r = http.post_form(endpoint, fields);
    if (!r) return std::unexpected(r.error());
    if (r->status == 200) return r->json<TokenResponse>();
    if (r->oauth_error() == "invalid_grant") return std::unexpected(AuthError(AuthErrorCode::InvalidGrant, "invalid_grant"));
    return std::unexpected(status_error("token", r->status));
  }

  Res<UserInfo> fetch_me(const std::string& access_token) {
    auto r = http.get(issuer + "/api/v1/me", access_token);
    if (!r) return std::unexpected(r.error());
    if (r->status != 200) return std::unexpected(status_error("me", r->status));
    auto u = r->json<UserInfo>();
    if (!u) return u;
    if (u->sub.empty()) return std::unexpected(AuthError(AuthErrorCode::ServerRejected, "me: no sub"));
    return u;
  }

  // Counts from the moment of the call: 100000 seconds are cut to 86400, an absent value counts as
  // 3600, and 0 gives a token that is expired at once.
  Instant expiry(const TokenResponse& t) const {
    const uint64_t secs = t.expires_in ? std::min(*t.expires_in, kMaxLifetime) : kDefaultLifetime;
    return clock->mono() + std::chrono::seconds(secs);
  }

  Res<jwt::IdClaims> verify_id_token(const std::string& jwks_uri, const std::string& token,
                                     const std::optional<std::string>& nonce) {
    auto to_auth = [](jwt::JwtError e) {
      // Clock faults are kept apart from a bad token because refresh and restore call wipe only
      // for TokenInvalid.
      const bool clock_fault = e == jwt::JwtError::Expired || e == jwt::JwtError::IssuedInFuture;
      return AuthError(clock_fault ? AuthErrorCode::Clock : AuthErrorCode::TokenInvalid, std::string(jwt::to_string(e)));
    };
    auto kid = jwt::peek_kid(token);
    if (!kid) return std::unexpected(to_auth(kid.error()));
    std::optional<jwt::Jwks> keys;
    {
      std::lock_guard lock(mu);
      if (sh.jwks_cache) {
        // The kid is read before the signature is checked and only decides whether the cached keys
        // will do. At an age of 100 seconds a known kid uses them and an unknown one causes a
        // fetch, so new server keys are picked up; under 10 seconds even an unknown kid uses them,
        // which limits how often such tokens cause a request.
        const int64_t age = age_seconds(clock->mono(), sh.jwks_cache->first);
        const bool known = !*kid || sh.jwks_cache->second.contains(**kid);
        if (age < 10 || (age < 3600 && known)) keys = sh.jwks_cache->second;
      }
    }
    if (!keys) {
      auto r = http.get(jwks_uri, std::nullopt);
      if (!r) return std::unexpected(r.error());
      if (r->status != 200) return std::unexpected(status_error("jwks", r->status));
      auto parsed = qv_json::from_text<jwt::Jwks>(r->body);
      if (!parsed)
        return std::unexpected(AuthError(AuthErrorCode::DiscoveryFailed,
                                         "jwks: " + std::string(jwt::to_string(jwt::JwtError::Malformed))));
      {
        std::lock_guard lock(mu);
        sh.jwks_cache = std::make_pair(clock->mono(), *parsed);
      }
      keys = std::move(*parsed);
    }
    jwt::ExpectedClaims ex{issuer, client_id, nonce, clock->unix_seconds(), kLeeway};
    auto c = jwt::verify_id_token(token, *keys, ex);
    if (!c) return std::unexpected(to_auth(c.error()));
    return std::move(*c);
  }

  // Builds a session only when the id_token passes its checks and /me names the same sub, so that
  // the profile belongs to the user who signed in. refresh_token stays empty when the response had
  // none. nonce is absent on restore, where no authorization request was made.
  Res<Session> establish(const std::string& jwks_uri, const TokenResponse& t, const std::optional<std::string>& nonce) {
    if (!t.id_token) return std::unexpected(AuthError(AuthErrorCode::TokenInvalid, "no id_token"));
    auto claims = verify_id_token(jwks_uri, *t.id_token, nonce);
    if (!claims) return std::unexpected(claims.error());
    auto me = fetch_me(t.access_token);
    if (!me) return std::unexpected(me.error());
    if (me->sub != claims->sub)
      return std::unexpected(AuthError(AuthErrorCode::TokenInvalid, "sub of id_token and /me differ"));
    return Session{t.access_token, std::move(*me), t.refresh_token, expiry(t)};
  }

  // --- sign-in -----------------------------------------------------------------

  void finish_sign_in(uint64_t attempt, Res<Session> result) {
    std::optional<std::string> to_store;
    std::optional<UserInfo> user;
    uint64_t serial = 0;
    {
      std::lock_guard lock(mu);
      // A cancelled or replaced attempt ends here and its tokens are discarded. Otherwise the flag
      // is taken out, which closes the attempt, so a later cancel finds nothing to stop.
      if (!sh.sign_in_cancel || sh.sign_in_attempt != attempt) return;
      sh.sign_in_cancel.reset();
      if (result) {
        to_store = result->refresh_token;
        user = result->user;
        sh.session = std::move(*result);
        serial = ++sh.session_serial;
        if (!to_store) sh.state = state::SignedIn{*user};
      } else if (result.error().code == AuthErrorCode::Cancelled) {
        sh.state = resting_state_locked();
      } else {
        sh.state = state::Error{result.error()};
      }
      if (!to_store) ++sh.generation;
    }
    if (to_store) {
      // SignedIn is shown once the storage warning is settled, so whoever
      // sees the state also sees the warning; unless the session was
      // replaced or dropped meanwhile, whose own state then stands.
      persist_refresh_token(*to_store);
      std::lock_guard lock(mu);
      if (sh.session_serial != serial) return;
      sh.state = state::SignedIn{*user};
      ++sh.generation;
    }
    notify();
  }

  void run_sign_in(uint64_t attempt, const Cancel& cancel, Lang lang) {
    auto fail = [&](AuthError e) { finish_sign_in(attempt, std::unexpected(std::move(e))); };
    auto d = discovery();
    if (!d) return fail(d.error());
    auto listener = Listener::open_loopback();
    if (!listener) return fail(listener.error());
    // Needs the bound port, so the listener comes first; the same string must go into the
    // authorization address and the token request, as OAuth compares the two.
    const std::string redirect = redirect_uri(listener->port());
    auto pkce = Pkce::generate();
    if (!pkce) return fail(pkce.error());
    auto st = random_token(32);
    if (!st) return fail(st.error());
    auto nonce = random_token(32);
    if (!nonce) return fail(nonce.error());
    auto url = authorize_url(d->authorization_endpoint, client_id, redirect, kScope, *st, *nonce, pkce->challenge, lang);
    if (!url) return fail(url.error());
    // The address is published in the Waiting state before the browser is started, and a failure
    // to open it is ignored: the wait goes on and the address can still be opened by hand.
    if (!set_state_if_current(attempt, state::Waiting{*url})) return fail(AuthError(AuthErrorCode::Cancelled));
    (void)browser->open(*url);
    const Instant deadline = clock->mono() + kBrowserWait;
    auto cb = wait_for_callback(*listener, lang, *st, issuer, *cancel, deadline, *clock);
    listener->close();
    if (!cb) return fail(cb.error());
    if (!set_state_if_current(attempt, state::Working{})) return fail(AuthError(AuthErrorCode::Cancelled));
    auto t = token_request(d->token_endpoint, {{"grant_type", "authorization_code"},
                                               {"client_id", client_id},
                                               {"code", cb->code},
                                               {"code_verifier", pkce->verifier},
                                               {"redirect_uri", redirect}});
    if (!t) return fail(t.error());
    if (cancel->load()) return fail(AuthError(AuthErrorCode::Cancelled));
    finish_sign_in(attempt, establish(d->jwks_uri, *t, *nonce));
  }

  // --- restore, refresh, sign-out ----------------------------------------------

  std::optional<std::string> fresh_access_token(int64_t margin_s) {
    std::lock_guard lock(mu);
    if (!sh.session) return std::nullopt;
    // With 45 seconds left, a margin of 60 gives nothing and a margin of 0 gives the token; at the
    // exact moment of expiry both give nothing.
    if (clock->mono() + std::chrono::seconds(margin_s) < sh.session->expires_at) return sh.session->access_token;
    return std::nullopt;
  }

  // A failed save is no error for the caller: the session goes on from memory and only the warning
  // is set, which a later successful save clears.
  void persist_refresh_token(const std::string& token) {
    auto r = store->save(issuer, token);
    std::lock_guard lock(mu);
    if (r)
      sh.storage_warning.reset();
    else
      sh.storage_warning = AuthErrorCode::StorageUnavailable;
  }

  std::optional<std::string> take_session() {
    std::optional<std::string> rt;
    {
      std::lock_guard lock(mu);
      if (sh.session) rt = std::move(sh.session->refresh_token);
      sh.session.reset();
      ++sh.session_serial;
      cancel_attempt_locked();
    }
    set_state(state::SignedOut{});
    return rt;
  }

  // Touches neither the shown state nor the store; callers have to follow it with both.
  void clear_local() {
    std::lock_guard lock(mu);
    sh.session.reset();
    ++sh.session_serial;
    cancel_attempt_locked();
  }

  AuthError wipe(AuthError e) {
    clear_local();
    (void)store->delete_(issuer);
    set_state(state::Error{e});
    return e;
  }

  // The lock meant is token_mu, which the caller must hold; mu must be free. A server may replace
  // the refresh token on each use, so two requests with the same one could spoil each other. On
  // success the token to use next is in the store, or the storage warning is set.
  Res<TokenResponse> refresh_locked(const std::string& token_endpoint) {
    std::optional<std::string> rt;
    bool warned = false;
    {
      std::lock_guard lock(mu);
      if (sh.session) rt = sh.session->refresh_token;
      warned = sh.storage_warning.has_value();
    }
    // The store wins over memory unless a warning is set, since after a failed save memory holds
    // the newer token. If the store is empty or unreadable, the token in memory is used; with none
    // there either, the result is NotSignedIn or the store's error.
    if (!rt || !warned) {
      auto stored = store->load(issuer);
      if (stored && *stored) {
        rt = **stored;
      } else if (stored) {
        if (!rt) return std::unexpected(AuthError(AuthErrorCode::NotSignedIn));
      } else if (!rt) {
        return std::unexpected(stored.error());
      }
    }
    auto t = token_request(token_endpoint, {{"grant_type", "refresh_token"}, {"client_id", client_id}, {"refresh_token", *rt}});
    if (!t) {
      // The server no longer accepts the token, so session and store entry go. Other errors, such
      // as a network fault, leave both for a later try.
      if (t.error().code == AuthErrorCode::InvalidGrant) {
        clear_local();
        (void)store->delete_(issuer);
        set_state(state::SignedOut{});
      }
      return t;
    }
    const std::string next = t->refresh_token.value_or(*rt);
    {
      std::lock_guard lock(mu);
      if (sh.session) sh.session->refresh_token = next;
    }
    persist_refresh_token(next);
    return t;
  }

  Res<void> refresh(bool force) {
    std::lock_guard tl(token_mu);
    // Looked at again under token_mu: a thread that waited here may find the token already renewed
    // by the one before it and needs no request of its own.
    if (!force && fresh_access_token(60)) return {};
    std::string sub;
    {
      std::lock_guard lock(mu);
      if (!sh.session) return std::unexpected(AuthError(AuthErrorCode::NotSignedIn));
      sub = sh.session->user.sub;
    }
    auto d = discovery();
    if (!d) return std::unexpected(d.error());
    auto t = refresh_locked(d->token_endpoint);
    if (!t) return std::unexpected(t.error());
    if (t->id_token) {
      auto c = verify_id_token(d->jwks_uri, *t->id_token, std::nullopt);
      if (!c) {
        // A clock or network fault keeps the session with its old access token; the refresh token
        // has already been updated by refresh_locked.
        if (c.error().code == AuthErrorCode::TokenInvalid) return std::unexpected(wipe(c.error()));
        return std::unexpected(c.error());
      }
      if (c->sub != sub) return std::unexpected(wipe(AuthError(AuthErrorCode::TokenInvalid, "sub changed on refresh")));
    }
    std::optional<UserInfo> me;
    // The refresh does not depend on the profile: if /me fails or names another sub, the old user
    // stays and the call still succeeds.
    if (auto m = fetch_me(t->access_token); m && m->sub == sub) me = std::move(*m);
    bool changed = false;
    {
      std::lock_guard lock(mu);
      // sign_out drops the session without waiting for token_mu, so it may be gone after the
      // requests above.
      if (!sh.session) return std::unexpected(AuthError(AuthErrorCode::NotSignedIn));
      sh.session->access_token = t->access_token;
      sh.session->expires_at = expiry(*t);
      if (me && *me != sh.session->user) {
        sh.session->user = std::move(*me);
        changed = true;
      }
    }
    if (changed) set_state_resting();
    return {};
  }

  Res<void> restore() {
    std::lock_guard tl(token_mu);
    {
      std::unique_lock lock(mu);
      // A session may already exist from a sign-in that finished first; it is kept, and the state,
      // set to Working by the caller, goes back to SignedIn.
      if (sh.session) {
        lock.unlock();
        set_state_resting();
        return {};
      }
    }
    auto fail = [&](AuthError e) -> Res<void> {
      switch (e.code) {
        case AuthErrorCode::StorageUnavailable:
          {
            std::lock_guard lock(mu);
            sh.storage_warning = AuthErrorCode::StorageUnavailable;
          }
          set_state(state::SignedOut{});
          break;
        case AuthErrorCode::TokenInvalid: wipe(e); break;
        // refresh_locked has already cleared the session and shown SignedOut.
        case AuthErrorCode::InvalidGrant: break;
        default: set_state(state::Error{e}); break;
      }
      return std::unexpected(std::move(e));
    };
    auto stored = store->load(issuer);
    if (!stored) return fail(stored.error());
    if (!*stored) {
      set_state(state::SignedOut{});
      return {};
    }
    auto d = discovery();
    if (!d) return fail(d.error());
    auto t = refresh_locked(d->token_endpoint);
    if (!t) return fail(t.error());
    auto s = establish(d->jwks_uri, *t, std::nullopt);
    if (!s) return fail(s.error());
    // refresh_locked saved the token still in use, but the response may have had none, so it is
    // read back for the session.
    if (!s->refresh_token)
      if (auto again = store->load(issuer); again && *again) s->refresh_token = **again;
    UserInfo user = s->user;
    {
      std::lock_guard lock(mu);
      sh.session = std::move(*s);
      ++sh.session_serial;
    }
    set_state(state::SignedIn{std::move(user)});
    return {};
  }

  // Waits for a running refresh, whose new token is then read from the store and revoked too.
  // Memory and store may hold different tokens; equal ones are sent once. The store entry is
  // deleted even if the server cannot be reached, and the first server error is reported in
  // preference to the result of the delete.
  Res<void> revoke_and_forget(const std::optional<std::string>& token) {
    std::lock_guard tl(token_mu);
    std::vector<std::string> list;
    if (auto stored = store->load(issuer); stored && *stored) list.push_back(**stored);
    if (token && (list.empty() || list[0] != *token)) list.push_back(*token);
    std::optional<AuthError> first;
    if (!list.empty()) {
      auto d = discovery();
      if (!d) {
        first = d.error();
      } else {
        for (const auto& t : list) {
          auto r = http.post_form(d->revocation_endpoint, {{"client_id", client_id}, {"token", t}});
          std::optional<AuthError> e;
          if (!r)
            e = r.error();
          else if (r->status != 200)
            e = status_error("revoke", r->status);
          if (e && !first) first = std::move(e);
        }
      }
    }
    auto del = store->delete_(issuer);
    if (first) return std::unexpected(*first);
    return del;
  }
};

// --- the handle ------------------------------------------------------------------

std::expected<AuthClient, AuthError> AuthClient::with_parts(std::string_view issuer, std::string client_id,
                                                            std::shared_ptr<TokenStore> store,
                                                            std::shared_ptr<BrowserOpener> browser,
                                                            ClientOptions options) {
  auto iss = normalize_issuer(issuer);
  if (!iss) return std::unexpected(iss.error());
  if (!options.clock) options.clock = system_clock();
  if (!options.start_thread) options.start_thread = start_named_thread;
  return AuthClient(std::make_shared<Inner>(std::move(*iss), std::move(client_id), std::move(options.http),
                                            std::move(store), std::move(browser), std::move(options.clock),
                                            std::move(options.start_thread)));
}

std::expected<AuthClient, AuthError> AuthClient::create(std::string_view issuer, std::string client_id) {
  return with_parts(issuer, std::move(client_id), std::make_shared<KeyringTokenStore>(),
                    std::make_shared<SystemBrowser>());
}

void AuthClient::try_restore() const {
  inner_->set_state(state::Working{});
  auto in = inner_;
  if (!in->start_thread("qv-auth-restore", [in] { (void)in->restore(); }))
    in->set_state(state::Error{AuthError(AuthErrorCode::Internal)});
}

AuthState AuthClient::restore_blocking() const {
  inner_->set_state(state::Working{});
  (void)inner_->restore();
  return state();
}

// A new attempt cancels the one before it. Flag and number are set under one lock before the
// worker starts, because the worker's state changes are accepted only if they match.
void AuthClient::begin_sign_in(Lang lang) const {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  uint64_t attempt = 0;
  {
    std::lock_guard lock(inner_->mu);
    inner_->cancel_attempt_locked();
    attempt = ++inner_->sh.attempts;
    inner_->sh.sign_in_cancel = cancel;
    inner_->sh.sign_in_attempt = attempt;
  }
  inner_->set_state(state::Working{});
  auto in = inner_;
  if (!in->start_thread("qv-auth-signin", [in, attempt, cancel, lang] { in->run_sign_in(attempt, cancel, lang); }))
    in->finish_sign_in(attempt, std::unexpected(AuthError(AuthErrorCode::Internal, "cannot start thread")));
}

void AuthClient::cancel_sign_in() const {
  {
    std::lock_guard lock(inner_->mu);
    if (!inner_->sh.sign_in_cancel) return;
    inner_->cancel_attempt_locked();
  }
  // Goes back to SignedIn if an earlier session exists, else to SignedOut.
  inner_->set_state_resting();
}

// The user is signed out locally at once; revocation and deletion of the stored token follow on
// the worker, and their errors are not reported.
void AuthClient::sign_out() const {
  auto token = inner_->take_session();
  auto in = inner_;
  if (!in->start_thread("qv-auth-signout", [in, token] { (void)in->revoke_and_forget(token); })) {
    // Without the worker the stored entry must still go, or the next start
    // would sign the user in again.
    std::lock_guard tl(in->token_mu);
    (void)in->store->delete_(in->issuer);
  }
}

std::expected<void, AuthError> AuthClient::sign_out_blocking() const {
  auto token = inner_->take_session();
  return inner_->revoke_and_forget(token);
}

// Gives only the latest state: three changes between two polls yield one result. Callers share
// polled_generation, so a second poller would miss what the first has taken.
std::optional<AuthState> AuthClient::poll() const {
  std::lock_guard lock(inner_->mu);
  if (inner_->sh.generation == inner_->sh.polled_generation) return std::nullopt;
  inner_->sh.polled_generation = inner_->sh.generation;
  return inner_->sh.state;
}

AuthState AuthClient::state() const {
  std::lock_guard lock(inner_->mu);
  return inner_->sh.state;
}

std::optional<UserInfo> AuthClient::user() const {
  std::lock_guard lock(inner_->mu);
  if (!inner_->sh.session) return std::nullopt;
  return inner_->sh.session->user;
}

std::optional<std::string> AuthClient::access_token() const { return inner_->fresh_access_token(0); }

std::expected<std::string, AuthError> AuthClient::ensure_access_token() const {
  // Refreshes when a minute or less is left, then accepts whatever is still valid: tokens issued
  // for 30 seconds would fail a second test with 60.
  if (auto t = inner_->fresh_access_token(60)) return *t;
  if (auto r = inner_->refresh(false); !r) return std::unexpected(r.error());
  if (auto t = inner_->fresh_access_token(0)) return *t;
  return std::unexpected(AuthError(AuthErrorCode::NotSignedIn));
}

std::expected<void, AuthError> AuthClient::refresh_now() const { return inner_->refresh(true); }

std::optional<AuthErrorCode> AuthClient::storage_warning() const {
  std::lock_guard lock(inner_->mu);
  return inner_->sh.storage_warning;
}

void AuthClient::on_change(std::function<void()> callback) const {
  auto cb = std::make_shared<std::function<void()>>(std::move(callback));
  std::lock_guard lock(inner_->callback_mu);
  inner_->change_callback = std::move(cb);
}

const std::string& AuthClient::issuer() const { return inner_->issuer; }

std::string AuthClient::debug() const {
  return "AuthClient { issuer: " + qv_base::quoted(inner_->issuer) + ", client_id: " + qv_base::quoted(inner_->client_id) +
         ", .. }";
}

}  // namespace qv_auth_client
