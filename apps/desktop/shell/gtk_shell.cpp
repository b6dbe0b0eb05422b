/*
 * Owns the two windows and their web views and links the pages to the core. Pages load through the
 * custom scheme handler, and their script messages come in through on_script_message, are parsed
 * in on_message and go on to the command table. Replies and events are posted to the main thread,
 * where send_to_page runs the deliver function in the page. create_windows must run before the
 * calls that use a window, since those read main_ and overlay_. The per-view page generation ties
 * each reply to the page that asked, and overlay_kind_ decides whether the overlay may be shown or
 * moved.
 */
#include "gtk_shell.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <libsoup/soup.h>

#include "assets.hpp"
#include "bridge_script.hpp"
#include "main_thread.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/log.hpp"
#include "vocira/desktop/app_config.hpp"
#include "vocira/desktop/bridge_message.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/web_address.hpp"
#include "vocira/desktop/windows.hpp"

namespace vocira_desktop_lib::shell {

namespace {

auto shell_log() { return vocira_core::log::logger("vocira_desktop_lib"); }
auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

// What a webview's message handler needs to find its way back.
struct ViewLink {
  // The label is kept as a copy, while the view pointer is borrowed. The link gives the signal
  // handlers the shell, the window's name and the view in one pointer.
  GtkShell* shell;
  std::string label;
  WebKitWebView* view;
};

// Asks the view for its current address each time, because a view can change pages between two
// messages. A view that has loaded nothing yet has a null address and does not count as ours.
bool page_is_ours(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && config::is_own_page(uri);
}

}  // namespace

// services is a function rather than a value, so that each command sees the services as they are
// by then; during start-up their state is still null.
GtkShell::GtkShell(GtkApplication* app, ServicesFn services, bool bridge_probe)
    : app_(app), services_(std::move(services)), bridge_probe_(bridge_probe) {}

// The order matters: the context comes first because the main view is made from it, and the main
// view comes before the overlay's because the overlay's is made as its relative. Loading starts
// last, when the scheme handler, the scripts and the signal handlers are all in place.
void GtkShell::create_windows(const std::string& web_data_dir) {
  const std::string cache_dir = web_data_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  auto* security = webkit_web_context_get_security_manager(context_);
  // Marks the scheme as secure, so that pages on it count as a secure context, and as open to CORS
  // requests. data() passes no length, so kScheme and kStartPage must be NUL-terminated, as string
  // literals are.
  webkit_security_manager_register_uri_scheme_as_secure(security, config::kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kScheme.data());
  webkit_web_context_register_uri_scheme(context_, config::kScheme.data(), &GtkShell::on_scheme_request, this,
                                         nullptr);

  main_.label = std::string(config::kMainWindow);
  main_.window = gtk_application_window_new(app_);
  GtkWindow* main_window = GTK_WINDOW(main_.window);
  gtk_window_set_title(main_window, "Vocira");
  gtk_window_set_default_size(main_window, 920, 640);
  // The size request acts as the window's minimum: it opens at 920 by 640 and cannot be made
  // smaller than 780 by 560.
  gtk_widget_set_size_request(main_.window, 780, 560);
  gtk_window_set_position(main_window, GTK_WIN_POS_CENTER);
  g_signal_connect(main_.window, "delete-event", G_CALLBACK(&GtkShell::on_main_delete), this);
  main_.view = make_view(main_.label);
  GdkRGBA paper{246 / 255.0, 244 / 255.0, 239 / 255.0, 1.0};
  // Painted behind the page, so the window shows this colour rather than the default white until
  // the page has drawn.
  webkit_web_view_set_background_color(main_.view, &paper);
  gtk_container_add(GTK_CONTAINER(main_.window), GTK_WIDGET(main_.view));
  gtk_widget_show(GTK_WIDGET(main_.view));

  // The overlay never takes focus (a paste would land in it), stays above
  // everything on every workspace, stays out of task lists and lets clicks
  // through to the window below.
  overlay_.label = std::string(config::kOverlayWindow);
  overlay_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(app_, GTK_WINDOW(overlay_.window));
  GtkWindow* overlay_window = GTK_WINDOW(overlay_.window);
  gtk_window_set_title(overlay_window, "Vocira overlay");
  gtk_window_set_default_size(overlay_window, 440, 180);
  gtk_window_set_resizable(overlay_window, FALSE);
  gtk_window_set_decorated(overlay_window, FALSE);
  gtk_window_set_deletable(overlay_window, FALSE);
  gtk_window_set_type_hint(overlay_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(overlay_window, FALSE);
  gtk_window_set_focus_on_map(overlay_window, FALSE);
  gtk_window_set_keep_above(overlay_window, TRUE);
  gtk_window_stick(overlay_window);
  gtk_window_set_skip_taskbar_hint(overlay_window, TRUE);
  gtk_window_set_skip_pager_hint(overlay_window, TRUE);
  // Transparency needs a visual with an alpha channel, and it must be set before the window is
  // realized. Without one the default visual stays in use.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(overlay_.window)); visual != nullptr) {
    gtk_widget_set_visual(overlay_.window, visual);
  }
  // Stops GTK from painting the theme's window background behind the transparent web view.
  gtk_widget_set_app_paintable(overlay_.window, TRUE);
  // The overlay cannot be closed; a close request would destroy it for good.
  g_signal_connect(overlay_.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  overlay_.view = make_view(overlay_.label);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(overlay_.view, &clear);
  // Not resizable: the window takes its content's requested size.
  gtk_widget_set_size_request(GTK_WIDGET(overlay_.view), 440, 180);
  gtk_container_add(GTK_CONTAINER(overlay_.window), GTK_WIDGET(overlay_.view));
  gtk_widget_show(GTK_WIDGET(overlay_.view));
  // Must come before the realize below: layer shell has to be set up while the window has no
  // surface yet.
  place_overlay_natively();
  gtk_widget_realize(overlay_.window);

  // Filled only now that both views exist, because deliver_event uses the view of each entry.
  windows_ = {&main_, &overlay_};
  webkit_web_view_load_uri(main_.view, config::kStartPage.data());
  webkit_web_view_load_uri(overlay_.view, config::kStartPage.data());
}

// A Wayland toplevel takes the keyboard focus when it maps, whatever its
// hints say, and the paste would land in it. Where the compositor has layer
// shell the overlay is a surface there that takes no keys; where it has
// none there is no overlay, and the tray icon shows the state.
void GtkShell::place_overlay_natively() {
  // On other displays, such as X11, overlay_kind_ is left alone, and the window hints set in
  // create_windows do the work.
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(overlay_.window))) return;
  if (!gtk_layer_is_supported()) {
    // The window and its page still exist in this case, but show_overlay returns early and never
    // maps the window.
    overlay_kind_ = OverlayKind::none;
    shell_log()->info("this Wayland desktop has no layer shell: no overlay, the tray icon shows when Vocira listens");
    return;
  }
  GtkWindow* window = GTK_WINDOW(overlay_.window);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "vocira-overlay");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Without keyboard focus the overlay cannot take the paste meant for the user's window.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Bottom centre of the output, above panels that reserve space there.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  // Anchored to one edge only, the surface is centred along it; the margin lifts it off that edge.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, overlay::kBottomMargin);
  overlay_kind_ = OverlayKind::layer_surface;
}

