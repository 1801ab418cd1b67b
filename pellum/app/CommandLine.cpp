#include "pellum/app/CommandLine.h"

CPellumCommandLine CPellumCommandLine::Parse(const wxArrayString& args) {
  CPellumCommandLine line;
  for (const wxString& arg : args) {
    // "/" also starts every absolute path here: one with a further "/" is a file, not a switch.
    const bool isSwitch =
        arg.StartsWith("-") || (arg.StartsWith("/") && arg.find('/', 1) == wxString::npos);
    if (isSwitch) {
      const wxString name = arg.Mid(1).Lower();
      if (name == "p") line.m_nShellCommand = FilePrint;
      if (name == "pt") line.m_nShellCommand = FilePrintTo;
    } else if (line.m_strFileName.empty()) {
      line.m_strFileName = arg;
    } else if (line.m_nShellCommand == FilePrintTo && line.m_strPrinterName.empty()) {
      line.m_strPrinterName = arg;  // the driver and port that may follow are not needed
    }
  }
  if (line.m_nShellCommand == FileNew && !line.m_strFileName.empty()) {
    line.m_nShellCommand = FileOpen;
  }
  return line;
}

sys::ProgramInfo CPellumCommandLine::Info(std::string usage) {
  sys::ProgramInfo info{"pellum", std::move(usage), {{"-p"}, {"-pt"}}};
  info.optionsIgnoreCase = true;
  info.slashSwitches = true;
  return info;
}
