#pragma once
// The boundary between the library and the decoders under it. DCMTK throws standard exceptions
// on some damaged input (std::out_of_range from a string check, std::bad_alloc from a claimed
// size); callers handle DicomError only, so everything else is turned into it here.
#include <exception>
#include <new>
#include <string>

#include "vantrel/components/DicomObjects.h"

namespace dicom {

// Runs call and returns its result; any exception but DicomError leaves as DicomError naming
// what (the file, usually).
template <typename Call>
auto Guarded(const std::string& what, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const DicomError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw DicomError(E_OUTOFMEMORY, what + ": out of memory");
  } catch (const std::exception& e) {
    throw DicomError(E_FAIL, what + ": " + e.what());
  } catch (...) {
    throw DicomError(E_FAIL, what + ": unreadable");
  }
}

}  // namespace dicom
