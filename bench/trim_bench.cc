// Measures vorbtrim on a large message file beside the standard tools that
// do the same work: `wc -l` to count the lines and `tail -n +K` to copy the
// newest ones. Reports the processor time of each (best of a few runs), the
// ratio of vorbtrim's to the two tools' together, and vorbtrim's peak
// resident memory. Checks that vorbtrim's result is tail's, byte for byte.
// Given a second vorbtrim (an older build), runs it in the same rounds and
// shows it beside. Run on demand:
//
//   build/bench/trim_bench [path/to/vorbtrim] [messages] [keep] [path/to/older/vorbtrim]
//
// Defaults: the vorbtrim built beside it, 1000000 messages, keep 32767.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/message_file.h"

namespace {

namespace fs = std::filesystem;
using bench::WriteMessages;

constexpr int kRuns = 3;

struct Usage {
  double CpuSeconds = 0;
  long PeakKb = 0;
  int Status = 0;
};

// Runs `argv` in `dir` with stdin from /dev/null and stdout to `out` (or
// /dev/null), headless, and returns what it cost.
Usage RunChild(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& out = {}) {
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int sink = out.empty() ? open("/dev/null", O_WRONLY) : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || sink < 0) _exit(127);
    dup2(in, 0);
    dup2(sink, 1);
    setenv("DOOR_LOCAL", "none", 1);
    bench::ExecArgv(argv);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("wait4");
    std::exit(1);
  }
  Usage result;
  result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.PeakKb = usage.ru_maxrss;
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

Usage Best(const std::vector<Usage>& runs) {
  Usage best = runs.front();
  for (const auto& run : runs) {
    if (run.CpuSeconds < best.CpuSeconds) best.CpuSeconds = run.CpuSeconds;
    best.PeakKb = std::max(best.PeakKb, run.PeakKb);
    if (run.Status != 0) best.Status = run.Status;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string vorbtrim = fs::absolute(argc > 1 ? argv[1] : VORBTRIM_PATH).string();
  const long messages = argc > 2 ? std::atol(argv[2]) : 1000000;
  // vorbtrim keeps at most 32767 messages.
  const long kept = argc > 3 ? std::atol(argv[3]) : std::min(messages / 2, 32767L);
  const std::string before = argc > 4 ? fs::absolute(argv[4]).string() : std::string();
  if (messages <= 0 || kept < 0 || kept > 32767) {
    std::fprintf(stderr, "usage: trim_bench [vorbtrim] [messages > 0] [keep 0..32767]\n");
    return 2;
  }

  char pattern[] = "/tmp/trim_bench.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path original = dir / "original.dat", file = dir / "vorbos.dat";
  WriteMessages(original, messages);
  const auto bytes = fs::file_size(original);
  std::printf("%ld messages, %.1f MB; keeping the last %ld\n", messages, static_cast<double>(bytes) / 1e6, kept);

  // tail -n +K starts at line K: the first line of the first kept message.
  const long from_line = 4 * std::max(0L, messages - kept) + 1;
  std::vector<Usage> wc, tail, trim, older;
  bool same = true;
  for (int run = 0; run < kRuns; ++run) {
    wc.push_back(RunChild({"wc", "-l", "original.dat"}, dir));
    tail.push_back(RunChild({"tail", "-n", "+" + std::to_string(from_line), "original.dat"}, dir, dir / "tail.dat"));
    if (!before.empty()) {
      fs::copy_file(original, file, fs::copy_options::overwrite_existing);
      older.push_back(RunChild({before, std::to_string(kept)}, dir));
    }
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    trim.push_back(RunChild({vorbtrim, std::to_string(kept)}, dir));
    same = same && SameFile(file, dir / "tail.dat");
  }
  const Usage w = Best(wc), t = Best(tail), v = Best(trim);
  const double tools = w.CpuSeconds + t.CpuSeconds;

  std::printf("%-22s %8s %10s\n", "", "cpu s", "peak MB");
  std::printf("%-22s %8.3f %10.1f\n", "wc -l", w.CpuSeconds, static_cast<double>(w.PeakKb) / 1024);
  std::printf("%-22s %8.3f %10.1f\n", "tail -n +K", t.CpuSeconds, static_cast<double>(t.PeakKb) / 1024);
  std::printf("%-22s %8.3f %10.1f\n", "vorbtrim", v.CpuSeconds, static_cast<double>(v.PeakKb) / 1024);
  int older_status = 0;
  if (!older.empty()) {
    const Usage o = Best(older);
    older_status = o.Status;
    std::printf("%-22s %8.3f %10.1f\n", "vorbtrim before", o.CpuSeconds, static_cast<double>(o.PeakKb) / 1024);
    std::printf("vorbtrim before / (wc + tail): %.2f; exit code %d\n", tools > 0 ? o.CpuSeconds / tools : 0.0, o.Status);
  }
  std::printf("vorbtrim / (wc + tail): %.2f (goal: at most 0.5)\n", tools > 0 ? v.CpuSeconds / tools : 0.0);
  std::printf("vorbtrim peak memory: %.1f MB (goal: at most 8)\n", static_cast<double>(v.PeakKb) / 1024);
  std::printf("result same as tail's: %s; exit codes: wc %d, tail %d, vorbtrim %d\n", same ? "yes" : "NO", w.Status,
              t.Status, v.Status);
  fs::remove_all(dir);
  return same && w.Status == 0 && t.Status == 0 && v.Status == 0 && older_status == 0 ? 0 : 1;
}
