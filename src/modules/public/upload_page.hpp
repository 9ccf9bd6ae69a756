#pragma once

#include <string_view>

namespace dorvex::publicupload {

// The phone page that sends the two identity-card photos, carried inside the program.
std::string_view UploadPage();
// The small page answered for an unknown, used or expired link.
std::string_view ExpiredPage();

}  // namespace dorvex::publicupload
