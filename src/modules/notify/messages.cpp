/*
 * Builds the HTML bodies of the notification emails; nothing here sends them. Each public builder
 * assembles its content from the small helpers for paragraphs, tables, bold text and secrets, then
 * passes it to MessageHTML, which adds the page frame with the hotel name and title. Escaping
 * happens at the leaves: row, bold and secretBox escape their text, while para and the body
 * argument of MessageHTML take finished HTML. A new value must therefore go through one of the
 * escaping helpers exactly once.
 */
#include "modules/notify/notifier.hpp"

#include <initializer_list>
#include <utility>

namespace dorvex::notify {

namespace {

std::string row(std::string_view label, std::string_view value) {
  return "<tr><td style=\"width:40%;font-weight:bold;background:#f3f4f6;padding:8px;"
         "border:1px solid #e5e7eb\">" +
         HtmlEscape(label) + "</td><td style=\"padding:8px;border:1px solid #e5e7eb\">" +
         HtmlEscape(value) + "</td></tr>";
}

// Labels are views and must outlive the call, which literals do. Values are owned strings, so a
// temporary such as the result of std::to_string can be passed directly.
std::string table(std::initializer_list<std::pair<std::string_view, std::string>> rows) {
  std::string out = "<table style=\"width:100%;border-collapse:collapse;margin:16px 0\">";
  for (const auto& [label, value] : rows) out += row(label, value);
  return out + "</table>";
}

// Inserts its argument unescaped so that markup such as bold() can sit inside a paragraph. Plain
// text from outside has to be escaped before it gets here.
std::string para(std::string_view html) { return "<p>" + std::string(html) + "</p>"; }
std::string bold(std::string_view text) { return "<strong>" + HtmlEscape(text) + "</strong>"; }
// A secret shown for copying: centred, monospaced, spaced out.
std::string secretBox(std::string_view secret) {
  // The gaps between characters come from letter-spacing alone; no spaces are added to the text,
  // so a copied secret carries none.
  return "<div style=\"text-align:center;margin:24px 0;padding:16px;background:#f3f4f6;"
         "border-radius:6px;font-family:'Courier New',monospace;font-size:18px;font-weight:bold;"
         "letter-spacing:4px\">" +
         HtmlEscape(secret) + "</div>";
}

}  // namespace

// Replaces the five characters that have a meaning in HTML text or quoted attributes. Each input
// character is looked at once, so the ampersands it writes aren't escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Calling it twice on the same text would show the entities to the reader. Other
// bytes pass through unchanged, which keeps multi-byte UTF-8 intact.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Escapes the hotel name and the title itself, so callers pass those as plain text. body_html goes
// in as it is and must already be escaped HTML.
std::string MessageHTML(std::string_view hotel_name, std::string_view title,
                        std::string_view body_html) {
  const std::string hotel = HtmlEscape(hotel_name);
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>" +
         HtmlEscape(title) +
         "</title></head>"
         "<body style=\"margin:0;padding:24px 0;background:#f3f4f6;font-family:Arial,sans-serif\">"
         "<div style=\"width:600px;max-width:100%;margin:0 auto;background:#ffffff;"
         "border-radius:8px;overflow:hidden\">"
         "<div style=\"background:#1e293b;color:#ffffff;padding:16px 24px;font-size:20px;"
         "font-weight:bold\">" +
         hotel +
         "</div><div style=\"padding:24px;color:#111827\">"
         "<h2 style=\"font-size:22px;margin-top:0\">" +
         HtmlEscape(title) + "</h2>" + std::string(body_html) +
         "</div><div style=\"background:#f9fafb;color:#6b7280;padding:12px 24px;font-size:12px\">" +
         hotel + " — This is an automated message, please do not reply.</div></div></body></html>";
}

std::string NewPurchaseOrderEmailHTML(std::string_view hotel_name, std::string_view order_number,
                                      int item_count) {
  return MessageHTML(
      hotel_name, "New Purchase Order Requested",
      para("A new purchase order has been submitted and requires your review.") +
          table({{"Order Number", std::string(order_number)},
                 {"Items", std::to_string(item_count)}}) +
          para("Please log in to the dashboard to review and approve this order."));
}

std::string NewAdjustmentTicketEmailHTML(std::string_view hotel_name, std::string_view item_id,
                                         std::string_view reason, const Decimal& quantity_change) {
  // The sign is dropped from the number and told in words: -2.5 reads "2.500 (decrease)" and 2.5
  // reads "2.500 (increase)". Zero counts as an increase.
  Decimal magnitude = quantity_change.IsNegative() ? -quantity_change : quantity_change;
  std::string change = magnitude.ToString(3) +
                       (quantity_change.IsNegative() ? " (decrease)" : " (increase)");
  return MessageHTML(hotel_name, "Stock Adjustment Pending Approval",
                     para("A stock adjustment has been submitted and requires your approval.") +
                         table({{"Item ID", std::string(item_id)},
                                {"Adjustment", change},
                                {"Reason", std::string(reason)}}) +
                         para("Please log in to the dashboard to review this adjustment."));
}

std::string NewRequisitionEmailHTML(std::string_view hotel_name,
                                    std::string_view requisition_number, int item_count) {
  return MessageHTML(
      hotel_name, "New Requisition Request",
      para("A new internal requisition has been submitted and requires your review.") +
          table({{"Requisition No.", std::string(requisition_number)},
                 {"Items", std::to_string(item_count)}}) +
          para("Please log in to the dashboard to review this requisition."));
}

// The hotel name is passed raw to both bold and MessageHTML, as each escapes its own copy.
std::string TemporaryPasswordEmailHTML(std::string_view hotel_name, std::string_view password) {
  return MessageHTML(
      hotel_name, "Your Account Has Been Created",
      para("Your account has been created on the " + bold(hotel_name) + " management system.") +
          para("Use the temporary password below to log in. You will be required to change it "
               "on first login.") +
          secretBox(password) +
          para("If you have any questions, please contact your administrator."));
}

// The 30 minutes are fixed text, not derived from the token, so they have to be kept in step with
// the lifetime the token is issued with.
std::string PasswordResetEmailHTML(std::string_view hotel_name, std::string_view token) {
  return MessageHTML(hotel_name, "Password Reset Request",
                     para("We received a request to reset your password. Use the token below "
                          "within <strong>30 minutes</strong>.") +
                         secretBox(token) +
                         para("If you did not request this, you can safely ignore this email."));
}

}  // namespace dorvex::notify
