// Pictures written by another program (ImageMagick) open as that program reads them, and what
// the library saves is read back, by itself and by ImageMagick, as the picture it showed.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/marrowet/Marrowet.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

int Shell(const std::string& command) { return std::system((command + " 2>&1").c_str()); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// What ImageMagick reads from a file: 8-bit RGB samples with transparent parts over white, or
// the raw samples at the depth and channels asked for ("gray" or "rgb", 8 or 16 bits).
std::string MagickSamples(const std::string& path, const std::string& map = "rgb", int depth = 8) {
  const std::string out = path + "." + map + std::to_string(depth);
  const std::string flatten = depth == 8 ? " -background white -alpha remove -alpha off" : "";
  if (Shell("convert " + Quoted(path) + flatten + " -depth " + std::to_string(depth) + " " + map +
            ":" + Quoted(out)) != 0) {
    return std::string();
  }
  std::string samples = ReadFile(out);
  std::filesystem::remove(out);
  return samples;
}

std::string PictureSamples(const Marrowet& m) {
  const wxImage* picture = m.Picture();
  if (!picture) return std::string();
  return std::string(reinterpret_cast<const char*>(picture->GetData()),
                     static_cast<size_t>(m.width) * m.height * 3);
}

// Empty when the samples are equal (or differ by at most tolerance each), else how they differ.
std::string Differences(const std::string& actual, const std::string& expected, int tolerance = 0) {
  if (actual.size() != expected.size()) {
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
  }
  size_t count = 0;
  int largest = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const int d =
        std::abs(static_cast<unsigned char>(actual[i]) - static_cast<unsigned char>(expected[i]));
    if (d > tolerance) ++count;
    largest = std::max(largest, d);
  }
  if (count == 0) return std::string();
  return std::to_string(count) + " of " + std::to_string(actual.size()) +
         " samples differ, by up to " + std::to_string(largest);
}

double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// A picture with detail in every channel: noise over a gradient, with a transparent gradient
// laid over it where alpha is asked for.
constexpr int kWidth = 37;
constexpr int kHeight = 23;
const std::string kSource =
    "-size 37x23 gradient:'#102040-#f0c080' -seed 7 -attenuate 0.6 "
    "+noise Uniform";
const std::string kAlpha =
    " \\( -size 37x23 gradient:white-'#202020' \\) -alpha off -compose copy_opacity -composite";

struct InputCase {
  const char* name;     // file name, whose extension is the format
  std::string options;  // what ImageMagick is told between the source and the file
  bool alpha;           // the source gets a transparent gradient
  int deep;             // 16 for files whose samples are 16 bits; else 0
  const char* deepMap;  // "gray" or "rgb" for the 16-bit samples
  // Transparent parts laid over white, and CMYK turned into RGB, may round one step apart from
  // ImageMagick's.
  int tolerance = 0;
};

// TGA is not among them: ImageMagick writes the top row first while its header says the bottom
// row comes first, and reads its files back the same way; the TGA tests below use other writers.
const InputCase kInputs[] = {
    {"bilevel.bmp", "-type bilevel BMP3:", false, 0, ""},
    {"palette8.bmp", "-colors 200 -type palette BMP3:", false, 0, ""},
    {"palette_rle.bmp", "-colors 200 -type palette -compress RLE BMP3:", false, 0, ""},
    {"rgb24.bmp", "-type truecolor BMP3:", false, 0, ""},
    {"rgba32.bmp", "-type truecolormatte BMP:", true, 0, "", 1},
    {"bilevel.tif", "-type bilevel", false, 0, ""},
    {"grey8.tif", "-colorspace gray -type grayscale -depth 8", false, 0, ""},
    {"grey16.tif", "-colorspace gray -type grayscale -depth 16", false, 16, "gray"},
    {"rgb8.tif", "-type truecolor -depth 8", false, 0, ""},
    {"rgb16.tif", "-type truecolor -depth 16", false, 16, "rgb"},
    {"rgba_assoc.tif", "-depth 8 -define tiff:alpha=associated", true, 0, "", 1},
    {"rgba_unassoc.tif", "-depth 8 -define tiff:alpha=unassociated", true, 0, "", 1},
    {"rgba16_unassoc.tif", "-depth 16 -define tiff:alpha=unassociated", true, 0, "", 1},
    {"palette.tif", "-colors 100 -type palette", false, 0, ""},
    {"lzw.tif", "-type truecolor -depth 8 -compress lzw", false, 0, ""},
    {"grey.jpg", "-colorspace gray -type grayscale -quality 90", false, 0, ""},
    {"rgb.jpg", "-quality 90", false, 0, ""},
    {"cmyk.jpg", "-colorspace cmyk -quality 90", false, 0, "", 1},
    {"bilevel.png", "-type bilevel -define png:bit-depth=1", false, 0, ""},
    {"grey8.png", "-colorspace gray -type grayscale -depth 8", false, 0, ""},
    {"grey16.png", "-colorspace gray -type grayscale -depth 16", false, 16, "gray"},
    {"rgb8.png", "PNG24:", false, 0, ""},
    {"rgb16.png", "-depth 16 PNG48:", false, 16, "rgb"},
    {"palette.png", "PNG8:", false, 0, ""},
    {"rgba8.png", "PNG32:", true, 0, "", 1},
    {"rgba16.png", "PNG64:", true, 0, "", 1},
};

