/*
 * Runs the app's windows, menus, tray and dialogs on GTK, with pages shown by WebKitGTK and served
 * from the built-in asset table. run() starts the application: the first activation makes the web
 * context, the first window and then calls `ready`; after the loop quits, run() destroys the
 * remaining windows and returns the exit code. Public calls that touch widgets are queued on the
 * main thread, and queries wait for their answer there, so the window map needs no lock. Page
 * messages go to the IpcEntry and are answered through WebKit's reply object, while emit runs a
 * script in the pages.
 */
#include "app/shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "app/core/dispatch/environment.h"
#include "app/core/desktop/identity.h"
#include "app/core/dispatch/page_bridge.h"
#include "core/json.h"
#include "core/sys/console.h"
#include "core/sys/runner.h"

#ifdef QMR_HAVE_LIBNOTIFY
#include <libnotify/notify.h>
#endif
#ifdef QMR_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace qmr::app {

// The app's icon as PNG bytes, built in from app/data by embed_icon.cmake.
extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

namespace {

// The identifier is a string literal, so its view ends in a NUL that GLib may read.
constexpr const char* kAppId = kAppIdentifier.data();

// One open window and the widgets inside it. The pointers are borrowed: GTK owns the widgets, and
// on_destroy erases the record when the window goes, so a WindowRec pointer must not be kept
// across anything that may destroy the window. `menubar` is null while the window has no menu bar.
struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
};

// The fallback is used when the member is absent or is not a string. An empty string is still a
// string and is returned as it is, so "title":"" gives an empty title and not the default one.
std::string json_text(const json::Value* v, std::string fallback = "") {
  return v && v->is_string() ? v->str : fallback;
}
// Only a JSON true counts; an absent member, 1 or the string "true" all give false.
bool json_flag(const json::Value* v) { return v && v->kind == json::Kind::Bool && v->boolean; }

// Every window carries the icon that the installed desktop entry names, also when the app
// runs from the build folder, where no icon theme has it.
void set_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  bool written = gdk_pixbuf_loader_write(loader, kWindowIconPng, kWindowIconPngSize, nullptr);
  // Closing finishes the decoding and must also happen after a failed write, so it stands first in
  // the condition, where it is not skipped. The loader owns the pixbuf; GTK takes its own
  // reference to the default icon, so the loader can be released below.
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

#ifdef QMR_HAVE_APPINDICATOR
// The tray shows icons by name from a folder: the built-in icon is written once into the
// app's data folder under the identifier's name. Empty when it cannot be: the tray then
// has no image.
std::string tray_icon_folder(const std::string& data_dir) {
  if (data_dir.empty()) return "";
  std::string dir = data_dir + "/tray-icon";
  // The file's base name has to be the icon name that rebuild_tray gives the indicator, as the
  // image is looked up by that name in this folder.
  std::string file = dir + "/" + std::string(kAppIdentifier) + ".png";
  // A folder that already exists counts as success, so later starts pass here and write the icon
  // anew.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(kWindowIconPng),
                           static_cast<gssize>(kWindowIconPngSize), nullptr))
    return "";
  return dir;
}
#endif

}  // namespace

// The state behind the public class, also reached by the signal handlers through a plain pointer.
// It belongs to the main thread or is set before the loop starts, except `handlers`, which has its
// own mutex because set_handlers stores them directly on the calling thread.
struct GtkShell::Impl {
  GtkShell* self = nullptr;
  const AssetTable& assets;
  const AppEnvironment env;
  std::vector<std::string> argv;
  std::string executable;  // the path this process was started from
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  IpcEntry* entry = nullptr;
  // The thread that constructed the shell. on_main_and_wait takes it for the thread that runs the
  // loop, so run() has to be called on the same one.
  std::thread::id main_thread;
  // False until the first activation has begun; every later activation is taken as another launch
  // of the app.
  bool activated = false;
  int exit_code = 0;
  WindowSpec first;
  std::function<void()> ready;

  std::mutex handlers_mu;
  ShellHandlers handlers;

  std::map<std::string, std::unique_ptr<WindowRec>> windows;  // main thread only
  MenuSpec menu;                                                // main thread only
  // Made in the first activation and shared by all windows; build_menu_item adds shortcuts only
  // when it is there.
  GtkAccelGroup* accel = nullptr;

#ifdef QMR_APP_TEST_BUILD
  bool control = false;  // the test build's control channel on standard input
#endif
#ifdef QMR_HAVE_APPINDICATOR
  AppIndicator* tray = nullptr;
  std::string tray_title, tray_tooltip;
  std::vector<TrayItemSpec> tray_items;
#endif

  Impl(const AssetTable& a, AppEnvironment e) : assets(a), env(std::move(e)) {}

  // Returns a copy so that a handler is called with the mutex free. The mutex is not recursive: a
  // handler that called set_handlers while it was held would block itself.
  ShellHandlers copy_handlers() {
    std::lock_guard lock(handlers_mu);
    return handlers;
  }

  WindowRec* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // Null for a label with no window; GTK accepts a null parent, and the dialog then stands on its
  // own.
  GtkWindow* parent_of(const std::string& label) {
    WindowRec* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
  }

  // The common way out for the Quit item, the end of the session and the termination signals. A
  // handler set by the app decides what happens, and may decide not to exit; without one the loop
  // is quit with code 0.
  void request_exit() {
    auto h = copy_handlers();
    if (h.exit_requested) {
      h.exit_requested();
    } else {
      self->exit(0);
    }
  }

  // Writes a line for the test driver, only in a test build with the control channel on. Otherwise
  // it does nothing, so callers need not check first.
  void report([[maybe_unused]] const std::string& line) {
#ifdef QMR_APP_TEST_BUILD
    if (control) {
      sys::out_line(line);
    }
#endif
  }

  void setup_context();
  void make_window(const WindowSpec& spec);
  void rebuild_menubar(WindowRec& w);
  GtkWidget* build_menu_item(const MenuItemSpec& item, WindowRec& w);
#ifdef QMR_HAVE_APPINDICATOR
  void rebuild_tray();
#endif
#ifdef QMR_APP_TEST_BUILD
  void control_line(const std::string& line);
#endif
};

