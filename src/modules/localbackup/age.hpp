#pragma once

// The age file format, version 1, with one scrypt passphrase stanza: the header and the STREAM
// chunking are written here, the primitives (scrypt, HKDF, HMAC, ChaCha20-Poly1305) come from
// OpenSSL. Both directions stream: memory stays at one 64 KiB chunk whatever the file's size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::localbackup {

// Where encrypted bytes go.
using Sink = std::function<Status(std::string_view)>;
// Where encrypted bytes come from: fills up to `cap` bytes, answers how many; 0 is the end.
using Source = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

inline constexpr int kWorkFactor = 15;     // what new files use
inline constexpr int kMaxWorkFactor = 22;  // the most a reader accepts

// Error kinds of the reader: a passphrase that does not unwrap the file key is
// kInvalidCredentials; anything else wrong with the bytes is kUnprocessable.
inline constexpr ErrorKind kWrongKeyKind = ErrorKind::kInvalidCredentials;
inline constexpr ErrorKind kDamagedKind = ErrorKind::kUnprocessable;

class AgeWriter {
 public:
  // Writes the header to `sink` at once.
  static Result<std::unique_ptr<AgeWriter>> Start(std::string_view passphrase, int work_factor,
                                                  Sink sink);
  ~AgeWriter();
  Status Write(std::string_view plaintext);
  // Seals the final chunk. Nothing may be written afterwards.
  Status Close();

 private:
  AgeWriter() = default;
  Status seal(bool last);
  Sink sink_;
  std::string key_;  // payload key
  std::string buf_;  // plaintext of the chunk being filled
  uint64_t counter_ = 0;
  bool closed_ = false;
};

class AgeReader {
 public:
  // Reads and checks the header and unwraps the file key. Work factors above `max_work_factor`
  // are refused before any memory is taken.
  static Result<std::unique_ptr<AgeReader>> Open(std::string_view passphrase, Source source,
                                                 int max_work_factor = kMaxWorkFactor);
  ~AgeReader();
  // Plaintext; 0 only once the final chunk has been authenticated and nothing follows it.
  Result<std::size_t> Read(char* buf, std::size_t cap);

 private:
  AgeReader() = default;
  Status next();
  Result<std::size_t> fill(char* buf, std::size_t n);  // reads up to n from the source
  Source source_;
  std::string key_;
  std::string plain_;
  std::size_t pos_ = 0;
  std::string enc_;        // one encrypted chunk
  std::string lookahead_;  // bytes read past a chunk to learn whether it was the last
  uint64_t counter_ = 0;
  bool done_ = false;
  bool source_ended_ = false;
};

// Canonical unpadded standard Base64, as the header writes it; decoding refuses padding, other
// alphabets and non-zero trailing bits.
std::string B64Encode(std::string_view bytes);
Result<std::string> B64DecodeStrict(std::string_view text);

}  // namespace dorvex::localbackup
