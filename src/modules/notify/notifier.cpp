/*
 * Sends e-mail through an HTTP API and text messages through a gateway called by URL. TryEmail and
 * TrySMS first deal with an empty recipient and an unset channel, then build the request from the
 * configuration and hand it to one shared helper that makes a single blocking HTTP call. Transport
 * errors and refusals by the service both come back as a Status and are logged at one point in
 * each method. The void methods and the account messages are thin layers over these two. The
 * configuration is the only state a Service holds, and nothing is retried or queued.
 */
#include "modules/notify/notifier.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>
#include <string>

#include "core/log/logger.hpp"

namespace dorvex::notify {

namespace {

constexpr std::string_view kSmsPath = "/api/v1/message-via-url/create/url-campaign";
constexpr size_t kMaxReply = 64 * 1024;  // what is kept of a reply; the rest is dropped

// The casts matter: std::isspace is undefined for a negative char, which a non-ASCII byte can be.
// Text of nothing but whitespace comes back empty.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Removes every slash at the end, not just one, so that a base URL set with or without them can be
// joined to a path that starts with "/".
std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A quoted text for the log, with control characters escaped.
std::string quoted(std::string_view text) {
  // The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump() would
  // throw, and a bad subject would break the caller instead of being logged. A line break becomes
  // \n, so the entry stays on one line.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

// TLS everywhere, except plain http to this machine (local stand-ins in tests).
bool allowedUrl(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view host;
  if (rest.starts_with('[')) {
    size_t end = rest.find(']');
    if (end == std::string_view::npos) return false;
    host = rest.substr(1, end - 1);
  } else {
    host = rest.substr(0, rest.find_first_of(":/?#"));
  }
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

struct Reply {
  long status = 0;
  std::string body;
};

// The write callback of curl, which may run many times for one reply; out is the body string set
// as CURLOPT_WRITEDATA.
size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  size_t n = size * count;
  // With 65000 bytes held and 1000 arriving, 536 are appended and 464 dropped. The full 1000 must
  // still be returned, because curl takes a smaller number as a write failure and aborts the
  // transfer.
  if (body->size() < kMaxReply) body->append(data, std::min(n, kMaxReply - body->size()));
  return n;
}

// One request with the time limits of the configuration; no redirects, http(s) only.
// Errors name the step ("build request", "http"), never the URL (it may carry a key).
Result<Reply> request(const Config& config, const std::string& url, const std::string* post_body,
                      const std::vector<std::string>& headers) {
  static std::once_flag once;
  // Global setup has to finish before any handle is made; call_once makes threads that arrive
  // together wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!allowedUrl(url)) {
    return Fail(ErrorKind::kInvalidInput,
                "build request: only https is allowed, or plain http to this machine");
  }
  CURL* curl = curl_easy_init();
  if (!curl) return Fail(ErrorKind::kInternal, "build request: no HTTP client");
  // A null list is curl's empty list, so a call without headers needs no special case, either when
  // setting the option or when freeing.
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // allowedUrl has checked this URL only; a followed redirect could lead to one it would refuse.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which is needed when several threads send.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The cast is needed because curl reads a long from its variable arguments. The total limit
  // below includes connecting: with the defaults, a connection that takes 8 s leaves 12 s for the
  // rest.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(config.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl keeps the pointer and not a copy, so the list may be freed only after the transfer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (post_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is not copied either, so the caller's string must live until curl_easy_perform
    // returns. The explicit size keeps curl from measuring it with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Freed before the result is looked at, so that every return below leaves nothing behind.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc == CURLE_WRITE_ERROR) {
    return Fail(ErrorKind::kUnavailable, std::string("read response: ") + curl_easy_strerror(rc));
  }
  // Only transport failures end here. A 4xx or 5xx reply is CURLE_OK for curl, and the caller has
  // to judge the status itself.
  if (rc != CURLE_OK) {
    return Fail(ErrorKind::kUnavailable, std::string("http: ") + curl_easy_strerror(rc));
  }
  return reply;
}

}  // namespace

// The lookup is passed in, so a caller can supply values without touching the real environment.
// The two time limits are not read from it and keep their defaults.
Config ConfigFromEnv(const std::function<std::string(const char*)>& getenv) {
  Config c;
  auto set = [&](const char* name, std::string& field) {
    std::string v = getenv(name);
    if (!v.empty()) field = std::move(v);
  };
  set("RESEND_API_KEY", c.resend_api_key);
  set("RESEND_FROM_EMAIL", c.resend_from_email);
  set("RESEND_FROM_NAME", c.resend_from_name);
  set("RESEND_BASE_URL", c.resend_base_url);
  set("DIALOG_SMS_ESMSQK", c.sms_esmsqk);
  set("DIALOG_SMS_SOURCE_ADDRESS", c.sms_source_address);
  set("DIALOG_SMS_BASE_URL", c.sms_base_url);
  set("HOTEL_NAME", c.hotel_name);
  return c;
}

// Gives the bare address when the name is empty, and an empty string when there is no address.
std::string Sender(const Config& config) {
  if (config.resend_from_email.empty()) return {};
  if (config.resend_from_name.empty()) return config.resend_from_email;
  return config.resend_from_name + " <" + config.resend_from_email + ">";
}

// "077 000-0000" becomes "0770000000" and then "94770000000". The "+" is tested first and returns
// at once, so a zero right after it stays. Nothing checks that the rest are digits.
std::string NormalizePhone(std::string_view phone) {
  std::string out;
  for (char c : trim(phone)) {
    if (c != ' ' && c != '-') out += c;
  }
  if (out.starts_with('+')) return out.substr(1);
  if (out.starts_with('0')) return "94" + out.substr(1);
  return out;
}

