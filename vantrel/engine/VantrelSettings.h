#pragma once
// The import tool's keys in the shared settings file and the bits of its matching mask.
#include <cstdint>

namespace vantrel {

inline constexpr const char* kSection = "VANTREL";
inline constexpr const char* kKeyFolder = "FOLDER";   // text, default ""
inline constexpr const char* kKeyMtFlg = "MT_FLG";    // matching mask, default 1, 16 bits kept
inline constexpr const char* kKeyImgGet = "IMG_GET";  // also take in the images, default 1, 8 bits
inline constexpr const char* kKeyImgDel =
    "IMG_DEL";  // delete sources once taken, default 0, 8 bits
inline constexpr const char* kKeyDelBtn = "DEL_BTN";  // delete button and key, default 0, 8 bits
inline constexpr const char* kKeySubDir =
    "SUBDIR";  // scan the folders below too, default 0, 8 bits

inline constexpr unsigned int kDefaultMtFlg = 1;
inline constexpr unsigned int kDefaultImgGet = 1;
inline constexpr unsigned int kDefaultImgDel = 0;
inline constexpr unsigned int kDefaultDelBtn = 0;
inline constexpr unsigned int kDefaultSubDir = 0;

}  // namespace vantrel

// Matching criteria, bits of "MT_FLG". The ID is always searched, whatever MT_ID holds.
inline constexpr std::uint16_t MT_ID = 0x01;
inline constexpr std::uint16_t MT_NAME = 0x02;
inline constexpr std::uint16_t MT_KANA = 0x04;
inline constexpr std::uint16_t MT_BIRTH = 0x08;
inline constexpr std::uint16_t MT_SEX = 0x10;
