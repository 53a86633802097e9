// Files in the door's directory with DOS names (see dos_names.h): the
// opens, locks, renames and scratch files the door asks of the disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

class LinuxFiles : public Files {
 public:
  int OpenScratch(std::string_view name, ScratchOpen how, std::unique_ptr<File>* out) override;
  int Erase(std::string_view name) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectory(std::string_view name) override;
  // The absolute path, with the letter case found on disk as far as the
  // directories exist.
  std::string FullName(std::string_view name) override;
  std::string MountWarning() override;

 protected:
  int OpenOnce(std::string_view name, OpenMode mode, FileLock lock,
               std::unique_ptr<File>* out) override;
};

}  // namespace platform
