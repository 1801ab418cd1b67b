/*
 * Filesystem and process helpers for tests: a self-deleting temporary folder, scoped environment
 * changes, a settings file tied to MORVATH_INI, whole-file read and write, and a line reader over
 * a descriptor with a deadline. TestSettings builds on TempDir and ScopedEnv.
 */
#include "TestSupport.h"

#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/sys/IniFile.h"

namespace testing_support {

std::string ProgramDir() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink does not terminate its result, hence the byte kept free for the '\0' added below. On
  // failure the current folder stands in.
  if (n <= 0) return ".";
  path[n] = '\0';
  const std::string s(path);
  return s.substr(0, s.rfind('/'));
}

std::string ReadLine(int fd, std::string& buffer, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The wait shrinks on each pass, so timeoutMs bounds the whole call and not each read. A
    // deadline already past still polls once, with 0.
    if (::poll(&p, 1, std::max(0, static_cast<int>(left.count()))) <= 0) return std::string();
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return std::string();
    buffer.append(buf, static_cast<size_t>(n));
  }
}

std::string Iso2022Jp(const std::string& utf8) {
  iconv_t cd = iconv_open("ISO-2022-JP", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no ISO-2022-JP converter");
  std::string out(utf8.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(utf8.data());
  size_t srcLeft = utf8.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // The call with no input writes the sequence that returns the stream to its initial state, so
  // the output ends in the default mode.
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  iconv_close(cd);
  // Checked after closing so the descriptor is freed either way; an unconvertible character stops
  // the conversion.
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not encodable: " + utf8);
  out.resize(out.size() - dstLeft);
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvath-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders made by a test must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  // Whether the variable existed is kept apart from its value, so a variable set to empty is
  // restored as empty rather than removed.
  if (const char* old = std::getenv(name)) {
    m_hadOld = true;
    m_old = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_hadOld) {
    ::setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

// m_dir is declared before m_env, so the folder exists before MORVATH_INI names the file in it.
TestSettings::TestSettings() : m_env("MORVATH_INI", (m_dir / "morvath.ini").string()) {
  sys::SetProfileName(iniPath());
  Write("[MORVATH]\nDATABASE=" + (m_dir / "practice.db").string() + "\nIMAGE_STORE=" +
        (m_dir / "store").string() + "\nTEMP=" + (m_dir / "qtemp").string() + "\n");
  // A store the settings name exists, as on a set-up workstation: it is never made for them.
  std::filesystem::create_directories(m_dir / "store");
}

void TestSettings::Write(const std::string& content) const { WriteFile(iniPath(), content); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
