// Whether two mounts of one shared directory see each other's changes to a
// file under its lock, the way the door and vorbtrim use it: one process
// appends numbered lines through the first mount (open with O_APPEND,
// flock, write, close), another trims the file through the second (open,
// flock, take the length, read, cut to the newest lines and write them back
// in place, close). Counts the trims whose length or content was stale
// (short of what the appender had written before it let the lock go) and
// the lines lost. Both take the lock as the programs' opens do: with
// --refresh 0 as they did before, a statx forced past the attribute cache
// once the lock is held; with --refresh 1 as they do now, a fallocate of
// one byte that keeps the size first (an answer from the server).
// scripts/multihost.sh builds and runs it; it needs nothing but the C++
// library and Linux.
//
//   multihost_probe --append A/probe.dat --trim B/probe.dat [--seconds 4] [--refresh 0|1] [--keep 40]
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kLine = 16;  // "%015llu\n"

struct Shared {
  std::atomic<unsigned long long> appended{0};
  std::atomic<bool> stop{false};
};

unsigned long long LineNumber(const char* line) { return std::strtoull(std::string(line, kLine - 1).c_str(), nullptr, 10); }

// What an open under the lock does before the file is used; false when the
// file system refused the refresh.
bool Refresh(int fd, bool with_fallocate, unsigned long long* length) {
  const bool refused = with_fallocate && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1) != 0;
  struct statx st {};
  statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st);
  *length = st.stx_size;
  return !refused;
}

void Append(const char* path, Shared* shared, bool refresh) {
  while (!shared->stop.load()) {
    int fd = open(path, O_RDWR | O_APPEND);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    unsigned long long length = 0;
    Refresh(fd, refresh, &length);
    char line[kLine + 1];
    std::snprintf(line, sizeof line, "%015llu\n", shared->appended.load());
    if (write(fd, line, kLine) != static_cast<ssize_t>(kLine)) _exit(4);
    // Counted while the lock is still held: a trim that takes the lock
    // next must find the line.
    shared->appended.fetch_add(1);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string append_path, trim_path;
  int seconds = 4, refresh = 0;
  unsigned long long keep = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--append") append_path = value;
    else if (key == "--trim") trim_path = value;
    else if (key == "--seconds") seconds = std::atoi(value.c_str());
    else if (key == "--refresh") refresh = std::atoi(value.c_str());
    else if (key == "--keep") keep = std::strtoull(value.c_str(), nullptr, 10);
    else {
      std::fprintf(stderr, "multihost_probe: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (append_path.empty() || trim_path.empty()) {
    std::fprintf(stderr, "usage: multihost_probe --append A/probe.dat --trim B/probe.dat [--refresh 0|1]\n");
    return 2;
  }
  int made = open(append_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (made < 0) {
    std::perror(append_path.c_str());
    return 1;
  }
  close(made);
  // The other mount's caches forget the new file before the trims begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (shared) Shared;
  pid_t appender = fork();
  if (appender == 0) Append(append_path.c_str(), shared, refresh != 0);

  unsigned long long first = 0;  // the number of the file's first line
  int trims = 0, stale_lengths = 0, stale_reads = 0, refused = 0;
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int fd = open(trim_path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      std::perror(trim_path.c_str());
      return 1;
    }
    unsigned long long length = 0;
    if (!Refresh(fd, refresh != 0, &length)) ++refused;
    const unsigned long long expected = (shared->appended.load() - first) * kLine;
    ++trims;
    if (length != expected) ++stale_lengths;
    bytes.assign(length, '\0');
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    bool fresh = got == static_cast<ssize_t>(bytes.size()) && bytes.size() % kLine == 0;
    for (std::size_t at = 0; fresh && at < bytes.size(); at += kLine) {
      fresh = bytes[at + kLine - 1] == '\n' && LineNumber(bytes.data() + at) == first + at / kLine;
    }
    if (!fresh) ++stale_reads;
    // Cut to the newest `keep` of the lines it took to be there.
    const unsigned long long lines = bytes.size() / kLine, kept = lines < keep ? lines : keep;
    const std::string newest = bytes.substr((lines - kept) * kLine, kept * kLine);
    if (ftruncate(fd, static_cast<off_t>(newest.size())) != 0 ||
        pwrite(fd, newest.data(), newest.size(), 0) != static_cast<ssize_t>(newest.size())) {
      std::perror("trim");
      return 1;
    }
    first += lines - kept;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shared->stop.store(true);
  int status = 0;
  waitpid(appender, &status, 0);
  // Every line from `first` to the last appended must be there, once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int fd = open(append_path.c_str(), O_RDONLY);
  struct stat held {};
  fstat(fd, &held);
  bytes.assign(static_cast<std::size_t>(held.st_size), '\0');
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  close(fd);
  const unsigned long long appended = shared->appended.load();
  unsigned long long found = 0, torn = 0;
  for (std::size_t at = 0; got > 0 && at + kLine <= static_cast<std::size_t>(got); at += kLine) {
    const unsigned long long n = LineNumber(bytes.data() + at);
    if (bytes[at + kLine - 1] != '\n') ++torn;
    else if (n >= first && n < appended) ++found;
  }
  const unsigned long long want = appended - first;
  std::printf("probe refresh %d: %d trims, stale lengths %d, stale reads %d, refresh refused %d | appended %llu, "
              "lines lost %llu of the last %llu, torn %llu | appender exit %d\n",
              refresh, trims, stale_lengths, stale_reads, refused, appended, want > found ? want - found : 0, want, torn,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
