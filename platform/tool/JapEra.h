#pragma once
// The Japanese era calendar (明治 to 令和), for dates shown as era and year.
#include <string>

class CJapEra {
 public:
  struct Era {
    const char* name;  // UTF-8
    int startYear, startMonth, startDay;
  };

  // The era that a Gregorian date falls in, and the year within it (1 for the first year).
  // False for a date before the first era in the table.
  bool ToEra(int year, int month, int day, std::string* eraName, int* eraYear) const;
};