// Builds a view with its own content manager, so that each window's bridge script carries its own
// label while the handlers are shared.
WebKitWebView* GtkShell::make_view(const std::string& label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Injected at document start, so window.__VOCIRA__ exists before the page's own scripts run.
  // Only the top frame gets it; frames inside a page have no bridge object.
  auto* bridge = webkit_user_script_new(bridge_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
  // Runs at document end, after the bridge it uses has been defined, and only in the main window,
  // so there is one report per load.
  if (bridge_probe_ && label == config::kMainWindow) {
    auto* probe = webkit_user_script_new(probe_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, probe);
    webkit_user_script_unref(probe);
  }
  // The overlay shares the main window's web process: one less process to
  // start and to keep in memory.
  auto* view = main_.view == nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", manager, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_.view,
                                                  "user-content-manager", manager, nullptr));
  // The view holds its own reference to the manager, so the pointer stays good for the calls
  // below.
  g_object_unref(manager);

  // Lives as long as the view, which lives as long as the process.
  auto* link = new ViewLink{this, label, view};
  // Connected before the handler is registered, so that no early message is lost. The signal
  // detail after "::" must be the same text as kMessageChannel, or messages arrive without
  // reaching us.
  g_signal_connect(manager, "script-message-received::vocira", G_CALLBACK(&GtkShell::on_script_message), link);
  webkit_user_content_manager_register_script_message_handler(manager, kMessageChannel);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  // Connected with the link rather than the shell as data, because the handler needs the label
  // too.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* link = static_cast<ViewLink*>(data);
                     link->shell->on_load_changed(view, link->label, event);
                   }),
                   link);
  // A crashed page would leave the window blank: load it again.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                     shell_log()->warn("the page of the {} window stopped; loading it again",
                                       static_cast<ViewLink*>(data)->label);
                     // The reload raises the page generation, so replies still due to the page
                     // that stopped are dropped.
                     webkit_web_view_load_uri(view, config::kStartPage.data());
                   }),
                   link);
  return view;
}

