// The alias tests' fixture: a visit on the in-memory machine whose files
// note every operation (so a test can check the calls a change makes) and
// can make the writes to one file fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/aliases.h"
#include "door/door_test_fixture.h"
#include "platform/env.h"
#include "platform/forwarding_files.h"
#include "platform/memory/memory_env.h"
#include "platform/program.h"

namespace door::alias_test {

inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kCtrlZ = "\x1a";
inline constexpr std::string_view kAskRow = "  Would you like to use an alias (y/n): ";

// Files that note every operation, check before and after each one that the
// alias file is there once it was made, and can make the writes to one file
// fail.
class WatchedFiles : public platform::ForwardingFiles {
 public:
  explicit WatchedFiles(platform::MemoryFiles& disk) : ForwardingFiles(disk), disk_(disk) {}

  int OpenScratch(std::string_view name, platform::ScratchOpen how, std::unique_ptr<platform::File>* out) override {
    Note((how == platform::ScratchOpen::kNew ? "scratch " : "look ") + std::string(name));
    std::unique_ptr<platform::File> file;
    int status = disk_.OpenScratch(name, how, &file);
    if (status == platform::kIoOk) *out = std::make_unique<Watched>(*this, std::string(name), std::move(file));
    Check();
    return status;
  }
  int Erase(std::string_view name) override {
    Note("erase " + std::string(name));
    int status = disk_.Erase(name);
    Check();
    return status;
  }
  int Rename(std::string_view from, std::string_view to) override {
    Note("rename " + std::string(from) + " " + std::string(to));
    int status = disk_.Rename(from, to);
    Check();
    return status;
  }
  int SyncDirectory(std::string_view name) override {
    Note("syncdir " + std::string(name));
    return disk_.SyncDirectory(name);
  }

  std::vector<std::string> Log;
  std::string FailWritesTo;
  bool AliasFileWentMissing = false;

 protected:
  int OpenOnce(std::string_view name, platform::OpenMode mode, platform::FileLock lock,
               std::unique_ptr<platform::File>* out) override {
    static constexpr std::string_view kModes[] = {"read", "create", "append", "update"};
    static constexpr std::string_view kLocks[] = {"none", "shared", "exclusive"};
    Note(std::string("open ") + std::string(name) + " " + std::string(kModes[static_cast<int>(mode)]) +
         " " + std::string(kLocks[static_cast<int>(lock)]));
    std::unique_ptr<platform::File> file;
    int status = disk_.Open(name, mode, lock, &file);
    if (status == platform::kIoOk) *out = std::make_unique<Watched>(*this, std::string(name), std::move(file));
    Check();
    return status;
  }

 private:
  struct Watched : platform::ForwardingFile {
    Watched(WatchedFiles& owner, std::string name, std::unique_ptr<platform::File> file)
        : ForwardingFile(std::move(file)), owner(owner), name(std::move(name)) {}
    int Write(const void* buf, std::size_t n) override {
      owner.Note("write " + name);
      if (name == owner.FailWritesTo) return platform::kDiskWriteError;
      return inner_->Write(buf, n);
    }
    int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
      owner.Note("writeat " + name);
      if (name == owner.FailWritesTo) return platform::kDiskWriteError;
      return inner_->WriteAt(offset, buf, n);
    }
    int Truncate(std::uint64_t bytes) override {
      owner.Note("truncate " + name);
      return inner_->Truncate(bytes);
    }
    int Reserve(std::uint64_t bytes) override {
      owner.Note("reserve " + name);
      return inner_->Reserve(bytes);
    }
    int Sync() override {
      owner.Note("sync " + name);
      return inner_->Sync();
    }
    WatchedFiles& owner;
    std::string name;
  };

  void Note(std::string what) {
    Check();
    Log.push_back(std::move(what));
  }
  void Check() {
    if (disk_.Has("user.dat")) {
      seen_ = true;
    } else if (seen_) {
      AliasFileWentMissing = true;
    }
  }

  platform::MemoryFiles& disk_;
  bool seen_ = false;
};

// What a rewrite of the alias file does, in order, under the file's lock:
// the file read through for the caller's lines; the scratch file made and
// the new content streamed into it from a second read of the file, flushed
// with its directory before the alias file is changed; room set aside; the
// alias file cut, written from the scratch file and flushed; the scratch
// file erased.
inline const std::vector<std::string> kRewriteCalls = {
    "open user.dat update exclusive", "look usertemp.dat",      "open user.dat read none",
    "scratch usertemp.dat",           "open user.dat read none", "write usertemp.dat",
    "sync usertemp.dat",              "syncdir usertemp.dat",   "reserve user.dat",
    "look usertemp.dat",              "truncate user.dat",      "writeat user.dat",
    "sync user.dat",                  "erase usertemp.dat"};

class AliasTest : public testing::VisitTest {
 protected:
  void SetUp() override {
    env_.files = &files_;
    NewCall("JOHN", "SMITH");
  }
  // A new visit: the door record as the drop file leaves it.
  void NewCall(std::string_view first, std::string_view last) {
    FreshRun();
    kit::Door.Caller.FirstName = first;
    kit::Door.Caller.LastName = last;
  }
  void Type(std::string_view keys) { env_.Line().Receive(keys); }
  // Runs a step of the door, as the program would, and gives its exit code
  // (-1 when it returned).
  int Run(void (*step)()) {
    return platform::RunProgram([step] {
      step();
      platform::EndProgram(-1);
    }, {});
  }
  std::string UserDat() { return env_.disk.Get("user.dat"); }
  std::string Row(int row) { return platform::Screen().RowText(row); }
  int Attr(int column, int row) { return platform::Screen().At(column, row).Attr; }

  WatchedFiles files_{env_.disk};
};

}  // namespace door::alias_test
