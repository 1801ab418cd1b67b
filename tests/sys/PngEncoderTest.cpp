// The banded PNG encoder: whatever the bands and threads, a PNG reader gets the very samples back.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/PngEncoder.h"

namespace {

// One linear congruential step per byte, keeping the top eight bits; seeding from the size makes
// each case reproducible, and noise barely compresses.
std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> samples(n);
  for (std::uint8_t& s : samples) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<std::uint8_t>(seed >> 24);
  }
  return samples;
}

// Decodes with libpng (which checks every CRC and the stream's Adler-32); the samples, or empty.
struct Decoded {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> samples;
};

// Asks libpng for grey or RGB as the file declares, so no conversion alters the samples. Any
// failure returns an empty result, width 0, which makes every comparison fail.
Decoded Decode(const std::string& png) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // With the row stride 0 passed below, rows are packed, so the buffer is width times height times
  // channels bytes.
  std::vector<std::uint8_t> samples(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) return out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.channels = grey ? 1 : 3;
  out.samples = std::move(samples);
  return out;
}

TEST(PngEncoder, BandedPngDecodesToTheSamplesWhateverTheBandsAndThreads) {
  struct Case {
    int width, height;
    bool grey;
    int threads;
  };
  // The cases cover single pixels, fewer rows than threads, odd heights, grey and RGB, and thread
  // counts of 1 and 0.
  for (const Case& c : std::vector<Case>{{1, 1, false, 4},
                                         {1, 1, true, 1},
                                         {7, 3, false, 8},  // fewer rows than bands asked for
                                         {1200, 1001, false, 3},
                                         {4000, 900, true, 8},
                                         {3000, 2000, false, 1},
                                         {3000, 2000, false, 0}}) {
    // For example, 1200 by 1001 in RGB gives 1200 * 1001 * 3 = 3,603,600 samples.
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height * (c.grey ? 1 : 3);
    const std::vector<std::uint8_t> samples = Noise(n, static_cast<unsigned>(c.width + c.height));
    const std::string png =
        sys::EncodePngInBands(samples.data(), c.width, c.height, c.grey, c.threads);
    const Decoded back = Decode(png);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.grey ? " grey" : " rgb") + ", " + std::to_string(c.threads) + " threads");
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.channels, c.grey ? 1 : 3);
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing millions of samples on a
    // mismatch.
    EXPECT_TRUE(back.samples == samples);
  }
}

TEST(PngEncoder, BandedPngOfFlatRowsCompressesAsTheSingleStreamDoes) {
  // A picture that changes little from row to row: the bands cost a few bytes each, no more.
  const int width = 2000, height = 1500;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * 3);
  // The values repeat every 251 bytes, well inside a deflate window, so both encoders can compress
  // the picture strongly.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 251);
  const std::string single = sys::EncodePng(samples.data(), width, height, false);
  const std::string banded = sys::EncodePngInBands(samples.data(), width, height, false, 8);
  ASSERT_FALSE(single.empty());
  EXPECT_TRUE(Decode(banded).samples == samples);
  // The banded file may be at most 5% plus 4096 bytes larger than the single-stream one.
  EXPECT_LT(banded.size(), single.size() + single.size() / 20 + 4096);
}

TEST(PngEncoder, NothingToEncodeGivesNoBytes) {
  const std::uint8_t one[3] = {1, 2, 3};
  EXPECT_TRUE(sys::EncodePngInBands(nullptr, 1, 1, false, 4).empty());
  EXPECT_TRUE(sys::EncodePngInBands(one, 0, 1, false, 4).empty());
  // A null sample pointer, zero width or negative height each give an empty string, never a
  // partial file.
  EXPECT_TRUE(sys::EncodePngInBands(one, 1, -1, false, 4).empty());
}

}  // namespace
