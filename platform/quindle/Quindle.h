#pragma once
// Quindle: the dialog library of the main product: image store paths, its temp folder, and the
// command that adds a picture to the database.
#include <string>

class CQuindle {
 public:
  // <IMAGE_STORE>/<regNo>/<photoNo>.png; "" when either number is not all digits.
  static std::string GetPhotoFile(const char* regNo, const char* photoNo, int kind);
  // The same under "IMAGE_STORE2"; "" when that key is empty or absent.
  static std::string GetDoublePhotoFile(const char* regNo, const char* photoNo, int kind);
  // "TEMP" of section "MORVATH" with a trailing "/" (default a per-user folder under /tmp).
  static std::string GetTempFolder();
  // Adds the picture of a Marrowet image object to the database for the patient named by the
  // exchange file "PatientID.TMP" in the temp folder, with its own dialogs and messages.
  static void ImgAdd(void* image, const char* title, unsigned char flags, char* out1, char* out2,
                     double scale);
};
