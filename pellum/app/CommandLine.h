#pragma once
// The program's command line, read the way the platform's applications read theirs.
#include <wx/arrstr.h>

#include "platform/sys/ProgramInfo.h"

struct CPellumCommandLine {
  enum Shell { FileNew, FileOpen, FilePrint, FilePrintTo };

  Shell m_nShellCommand = FileNew;
  wxString m_strFileName;
  wxString m_strPrinterName;

  // args without the program name. "/p" or "-p" prints the file, "/pt" or "-pt" prints it on
  // the printer named next (switches in any letter case; main() refuses other switches before
  // this runs); a name alone opens the file. A "/" argument holding a further "/" is an absolute
  // path, not a switch.
  static CPellumCommandLine Parse(const wxArrayString& args);

  // The program's description for main(): the switches Parse knows, with their spelling rules.
  static sys::ProgramInfo Info(std::string usage);
};
