// Measures the non-stop listing of a message file to a remote caller beside
// `cat` of the same bytes into the same kind of socket (a Unix socket pair
// and a loopback TCP connection), read by the same reader (1 MB at a time,
// looking for the listing's end in each read and keeping nothing; the bytes
// cat sends come from an untimed listing kept whole), and prints the door's
// rate, cat's and their ratio. It also runs each build
// with the wall clock frozen (so the bartender visits the same messages),
// once as it is and once with `vorbos --watch` attaching mid-way through a
// listing read more slowly, and compares the caller's byte streams, byte
// for byte: a watcher changes nothing the caller gets, nor does a build.
#include "bench/bench_util.h"
#include "bench/message_file.h"

namespace {

using namespace bench;

constexpr std::string_view kUsage =
    "usage: listing_bench [--vorbos PATH]... [--messages N] [--runs R] [--keep DIR] [--perf FILE]\n"
    "  --vorbos PATH  the door program or a build directory (repeat to compare builds)\n"
    "  --messages N   messages in the file (10000)\n"
    "  --runs R       listings per build and socket; the median is shown (5)\n"
    "  --keep DIR     write each build's frozen-clock streams there\n"
    "  --perf FILE    a sampled profile (perf record -g) of the last build's first\n"
    "                 listing over the socket pair, from N to the end, into FILE\n";

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::string_view kEnd = "End of messages.";

// Reads 1 MB at a time until the writer closes or, when `stop` is set,
// until `end` shows up; looks for `end` in every read either way, so that
// the door's reader and cat's do the same work. Returns the bytes seen,
// appended to *seen if given (the timed listings keep none: cat's reader
// keeps none either); *found says whether `end` came.
std::size_t Drain(int fd, std::string_view end, bool stop, std::string* seen, bool* found_end = nullptr,
                  int timeout_ms = 120000) {
  static std::vector<char> chunk(kReadSize);
  std::size_t total = 0;
  // The last bytes of the read before, which the marker may begin in.
  std::string carry;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    total += got.size();
    if (seen) seen->append(got);
    const std::string joint = carry + std::string(got.substr(0, end.size()));
    const bool found = joint.find(end) != std::string::npos || got.find(end) != std::string_view::npos;
    if (found && found_end) *found_end = true;
    if (stop && found) break;
    carry = got.size() >= end.size() ? std::string(got.substr(got.size() - end.size()))
                                     : (carry + std::string(got)).substr(0, end.size());
  }
  return total;
}

struct Listing {
  bool Ok = false;
  double Ms = 0, CpuMs = 0;
  std::size_t Bytes = 0;
  std::string Stream;  // from the start of the call to the end of the listing
  std::size_t Watched = 0;  // bytes the watcher's terminal got
};

// How a listing is read: as fast as the reader goes, or slowly with a
// watcher attaching once `watch_after` bytes came.
struct Reading {
  bool Tcp = false;
  std::size_t WatchAfter = 0;  // 0: nobody watches
  std::string Perf;            // a profile of the listing into this file
  bool Keep = true;            // the listing's bytes kept in the stream (untimed)
};

// `perf record` of process `pid` until Stop().
class Profile {
 public:
  Profile(const std::string& file, pid_t pid) {
    if (file.empty()) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      ExecArgv({"perf", "record", "-F", "4999", "-g", "-q", "-o", file, "-p", std::to_string(pid)});
    }
    usleep(300000);  // perf attaches
  }
  ~Profile() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// `vorbos --watch 1` on a pty of 80x25, meeting the door in `dir`/.run.
