/*
 * Keeps objects in an S3-compatible bucket through signed HTTP requests. ObjectStoreSettingsFrom
 * reads the settings and NewClient puts an ObjectClient built from them behind the Client
 * interface. Its writing and deleting methods build a request with base, which adds the payload
 * hash, and SendSigned lets libcurl sign and perform it. SendSigned reports only transport
 * failures; judging the HTTP status is left to send, or to Create, which must tell a taken key
 * from other refusals.
 */
#include "modules/storage/s3.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "core/values/crypto.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::storage {

namespace {

// Global libcurl setup has to finish before any handle is used; call_once makes threads that race
// on their first request wait for it.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls this once per received piece, so it appends. Returning anything but the full byte
// count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Content-MD5 carries the Base64 of the raw digest bytes, not of their hex text; len cuts the
// oversized buffer down to the 16 bytes MD5 yields.
std::string md5Base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// The text of <tag> in an S3 error document, empty when absent.
std::string xmlText(std::string_view doc, std::string_view tag) {
  // A plain text search: the first exact <tag> wins, a tag with attributes is not found, and
  // entities stay undecoded.
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t a = doc.find(open);
  if (a == std::string_view::npos) return "";
  a += open.size();
  size_t b = doc.find(close, a);
  if (b == std::string_view::npos) return "";
  return std::string(doc.substr(a, b - a));
}

// A 403 whose body has code AccessDenied and message "Access Denied" gives "status 403
// AccessDenied: Access Denied"; a body without these tags leaves just "status 403".
Error statusError(const SignedResponse& r) {
  std::string text = "status " + std::to_string(r.status);
  if (auto code = xmlText(r.body, "Code"); !code.empty()) text += " " + code;
  if (auto msg = xmlText(r.body, "Message"); !msg.empty()) text += ": " + msg;
  return Error(ErrorKind::kInternal, text);
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

class ObjectClient final : public Client {
 public:
  explicit ObjectClient(ObjectStoreSettings s) : s_(std::move(s)) {
    // Both addresses are later joined to a path with "/", so a trailing slash kept here would
    // double it and name a different path.
    s_.public_url = trimSlashes(s_.public_url);
    s_.endpoint = trimSlashes(s_.endpoint.empty()
                                  ? "https://" + s_.account_id + ".r2.cloudflarestorage.com"
                                  : s_.endpoint);
  }

  Status Upload(std::string_view key, std::string_view content_type,
                std::string_view data) override {
    SignedRequest req = base("PUT", ObjectAddress(s_.endpoint, s_.bucket, key), data);
    req.headers.push_back("Content-Type: " + std::string(content_type));
    auto r = send(req);
    if (!r) return Fail(r.error().Wrap("r2 upload " + std::string(key)));
    return Ok();
  }

  // A conditional PUT: the store refuses it (412, or 409 while another such PUT is under way)
  // when the key is taken.
  Status Create(std::string_view key, std::string_view content_type,
                std::string_view data) override {
    SignedRequest req = base("PUT", ObjectAddress(s_.endpoint, s_.bucket, key), data);
    req.headers.push_back("Content-Type: " + std::string(content_type));
    req.headers.push_back("If-None-Match: *");
    // Calls SendSigned directly because send would turn 412 and 409 into a general kInternal
    // error, and the caller could no longer recognise a taken key.
    auto r = SendSigned(req);
    // A transport failure such as a timeout does not prove that nothing was stored, so repeating
    // the call may answer kConflict for the caller's own object.
    if (!r) return Fail(r.error().Wrap("r2 upload " + std::string(key)));
    if (r->status == 412 || r->status == 409) {
      return Fail(Error(ErrorKind::kConflict, std::string(kObjectExists))
                      .Wrap("r2 upload " + std::string(key)));
    }
    if (r->status < 200 || r->status >= 300) {
      return Fail(statusError(*r).Wrap("r2 upload " + std::string(key)));
    }
    return Ok();
  }

  Status Delete(std::string_view key) override {
    return send(base("DELETE", ObjectAddress(s_.endpoint, s_.bucket, key), {}));
  }

  bool IsLocal() const override { return false; }

  std::string ObjectURL(std::string_view key) const override {
    if (s_.public_url.empty()) return "";
    return s_.public_url + "/" + std::string(key);
  }

  Result<int64_t> PurgeLocal(std::string_view, std::chrono::seconds) override {
    return int64_t{0};
  }

  Status SetupNICLifecycle() override {
    // The filter matches by plain string prefix, so the added "/" keeps the rule off keys such as
    // "nic-photos-old/a.jpg". The 90 days repeat kNICPhotoMaxAge (90 * 24 * 3600 seconds); change
    // both together. This PUT replaces the bucket's whole lifecycle configuration, including rules
    // set by other means.
    std::string doc =
        LifecycleXml("nic-photos-90day-expiry", std::string(kNICPhotoPrefix) + "/", 90);
    // S3 signs a value-less parameter as "lifecycle=", so the request names it that way too:
    // the signature then covers the same canonical query the store computes.
    SignedRequest req = base("PUT", s_.endpoint + "/" + s_.bucket + "?lifecycle=", doc);
    req.headers.push_back("Content-Type: application/xml");
    // The digest must cover exactly the bytes sent as the body, so doc may not change between here
    // and the base call above.
    req.headers.push_back("Content-MD5: " + md5Base64(doc));
    auto r = send(req);
    if (!r) return Fail(r.error().Wrap("set NIC lifecycle policy"));
    return Ok();
  }

 private:
  // Hash and body come from the same bytes; altering req.body afterwards would make the server
  // refuse the request. Callers may still append headers, since signing happens only in
  // SendSigned.
  SignedRequest base(std::string method, std::string url, std::string_view body) const {
    SignedRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.region = s_.region;
    req.access_key_id = s_.access_key_id;
    req.secret_access_key = s_.secret_access_key;
    req.body = std::string(body);
    req.headers.push_back("x-amz-content-sha256: " + Sha256Hex(body));
    return req;
  }

  Status send(const SignedRequest& req) {
    auto r = SendSigned(req);
    if (!r) return Fail(r.error());
    if (r->status < 200 || r->status >= 300) return Fail(statusError(*r));
    return Ok();
  }

  ObjectStoreSettings s_;
};

}  // namespace

Result<SignedResponse> SendSigned(const SignedRequest& req) {
  initCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail(ErrorKind::kInternal, "curl init failed");
  CURL* h = curl.get();
  curl_slist* list = nullptr;
  for (const auto& line : req.headers) list = curl_slist_append(list, line.c_str());
  // Every header in this list is signed, even an empty one that only tells curl to leave a
  // header out ("Expect:"), so such lines must never be added here.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);

  // For region "auto" and the default service this gives "aws:amz:auto:s3", from which libcurl
  // derives the signing scope.
  std::string sigv4 = "aws:amz:" + req.region + ":" + req.service;
  SignedResponse out;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Sets the method word explicitly, because POSTFIELDS below would otherwise turn a PUT into a
  // POST.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, req.access_key_id.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, req.secret_access_key.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "PUT" || req.method == "POST") {
    // libcurl keeps only this pointer, so req must outlive the perform call. The explicit size
    // lets binary data with NUL bytes through whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method == "HEAD") {
    // Without this, curl would wait for the body that a HEAD response announces but never carries.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  // Limits the whole transfer, connecting included, to 300 seconds, so a large upload on a slow
  // link fails once that time is up.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 300L);
  // Requests to a server on this machine bypass any proxy set in the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return Fail(ErrorKind::kUnavailable, curl_easy_strerror(rc));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

std::string ObjectAddress(std::string_view endpoint, std::string_view bucket,
                          std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(endpoint) + "/" + std::string(bucket) + "/";
  // The unsigned type matters: a byte of 0x80 or more in a signed char would give a negative index
  // into kHex. A space (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char ch : key) {
    bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/';
    if (keep) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// The values are inserted without XML escaping, so rule_id and prefix must not contain characters
// such as "&" or "<".
std::string LifecycleXml(std::string_view rule_id, std::string_view prefix, int days) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Rule><ID>" +
         std::string(rule_id) + "</ID><Filter><Prefix>" + std::string(prefix) +
         "</Prefix></Filter><Status>Enabled</Status><Expiration><Days>" +
         std::to_string(days) + "</Days></Expiration></Rule></LifecycleConfiguration>";
}

Result<ObjectStoreSettings> ObjectStoreSettingsFrom(
    const std::function<std::string(const char*)>& env) {
  ObjectStoreSettings s;
  s.account_id = env("R2_ACCOUNT_ID");
  s.access_key_id = env("R2_ACCESS_KEY_ID");
  s.secret_access_key = env("R2_SECRET_ACCESS_KEY");
  s.bucket = env("R2_BUCKET");
  s.public_url = env("R2_PUBLIC_URL");
  s.endpoint = env("R2_ENDPOINT");
  // Holds pointers into s, so the loop can recognise the account id by address. Table order
  // decides which missing name is reported, as the loop stops at the first.
  const std::pair<const char*, const std::string*> required[] = {
      {"R2_ACCOUNT_ID", &s.account_id},
      {"R2_ACCESS_KEY_ID", &s.access_key_id},
      {"R2_SECRET_ACCESS_KEY", &s.secret_access_key},
      {"R2_BUCKET", &s.bucket}};
  for (const auto& [name, value] : required) {
    // An own endpoint needs no account id.
    if (value == &s.account_id && !s.endpoint.empty()) continue;
    if (value->empty()) return Fail(ErrorKind::kInvalidInput, std::string("missing ") + name);
  }
  return s;
}

// R2_PUBLIC_URL alone does not count. A partial set does answer true, although
// ObjectStoreSettingsFrom then fails on it with the missing name.
bool ObjectStoreConfigured(const std::function<std::string(const char*)>& env) {
  for (const char* name : {"R2_ACCOUNT_ID", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY",
                           "R2_BUCKET", "R2_ENDPOINT"}) {
    if (!env(name).empty()) return true;
  }
  return false;
}

// Sends nothing, so wrong credentials or an unreachable endpoint show up only at the first
// request.
Result<std::shared_ptr<Client>> NewClient(const ObjectStoreSettings& settings) {
  if (settings.bucket.empty()) return Fail(ErrorKind::kInvalidInput, "load AWS config: no bucket");
  return std::shared_ptr<Client>(std::make_shared<ObjectClient>(settings));
}

}  // namespace dorvex::storage
