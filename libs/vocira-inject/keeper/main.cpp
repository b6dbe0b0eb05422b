// vocira-clipboard-keeper: serves what the application had on the clipboard
// once the application has exited, until another client takes the
// clipboard. Started by the application with "x11" or "wayland"; reads the
// formats from standard input (kept_contents.hpp), answers "SERVING" on
// standard output once it owns the clipboard, and exits when it lost it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "clipboard.hpp"
#include "kept_contents.hpp"
#include "wayland.hpp"

namespace {

using namespace vocira_inject;

bool read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > kMaxKeptStreamBytes) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vocira-clipboard-keeper: %s\n", message.c_str());
  return 1;
}

// Tells the application we serve, and lets go of its socket and of its
// standard error, which a reader of the application's output would otherwise
// wait on for as long as we serve.
void answer_serving() {
  const std::string_view serving = "SERVING\n";
  (void)!write(STDOUT_FILENO, serving.data(), serving.size());
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (null >= 0) dup2(null, fd);
  }
  if (null > STDERR_FILENO) close(null);
}

int keep_on_x11(std::vector<KeptFormat> formats) {
  auto clipboard = Clipboard::start();
  if (!clipboard) return fail(clipboard.error());
  auto conn = x11::Connection::open();
  if (!conn) return fail(conn.error());
  Clipboard::Contents contents;
  for (auto& format : formats) {
    contents.push_back(
        Clipboard::Format{(*conn)->atom(format.name), (*conn)->atom(format.type), format.unit, std::move(format.data)});
  }
  if (auto taken = (*clipboard)->write_contents(std::move(contents)); !taken) return fail(taken.error());
  answer_serving();
  (*clipboard)->wait_until_lost();
  return 0;
}

int keep_on_wayland(std::vector<KeptFormat> formats) {
  auto desktop = WaylandDesktop::start(WaylandDesktop::Typing::No);
  if (!desktop) return fail(desktop.error());
  WaylandDesktop::Contents contents;
  for (auto& format : formats) contents.push_back(WaylandDesktop::Format{format.name, std::move(format.data)});
  if (auto taken = (*desktop)->write_contents(std::move(contents)); !taken) return fail(taken.error());
  answer_serving();
  (*desktop)->wait_until_lost();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view display = argc == 2 ? argv[1] : "";
  if (display != "x11" && display != "wayland") return fail("usage: vocira-clipboard-keeper x11|wayland");
  std::string stream;
  if (!read_all(STDIN_FILENO, stream)) return fail("the hand-over could not be read");
  auto formats = decode_kept(stream);
  if (!formats) return fail(formats.error());
  stream = {};
  return display == "x11" ? keep_on_x11(std::move(*formats)) : keep_on_wayland(std::move(*formats));
}
