#include "app/schema_order.hpp"

namespace dorvex::app {

const std::vector<SchemaFile>& SchemaOrder() {
  // Later files may refer to tables of earlier ones, never the other way round.
  static const std::vector<SchemaFile> order = {
      {"identity/schema.sql",
       {"permissions", "roles", "role_permissions", "users", "user_roles", "password_reset_tokens",
        "refresh_tokens", "recovery_keys"}},
      {"rooms/schema.sql", {"room_types", "room_type_rates", "rooms", "housekeeping_tasks"}},
      {"billing/schema.sql", {"bills", "bill_items", "payments"}},
  };
  return order;
}

}  // namespace dorvex::app
