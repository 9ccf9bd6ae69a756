#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

// The errors every module speaks, written once. A module takes them into its namespace with
// `using namespace kit::errors;` and adds only its own. Validation failures read
// "invalid input: detail"; not-found and conflicts read their text alone or "text: detail".
namespace dorvex::kit {
inline namespace errors {

inline constexpr std::string_view kInvalidInput = "invalid input";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kConflict = "resource conflict";
inline constexpr std::string_view kUnauthorized = "unauthorized";

inline Error ErrInvalid(std::string_view detail) {
  return Error(ErrorKind::kInvalidInput, std::string(kInvalidInput) + ": " + std::string(detail));
}
inline Error ErrNotFound() { return Error(ErrorKind::kNotFound, std::string(kNotFound)); }
inline Error ErrNotFound(std::string_view detail) {
  return Error(ErrorKind::kNotFound, std::string(kNotFound) + ": " + std::string(detail));
}
inline Error ErrConflict() { return Error(ErrorKind::kConflict, std::string(kConflict)); }
inline Error ErrConflict(std::string_view detail) {
  return Error(ErrorKind::kConflict, std::string(kConflict) + ": " + std::string(detail));
}

}  // namespace errors
}  // namespace dorvex::kit
