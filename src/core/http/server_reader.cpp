// The request reader: Beast's parser with the framing rules the server adds to it. The only
// translation unit of the transport that includes Beast's parser.
#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cstring>

#include "core/http/parse_probe.hpp"
#include "core/http/server_internal.hpp"

namespace dorvex::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

std::string decodePath(std::string_view target, std::string& raw_query, bool& ok) {
  auto parsed = boost::urls::parse_origin_form(target);
  ok = parsed.has_value();
  if (!ok) return {};
  raw_query = std::string(parsed->encoded_query());
  std::string path = parsed->path();
  if (path.empty()) path = "/";
  // No text the handlers read may hold NUL: a database parameter would end at it and a lookup
  // would quietly use another value than the one sent.
  auto encodesNul = [](std::string_view q) {
    for (size_t i = q.find('%'); i != std::string_view::npos; i = q.find('%', i + 1)) {
      if (q.substr(i + 1, 2) == "00") return true;
    }
    return false;
  };
  if (path.find('\0') != std::string::npos || encodesNul(raw_query)) {
    ok = false;
    return {};
  }
  return path;
}

}  // namespace

struct RequestReader::Impl {
  explicit Impl(BodyLimit body_limit) : body_limit_(std::move(body_limit)) {}

  bool Begun() const { return parser_.has_value() && parser_->got_some(); }
  unsigned Version() const {
    return parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
  }

  Outcome Parse() {
    if (!parser_) begin();
    while (true) {
      beast::error_code ec;
      size_t used = 0;
      try {
        used = buffer_.size() > 0 ? parser_->put(buffer_.data(), ec) : 0;
      } catch (const std::exception&) {
        // The parser's containers refuse what they cannot hold (a huge trailer field).
        return refuse(400);
      }
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec == bhttp::error::body_limit) return refuse(413, "request body too large");
      if (ec == bhttp::error::header_limit) return refuse(431);
      if (ec) return refuse(400);
      if (parser_->is_header_done() && !header_checked_) {
        header_checked_ = true;
        if (auto o = checkHeader(); o.step != Step::kNeedMore) return o;
      }
      if (parser_->is_done()) {
        if (!target_ok_) return refuse(400);
        return {Step::kRequest, 0, {}};
      }
      if (used == 0 || buffer_.size() == 0) break;
    }
    // What the parser keeps waiting on (a header, a chunk-size line or a trailer that never
    // ends) is bounded: past the header limit and one more read the request is refused.
    if (buffer_.size() > kHeaderLimit + kReadChunk) {
      return refuse(parser_->is_header_done() ? 400 : 431);
    }
    return {Step::kNeedMore, 0, {}};
  }

  // After kRequest: the request, and whether the connection may carry another.
  Request Take(bool& keep_alive) {
    auto msg = parser_->release();
    parser_.reset();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = std::move(path_);
    req.raw_query = std::move(raw_query_);
    for (const auto& field : msg) req.headers.Add(field.name_string(), std::string(field.value()));
    req.body = std::move(msg.body());
    req.version = msg.version();
    keep_alive = msg.keep_alive();
    return req;
  }

  void Reset() { parser_.reset(); }

  void begin() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    header_checked_ = false;
    target_ok_ = false;
  }

  Outcome refuse(int status, std::string_view message = {}) {
    return {Step::kRefuse, status, message};
  }

  Outcome checkHeader() {
    auto& req = parser_->get();
    // Only one framing is understood: a single final "chunked" (RFC 9112, section 6). Any other
    // coding, a length beside it, or a coding on HTTP/1.0 would leave the body's end uncertain.
    bool has_te = false;
    size_t codings = 0;
    bool chunked_last = false;
    for (auto it = req.find(bhttp::field::transfer_encoding);
         it != req.end() && it->name() == bhttp::field::transfer_encoding; ++it) {
      has_te = true;
      std::string_view v = it->value();
      size_t pos = 0;
      while (pos <= v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string_view::npos) comma = v.size();
        std::string_view item = v.substr(pos, comma - pos);
        pos = comma + 1;
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
          item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
          item.remove_suffix(1);
        }
        if (item.empty()) continue;
        ++codings;
        chunked_last = beast::iequals(item, "chunked");
      }
    }
    if (has_te && (req.version() < 11 || codings != 1 || !chunked_last ||
                   req.find(bhttp::field::content_length) != req.end())) {
      return refuse(400);
    }

    raw_query_.clear();
    path_ = decodePath(req.target(), raw_query_, target_ok_);
    size_t limit = body_limit_ ? body_limit_(req.method_string(), path_) : (1u << 20);
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413, "request body too large");
    parser_->body_limit(limit);
    if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      return {Step::kContinue, 0, {}};
    }
    return {Step::kNeedMore, 0, {}};
  }

  BodyLimit body_limit_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_checked_ = false;
  std::string path_;  // the request's decoded path and its query, once the header is in
  std::string raw_query_;
  bool target_ok_ = false;
};

RequestReader::RequestReader(BodyLimit body_limit)
    : impl_(std::make_unique<Impl>(std::move(body_limit))) {}
RequestReader::~RequestReader() = default;

std::span<char> RequestReader::Prepare(size_t n) {
  auto space = impl_->buffer_.prepare(n);
  return {static_cast<char*>(space.data()), space.size()};
}
void RequestReader::Commit(size_t n) { impl_->buffer_.commit(n); }
std::string_view RequestReader::Buffered() const {
  auto data = impl_->buffer_.data();
  return {static_cast<const char*>(data.data()), data.size()};
}
size_t RequestReader::BufferedSize() const { return impl_->buffer_.size(); }
void RequestReader::Consume(size_t n) { impl_->buffer_.consume(n); }
bool RequestReader::Begun() const { return impl_->Begun(); }
unsigned RequestReader::Version() const { return impl_->Version(); }
RequestReader::Outcome RequestReader::Parse() { return impl_->Parse(); }
Request RequestReader::Take(bool& keep_alive) { return impl_->Take(keep_alive); }
void RequestReader::Reset() { impl_->Reset(); }

ProbeResult ProbeRequestParsing(std::string_view bytes, size_t body_limit) {
  ProbeResult result;
  RequestReader reader([body_limit](std::string_view, std::string_view) { return body_limit; });
  // The bytes arrive the way the server reads them: one read's worth at a time.
  while (true) {
    size_t n = std::min(bytes.size(), kReadChunk);
    if (n > 0) {
      auto space = reader.Prepare(n);
      std::memcpy(space.data(), bytes.data(), n);
      reader.Commit(n);
      bytes.remove_prefix(n);
    }
    while (true) {
      auto outcome = reader.Parse();
      if (outcome.step == RequestReader::Step::kRequest) {
        bool keep = true;
        Request req = reader.Take(keep);
        ++result.requests;
        if (!keep) {
          result.closed = true;
          return result;
        }
        if (reader.BufferedSize() == 0) break;
        continue;
      }
      if (outcome.step == RequestReader::Step::kRefuse) {
        result.refusal = outcome.status;
        result.closed = true;
        return result;
      }
      if (outcome.step == RequestReader::Step::kContinue) {
        result.continued = true;
        continue;
      }
      break;  // more bytes needed
    }
    if (bytes.empty()) break;
  }
  result.waiting = reader.BufferedSize();
  result.incomplete = reader.Begun() || reader.BufferedSize() > 0;
  return result;
}

}  // namespace dorvex::http
