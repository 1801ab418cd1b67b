#pragma once
// The utility library both programs share: settings file location, dates, files.
#include <string>

class CJapEra;
class wxDC;
class wxPoint;
class wxSize;

// A rectangle by its sides; right and bottom are exclusive. During a drag it may be inverted.
struct CToolsRect {
  int left, top, right, bottom;
};

class CTools {
 public:
  // The shared settings file: $MORVATH_INI (a relative one from the folder the program started
  // in), else $XDG_CONFIG_HOME/morvath/morvath.ini, else ~/.config/morvath/morvath.ini. The
  // argument selects the file; only 0 is defined.
  static std::string GetIniFileName(int which);

  // A date as the list shows it ("YYYY/MM/DD"), as DICOM stores it ("YYYYMMDD") or in the older
  // dotted form ("YYYY.MM.DD"), to the stored form "YYYYMMDD"; anything else to "".
  static std::string MakeDateR(const char* date);
  // A stored "YYYYMMDD" date for display. format 0: "YYYY/MM/DD"; format 1 with an era table:
  // "<era>YY/MM/DD". Anything but eight digits gives "".
  static std::string MakeDate(const char* date, int format, const CJapEra* era);

  // Creates the folder and every missing parent; 0 when it exists afterwards.
  static int MkDir(const char* path);
  // Copies src to dst through a temporary name beside dst, renamed into place once complete, so
  // dst is never half-written. An existing dst is replaced and keeps its mode; a new one is made
  // with the process's umask. 0 on success; non-zero on failure, with errno telling why.
  // With flags 0 the copy and its folder entry are on the disk when the call returns; with
  // kCopyNoWait the write-out is only started, and the caller makes it durable (file and folder)
  // when it needs to.
  static int fCopyNonrFile(const char* src, const char* dst, int flags);
  static constexpr int kCopyNoWait = 1;
  // Deletes a file; 0 on success.
  static int FileRemove(const char* path);
  // Non-zero when a file (or folder) exists at path.
  static int ExistFile(const char* path);

  // Drawing (ToolsDraw.cpp).
  // Frame along rect, its corners at side x scale - offset, on the rectangle's outermost pixels.
  // width: pen width; colour: used when mode is 0; style: 0 solid, 1 dashed, 2 dotted;
  // mode 1 inverts what lies beneath, so drawing the same frame twice restores the pixels.
  static void Rect_Make(wxDC& dc, CToolsRect rect, double scale, const wxPoint& offset, int width,
                        unsigned long colour, int style, int mode);
  // Box from (left, top) to (right, bottom), exclusive. style 1: outline and inside, each in its
  // colour (0x00BBGGRR as the colour words of the calls are written); 0: outline only.
  static void Box_MakeH(wxDC& dc, int left, int top, int right, int bottom, int style,
                        unsigned long line, unsigned long fill);
  // Scale at which a picture of the given size is printed on dc's page.
  static double GetPrintMag(wxDC& dc, const wxSize& picture);
};

// RGB(r, g, b) as a colour word.
constexpr unsigned long ToolsRgb(int r, int g, int b) {
  return static_cast<unsigned long>(r) | (static_cast<unsigned long>(g) << 8) |
         (static_cast<unsigned long>(b) << 16);
}
