// Measures how soon the door is ready: a local start to the logon prompt,
// the sysop's name (Enter) to the title screen, and a remote start to the
// title screen, beside starting /bin/true and a minimal curses program on a
// pty (to its first line), all in the same run. Medians of several starts.
#include "bench/bench_util.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: startup_bench [--vorbos PATH]... [--runs R]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --runs R       starts of each kind; the median is shown (15)\n";

struct Starts {
  std::vector<double> ToLogon, NameToTitle, RemoteToTitle;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage);
  const int runs = static_cast<int>(std::max(1L, options.Number("runs", 15)));
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = TempDir("startup_bench");
  SetUpLocal(dir / "local");
  SetUpRemote(dir / "remote", dir / "remote" / "node1");

  std::vector<double> truth, curses;
  std::vector<Starts> starts(options.Builds.size());
  // Interleaved, so that a busy moment of the machine hits every kind alike.
  for (int run = 0; run < runs; ++run) {
    truth.push_back(RunTimed({"/bin/true"}, dir));
    {
      auto start = Clock::now();
      Door program = StartOnPty({MIN_CURSES_PATH}, dir);
      if (ReadUntil(program.line, "curses ready", 10000)) curses.push_back(MsSince(start));
      Stop(program);
    }
    for (std::size_t b = 0; b < options.Builds.size(); ++b) {
      const std::string& vorbos = options.Builds[b];
      auto start = Clock::now();
      Door local = StartOnPty({vorbos}, dir / "local");
      if (ReadUntil(local.line, {"enter your name", ">"}, 10000)) {
        starts[b].ToLogon.push_back(MsSince(start));
        start = Clock::now();
        Send(local.line, "\r");
        if (ReadUntil(local.line, "begin", 10000)) starts[b].NameToTitle.push_back(MsSince(start));
      }
      Stop(local);
      start = Clock::now();
      Door remote = StartRemote(vorbos, dir / "remote", dir / "remote" / "node1");
      if (ReadUntil(remote.line, "Press any key to begin", 10000)) starts[b].RemoteToTitle.push_back(MsSince(start));
      Stop(remote);
    }
  }

  std::printf("median of %d starts, ms\n", runs);
  std::printf("%-34s %10s\n", "reference", "ms");
  std::printf("%-34s %10.2f\n", "/bin/true (fork, exec, exit)", Median(truth));
  std::printf("%-34s %10.2f\n", "minimal curses program to a line", Median(curses));
  std::printf("%-34s %10s %10s %10s %10s\n", "build", "to logon", "to title", "remote", "x curses");
  for (std::size_t b = 0; b < options.Builds.size(); ++b) {
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f\n", BuildLabel(options.Builds[b]).c_str(),
                Median(starts[b].ToLogon), Median(starts[b].NameToTitle), Median(starts[b].RemoteToTitle),
                Median(starts[b].ToLogon) / std::max(Median(curses), 1e-9));
  }
  std::printf("to logon: local start to the logon prompt; to title: the name (Enter) to the title;\n"
              "remote: a remote start to the title; x curses: to logon / the curses program's time\n");
  fs::remove_all(dir);
  return 0;
}
