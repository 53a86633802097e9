// Provisional: the status line and the sysop keys arrive with the real door.
#include "kit/core/status_line.h"

#include "platform/env.h"
#include "platform/program.h"

namespace kit {

void UpdateStatusLine() {}

std::uint8_t SysopKey(int) { return 0; }

void CarrierDropped() {
  auto& screen = platform::Screen();
  screen.WriteLine("");
  screen.WriteLine("Carrier Dropped, returning to BBS.");
  platform::EndProgram(0);
}

}  // namespace kit
