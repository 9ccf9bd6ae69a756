#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace dorvex::desktop {

inline constexpr int kConfigVersion = 1;
inline constexpr std::string_view kDefaultDBUser = "dorvex";
inline constexpr int kDefaultDBPort = 54329;
inline constexpr int kDefaultHTTPPort = 8787;

struct dbConfig {
  std::string user;
  std::string password;
  int port = 0;
  bool legacy_password = false;  // the role still has the legacy password
};

// config.json of the data directory. Members are written in declaration order.
struct installConfig {
  int version = kConfigVersion;
  std::string mode;  // "client" in client mode, empty (and omitted) otherwise
  std::string jwt_secret;
  dbConfig db;
  int http_port = 0;
  std::string backup_key;
};

// Reads config.json, or creates it with fresh secrets (legacy_password set when a cluster from
// an older build is already there). A damaged file is reported and never rewritten; a missing
// backup key is added and saved.
Result<installConfig> loadOrCreateConfig(const std::filesystem::path& data_dir);

// Atomic save: a temporary ".config-*.json" (0600) written, flushed to disk and renamed over
// config.json, so a reader never sees half a file.
Status save(const installConfig& config, const std::filesystem::path& data_dir);

// The text written by save.
std::string encodeConfig(const installConfig& config);

// The mode member of config.json; empty when the file is missing or unreadable.
std::string savedMode(const std::filesystem::path& data_dir);

// n random bytes as unpadded URL-safe Base64.
Result<std::string> randomSecret(std::size_t n);

// 30 characters from "ABCDEFGHJKMNPQRSTUVWXYZ23456789" in six groups of five joined by "-".
std::string newBackupKey();

enum class PortKind { kDatabase, kWeb };

// The first port from `start` to start + 20 (never past 65535) that can be listened on at
// 127.0.0.1; none: "ports A–B are all in use".
Result<int> freePort(int start);

// Moves the configured port of `which` to the first free one when it is busy, logs the move and
// saves config.json (the new port stays for later starts).
Status movePortIfBusy(installConfig& config, const std::filesystem::path& data_dir, PortKind which);

}  // namespace dorvex::desktop
