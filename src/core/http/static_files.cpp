/*
 * Answers requests for files, from disk or from bytes carried in the program, and falls back to
 * the web client's index page. A handler cleans the requested path, finds the file and passes its
 * bytes, name and date to ServeContent or ServeStaticContent. Both go through serveBytes, which
 * settles between 304, 206, 416 and 200 and calls back for the slice to send. The two differ in
 * ownership: the first moves or copies bytes into the response, the second leaves a view that must
 * outlive the answer.
 */
#include "core/http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace dorvex::http {

namespace fs = std::filesystem;

// The type comes from the last extension alone, never from the content. A name without a known
// extension is answered as plain bytes, application/octet-stream.
std::string ContentTypeFor(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
  };
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot));
  // The table's keys are lower case, so "A.PNG" finds ".png" only after this.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Works on the text alone, without looking at the disk; symbolic links are left to resolveInside.
// The result starts with one slash and has no trailing one unless it is "/" itself:
// "/a//./b/../c/" becomes "/a/c", and an empty path becomes "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // At the top there is nothing left to remove and ".." is dropped, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

namespace {

std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Empty or malformed text gives nullopt, which serveBytes treats as no condition, so the file is
// sent.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  // Day and month names in HTTP dates are English, whatever the program's global locale is.
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  if (in.fail()) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against a size. Several ranges are served whole.
enum class RangeResult { kNone, kOk, kUnsatisfiable };
// Both ends are inclusive, and from and to may be used only after kOk. kNone means the header is
// ignored and the whole file goes out; kUnsatisfiable leads to a 416.
RangeResult parseRange(const std::string& header, size_t size, size_t& from, size_t& to) {
  if (header.empty() || !header.starts_with("bytes=")) return RangeResult::kNone;
  std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return RangeResult::kNone;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeResult::kUnsatisfiable;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto digits = [](const std::string& s) {
    // Eighteen digits at most fit 64 bits, so std::stoull cannot throw for range on what passes
    // here.
    return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), ::isdigit);
  };
  if (a.empty()) {
    if (!digits(b)) return RangeResult::kUnsatisfiable;
    size_t n = std::stoull(b);
    if (n == 0 || size == 0) return RangeResult::kUnsatisfiable;
    // A suffix longer than the file means all of it. With size 1200, "bytes=-500" gives 700 to
    // 1199, and "bytes=-5000" gives 0 to 1199.
    n = std::min(n, size);
    from = size - n;
    to = size - 1;
    return RangeResult::kOk;
  }
  if (!digits(a) || (!b.empty() && !digits(b))) return RangeResult::kUnsatisfiable;
  from = std::stoull(a);
  // An open or too distant end stops at the last byte: "bytes=500-" of 1000 gives 500 to 999. For
  // an empty file size - 1 wraps round, but the next line refuses it, since from >= 0 always
  // holds.
  to = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
  if (from >= size || from > to) return RangeResult::kUnsatisfiable;
  return RangeResult::kOk;
}

}  // namespace

namespace {

// The shared part of serving a file: `set_body(from, count)` puts that slice of the file into
// the response.
template <class SetBody>
void serveBytes(const Request& req, Response& res, std::string_view name, size_t size,
                std::optional<std::chrono::system_clock::time_point> modified, SetBody set_body) {
  res.headers.Set("Content-Type", ContentTypeFor(name));
  res.headers.Set("Accept-Ranges", "bytes");
  if (modified) {
    // HTTP dates carry whole seconds. Without the cut, a file dated 10.7 s would be later than the
    // 10 s the client sends back and would never give a 304.
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(*modified);
    res.headers.Set("Last-Modified", httpDate(secs));
    if (auto since = parseHttpDate(req.headers.Get("If-Modified-Since"));
        since && secs <= *since) {
      // A 304 has no body, so the fields describing one go, including a Content-Encoding the
      // caller set beforehand. This comes before the range is looked at, so an unchanged file
      // gives 304 even to a range request.
      res.headers.Del("Content-Type");
      res.headers.Del("Content-Encoding");
      res.status = 304;
      res.ClearBody();
      return;
    }
  }
  size_t from = 0, to = 0;
  switch (parseRange(req.headers.Get("Range"), size, from, to)) {
    case RangeResult::kOk:
      res.status = 206;
      res.headers.Set("Content-Range", "bytes " + std::to_string(from) + "-" +
                                           std::to_string(to) + "/" + std::to_string(size));
      // Both ends count, hence the + 1: 500 to 999 is 500 bytes.
      set_body(from, to - from + 1);
      return;
    case RangeResult::kUnsatisfiable:
      res.status = 416;
      res.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      res.headers.Set("Content-Type", "text/plain; charset=utf-8");
      // The error text replaces the file and is not compressed, so a coding set for the file must
      // not stay on it.
      res.headers.Del("Content-Encoding");
      res.ClearBody();
      res.body = "invalid range\n";
      return;
    case RangeResult::kNone:
      break;
  }
  res.status = 200;
  set_body(0, size);
}

}  // namespace

