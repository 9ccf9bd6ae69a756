// The window, tray and dialogs on GTK 3, WebKitGTK and Ayatana AppIndicator. Everything here
// runs on the main thread; other threads reach it only through post(), which hands the work to
// the GTK main loop with g_idle_add.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "core/log/logger.hpp"
#include "desktop/gtk/toolkit.hpp"
#include "desktop/lan_watch.hpp"
#include "desktop/window.hpp"
#include "platform/instance_socket.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

namespace dorvex::desktop {

// Must be NUL-terminated text: its length is taken with strlen and it is compared as a C string.
extern const char kProductIconSvg[];

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppName = "Dorvex Hotel";
// Also the base name of the icon file in trayIconFolder; the two must match for the tray to find
// the icon.
constexpr const char* kIconName = "dorvex-hotel";
// Response ids for the dialogs' own buttons. They are positive because GTK's predefined responses
// are negative.
constexpr int kRetry = 1;
constexpr int kFolder = 2;

// The closure is moved to the heap because it outlives this call. The loop runs it once and then
// deletes it through the destroy notify; work posted before the loop starts waits for it.
void post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A GTK signal handler that calls a member-less closure; the closure lives as long as the
// widget (freed by the destroy notify).
template <class F>
void on(gpointer instance, const char* signal, GCallback cb, F* data) {
  // Takes ownership of data, which must come from new with this same F, because both the callback
  // and the destroy notify cast the pointer back to it.
  g_signal_connect_data(
      instance, signal, cb, data, [](gpointer p, GClosure*) { delete static_cast<F*>(p); },
      GConnectFlags(0));
}

void onActivate(GtkWidget* widget, std::function<void()> fn) {
  using F = std::function<void()>;
  // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK can
  // cast. The real closure travels as the user data.
  on(widget, "activate", G_CALLBACK(+[](GtkWidget*, gpointer p) { (*static_cast<F*>(p))(); }),
     new F(std::move(fn)));
}

void onResponse(GtkWidget* dialog, std::function<void(int)> fn) {
  using F = std::function<void(int)>;
  // The closure gets the response id: one of the constants above or a GTK value, including the one
  // sent when the dialog is closed without a button.
  on(dialog, "response",
     G_CALLBACK(+[](GtkDialog*, gint id, gpointer p) { (*static_cast<F*>(p))(id); }),
     new F(std::move(fn)));
}

// Decoded on first use and kept for the life of the process. A null result, for instance when
// there is no SVG loader, is kept too, so callers must check for it.
GdkPixbuf* productIcon() {
  static GdkPixbuf* icon = [] {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (loader == nullptr) return static_cast<GdkPixbuf*>(nullptr);
    GdkPixbuf* pb = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kProductIconSvg),
                                std::strlen(kProductIconSvg), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns this pixbuf, so the extra reference is what keeps it alive after the
      // loader is released below.
      pb = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pb) g_object_ref(pb);
    }
    g_object_unref(loader);
    return pb;
  }();
  return icon;
}

// The tray takes icons by name from a folder: the product icon is written to the user's cache.
std::string trayIconFolder() {
  fs::path dir = fs::path(g_get_user_cache_dir()) / "dorvex-hotel" / "icons";
  fs::path file = dir / (std::string(kIconName) + ".svg");
  std::ifstream in(file, std::ios::binary);
  std::stringstream have;
  have << in.rdbuf();
  // Written only when the stored copy differs. A file that cannot be read gives empty text and so
  // is written as well.
  if (have.str() != kProductIconSvg) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << kProductIconSvg;
  }
  return dir.string();
}

void openFolder(const std::string& folder) {
  if (auto st = ensureFolder(folder); !st) {
    log::Line("open folder: " + st.error().message);
    return;
  }
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &err);
  // Skipped when the conversion failed, since err is then already set and GLib expects an empty
  // one. The check below therefore covers both calls.
  if (uri != nullptr) g_app_info_launch_default_for_uri(uri, nullptr, &err);
  g_free(uri);
  if (err != nullptr) {
    log::Line(std::string("open folder: ") + err->message);
    g_error_free(err);
  }
}

// Only starts the new process; the caller must end this one afterwards. A failed start is logged
// and does not stop the caller from quitting.
void restart() {
  if (auto st = platform::Relaunch({"--wait-lock"}); !st) {
    log::Line("restart: " + st.error().message);
  }
}

