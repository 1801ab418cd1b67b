#include "pellum/app/MenuBarCommand.h"

#include <dlfcn.h>
#include <wx/menu.h>

// wx menu bars hold menus only. GTK, underneath, lets a menu bar entry be a plain item without a
// menu; the few GTK calls that make one are taken from the toolkit already loaded, since its
// development headers are not part of the build.
namespace {

using GtkWidgetPtr = void*;
using Callback = void (*)();

struct GtkCalls {
  void (*setSubmenu)(GtkWidgetPtr item, GtkWidgetPtr submenu);
  unsigned long (*connect)(void* instance, const char* signal, Callback handler, void* data,
                           void* destroyData, int flags);
  GtkWidgetPtr (*getParent)(GtkWidgetPtr widget);
  void (*deactivate)(GtkWidgetPtr menuShell);

  static const GtkCalls* Get() {
    static const GtkCalls calls = {
        reinterpret_cast<decltype(setSubmenu)>(dlsym(RTLD_DEFAULT, "gtk_menu_item_set_submenu")),
        reinterpret_cast<decltype(connect)>(dlsym(RTLD_DEFAULT, "g_signal_connect_data")),
        reinterpret_cast<decltype(getParent)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_parent")),
        reinterpret_cast<decltype(deactivate)>(dlsym(RTLD_DEFAULT, "gtk_menu_shell_deactivate")),
    };
    const bool complete = calls.setSubmenu && calls.connect && calls.getParent && calls.deactivate;
    return complete ? &calls : nullptr;
  }
};

// The leading fields of GdkEventButton, whose layout GTK 3 keeps fixed.
struct ButtonEvent {
  int type;  // 4: a single press
  void* window;
  signed char sendEvent;
  unsigned int time;
  double x, y;
  double* axes;
  unsigned int state;
  unsigned int button;  // 1: the left button
};
constexpr int kButtonPress = 4;

struct EntryData {
  wxFrame* frame;
  int command;
  wxString prompt;
};

void PostCommand(const EntryData* entry) {
  wxCommandEvent event(wxEVT_MENU, entry->command);
  event.SetEventObject(entry->frame);
  wxPostEvent(entry->frame, event);
}

// A click from a closed menu bar would only select the entry (GTK opens menus on press and
// activates items on a later release); the press itself runs the command instead.
int OnButtonPress(GtkWidgetPtr item, const ButtonEvent* event, void* data) {
  if (event->type != kButtonPress || event->button != 1) return 0;
  GtkCalls::Get()->deactivate(GtkCalls::Get()->getParent(item));
  PostCommand(static_cast<EntryData*>(data));
  return 1;
}

void OnActivate(GtkWidgetPtr /*item*/, void* data) { PostCommand(static_cast<EntryData*>(data)); }

void OnSelect(GtkWidgetPtr /*item*/, void* data) {
  const auto* entry = static_cast<EntryData*>(data);
  entry->frame->DoGiveHelp(entry->prompt, true);
}

void OnDeselect(GtkWidgetPtr /*item*/, void* data) {
  static_cast<EntryData*>(data)->frame->DoGiveHelp(wxString(), false);
}

void FreeEntry(void* data, void* /*closure*/) { delete static_cast<EntryData*>(data); }

}  // namespace

bool MakeMenuBarCommand(wxFrame* frame, size_t pos, int command, const wxString& prompt) {
  const GtkCalls* gtk = GtkCalls::Get();
  wxMenuBar* bar = frame->GetMenuBar();
  wxMenu* menu = bar ? bar->GetMenu(pos) : nullptr;
  if (!gtk || !menu || !menu->m_owner) return false;
  GtkWidgetPtr item = menu->m_owner;
  gtk->setSubmenu(item, nullptr);
  // The entry's data live as long as the GTK item: the first connection frees them.
  auto* entry = new EntryData{frame, command, prompt};
  gtk->connect(item, "activate", reinterpret_cast<Callback>(&OnActivate), entry,
               reinterpret_cast<void*>(&FreeEntry), 0);
  gtk->connect(item, "button-press-event", reinterpret_cast<Callback>(&OnButtonPress), entry,
               nullptr, 0);
  gtk->connect(item, "select", reinterpret_cast<Callback>(&OnSelect), entry, nullptr, 0);
  gtk->connect(item, "deselect", reinterpret_cast<Callback>(&OnDeselect), entry, nullptr, 0);
  return true;
}