// The lambda runs before serveBytes returns, so it can refer to data and res here. On a 304 or 416
// it is not called and data is simply dropped.
void ServeContent(const Request& req, Response& res, std::string_view name, std::string data,
                  std::optional<std::chrono::system_clock::time_point> modified) {
  serveBytes(req, res, name, data.size(), modified, [&](size_t from, size_t count) {
    res.ClearBody();
    // The whole file is moved without a copy; only a real slice is copied.
    if (from == 0 && count == data.size()) {
      res.body = std::move(data);
    } else {
      res.body = data.substr(from, count);
    }
  });
}

// No bytes are copied: the response keeps a view, and the session sends from it after this
// returns. The caller must pass data that lives as long as the program.
void ServeStaticContent(const Request& req, Response& res, std::string_view name,
                        std::string_view data,
                        std::optional<std::chrono::system_clock::time_point> modified) {
  serveBytes(req, res, name, data.size(), modified, [&](size_t from, size_t count) {
    res.ClearBody();
    res.static_body = data.substr(from, count);
  });
}

// Weights only tell refused from accepted; among accepted codings br wins over gzip. "gzip,
// br;q=0.5" gives br, "br;q=0, gzip" gives gzip. An empty result means the plain file.
std::string_view PreferredEncoding(std::string_view accept_encoding, bool have_br,
                                   bool have_gzip) {
  // q of each coding named, and of "*"; -1 where the header does not name it.
  double br = -1, gzip = -1, any = -1;
  size_t pos = 0;
  while (pos <= accept_encoding.size()) {
    size_t comma = accept_encoding.find(',', pos);
    if (comma == std::string_view::npos) comma = accept_encoding.size();
    std::string_view item = accept_encoding.substr(pos, comma - pos);
    pos = comma + 1;
    size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    coding = trim(coding);
    double q = 1;
    if (semi != std::string_view::npos) {
      std::string_view param = trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string_view value = param.substr(2);
        // A weight is "0", "1" or up to three decimals; anything but zero accepts.
        q = !value.empty() && value.find_first_not_of("0.") == std::string_view::npos ? 0 : 1;
      }
    }
    if (EqualsIgnoreCase(coding, "br")) {
      br = q;
    } else if (EqualsIgnoreCase(coding, "gzip") || EqualsIgnoreCase(coding, "x-gzip")) {
      gzip = q;
    } else if (coding == "*") {
      any = q;
    }
  }
  // A coding's own entry outranks "*": with "br;q=0, *" br stays refused while gzip is accepted. A
  // coding neither named nor covered by "*" is not accepted.
  auto accepted = [&](double named) { return named >= 0 ? named > 0 : any > 0; };
  if (have_br && accepted(br)) return "br";
  if (have_gzip && accepted(gzip)) return "gzip";
  return "";
}

