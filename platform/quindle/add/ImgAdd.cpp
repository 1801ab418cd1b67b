// CQuindle::ImgAdd: files the picture of a Marrowet image object under the patient that the
// exchange file "PatientID.TMP" names, the way the import files its pictures: the picture in the
// image store and its second copy, then a photo record dated today.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "platform/ferrold/Ferrold.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Cp932.h"
#include "platform/sys/DurableFile.h"
#include "platform/sys/MessageBox.h"

namespace {

constexpr const char* kExchangeFile = "PatientID.TMP";
constexpr std::size_t kRegNoMax = CPatientDB::kRegNoWidth - 1;
// An exchange file is a line of a few bytes; anything larger is not one.
constexpr std::size_t kExchangeMaxBytes = 4096;

std::string RecordText(const char* record, std::size_t offset, std::size_t width) {
  return std::string(record + offset, strnlen(record + offset, width));
}

enum class ExchangeRead { ok, unreadable, invalid };

// The whole exchange file, read only when it is a regular file of at most kExchangeMaxBytes:
// opening without blocking keeps a FIFO from stopping the command, the size check keeps a link
// to a device from filling memory.
ExchangeRead ReadExchangeFile(const std::string& path, std::string* content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ExchangeRead::unreadable;
  struct stat st {};
  ExchangeRead result = ExchangeRead::ok;
  if (::fstat(fd, &st) != 0) {
    result = ExchangeRead::unreadable;
  } else if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kExchangeMaxBytes)) {
    result = ExchangeRead::invalid;
  } else {
    char buffer[kExchangeMaxBytes + 1];
    std::size_t used = 0;
    while (used < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = ExchangeRead::unreadable;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    // A file that grew past the limit while it was read is refused the same way.
    if (result == ExchangeRead::ok && used > kExchangeMaxBytes) result = ExchangeRead::invalid;
    content->assign(buffer, result == ExchangeRead::ok ? used : 0);
  }
  ::close(fd);
  return result;
}

// The first line holds the registration number in ASCII digits; a UTF-8 byte order mark,
// blanks around it and the line end are ignored.
ExchangeRead ReadRegistrationNumber(const std::string& path, std::string* regNo) {
  std::string line;
  const ExchangeRead read = ReadExchangeFile(path, &line);
  if (read != ExchangeRead::ok) return read;
  line.erase(std::min(line.find('\n'), line.size()));
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  line.erase(0, start);
  if (line.empty() || line.size() > kRegNoMax) return ExchangeRead::invalid;
  for (char c : line) {
    if (c < '0' || c > '9') return ExchangeRead::invalid;
  }
  *regNo = line;
  return ExchangeRead::ok;
}

// The patient's record by registration number (key 0 of the patient table). A record marked 1
// is a removed patient, as for the import's matching, and is not taken.
bool FindPatient(CPatientDB& patients, const std::string& regNo) {
  patients.SetKey(0);
  patients.SetKeyBuffer(regNo.c_str(), regNo.size() + 1);
  if (patients.GetGREQ() != 0 || patients.IsEOF()) return false;
  const char* record = patients.GetRecord();
  return RecordText(record, CPatientDB::kRegNo, CPatientDB::kRegNoWidth) == regNo &&
         record[CPatientDB::kMark] != CPatientDB::kMarked;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// The largest photo number the record's field holds (its width less the terminating NUL).
constexpr long LargestPhotoNo() {
  long largest = 0;
  for (std::size_t digit = 1; digit < CPhotoDB::kPhotoNoWidth; ++digit) largest = largest * 10 + 9;
  return largest;
}

// The patient's next photo number as the records and store paths carry it; "" when none can be
// had.
std::string AllocatePhotoNo(CPhotoDB& photos, const std::string& regNo) {
  const long photoNo = photos.GetNextPhotoNo(regNo.c_str());
  if (photoNo < 0 || photoNo > LargestPhotoNo()) return "";
  return CPhotoDB::FormatPhotoNo(photoNo);
}

// Files the picture as PNG under the store path and copies it to the second path when there is
// one, the way the import files its pictures: each file whole under its name, then every file and
// every folder made for them on the disk. What was written is added to files; false, with the
// folder and the reason in *error, when any of it fails.
bool FilePicture(Marrowet& picture, const std::string& storePath, const std::string& secondPath,
                 quindle::PendingFiles& files, std::string* error) {
  std::set<std::string> folders, parents;
  if (quindle::MakeFolder(quindle::FolderOf(storePath), folders, parents, error) != 0) {
    return false;
  }
  files.Add(storePath);
  int failure = quindle::StoreWriteFault(storePath);
  if (!failure && !picture.Save_Image(storePath.c_str(), 0, 0, 95)) {
    failure = picture.SaveError() ? picture.SaveError() : EINVAL;
  }
  if (failure) {
    *error = quindle::StoreError(sys::ParentFolder(storePath), failure);
    return false;
  }
  if (!secondPath.empty()) {
    if (quindle::MakeFolder(quindle::FolderOf(secondPath), folders, parents, error) != 0) {
      return false;
    }
    files.Add(secondPath);
    sys::DurableOptions flushedBelow;
    flushedBelow.sync = false;
    if (!quindle::CopyStoreFile(storePath, secondPath, flushedBelow, error)) return false;
  }
  for (const std::string& file : files.Paths()) {
    if (!quindle::FlushFile(file, error)) return false;
  }
  for (const std::set<std::string>* set : {&folders, &parents}) {
    for (const std::string& folder : *set) {
      if (!quindle::FlushFolder(folder, error)) return false;
    }
  }
  return true;
}

enum class RecordFound { yes, no, unknown };

// Whether the patient's photo record of that number is in the database, read on a connection of
// its own: after an insert that reported failure, a server may still have stored it.
RecordFound FindPhotoRecord(const std::string& regNo, const std::string& photoNo) {
  CPhotoDB photos;
  if (photos.Open(BtrNormal, 1) != 0) return RecordFound::unknown;
  photos.SetKey(0);
  photos.SetKeyBuffer(regNo.c_str(), regNo.size() + 1);
  RecordFound found = RecordFound::no;
  for (int status = photos.GetGREQ(); !photos.IsEOF(); status = photos.GetNEXT()) {
    if (status != 0) {
      found = RecordFound::unknown;
      break;
    }
    const char* record = photos.GetRecord();
    if (RecordText(record, CPhotoDB::kRegNo, CPhotoDB::kRegNoWidth) != regNo) break;
    if (RecordText(record, CPhotoDB::kPhotoNo, CPhotoDB::kPhotoNoWidth) == photoNo) {
      found = RecordFound::yes;
      break;
    }
  }
  if (!photos.ConnectionError().empty()) found = RecordFound::unknown;
  photos.Close();
  return found;
}

}  // namespace

