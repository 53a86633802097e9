// Measures the alias look-up and rewrite at scale: an alias file of 10,
// 10,000 and 1,000,000 aliases with the caller's line last, the time from
// the sysop's name (Enter) to the title screen, the door's peak resident
// memory there and after an alias change, beside `grep -c` of the caller's
// line over the same file (its time and peak memory), in the same run.
#include "bench/bench_util.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: alias_bench [--vorbos PATH]... [--runs R] [--sizes N,N,...]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --runs R       calls per size; the median is shown (5)\n"
    "  --sizes LIST   alias counts (10,10000,1000000)\n";

constexpr std::string_view kCallersLine = "Sysop,MERIDO,TOVAK";

void WriteAliases(const fs::path& path, long count) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  for (long n = 1; n < count; ++n) {
    char line[80];
    std::snprintf(line, sizeof line, "Caller%07ld,SURNAME%07ld,GIVEN%07ld\r\n", n, n, n);
    text += line;
    if (text.size() > (1 << 20)) {
      std::fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  text += std::string(kCallersLine) + "\r\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

struct Call {
  bool Ok = false;
  double TitleMs = 0, RewriteMs = 0;
  long TitlePeakKb = 0, RewritePeakKb = 0;
};

// A local call: the name, the title (the look-up), then C and a new alias
// (the rewrite), back to the menu.
Call RunCall(const std::string& vorbos, const fs::path& dir) {
  Call call;
  Door door = StartOnPty({vorbos}, dir);
  if (ReadUntil(door.line, {"enter your name", ">"}, 10000)) {
    auto start = Clock::now();
    Send(door.line, "\r");
    if (ReadUntil(door.line, "begin", 60000)) {
      call.TitleMs = MsSince(start);
      call.TitlePeakKb = StatusKb(door.pid, "VmHWM");
      Send(door.line, " ");
      if (ReadUntil(door.line, "selection", 10000)) {
        Send(door.line, "c");
        if (ReadUntil(door.line, "NEW alias", 10000)) {
          start = Clock::now();
          Send(door.line, "Renamed\r");
          if (ReadUntil(door.line, "selection", 60000)) {
            call.RewriteMs = MsSince(start);
            call.RewritePeakKb = StatusKb(door.pid, "VmHWM");
            call.Ok = true;
          }
        }
      }
    }
  }
  Stop(door);
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage);
  const int runs = static_cast<int>(std::max(1L, options.Number("runs", 5)));
  std::vector<long> sizes;
  {
    std::stringstream list(options.Get("sizes", "10,10000,1000000"));
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atol(item.c_str()));
  }
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = TempDir("alias_bench");
  SetUpLocal(dir);
  setenv("LC_ALL", "C", 1);

  std::printf("median of %d calls; the caller's line is the last; ms and peak resident MB\n", runs);
  std::printf("%-8s %6s %-28s %8s %8s %8s %7s %8s %8s %8s %8s\n", "aliases", "MB", "build", "title", "look-up",
              "grep -c", "ratio", "rewrite", "peak", "peak rw", "grep pk");
  // The title time at the smallest size, for each build: what the call
  // costs besides the look-up.
  std::vector<double> base_title(options.Builds.size(), -1);
  bool ok = true;
  for (long size : sizes) {
    const fs::path original = dir / "user.original";
    WriteAliases(original, size);
    const double mb = static_cast<double>(fs::file_size(original)) / 1e6;
    for (std::size_t b = 0; b < options.Builds.size(); ++b) {
      const std::string& build = options.Builds[b];
      std::vector<double> title, rewrite, grep;
      long peak = 0, peak_rw = 0, grep_peak = 0;
      for (int run = 0; run < runs; ++run) {
        fs::copy_file(original, dir / "user.dat", fs::copy_options::overwrite_existing);
        long kb = 0;
        grep.push_back(RunTimed({"grep", "-c", "-F", std::string(kCallersLine), "user.dat"}, dir, -1, &kb));
        grep_peak = std::max(grep_peak, kb);
        Call call = RunCall(build, dir);
        if (!call.Ok) {
          std::fprintf(stderr, "%s: the call with %ld aliases did not get through\n", build.c_str(), size);
          ok = false;
          continue;
        }
        title.push_back(call.TitleMs);
        rewrite.push_back(call.RewriteMs);
        peak = std::max(peak, call.TitlePeakKb);
        peak_rw = std::max(peak_rw, call.RewritePeakKb);
      }
      if (base_title[b] < 0) base_title[b] = Median(title);
      const double look_up = Median(title) - base_title[b];
      std::printf("%-8ld %6.1f %-28s %8.2f %8.2f %8.2f %7.2f %8.2f %8.1f %8.1f %8.1f\n", size, mb,
                  BuildLabel(build).c_str(), Median(title), look_up, Median(grep), look_up / Median(grep),
                  Median(rewrite), static_cast<double>(peak) / 1024, static_cast<double>(peak_rw) / 1024,
                  static_cast<double>(grep_peak) / 1024);
    }
  }
  std::printf("title: the name (Enter) to the title screen, the look-up included; look-up: the title\n"
              "time less that of the smallest file; ratio: look-up / grep -c, grep -c of the caller's\n"
              "line over the same file; rewrite: a new alias (Enter) back to the menu; peak: the\n"
              "door's peak resident set at the title and after the rewrite.\n"
              "goals: look-up within 3 x grep -c; peak at most 16 MB at every size\n");
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
