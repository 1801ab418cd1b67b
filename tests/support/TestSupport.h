#pragma once
// Per-test temporary folders and settings files; tests never see the user's own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string str() const { return m_path.string(); }
  std::filesystem::path operator/(const std::string& leaf) const { return m_path / leaf; }

 private:
  std::filesystem::path m_path;
};

// The ISO 2022 form DICOM stores for ISO 2022 IR 87, made by glibc's own encoder; throws for a
// text that form cannot hold.
std::string Iso2022Jp(const std::string& utf8);

// Sets an environment variable for the life of the object, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_hadOld = false;
  std::string m_old;
};

// Makes dir the working folder for the life of the object, going back to the old one afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(m_old); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path m_old;
};

// A private settings file in its own temp folder, named by MORVATH_INI and set as the profile,
// with the database, image store and temp folder of section "MORVATH" inside the same folder; the
// image store's root exists.
class TestSettings {
 public:
  TestSettings();
  const TempDir& dir() const { return m_dir; }
  std::string iniPath() const { return (m_dir / "morvath.ini").string(); }
  void Write(const std::string& content) const;  // replaces the whole file

 private:
  TempDir m_dir;
  ScopedEnv m_env;
};

// The folder of the running test program, where its helper programs are built.
std::string ProgramDir();
// One line (without its end) read from fd, which may be a pipe; what comes after it stays in
// buffer for the next call. Empty when timeoutMs passed first or fd was closed.
std::string ReadLine(int fd, std::string& buffer, int timeoutMs);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace testing_support
