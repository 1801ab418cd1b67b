// A screenshot portal for the tests: the documented org.freedesktop.portal.Screenshot interface on
// the session bus, with its Request object and Response signal, answering as it is told. Prints
// "READY" once it owns the portal's name and "CALL <parent> interactive=<0|1>" for each call; a
// line "answer" on its input sends the response, "quit" ends it without one.
//   portal_stub --response N [--picture FILE --into DIR] [--no-screenshot]
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The well-known bus name the stub claims; clients find the portal by it.
constexpr char kName[] = "org.freedesktop.portal.Desktop";
// The Screenshot object lives at this path, and every request path is built under it.
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

// Introspection data for the Screenshot interface: one method, which returns a request handle, and
// a read-only version property.
constexpr char kScreenshotXml[] =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";
// The Request interface that is registered anew at each call's handle path; only Close can be
// called on it, and Response is the signal the caller waits for.
constexpr char kRequestXml[] =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/>"
    "<signal name='Response'><arg type='u' name='response'/>"
    "<arg type='a{sv}' name='results'/></signal></interface></node>";

// Filled by main from the command line. A response of 0 is the only one that carries a picture
// URI, and only when --picture was given.
struct Options {
  guint32 response = 0;
  std::string picture;
  std::string into;
  bool screenshot = true;
} g_options;

GDBusConnection* g_bus = nullptr;
GMainLoop* g_loop = nullptr;
GDBusNodeInfo* g_requestInfo = nullptr;
// Used as the destination of the Response signal, so only that caller receives it.
std::string g_caller;       // the unique name of the caller waiting for its response
std::string g_requestPath;  // empty while no request waits
// Set by an "answer" line. Together with g_requestPath it lets the answer and the call arrive in
// either order.
bool g_answerAsked = false;

// A copy of the picture in the folder, as a portal leaves its screenshot; its URI.
std::string CopyPicture() {
  // mkstemps keeps the last 4 characters (".png") and replaces the XXXXXX, so into=/d gives
  // something like /d/screenshot-Ab12Cd.png.
  std::string path = g_options.into + "/screenshot-XXXXXX.png";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) return std::string();
  gchar* bytes = nullptr;
  gsize size = 0;
  if (g_file_get_contents(g_options.picture.c_str(), &bytes, &size, nullptr)) {
    if (write(fd, bytes, size) != static_cast<ssize_t>(size)) size = 0;
    g_free(bytes);
  }
  close(fd);
  // The URI of the copy is returned whether or not the picture's bytes were written. It is empty
  // only when mkstemps or the URI conversion fails.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void SendResponse() {
  // Called both after a call and after "answer"; whichever of the two comes second sends the
  // response.
  if (g_requestPath.empty() || !g_answerAsked) return;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (g_options.response == 0 && !g_options.picture.empty()) {
    g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(CopyPicture().c_str()));
  }
  g_dbus_connection_emit_signal(g_bus, g_caller.c_str(), g_requestPath.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", g_options.response, &results), nullptr);
  // Flushed so the signal is on the bus before a following "quit" ends the process.
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
  // Clearing both makes each call get exactly one response. A later "answer" only sets the flag
  // for the next call.
  g_requestPath.clear();
  g_answerAsked = false;
}

void OnRequestCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  // Close just returns; the request object stays registered.
  g_dbus_method_invocation_return_value(invocation, nullptr);  // Close
}

void OnScreenshotCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer) {
  const char* parent = nullptr;
  GVariant* options = nullptr;
  // &s borrows the string from parameters; @a{sv} takes a reference that is released further down.
  g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
  // Used when the caller passes no handle_token.
  const char* token = "t";
  gboolean interactive = FALSE;
  g_variant_lookup(options, "handle_token", "&s", &token);
  g_variant_lookup(options, "interactive", "b", &interactive);
  // The unique name without its leading ':' and with dots made underscores, so ":1.42" with token
  // "t" gives .../request/1_42/t.
  std::string escaped = sender + 1;
  for (char& c : escaped) {
    if (c == '.') c = '_';
  }
  g_caller = sender;
  g_requestPath = std::string(kPath) + "/request/" + escaped + "/" + token;
  static const GDBusInterfaceVTable vtable = {OnRequestCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, g_requestPath.c_str(), g_requestInfo->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  std::printf("CALL %s interactive=%d\n", parent, interactive ? 1 : 0);
  std::fflush(stdout);
  // The handle is returned before SendResponse, so the caller has its reply before any Response
  // signal reaches it.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", g_requestPath.c_str()));
  g_variant_unref(options);
  SendResponse();
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GError**, gpointer) {
  // Reports version 1 for any property asked.
  return g_variant_new_uint32(1);
}

// Reads standard input. pending keeps a partial line across reads, and end of input or a read
// error ends the loop just as "quit" does.
gboolean OnInput(gint fd, GIOCondition, gpointer) {
  static std::string pending;
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof(buf));
  if (n <= 0) {
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
  }
  pending.append(buf, static_cast<size_t>(n));
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line == "quit") {
      g_main_loop_quit(g_loop);
      return G_SOURCE_REMOVE;
    }
    if (line == "answer") {
      g_answerAsked = true;
      SendResponse();
    }
  }
  return G_SOURCE_CONTINUE;
}

void OnNameAcquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("READY\n");
  std::fflush(stdout);
}

// If the name cannot be owned or is taken away, the stub ends.
void OnNameLost(GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(g_loop); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--response" && i + 1 < argc) {
      // atoi gives 0 for a non-number, which is the success response.
      g_options.response = static_cast<guint32>(std::atoi(argv[++i]));
    } else if (arg == "--picture" && i + 1 < argc) {
      g_options.picture = argv[++i];
    } else if (arg == "--into" && i + 1 < argc) {
      g_options.into = argv[++i];
    } else if (arg == "--no-screenshot") {
      g_options.screenshot = false;
    } else {
      std::fprintf(stderr, "portal_stub: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Exits 1 without a bus; an unknown argument has already exited 2.
  if (!g_bus) return 1;
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_requestInfo = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
  GDBusNodeInfo* screenshotInfo = g_dbus_node_info_new_for_xml(kScreenshotXml, nullptr);
  // With --no-screenshot the name is still owned, but no object answers at the portal path.
  if (g_options.screenshot) {
    static const GDBusInterfaceVTable vtable = {OnScreenshotCall, OnGetProperty, nullptr, {}};
    g_dbus_connection_register_object(g_bus, kPath, screenshotInfo->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
  }
  g_unix_fd_add(0, G_IO_IN, OnInput, nullptr);
  // The object is registered before the name is requested, so a client that sees "READY" already
  // finds the interface.
  const guint owner = g_bus_own_name_on_connection(g_bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   OnNameAcquired, OnNameLost, nullptr, nullptr);
  g_main_loop_run(g_loop);
  // Reached after "quit", end of input or a lost name. The name is released and flushed before
  // exit.
  g_bus_unown_name(owner);
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
  g_object_unref(g_bus);
  return 0;
}
