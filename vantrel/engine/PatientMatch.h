#pragma once
// Matching a list row's patient against the registered ones, and registering it when none
// matches. No window here: the import runs these on its database threads.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ferrold/Ferrold.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportFields.h"

namespace vantrel {

// The DICOM file read in full; null when it cannot be read (now).
std::shared_ptr<dicom::DicomImage> LoadImageFile(const std::string& path);

// Makes the open patient table's current record the first registered patient of the row's ID
// whose fields the criteria of mtFlg accept; false when none does (or the ID names nobody).
// *idTaken (when given) says whether a registered patient bears the ID at all.
bool MatchRowPatient(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients,
                     bool* idTaken = nullptr);

// Makes the patient table's current record the row's patient: the match, else a new record.
// One step against every other import: a patient missing at the first look is looked for again
// under the database's write lock and inserted under it only when still missing. False when the
// registration failed; *registered says whether a new record was stored, *idTaken (when given)
// whether it was stored beside a registered patient of the same ID whom the criteria told apart.
bool MatchOrRegister(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients,
                     bool* registered, bool* idTaken = nullptr);

}  // namespace vantrel
