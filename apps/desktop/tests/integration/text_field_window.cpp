// A GTK window with one text field for the dictation tests. It takes the
// input focus, names itself the active window (as a window manager would,
// on X11 without one), prints "READY", then "TEXT <hex>" each time the field's text
// changes. On the line "CLIP" it prints "CLIP <hex>" with the clipboard's
// text; on "COPY <hex>" it puts that text on the clipboard and prints
// "COPIED". It exits when its standard input closes. With
// GDK_BACKEND=wayland it is a native Wayland client. With --read-only the
// field takes no text, as a target that refuses a paste.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* entry = nullptr;
bool ready = false;
std::string input;

void print_hex(const char* tag, const char* text) {
  std::printf("%s ", tag);
  for (const char* c = text; c != nullptr && *c != '\0'; ++c) std::printf("%02x", static_cast<unsigned char>(*c));
  std::printf("\n");
  std::fflush(stdout);
}

void on_changed(GtkEditable*, gpointer) { print_hex("TEXT", gtk_entry_get_text(GTK_ENTRY(entry))); }

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!ready) {
    ready = true;
    std::printf("READY\n");
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!GDK_IS_X11_WINDOW(gdk_window)) return FALSE;  // the compositor focuses new windows
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  // A window manager gives the focus itself.
  if (gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk_window),
                                          gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    return FALSE;
  }
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&xid), 1);
  XSetInputFocus(display, xid, RevertToParent, CurrentTime);
  XFlush(display);
  return FALSE;
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char chunk[256];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  input.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
    const std::string line = input.substr(0, end);
    input.erase(0, end + 1);
    if (line == "CLIP") {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      print_hex("CLIP", text);
      g_free(text);
    } else if (line.rfind("COPY ", 0) == 0) {
      std::string text;
      for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
        text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      }
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
      std::printf("COPIED\n");
      std::fflush(stdout);
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("vocira-text-field");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  entry = gtk_entry_new();
  if (argc > 1 && std::string(argv[1]) == "--read-only") gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
