#pragma once
// Where the main product keeps its data: section "MORVATH" of the shared settings file, read by
// the database and the dialog library alike.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sys/IniFile.h"
#include "platform/tool/Tools.h"

namespace tool {

// $XDG_DATA_HOME/morvath, else ~/.local/share/morvath.
inline std::string MorvathDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/morvath";
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.local/share/morvath";
}

// The path held by key of section "MORVATH"; fallback when the key is absent or empty. A relative
// path is taken from the folder of the settings file that holds it (the user's or the
// practice-wide one), never from the current directory, which the import moves into the folder
// it scans.
inline std::string MorvathPathSetting(const char* key, const std::string& fallback) {
  const sys::IniFile ini(CTools::GetIniFileName(0));
  std::string value = ini.GetString("MORVATH", key, "");
  if (value.empty()) return fallback;
  std::filesystem::path path(value);
  if (path.is_relative())
    path = std::filesystem::path(ini.FileHolding("MORVATH", key)).parent_path() / path;
  return path.string();
}

}  // namespace tool
