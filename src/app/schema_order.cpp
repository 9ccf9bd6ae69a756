/*
 * Holds the one fixed order in which the module schema files are applied, each paired with the
 * names of its tables.
 */
#include "app/schema_order.hpp"

namespace dorvex::app {

// The list is built on the first call, which C++ makes safe between threads, and the returned
// reference stays valid until the program ends. Position is the rule to keep: inventory stands
// third, so it may refer to users or rooms but not to bills. A new file goes after every file
// whose tables it refers to, and its table names belong in the same entry.
const std::vector<SchemaFile>& SchemaOrder() {
  // Later files may refer to tables of earlier ones, never the other way round.
  static const std::vector<SchemaFile> order = {
      {"identity/schema.sql",
       {"permissions", "roles", "role_permissions", "users", "user_roles", "password_reset_tokens",
        "refresh_tokens", "recovery_keys"}},
      {"rooms/schema.sql", {"room_types", "room_type_rates", "rooms", "housekeeping_tasks"}},
      {"inventory/schema.sql",
       {"item_categories", "items", "locations", "suppliers", "item_location_stocks",
        "inventory_batches", "stock_movements"}},
      {"cashbook/schema.sql", {"cashbook_categories", "cashbook_entries"}},
      {"purchasing/schema.sql", {"purchase_orders", "purchase_order_lines"}},
      {"payables/schema.sql", {"supplier_bills", "supplier_payments"}},
      {"guests/schema.sql", {"guests", "nic_upload_tokens"}},
      {"reservations/schema.sql", {"reservations", "reservation_rooms"}},
      {"settings/schema.sql", {"business_settings", "charge_configs"}},
      {"billing/schema.sql", {"bills", "bill_items", "payments"}},
      {"recipes/schema.sql", {"recipes", "recipe_lines"}},
      {"pos/schema.sql",
       {"menu_item_categories", "menu_items", "pos_orders", "pos_order_items",
        "pos_applied_charges"}},
      {"requisitions/schema.sql", {"internal_requisitions", "requisition_lines"}},
      {"adjustments/schema.sql", {"stock_adjustment_tickets"}},
      {"aicredits/schema.sql", {"system_wallets", "credit_transactions"}},
  };
  return order;
}

}  // namespace dorvex::app
