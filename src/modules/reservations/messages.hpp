#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/values/date.hpp"
#include "core/values/decimal.hpp"

// Messages to guests and staff about reservations. Every inserted value is HTML-escaped: names,
// rooms and notes come from staff and guests and must show as text, never as markup.
namespace dorvex::reservations {

// Sends messages to a guest. Sending never fails the operation that asked for it: an
// implementation logs its own failures. Implementations are called from the background
// executor, several at once.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::string HotelName() const = 0;
  // The e-mail, then the SMS, each only when there is an address.
  virtual void Guest(std::string_view email, std::string_view phone, std::string_view subject,
                     std::string_view html, std::string_view sms) = 0;
};

// Writes what it would send to the log (until real e-mail and SMS delivery is configured).
class LoggingNotifier final : public Notifier {
 public:
  explicit LoggingNotifier(std::string hotel_name);
  std::string HotelName() const override { return hotel_name_; }
  void Guest(std::string_view email, std::string_view phone, std::string_view subject,
             std::string_view html, std::string_view sms) override;

 private:
  const std::string hotel_name_;
};

// `&`, `<`, `>`, `"` and `'` as entities.
std::string HtmlEscape(std::string_view text);

// The common frame: a dark header with the hotel name, a white card with an h2 title and the
// body (already HTML), and a footer. The hotel name and title are escaped here.
std::string MessageFrameHTML(std::string_view hotel_name, std::string_view title,
                             std::string_view body_html);

// Dates are passed as written ("Sun, 01 Mar 2026"); totals as "LKR %.2f".
std::string ReservationReceivedEmailHTML(std::string_view hotel_name, std::string_view guest_name,
                                         std::string_view room, std::string_view check_in,
                                         const Decimal& total, std::string_view check_out,
                                         std::string_view board);
std::string NewReservationPendingApprovalEmailHTML(std::string_view hotel_name,
                                                   std::string_view guest_name,
                                                   std::string_view room, std::string_view check_in,
                                                   const Decimal& total,
                                                   std::string_view check_out);
std::string CheckInEmailHTML(std::string_view hotel_name, std::string_view guest_name,
                             std::string_view room, std::string_view check_out);
std::string CheckOutEmailHTML(std::string_view hotel_name, std::string_view guest_name);

}  // namespace dorvex::reservations
