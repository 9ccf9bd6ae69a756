/*
 * Builds the HTML of the reservation e-mails and holds the notifier that only logs. An e-mail
 * function puts its body together from para and table, then hands it to MessageFrameHTML, which
 * adds the page, header and footer. Escaping happens once, at the point of insertion: row, bold
 * and the frame escape what they are given, while para and the frame's body take finished HTML.
 * Callers therefore pass raw text; text escaped beforehand would show its entities to the reader.
 */
#include "modules/reservations/messages.hpp"

#include "core/log/logger.hpp"

namespace dorvex::reservations {

namespace {

// Escapes both label and value, so callers hand over plain text and cannot put markup in a cell.
std::string row(std::string_view label, std::string_view value) {
  return "<tr><td style=\"width:40%;font-weight:bold;background:#f3f4f6;padding:8px;"
         "border:1px solid #e5e7eb\">" +
         HtmlEscape(label) + "</td><td style=\"padding:8px;border:1px solid #e5e7eb\">" +
         HtmlEscape(value) + "</td></tr>";
}

// Rows appear in the order given. Labels are views, meant for literals; values are owned strings
// because some, such as the result of lkr, are temporaries.
std::string table(std::initializer_list<std::pair<std::string_view, std::string>> rows) {
  std::string out = "<table style=\"width:100%;border-collapse:collapse;margin:16px 0\">";
  for (const auto& [label, value] : rows) out += row(label, value);
  return out + "</table>";
}

// Inserts its argument unescaped so that it can hold the output of bold. Any plain value must go
// through bold or HtmlEscape first.
std::string para(std::string_view html) { return "<p>" + std::string(html) + "</p>"; }
std::string bold(std::string_view text) { return "<strong>" + HtmlEscape(text) + "</strong>"; }
// Two decimals even for whole amounts: 12500.5 becomes "LKR 12500.50".
std::string lkr(const Decimal& amount) { return "LKR " + amount.ToString(2); }

}  // namespace

// An empty name falls back to "Our Hotel", so HotelName() never returns an empty text. The member
// is const, so concurrent senders can read it without a lock.
LoggingNotifier::LoggingNotifier(std::string hotel_name)
    : hotel_name_(hotel_name.empty() ? "Our Hotel" : std::move(hotel_name)) {}

// The two checks are independent: a guest with both addresses gives two log lines, one with
// neither gives none. The HTML and SMS bodies are left unnamed because they are not logged.
void LoggingNotifier::Guest(std::string_view email, std::string_view phone,
                            std::string_view subject, std::string_view, std::string_view) {
  if (!email.empty()) {
    log::Line("[notify] email not configured — skipping to=" + std::string(email) + " subject=\"" +
              std::string(subject) + "\"");
  }
  if (!phone.empty()) {
    log::Line("[notify] SMS not configured — skipping to=" + std::string(phone));
  }
}

// One pass over the input, so the `&` of an entity just written is not escaped again. "R&B" grows
// from 3 to 7 characters. Bytes outside the five cases are copied as they are, which keeps UTF-8
// text intact.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  // Reserves the unescaped length, enough when nothing needs escaping; otherwise the string grows
  // as entities are added.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string MessageFrameHTML(std::string_view hotel_name, std::string_view title,
                             std::string_view body_html) {
  // Escaped once and used twice, in the header and in the footer.
  const std::string hotel = HtmlEscape(hotel_name);
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
         "<title>" +
         HtmlEscape(title) +
         "</title></head>"
         "<body style=\"margin:0;padding:24px 0;background:#f3f4f6;font-family:Arial,sans-serif\">"
         "<div style=\"width:600px;max-width:100%;margin:0 auto;background:#ffffff;"
         "border-radius:8px;overflow:hidden\">"
         "<div style=\"background:#1e293b;color:#ffffff;padding:16px 24px;font-size:20px;"
         "font-weight:bold\">" +
         hotel +
         "</div>"
         "<div style=\"padding:24px;color:#111827\"><h2 style=\"font-size:22px;margin-top:0\">" +
         HtmlEscape(title) + "</h2>" + std::string(body_html) +
         "</div>"
         "<div style=\"background:#f9fafb;color:#6b7280;padding:12px 24px;font-size:12px\">" +
         hotel +
         " — This is an automated message, please do not reply.</div>"
         "</div></body></html>";
}

// The total stands between the two dates in the parameter list. Room and dates are all string
// views, so the compiler will not catch them being swapped.
std::string ReservationReceivedEmailHTML(std::string_view hotel_name, std::string_view guest_name,
                                         std::string_view room, std::string_view check_in,
                                         const Decimal& total, std::string_view check_out,
                                         std::string_view board) {
  std::string body =
      para("Dear " + bold(guest_name) + ", your booking at " + bold(hotel_name) +
           " has been successfully placed. Here are your booking details:") +
      table({{"Room", std::string(room)},
             {"Check-In", std::string(check_in)},
             {"Check-Out", std::string(check_out)},
             {"Board", std::string(board)},
             {"Total", lkr(total)}}) +
      para(
          "We look forward to welcoming you. If you have any questions, feel free to contact "
          "us.");
  return MessageFrameHTML(hotel_name, "Booking Successful", body);
}

// Addressed to staff, so there is no greeting; the guest's name is a table value and is escaped by
// row.
std::string NewReservationPendingApprovalEmailHTML(std::string_view hotel_name,
                                                   std::string_view guest_name,
                                                   std::string_view room, std::string_view check_in,
                                                   const Decimal& total,
                                                   std::string_view check_out) {
  std::string body = para("A new reservation has been submitted and requires your approval.") +
                     table({{"Guest", std::string(guest_name)},
                            {"Room", std::string(room)},
                            {"Check-In", std::string(check_in)},
                            {"Check-Out", std::string(check_out)},
                            {"Total", lkr(total)}}) +
                     para("Please log in to the dashboard to review and approve this reservation.");
  return MessageFrameHTML(hotel_name, "New Reservation Pending Approval", body);
}

std::string CheckInEmailHTML(std::string_view hotel_name, std::string_view guest_name,
                             std::string_view room, std::string_view check_out) {
  std::string body =
      para("Dear " + bold(guest_name) + ", welcome to " + bold(hotel_name) +
           "! You have successfully checked in.") +
      table({{"Room", std::string(room)}, {"Check-Out", std::string(check_out)}}) +
      para(
          "If you need anything during your stay, our front desk is here to help. Enjoy your "
          "stay!");
  // The frame gets the raw hotel name, not the result of bold, because it escapes the name itself.
  return MessageFrameHTML(hotel_name, "Welcome! Check-In Confirmed", body);
}

std::string CheckOutEmailHTML(std::string_view hotel_name, std::string_view guest_name) {
  std::string body =
      para("Dear " + bold(guest_name) + ", thank you for staying at " + bold(hotel_name) + ".") +
      para("We hope you had a wonderful experience and look forward to welcoming you again.") +
      para("Safe travels!");
  return MessageFrameHTML(hotel_name, "Thank You for Staying With Us", body);
}

}  // namespace dorvex::reservations
