#include "platform/marrowet/WaylandClipboardHolder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "wlr-data-control-unstable-v1-client.h"

namespace marrowet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPng[] = "image/png";
// A paste whose reader takes nothing for this long is given up on.
constexpr auto kStalled = std::chrono::seconds(15);

// A paste being written to its reader's pipe.
struct Paste {
  int fd;
  size_t offset = 0;
  Clock::time_point lastMove;
};

struct Holder {
  const std::string* png = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::vector<Paste> pastes;
  bool cancelled = false;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  Holder* h = static_cast<Holder*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !h->seat) {
    h->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             !h->manager) {
    // Version 1: the primary selection is none of the holder's business.
    (void)version;
    h->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {Global, GlobalRemove};

void Send(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) {
  Holder* h = static_cast<Holder*>(data);
  if (std::strcmp(mime, kPng) != 0) {
    ::close(fd);
    return;
  }
  // Written as the reader takes it, beside other pastes and the compositor's events.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  h->pastes.push_back(Paste{fd, 0, Clock::now()});
}

void Cancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Holder*>(data)->cancelled = true;
}

const zwlr_data_control_source_v1_listener kSource = {Send, Cancelled};

// The device announces every selection, this holder's own too; the offers are of no use here.
void DataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void Selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}
void Finished(void* data, zwlr_data_control_device_v1*) {
  static_cast<Holder*>(data)->cancelled = true;  // the seat went
}
void PrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

const zwlr_data_control_device_v1_listener kDevice = {DataOffer, Selection, Finished,
                                                      PrimarySelection};

// Writes what the pipe takes now; false once the paste is over (all written, or the reader gone).
bool WriteSome(const std::string& png, Paste& p) {
  while (p.offset < png.size()) {
    const ssize_t n = ::write(p.fd, png.data() + p.offset, png.size() - p.offset);
    if (n > 0) {
      p.offset += static_cast<size_t>(n);
      p.lastMove = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Clock::now() - p.lastMove < kStalled;
    }
    return false;  // EPIPE: the reader closed its end
  }
  return false;
}

// The registry's globals: the seat and data-control, when the compositor offers them.
wl_display* Connect(Holder& h) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &h);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  return display;
}

void Disconnect(Holder& h, wl_display* display) {
  if (h.manager) zwlr_data_control_manager_v1_destroy(h.manager);
  if (h.seat) wl_seat_destroy(h.seat);
  wl_display_disconnect(display);
}

}  // namespace

bool WaylandOffersDataControl() {
  Holder h;
  wl_display* display = Connect(h);
  if (!display) return false;
  const bool offers = h.manager && h.seat;
  Disconnect(h, display);
  return offers;
}

int HoldClipboardOnWayland(const std::string& png, const std::function<void()>& ready) {
  // A reader that closes its pipe early is a paste that ended, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  Holder h;
  h.png = &png;
  wl_display* display = Connect(h);
  if (!display) return 1;
  if (!h.manager || !h.seat) {
    Disconnect(h, display);
    return kNoDataControl;
  }
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(h.manager, h.seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, &h);
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(h.manager);
  zwlr_data_control_source_v1_add_listener(source, &kSource, &h);
  zwlr_data_control_source_v1_offer(source, kPng);
  zwlr_data_control_device_v1_set_selection(device, source);
  if (wl_display_roundtrip(display) < 0) {
    wl_display_disconnect(display);
    return 1;
  }
  ready();

  // Until another program owns the clipboard (cancelled) or the compositor goes (an error on the
  // connection); pastes under way are finished either way.
  bool connected = true;
  while ((connected && !h.cancelled) || !h.pastes.empty()) {
    std::vector<pollfd> fds;
    if (connected) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      wl_display_flush(display);
      fds.push_back(pollfd{wl_display_get_fd(display), POLLIN, 0});
    }
    for (const Paste& p : h.pastes) fds.push_back(pollfd{p.fd, POLLOUT, 0});
    const int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) {
      if (connected) wl_display_cancel_read(display);
      break;
    }
    if (connected) {
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        connected = wl_display_read_events(display) == 0;
      } else {
        wl_display_cancel_read(display);
      }
      if (connected) connected = wl_display_dispatch_pending(display) >= 0;
    }
    // Pastes that started in this round have no entry in fds yet; they are tried anyway.
    for (size_t i = 0; i < h.pastes.size();) {
      if (WriteSome(png, h.pastes[i])) {
        ++i;
      } else {
        ::close(h.pastes[i].fd);
        h.pastes.erase(h.pastes.begin() + static_cast<long>(i));
      }
    }
  }
  for (const Paste& p : h.pastes) ::close(p.fd);
  if (connected) {
    zwlr_data_control_source_v1_destroy(source);
    zwlr_data_control_device_v1_destroy(device);
    Disconnect(h, display);
  } else {
    wl_display_disconnect(display);
  }
  return 0;
}

}  // namespace marrowet
