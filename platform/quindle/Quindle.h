#pragma once
// Quindle: the dialog library of the main product: image store paths, its temp folder, and the
// command that adds a picture to the database.
#include <string>
#include <vector>

class CQuindle {
 public:
  // kind 1 (the picture): <IMAGE_STORE>/<regNo>/<photoNo>.png, IMAGE_STORE of section "MORVATH"
  // (default $XDG_DATA_HOME/morvath/images; a relative path is taken from the settings file's
  // folder). "" when either number is empty or not all digits, for any other kind, and when the
  // path would not fit the callers' 260-byte buffers.
  static std::string GetPhotoFile(const char* regNo, const char* photoNo, int kind);
  // The same under "IMAGE_STORE2"; "" when that key is empty or absent.
  static std::string GetDoublePhotoFile(const char* regNo, const char* photoNo, int kind);

  // The roots of the image store ("IMAGE_STORE") and of its second copy ("IMAGE_STORE2", folder
  // "" when there is none). A root the settings name must exist: only the patient folders below
  // it are ever made, so that an unmounted share is reported instead of silently filled on the
  // local disk. The default root (no "IMAGE_STORE" key) is made at first use.
  struct StoreRoot {
    const char* key;
    std::string folder;
    bool named;
  };
  static std::vector<StoreRoot> GetStoreRoots();
  // GetPhotoFile's path under a root a program read from its settings once and hands in.
  static std::string GetPhotoFileIn(const StoreRoot& root, const char* regNo, const char* photoNo,
                                    int kind);
  enum StoreState { kStoreReady, kStoreMissing, kStoreNotWritable };
  // Whether pictures can be filed under the root; makes the default root when it is missing.
  static StoreState CheckStoreRoot(const StoreRoot& root);
  // Makes the folder of store files (a patient folder: a store path's folder) when it is missing,
  // and of its root only the default one. 0 when the folder is there afterwards, else an errno
  // value saying why not.
  static int MakeStoreFolder(const std::string& folder);

  // "TEMP" of section "MORVATH" with a trailing "/", created when missing. Default:
  // $XDG_RUNTIME_DIR/morvath/ (else /tmp/morvath-<uid>/), a folder only this user can enter; ""
  // when that name is taken by a link, a file, another user's folder or one open to others
  // (then *refusal, when given, says so in Japanese for the user).
  static std::string GetTempFolder();
  static std::string GetTempFolder(std::string* refusal);
  // Adds the picture of a Marrowet image object to the database for the patient named by the
  // exchange file "PatientID.TMP" in the temp folder, with its own dialogs and messages.
  static void ImgAdd(void* image, const char* title, unsigned char flags, char* out1, char* out2,
                     double scale);
};
