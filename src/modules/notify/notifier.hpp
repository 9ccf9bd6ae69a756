#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/values/decimal.hpp"

// Outbound e-mail (an HTTP e-mail API) and text messages (a URL-campaign SMS gateway), both
// optional. Sending never fails the operation that asked for it: every failure, and a channel
// that is not configured, is logged with the recipient. No secret (API key, gateway key, the
// text of a message) is ever logged.
namespace dorvex::notify {

struct Config {
  std::string resend_api_key;
  std::string resend_from_email;
  std::string resend_from_name = "Hotel";
  std::string sms_esmsqk;
  std::string sms_source_address = "HOTEL";
  std::string hotel_name = "Our Hotel";
  // Where the services are; plain http:// is accepted for loopback addresses only (tests).
  std::string resend_base_url = "https://api.resend.com";
  std::string sms_base_url = "https://e-sms.dialog.lk";
  // A peer that hangs gives up a background worker for this long at most.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
};

// RESEND_API_KEY, RESEND_FROM_EMAIL, RESEND_FROM_NAME, RESEND_BASE_URL, DIALOG_SMS_ESMSQK,
// DIALOG_SMS_SOURCE_ADDRESS, DIALOG_SMS_BASE_URL and HOTEL_NAME; an unset or empty variable
// keeps its default.
Config ConfigFromEnv(const std::function<std::string(const char*)>& getenv);

// "Name <address>" whenever the address is set.
std::string Sender(const Config& config);
// Spaces and dashes removed, a leading "+" dropped, a leading "0" made the country code "94".
std::string NormalizePhone(std::string_view phone);
// The meaning of a gateway reply code, "unknown error" for any other reply.
std::string_view SmsReplyMeaning(std::string_view reply);
// Form escaping of one query value (space as "+", everything but A-Z a-z 0-9 - _ . ~ as %XX).
std::string QueryEscape(std::string_view text);

// The two channels. Thread-safe: each send is one request of its own.
class Service {
 public:
  explicit Service(Config config) : config_(std::move(config)) {}

  const std::string& HotelName() const { return config_.hotel_name; }
  bool EmailConfigured() const;
  bool SmsConfigured() const;

  // Each does nothing for an empty recipient and logs a skip when its channel is unset.
  void Email(std::string_view to, std::string_view subject, std::string_view html);
  void SMS(std::string_view phone, std::string_view text);
  void Guest(std::string_view email, std::string_view phone, std::string_view subject,
             std::string_view html, std::string_view sms);

  // The same, reporting the failure (the log line is written either way).
  Status TryEmail(std::string_view to, std::string_view subject, std::string_view html);
  Status TrySMS(std::string_view phone, std::string_view text);

  // Account messages: the temporary password (e-mail and SMS) and the reset PIN (e-mail).
  // Failures are reported to the caller too.
  Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                               std::string_view password);
  Status SendPasswordResetToken(std::string_view email, std::string_view token);

 private:
  Config config_;
};

// Message layouts. Every inserted value is HTML-escaped.
std::string HtmlEscape(std::string_view text);
std::string MessageHTML(std::string_view hotel_name, std::string_view title,
                        std::string_view body_html);
std::string NewPurchaseOrderEmailHTML(std::string_view hotel_name, std::string_view order_number,
                                      int item_count);
// The change as "%.3f (increase)" or "(decrease)" by its sign.
std::string NewAdjustmentTicketEmailHTML(std::string_view hotel_name, std::string_view item_id,
                                         std::string_view reason, const Decimal& quantity_change);
std::string NewRequisitionEmailHTML(std::string_view hotel_name,
                                    std::string_view requisition_number, int item_count);
std::string TemporaryPasswordEmailHTML(std::string_view hotel_name, std::string_view password);
std::string PasswordResetEmailHTML(std::string_view hotel_name, std::string_view token);

}  // namespace dorvex::notify
