// Measures the non-stop listing of a message file to a remote caller beside
// `cat` of the same bytes into the same kind of socket, read by the same
// reader (1 MB at a time), and prints the door's rate, cat's and their
// ratio. With two builds or more, it also runs each once with the wall clock
// frozen (so the bartender visits the same messages) and compares the
// caller's byte streams, byte for byte.
#include "bench/bench_util.h"
#include "bench/message_file.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: listing_bench [--vorbos PATH]... [--messages N] [--runs R] [--keep DIR]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --messages N   messages in the file (10000)\n"
    "  --runs R       listings per build; the median is shown (5)\n"
    "  --keep DIR     write each build's frozen-clock stream there\n";

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::string_view kEnd = "End of messages.";

// Reads 1 MB at a time until `end` shows up (or, with an empty `end`, until
// the writer closes); returns the bytes seen, appended to *seen if given.
std::size_t Drain(int fd, std::string_view end, std::string* seen, int timeout_ms = 120000) {
  static std::vector<char> chunk(kReadSize);
  std::size_t total = 0;
  std::string tail;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (seen) seen->append(chunk.data(), static_cast<std::size_t>(n));
    if (!end.empty()) {
      // Only the new bytes and the few before them can complete the marker.
      tail.append(chunk.data(), static_cast<std::size_t>(n));
      if (tail.find(end) != std::string::npos) break;
      if (tail.size() > end.size()) tail.erase(0, tail.size() - end.size());
    }
  }
  return total;
}

struct Listing {
  bool Ok = false;
  double Ms = 0, CpuMs = 0;
  std::size_t Bytes = 0;
  std::string Stream;  // from the start of the call to the end of the listing
};

// One call: to the menu, R, N for non-stop, and the listing to its end.
Listing RunListing(const std::string& vorbos, const fs::path& dir, const Launch& launch) {
  Listing result;
  Door door = StartRemote(vorbos, dir, dir / "node1", launch);
  std::string& seen = result.Stream;
  if (ReadUntil(door.line, "Press any key to begin", 10000, &seen)) {
    Send(door.line, " ");
    if (ReadUntil(door.line, "Enter your selection", 10000, &seen)) {
      Send(door.line, "r");
      if (ReadUntil(door.line, "on-Stop: ", 10000, &seen)) {
        const auto start = Clock::now();
        const double cpu = CpuSeconds(door.pid);
        Send(door.line, "n");
        std::string listing;
        result.Bytes = Drain(door.line, kEnd, &listing);
        result.Ms = MsSince(start);
        result.CpuMs = (CpuSeconds(door.pid) - cpu) * 1000;
        result.Ok = listing.find(kEnd) != std::string::npos;
        seen += listing;
      }
    }
  }
  Stop(door);
  return result;
}

// cat of a file into a fresh socket pair, read as the door's listing is.
double CatMs(const fs::path& file, std::size_t* bytes) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    dup2(pair[1], 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  *bytes = Drain(pair[0], {}, nullptr);
  const double ms = MsSince(start);
  close(pair[0]);
  waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv, kUsage);
  const long messages = options.Number("messages", 10000);
  const int runs = static_cast<int>(std::max(1L, options.Number("runs", 5)));
  signal(SIGPIPE, SIG_IGN);

  const fs::path dir = TempDir("listing_bench");
  SetUpRemote(dir, dir / "node1");
  WriteMessages(dir / "vorbos.dat", messages);
  std::printf("non-stop listing of %ld messages (%.1f MB file) to a socket; median of %d runs\n", messages,
              static_cast<double>(fs::file_size(dir / "vorbos.dat")) / 1e6, runs);

  std::vector<std::string> frozen;
  std::printf("%-30s %9s %8s %8s %10s %10s %8s\n", "build", "bytes", "door ms", "cpu ms", "door MB/s", "cat MB/s",
              "ratio");
  for (const auto& build : options.Builds) {
    std::vector<double> door_rate, cat_rate, door_ms, cpu_ms;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
      Listing listing = RunListing(build, dir, {});
      if (!listing.Ok) {
        std::fprintf(stderr, "%s: the listing did not reach its end\n", build.c_str());
        return 1;
      }
      bytes = listing.Bytes;
      door_ms.push_back(listing.Ms);
      cpu_ms.push_back(listing.CpuMs);
      door_rate.push_back(static_cast<double>(listing.Bytes) / 1e3 / listing.Ms);
      // The same bytes, repeated to 32 MB or more so that cat's start-up
      // does not hide its rate.
      const std::string sent = listing.Stream.substr(listing.Stream.size() - listing.Bytes);
      {
        std::ofstream out(dir / "listing.bin", std::ios::binary);
        for (std::size_t written = 0; written < (32u << 20); written += sent.size()) out << sent;
      }
      std::size_t cat_bytes = 0;
      std::vector<double> cats;
      for (int i = 0; i < 3; ++i) {
        const double ms = CatMs(dir / "listing.bin", &cat_bytes);
        cats.push_back(static_cast<double>(cat_bytes) / 1e3 / ms);
      }
      cat_rate.push_back(Median(cats));
    }
    const double door = Median(door_rate), cat = Median(cat_rate);
    std::printf("%-30s %9zu %8.1f %8.1f %10.1f %10.1f %8.4f\n", BuildLabel(build).c_str(), bytes, Median(door_ms),
                Median(cpu_ms), door, cat, door / cat);
    if (options.Builds.size() > 1) {
      const Launch launch = FrozenClock();
      if (launch.Env.empty()) {
        std::fprintf(stderr, "libfaketime is not installed (apt-get install faketime): streams not compared\n");
      } else {
        Listing listing = RunListing(build, dir, launch);
        frozen.push_back(listing.Ok ? listing.Stream : std::string());
      }
    }
  }
  std::printf("door ms: from N (non-stop) to the end of the listing, cpu ms: the door's processor time\n"
              "in it; MB/s of the caller's bytes; goal: ratio 0.05 or more\n");

  if (frozen.size() > 1) {
    const std::string keep = options.Get("keep", "");
    for (std::size_t i = 0; i < frozen.size(); ++i) {
      if (!keep.empty()) WriteFile(fs::path(keep) / ("stream." + std::to_string(i)), frozen[i]);
    }
    bool all_same = true;
    for (std::size_t i = 1; i < frozen.size(); ++i) {
      const auto& a = frozen[0];
      const auto& b = frozen[i];
      const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
      const bool same = !a.empty() && a.size() == b.size() && diff.first == a.end();
      all_same = all_same && same;
      std::printf("caller's stream, frozen clock: %s %zu bytes, %s %zu bytes: %s", BuildLabel(options.Builds[0]).c_str(),
                  a.size(), BuildLabel(options.Builds[i]).c_str(), b.size(), same ? "identical\n" : "DIFFERENT");
      if (!same) std::printf(" from byte %zu\n", static_cast<std::size_t>(diff.first - a.begin()));
    }
    fs::remove_all(dir);
    return all_same ? 0 : 1;
  }
  fs::remove_all(dir);
  return 0;
}