void GtkShell::on_load_changed(WebKitWebView* view, const std::string& label, WebKitLoadEvent event) {
  // Counts page loads per view. A missing entry starts at 0, so the first page is generation 1 and
  // a reload makes it 2. on_message notes the number with each call and compares it before it
  // answers.
  if (event == WEBKIT_LOAD_STARTED) ++page_generation_[view];
  if (event == WEBKIT_LOAD_FINISHED) shell_log()->debug("page loaded in {}", label);
}

// Answers each request under the scheme from the embedded files. The request is always finished,
// with a file or with an error; otherwise the page would wait for it without end.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null address becomes "", because a string_view must not be built from null.
  auto asset = find_asset(uri != nullptr ? uri : "");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes its own reference to the bytes, so the asset's reference can be dropped at
  // the end while WebKit is still reading.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(asset->bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(asset->bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Each file goes out with the policy, so it also holds for a page loaded again after a crash.
  soup_message_headers_append(headers, "Content-Security-Policy", config::content_security_policy(VOCIRA_ANALYTICS_ORIGIN).c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  // The response takes over the headers, which is why they are not freed below with the rest.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(asset->bytes);
}

// Returning FALSE leaves the decision to WebKit, as for responses; TRUE means it was made here.
// Only a plain navigation to our own origin is let through. A request for a new window is refused
// even for our own address, since there is no view to show it in.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view address = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && config::is_own_page(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Our pages never leave our origin: links open in the browser instead.
  if (webkit_navigation_action_is_user_gesture(action)) (void)open_web_address(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShell::on_main_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing only hides: the program lives on in the tray.
  static_cast<GtkShell*>(data)->hide_main_window();
  // TRUE stops GTK's default handler, which would destroy the window and the view the overlay is
  // related to.
  return TRUE;
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // Only our own pages may call the core.
  if (!page_is_ours(link->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge script posts JSON text, so any other type did not come from it and is dropped
  // without an answer.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  link->shell->on_message(link->view, link->label, message);
}

// Handles one message from a page. Drag and probe messages carry no call id and get no reply.
// Open-url and invoke messages do, and each path for them answers through a responder or hands it
// to a command, because the page's promise stays pending until then.
void GtkShell::on_message(WebKitWebView* view, const std::string& label, const std::string& text) {
  // The start-up flag also decides how probe messages are parsed, so a page cannot set off the
  // probe's side effects in a normal run.
  auto parsed = bridge::parse_message(text, bridge_probe_ ? bridge::Probes::read : bridge::Probes::refused);
  if (!parsed) {
    shell_log()->debug("bridge message from {} dropped: {}", label, parsed.error());
    return;
  }

  if (std::holds_alternative<bridge::Drag>(*parsed)) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The message carries no mouse event, so the drag is started from the pointer's present
    // position and assumes button 1, the left one, is down.
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    return;
  }
  if (const auto* probe = std::get_if<bridge::Probe>(&*parsed)) {
    shell_log()->info("bridge probe from {}: {}", label, vocira_core::json::dump_compact(probe->result));
    // Lets the test see the overlay placed and the pill drawn from an event.
    overlay::show(*this);
    (void)events::emit_state(*this, records::StateEvent{Phase::Listening, {}, {}, {}});
    return;
  }

  // Remembers which page asked. Call ids begin at 1 again in each new page, so a late answer to
  // call 1 of the old page would otherwise settle call 1 of the new one. Asked in generation 3 and
  // answered in generation 4, the reply is dropped.
  const std::uint64_t generation = page_generation_[view];
  auto answer_to = [this, view, generation](std::uint64_t call_id) {
    return commands::Responder([this, view, generation, call_id](bool ok, std::string json) {
      std::string reply = reply_message(call_id, ok, json);
      // A command may answer from another thread, while the generation map and the view belong to
      // the main one; the comparison therefore happens there, just before sending.
      post_to_main([this, view, generation, reply = std::move(reply)]() mutable {
        if (page_generation_[view] == generation) send_to_page(view, std::move(reply));
      });
    });
  };

  if (auto* open = std::get_if<bridge::OpenUrl>(&*parsed)) {
    auto responder = answer_to(open->id);
    if (auto opened = open_web_address(open->url); opened) {
      // Replies with JSON null; the script turns it into undefined for the caller of openUrl.
      responder.reply(nullptr);
    } else {
      responder.fail(opened.error());
    }
    return;
  }

  auto& invoke = std::get<bridge::Invoke>(*parsed);
  // Built before the start-up check, so that a refusal can already go through the call's own
  // responder.
  commands::CommandCall call{std::move(invoke.command), std::move(invoke.args), answer_to(invoke.id)};
  auto services = services_();
  if (!services.state) {
    call.responder.fail("Vocira is still starting.");
    return;
  }
  commands_log()->debug("command {} from {}", call.name, label);
  // False means that no command has this name; the page then gets an error instead of a promise
  // that never settles.
  if (!commands::dispatch_command(commands::command_table(), services, call)) {
    call.responder.fail(commands::unknown_command_text(call.name));
  }
}

// Checks the address again, because the view may have moved on since the message was posted. The
// text goes in as a named argument and not as part of the script source, so it needs no escaping
// for JavaScript. No callback is given: the outcome of the call is not looked at.
void GtkShell::send_to_page(WebKitWebView* view, std::string message) {
  if (!page_is_ours(view)) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "message", "s", message.c_str());
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Builds the text once and sends the same one to both windows; a page without a listener for the
// name ignores it.
void GtkShell::deliver_event(std::string_view name, std::string payload_json) {
  std::string message = event_message(name, payload_json);
  post_to_main([this, message = std::move(message)] {
    for (Window* window : windows_) send_to_page(window->view, message);
  });
}

void GtkShell::show_main_window() {
  post_to_main([this] {
    GtkWindow* window = GTK_WINDOW(main_.window);
    // Covers the three states the window may be in: hidden, minimised, or open behind others.
    gtk_widget_show(main_.window);
    gtk_window_deiconify(window);
    gtk_window_present(window);
  });
}

void GtkShell::hide_main_window() {
  post_to_main([this] { gtk_widget_hide(main_.window); });
}

// Waits for the main thread, so the caller gets the answer at once and is blocked until then. It
// falls back to the primary monitor when none is found at the pointer, and gives none when there
// is no display or no monitor, which callers must handle.
std::optional<Rect> GtkShell::work_area_under_pointer() {
  return run_on_main_and_wait([]() -> std::optional<Rect> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
  });
}

