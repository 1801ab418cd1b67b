// An exception that leaves the fuzz target is a failure of the code under test: every one must
// be turned into DicomError (or handled) on its way up. This names the escaping exception before
// the process aborts, so that libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

[[noreturn]] void ReportEscape() {
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception escaped the fuzz target: %s: %s\n", typeid(e).name(),
                   e.what());
    } catch (...) {
      std::fprintf(stderr, "exception escaped the fuzz target: not a std::exception\n");
    }
  }
  std::abort();
}

const bool kInstalled = (std::set_terminate(ReportEscape), true);

}  // namespace
