#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http/context.hpp"
#include "core/http/embedded_files.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"

namespace dorvex::http {

std::string ContentTypeFor(std::string_view file_name);

// Removes "." and ".." elements and duplicate slashes; the result starts with "/".
std::string CleanPath(std::string_view path);

// Serves bytes as a file: content type from the name, Last-Modified, conditional requests and
// single byte ranges.
void ServeContent(const Request& req, Response& res, std::string_view name, std::string data,
                  std::optional<std::chrono::system_clock::time_point> modified);

// The same for bytes that live as long as the program (files carried inside it): the answer
// refers to them instead of copying them.
void ServeStaticContent(const Request& req, Response& res, std::string_view name,
                        std::string_view data,
                        std::optional<std::chrono::system_clock::time_point> modified);

// The content coding to answer from an Accept-Encoding header, given which compressed copies
// exist: "br" before "gzip", a weight of zero refusing; "" for the file as it is.
std::string_view PreferredEncoding(std::string_view accept_encoding, bool have_br, bool have_gzip);

// GET/HEAD handler for "/uploads/*filepath": files of the folder only; folders and anything
// outside the folder answer 404.
HandlerFunc UploadsHandler(std::filesystem::path root);

// Wraps the router: API paths and other methods go to the router; everything else is a file
// of the web client, with index.html for the routes the client resolves itself. When
// `dev_folder` is set the files are read from that folder instead of the program.
RootHandler WebClientHandler(const Router& router, std::span<const EmbeddedFile> files,
                             std::optional<std::filesystem::path> dev_folder = std::nullopt);

}  // namespace dorvex::http
