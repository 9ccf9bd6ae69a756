#include "desktop/reset_admin.hpp"

#include "core/db/database.hpp"
#include "modules/identity/recovery_service.hpp"

namespace dorvex::desktop {

Result<std::string> resetAdmin(const std::string& database_url, const std::string& email,
                               const std::string& password) {
  db::PoolOptions pool;
  pool.max_open = 2;
  pool.max_idle = 1;
  auto database = db::Connect(database_url, pool);
  if (!database) return std::unexpected(database.error());
  auto reset = identity::ResetAdmin(*database, email, password);
  if (!reset) return std::unexpected(reset.error());
  return identity::ResetAdminMessage(*reset);
}

}  // namespace dorvex::desktop
