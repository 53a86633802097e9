// Wrappers that pass every call through to another File or Files.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/env.h"

namespace platform {

// Bases for wrappers around another File or Files (a test's watch on the
// disk, a sum of what is read): every call goes through to the inner one
// unless the wrapper overrides it.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  int Read(void* buf, std::size_t max, std::size_t* got) override { return inner_->Read(buf, max, got); }
  int ReadAt(std::uint64_t offset, void* buf, std::size_t max, std::size_t* got) override {
    return inner_->ReadAt(offset, buf, max, got);
  }
  int Write(const void* buf, std::size_t n) override { return inner_->Write(buf, n); }
  int Length(std::uint64_t* bytes) override { return inner_->Length(bytes); }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    return inner_->WriteAt(offset, buf, n);
  }
  int Truncate(std::uint64_t bytes) override { return inner_->Truncate(bytes); }
  int Reserve(std::uint64_t bytes) override { return inner_->Reserve(bytes); }
  int Sync() override { return inner_->Sync(); }
  void Unlock() override { inner_->Unlock(); }

 protected:
  std::unique_ptr<File> inner_;
};

class ForwardingFiles : public Files {
 public:
  explicit ForwardingFiles(Files& inner) : inner_(inner) {}
  int OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) override {
    return inner_.OpenScratch(name, how, out);
  }
  int Erase(std::string_view name) override { return inner_.Erase(name); }
  int Rename(std::string_view from, std::string_view to) override { return inner_.Rename(from, to); }
  int SyncDirectory(std::string_view name) override { return inner_.SyncDirectory(name); }

 protected:
  int OpenOnce(std::string_view name, OpenMode mode, FileLock lock, std::unique_ptr<File>* out) override {
    return OpeningOwn() ? inner_.OpenOwn(name, mode, lock, out) : inner_.Open(name, mode, lock, out);
  }
  Files& inner_;
};

}  // namespace platform
