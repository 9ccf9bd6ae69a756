/*
 * Encrypts and decrypts a byte stream under a passphrase, one chunk at a time. scrypt turns the
 * passphrase and a salt into a wrap key that seals a random 16-byte file key, and HKDF turns the
 * file key into one key for the header MAC and another for the payload. The writer sends its
 * header from Start, gathers plaintext in Write and seals what is left in Close. The reader undoes
 * this: Open parses the header, unwraps the file key and checks the MAC before a reader exists,
 * then Read pulls chunks through next and fill. Both sides count chunks for the nonces, so chunks
 * open only in the order they were sealed.
 */
#include "modules/localbackup/age.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstring>

#include "core/values/crypto.hpp"

namespace dorvex::localbackup {

namespace {

constexpr std::string_view kIntro = "age-encryption.org/v1";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTag = 16;
// A full chunk takes 65536 + 16 = 65552 bytes in the encrypted stream.
constexpr std::size_t kEncChunk = kChunk + kTag;
constexpr std::size_t kMaxHeaderLine = 4096;

Error damaged(std::string detail) { return Error(kDamagedKind, std::move(detail)); }

// Wipes a secret before its memory is released.
struct Wiped {
  // Held by reference, so declare the wiper after the string it guards: locals are destroyed in
  // reverse order, and the string must still exist when the wipe runs.
  std::string& s;
  ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

// Runs extract and expand in one call and gives 32 bytes. The info text separates the results: one
// file key yields unrelated keys for "header" and "payload".
Result<std::string> hkdf(std::string_view ikm, std::string_view salt, std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return Fail(ErrorKind::kInternal, "hkdf unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so the fetched one is dropped here,
  // before the null check, and neither path leaks it.
  EVP_KDF_free(kdf);
  if (!ctx) return Fail(ErrorKind::kInternal, "hkdf unavailable");
  char digest[] = "SHA256";
  // Digest, key, salt, info and the end marker need five slots; without a salt four are used.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // The parameters only point at the caller's bytes, which must stay alive until EVP_KDF_derive
  // returns.
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  const_cast<char*>(ikm.data()), ikm.size());
  // An empty salt is HKDF's default (a block of zeros), which OpenSSL uses when none is set.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<char*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(32, '\0');
  int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return Fail(ErrorKind::kInternal, "hkdf failed");
  return out;
}

// Puts the counter big-endian in bytes 3 to 10 and the last-chunk flag in byte 11; bytes 0 to 2
// stay zero. Counter 258 with the flag set gives byte 9 = 1, byte 10 = 2, byte 11 = 1. As the flag
// is part of the nonce, a chunk sealed as a middle one does not open as the last, so a stream cut
// at a chunk border is noticed.
std::array<unsigned char, 12> streamNonce(uint64_t counter, bool last) {
  std::array<unsigned char, 12> n{};
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

// Gives the ciphertext with its 16-byte tag appended. The key must hold 32 bytes and the nonce 12,
// and one pair of them must never seal two different messages.
Result<std::string> sealBox(std::string_view key, const unsigned char* nonce, std::string_view in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Fail(ErrorKind::kInternal, "cipher unavailable");
  std::string out(in.size() + kTag, '\0');
  int len = 0, fin = 0;
  // The chain stops at the first step that fails, and the context is then freed in one place. The
  // tag exists only after the final step, so it is fetched last; an empty input yields the tag
  // alone.
  bool ok =
      EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
      (in.empty() ||
       EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTag, out.data() + in.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return Fail(ErrorKind::kInternal, "encryption failed");
  return out;
}

// Answers the plaintext, or an error of kind `on_fail` when the tag does not match.
Result<std::string> openBox(std::string_view key, const unsigned char* nonce, std::string_view in,
                         Error on_fail) {
  // Also keeps the unsigned subtraction below from wrapping round.
  if (in.size() < kTag) return Fail(std::move(on_fail));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Fail(ErrorKind::kInternal, "cipher unavailable");
  std::size_t n = in.size() - kTag;
  std::string out(n, '\0');
  int len = 0, fin = 0;
  // The expected tag is handed over before the final step, because that step does the comparison.
  // Until it succeeds, the output holds unverified bytes.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
      (n == 0 || EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                   reinterpret_cast<const unsigned char*>(in.data()),
                                   static_cast<int>(n)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTag,
                          const_cast<char*>(in.data() + n)) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    // Bytes decrypted under a failing tag never reach the caller and are wiped.
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(std::move(on_fail));
  }
  return out;
}

// The label goes in front of the salt, so scrypt sees both as one salt. log_n is an exponent that
// callers must bound first: 15 gives N = 32768 and a table of 128 * 8 * 32768 bytes, or 32 MiB.
Result<std::string> scryptKey(std::string_view passphrase, std::string_view salt, int log_n) {
  std::string s = std::string(kScryptLabel) + std::string(salt);
  const uint64_t N = uint64_t{1} << log_n, r = 8, p = 1;
  // scrypt needs 128·r·N bytes for its table plus 128·r·p for its blocks.
  const uint64_t maxmem = 128 * r * (N + p + 2) + (1 << 20);
  std::string out(32, '\0');
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(),
                     reinterpret_cast<const unsigned char*>(s.data()), s.size(), N, r, p, maxmem,
                     reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    return Fail(ErrorKind::kInternal, "scrypt failed");
  }
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for characters outside the alphabet, '=' included, which is how padding gets refused.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Printable ASCII without the space, which separates arguments. Bytes from 128 up fail whether
// char is signed (negative) or unsigned (above 126).
bool isArgChar(char c) { return c >= 33 && c <= 126; }

// Keeps empty pieces, so a doubled or trailing space yields an empty view that Open can refuse.
// The result has at least one element, and its views point into the given text.
std::vector<std::string_view> splitArgs(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t a = 0;
  for (;;) {
    std::size_t b = s.find(' ', a);
    out.push_back(s.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  return out;
}

}  // namespace

// Turns three bytes into four digits; one byte left over becomes two digits and two become three.
// A 16-byte salt therefore takes 22 digits and a 32-byte MAC 43.
std::string B64Encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = u(i) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (u(i) << 16) | (u(i + 1) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> B64DecodeStrict(std::string_view text) {
  // One digit left over carries only 6 bits, too few for a byte, so no encoder output has that
  // length.
  if (text.size() % 4 == 1) return Fail(damaged("invalid base64"));
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64Value(c);
    if (v < 0) return Fail(damaged("invalid base64"));
    // At most 12 bits are pending; older ones drift off the top and are masked out on use. For
    // "TQ", 19 and 16 give 1232, whose upper 8 bits are 77 ('M') and whose 4 left-over bits are
    // zero. "TR" leaves a 1 there and is refused.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail(damaged("non-canonical base64"));
  return out;
}

// ---- writer ----

Result<std::unique_ptr<AgeWriter>> AgeWriter::Start(std::string_view passphrase, int work_factor,
                                                    Sink sink) {
  if (passphrase.empty()) return Fail(ErrorKind::kInvalidInput, "passphrase can't be empty");
  if (work_factor < 1 || work_factor > kMaxWorkFactor) {
    return Fail(ErrorKind::kInvalidInput, "invalid scrypt work factor");
  }
  // A new file key for each stream lets the chunk counter start at zero every time.
  std::string file_key = RandomBytes(16);
  Wiped wipe_file_key{file_key};
  std::string salt = RandomBytes(16);
  auto wrap_key = scryptKey(passphrase, salt, work_factor);
  if (!wrap_key) return Fail(wrap_key.error());
  Wiped wipe_wrap{*wrap_key};
  // A fixed nonce works because the wrap key seals only this one box: the random salt gives each
  // call its own key.
  const unsigned char zero_nonce[12] = {};
  auto body = sealBox(*wrap_key, zero_nonce, file_key);
  if (!body) return Fail(body.error());

  std::string header = std::string(kIntro) + "\n";
  header += "-> scrypt " + B64Encode(salt) + " " + std::to_string(work_factor) + "\n";
  std::string b = B64Encode(*body);
  // Body lines are 64 columns; the last is shorter (possibly empty), which ends the stanza.
  for (std::size_t i = 0;; i += 64) {
    // The min keeps substr in range: with exactly 64 digits the second pass starts at the end and
    // adds an empty line. Here the sealed key is 32 bytes, or 43 digits, so one line is enough.
    std::string line = b.substr(std::min(i, b.size()), 64);
    header += line + "\n";
    if (line.size() < 64) break;
  }
  // The MAC covers the header up to and including the three dashes, but not the space after them.
  // Open must rebuild exactly these bytes.
  header += "---";
  auto mac_key = hkdf(file_key, "", "header");
  if (!mac_key) return Fail(mac_key.error());
  header += " " + B64Encode(HmacSha256(*mac_key, header)) + "\n";

  // This value salts the payload key and travels in the clear right behind the header, where Open
  // reads it back.
  std::string nonce = RandomBytes(16);
  auto payload_key = hkdf(file_key, nonce, "payload");
  if (!payload_key) return Fail(payload_key.error());

  std::unique_ptr<AgeWriter> w(new AgeWriter());
  w->sink_ = std::move(sink);
  w->key_ = std::move(*payload_key);
  w->buf_.reserve(kChunk);
  if (auto st = w->sink_(header + nonce); !st) return Fail(st.error());
  return w;
}

// Does not seal anything: a writer dropped without Close leaves a stream with no final chunk,
// which the reader reports as damaged.
AgeWriter::~AgeWriter() { OPENSSL_cleanse(key_.data(), key_.size()); }

// Encrypts whatever the buffer holds, possibly nothing. The counter moves on before the sink runs,
// so a failing sink cannot lead to a nonce being used twice.
Status AgeWriter::seal(bool last) {
  auto nonce = streamNonce(counter_, last);
  auto ct = sealBox(key_, nonce.data(), buf_);
  if (!ct) return Fail(ct.error());
  ++counter_;
  buf_.clear();
  return sink_(*ct);
}

Status AgeWriter::Write(std::string_view data) {
  if (closed_) return Fail(ErrorKind::kInternal, "write after close");
  while (!data.empty()) {
    // A full chunk is sealed only once more data arrives: the last chunk may be full.
    if (buf_.size() == kChunk) {
      if (auto st = seal(false); !st) return st;
    }
    // A single Write of 65537 bytes first fills the buffer, then seals those 65536 as a middle
    // chunk and keeps one byte. With exactly 65536, nothing is sealed until Close.
    std::size_t n = std::min(data.size(), kChunk - buf_.size());
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
  }
  return Ok();
}

Status AgeWriter::Close() {
  if (closed_) return Ok();
  // Set before sealing, so the final chunk is attempted once and only the first call reports how
  // it went. If nothing was written, that chunk is just a 16-byte tag.
  closed_ = true;
  return seal(true);
}

// ---- reader ----

namespace {

// Reads the header line by line from the source, keeping what it read past the header.
class LineReader {
 public:
  // Refers to the caller's source, so Open may move the source away only after its last call to
  // Line.
  explicit LineReader(Source& src) : src_(src) {}
  Result<std::string> Line() {
    for (;;) {
      std::size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return line;
      }
      // Tested only when no newline is buffered, and before reading more, so a source without
      // newlines cannot grow the buffer without end.
      if (buf_.size() - pos_ > kMaxHeaderLine) return Fail(damaged("header line too long"));
      char tmp[4096];
      auto n = src_(tmp, sizeof tmp);
      if (!n) return Fail(n.error());
      if (*n == 0) return Fail(damaged("truncated header"));
      buf_.append(tmp, *n);
    }
  }
  // These bytes already belong to the payload; Open passes them on as lookahead so none are lost.
  std::string Rest() { return buf_.substr(pos_); }

 private:
  Source& src_;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::unique_ptr<AgeReader>> AgeReader::Open(std::string_view passphrase, Source source,
                                                   int max_work_factor) {
  if (passphrase.empty()) return Fail(ErrorKind::kInvalidInput, "passphrase can't be empty");
  LineReader lr(source);
  std::string mac_input;
  auto intro = lr.Line();
  if (!intro) return Fail(intro.error());
  if (*intro != kIntro) return Fail(damaged("not an age v1 file"));
  // Collects the header exactly as read, newlines included, because the MAC is computed over those
  // bytes.
  mac_input = *intro + "\n";

  auto stanza = lr.Line();
  if (!stanza) return Fail(stanza.error());
  if (!stanza->starts_with("-> ")) return Fail(damaged("no recipient stanza"));
  mac_input += *stanza + "\n";
  auto args = splitArgs(std::string_view(*stanza).substr(3));
  for (auto a : args) {
    if (a.empty()) return Fail(damaged("empty stanza argument"));
    for (char c : a) {
      if (!isArgChar(c)) return Fail(damaged("invalid stanza argument"));
    }
  }
  if (args[0] != "scrypt") return Fail(damaged("not a passphrase-encrypted file"));
  if (args.size() != 3) return Fail(damaged("invalid scrypt stanza"));
  auto salt = B64DecodeStrict(args[1]);
  if (!salt || salt->size() != 16) return Fail(damaged("invalid scrypt salt"));
  std::string_view wf = args[2];
  // An empty argument was refused above, so the first character exists. Two digits at most rule
  // out overflow, and refusing a leading zero leaves one spelling per factor.
  if (wf.size() > 2 || wf[0] == '0') return Fail(damaged("invalid scrypt work factor"));
  int log_n = 0;
  for (char c : wf) {
    if (c < '0' || c > '9') return Fail(damaged("invalid scrypt work factor"));
    log_n = log_n * 10 + (c - '0');
  }
  // Refused before scrypt takes its memory: 2^22 already asks for 4 GiB.
  if (log_n > max_work_factor) {
    return Fail(damaged("scrypt work factor " + std::to_string(log_n) + " is above " +
                        std::to_string(max_work_factor)));
  }
  std::string body_b64;
  for (;;) {
    auto line = lr.Line();
    if (!line) return Fail(line.error());
    mac_input += *line + "\n";
    if (line->size() > 64) return Fail(damaged("stanza line too long"));
    body_b64 += *line;
    if (line->size() < 64) break;
  }
  auto body = B64DecodeStrict(body_b64);
  // 16 bytes of file key plus the 16-byte tag.
  if (!body || body->size() != 32) return Fail(damaged("invalid scrypt stanza body"));

  auto footer = lr.Line();
  if (!footer) return Fail(footer.error());
  if (footer->starts_with("-> ")) return Fail(damaged("scrypt must be the only stanza"));
  if (!footer->starts_with("--- ")) return Fail(damaged("invalid header footer"));
  auto mac = B64DecodeStrict(std::string_view(*footer).substr(4));
  if (!mac || mac->size() != 32) return Fail(damaged("invalid header MAC"));
  mac_input += "---";

  // scrypt runs only after the whole header has parsed, so a malformed one costs neither its time
  // nor its memory.
  auto wrap_key = scryptKey(passphrase, *salt, log_n);
  if (!wrap_key) return Fail(wrap_key.error());
  Wiped wipe_wrap{*wrap_key};
  const unsigned char zero_nonce[12] = {};
  // scrypt yields a key for any passphrase, so this tag is the first thing that can tell a wrong
  // one.
  auto file_key = openBox(*wrap_key, zero_nonce, *body,
                       Error(kWrongKeyKind, "the passphrase does not open this file"));
  if (!file_key) return Fail(file_key.error());
  Wiped wipe_file_key{*file_key};
  auto mac_key = hkdf(*file_key, "", "header");
  if (!mac_key) return Fail(mac_key.error());
  // Can be checked only now, because the MAC key comes from the file key just unwrapped.
  if (!ConstantTimeEqual(HmacSha256(*mac_key, mac_input), *mac)) {
    return Fail(damaged("header MAC mismatch"));
  }

  std::unique_ptr<AgeReader> r(new AgeReader());
  r->source_ = std::move(source);
  r->lookahead_ = lr.Rest();
  char nonce[16];
  auto got = r->fill(nonce, sizeof nonce);
  if (!got) return Fail(got.error());
  if (*got != sizeof nonce) return Fail(damaged("truncated payload"));
  auto key = hkdf(*file_key, std::string_view(nonce, sizeof nonce), "payload");
  if (!key) return Fail(key.error());
  r->key_ = std::move(*key);
  // One byte more than a sealed chunk, for the probe in next.
  r->enc_.resize(kEncChunk + 1);
  return r;
}

AgeReader::~AgeReader() {
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(plain_.data(), plain_.size());
}

// Serves leftover bytes first, then repeats short reads until n bytes are there. A smaller count
// therefore means the source has ended, which next relies on; the end is remembered so the source
// is not asked again.
Result<std::size_t> AgeReader::fill(char* buf, std::size_t n) {
  std::size_t got = 0;
  if (!lookahead_.empty()) {
    got = std::min(n, lookahead_.size());
    std::memcpy(buf, lookahead_.data(), got);
    lookahead_.erase(0, got);
  }
  while (got < n && !source_ended_) {
    auto r = source_(buf + got, n - got);
    if (!r) return Fail(r.error());
    if (*r == 0) {
      source_ended_ = true;
      break;
    }
    got += *r;
  }
  return got;
}

Status AgeReader::next() {
  // One byte past a full chunk tells whether it is the last one.
  auto got = fill(enc_.data(), kEncChunk + 1);
  if (!got) return Fail(got.error());
  std::size_t n = *got;
  // A full final chunk gives exactly 65552 bytes and still counts as last; 65553 means another
  // chunk follows.
  bool last = n <= kEncChunk;
  if (!last) {
    // The extra byte opens the next chunk, so it goes back in front of anything still waiting
    // there.
    lookahead_.insert(0, 1, enc_[kEncChunk]);
    n = kEncChunk;
  }
  if (n < kTag) return Fail(damaged("truncated payload"));
  auto nonce = streamNonce(counter_, last);
  auto plain = openBox(key_, nonce.data(), std::string_view(enc_.data(), n),
                    damaged(last ? "last chunk fails its check (truncated or altered)"
                                 : "chunk fails its check"));
  if (!plain) return Fail(plain.error());
  // The writer seals a middle chunk only when more data is at hand, so an empty last chunk is
  // valid only as the sole chunk of an empty stream.
  if (last && plain->empty() && counter_ > 0) return Fail(damaged("empty last chunk"));
  ++counter_;
  // Replaced only after the tag has held, so Read never hands out bytes of a failed chunk.
  plain_ = std::move(*plain);
  pos_ = 0;
  done_ = last;
  return Ok();
}

Result<std::size_t> AgeReader::Read(char* buf, std::size_t cap) {
  // A loop, because an empty stream's only chunk decrypts to nothing: next sets done_ and the
  // second pass answers 0. Callers should pass a cap above zero, since 0 signals the end.
  while (pos_ == plain_.size()) {
    if (done_) return std::size_t{0};
    if (auto st = next(); !st) return Fail(st.error());
  }
  std::size_t n = std::min(cap, plain_.size() - pos_);
  std::memcpy(buf, plain_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace dorvex::localbackup
