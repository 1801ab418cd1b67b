/*
 * Asks the desktop's screenshot portal on the session D-Bus for an interactive capture and waits
 * for its answer. Prepare exports the main window's Wayland handle so the portal's dialog can be
 * parented to it. Choose opens the session bus and runs one CPortalRequest. The request subscribes
 * to Response on the request path it predicts and to NameOwnerChanged for the portal, calls
 * Screenshot, and spins nested wxGUIEventLoops until both the method reply and a final answer are
 * in. A successful answer's file is read by TakePortalPicture and deleted if it lies in the
 * temporary folder.
 */
#include "pellum/view/PortalCapture.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/marrowet/Marrowet.h"

namespace pellum {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// How long the compositor is given to name the exported window.
constexpr int kExportTimeoutMs = 1000;

// These deleters let unique_ptr release GLib strings and errors with g_free and g_error_free.
template <typename T>
struct GFreeDeleter {
  void operator()(T* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFreeDeleter<char>>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The request object the portal will answer on: its path is made of our unique name and a token
// of ours, so the answer can be listened for before the call is made.
std::string RequestPath(GDBusConnection* bus, const std::string& token) {
  // A unique name ":1.42" becomes "1_42", giving "/org/freedesktop/portal/desktop/request/1_42/"
  // followed by the token.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string NextToken() {
  // The process id plus an atomic counter keeps tokens distinct within this process and across
  // processes.
  static std::atomic<unsigned> counter{0};
  return "pellum_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// One request to the portal, from the call to its answer.
class CPortalRequest {
 public:
  explicit CPortalRequest(GDBusConnection* bus) : m_pBus(bus) {}
  // Both subscriptions are dropped here, so no signal reaches a destroyed request.
  ~CPortalRequest() {
    Unsubscribe(m_nResponse);
    Unsubscribe(m_nOwner);
  }

  CaptureChoice Run(const std::string& parent) {
    const std::string token = NextToken();
    // The subscription comes before the call, so a Response arriving before the method reply is
    // not missed.
    Listen(RequestPath(m_pBus, token));
    // The portal going away before it answers ends the wait as well.
    m_nOwner = g_dbus_connection_signal_subscribe(
        m_pBus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, &CPortalRequest::OnOwner,
        this, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // handle_token is passed so the portal builds the request path from our token, the path
    // already listened on.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    // A timeout of -1 takes the bus's default; OnReply receives this object as user data.
    g_dbus_connection_call(m_pBus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                           "Screenshot", g_variant_new("(sa{sv})", parent.c_str(), &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &CPortalRequest::OnReply, this);

    // The reply always comes (an answer, an error or the bus's time-out), so nothing is left to
    // call back into this object once the loop ends.
    while (!m_bReplied || !m_bAnswered) {
      // Each Wake exits the running loop and the condition is checked again; if the reply came
      // first but no answer yet, a fresh loop waits for the Response.
      wxGUIEventLoop loop;
      m_pLoop = &loop;
      loop.Run();
      m_pLoop = nullptr;
    }
    return m_choice;
  }

 private:
  void Listen(const std::string& path) {
    Unsubscribe(m_nResponse);
    m_strPath = path;
    m_nResponse = g_dbus_connection_signal_subscribe(
        m_pBus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &CPortalRequest::OnResponse, this, nullptr);
  }

  // An id of 0 means no subscription; it is reset so the destructor does not unsubscribe twice.
  void Unsubscribe(guint& id) {
    if (id) g_dbus_connection_signal_unsubscribe(m_pBus, id);
    id = 0;
  }

  void Wake() {
    // A Wake between loops is ignored, because the flags already hold what the loop condition
    // reads.
    if (m_pLoop && m_pLoop->IsRunning()) m_pLoop->ScheduleExit();
  }

  void Fail(CaptureFailure failure) {
    // The first answer wins; a later failure does not overwrite a picture or a cancel.
    if (m_bAnswered) return;
    m_choice = CaptureChoice();
    m_choice.kind = CaptureChoice::Failed;
    m_choice.failure = failure;
    m_bAnswered = true;
  }

  static void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<CPortalRequest*>(data);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    // Set in every case, since the wait loop cannot end without it.
    self->m_bReplied = true;
    if (!reply) {
      // Nobody owns the name, or its owner has no screenshot interface: no portal to ask. A
      // denial is the desktop's refusal.
      const bool denied = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
      self->Fail(denied ? CaptureFailure::Refused : CaptureFailure::NoPortal);
    } else {
      const char* handle = nullptr;
      // "&o" borrows the path inside reply, so it is used before the unref.
      g_variant_get(reply, "(&o)", &handle);
      // Older portals choose the request path themselves.
      if (handle && self->m_strPath != handle && !self->m_bAnswered) self->Listen(handle);
      g_variant_unref(reply);
    }
    self->Wake();
  }

  static void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<CPortalRequest*>(data);
    if (self->m_bAnswered) return;
    // Starting at 2, neither success nor cancel, makes anything other than 0 or 1 a refusal.
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const char* uri = nullptr;
    // uri points into results and is used before results is released.
    if (response == 0 && results) g_variant_lookup(results, "uri", "&s", &uri);
    if (response == 0 && uri) {
      self->m_choice.picture = TakePortalPicture(uri);
      self->m_choice.kind =
          self->m_choice.picture.IsOk() ? CaptureChoice::Picture : CaptureChoice::Failed;
      if (!self->m_choice.picture.IsOk()) {
        self->m_choice.failure = CaptureFailure::PictureUnusable;
      }
      self->m_bAnswered = true;
    } else if (response == 1) {
      self->m_choice = CaptureChoice();  // the user cancelled
      self->m_bAnswered = true;
    } else {
      // Response codes other than 0 and 1 end here.
      self->Fail(CaptureFailure::Refused);
    }
    if (results) g_variant_unref(results);
    self->Wake();
  }

  static void OnOwner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    auto* self = static_cast<CPortalRequest*>(data);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // A non-empty new owner means the name changed hands; only an empty one means the portal left.
    if (after && *after) return;
    self->Fail(CaptureFailure::Refused);
    self->Wake();
  }

  GDBusConnection* m_pBus;
  std::string m_strPath;
  guint m_nResponse = 0;
  guint m_nOwner = 0;
  bool m_bReplied = false;
  bool m_bAnswered = false;
  CaptureChoice m_choice;
  wxGUIEventLoop* m_pLoop = nullptr;
};

// Whether path lies in the system's temporary folder.
bool InTemporaryFolder(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(std::filesystem::path(g_get_tmp_dir()), ec);
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec || folder.empty()) return false;
  // With folder /tmp, /tmp/a.png matches every folder component and gives true, while
  // /var/tmp/a.png differs at the second component and gives false.
  const auto mismatch = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return mismatch.first == folder.end();
}

}  // namespace

void CPortalCapture::Prepare(wxWindow* mainWindow) {
  // Cleared first, so with no exported window the parent stays empty.
  m_strParent.clear();
  GtkWidget* widget = mainWindow ? mainWindow->GetHandle() : nullptr;
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  // A window not on Wayland, or not yet realized, gets no handle.
  if (!window || !GDK_IS_WAYLAND_WINDOW(window)) return;
  struct Export {
    std::string handle;
    bool done = false;
    wxGUIEventLoop* loop = nullptr;
  } result;
  auto named = [](GdkWindow*, const char* handle, gpointer data) {
    auto* r = static_cast<Export*>(data);
    r->handle = handle ? handle : "";
    r->done = true;
    if (r->loop && r->loop->IsRunning()) r->loop->ScheduleExit();
  };
  // The callback may already have run when this returns; otherwise a nested loop waits for it.
  if (!gdk_wayland_window_export_handle(window, named, &result, nullptr)) return;
  if (!result.done) {
    wxGUIEventLoop loop;
    result.loop = &loop;
    wxTimer timeout;
    // If the compositor never answers, the timer ends the wait and the handle stays empty.
    timeout.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
    timeout.StartOnce(kExportTimeoutMs);
    loop.Run();
    result.loop = nullptr;
  }
  // The handle becomes "wayland:" followed by the handle the compositor gave.
  if (!result.handle.empty()) m_strParent = "wayland:" + result.handle;
}

CaptureChoice CPortalCapture::Choose(wxWindow* /*parent*/) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  // No session bus is reported as no portal.
  if (!bus) {
    CaptureChoice choice;
    choice.kind = CaptureChoice::Failed;
    choice.failure = CaptureFailure::NoPortal;
    return choice;
  }
  CaptureChoice choice;
  {
    CPortalRequest request(bus);
    choice = request.Run(m_strParent);
  }
  g_object_unref(bus);
  return choice;
}

wxImage TakePortalPicture(const std::string& uri) {
  // A URI that is not a local file gives no path and an invalid picture.
  GString path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) return wxImage();
  Marrowet file;
  wxImage picture;
  // The picture is copied out before file is destroyed.
  if (file.Open_Image(path.get(), 0, 0, 0) && file.Picture()) picture = *file.Picture();
  // A temporary file is removed whether or not it could be read.
  if (InTemporaryFolder(path.get())) {
    std::error_code ec;
    std::filesystem::remove(path.get(), ec);
  }
  return picture;
}

}  // namespace pellum
