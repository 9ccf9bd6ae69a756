#pragma once

// The backup file: a ZIP of two stored entries, "manifest.json" and "data.age", the second an
// age file over a tar of the manifest, the database dump and the uploads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/localbackup/model.hpp"

namespace dorvex::localbackup {

struct UploadFile {
  std::string rel;  // "/"-separated, relative to the uploads folder
  std::filesystem::path path;
  int64_t size = 0;
  int64_t mtime = 0;
};
// Regular files of the uploads folder, found without following symbolic links; names starting
// ".upload-" (writes in progress) are left out. A missing folder has none.
Result<std::vector<UploadFile>> ListUploads(const std::filesystem::path& root);

struct ArchiveInput {
  Manifest manifest;  // db_sha256, db_bytes and uploads are filled in by WriteArchive
  std::filesystem::path dump;
  std::filesystem::path uploads;
  std::string key;  // as typed or stored; normalised here
  int work_factor = 15;
};
// Writes the backup to the open descriptor `fd` (not closed here).
Status WriteArchive(int fd, ArchiveInput in);

// Reads the readable label. Errors: damaged (kUnprocessable) "%w: ..."; a format of 2 or more
// answers the manifest with the newer error (kForbidden) beside it.
struct ManifestRead {
  Manifest manifest;
  std::optional<Error> newer;
};
Result<ManifestRead> ReadManifest(const std::filesystem::path& path);

// What unpack hands on: "db.dump" and "uploads/..." entries, each as begin, data..., end.
struct Consumer {
  std::function<Status(const std::string& name, int64_t size, int64_t mtime)> begin;
  std::function<Status(std::string_view data)> data;
  std::function<Status()> end;
};
// Decrypts and checks the whole file: every chunk, the last-chunk flag, the dump's checksum and
// the label. Wrong key: kInvalidCredentials with the wrong-key text; anything else wrong:
// kUnprocessable with the damaged text and its detail. Answers the manifest.
Result<Manifest> Unpack(const std::filesystem::path& path, std::string_view key,
                        const Consumer& consumer);

// True for a relative "/"-separated name without empty, "." or ".." parts.
bool CleanEntryName(std::string_view name);

}  // namespace dorvex::localbackup
