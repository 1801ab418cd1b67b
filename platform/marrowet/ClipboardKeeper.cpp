#include "platform/marrowet/ClipboardKeeper.h"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/clipbrd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/marrowet/ClipboardPicture.h"

extern char** environ;

namespace marrowet {
namespace {

// The holder answers once it owns the clipboard; a holder that cannot start on this display does
// not keep the program from ending for long.
constexpr int kReadyTimeoutMs = 20000;

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a holder that died is a failed hand-over, not a SIGPIPE for the program.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// Whether the other end sends a byte before the deadline.
bool AwaitByte(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  char byte;
  return ready > 0 && ::read(fd, &byte, 1) == 1;
}

std::string& HolderProgram() {
  static std::string program;
  return program;
}

// What the holder serves, and whether it still owns the clipboard.
struct HeldPicture {
  std::string png;
  bool owned = true;
};

void ServePng(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const HeldPicture* held = static_cast<const HeldPicture*>(data);
  gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8,
                         reinterpret_cast<const guchar*>(held->png.data()),
                         static_cast<gint>(held->png.size()));
}

void LoseClipboard(GtkClipboard*, gpointer data) {
  static_cast<HeldPicture*>(data)->owned = false;
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

std::string ThisProgram() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void SetClipboardHolder(const std::string& program) { HolderProgram() = program; }

bool OwnsClipboard() { return HoldsOwnOffer(); }

bool KeepClipboardAfterExit() {
  const std::string& program = HolderProgram();
  // Another program's copy made since is left alone.
  if (program.empty() || !OwnsClipboard()) return false;
  // A Wayland compositor gives the clipboard only to a program with a focused window, which the
  // holder never has: it could serve nothing, and would never hear that another program copied.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return false;
  const std::shared_ptr<ClipboardOffer> offered = ClipboardOffer::Current();
  const std::string png = offered->Png();
  if (png.empty()) return false;
  // The program lets go of the clipboard first, through the toolkit: a toolkit that still counted
  // itself the owner would clear the holder's clipboard as its windows go.
  WithdrawFromClipboard();

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session, so that closing the terminal the program ran in leaves the holder alone;
  // signals as a new program has them.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = program;
  std::string option = kKeepClipboardOption;
  char* argv[] = {name.data(), option.data(), nullptr};
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ends[1]);
  bool held = false;
  if (started && SendAll(ends[0], png) && ::shutdown(ends[0], SHUT_WR) == 0) {
    held = AwaitByte(ends[0], kReadyTimeoutMs);
  }
  ::close(ends[0]);
  return held;
}

int RunClipboardHolder() {
  // The holder outlives the program by far: it keeps no folder busy (a medium the program was
  // started from can still be unmounted).
  if (::chdir("/") != 0) return EXIT_FAILURE;
  HeldPicture held;
  if (!ReadAll(STDIN_FILENO, held.png) || held.png.empty()) return EXIT_FAILURE;
  if (!gtk_init_check(nullptr, nullptr)) return EXIT_FAILURE;

  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), ServePng,
                                   LoseClipboard, &held)) {
    return EXIT_FAILURE;
  }
  // A clipboard manager keeps the picture from here on: it reads it now and owns the clipboard
  // once this holder has gone.
  const bool manager = gdk_display_supports_clipboard_persistence(gdk_display_get_default());
  if (manager) {
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    gtk_clipboard_store(clipboard);
  }
  // Nobody listens after this answer: a closed standard output must not end the holder.
  const char ready = '1';
  (void)!::write(STDOUT_FILENO, &ready, 1);
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    if (devnull > STDERR_FILENO) ::close(devnull);
  }
  if (!manager && held.owned) gtk_main();
  return EXIT_SUCCESS;
}

}  // namespace marrowet
