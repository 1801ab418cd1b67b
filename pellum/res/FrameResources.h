#pragma once
// Menu, toolbar and accelerators 128 of the main frame, as data; the frame builds its bars
// from them.
#include <vector>

namespace pellum {

struct MenuItemSpec {
  int id;            // 0: a separator
  const char* text;  // UTF-8, "&" marks the mnemonic, "\t" leads the shortcut shown
  bool check;        // shows a check mark (the bar toggles)
};

struct MenuSpec {
  const char* title;
  int commandId;  // non-zero: an item directly on the menu bar that runs this command
  std::vector<MenuItemSpec> items;
};

const std::vector<MenuSpec>& MainMenu();

struct ToolSpec {
  int id;                  // 0: a separator
  const char* const* xpm;  // 16 x 15 picture
};

const std::vector<ToolSpec>& MainToolbar();

struct AccelSpec {
  int flags;  // wxACCEL_CTRL, wxACCEL_SHIFT, wxACCEL_ALT
  int key;    // a character or a WXK_ code
  int command;
};

const std::vector<AccelSpec>& MainAccelerators();

}  // namespace pellum
