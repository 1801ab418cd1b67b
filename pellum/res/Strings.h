#pragma once
// The string table of pellum and the document string of its one template. Texts are UTF-8.
#include <wx/string.h>

namespace pellum {

// The text of string id, or "" when the table has none.
wxString LoadString(int id);
// A command's status bar prompt: its string up to the first "\n".
wxString CommandPrompt(int id);
// A command's tooltip: its string after the first "\n", or "" when it has none.
wxString CommandTooltip(int id);

// Fields of the document string 128, in the framework's order.
enum DocStringIndex {
  windowTitle,     // "ImageFiles": put after the document title in the main window's title
  docName,         // empty
  fileNewName,     // "TransI"
  filterName,      // "Image Files"
  filterExt,       // ".BMP;*.TIF;*.JPG;*.TGA"
  regFileTypeId,   // not used: no file types are registered
  regFileTypeName  // not used
};
wxString GetDocString(DocStringIndex index);

}  // namespace pellum
