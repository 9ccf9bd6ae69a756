// multipart/form-data bodies. The input's first line is the Content-Type header; the rest is
// the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  // Without a newline there is no header line to split off, so the input is skipped.
  if (nl == std::string_view::npos) return 0;
  dorvex::http::Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", std::string(in.substr(0, nl)));
  req.body = std::string(in.substr(nl + 1));
  auto form = dorvex::http::ParseMultipartForm(req);
  // A refused body is a normal outcome. For an accepted one, each name the parser stored is looked
  // up again, so the accessors run on names taken from the input.
  if (form) {
    for (const auto& [name, values] : form->values) (void)form->Value(name);
    for (const auto& f : form->files) (void)form->File(f.field);
  }
  (void)dorvex::http::HeaderParam(in.substr(0, nl), "filename");
  return 0;
}