namespace {

// Every request to the app's own scheme is answered from the asset table, with the
// content-security policy; nothing is read from disk.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_own_site(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's own site");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // There are three outcomes: no answer, an answer that holds an error, and a response. The first
  // two both end as "not found" for the page, the second with the table's own error text.
  auto answer = impl->assets.serve(path ? path : "/");
  if (!answer || !*answer) {
    std::string why = answer ? answer->error() : std::string("no such file");
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AssetResponse& body = answer->value();
  // The body is moved to the heap and handed to GBytes together with its deleter. WebKit reads the
  // stream after this function has returned, so the bytes must outlive it, and this way they are
  // not copied again.
  auto* held = new std::string(std::move(body.body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, body.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "Content-Type", body.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kSiteOrigin).c_str());
  // The response takes over the headers, which is why they are not released below; for the other
  // three objects only this function's own reference is dropped.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the app's own pages are ever shown; any other address is refused, also one a
// page opens in a new window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves other decisions, such as those about a response, to WebKit's default handling.
  // TRUE at the end says that the decision was made here, whether the address was used or ignored.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A new window is refused even for the app's own address, and a navigation without an address is
  // refused too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_site(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null from "create" tells WebKit that no view will be made, so a page's request for a
// new window comes to nothing here as well.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Tells a signal handler which window it serves, since the signal itself brings only the widget or
// WebKit object. make_window allocates one for each window, and the "destroy" connection frees it.
struct MessageCtx {
  GtkShell::Impl* impl;
  std::string label;
};

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* ctx = static_cast<MessageCtx*>(data);
  GtkShell::Impl* impl = ctx->impl;
  WindowRec* w = impl->find(ctx->label);
  // The label and the page address are the sending view's, as this process knows them.
  std::string uri = w && webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : "";
  std::string text;
  // A message of another type leaves `text` empty and is still passed on, so the page gets its
  // answer from receive_page_message.
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    text = s ? s : "";
    g_free(s);
  }
  std::string command;
  // The command's name is taken out only for the report line. Text that does not parse leaves it
  // empty, and the text itself goes on unchanged.
  if (auto parsed = json::parse(text); parsed && parsed->is_object()) command = json_text(parsed->find("cmd"));
  // The answer may come after this handler has returned, so the reply and the page's script
  // context each get a reference here; `finish` gives both back.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  std::string label = ctx->label;
  // Has to be called exactly once for each message, because it releases the two references taken
  // above. It may be called from another thread: the work that touches WebKit objects is moved to
  // the main thread.
  auto finish = [impl, reply, js, label, command](std::string envelope) {
    impl->self->run_on_main([impl, reply, js, label, command, envelope = std::move(envelope)] {
      JSCValue* v = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      // The search is tied to position 0, so this is a prefix test: an envelope that starts with
      // {"ok":true is reported as ok, any other as err.
      impl->report("ipc " + label + " " + command + (envelope.rfind("{\"ok\":true", 0) == 0 ? " ok" : " err"));
    });
  };
  if (!impl->entry) {
    finish("{\"ok\":false,\"value\":\"the app is not ready\"}");
    return TRUE;
  }
  // Returning TRUE tells WebKit that the reply is taken care of, even if the value is only handed
  // over later.
  receive_page_message(*impl->entry, ctx->label, uri, text, finish);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* ctx = static_cast<MessageCtx*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  ctx->impl->report("loaded " + ctx->label + " " + (uri ? uri : ""));
}

// Runs when a window is asked to close, by the title bar, the Close Window item or
// gtk_window_close. TRUE stops GTK there, so the main window is only hidden and keeps its page and
// its record. FALSE lets GTK destroy the window, which leads to on_destroy.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* ctx = static_cast<MessageCtx*>(data);
  if (ctx->label == "main") {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

// Runs whichever way the window was destroyed and drops its record, so afterwards find() gives
// null for the label and the label can be used for a new window.
void on_destroy(GtkWidget*, gpointer data) {
  auto* ctx = static_cast<MessageCtx*>(data);
  ctx->impl->windows.erase(ctx->label);
}

// "CmdOrCtrl+Shift+," → "<Primary><Shift>comma".
std::string gtk_accelerator(const std::string& spec) {
  // Each part before a plus sign becomes a modifier, and the last part is the key. In
  // "CmdOrCtrl+Shift+," the plus signs are at 9 and 15: part 0 to 8 gives <Primary>, part 10 to 14
  // gives <Shift>, and the rest from 16 is the key ",". Without a key, as in "Ctrl+" or an empty
  // text, the result is empty, which means no shortcut.
  std::string out, key;
  size_t i = 0;
  while (i <= spec.size()) {
    size_t j = spec.find('+', i);
    if (j == i && j + 1 == spec.size()) j = std::string::npos;  // "Ctrl++": the key is "+"
    std::string part = spec.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (j == std::string::npos) {
      key = part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd" ||
        part == "Command") {
      out += "<Primary>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    }
    i = j + 1;
  }
  // GTK's parser knows punctuation by name, so a single character is turned into its key name, ","
  // into "comma". Longer keys such as "F5" are already names and pass as they are.
  if (key.size() == 1) {
    guint keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
    const char* name = gdk_keyval_name(keyval);
    return name ? out + name : std::string();
  }
  return key.empty() ? std::string() : out + key;
}

}  // namespace

void GtkShell::Impl::setup_context() {
  std::string data = self->data_dir();
  WebKitWebsiteDataManager* manager;
  // Without a data folder the pages' storage is kept in memory only and is gone when the app ends.
  if (data.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string base = data + "/webview";
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              (base + "/cache").c_str(), nullptr);
  }
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // This model turns WebKit's cache off; the pages come from the asset table in memory, so there
  // is little to gain from caching them.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kSiteScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the scheme as a secure origin, so that pages keep the features browsers reserve for
  // secure contexts, and the next call lets cross-origin requests to it follow the CORS rules.
  // Both have to be set before make_window loads the first page.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::Impl::make_window(const WindowSpec& spec) {
  // Labels are unique. Asking for a label that is already open brings that window forward and
  // ignores the rest of the spec: title, size and route stay as they are.
  if (WindowRec* existing = find(spec.label)) {
    gtk_window_present(GTK_WINDOW(existing->window));
    return;
  }
  auto rec = std::make_unique<WindowRec>();
  rec->label = spec.label;
  // Shared by the handlers connected below. It is owned by the "destroy" connection, whose
  // clean-up function deletes it; the other connections only borrow it.
  auto* ctx = new MessageCtx{this, spec.label};

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = page_bridge_script(spec.label);
  const std::string own = std::string(kSiteOrigin) + "/*";
  const char* allow[] = {own.c_str(), nullptr};
  // Injected at document start so that the bridge is there before the page's own scripts run, only
  // in the top frame and only for addresses of the app's own origin.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The name registered here has to match the detail after "::" in the signal's name on the next
  // line, or no message arrives.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qmr", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::qmr", G_CALLBACK(on_page_message), ctx);

  // The web context and the content manager can only be given while the view is being constructed,
  // so the view is made with g_object_new and its properties. The view keeps its own reference to
  // the manager, and ours is dropped next.
  rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef QMR_APP_TEST_BUILD
  if (control) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(rec->view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), ctx);

  // A window of the application keeps the application running, also while it is hidden. Closing
  // the main window, which on_delete only hides, therefore does not end the loop.
  rec->window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(rec->window), spec.title.c_str());
  if (spec.width > 0 && spec.height > 0) {
    // Never larger than the screen's room for windows (a small laptop screen with a panel).
    int width = spec.width, height = spec.height;
    GdkDisplay* display = gdk_display_get_default();
    // Can be null when no monitor is marked as primary; the first monitor is then used, and with
    // no monitor at all the size stays as asked.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle room{};
      gdk_monitor_get_workarea(monitor, &room);
      // For a work area of 1366 by 728, a window asked for as 1400 by 900 with a minimum of 800 by
      // 600 becomes 1326 by 668. The minimum has the last word: on a work area 700 wide the width
      // would be 800, not 660.
      if (room.width > 0) width = std::max(std::min(width, room.width - 40), spec.min_width);
      if (room.height > 0) height = std::max(std::min(height, room.height - 60), spec.min_height);
    }
    gtk_window_set_default_size(GTK_WINDOW(rec->window), width, height);
  }
  if (spec.min_width > 0 && spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(rec->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  rec->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(rec->window), rec->box);
  // The view is packed from the end and takes all free room, while rebuild_menubar packs the bar
  // from the start. The bar thus lands above the page, also when it is rebuilt long after the view
  // was added.
  gtk_box_pack_end(GTK_BOX(rec->box), GTK_WIDGET(rec->view), TRUE, TRUE, 0);
  g_signal_connect(rec->window, "delete-event", G_CALLBACK(on_delete), ctx);
  g_signal_connect_data(rec->window, "destroy", G_CALLBACK(on_destroy), ctx,
                        [](gpointer p, GClosure*) { delete static_cast<MessageCtx*>(p); }, GConnectFlags(0));
  // All windows get the same group, the one build_menu_item adds the custom items' shortcuts to,
  // so the shortcuts are not tied to the window that carries the menu bar.
  if (accel) gtk_window_add_accel_group(GTK_WINDOW(rec->window), accel);

  webkit_web_view_load_uri(rec->view, site_url(spec.route).c_str());
  // Taken before the move below: the map receives the pointer, but the record stays where it is on
  // the heap, so this reference remains valid.
  WindowRec& w = *rec;
  windows[spec.label] = std::move(rec);
  // Only the main window has a menu bar. If set_app_menu ran before the window existed, the stored
  // menu is put into it here.
  if (w.label == "main") rebuild_menubar(w);
  gtk_widget_show_all(w.window);
  report("window " + spec.label);
}

