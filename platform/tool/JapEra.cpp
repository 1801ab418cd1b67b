/*
 * Maps a Gregorian date onto the era table, newest era first.
 */
#include "platform/tool/JapEra.h"

namespace {
const CJapEra::Era kEras[] = {
    {"令和", 2019, 5, 1},
    {"平成", 1989, 1, 8},
    {"昭和", 1926, 12, 25},
    {"大正", 1912, 7, 30},
    {"明治", 1868, 1, 25},
};
}  // namespace

bool CJapEra::ToEra(int year, int month, int day, std::string* eraName, int* eraYear) const {
  // Dates pack as yyyymmdd. Example: 1989-01-07 gives 19890107, which is below 平成's start, so it
  // falls in 昭和, year 64.
  long date = year * 10000L + month * 100L + day;
  for (const Era& e : kEras) {
    long start = e.startYear * 10000L + e.startMonth * 100L + e.startDay;
    if (date >= start) {
      *eraName = e.name;
      *eraYear = year - e.startYear + 1;
      return true;
    }
  }
  return false;
}