// The path of an address, without query or fragment (which may carry a token).
std::string pathOf(const char* uri) {
  std::string u = uri ? uri : "";
  auto scheme = u.find("://");
  auto start = scheme == std::string::npos ? 0 : u.find('/', scheme + 3);
  if (start == std::string::npos) return "/";
  auto end = u.find_first_of("?#", start);
  return u.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The error dialog of a start-up failure: Title, the message with its details, and the
// buttons in order; `retry_label` empty for none.
GtkWidget* failureDialog(GtkWindow* parent, const startupError& e, const std::string& retry_label) {
  // Texts go through "%s" so that a percent sign in an error message is not taken as a format. The
  // caller shows the dialog and connects its response.
  GtkWidget* d =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", e.Title.c_str());
  const std::string text = dialogMessage(e);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), e.Title.c_str());
  if (!retry_label.empty()) gtk_dialog_add_button(GTK_DIALOG(d), retry_label.c_str(), kRetry);
  if (!e.Folder.empty()) gtk_dialog_add_button(GTK_DIALOG(d), e.FolderLabel.c_str(), kFolder);
  gtk_dialog_add_button(GTK_DIALOG(d), "Quit", GTK_RESPONSE_CANCEL);
  // Enter picks the retry button when there is one and Quit otherwise.
  gtk_dialog_set_default_response(GTK_DIALOG(d),
                                  retry_label.empty() ? GTK_RESPONSE_CANCEL : kRetry);
  // Turns paragraph breaks into spaces for the log entry: "a\n\nb" becomes "a b". Only the dialog
  // keeps the paragraphs.
  std::string flat = text;
  for (std::size_t at; (at = flat.find("\n\n")) != std::string::npos;) flat.replace(at, 2, " ");
  log::Line("🪟 " + e.Title + ": " + flat);
  return d;
}

// One window with its tray icon. Build comes first, then Open loads the real page, and Run blocks
// until the end. The public calls other than Build and Run only queue work, so their effect comes
// later, while the private methods touch GTK directly and belong on the main thread.
class desktopUI : public Window {
 public:
  explicit desktopUI(WindowOptions opts) : opts_(std::move(opts)) {}