Door StartWatcher(const std::string& vorbos, const fs::path& dir) {
  Door watcher;
  winsize size{25, 80, 0, 0};
  watcher.pid = forkpty(&watcher.line, nullptr, nullptr, &size);
  if (watcher.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("DOOR_RUNTIME_DIR", (dir / ".run").c_str(), 1);
    execl(vorbos.c_str(), vorbos.c_str(), "--watch", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return watcher;
}

// The listing read at about 16 MB/s with a watcher started once `after`
// bytes came (its pty read too); returns the bytes, appended to *seen.
std::size_t DrainWatched(const std::string& vorbos, const fs::path& dir, int fd, std::size_t after, std::string* seen,
                         std::size_t* drawn) {
  std::size_t total = 0;
  std::string tail;
  Door watcher;
  std::size_t watched_bytes = 0;
  char chunk[16 * 1024];
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (watcher.pid < 0 && total >= after) watcher = StartWatcher(vorbos, dir);
    pollfd p[2] = {{fd, POLLIN, 0}, {watcher.line, POLLIN, 0}};
    if (poll(p, watcher.pid < 0 ? 1 : 2, 100) <= 0) continue;
    if (p[1].revents) {
      const ssize_t drawn = read(watcher.line, chunk, sizeof chunk);
      if (drawn <= 0) watcher.line = -1; else watched_bytes += drawn;
    }
    if (!p[0].revents) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    seen->append(chunk, static_cast<std::size_t>(n));
    tail.append(chunk, static_cast<std::size_t>(n));
    if (tail.find(kEnd) != std::string::npos) break;
    if (tail.size() > kEnd.size()) tail.erase(0, tail.size() - kEnd.size());
    usleep(1000);
  }
  Stop(watcher);
  if (drawn) *drawn = watched_bytes;
  return total;
}

// One call: to the menu, R, N for non-stop, and the listing to its end.
Listing RunListing(const std::string& vorbos, const fs::path& dir, const Launch& launch, const Reading& how) {
  Listing result;
  Door door = StartRemote(vorbos, dir, dir / "node1", launch, how.Tcp);
  std::string& seen = result.Stream;
  if (ReadUntil(door.line, "Press any key to begin", 10000, &seen)) {
    Send(door.line, " ");
    if (ReadUntil(door.line, "Enter your selection", 10000, &seen)) {
      Send(door.line, "r");
      if (ReadUntil(door.line, "on-Stop: ", 10000, &seen)) {
        Profile profile(how.Perf, door.pid);
        const auto start = Clock::now();
        const double cpu = CpuSeconds(door.pid);
        Send(door.line, "n");
        std::string listing;
        bool ended = false;
        result.Bytes = how.WatchAfter
                           ? DrainWatched(vorbos, dir, door.line, how.WatchAfter, &listing, &result.Watched)
                           : Drain(door.line, kEnd, true, how.Keep ? &listing : nullptr, &ended);
        result.Ms = MsSince(start);
        result.CpuMs = (CpuSeconds(door.pid) - cpu) * 1000;
        profile.Stop();
        result.Ok = how.WatchAfter ? listing.find(kEnd) != std::string::npos : ended;
        seen += listing;
      }
    }
  }
  Stop(door);
  return result;
}

// cat of a file into a fresh socket (pair), read as the door's listing is.
double CatMs(const fs::path& file, bool tcp, std::size_t* bytes) {
  int pair[2];
  SocketPair(tcp, pair);
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    dup2(pair[1], 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  *bytes = Drain(pair[0], kEnd, false, nullptr);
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
  const std::string perf = options.Get("perf", "");
  signal(SIGPIPE, SIG_IGN);

  const fs::path dir = TempDir("listing_bench");
  SetUpRemote(dir, dir / "node1");
  WriteMessages(dir / "vorbos.dat", messages);
  std::printf("non-stop listing of %ld messages (%.1f MB file) to a socket; median of %d runs\n", messages,
              static_cast<double>(fs::file_size(dir / "vorbos.dat")) / 1e6, runs);

  std::printf("%-30s %-5s %9s %8s %8s %10s %10s %8s\n", "build", "via", "bytes", "door ms", "cpu ms", "door MB/s",
              "cat MB/s", "ratio");
  for (bool tcp : {false, true}) {
    // The builds take turns run by run, so that the machine's moods fall
    // on all of them alike.
    const std::size_t builds = options.Builds.size();
    std::vector<std::vector<double>> door_rate(builds), cat_rate(builds), door_ms(builds), cpu_ms(builds);
    std::vector<std::size_t> bytes(builds);
    // What each build sends, from a listing kept whole (untimed), repeated
    // to 32 MB or more so that cat's start-up does not hide its rate.
    for (std::size_t b = 0; b < builds; ++b) {
      const Listing kept = RunListing(options.Builds[b], dir, {}, Reading{.Tcp = tcp, .WatchAfter = 0, .Perf = {}, .Keep = true});
      if (!kept.Ok) {
        std::fprintf(stderr, "%s: the listing did not reach its end\n", options.Builds[b].c_str());
        return 1;
      }
      const std::string sent = kept.Stream.substr(kept.Stream.size() - kept.Bytes);
      std::ofstream out(dir / ("listing." + std::to_string(b)), std::ios::binary);
      for (std::size_t written = 0; written < (32u << 20); written += sent.size()) out << sent;
    }
    for (int run = 0; run < runs; ++run) {
      for (std::size_t b = 0; b < builds; ++b) {
        const std::string& build = options.Builds[b];
        Reading how{.Tcp = tcp, .WatchAfter = 0, .Perf = {}, .Keep = false};
        if (run == 0 && b + 1 == builds && !tcp) how.Perf = perf;
        Listing listing = RunListing(build, dir, {}, how);
        if (!listing.Ok) {
          std::fprintf(stderr, "%s: the listing did not reach its end\n", build.c_str());
          return 1;
        }
        bytes[b] = listing.Bytes;
        door_ms[b].push_back(listing.Ms);
        cpu_ms[b].push_back(listing.CpuMs);
        door_rate[b].push_back(static_cast<double>(listing.Bytes) / 1e3 / listing.Ms);
        std::size_t cat_bytes = 0;
        std::vector<double> cats;
        for (int i = 0; i < 3; ++i) {
          const double ms = CatMs(dir / ("listing." + std::to_string(b)), tcp, &cat_bytes);
          cats.push_back(static_cast<double>(cat_bytes) / 1e3 / ms);
        }
        cat_rate[b].push_back(Median(cats));
      }
    }
    for (std::size_t b = 0; b < builds; ++b) {
      const double door = Median(door_rate[b]), cat = Median(cat_rate[b]);
      std::printf("%-30s %-5s %9zu %8.1f %8.1f %10.1f %10.1f %8.4f\n", BuildLabel(options.Builds[b]).c_str(),
                  tcp ? "tcp" : "unix", bytes[b], Median(door_ms[b]), Median(cpu_ms[b]), door, cat, door / cat);
    }
  }
  std::printf("door ms: from N (non-stop) to the end of the listing, cpu ms: the door's processor time\n"
              "in it; MB/s of the caller's bytes; goal: ratio 0.3 or more on the socket pair, 0.5 over TCP\n");

  const Launch launch = FrozenClock();
  if (launch.Env.empty()) {
    std::fprintf(stderr, "libfaketime is not installed (apt-get install faketime): streams not compared\n");
    fs::remove_all(dir);
    return 0;
  }
  struct Frozen {
    std::string Label, Stream;
  };
  std::vector<Frozen> frozen;
  for (const auto& build : options.Builds) {
    for (bool watched : {false, true}) {
      // The watcher comes a fifth of the way through.
      const std::size_t after = watched ? frozen.empty() ? 1 : frozen.front().Stream.size() / 5 : 0;
      const Reading how{.Tcp = false, .WatchAfter = after, .Perf = {}};
      Listing listing = RunListing(build, dir, launch, how);
      std::string label = BuildLabel(build);
      if (watched) label += " watched (" + std::to_string(listing.Watched) + " bytes to the watcher)";
      frozen.push_back({label, listing.Ok ? listing.Stream : ""});
    }
  }
  const std::string keep = options.Get("keep", "");
  bool all_same = true;
  for (std::size_t i = 0; i < frozen.size(); ++i) {
    if (!keep.empty()) WriteFile(fs::path(keep) / ("stream." + std::to_string(i)), frozen[i].Stream);
    if (i == 0) continue;
    const auto& a = frozen[0].Stream;
    const auto& b = frozen[i].Stream;
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const bool same = !a.empty() && a.size() == b.size() && diff.first == a.end();
    all_same = all_same && same;
    std::printf("caller's stream, frozen clock: %s %zu bytes, %s %zu bytes: %s", frozen[0].Label.c_str(), a.size(),
                frozen[i].Label.c_str(), b.size(), same ? "identical\n" : "DIFFERENT");
    if (!same) std::printf(" from byte %zu\n", static_cast<std::size_t>(diff.first - a.begin()));
  }
  fs::remove_all(dir);
  return all_same ? 0 : 1;
}
