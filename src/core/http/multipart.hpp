#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http/context.hpp"

namespace dorvex::http {

struct FormFile {
  std::string field;
  std::string filename;  // as sent by the client: never use it as a path
  std::string content_type;
  std::string data;
};

// A parsed multipart/form-data body. The route's body limit bounds its size.
struct MultipartForm {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<FormFile> files;

  // First value of a text field.
  std::optional<std::string> Value(std::string_view name) const;
  // First file of a field; nullptr when there is none.
  const FormFile* File(std::string_view name) const;
};

// Parses a multipart/form-data request body. Failures are kInvalidInput with the reason, e.g.
// "request Content-Type isn't multipart/form-data".
Result<MultipartForm> ParseMultipartForm(const Request& req);

// The value of one parameter of a header such as Content-Type or Content-Disposition
// (`name="x"`), unquoted; empty optional when absent.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view name);

}  // namespace dorvex::http