namespace {

// The About panel: the product's name and version, nothing else (no publisher or rights
// notice is configured). One at a time; asking again brings it forward.
void show_about(GtkWindow* parent) {
  // Built on first use and then kept: both the response and the close request hide the panel
  // instead of destroying it, so the pointer stays valid for the next time.
  static GtkWidget* about = nullptr;
  if (about == nullptr) {
    about = gtk_about_dialog_new();
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(d, std::string(kProductName).c_str());
    gtk_about_dialog_set_version(d, std::string(kAppVersion).c_str());
    if (GList* icons = gtk_window_get_default_icon_list()) {
      gtk_about_dialog_set_logo(d, GDK_PIXBUF(icons->data));
      // Frees the list only; the icons in it still belong to GTK.
      g_list_free(icons);
    }
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_hide), nullptr);
    g_signal_connect(about, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  // Set on every call, because the panel may be asked for from a different window than last time.
  gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_present(GTK_WINDOW(about));
}

// Asks the window system for the current state instead of remembering it, so a change made through
// the window manager counts too. A window that is not realized yet has no GdkWindow and gives
// false.
bool window_in_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
  return g && (gdk_window_get_state(g) & flag);
}

// The standard items that act on a window: About, Close Window, Enter Full Screen (again
// to leave it), Minimize and Zoom (again to restore the size). None for any other item.
GtkWidget* window_menu_item(const MenuItemSpec& item, GtkWindow* window) {
  using Act = void (*)(GtkWindow*);
  static const std::map<std::string, Act> acts{
      {"About", &show_about},
      // As the title bar's close button does: the main window is hidden, not destroyed.
      {"CloseWindow", [](GtkWindow* w) { gtk_window_close(w); }},
      {"Fullscreen",
       [](GtkWindow* w) {
         if (window_in_state(w, GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(w);
         else gtk_window_fullscreen(w);
       }},
      {"Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"Zoom",
       [](GtkWindow* w) {
         if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
         else gtk_window_maximize(w);
       }},
  };
  auto it = acts.find(item.id);
  // Null tells build_menu_item that the item is not a window action, and it goes on to Quit and
  // the editing commands.
  if (it == acts.end()) return nullptr;
  GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
  g_object_set_data_full(G_OBJECT(mi), "qmr-id", g_strdup(item.id.c_str()), g_free);
  // Points at the function pointer inside the static map, which lives as long as the process, so
  // nothing has to be freed. The function pointer itself is not stored, as converting it to a data
  // pointer is not portable.
  g_object_set_data(G_OBJECT(mi), "qmr-act", const_cast<Act*>(&it->second));
  g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer p) {
                     (*static_cast<Act*>(g_object_get_data(G_OBJECT(m), "qmr-act")))(GTK_WINDOW(p));
                   }),
                   window);
  return mi;
}

#ifdef QMR_APP_TEST_BUILD
// The item of a menu (or its submenus) whose id is `id`.
GtkWidget* find_menu_item(GtkMenuShell* shell, const std::string& id) {
  // Searches depth first and stops at the first match. Items without a stored id, such as
  // separators, Quit and the editing items, cannot be found this way.
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "qmr-id"));
    if (own && id == own) found = GTK_WIDGET(l->data);
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data)))
      found = find_menu_item(GTK_MENU_SHELL(sub), id);
  }
  g_list_free(children);
  return found;
}
#endif

}  // namespace

