#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "TestSupport.h"
#include "platform/marrowet/Marrowet.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using testing_support::ReadFile;
using testing_support::SamePixels;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFile;

namespace {

// Every pixel differs from its neighbours, so a shifted, flipped or cut picture shows.
wxImage Pattern(int w, int h) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.SetRGB(x, y, (x * 37 + y * 3) % 256, (y * 53 + x) % 256, (x * y * 7 + 11) % 256);
    }
  }
  return img;
}

// Smooth, as photographs are; what a lossy format is made for.
wxImage Gradient(int w, int h) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.SetRGB(x, y, x * 255 / w, y * 255 / h, 128);
  }
  return img;
}

double MeanDifference(const wxImage& a, const wxImage& b) {
  const long n = static_cast<long>(a.GetWidth()) * a.GetHeight() * 3;
  double sum = 0;
  for (long i = 0; i < n; ++i) sum += std::abs(a.GetData()[i] - b.GetData()[i]);
  return sum / n;
}

void ExpectHolds(const Marrowet& m, const wxImage& expected) {
  ASSERT_NE(m.Picture(), nullptr);
  EXPECT_EQ(m.width, expected.GetWidth());
  EXPECT_EQ(m.height, expected.GetHeight());
  EXPECT_NE(m.image, 0u);
  EXPECT_TRUE(SamePixels(*m.Picture(), expected));
}

struct FormatCase {
  const char* name;
  bool lossless;
  std::string magic;  // first bytes of the file; empty when the format has none
};

TEST(Marrowet, SavesEachFormatByExtensionAndReadsItBack) {
  const FormatCase cases[] = {
      {"a.bmp", true, "BM"},
      {"B.BMP", true, "BM"},
      {"c.tif", true, std::string("II*\0", 4)},
      {"d.TIFF", true, std::string("II*\0", 4)},
      {"e.tga", true, ""},
      {"f.png", true, "\x89PNG"},
      {"g.jpg", false, "\xFF\xD8\xFF"},
      {"h.JPEG", false, "\xFF\xD8\xFF"},
      {"i.unknown", true, "BM"},  // names the library does not know are written as BMP
  };
  TempDir dir;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const wxImage original = c.lossless ? Pattern(37, 23) : Gradient(37, 23);
    const std::string path = (dir / c.name).string();
    Marrowet saved;
    saved.SetPicture(original);
    ASSERT_EQ(saved.Save_Image(path.c_str(), 0, 0, 95), 1);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);

    Marrowet loaded;
    ASSERT_EQ(loaded.Open_Image(path.c_str(), 0, 0, 0), 1);
    ASSERT_EQ(loaded.width, 37);
    ASSERT_EQ(loaded.height, 23);
    EXPECT_NE(loaded.image, 0u);
    if (c.lossless) {
      EXPECT_TRUE(SamePixels(*loaded.Picture(), original));
    } else {
      EXPECT_LT(MeanDifference(*loaded.Picture(), original), 3.0);
    }
  }
  // Nothing but the files themselves: no temporary names left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            static_cast<long>(std::size(cases)));
}

TEST(Marrowet, JpegQualityIsTheLastArgument) {
  TempDir dir;
  Marrowet m;
  m.SetPicture(Pattern(120, 80));
  const std::string fine = (dir / "fine.jpg").string();
  const std::string coarse = (dir / "coarse.jpg").string();
  ASSERT_EQ(m.Save_Image(fine.c_str(), 0, 0, 95), 1);
  ASSERT_EQ(m.Save_Image(coarse.c_str(), 0, 0, 10), 1);
  EXPECT_GT(ReadFile(fine).size(), ReadFile(coarse).size() * 2);
}

