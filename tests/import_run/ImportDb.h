#pragma once
// What the import tests read from and plant in the practice database and the image store.
#include <filesystem>
#include <string>
#include <vector>

namespace import_test {

// A patient record's fields as the tests set and read them (texts in code page 932).
struct Patient {
  std::string regNo, id, name, kana, birth, sex, date2;
  char mark = 0;
};

struct Photo {
  std::string regNo, photoNo, date, photoNo2;
  char flag = 0;
};

// Inserts a patient through the database library; an empty regNo takes the next free one.
// Returns the registration number.
std::string AddPatient(Patient patient);
// Every patient, in ID order.
std::vector<Patient> AllPatients();
std::vector<Patient> PatientsWithId(const std::string& id);
// Every photo record, in registration number order.
std::vector<Photo> AllPhotos();

// The database file the settings name, for what only SQL can do in a test: a record the library
// would refuse, a trigger that makes an insert fail, an integrity check.
std::string DatabasePath();
// Runs statements; fails the current test on an error.
void Sql(const std::string& statements);
// "ok" when SQLite finds the database sound.
std::string IntegrityCheck();

// The photo's store file and second store file, as the dialog library names them.
std::string StorePath(const Photo& photo);
std::string StorePath2(const Photo& photo);

// Every regular file under a folder whose name ends with suffix (recursively; none if missing).
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder,
                                              const std::string& suffix);

}  // namespace import_test