// Makes the widget for one menu entry and calls itself for the entries of a submenu. Null means
// that the entry is left out on this platform, and both callers skip it.
GtkWidget* GtkShell::Impl::build_menu_item(const MenuItemSpec& item, WindowRec& w) {
  switch (item.kind) {
    case MenuItemSpec::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItemSpec::Kind::Submenu: {
      GtkWidget* top = gtk_menu_item_new_with_label(item.text.c_str());
      GtkWidget* sub = gtk_menu_new();
      // Items this platform leaves out would leave separators side by side; a separator
      // goes in only between two items.
      bool pending_separator = false, any = false;
      for (const auto& child : item.items) {
        if (child.kind == MenuItemSpec::Kind::Separator) {
          // The separator is only remembered here and added before the next item that really
          // appears. From A, separator, Services, separator, B come A, separator, B, since
          // Services yields no widget. A separator at the start is dropped because `any` is still
          // false, and one at the end because nothing follows it.
          pending_separator = any;
          continue;
        }
        GtkWidget* c = build_menu_item(child, w);
        if (!c) continue;
        if (pending_separator) gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), c);
        pending_separator = false;
        any = true;
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      return top;
    }
    case MenuItemSpec::Kind::Standard: {
      // The editing items act on the page; Quit is the exit request; the window items act
      // on the window that carries the menu. Items only another platform has (Services,
      // Hide, Hide Others) are left out.
      if (GtkWidget* windowed = window_menu_item(item, GTK_WINDOW(w.window))) return windowed;
      // Each id gives the label used when the spec has no text of its own, and the WebKit command
      // that is run on the window's page.
      static const std::map<std::string, std::pair<const char*, const char*>> standard{
          {"Undo", {"Undo", WEBKIT_EDITING_COMMAND_UNDO}},
          {"Redo", {"Redo", WEBKIT_EDITING_COMMAND_REDO}},
          {"Cut", {"Cut", WEBKIT_EDITING_COMMAND_CUT}},
          {"Copy", {"Copy", WEBKIT_EDITING_COMMAND_COPY}},
          {"Paste", {"Paste", WEBKIT_EDITING_COMMAND_PASTE}},
          {"SelectAll", {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL}},
      };
      if (item.id == "Quit") {
        GtkWidget* quit = gtk_menu_item_new_with_label(item.text.empty() ? "Quit" : item.text.c_str());
        g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                           static_cast<Impl*>(p)->request_exit();
                         }),
                         this);
        return quit;
      }
      auto it = standard.find(item.id);
      if (it == standard.end()) return nullptr;
      GtkWidget* edit = gtk_menu_item_new_with_label(item.text.empty() ? it->second.first : item.text.c_str());
      // The commands are string literals, so the item can keep the bare pointer without a copy or
      // a free function.
      g_object_set_data(G_OBJECT(edit), "qmr-command", const_cast<char*>(it->second.second));
      g_signal_connect(edit, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                         auto* view = static_cast<WebKitWebView*>(p);
                         webkit_web_view_execute_editing_command(
                             view, static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "qmr-command")));
                       }),
                       w.view);
      return edit;
    }
    case MenuItemSpec::Kind::Custom: {
      GtkWidget* custom = gtk_menu_item_new_with_label(item.text.c_str());
      // The item owns a copy of the id, freed along with it, as the spec it came from may be
      // replaced while the item is still shown.
      g_object_set_data_full(G_OBJECT(custom), "qmr-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(custom, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                         // The handlers are looked up at the moment of the click, so handlers set
                         // after the menu was built are the ones that run.
                         auto h = static_cast<Impl*>(p)->copy_handlers();
                         if (h.menu_item) h.menu_item(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "qmr-id")));
                       }),
                       this);
      std::string acc = gtk_accelerator(item.accelerator);
      guint key = 0;
      GdkModifierType mods{};
      // A text that GTK cannot parse sets the key to 0, and like an empty accelerator it leaves
      // the item without a shortcut but still clickable.
      if (!acc.empty()) gtk_accelerator_parse(acc.c_str(), &key, &mods);
      if (key && accel) gtk_widget_add_accelerator(custom, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      return custom;
    }
  }
  return nullptr;
}

// Replaces the whole bar from the stored menu. Destroying the old bar also removes its items'
// shortcuts from the shared group, so they do not pile up over repeated calls. With no menus the
// window is left with no bar at all.
void GtkShell::Impl::rebuild_menubar(WindowRec& w) {
  if (w.menubar) {
    gtk_widget_destroy(w.menubar);
    w.menubar = nullptr;
  }
  if (menu.menus.empty()) return;
  w.menubar = gtk_menu_bar_new();
  for (const auto& top : menu.menus) {
    if (GtkWidget* item = build_menu_item(top, w)) gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), item);
  }
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menubar);
}

#ifdef QMR_HAVE_APPINDICATOR
void GtkShell::Impl::rebuild_tray() {
  // The indicator is made by whichever of the tray setters runs first and is reused from then on;
  // only its texts and its menu are renewed later.
  if (!tray) {
    std::string icons = tray_icon_folder(self->data_dir());
    tray = app_indicator_new(kAppId, icons.empty() ? "" : kAppId, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icons.empty()) app_indicator_set_icon_theme_path(tray, icons.c_str());
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  }
  app_indicator_set_label(tray, tray_title.c_str(), "");
  app_indicator_set_title(tray, tray_tooltip.c_str());
  GtkWidget* m = gtk_menu_new();
  // A middle click on the icon stands for the primary click, which a tray menu on Linux
  // does not otherwise report.
  GtkWidget* primary = gtk_menu_item_new_with_label("quillmere");
  g_signal_connect(primary, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                     auto h = static_cast<Impl*>(p)->copy_handlers();
                     if (h.tray_primary_click) h.tray_primary_click();
                   }),
                   this);
  // Keeps the item hidden when gtk_widget_show_all runs on the menu below. It has to be in the
  // menu to serve as the middle-click target, but it is not meant to be seen.
  gtk_widget_set_no_show_all(primary, TRUE);
  gtk_menu_shell_append(GTK_MENU_SHELL(m), primary);
  for (const auto& item : tray_items) {
    GtkWidget* mi;
    if (item.separator) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      // The item carries its own copy of the id, so a click still has it after `tray_items` has
      // been replaced by a later call.
      g_object_set_data_full(G_OBJECT(mi), "qmr-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer p) {
                         auto h = static_cast<Impl*>(p)->copy_handlers();
                         if (h.tray_item) h.tray_item(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qmr-id")));
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), mi);
  }
  gtk_widget_show_all(m);
  // The old menu's item is let go first: checked against the new menu, it would be
  // followed up its old menu, which hangs nowhere, on every update.
  app_indicator_set_secondary_activate_target(tray, nullptr);
  app_indicator_set_menu(tray, GTK_MENU(m));
  app_indicator_set_secondary_activate_target(tray, primary);
}
#endif

