/*
 * Builds the SQL that adds unbilled point-of-sale orders to the unified bill list. The returned
 * function looks for the orders' table, turns each filter that is set into a WHERE condition and
 * hands back the query text without running it. Filter values go through args, so the text and
 * that list belong together.
 */
#include "app/bill_sources.hpp"

namespace dorvex::app {

billing::UnifiedSource PosOrdersBillSource() {
  return {[](db::Executor& q, const billing::UnifiedFilter& f,
             db::Args& args) -> Result<std::string> {
    auto exists = q.QueryRow("SELECT to_regclass('pos_orders') IS NOT NULL");
    if (!exists) return Fail(exists.error());
    // to_regclass yields NULL for a missing table instead of an error.
    if (!exists->Bool(0)) return std::string();
    std::string where = " WHERE o.bill_id IS NULL";
    if (f.customer_type) where += " AND o.order_type = " + args.Add(*f.customer_type);
    if (f.date_from) where += " AND o.created_at >= " + args.Add(*f.date_from) + "::date";
    if (f.date_to) {
      where += " AND o.created_at <= " + args.Add(*f.date_to) + "::date + interval '23:59:59'";
    }
    if (f.payment_status == "open") {
      where += " AND o.status = 'OPEN'";
    } else if (f.payment_status == "paid") {
      where += " AND o.status = 'COMPLETED'";
    }
    // A completed order of 1200 gives 1200 and 0 in the two CASE columns; with pay_later it gives
    // 0 and 1200.
    return "SELECT o.id::text, o.order_number::text, 'POS_ORDER', "
           "COALESCE(o.guest_name, '')::text, '', o.order_type::text, o.status::text, "
           "o.grand_total::numeric, "
           "CASE WHEN o.status = 'COMPLETED' AND NOT COALESCE(o.pay_later, false) "
           "THEN o.grand_total ELSE 0 END::numeric, "
           "CASE WHEN o.status = 'COMPLETED' AND NOT COALESCE(o.pay_later, false) "
           "THEN 0 ELSE o.grand_total END::numeric, "
           "COALESCE(o.payment_method, '')::text, COALESCE(o.pay_later, false), "
           "COALESCE(o.comp_reason, '')::text, COALESCE(o.notes, '')::text, o.created_at "
           "FROM pos_orders o" +
           where;
  }};
}

}  // namespace dorvex::app
