#pragma once
// The median and spread of a benchmark's rounds, as every benchmark reports them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// "median 1.234 s (1.100 to 1.500)"
inline std::string Spread(std::vector<double> seconds) {
  if (seconds.empty()) return "no rounds";
  std::sort(seconds.begin(), seconds.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.3f s (%.3f to %.3f)", Median(seconds),
                seconds.front(), seconds.back());
  return text;
}

}  // namespace bench