#ifdef QMR_APP_TEST_BUILD
namespace {

// Answers the folder dialog shown over `parent` as a person would: the folder selected and
// the accept button pressed. The answer is "ok" or "err <why>".
std::string choose_folder(GtkWindow* parent, const std::string& folder) {
  GList* tops = gtk_window_list_toplevels();
  GtkDialog* dialog = nullptr;
  for (GList* t = tops; t && !dialog; t = t->next) {
    // A dialog counts only when it is visible and was opened for this parent, so dialogs of other
    // windows and hidden ones are passed over.
    GtkWindow* win = GTK_WINDOW(t->data);
    if (GTK_IS_DIALOG(win) && gtk_widget_get_visible(GTK_WIDGET(win)) && gtk_window_get_transient_for(win) == parent)
      dialog = GTK_DIALOG(win);
  }
  g_list_free(tops);
  if (!dialog) return "err no dialog";
  if (!GTK_IS_FILE_CHOOSER(dialog)) return "err not a folder dialog";
  // The dialog shows the folder's parent and selects it once that is read: until then the
  // answer is "err choosing", and the caller asks again.
  char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // The texts are compared exactly, so the caller has to write the path the way the file chooser
  // returns it.
  bool ready = chosen && folder == chosen;
  g_free(chosen);
  if (!ready) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), folder.c_str());
    return "err choosing";
  }
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  if (!button) return "err no accept button";
  // Pressing the button sends the dialog's normal accept response, so open_dialog's own handler
  // gathers the paths and answers.
  gtk_button_clicked(GTK_BUTTON(button));
  return "ok";
}

// "dialog LABEL -" describes the message dialog shown over `parent` as JSON: its text and
// its buttons, each with whether it is marked destructive and whether it is the default;
// "dialog LABEL TEXT" presses the button labelled TEXT. The answer is the description,
// "ok" or "err <why>".
std::string answer_message(GtkWindow* parent, const std::string& press) {
  GList* tops = gtk_window_list_toplevels();
  GtkMessageDialog* dialog = nullptr;
  for (GList* t = tops; t && !dialog; t = t->next) {
    GtkWindow* win = GTK_WINDOW(t->data);
    if (GTK_IS_MESSAGE_DIALOG(win) && gtk_widget_get_visible(GTK_WIDGET(win)) && gtk_window_get_transient_for(win) == parent)
      dialog = GTK_MESSAGE_DIALOG(win);
  }
  g_list_free(tops);
  if (!dialog) return "err no dialog";
  // Built up by hand as JSON. A dialog marked destructive with the buttons Cancel and Delete
  // gives, after its text,
  // [{"label":"Cancel","destructive":false,"default":true},{"label":"Delete","destructive":true,"default":false}].
  std::string described = "{\"text\":";
  char* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  described += json_string(text ? text : "");
  g_free(text);
  described += ",\"buttons\":[";
  GtkWidget* pressed = nullptr;
  bool first = true;
  // The app's message dialogs have at most these two buttons.
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (!button || !GTK_IS_BUTTON(button)) continue;
    const char* name_text = gtk_button_get_label(GTK_BUTTON(button));
    const std::string name = name_text ? name_text : "";
    if (name == press) pressed = button;
    const bool marked = gtk_style_context_has_class(gtk_widget_get_style_context(button), "destructive-action");
    const bool by_default = gtk_widget_has_default(button);
    described += std::string(first ? "" : ",") + "{\"label\":" + json_string(name) +
                 ",\"destructive\":" + (marked ? "true" : "false") + ",\"default\":" + (by_default ? "true" : "false") + "}";
    first = false;
  }
  described += "]}";
  // Checked only after both buttons were visited, so the description is complete. With "-" nothing
  // is pressed and the dialog stays open.
  if (press == "-") return described;
  if (!pressed) return "err no such button";
  gtk_button_clicked(GTK_BUTTON(pressed));
  return "ok";
}

}  // namespace

// The test build's control channel: one command a line on standard input, answers on
// standard output. "eval LABEL BODY" runs an async function body in that window's page;
// "shot LABEL PATH" saves what the window's view shows as a PNG; "folder LABEL PATH"
// chooses that folder in the folder dialog shown over that window.
void GtkShell::Impl::control_line(const std::string& line) {
  // Splits at the first two spaces only, so the rest may hold spaces itself: "eval main return 1 +
  // 1" gives "eval", "main" and "return 1 + 1". Two spaces are required for every command, so one
  // without an argument still needs a third word, as in "visible main -".
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) {
    report("error bad control line");
    return;
  }
  std::string verb = line.substr(0, sp1), label = line.substr(sp1 + 1, sp2 - sp1 - 1), rest = line.substr(sp2 + 1);
  WindowRec* w = find(label);
  if (!w) {
    report(verb + " " + label + " err no such window");
    return;
  }
  if (verb == "folder") {
    report("folder " + label + " " + choose_folder(GTK_WINDOW(w->window), rest));
    return;
  }
  if (verb == "dialog") {
    report("dialog " + label + " " + answer_message(GTK_WINDOW(w->window), rest));
    return;
  }
  // Carries the shell and the label to answers that arrive later. The eval and shot callbacks take
  // ownership of it; each other branch below has to delete it itself, and so does a branch added
  // later.
  auto* tag = new std::pair<Impl*, std::string>(this, label);
  if (verb == "eval") {
    webkit_web_view_call_async_javascript_function(
        w->view, rest.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::pair<Impl*, std::string>> t(static_cast<std::pair<Impl*, std::string>*>(p));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
          // No value means that the script threw or could not be run. A result that has no JSON
          // form, such as undefined, is a success and is reported as null.
          if (!v) {
            t->first->report("eval " + t->second + " err " + (error ? error->message : "failed"));
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_json(v, 0);
          t->first->report("eval " + t->second + " ok " + (text ? text : "null"));
          g_free(text);
          g_object_unref(v);
        },
        tag);
  } else if (verb == "shot") {
    // Adds the target path to the tag; the callback takes over both allocations, so they are freed
    // on the failing way as well.
    auto* shot = new std::pair<std::pair<Impl*, std::string>*, std::string>(tag, rest);
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::pair<std::pair<Impl*, std::string>*, std::string>> s(
              static_cast<std::pair<std::pair<Impl*, std::string>*, std::string>*>(p));
          std::unique_ptr<std::pair<Impl*, std::string>> t(s->first);
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &error);
          if (!surface) {
            t->first->report("shot " + t->second + " err " + (error ? error->message : "failed"));
            if (error) g_error_free(error);
            return;
          }
          cairo_status_t st = cairo_surface_write_to_png(surface, s->second.c_str());
          cairo_surface_destroy(surface);
          t->first->report("shot " + t->second + (st == CAIRO_STATUS_SUCCESS ? " ok" : " err cannot write"));
        },
        shot);
  } else if (verb == "close") {
    // As the window manager's close button does: the window is asked, not destroyed.
    delete tag;
    // Only sends the window a close request, so the "ok" means asked and not yet closed. For the
    // main window on_delete turns the request into hiding.
    gtk_window_close(GTK_WINDOW(w->window));
    report("close " + label + " ok");
  } else if (verb == "visible") {
    delete tag;
    report("visible " + label + (gtk_widget_get_visible(w->window) ? " true" : " false"));
  } else if (verb == "menu") {
    // "menu LABEL ID" chooses the item of that window's menu bar as a click would.
    delete tag;
    GtkWidget* item = w->menubar ? find_menu_item(GTK_MENU_SHELL(w->menubar), rest) : nullptr;
    if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
    report("menu " + label + (item ? " ok" : " err no such item"));
  } else if (verb == "about") {
    // "about LABEL -" answers the name and version of the About panel shown over that
    // window, or "none".
    delete tag;
    std::string shown = "none";
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* t = GTK_WINDOW(l->data);
      if (GTK_IS_ABOUT_DIALOG(t) && gtk_widget_get_visible(GTK_WIDGET(t)) &&
          gtk_window_get_transient_for(t) == GTK_WINDOW(w->window))
        shown = std::string(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(t))) + " " +
                gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(t));
    }
    g_list_free(all);
    report("about " + label + " " + shown);
  } else {
    delete tag;
    report(verb + " " + label + " err unknown command");
  }
}
#endif