// The match is exact, so the caller trims the reply first. The view returned points to a string
// literal and stays valid. Keep the array size equal to the number of entries: a spare slot would
// hold an empty code, which an empty reply would match.
std::string_view SmsReplyMeaning(std::string_view reply) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMeanings = {{
      {"2001", "error during campaign creation"},
      {"2002", "bad request"},
      {"2003", "empty number list"},
      {"2004", "empty message body"},
      {"2005", "invalid number list format"},
      {"2006", "account not enabled for GET requests (check access level)"},
      {"2007", "invalid esmsqk key"},
      {"2008", "insufficient wallet balance or package messages"},
      {"2009", "no valid numbers after mask filtering"},
      {"2010", "not eligible to consume packaging"},
      {"2011", "transactional error"},
  }};
  for (const auto& [code, meaning] : kMeanings) {
    if (code == reply) return meaning;
  }
  return "unknown error";
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: "&" (0x26) becomes "%26" and a two-byte UTF-8 letter becomes two escapes.
  // The unsigned type keeps c >> 4 within 0 to 15, as the index into kHex needs.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool Service::EmailConfigured() const {
  return !config_.resend_api_key.empty() && !config_.resend_from_email.empty();
}

// The source address has a default that ConfigFromEnv never blanks, so with a configuration from
// there the key alone decides.
bool Service::SmsConfigured() const {
  return !config_.sms_esmsqk.empty() && !config_.sms_source_address.empty();
}

Status Service::TryEmail(std::string_view to, std::string_view subject, std::string_view html) {
  if (to.empty()) return Ok();
  if (!EmailConfigured()) {
    log::Line("[notify] email not configured — skipping to=" + std::string(to) +
              " subject=" + quoted(subject));
    return Fail(ErrorKind::kUnavailable, "e-mail is not configured");
  }
  // The explicit array() keeps "to" a list even with its single recipient.
  nlohmann::json body = {{"from", Sender(config_)},
                         {"to", nlohmann::json::array({std::string(to)})},
                         {"subject", std::string(subject)},
                         {"html", std::string(html)}};
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = request(config_, withoutTrailingSlash(config_.resend_base_url) + "/emails", &text,
                       {"Authorization: Bearer " + config_.resend_api_key,
                        "Content-Type: application/json"});
  Status st = Ok();
  if (!reply) {
    // Takes over the error of request(), whose text names the step and not the URL.
    st = Fail(reply.error());
  } else if (reply->status >= 400) {
    st = Fail(ErrorKind::kUnavailable,
              "resend API returned status " + std::to_string(reply->status));
  }
  if (!st) log::Line("[notify] email error to=" + std::string(to) + ": " + st.error().message);
  return st;
}

Status Service::TrySMS(std::string_view phone, std::string_view text) {
  if (phone.empty()) return Ok();
  if (!SmsConfigured()) {
    log::Line("[notify] SMS not configured — skipping to=" + std::string(phone));
    return Fail(ErrorKind::kUnavailable, "SMS is not configured");
  }
  // The URL carries the account key and the message (perhaps a password): it is never logged.
  std::string url = withoutTrailingSlash(config_.sms_base_url) + std::string(kSmsPath) +
                    "?esmsqk=" + QueryEscape(config_.sms_esmsqk) +
                    "&list=" + QueryEscape(NormalizePhone(phone)) +
                    "&source_address=" + QueryEscape(config_.sms_source_address) +
                    "&message=" + QueryEscape(text);
  // No body means a GET; everything the gateway needs is in the query.
  auto reply = request(config_, url, nullptr, {});
  Status st = Ok();
  if (!reply) {
    st = Fail(reply.error());
  } else if (std::string body = trim(reply->body); body != "1") {
    // Only a reply code is shown; any other reply is not echoed into the log.
    bool code = !body.empty() && body.size() <= 8 &&
                std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isdigit(c); });
    // "2007" gives "dialog eSMS error 2007: invalid esmsqk key", while an HTML page gives "(reply
    // not shown)" and "unknown error".
    st = Fail(ErrorKind::kUnavailable, "dialog eSMS error " + (code ? body : "(reply not shown)") +
                                           ": " + std::string(SmsReplyMeaning(body)));
  }
  if (!st) log::Line("[notify] SMS error to=" + std::string(phone) + ": " + st.error().message);
  return st;
}

void Service::Email(std::string_view to, std::string_view subject, std::string_view html) {
  (void)TryEmail(to, subject, html);
}

void Service::SMS(std::string_view phone, std::string_view text) { (void)TrySMS(phone, text); }

// The two sends run one after the other on the caller's thread, and a failed e-mail does not hold
// back the SMS. With the default limits this can block for about 40 s.
void Service::Guest(std::string_view email, std::string_view phone, std::string_view subject,
                    std::string_view html, std::string_view sms) {
  Email(email, subject, html);
  SMS(phone, sms);
}

Status Service::SendTemporaryPassword(std::string_view email, std::string_view phone,
                                      std::string_view password) {
  Status mail = TryEmail(email, "Your Temporary Password",
                         TemporaryPasswordEmailHTML(config_.hotel_name, password));
  Status sms = TrySMS(phone, "Welcome to " + config_.hotel_name +
                                 "! Your temporary password is: " + std::string(password) +
                                 " — Please log in and change it immediately.");
  // Both channels have been tried by now. If both failed, the e-mail error is returned and the SMS
  // error is found only in the log.
  return mail ? sms : mail;
}

Status Service::SendPasswordResetToken(std::string_view email, std::string_view token) {
  return TryEmail(email, "Password Reset Request",
                  PasswordResetEmailHTML(config_.hotel_name, token));
}

}  // namespace dorvex::notify