namespace {

void notFound(Response& res) {
  res.status = 404;
  // The session sends json in preference to body, so a leftover value would hide the text below.
  res.json.reset();
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // For an empty file this sets the fail bit on ss, which is not tested: the result is then an
  // empty string and true, not a missing file.
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The file below `root` named by a cleaned relative path, never a folder and never outside root
// (symbolic links included).
std::optional<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  // A relative path with a leading slash would replace base in this join, so callers strip it.
  // Links are resolved here, so the comparison below sees where the file really lies.
  fs::path candidate = fs::weakly_canonical(base / fs::path(std::string(relative)), ec);
  if (ec) return std::nullopt;
  auto rel = candidate.lexically_relative(base);
  // The test is on the first path component, not on a text prefix: a sibling "/data2" does not
  // pass for "/data", and a file named "..x" is still allowed.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

// When the date cannot be read the present time stands in, so an older copy at the client counts
// as outdated and the file is sent.
std::chrono::system_clock::time_point modifiedTime(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::from_time_t(st.st_mtime);
}

}  // namespace

HandlerFunc UploadsHandler(fs::path root) {
  return [root = std::move(root)](Context& c) {
    std::string rel = CleanPath(c.Param("filepath"));
    c.res.headers.Set("X-Content-Type-Options", "nosniff");
    // A missing file, a folder and a path leading outside root all end in the same 404.
    auto file = rel == "/" ? std::nullopt : resolveInside(root, rel.substr(1));
    std::string data;
    if (!file || !readFile(*file, data)) {
      notFound(c.res);
      return;
    }
    ServeContent(c.req, c.res, file->filename().string(), std::move(data), modifiedTime(*file));
  };
}

// Session::dispatch uses this, unless a setting replaces it, to choose the queue a request waits
// in. The prefixes mirror those WebClientHandler passes to the router; a change to one list needs
// the same change in the other.
bool ServedWithoutDatabase(const Request& req) {
  const std::string& p = req.path;
  if (p == "/health") return true;
  if (req.method != "GET" && req.method != "HEAD") return false;
  return !(p.starts_with("/api/") || p.starts_with("/uploads/") || p.starts_with("/internal/") ||
           p.starts_with("/public/"));
}

// The handler keeps a reference to router and only views of the embedded files, so both must
// outlive it. Copies of the handler share one index.
RootHandler WebClientHandler(const Router& router, std::span<const EmbeddedFile> files,
                             std::optional<fs::path> dev_folder) {
  auto index = std::make_shared<std::unordered_map<std::string_view, std::string_view>>();
  // If a path occurs twice, the later file wins.
  for (const auto& f : files) (*index)[f.path] = f.data;
  // Files carried in the program have no date of their own: they change with the program.
  auto built = std::chrono::system_clock::now();

  return [&router, index, dev_folder, built](Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/health" || p.starts_with("/api/") || p.starts_with("/uploads/") ||
        p.starts_with("/internal/") || p.starts_with("/public/") ||
        (req.method != "GET" && req.method != "HEAD")) {
      router.Serve(req, res);
      return;
    }
    std::string rel = CleanPath(p).substr(1);
    // A file may have compressed copies beside it ("x.js.br", "x.js.gz"): the best one the
    // browser accepts is answered. A range request gets the plain file, whose offsets it means.
    auto encodingFor = [&](std::string_view name, auto exists) -> std::string_view {
      bool br = exists(std::string(name) + ".br");
      bool gz = exists(std::string(name) + ".gz");
      if (!br && !gz) return {};
      // Set even when the plain file is chosen, so a shared cache does not hand one client's
      // coding to another that cannot read it.
      res.headers.Set("Vary", "Accept-Encoding");
      if (req.headers.Has("Range")) return "";
      return PreferredEncoding(req.headers.Get("Accept-Encoding"), br, gz);
    };
    auto serve = [&](std::string_view name) -> bool {
      if (name.empty()) return false;
      // With a folder set, the files are read from disk on each request and the embedded ones are
      // not consulted.
      if (dev_folder) {
        auto file = resolveInside(*dev_folder, name);
        if (!file) return false;
        auto encoding = encodingFor(name, [&](const std::string& n) {
          return resolveInside(*dev_folder, n).has_value();
        });
        fs::path chosen = *file;
        if (!encoding.empty()) {
          std::string copy = std::string(name) + (encoding == "br" ? ".br" : ".gz");
          chosen = *resolveInside(*dev_folder, copy);
        }
        std::string data;
        if (!readFile(chosen, data)) return false;
        if (!encoding.empty()) res.headers.Set("Content-Encoding", std::string(encoding));
        // Type and date come from the plain file even when a compressed copy is sent: "x.js.br"
        // still goes out as JavaScript.
        ServeContent(req, res, name, std::move(data), modifiedTime(*file));
        return true;
      }
      auto it = index->find(name);
      if (it == index->end()) return false;
      auto encoding = encodingFor(name, [&](const std::string& n) { return index->contains(n); });
      std::string_view data = it->second;
      if (!encoding.empty()) {
        // at() finds the key because PreferredEncoding names only a coding whose copy was found in
        // this same index.
        data = index->at(std::string(name) + (encoding == "br" ? ".br" : ".gz"));
        res.headers.Set("Content-Encoding", std::string(encoding));
      }
      ServeStaticContent(req, res, name, data, built);
      return true;
    };
    if (!rel.empty()) {
      if (rel.starts_with("assets/")) {
        // The browser may keep these for 365 days without asking again, so changed content needs a
        // new file name.
        res.headers.Set("Cache-Control", "public, max-age=31536000, immutable");
      }
      if (serve(rel)) return;
      if (rel.starts_with("assets/")) {
        // A missing asset must not be cached for a year, and it gets a 404 instead of the index
        // page, which a script or style request could not use.
        res.headers.Del("Cache-Control");
        notFound(res);
        return;
      }
    }
    // Reached for "/" and for paths that match no file, which get the index page. no-cache makes
    // the browser check back each time, so it soon learns of new asset names.
    res.headers.Set("Cache-Control", "no-cache");
    if (!serve("index.html")) notFound(res);
  };
}

}  // namespace dorvex::http
