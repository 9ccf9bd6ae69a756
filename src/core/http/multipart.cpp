/*
 * Turns the body of a multipart/form-data request into text values and uploaded files.
 * ParseMultipartForm takes the boundary from the Content-Type header, then walks the body from one
 * delimiter to the next, and uses HeaderParam on each part's Content-Disposition to decide where
 * its data goes. The walk works on views into the request body, and the resulting form holds its
 * own copies. A body that ends before the closing delimiter is an error, so no partial form is
 * returned.
 */
#include "core/http/multipart.hpp"

#include <algorithm>

namespace dorvex::http {

namespace {

std::string lower(std::string_view s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Error bad(std::string message) { return Error(ErrorKind::kInvalidInput, std::move(message)); }

}  // namespace

// Keys are lower-cased before the comparison but `name` is not, so callers must pass it in lower
// case. The first matching parameter wins.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view name) {
  size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = header.substr(pos + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = lower(trim(rest.substr(0, eq)));
    std::string_view after = rest.substr(eq + 1);
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    std::string value;
    size_t consumed = 0;
    if (!after.empty() && after.front() == '"') {
      size_t i = 1;
      for (; i < after.size() && after[i] != '"'; ++i) {
        // A backslash makes the next character literal, so "a\"b" yields a"b instead of ending at
        // the inner quote.
        if (after[i] == '\\' && i + 1 < after.size()) ++i;
        value.push_back(after[i]);
      }
      // Counts the closing quote too: for "ab" the loop stops at i = 3 and 4 bytes are consumed.
      // The min covers a value whose closing quote is missing.
      consumed = std::min(i + 1, after.size());
    } else {
      size_t end = after.find(';');
      value = std::string(trim(after.substr(0, end)));
      consumed = end == std::string_view::npos ? after.size() : end;
    }
    if (key == name) return value;
    // Searching only past the consumed bytes keeps a ';' inside a quoted value from being taken
    // for a separator.
    size_t next = after.substr(consumed).find(';');
    if (next == std::string_view::npos) return std::nullopt;
    // `after` is a view into `header`, so the pointer difference gives the index of that ';' in
    // the full header.
    pos = static_cast<size_t>(after.data() + consumed + next - header.data());
  }
  return std::nullopt;
}

std::optional<std::string> MultipartForm::Value(std::string_view name) const {
  auto it = values.find(std::string(name));
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// The pointer refers into `files`, so it is valid only while that vector is unchanged.
const FormFile* MultipartForm::File(std::string_view name) const {
  for (const auto& f : files) {
    if (f.field == name) return &f;
  }
  return nullptr;
}

Result<MultipartForm> ParseMultipartForm(const Request& req) {
  std::string type = req.headers.Get("Content-Type");
  std::string media = lower(trim(std::string_view(type).substr(0, type.find(';'))));
  if (media != "multipart/form-data") {
    return std::unexpected(bad("request Content-Type isn't multipart/form-data"));
  }
  auto boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) {
    return std::unexpected(bad("no multipart boundary param in Content-Type"));
  }
  const std::string delimiter = "--" + *boundary;
  std::string_view body = req.body;

  // Bytes ahead of the first delimiter are skipped.
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return std::unexpected(bad("multipart: NextPart: EOF"));
  MultipartForm form;
  pos += delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return form;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") {
      return std::unexpected(bad("multipart: malformed boundary line"));
    }
    pos += 2;
    size_t header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos) {
      return std::unexpected(bad("multipart: NextPart: EOF"));
    }
    std::string_view headers = body.substr(pos, header_end - pos);
    size_t data_start = header_end + 4;
    // The line break before a delimiter belongs to the delimiter: "hi\r\n--b" gives the data "hi".
    // Boundary text in the middle of a line therefore stays data.
    size_t next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) return std::unexpected(bad("multipart: NextPart: EOF"));
    std::string_view data = body.substr(data_start, next - data_start);

    std::string disposition, part_type;
    size_t line_start = 0;
    // The last header line has no line break of its own, so line_end becomes the size and the step
    // of 2 then ends the loop.
    while (line_start <= headers.size()) {
      size_t line_end = headers.find("\r\n", line_start);
      if (line_end == std::string_view::npos) line_end = headers.size();
      std::string_view line = headers.substr(line_start, line_end - line_start);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string key = lower(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (key == "content-disposition") disposition = value;
        if (key == "content-type") part_type = value;
      }
      line_start = line_end + 2;
    }
    auto name = HeaderParam(disposition, "name");
    // A part with a missing or empty name is skipped without an error.
    if (name && !name->empty()) {
      // The presence of filename makes a part a file, even when its value is empty.
      if (auto filename = HeaderParam(disposition, "filename")) {
        form.files.push_back(FormFile{*name, *filename,
                                      part_type.empty() ? "application/octet-stream" : part_type,
                                      std::string(data)});
      } else {
        form.values[*name].emplace_back(data);
      }
    }
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace dorvex::http
