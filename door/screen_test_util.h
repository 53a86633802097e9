// What the door's tests share to read the screens: the caller's cursor
// sequence, the local screen as it stood at every key wait, and a row
// without its trailing blanks.
#pragma once

#include <string>
#include <vector>

#include "platform/memory/memory_env.h"

namespace door {

inline std::string GoTo(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f";
}

class ShotConsole : public platform::MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  void Present() override { Shots.push_back(Grid()); }
  std::vector<platform::ScreenGrid> Shots;
};

inline std::string Trimmed(const platform::ScreenGrid& grid, int row) {
  std::string text = grid.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace door