// Only the size means anything here: x and y are always 0, as in {0, 0, 440, 180} for the size
// asked for in create_windows. A size that is not positive gives none.
std::optional<Rect> GtkShell::overlay_frame() {
  return run_on_main_and_wait([this]() -> std::optional<Rect> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(overlay_.window), &width, &height);
    if (width <= 0 || height <= 0) return std::nullopt;
    return Rect{0, 0, width, height};
  });
}

void GtkShell::move_overlay(int x, int y) {
  // The compositor places a layer surface by its anchor.
  if (overlay_kind_ != OverlayKind::window) return;
  post_to_main([this, x, y] { gtk_window_move(GTK_WINDOW(overlay_.window), x, y); });
}

void GtkShell::show_overlay() {
  // Showing it as a plain window here would take the focus on Wayland, so nothing is mapped at
  // all.
  if (overlay_kind_ == OverlayKind::none) return;
  post_to_main([this] {
    shell_log()->debug("overlay shown as a {}",
                       overlay_kind_ == OverlayKind::layer_surface ? "layer surface" : "window");
    GtkWindow* window = GTK_WINDOW(overlay_.window);
    gtk_widget_show(overlay_.window);
    // Re-applied at every show: window managers may drop these on unmap.
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    cairo_region_t* nothing = cairo_region_create();
    // An empty input region leaves no spot that takes the mouse, so clicks go to whatever lies
    // below. A null region would do the opposite and make the whole window clickable again.
    gtk_widget_input_shape_combine_region(overlay_.window, nothing);
    cairo_region_destroy(nothing);
  });
}

void GtkShell::hide_overlay() {
  post_to_main([this] { gtk_widget_hide(overlay_.window); });
}

void GtkShell::request_exit() {
  // Ends the main loop directly. Closing the windows would not do it, since both refuse a close
  // request.
  post_to_main([this] { g_application_quit(G_APPLICATION(app_)); });
}

}  // namespace vocira_desktop_lib::shell