GtkShell::GtkShell(const AssetTable& assets, AppEnvironment env, int argc, char** argv)
    : impl_(std::make_unique<Impl>(assets, std::move(env))) {
  impl_->self = this;
  for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i]);
  // Taken now: once an update is renamed over the file, /proc/self/exe names the old,
  // deleted one, and a restart through it would start the old version again.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink writes no terminating NUL, so the text is taken by its length. If it fails the path
  // stays empty, and restart() falls back to /proc/self/exe.
  if (n > 0) impl_->executable.assign(exe, std::size_t(n));
  impl_->main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() {
  // Releases the reference that run() got from gtk_application_new; it is null when run() was
  // never called.
  if (impl_->app) g_object_unref(impl_->app);
}

// Blocks until the loop is quit and returns the code given to exit(). `entry` is only borrowed and
// has to live until run() returns.
int GtkShell::run(IpcEntry& entry, const WindowSpec& first, std::function<void()> ready) {
  Impl& d = *impl_;
  d.entry = &entry;
  d.first = first;
  d.ready = std::move(ready);
#ifdef QMR_APP_TEST_BUILD
  // The presence of the variable turns the channel on, whatever its value.
  d.control = d.env.var("QMR_APP_TEST_CONTROL").has_value();
#endif
  // The window class is the product's name whatever the executable's file is called, so
  // that the desktop matches the windows to the installed desktop entry.
  g_set_prgname(std::string(kProductName).c_str());
  d.app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(d.app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* d = static_cast<Impl*>(p);
                     if (d->activated) {
                       // A second launch of the app: this instance comes forward instead.
                       auto h = d->copy_handlers();
                       if (h.reopen) {
                         h.reopen();
                       } else if (WindowRec* w = d->find("main")) {
                         gtk_window_present(GTK_WINDOW(w->window));
                       }
                       return;
                     }
                     // The order matters: make_window gives its window the shortcut group and
                     // builds its view in the web context, and the icon is set before any window
                     // is shown. `ready` comes last, so the app's own start finds the first window
                     // already made.
                     d->activated = true;
                     d->accel = gtk_accel_group_new();
                     d->setup_context();
                     set_window_icon();
                     d->make_window(d->first);
                     if (d->ready) d->ready();
                   }),
                   &d);
  g_signal_connect(d.app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                     static_cast<Impl*>(p)->request_exit();
                   }),
                   &d);
  // GLib calls this from the main loop and not inside the signal handler itself, so it may take
  // locks and call the app. Keeping the source lets a second signal ask again, and leaves it in
  // place for its removal after the loop.
  auto on_signal = +[](gpointer p) -> gboolean {
    static_cast<Impl*>(p)->request_exit();
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, &d);
  guint intr = g_unix_signal_add(SIGINT, on_signal, &d);
#ifdef QMR_APP_TEST_BUILD
  guint control_watch = 0;
  if (d.control) {
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    control_watch = g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](GIOChannel* ch, GIOCondition, gpointer p) -> gboolean {
          auto* d = static_cast<Impl*>(p);
          gchar* line = nullptr;
          gsize len = 0;
          GIOStatus st = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
          if (st == G_IO_STATUS_NORMAL && line) {
            std::string text(line, len);
            g_free(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (!text.empty()) d->control_line(text);
            return G_SOURCE_CONTINUE;
          }
          g_free(line);
          return st == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &d);
    // The watch holds its own reference to the channel, so ours can go at once.
    g_io_channel_unref(in);
  }
#endif
  // The command line is deliberately not passed, so GApplication does not try to read options or
  // files from it; the arguments kept in `argv` serve restart().
  g_application_run(G_APPLICATION(d.app), 0, nullptr);
  g_source_remove(term);
  g_source_remove(intr);
#ifdef QMR_APP_TEST_BUILD
  if (control_watch) g_source_remove(control_watch);
#endif
  for (auto it = d.windows.begin(); it != d.windows.end();) {
    // The iterator is moved on before the window is destroyed, because on_destroy erases the
    // window's entry from this same map. Erasing from a std::map leaves iterators to the other
    // entries valid.
    GtkWidget* w = (it++)->second->window;
    gtk_widget_destroy(w);
  }
  // The entry is the caller's and may go away after this function returns, so no pointer to it is
  // kept.
  d.entry = nullptr;
  return d.exit_code;
}

// Takes effect at once on the calling thread, also before run(); a callback already under way
// keeps using the copy it made.
void GtkShell::set_handlers(ShellHandlers handlers) {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->handlers = std::move(handlers);
}

