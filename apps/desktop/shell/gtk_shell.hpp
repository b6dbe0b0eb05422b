// The desktop shell on GTK 3 and WebKitGTK: the two windows with their
// webviews, the vocira:// scheme, the command bridge and event delivery.
// Created and used on the main thread; its AppHandle operations may be
// called from any thread and are carried out on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::shell {

class GtkShell : public AppHandle {
 public:
  // Gives each command call its services (the state may not exist yet).
  using ServicesFn = std::function<commands::Services()>;

  GtkShell(GtkApplication* app, ServicesFn services, bool bridge_probe);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates both windows hidden and starts loading the interface in them.
  // The pages' own storage lives in `web_data_dir`.
  void create_windows(const std::string& web_data_dir);

  void deliver_event(std::string_view name, std::string payload_json) override;
  void show_main_window() override;
  void hide_main_window() override;
  std::optional<Rect> work_area_under_pointer() override;
  std::optional<Rect> overlay_frame() override;
  void move_overlay(int x, int y) override;
  void show_overlay() override;
  void hide_overlay() override;
  void request_exit() override;

 private:
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  // How the overlay appears: a window (X11), a layer-shell surface
  // (Wayland with layer shell), or not at all (other Wayland desktops).
  enum class OverlayKind { window, layer_surface, none };

  WebKitWebView* make_view(const std::string& label);
  void place_overlay_natively();
  void on_message(WebKitWebView* view, const std::string& label, const std::string& text);
  void send_to_page(WebKitWebView* view, std::string message);
  void on_load_changed(WebKitWebView* view, const std::string& label, WebKitLoadEvent event);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer);

  GtkApplication* app_;
  ServicesFn services_;
  bool bridge_probe_;
  WebKitWebContext* context_ = nullptr;
  Window main_;
  Window overlay_;
  // Set once on the main thread while the windows are made, then only read.
  OverlayKind overlay_kind_ = OverlayKind::window;
  // The webviews events go to; filled once on the main thread, then only read.
  std::vector<Window*> windows_;
  // Counts page loads per view (main thread only), so that an answer to a
  // call of a page that has since reloaded is dropped, not taken for
  // another call with the same number.
  std::map<WebKitWebView*, std::uint64_t> page_generation_;
};

}  // namespace vocira_desktop_lib::shell