// Writes the case's file with ImageMagick; the options end with the format's prefix when they
// name one.
void MakeInput(const InputCase& c, const std::string& path) {
  std::string options = c.options;
  std::string prefix;
  if (!options.empty() && options.back() == ':') {
    const size_t space = options.find_last_of(' ');
    prefix = space == std::string::npos ? options : options.substr(space + 1);
    options = space == std::string::npos ? std::string() : options.substr(0, space);
  }
  ASSERT_EQ(Shell("convert " + kSource + (c.alpha ? kAlpha : std::string()) + " " + options + " " +
                  prefix + Quoted(path)),
            0);
}

class FileFormats : public testing::TestWithParam<InputCase> {};

TEST_P(FileFormats, OpensAsImageMagickReadsItAndSavesWithoutLoss) {
  const InputCase& c = GetParam();
  TempDir dir;
  const std::string input = (dir / c.name).string();
  MakeInput(c, input);
  const std::string expected = MagickSamples(input);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kWidth) * kHeight * 3);

  Marrowet m;
  ASSERT_EQ(m.Open_Image(input.c_str(), 0, 0, 0), 1);
  ASSERT_EQ(m.width, kWidth);
  ASSERT_EQ(m.height, kHeight);
  EXPECT_EQ(Differences(PictureSamples(m), expected, c.tolerance), "");

  // Saved in each format, the picture reads back the same, here and in ImageMagick.
  for (const char* ext : {"bmp", "tif", "tga", "png", "jpg"}) {
    SCOPED_TRACE(ext);
    const std::string saved = (dir / (std::string("saved.") + ext)).string();
    ASSERT_EQ(m.Save_Image(saved.c_str(), 0, 0, 95), 1);
    Marrowet again;
    ASSERT_EQ(again.Open_Image(saved.c_str(), 0, 0, 0), 1);
    const std::string magick = MagickSamples(saved);
    if (std::string(ext) == "jpg") {
      EXPECT_GT(Psnr(PictureSamples(again), expected), 38);
      EXPECT_GT(Psnr(magick, expected), 38);
      continue;
    }
    EXPECT_EQ(Differences(PictureSamples(again), expected, c.tolerance), "");
    EXPECT_EQ(Differences(magick, expected, c.tolerance), "");
    // A 16-bit picture keeps every bit where the format holds 16 bits.
    if (c.deep && (std::string(ext) == "tif" || std::string(ext) == "png")) {
      const std::string original = MagickSamples(input, c.deepMap, 16);
      ASSERT_FALSE(original.empty());
      EXPECT_EQ(Differences(MagickSamples(saved, c.deepMap, 16), original), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Marrowet, FileFormats, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<InputCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// TGA from Pillow (the distribution's, beside its own Python), which writes the format's default:
// bottom-left origin, bottom row first. Pillow saves the same picture as PNG beside it, which
// ImageMagick reads as the reference.
struct PillowTga {
  const char* name;
  const char* mode;  // Pillow's mode of the picture saved
  bool rle;
  int tolerance;  // transparency laid over white may round one step apart
};

TEST(Marrowet, TgaFromPillowOpensUpright) {
  const PillowTga cases[] = {
      {"plain", "RGB", false, 0},    {"rle", "RGB", true, 0}, {"rgba", "RGBA", false, 1},
      {"rgba_rle", "RGBA", true, 1}, {"grey", "L", false, 0}, {"palette", "P", false, 0},
  };
  TempDir dir;
  const std::string source = (dir / "source.png").string();
  ASSERT_EQ(Shell("convert " + kSource + kAlpha + " PNG32:" + Quoted(source)), 0);
  for (const PillowTga& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tga = (dir / (std::string(c.name) + ".tga")).string();
    const std::string reference = (dir / (std::string(c.name) + ".png")).string();
    // Without alpha the colours are taken as they are: no transparency is left for the PNG alone.
    const std::string via = std::string(c.mode) == "RGBA" ? "RGBA" : "RGB";
    std::string script = "from PIL import Image\n";
    script +=
        "im = Image.open('" + source + "').convert('" + via + "').convert('" + c.mode + "')\n";
    script += "im.save('" + reference + "')\n";
    script += "im.save('" + tga + "', compression=" + (c.rle ? "'tga_rle'" : "None") + ")\n";
    WriteFile((dir / "make.py").string(), script);
    ASSERT_EQ(Shell("/usr/bin/python3 " + Quoted((dir / "make.py").string())), 0);
    ASSERT_EQ(static_cast<unsigned char>(ReadFile(tga).at(17)) & 0x30, 0) << "bottom-left origin";
    const std::string expected = MagickSamples(reference);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    Marrowet m;
    ASSERT_EQ(m.Open_Image(tga.c_str(), 0, 0, 0), 1);
    EXPECT_EQ(Differences(PictureSamples(m), expected, c.tolerance), "");
  }
}

// A 3 x 2 picture stored from each corner the origin bits can name.
TEST(Marrowet, TgaRowsFollowTheOriginBits) {
  // Top row red, green, blue; bottom row white, black, grey.
  const unsigned char rgb[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                      {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
  std::string expected;
  for (const auto& row : rgb) {
    for (const auto& pixel : row) expected.append(reinterpret_cast<const char*>(pixel), 3);
  }
  struct Origin {
    const char* name;
    unsigned char bits;
  };
  const Origin origins[] = {
      {"bottom left", 0x00}, {"bottom right", 0x10}, {"top left", 0x20}, {"top right", 0x30}};
  TempDir dir;
  for (const Origin& origin : origins) {
    SCOPED_TRACE(origin.name);
    const bool top = origin.bits & 0x20;
    const bool right = origin.bits & 0x10;
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = 3;
    bytes[14] = 2;
    bytes[16] = 24;
    bytes[17] = static_cast<char>(origin.bits);
    for (int stored = 0; stored < 2; ++stored) {
      const int y = top ? stored : 1 - stored;
      for (int i = 0; i < 3; ++i) {
        const unsigned char* p = rgb[y][right ? 2 - i : i];
        bytes += static_cast<char>(p[2]);
        bytes += static_cast<char>(p[1]);
        bytes += static_cast<char>(p[0]);
      }
    }
    const std::string path = (dir / "origin.tga").string();
    WriteFile(path, bytes);
    Marrowet m;
    ASSERT_EQ(m.Open_Image(path.c_str(), 0, 0, 0), 1);
    EXPECT_EQ(Differences(PictureSamples(m), expected), "");
  }
}

// What ImageMagick reads from a file as 8-bit RGBA, transparency and all.
std::string MagickRgba(const std::string& path) {
  const std::string out = path + ".rgba";
  if (Shell("convert " + Quoted(path) + " -depth 8 rgba:" + Quoted(out)) != 0) return std::string();
  std::string samples = ReadFile(out);
  std::filesystem::remove(out);
  return samples;
}

// A picture with transparency saved again keeps it in every format that holds it (PNG, TIFF,
// 32-bit BMP and TGA); JPEG cannot, and gets the picture as shown, laid over white.
TEST(Marrowet, SavingKeepsTransparencyWhereTheFormatHoldsIt) {
  const InputCase inputs[] = {
      {"rgba8.png", "PNG32:", true, 0, ""},
      {"grey_alpha.png", "-colorspace gray -type grayscalealpha -depth 8", true, 0, ""},
      {"rgba32.bmp", "-type truecolormatte BMP:", true, 0, ""},
      {"rgba16.png", "PNG64:", true, 0, ""},
  };
  const char* const keeping[] = {"png", "tif", "bmp", "tga"};
  TempDir dir;
  for (const InputCase& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string path = (dir / input.name).string();
    MakeInput(input, path);
    const std::string rgba = MagickRgba(path);
    ASSERT_EQ(rgba.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    Marrowet m;
    ASSERT_EQ(m.Open_Image(path.c_str(), 0, 0, 0), 1);
    // Saved over itself, as Ctrl+S does.
    ASSERT_EQ(m.Save_Image(path.c_str(), 0, 0, 95), 1);
    EXPECT_EQ(Differences(MagickRgba(path), rgba, 1), "") << "saved over itself";
    for (const char* ext : keeping) {
      SCOPED_TRACE(ext);
      const std::string saved = (dir / (std::string("saved.") + ext)).string();
      ASSERT_EQ(m.Save_Image(saved.c_str(), 0, 0, 95), 1);
      EXPECT_EQ(Differences(MagickRgba(saved), rgba, 1), "");
    }
    const std::string jpeg = (dir / "saved.jpg").string();
    ASSERT_EQ(m.Save_Image(jpeg.c_str(), 0, 0, 95), 1);
    EXPECT_GT(Psnr(MagickSamples(jpeg), PictureSamples(m)), 38);
  }
}

// Dental pictures carry fine detail: quality 95 and every channel at full resolution.
TEST(Marrowet, JpegKeepsFineDetail) {
  TempDir dir;
  const std::string source = (dir / "detail.png").string();
  ASSERT_EQ(
      Shell("convert -size 200x150 plasma:red-blue -seed 3 +noise Gaussian " + Quoted(source)), 0);
  Marrowet m;
  ASSERT_EQ(m.Open_Image(source.c_str(), 0, 0, 0), 1);
  const std::string ours = (dir / "ours.jpg").string();
  const std::string theirs = (dir / "theirs.jpg").string();
  ASSERT_EQ(m.Save_Image(ours.c_str(), 0, 0, 95), 1);
  ASSERT_EQ(
      Shell("convert " + Quoted(source) + " -quality 95 -sampling-factor 1x1 " + Quoted(theirs)),
      0);
  const std::string out = (dir / "format.txt").string();
  ASSERT_EQ(
      Shell("identify -format '%Q %[jpeg:sampling-factor]' " + Quoted(ours) + " > " + Quoted(out)),
      0);
  EXPECT_EQ(ReadFile(out), "95 1x1,1x1,1x1");
  const std::string expected = MagickSamples(source);
  const double ourPsnr = Psnr(MagickSamples(ours), expected);
  const double theirPsnr = Psnr(MagickSamples(theirs), expected);
  EXPECT_GT(ourPsnr, theirPsnr - 0.5) << ourPsnr << " against " << theirPsnr;
}

}  // namespace

// Large pictures, whose strips are decoded on several threads, open as ImageMagick reads them
// and keep their 16 bits when saved again: strips of one row or many, compressed in the ways
// ImageMagick writes, in either byte order.
struct LargeTiff {
  const char* name;
  std::string options;
  const char* deepMap;  // "gray" or "rgb" for 16-bit files; null for 8-bit ones
};

TEST(Marrowet, LargeTiffOpensAsImageMagickReadsIt) {
  const LargeTiff cases[] = {
      {"rgb16_zip.tif", "-depth 16 -compress zip -define tiff:rows-per-strip=1", "rgb"},
      {"rgb16_lzw_msb.tif", "-depth 16 -compress lzw -endian msb -define tiff:predictor=2", "rgb"},
      {"grey16_none.tif", "-colorspace gray -type grayscale -depth 16 -compress none", "gray"},
      {"rgb8_zip.tif", "-type truecolor -depth 8 -compress zip -define tiff:rows-per-strip=7",
       nullptr},
  };
  TempDir dir;
  const std::string source =
      "-size 1600x1400 gradient:'#102040-#f0c080' -seed 5 -attenuate 0.6 +noise Uniform";
  for (const LargeTiff& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    ASSERT_EQ(Shell("convert " + source + " " + c.options + " " + Quoted(path)), 0);
    const std::string expected = MagickSamples(path);
    ASSERT_EQ(expected.size(), size_t{1600} * 1400 * 3);
    Marrowet m;
    ASSERT_EQ(m.Open_Image(path.c_str(), 0, 0, 0), 1);
    EXPECT_EQ(Differences(PictureSamples(m), expected), "");
    if (!c.deepMap) continue;
    const std::string saved = (dir / "saved.tif").string();
    ASSERT_EQ(m.Save_Image(saved.c_str(), 0, 0, 95), 1);
    const std::string original = MagickSamples(path, c.deepMap, 16);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(Differences(MagickSamples(saved, c.deepMap, 16), original), "");
  }
}

// A picture whose file samples are kept (16 bits, transparency) is painted, trimmed and saved
// from those samples before its shown picture is ever asked for: each as ImageMagick shows it.
TEST(Marrowet, KeptSamplesPaintAndTrimAsShown) {
  const InputCase inputs[] = {
      {"rgb16.tif", "-type truecolor -depth 16", false, 16, "rgb"},
      {"grey16.png", "-colorspace gray -type grayscale -depth 16", false, 16, "gray"},
      {"rgba16.png", "PNG64:", true, 0, "", 1},
      {"rgba_assoc.tif", "-depth 8 -define tiff:alpha=associated", true, 0, "", 1},
  };
  TempDir dir;
  for (const InputCase& c : inputs) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    MakeInput(c, path);
    wxImage expected(kWidth, kHeight, false);
    const std::string samples = MagickSamples(path);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    std::copy(samples.begin(), samples.end(), expected.GetData());

    Marrowet m;
    ASSERT_EQ(m.Open_Image(path.c_str(), 0, 0, 0), 1);
    ASSERT_TRUE(m.HoldsFileSamples());
    // Painted at twice the size, only the clipped part: each pixel a 2 x 2 block.
    wxBitmap target(100, 60, 24);
    const wxRect clip(9, 7, 31, 21);
    {
      wxMemoryDC dc(target);
      dc.SetBackground(*wxBLUE_BRUSH);
      dc.Clear();
      dc.SetClippingRegion(clip);
      m.DrawImage(dc, 3, 2, 2.0, Marrowet::SRCCOPY);
    }
    const wxImage painted = target.ConvertToImage();
    int wrong = 0;
    for (int y = clip.y; y < clip.GetBottom(); ++y) {
      for (int x = clip.x; x < clip.GetRight(); ++x) {
        const int px = (x - 3) / 2, py = (y - 2) / 2;
        for (int ch = 0; ch < 3; ++ch) {
          const int d = painted.GetData()[(y * 100 + x) * 3 + ch] -
                        expected.GetData()[(py * kWidth + px) * 3 + ch];
          if (std::abs(d) > c.tolerance) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "samples painted unlike ImageMagick's";
    EXPECT_EQ(painted.GetBlue(2, 1), 255) << "outside the clip: untouched";

    const wxRect part(5, 4, 20, 11);
    m.Trimming({part.x, part.y, part.GetRight() + 1, part.GetBottom() + 1});
    ASSERT_EQ(m.width, part.width);
    ASSERT_EQ(m.height, part.height);
    EXPECT_TRUE(m.HoldsFileSamples());
    const wxImage kept = expected.GetSubImage(part);
    EXPECT_EQ(Differences(PictureSamples(m),
                          std::string(reinterpret_cast<const char*>(kept.GetData()),
                                      static_cast<size_t>(part.width) * part.height * 3),
                          c.tolerance),
              "");
    if (!c.deep) continue;
    const std::string saved = (dir / "trimmed.tif").string();
    ASSERT_EQ(m.Save_Image(saved.c_str(), 0, 0, 95), 1);
    const std::string cropped = (dir / "cropped.tif").string();
    ASSERT_EQ(Shell("convert " + Quoted(path) + " -crop " + std::to_string(part.width) + "x" +
                    std::to_string(part.height) + "+" + std::to_string(part.x) + "+" +
                    std::to_string(part.y) + " +repage " + Quoted(cropped)),
              0);
    EXPECT_EQ(
        Differences(MagickSamples(saved, c.deepMap, 16), MagickSamples(cropped, c.deepMap, 16)),
        "");
  }
}