void CQuindle::ImgAdd(void* image, const char* /*title*/, unsigned char /*flags*/, char* /*out1*/,
                      char* /*out2*/, double /*scale*/) {
  Marrowet* picture = static_cast<Marrowet*>(image);
  if (!picture || !picture->image || picture->width <= 0 || picture->height <= 0) {
    sys::MessageBox("登録する画像がありません。", sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }

  // Without its temp folder the library names no exchange file at all; a folder refused as
  // somebody else's is said so.
  std::string refusal;
  const std::string folder = GetTempFolder(&refusal);
  if (folder.empty() && !refusal.empty()) {
    sys::MessageBox(refusal, sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }
  std::string regNo;
  switch (folder.empty() ? ExchangeRead::unreadable
                         : ReadRegistrationNumber(folder + kExchangeFile, &regNo)) {
    case ExchangeRead::ok:
      break;
    case ExchangeRead::unreadable:
      sys::MessageBox("患者情報ファイル(PatientID.TMP)を読み込めません。",
                      sys::MB_OK | sys::MB_ICONEXCLAMATION);
      return;
    case ExchangeRead::invalid:
      sys::MessageBox("患者情報ファイル(PatientID.TMP)の登録番号が正しくありません。",
                      sys::MB_OK | sys::MB_ICONEXCLAMATION);
      return;
  }

  CPatientDB patients;
  patients.Open(BtrNormal, 1);
  if (!patients.IsOpen()) {
    sys::MessageBox(patients.OpenError(), sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }
  if (!FindPatient(patients, regNo)) {
    patients.Close();
    sys::MessageBox("登録番号 " + regNo + " の患者が見つかりません。",
                    sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }
  const std::string name =
      sys::Cp932ToUtf8(RecordText(patients.GetRecord(), CPatientDB::kName, CPatientDB::kNameWidth));
  patients.Close();

  const std::string question = "次の患者に画像を追加します。\n\n登録番号: " + regNo +
                               "\n氏名: " + name + "\n画像: " + std::to_string(picture->width) +
                               " × " + std::to_string(picture->height) + " ピクセル";
  if (sys::MessageBox(question, sys::MB_OKCANCEL | sys::MB_ICONQUESTION) != sys::IDOK) return;

  CPhotoDB photos;
  if (photos.Open(BtrNormal, 1) != 0) {
    sys::MessageBox(photos.OpenError(), sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }
  const std::string photoNoText = AllocatePhotoNo(photos, regNo);
  if (photoNoText.empty()) {
    photos.Close();
    sys::MessageBox("画像の登録に失敗しました。データベースに書き込めません。",
                    sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }

  // The files first, on the disk before the record that points at them is written: whenever
  // the program stops, a record never lacks its picture (a picture without a record harms none).
  const std::string storePath = GetPhotoFile(regNo.c_str(), photoNoText.c_str(), 1);
  const std::string secondPath = GetDoublePhotoFile(regNo.c_str(), photoNoText.c_str(), 1);
  quindle::PendingFiles files;
  std::string storeError = "画像の保存先がありません。";
  if (storePath.empty() || !FilePicture(*picture, storePath, secondPath, files, &storeError)) {
    photos.Close();
    sys::MessageBox(
        "画像ファイルを書き込めませんでした。画像は追加されていません。\n\n" + storeError,
        sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;  // what was written goes with files
  }

  photos.ClearRecord();
  photos.FillNewPhoto(regNo, Today(), photoNoText);
  const bool inserted = photos.Insert() == 0;
  photos.Close();
  // A failed insert may still have been stored by a server that lost the answer: the files go
  // only when the record is known to be absent.
  if (inserted || FindPhotoRecord(regNo, photoNoText) != RecordFound::no) files.Keep();
  if (!inserted) {
    sys::MessageBox("画像の登録に失敗しました。データベースに書き込めません。",
                    sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return;
  }
  sys::MessageBox("画像を追加しました。\n\n登録番号: " + regNo + "\n氏名: " + name +
                      "\n画像番号: " + photoNoText,
                  sys::MB_OK);
}