TEST(Marrowet, RejectedFileLeavesThePictureAsItWas) {
  TempDir dir;
  WriteFile(dir / "text.bmp", "this is no picture");
  WriteFile(dir / "empty.png", "");
  Marrowet good;
  good.SetPicture(Pattern(40, 30));
  const std::string pngPath = (dir / "cut.png").string();
  ASSERT_EQ(good.Save_Image(pngPath.c_str(), 0, 0, 95), 1);
  std::string png = ReadFile(pngPath);
  WriteFile(pngPath, png.substr(0, png.size() / 2));
  std::filesystem::create_directory(dir / "folder.bmp");

  const wxImage before = Pattern(9, 7);
  Marrowet m;
  m.SetPicture(before);
  const std::uintptr_t data = m.image;
  for (const char* name : {"text.bmp", "empty.png", "cut.png", "folder.bmp", "missing.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m.Open_Image((dir / name).string().c_str(), 0, 0, 0), 0);
    EXPECT_EQ(m.image, data);
    ExpectHolds(m, before);
  }
  EXPECT_EQ(m.Open_Image(nullptr, 0, 0, 0), 0);
  ExpectHolds(m, before);
}

TEST(Marrowet, SaveFailsWithoutPictureOrPlaceAndLeavesNothing) {
  TempDir dir;
  Marrowet empty;
  EXPECT_EQ(empty.Save_Image((dir / "none.bmp").string().c_str(), 0, 0, 95), 0);

  Marrowet hidden;  // a new document sets width and height to 0 but keeps the data
  hidden.SetPicture(Pattern(5, 5));
  hidden.width = hidden.height = 0;
  EXPECT_EQ(hidden.Save_Image((dir / "hidden.bmp").string().c_str(), 0, 0, 95), 0);

  Marrowet m;
  m.SetPicture(Pattern(5, 5));
  EXPECT_EQ(m.Save_Image((dir / "no/such/folder/x.bmp").string().c_str(), 0, 0, 95), 0);
  std::filesystem::create_directory(dir / "locked");
  ::chmod((dir / "locked").string().c_str(), 0555);
  if (::geteuid() != 0) {  // root writes anywhere
    EXPECT_EQ(m.Save_Image((dir / "locked/x.png").string().c_str(), 0, 0, 95), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.bmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "hidden.bmp"));
}

TEST(Marrowet, OverwriteKeepsTheFilePermissions) {
  TempDir dir;
  const std::string path = (dir / "shared.png").string();
  WriteFile(path, "old");
  ::chmod(path.c_str(), 0640);
  Marrowet m;
  m.SetPicture(Pattern(6, 4));
  ASSERT_EQ(m.Save_Image(path.c_str(), 0, 0, 95), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(path).substr(0, 4), "\x89PNG");
}

// Runs what in a child process as a user without privileges (the test's own user when it has
// none); what's return value is the child's exit status.
int AsUnprivilegedUser(const std::function<int()>& what) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(what());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file the user may write is saved even where the folder takes no new file: it is rewritten in
// place, whole. A new file there still fails and says why.
TEST(Marrowet, SavesAWritableFileInAFolderTheUserCannotWrite) {
  TempDir dir;
  ::chmod(dir.str().c_str(), 0755);
  const std::filesystem::path locked = dir / "locked";
  std::filesystem::create_directory(locked);
  const std::string path = (locked / "shared.png").string();
  WriteFile(path, std::string(100000, 'x'));  // longer than the picture: the rest must go
  ::chmod(path.c_str(), 0666);
  ::chmod(locked.string().c_str(), 0555);
  const int status = AsUnprivilegedUser([&] {
    Marrowet m;
    m.SetPicture(Pattern(7, 5));
    if (m.Save_Image((locked / "new.png").string().c_str(), 0, 0, 95) != 0) return 1;
    if (m.SaveError() != EACCES) return 2;
    return m.Save_Image(path.c_str(), 0, 0, 95) == 1 ? 0 : 3;
  });
  ASSERT_EQ(status, 0);
  Marrowet again;
  ASSERT_EQ(again.Open_Image(path.c_str(), 0, 0, 95), 1);
  ExpectHolds(again, Pattern(7, 5));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(locked)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"shared.png"});
}