  ~desktopUI() override {
    // The listener goes first so that it queues no more requests. Clearing the shared pointer next
    // turns closures still waiting in the main loop into no-ops.
    listener_.reset();
    *alive_ = nullptr;
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  // Creates everything but leaves the window hidden; open shows it once there is an address to
  // load.
  Status Build() {
    if (GdkPixbuf* icon = productIcon()) gtk_window_set_default_icon(icon);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kAppName);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1400, 900);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                       return static_cast<desktopUI*>(p)->onClose();
                     }),
                     this);

    // The web view keeps its storage (the signed-in session) with this install's data.
    const std::string web_data = (opts_.data_dir / "webview").string();
    const std::string web_cache = (opts_.data_dir / "webview" / "cache").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                        "base-cache-directory", web_cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, and the view in turn holds one to
    // the context, so both local references can be dropped.
    g_object_unref(data);
    view_ = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                       const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(v));
                       // Leaves the initial about:blank page out of the log.
                       if (uri != nullptr && g_str_has_prefix(uri, "http")) {
                         log::Line("🪟 Showing " + pathOf(uri));
                       }
                     }),
                     nullptr);
    g_signal_connect(
        view_, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
          log::Line("🪟 Page failed to load: " + pathOf(uri) + ": " + err->message);
          // FALSE lets WebKit go on to show its own error page.
          return FALSE;
        }),
        nullptr);
    // The window takes over the view, so destroying the window also releases it and view_ needs no
    // clean-up of its own.
    gtk_container_add(GTK_CONTAINER(window_), view_);
    // An empty page starts the web engine's processes while the server is still coming up.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), "about:blank");

    buildTray();
    return Ok();
  }

  Status Run() override {
    // Quit may have come before the loop started. Calling gtk_main then would be wrong, because
    // the flag already says that the window should end.
    if (!quitting_) {
      loop_running_ = true;
      gtk_main();
      loop_running_ = false;
    }
    // The shutdown action runs after the loop, so the stop it does (waiting for the server,
    // stopping the database) never holds up the loop.
    quitting_ = true;
    if (window_ != nullptr) gtk_widget_hide(window_);
    if (opts_.shutdown) opts_.shutdown();
    return Ok();
  }

  void Open() override {
    onMain([](desktopUI& ui) { ui.open(); });
  }
  void Show() override {
    onMain([](desktopUI& ui) { ui.show(); });
  }
  void Quit() override {
    // Set at once, not in the queued work, so that Run can skip its loop and an open still waiting
    // in the queue does nothing.
    quitting_ = true;
    onMain([](desktopUI& ui) { ui.end(); });
  }
  void SetStatus(std::string text) override {
    // The text moves into the closure because the label changes only when the main loop gets to
    // it.
    onMain([text = std::move(text)](desktopUI& ui) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(ui.status_item_), text.c_str());
    });
  }
  void ShowFatal(startupError e) override {
    onMain([e = std::move(e)](desktopUI& ui) { ui.showFatal(e); });
  }

 private:
  void open() {
    // A second Open is ignored, so the page is not reloaded and the listener is not replaced.
    if (quitting_ || opened_) return;
    // Must be set for show to work, since it ignores requests until the first opening.
    opened_ = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), opts_.url.c_str());
    gtk_widget_show_all(window_);
    auto weak = std::weak_ptr<desktopUI*>(alive_);
    // The callback only posts. The pointer is checked inside the posted work, on the main thread
    // where the window is used, and not when the request arrives.
    auto listener = platform::InstanceListener::Listen(opts_.instance_socket, [weak] {
      post([weak] {
        if (auto p = weak.lock(); p && *p) {
          log::Line("🪟 Opened again: showing the window");
          (*p)->show();
        }
      });
    });
    if (listener) {
      listener_ = std::move(*listener);
    } else {
      // Not fatal: the window stays usable, but another start cannot ask this one to come forward.
      log::Line("🪟 single instance: " + listener.error().message);
    }
  }

  // Runs `fn` on the main loop, unless this window is gone by then.
  template <class F>
  void onMain(F fn) {
    // The weak pointer leads to a shared cell that holds this. The lock fails once the cell is
    // gone, and the cell is null from the start of the destructor, so both are checked.
    post([weak = std::weak_ptr<desktopUI*>(alive_), fn = std::move(fn)] {
      if (auto p = weak.lock(); p && *p) fn(**p);
    });
  }

  void buildTray() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label("Open Dorvex Hotel");
    onActivate(open, [this] { show(); });
    status_item_ = gtk_menu_item_new_with_label("Starting…");
    // This entry only displays the status, which SetStatus replaces later; it cannot be chosen.
    gtk_widget_set_sensitive(status_item_, FALSE);
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Dorvex Hotel");
    onActivate(quit, [this] { requestEnd(); });
    for (GtkWidget* item :
         {open, gtk_separator_menu_item_new(), status_item_, gtk_separator_menu_item_new(), quit}) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Shows the entries, which start out hidden; the menu itself opens only from the tray.
    gtk_widget_show_all(menu);

    indicator_ = app_indicator_new(kIconName, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, trayIconFolder().c_str());
    app_indicator_set_title(indicator_, kAppName);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A click on the icon itself (where the tray reports one) opens the window.
    app_indicator_set_secondary_activate_target(indicator_, open);
    // An indicator starts out passive, which keeps it out of the tray, so it is activated once its
    // icon and menu are set.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  gboolean onClose() {
    if (quitting_) return FALSE;
    gtk_widget_hide(window_);
    log::Line("🪟 Window hidden; Dorvex keeps running in the tray");
    // TRUE stops GTK's default handling, which would destroy the window that show needs later.
    return TRUE;
  }

  void show() {
    // Before the first opening there is only a blank page to show, so requests from the tray are
    // dropped.
    if (window_ == nullptr || !opened_) return;
    gtk_widget_show(window_);
    // Presenting alone may not restore a minimised window, so it is restored first.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The should-quit rule: with other devices connected, ask first (without waiting here).
  void requestEnd() {
    // Without a device counter, or with a count of zero, the program ends without asking.
    if (!quitting_ && opts_.device_count) {
      int n = opts_.device_count();
      if (n > 0) {
        confirmQuit(n);
        return;
      }
    }
    end();
  }

  void end() {
    quitting_ = true;
    // quitting_ cannot serve as this guard, because Quit sets it before this method has run.
    // ended_ records that the steps below were done, so repeated calls are harmless.
    if (ended_) return;
    ended_ = true;
    // Takes the address of each member so that the pointer is cleared along with its dialog.
    for (GtkWidget** d : {&confirm_, &fatal_}) {
      if (*d != nullptr) {
        gtk_widget_destroy(*d);
        *d = nullptr;
      }
    }
    gtk_widget_hide(window_);
    // gtk_main_quit is valid only while a loop runs; without one, Run sees quitting_ and does not
    // start it.
    if (loop_running_) gtk_main_quit();
  }

  void confirmQuit(int devices) {
    show();
    // A repeated quit request raises the open question, which keeps the device count it was
    // created with.
    if (confirm_ != nullptr) {
      gtk_window_present(GTK_WINDOW(confirm_));
      return;
    }
    confirm_ = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Quit Dorvex Hotel?");
    gtk_window_set_title(GTK_WINDOW(confirm_), "Quit Dorvex Hotel?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(confirm_), "%s",
                                             quitQuestion(devices).c_str());
    gtk_dialog_add_button(GTK_DIALOG(confirm_), "Keep running", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(confirm_), "Quit anyway", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(confirm_), GTK_RESPONSE_CANCEL);
    onResponse(confirm_, [this, devices](int id) {
      // Destroyed and cleared before end is called, so end does not destroy it again. GLib holds
      // the closure until the handler returns, so its captures stay valid after this.
      gtk_widget_destroy(confirm_);
      confirm_ = nullptr;
      // Any other response, including closing the dialog, keeps the program running.
      if (id == GTK_RESPONSE_ACCEPT) {
        log::Line("🪟 Quit confirmed with " + std::to_string(devices) + " device(s) connected");
        end();
      } else {
        log::Line("🪟 Quit cancelled: kept running");
      }
    });
    gtk_widget_show_all(confirm_);
  }

  void showFatal(const startupError& e) {
    show();
    // Only the first failure is displayed; a later one just raises that dialog.
    if (fatal_ != nullptr) {
      gtk_window_present(GTK_WINDOW(fatal_));
      return;
    }
    fatal_ = failureDialog(GTK_WINDOW(window_), e, "Restart Dorvex");
    // The folder is copied into the closure because e belongs to the queued work and is gone by
    // the time a button is pressed.
    onResponse(fatal_, [this, folder = e.Folder](int id) {
      if (id == kFolder) {
        openFolder(folder);  // the dialog stays
        return;
      }
      // Restart starts the new process and then falls through to end, as Quit does.
      if (id == kRetry) restart();
      end();
    });
    gtk_widget_show_all(fatal_);
  }

  WindowOptions opts_;
  // Queued closures hold weak references to this cell instead of a bare this, so they can tell
  // whether the window still exists.
  std::shared_ptr<desktopUI*> alive_ = std::make_shared<desktopUI*>(this);
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  // Null when no such dialog is open. confirm_ and fatal_ are reset whenever their dialog is
  // destroyed, so a stale pointer is never presented.
  GtkWidget* confirm_ = nullptr;
  GtkWidget* fatal_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::unique_ptr<platform::InstanceListener> listener_;
  // Atomic because Quit may set it from another thread; the flags below are used on the main
  // thread only.
  std::atomic<bool> quitting_{false};
  bool loop_running_ = false;
  bool ended_ = false;
  bool opened_ = false;  // the start address is loaded and the window was shown once
};

