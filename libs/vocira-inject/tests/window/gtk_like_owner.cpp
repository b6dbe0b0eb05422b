// A Wayland clipboard owner that behaves as a GTK window does on Wayland:
// it offers its text as "text/plain;charset=utf-8" and "UTF8_STRING" and
// also offers "COMPOUND_TEXT", which it cannot make, so it leaves that pipe
// open, unanswered, until the next request. It takes the clipboard through
// the compositor's data-control manager (no keyboard focus needed), and
// exits once the clipboard is someone else's.
//
//   gtk_like_owner TEXT
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

std::string text;
int unanswered = -1;
bool lost = false;
wl_seat* seat = nullptr;
zwlr_data_control_manager_v1* manager = nullptr;

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  const std::string_view kind = interface;
  if (kind == wl_seat_interface.name && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (kind == zwlr_data_control_manager_v1_interface.name) {
    manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void on_send(void*, zwlr_data_control_source_v1*, const char* mime_type, std::int32_t fd) {
  // One request at a time, as GTK keeps it: a new one ends the one left open.
  if (unanswered >= 0) close(unanswered);
  unanswered = -1;
  if (std::string_view(mime_type) == "COMPOUND_TEXT") {
    unanswered = fd;
    return;
  }
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

void on_cancelled(void*, zwlr_data_control_source_v1*) { lost = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  text = argv[1];
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  static const wl_registry_listener registry_listener = {on_global, [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, nullptr);
  wl_display_roundtrip(display);
  if (seat == nullptr || manager == nullptr) return 1;
  static const zwlr_data_control_source_v1_listener source_listener = {on_send, on_cancelled};
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &source_listener, nullptr);
  for (const char* mime : {"text/plain;charset=utf-8", "UTF8_STRING", "COMPOUND_TEXT"}) {
    zwlr_data_control_source_v1_offer(source, mime);
  }
  zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_device_v1_set_selection(device, source);
  while (!lost && wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
