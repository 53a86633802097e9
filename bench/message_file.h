// The message file the benchmarks run on, the same for every run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

namespace bench {

// A message file as callers leave it: an alias, the date, the time and the
// colour on the header line, then three lines of up to 69 characters.
inline void WriteMessages(const std::filesystem::path& path, long messages) {
  static constexpr const char* kWords[] = {"the", "bar", "is", "quiet", "tonight", "Vorbo", "pours",
                                           "another", "round", "for", "everyone", "who", "stayed"};
  std::mt19937 rng(1996);
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (long n = 0; n < messages; ++n) {
    const std::size_t alias = 3 + rng() % 18;
    for (std::size_t i = 0; i < alias; ++i) text += static_cast<char>('a' + rng() % 26);
    char header[64];
    std::snprintf(header, sizeof header, "    %02d-%02d-96  %02d:%02d:%02d%2d\r\n", static_cast<int>(1 + rng() % 12),
                  static_cast<int>(1 + rng() % 28), static_cast<int>(rng() % 13), static_cast<int>(rng() % 60),
                  static_cast<int>(rng() % 60), static_cast<int>(9 + rng() % 7));
    text += header;
    for (int line = 0; line < 3; ++line) {
      const std::size_t length = rng() % 70, start = text.size();
      while (text.size() - start < length) {
        text += kWords[rng() % std::size(kWords)];
        text += ' ';
      }
      text.resize(start + length);
      text += "\r\n";
    }
    if (text.size() > (1 << 20)) {
      std::fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace bench