// The longest names the file system takes are saved, new and over an existing file, with no
// temporary file left beside them.
TEST(Marrowet, SavesUnderANameOfTheLongestLength) {
  TempDir dir;
  const std::string leaf = std::string(246, 'n') + ".png";  // 250 bytes
  const std::string path = (dir / leaf).string();
  Marrowet m;
  m.SetPicture(Pattern(6, 4));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new" : "over itself");
    ASSERT_EQ(m.Save_Image(path.c_str(), 0, 0, 95), 1) << std::strerror(m.SaveError());
    Marrowet again;
    ASSERT_EQ(again.Open_Image(path.c_str(), 0, 0, 95), 1);
    ExpectHolds(again, Pattern(6, 4));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// A capture lands in an object of its own and is taken over only when it holds a picture.
TEST(Marrowet, TakeFromKeepsThePictureWhenTheOtherHoldsNone) {
  Marrowet doc;
  doc.SetPicture(Pattern(7, 5));
  Marrowet failed;  // as a capture of a window that went away leaves it
  failed.MakeToWnd(0);
  doc.TakeFrom(failed);
  ExpectHolds(doc, Pattern(7, 5));

  Marrowet captured;
  captured.SetPicture(Pattern(4, 3));
  doc.TakeFrom(captured);
  ExpectHolds(doc, Pattern(4, 3));
  EXPECT_EQ(captured.image, 0u);
  EXPECT_EQ(captured.width, 0);
}

TEST(Marrowet, TransparentPartsBecomeWhite) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  TempDir dir;
  wxImage rgba(2, 1);
  rgba.SetRGB(0, 0, 10, 20, 30);
  rgba.SetRGB(1, 0, 10, 20, 30);
  rgba.SetAlpha();
  rgba.SetAlpha(0, 0, 255);
  rgba.SetAlpha(1, 0, 0);
  const std::string path = (dir / "alpha.png").string();
  ASSERT_TRUE(rgba.SaveFile(path, wxBITMAP_TYPE_PNG));
  Marrowet m;
  ASSERT_EQ(m.Open_Image(path.c_str(), 0, 0, 0), 1);
  EXPECT_FALSE(m.Picture()->HasAlpha());
  EXPECT_EQ(m.Picture()->GetRed(0, 0), 10);
  EXPECT_EQ(m.Picture()->GetRed(1, 0), 255);
  EXPECT_EQ(m.Picture()->GetBlue(1, 0), 255);
}

struct TrimCase {
  MarrowetRect rect;
  wxRect kept;  // the part of the 20 x 10 picture that remains
};

TEST(Marrowet, TrimmingKeepsThePartInsideTheRectangle) {
  const TrimCase cases[] = {
      {{2, 3, 12, 8}, wxRect(2, 3, 10, 5)},
      {{0, 0, 20, 10}, wxRect(0, 0, 20, 10)},
      {{12, 8, 2, 3}, wxRect(2, 3, 10, 5)},    // corners given the other way round
      {{-5, -5, 4, 30}, wxRect(0, 0, 4, 10)},  // reaching beyond: the shared part
      {{15, 5, 400, 400}, wxRect(15, 5, 5, 5)},
      {{5, 5, 5, 9}, wxRect(0, 0, 20, 10)},     // empty: unchanged
      {{25, 0, 40, 10}, wxRect(0, 0, 20, 10)},  // outside: unchanged
      {{-10, -10, 0, 0}, wxRect(0, 0, 20, 10)},
  };
  const wxImage original = Pattern(20, 10);
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right
                                    << "," << c.rect.bottom);
    Marrowet m;
    m.SetPicture(original);
    m.Trimming(c.rect);
    ExpectHolds(m, original.GetSubImage(c.kept));
  }
  Marrowet none;
  none.Trimming({0, 0, 5, 5});
  EXPECT_EQ(none.image, 0u);
  EXPECT_EQ(none.width, 0);
}

wxImage Render(Marrowet& m, int w, int h, double scale, const wxRect* clip = nullptr) {
  wxBitmap target(w, h, 24);
  {
    wxMemoryDC dc(target);
    dc.SetBackground(*wxBLUE_BRUSH);
    dc.Clear();
    if (clip) dc.SetClippingRegion(*clip);
    m.DrawImage(dc, 3, 2, scale, Marrowet::SRCCOPY);
  }
  return target.ConvertToImage();
}

