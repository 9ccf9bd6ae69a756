/*
 * Builds the staff feed, the live hub and the outbound e-mail and SMS service, and ties them
 * together with callbacks that other modules can hold. WireNotifications comes first;
 * RegisterNotificationRoutes then needs the feed and hub it made. A staff notice is posted to the
 * background runner, which looks up the recipients, hands over the messages and finally notifies
 * the hub.
 */
#include "app/wire_notifications.hpp"

#include "core/log/logger.hpp"

namespace dorvex::app {

namespace {

// Guest messages of reservations through the e-mail and SMS service.
class GuestNotifier final : public reservations::Notifier {
 public:
  explicit GuestNotifier(std::shared_ptr<notify::Service> service) : service_(std::move(service)) {}
  std::string HotelName() const override { return service_->HotelName(); }
  void Guest(std::string_view email, std::string_view phone, std::string_view subject,
             std::string_view html, std::string_view sms) override {
    service_->Guest(email, phone, subject, html, sms);
  }

 private:
  std::shared_ptr<notify::Service> service_;
};

// Account messages: a failed send is reported to the identity services, which decide what the
// caller is told.
class AccountMessenger final : public identity::AccountMessages {
 public:
  explicit AccountMessenger(std::shared_ptr<notify::Service> service)
      : service_(std::move(service)) {}
  Status SendPasswordResetToken(std::string_view email, std::string_view pin) override {
    return service_->SendPasswordResetToken(email, pin);
  }
  Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                               std::string_view temp_password) override {
    return service_->SendTemporaryPassword(email, phone, temp_password);
  }

 private:
  std::shared_ptr<notify::Service> service_;
};

}  // namespace

// A Notifications that was never wired has no hub, and stopping it does nothing.
void Notifications::Stop() {
  if (hub) hub->Stop();
}

Notifications WireNotifications(std::shared_ptr<db::Database> db,
                                std::shared_ptr<identity::Repository> identity_repo,
                                std::shared_ptr<kit::Background> background,
                                const std::function<std::string(const char*)>& getenv,
                                notifications::SocketTimings timings) {
  // The callbacks below capture shared pointers and not `n` itself, so they stay valid after `n`
  // is returned or moved.
  Notifications n;
  n.notifier = std::make_shared<notify::Service>(notify::ConfigFromEnv(getenv));
  n.feed = std::make_shared<notifications::Service>(db);
  // The hub is given a function instead of the service: permissions go in, the summary comes out
  // as JSON text, and a failed query is passed back as an error.
  n.hub = std::make_shared<notifications::Hub>(
      [feed = n.feed](const notifications::Permissions& permissions) -> Result<std::string> {
        auto summary = feed->GetNotifications(permissions);
        if (!summary) return Fail(summary.error());
        // An indent of -1 gives compact output. With `replace`, bytes that are not valid UTF-8
        // become the replacement character; the default handler would throw on them.
        return notifications::ToJson(*summary).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace);
      },
      timings);
  n.account_messages = std::make_shared<AccountMessenger>(n.notifier);
  n.guest_notifier = std::make_shared<GuestNotifier>(n.notifier);
  // The hub queues the push and computes it on its own thread: nothing waits here.
  n.refresh = [hub = n.hub](std::string_view permission) { hub->Notify(permission); };
  n.notify_staff = [db, identity_repo, background, notifier = n.notifier, hub = n.hub](
                       std::string_view permission, std::string_view subject,
                       std::string_view html, std::string_view sms) {
    // The views may point at text that is gone by the time the runner gets to the job, so the job
    // owns copies of all four strings.
    auto send = [db, identity_repo, notifier, hub, permission = std::string(permission),
                 subject = std::string(subject), html = std::string(html),
                 sms = std::string(sms)] {
      // E-mail and phone lookups are independent: if one fails it is logged, and the other channel
      // and the push still go ahead.
      if (auto emails = identity_repo->GetEmailsByPermission(*db, permission); !emails) {
        log::Line("warning: could not fetch staff emails for permission \"" + permission +
                  "\": " + emails.error().message);
      } else {
        for (const auto& to : *emails) notifier->Email(to, subject, html);
      }
      if (auto phones = identity_repo->GetPhonesByPermission(*db, permission); !phones) {
        log::Line("warning: could not fetch staff phones for permission \"" + permission +
                  "\": " + phones.error().message);
      } else {
        for (const auto& to : *phones) notifier->SMS(to, sms);
      }
      hub->Notify(permission);
    };
    // A missing runner is treated like a full one: only the push happens, on the calling thread.
    if (!background || !background->Post("staff notification", send)) {
      // Without room on the runner the messages are lost (logged by the runner); the feed
      // still moves.
      hub->Notify(permission);
    }
  };
  return n;
}

void RegisterNotificationRoutes(Notifications& n,
                                std::shared_ptr<const security::TokenManager> tokens,
                                const http::RouteGroup& api, const http::RouteGroup& authed) {
  // Stored in `n` before the routes are registered, because they call into it. A second call would
  // replace the handler that `n` keeps for the first call's routes.
  n.handler = std::make_shared<notifications::Handler>(n.feed, n.hub, std::move(tokens));
  n.handler->RegisterRoutes(api, authed);
}

}  // namespace dorvex::app