// On the main thread the work runs directly, since waiting for the queue there would block the
// very loop that empties it. From other threads it is queued, and the wait ends only when the loop
// has run it. The references captured below stay valid because this frame does not return before
// that.
void GtkShell::on_main_and_wait(const std::function<void()>& work) {
  if (std::this_thread::get_id() == impl_->main_thread) {
    work();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  run_on_main([&] {
    work();
    done.set_value();
  });
  fut.wait();
}

// Returns before the window exists. The spec is copied into the work because the caller's object
// may be gone by then. Queued work runs in the order it was added, so a show_window called next
// from the same thread finds the window.
void GtkShell::create_window(const WindowSpec& spec) {
  run_on_main([this, spec] { impl_->make_window(spec); });
}

// From another thread this waits its turn behind work already queued, so it sees a window just
// asked for. On the main thread it runs at once and answers false right after create_window, whose
// work is still in the queue.
bool GtkShell::window_exists(const std::string& label) {
  bool exists = false;
  on_main_and_wait([&] { exists = impl_->find(label) != nullptr; });
  return exists;
}

// False for an unknown label. A minimized or covered window still counts as visible; only a hidden
// one does not.
bool GtkShell::window_visible(const std::string& label) {
  bool visible = false;
  on_main_and_wait([&] {
    if (WindowRec* w = impl_->find(label)) visible = gtk_widget_get_visible(w->window);
  });
  return visible;
}

// Like the setters below, it looks the label up when the work runs, not when it is called; a
// window closed in between makes the call do nothing.
void GtkShell::show_window(const std::string& label) {
  run_on_main([this, label] {
    if (WindowRec* w = impl_->find(label)) gtk_widget_show(w->window);
  });
}

void GtkShell::hide_window(const std::string& label) {
  run_on_main([this, label] {
    if (WindowRec* w = impl_->find(label)) gtk_widget_hide(w->window);
  });
}

// Presenting shows the window if it was hidden and asks the window manager to raise it, which
// gtk_widget_show alone does not promise.
void GtkShell::focus_window(const std::string& label) {
  run_on_main([this, label] {
    if (WindowRec* w = impl_->find(label)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::unminimize_window(const std::string& label) {
  run_on_main([this, label] {
    if (WindowRec* w = impl_->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
}

void GtkShell::set_window_title(const std::string& label, const std::string& title) {
  run_on_main([this, label, title] {
    if (WindowRec* w = impl_->find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  });
}

// Destroys the window without a close request, so on_delete is not consulted and even the main
// window really goes. on_destroy then removes the record.
void GtkShell::close_window(const std::string& label) {
  run_on_main([this, label] {
    if (WindowRec* w = impl_->find(label)) gtk_widget_destroy(w->window);
  });
}

void GtkShell::set_skip_taskbar(const std::string& label, bool skip) {
  run_on_main([this, label, skip] {
    if (WindowRec* w = impl_->find(label)) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), skip);
  });
}

// The script is built once on the caller's thread and then run in the page of each window that
// matches; without a target that is all of them, hidden ones included. Nothing waits for the
// result, so a script that fails in a page is not reported back.
void GtkShell::emit(const std::string& event, const std::optional<std::string>& target,
                    const std::string& payload_json) {
  std::string script = event_script(event, payload_json);
  run_on_main([this, target, script = std::move(script)] {
    for (auto& [label, w] : impl_->windows) {
      if (target && *target != label) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkShell::set_app_menu(const MenuSpec& menu) {
  run_on_main([this, menu] {
    // Kept even when there is no main window yet, as make_window builds the bar from it later.
    impl_->menu = menu;
    if (WindowRec* w = impl_->find("main")) impl_->rebuild_menubar(*w);
  });
}

void GtkShell::set_tray_title([[maybe_unused]] const std::string& title) {
#ifdef QMR_HAVE_APPINDICATOR
  run_on_main([this, title] {
    // The tray's poll says the same title every 2 s; a rebuild re-exports the whole menu.
    if (impl_->tray && impl_->tray_title == title) return;
    impl_->tray_title = title;
    impl_->rebuild_tray();
  });
#endif
}

void GtkShell::set_tray_tooltip([[maybe_unused]] const std::string& tooltip) {
#ifdef QMR_HAVE_APPINDICATOR
  run_on_main([this, tooltip] {
    // An unchanged text is skipped only once the indicator exists. The stored tooltip starts out
    // empty, so a first call with an empty text would otherwise be taken as no change and no tray
    // would appear.
    if (impl_->tray && impl_->tray_tooltip == tooltip) return;
    impl_->tray_tooltip = tooltip;
    impl_->rebuild_tray();
  });
#endif
}

void GtkShell::set_tray_menu([[maybe_unused]] const std::vector<TrayItemSpec>& items) {
#ifdef QMR_HAVE_APPINDICATOR
  // The items are not compared with the old ones, so each call rebuilds the menu.
  run_on_main([this, items] {
    impl_->tray_items = items;
    impl_->rebuild_tray();
  });
#endif
}

void GtkShell::notify([[maybe_unused]] const std::string& title, [[maybe_unused]] const std::string& body) {
#ifdef QMR_HAVE_LIBNOTIFY
  run_on_main([title, body] {
    // The library is started on first use. If that fails the notification is dropped, and the next
    // one tries again.
    if (!notify_is_initted() && !notify_init("quillmere")) return;
    // Notification servers read the body as markup; the texts are plain.
    gchar* t = g_markup_escape_text(title.c_str(), -1);
    gchar* b = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* n = notify_notification_new(t, b, nullptr);
    notify_notification_show(n, nullptr);
    g_object_unref(n);
    g_free(t);
    g_free(b);
  });
#endif
}

// Returns at once, and the reply comes later on the main thread. Options that are not a JSON
// object give a failure. Otherwise the reply is JSON text: null when cancelled, one path as a
// string, or a list of paths when "multiple" is set.
void GtkShell::open_dialog(const std::string& parent_label, const std::string& options_json, DialogReply reply) {
  run_on_main([this, parent_label, options_json, reply = std::move(reply)] {
    auto parsed = json::parse(options_json);
    if (!parsed || !parsed->is_object()) {
      reply({false, "invalid dialog options: not a JSON object"});
      return;
    }
    bool directory = json_flag(parsed->find("directory"));
    bool multiple = json_flag(parsed->find("multiple"));
    std::string title = json_text(parsed->find("title"), directory ? "Choose a folder" : "Choose a file");
    std::string start = json_text(parsed->find("defaultPath"));
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), impl_->parent_of(parent_label),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The reply has to outlive this work, so a copy goes to the heap. The response handler takes
    // it over and frees it after the answer.
    auto* held = new DialogReply(reply);
    g_object_set_data(G_OBJECT(chooser), "qmr-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer p) {
                       std::unique_ptr<DialogReply> r(static_cast<DialogReply*>(p));
                       std::string answer = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dlg), "qmr-multiple")) != 0;
                         // Both the list and each path in it belong to the caller, so the paths
                         // are freed one by one in the loop and the list after it.
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                         std::vector<std::string> paths;
                         for (GSList* f = files; f; f = f->next) {
                           paths.emplace_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         // The form follows the option and not the number of files: with
                         // "multiple" a single choice of /a still gives ["/a"].
                         if (many) {
                           answer = "[";
                           for (size_t i = 0; i < paths.size(); ++i) answer += (i ? "," : "") + json_string(paths[i]);
                           answer += "]";
                         } else if (!paths.empty()) {
                           answer = json_string(paths[0]);
                         }
                       }
                       (*r)({true, answer});
                       // The native chooser is not a widget and nobody else owns it; this is the
                       // reference from its creation, kept until the user has answered.
                       g_object_unref(dlg);
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// Shows a message with one or two buttons and later replies on the main thread with the label of
// the chosen button as a JSON string, not with true or false. Callers therefore compare with the
// labels they asked for, or with the defaults set below.
void GtkShell::message_dialog(const std::string& parent_label, const std::string& args_json, DialogReply reply) {
  run_on_main([this, parent_label, args_json, reply = std::move(reply)] {
    auto parsed = json::parse(args_json);
    if (!parsed || !parsed->is_object()) {
      reply({false, "invalid dialog arguments: not a JSON object"});
      return;
    }
    std::string message = json_text(parsed->find("message"));
    std::string title = json_text(parsed->find("title"), "quillmere");
    std::string kind = json_text(parsed->find("kind"), "info");
    // An empty cancel label stands for "no second button", and the checks further down rely on
    // that.
    std::string ok_label = "Ok", cancel_label;
    // Accepted are the strings "OkCancel" and "YesNo", and objects such as
    // {"OkCancelCustom":["Delete","Keep"]} or {"OkCustom":"Fine"}. The pair has to hold exactly
    // two items. With any other value the dialog keeps its single Ok button.
    if (const json::Value* buttons = parsed->find("buttons")) {
      if (buttons->is_string()) {
        if (buttons->str == "OkCancel") cancel_label = "Cancel";
        if (buttons->str == "YesNo") ok_label = "Yes", cancel_label = "No";
      } else if (buttons->is_object()) {
        if (const json::Value* pair = buttons->find("OkCancelCustom"); pair && pair->is_array() && pair->items.size() == 2) {
          ok_label = json_text(&pair->items[0], "Ok");
          cancel_label = json_text(&pair->items[1], "Cancel");
        } else if (const json::Value* one = buttons->find("OkCustom"); one && one->is_string()) {
          ok_label = one->str;
        }
      }
    }
    const json::Value* destructive_flag = parsed->find("destructive");
    // The mark needs a second button, because it moves the default response to Cancel; with one
    // button there would be nothing for Enter to press.
    const bool destructive = destructive_flag && destructive_flag->kind == json::Kind::Bool && destructive_flag->boolean &&
                             !cancel_label.empty();
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    // The message is shown as plain text, never read as markup.
    GtkWidget* dlg = gtk_message_dialog_new(impl_->parent_of(parent_label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                            "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    if (!cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dlg), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* ok_button = gtk_dialog_add_button(GTK_DIALOG(dlg), ok_label.c_str(), GTK_RESPONSE_OK);
    // A button that loses something for good is drawn as such, and Enter does not press it.
    if (destructive) gtk_style_context_add_class(gtk_widget_get_style_context(ok_button), "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), destructive ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    // Keeps the labels along with the reply, since the strings above are gone by the time a button
    // is pressed.
    struct Pending {
      DialogReply reply;
      std::string ok, cancel;
    };
    auto* pending = new Pending{reply, ok_label, cancel_label};
    // Any response other than OK, Escape and the close button included, is answered with the
    // cancel label: a dismissed "YesNo" dialog replies "No". With only one button its label is the
    // sole possible answer, so dismissing it replies the same as pressing it.
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       std::unique_ptr<Pending> pend(static_cast<Pending*>(p));
                       // Closing the dialog is not pressing OK.
                       const std::string& pressed = response == GTK_RESPONSE_OK ? pend->ok
                                                    : pend->cancel.empty()      ? pend->ok
                                                                                : pend->cancel;
                       pend->reply({true, json_string(pressed)});
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    // Shown without waiting, so the main loop goes on serving pages and events while the dialog is
    // open.
    gtk_widget_show(dlg);
  });
}

// Runs on the calling thread and is not queued, because the caller gets the result. The error's
// details are dropped; only success or failure is returned.
bool GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

bool GtkShell::reveal_file(const std::string& path) {
  // The file manager shows the folder that holds the file.
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name such as "a.txt" has no folder part, so there is nothing to show.
  if (folder.empty()) return false;
  // Escapes characters that a URI may not hold. It gives null for a path that is not absolute, and
  // the call then fails.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return false;
  bool ok = open_url(uri);
  g_free(uri);
  return ok;
}

// Empty when no folder can be worked out from the environment. setup_context then keeps the web
// data in memory, and the tray goes without its icon.
std::string GtkShell::data_dir() { return app_data_dir(impl_->env.reader()).value_or(""); }

void GtkShell::run_on_main(std::function<void()> work) {
  // The work lives on the heap until GLib removes its source, and the clean-up function given last
  // deletes it. Returning G_SOURCE_REMOVE makes it run once. The default priority puts it ahead of
  // GTK's redrawing and of ordinary idle work.
  auto* held = new std::function<void()>(std::move(work));
  // Always queued, also from the main thread: work never runs inside the caller's own
  // signal handler, and work queued before the loop starts runs once the app is up.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkShell::restart() {
  Command self{.program = impl_->executable.empty() ? "/proc/self/exe" : impl_->executable};
  // The program's own name in argv[0] is left out, because `program` already names what to start.
  // The check is needed since begin() + 1 is not valid on an empty list.
  if (!impl_->argv.empty()) self.args.assign(impl_->argv.begin() + 1, impl_->argv.end());
  const int failure = replace_process(self);
  // Reached only when the replacement failed; the value returned is then the errno, and this
  // process simply goes on running.
  sys::err_line("quillmere-app: restart: " + std::string(std::strerror(failure)));
}

// Only queues the end of the loop and returns to the caller. run() then clears up the windows and
// returns this code; if exit is called again before the loop has stopped, the last code whose work
// ran is the one returned.
void GtkShell::exit(int code) {
  run_on_main([this, code] {
    impl_->exit_code = code;
    if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
  });
}

}  // namespace qmr::app