bool openDisplay() {
  // GTK is initialised once and the answer is kept. Unlike gtk_init, the check returns false
  // without a display instead of ending the process.
  static const bool ok = [] {
    g_set_prgname(kIconName);
    g_set_application_name(kAppName);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

// Returns true when a running instance took over by showing its window, and false once the user
// has dismissed the dialog. It runs its own main loop, so it blocks until then.
bool showStartupError(const startupError& e, const fs::path& data_dir,
                      const std::string& instance_socket) {
  if (!instance_socket.empty() && platform::AskToShow(instance_socket, 2s)) {
    log::Line("🪟 Dorvex Hotel is already open: showing its window");
    return true;
  }
  if (GdkPixbuf* icon = productIcon()) gtk_window_set_default_icon(icon);
  GtkWidget* dialog = failureDialog(nullptr, e, e.Retry ? "Try again" : "");
  onResponse(dialog, [folder = e.Folder](int id) {
    // Opening the folder leaves the loop running, so the user can still retry or quit afterwards.
    if (id == kFolder) {
      openFolder(folder);
      return;
    }
    if (id == kRetry) restart();
    gtk_main_quit();
  });
  // An interrupt or terminate ends the dialog as Quit would.
  platform::InterruptSignals::SetHandler([](int) { post([] { gtk_main_quit(); }); });
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_main();
  // Removed once the loop has ended, so a later signal does not post a gtk_main_quit meant for
  // this dialog.
  platform::InterruptSignals::SetHandler(nullptr);
  gtk_widget_destroy(dialog);
  return false;
}

}  // namespace

// Registers the GTK functions as the window toolkit; the rest of the desktop code reaches this one
// through that table.
void InstallGtkToolkit() {
  WindowToolkit t;
  t.open_display = openDisplay;
  t.new_window = [](WindowOptions opts) -> Result<std::unique_ptr<Window>> {
    // Built on the heap before Build runs, because the signal handlers and tray entries store
    // this. Handing over the unique_ptr does not change that address.
    auto ui = std::make_unique<desktopUI>(std::move(opts));
    if (auto st = ui->Build(); !st) return std::unexpected(st.error());
    return std::unique_ptr<Window>(std::move(ui));
  };
  t.show_startup_error = showStartupError;
  SetWindowToolkit(std::move(t));
}

}  // namespace dorvex::desktop