TEST(Marrowet, DrawImagePlacesEachPixelAtScale) {
  const wxImage original = Pattern(8, 6);
  Marrowet m;
  m.SetPicture(original);

  const wxImage one = Render(m, 20, 20, 1.0);
  EXPECT_TRUE(SamePixels(one.GetSubImage(wxRect(3, 2, 8, 6)), original));
  EXPECT_EQ(one.GetBlue(11, 2), 255);  // just right of the picture: background
  EXPECT_EQ(one.GetRed(11, 2), 0);

  const wxImage two = Render(m, 30, 30, 2.0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          ASSERT_EQ(two.GetRed(3 + 2 * x + dx, 2 + 2 * y + dy), original.GetRed(x, y));
          ASSERT_EQ(two.GetGreen(3 + 2 * x + dx, 2 + 2 * y + dy), original.GetGreen(x, y));
        }
      }
    }
  }
  EXPECT_EQ(two.GetBlue(19, 2), 255);  // 3 + 16: background again

  // Only the clipped part is touched.
  const wxRect clip(7, 6, 4, 4);
  const wxImage clipped = Render(m, 30, 30, 2.0, &clip);
  EXPECT_EQ(clipped.GetRed(7, 6), original.GetRed(2, 2));
  EXPECT_EQ(clipped.GetBlue(3, 2), 255);
  EXPECT_EQ(clipped.GetRed(3, 2), 0);

  m.width = 0;  // nothing to show
  const wxImage hidden = Render(m, 20, 20, 1.0);
  EXPECT_EQ(hidden.GetBlue(5, 5), 255);
  EXPECT_EQ(hidden.GetRed(5, 5), 0);
}

TEST(Marrowet, MaketoHBitmapTakesACopy) {
  const wxImage original = Pattern(12, 9);
  wxBitmap bitmap(original);
  wxMemoryDC dc;
  Marrowet m;
  m.MaketoHBitmap(dc, bitmap);
  ExpectHolds(m, original);
  bitmap = wxBitmap(Pattern(3, 3));  // the source changing later does not reach the picture
  ExpectHolds(m, original);
  m.Release();
  EXPECT_EQ(m.image, 0u);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.Picture(), nullptr);
}

TEST(Marrowet, SetClipboardPutsThePartOnTheClipboardForOtherPrograms) {
  const wxImage original = Pattern(30, 20);
  Marrowet m;
  m.SetPicture(original);
  const MarrowetRect rect{-4, 5, 10, 50};  // clamped to (0, 5)-(10, 20)
  m.SetClipboard(nullptr, &rect);

  // The clipboard carries PNG, which wx decodes with its handler (the program registers them all).
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxBitmapDataObject data;
  ASSERT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_TRUE(
      SamePixels(data.GetBitmap().ConvertToImage(), original.GetSubImage(wxRect(0, 5, 10, 15))));

  // Another program reads it while this one keeps serving the clipboard.
  TempDir dir;
  EXPECT_TRUE(SamePixels(testing_support::PasteWithXclip(dir.path().string()),
                         original.GetSubImage(wxRect(0, 5, 10, 15))));
}

// A picture whose PNG is several INCR chunks long, pasted the moment it is copied: the paste waits
// for the encoding without holding the window up, and gets every byte, whether another program or
// this one (whose own window then reads the chunks) asks. TARGETS names the PNG; a type not
// offered is refused.
TEST(Marrowet, ALargePictureIsPastedWholeByOtherProgramsAndThisOne) {
  wxImage noise(2400, 1800, false);
  unsigned state = 99;
  for (long i = 0; i < 2400L * 1800 * 3; ++i) {
    state = state * 1103515245u + 12345u;
    noise.GetData()[i] = static_cast<unsigned char>(state >> 24);
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  Marrowet m;
  m.SetPicture(noise);
  TempDir dir;
  m.SetClipboard(nullptr, nullptr);
  EXPECT_TRUE(SamePixels(testing_support::PasteWithXclip(dir.path().string()), noise));

  m.SetClipboard(nullptr, nullptr);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxBitmapDataObject data;
  {
#if defined(__SANITIZE_ADDRESS__)
    // GTK's own INCR retrieval keeps one byte of the closing empty chunk (allocated in gdk under
    // wxClipboard::GetData); the leak checker would report it against this test.
    __lsan::ScopedDisabler gtkKeepsAByte;
#endif
    ASSERT_TRUE(wxTheClipboard->GetData(data));
  }
  wxTheClipboard->Close();
  EXPECT_TRUE(SamePixels(data.GetBitmap().ConvertToImage(), noise));

  const auto read = [](const char* type) {
    std::string out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      out = testing_support::CommandOutput(std::string("xclip -o -selection clipboard -t ") + type +
                                           " 2>/dev/null");
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    reader.join();
    return out;
  };
  EXPECT_NE(read("TARGETS").find("image/png"), std::string::npos);
  EXPECT_EQ(read("UTF8_STRING"), "");
}

}  // namespace
