#include "platform/marrowet/ClipboardKeeper.h"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/clipbrd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/marrowet/ClipboardPicture.h"
#include "platform/marrowet/WaylandClipboardHolder.h"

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

constexpr char kX11[] = "x11";
constexpr char kWayland[] = "wayland";

// The display a holder serves, as a file name: one holder per X display (the screen number left
// out) or per Wayland compositor.
std::string DisplayKey(const std::string& desktop) {
  const char* name = std::getenv(desktop == kWayland ? "WAYLAND_DISPLAY" : "DISPLAY");
  std::string key = name && *name ? name : (desktop == kWayland ? "wayland-0" : ":0");
  if (desktop == kX11) {
    const size_t colon = key.rfind(':');
    const size_t dot = key.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos) key.erase(dot);
  }
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  return desktop + "-" + key;
}

// The file whose lock the running holder of a display keeps: in the session's runtime folder,
// which only this user reaches (else in /tmp, under the user's id).
std::string LockPath(const std::string& desktop) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    return std::string(runtime) + "/pellum-clipboard-" + DisplayKey(desktop) + ".lock";
  }
  return "/tmp/pellum-clipboard-" + std::to_string(::getuid()) + "-" + DisplayKey(desktop) +
         ".lock";
}

// The lock a holder keeps while it lives, so that holders never stack up: a new holder ends the
// one that has it (a record lock names its owner, so the signal reaches that holder and never
// another process that took its number later). -1 when no lock could be had; the holder then runs
// all the same.
int TakeHolderLock(const std::string& desktop) {
  const std::string path = LockPath(desktop);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  bool killed = false;
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) return fd;
    struct flock owner {};
    owner.l_type = F_WRLCK;
    owner.l_whence = SEEK_SET;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (::fcntl(fd, F_GETLK, &owner) == 0 && owner.l_type != F_UNLCK && owner.l_pid > 0) {
      // Asked to go first; one that does not within two seconds is stopped.
      if (waited > std::chrono::seconds(2) && !killed) {
        ::kill(owner.l_pid, SIGKILL);
        killed = true;
      } else if (!killed) {
        ::kill(owner.l_pid, SIGTERM);
      }
    }
    if (waited > std::chrono::seconds(5)) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Tells the program that started the holder that it holds the clipboard now, and lets go of the
// standard streams: nobody listens after this answer, and a closed pipe must not end the holder.
void AnswerReady() {
  const char ready = '1';
  (void)!::write(STDOUT_FILENO, &ready, 1);
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    if (devnull > STDERR_FILENO) ::close(devnull);
  }
}

int HoldOnX11(HeldPicture& held) {
  // The same display as the program, even where a Wayland compositor runs beside it.
  ::setenv("GDK_BACKEND", "x11", 1);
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
  AnswerReady();
  // Until another program copies; when the display closes (the session ends) the toolkit ends
  // the process.
  if (!manager && held.owned) gtk_main();
  return EXIT_SUCCESS;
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
  // On Wayland only a compositor with data-control lets a holder without a window set the
  // clipboard; elsewhere the picture goes with the program.
  const bool wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
  if (wayland && !WaylandOffersDataControl()) return false;
  const std::shared_ptr<ClipboardOffer> offered = ClipboardOffer::Current();
  if (!offered) return false;
  const std::string png = offered->Png();
  if (png.empty()) return false;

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
  std::string desktop = wayland ? kWayland : kX11;
  char* argv[] = {name.data(), option.data(), desktop.data(), nullptr};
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
  // The compositor's word that this program's selection has gone to the holder is taken in now,
  // so that the toolkit does not clear the clipboard as it closes.
  if (held && wayland) gdk_display_sync(gdk_display_get_default());
  return held;
}

int RunClipboardHolder(const std::string& desktop) {
  // The holder outlives the program by far: it keeps no folder busy (a medium the program was
  // started from can still be unmounted).
  if (::chdir("/") != 0) return EXIT_FAILURE;
  if (desktop != kX11 && desktop != kWayland) return EXIT_FAILURE;
  HeldPicture held;
  if (!ReadAll(STDIN_FILENO, held.png) || held.png.empty()) return EXIT_FAILURE;
  // Kept (open) until the holder ends.
  const int lock = TakeHolderLock(desktop);
  (void)lock;
  if (desktop == kWayland) return HoldClipboardOnWayland(held.png, AnswerReady);
  return HoldOnX11(held);
}

}  // namespace marrowet
