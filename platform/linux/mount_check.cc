#include "platform/linux/mount_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>

namespace platform {
namespace {

// mountinfo writes a space, tab, newline and backslash in a path as \ and
// three octal digits.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Above(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  return path.starts_with(mount_point) && (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool FindMount(std::string_view mountinfo, unsigned major, unsigned minor, std::string_view path,
               MountEntry* mount) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  bool found = false;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options;
    if (!(fields >> id >> parent >> dev >> root >> point >> options) || dev != device) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (field != "-" || !(fields >> type >> source)) continue;
    point = Unescape(point);
    if (!Above(point, path) || (found && point.size() < mount->MountPoint.size())) continue;
    *mount = MountEntry{.MountPoint = point, .FsType = type, .Source = Unescape(source)};
    found = true;
  }
  return found;
}

std::string FsTypeOf(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, field;
    if (!(fields >> id >> parent >> dev) || dev != device) continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field == "-" && fields >> type) return type;
  }
  return {};
}

bool CachesAnswerStale(dev_t device) {
  // Only where the probes showed it is needed, and safe: on CephFS through
  // ceph-fuse, coherent at its defaults, the refresh under a lock could
  // leave an append of the other client waiting for good.
  static std::map<dev_t, bool> known;
  if (auto it = known.find(device); it != known.end()) return it->second;
  const bool stale = FsTypeOf(ReadSmallFile("/proc/self/mountinfo"), major(device), minor(device)) == "fuse.glusterfs";
  known[device] = stale;
  return stale;
}

std::string StaleCacheWarning(const MountEntry& mount, const std::vector<std::string>& types) {
  if (mount.FsType != "fuse.glusterfs") return {};
  // Seen on GlusterFS 10: md-cache answers a file's length from its cache
  // for up to a second after another client changed it, even to a forced
  // statx; quick-read answers reads of a small file from its own copy.
  struct Known {
    std::string_view Type, Option;
  };
  constexpr Known kKnown[] = {{"performance/md-cache", "performance.stat-prefetch"},
                              {"performance/quick-read", "performance.quick-read"}};
  std::string caches, settings;
  for (const auto& known : kKnown) {
    bool on = false;
    for (const auto& type : types) on = on || type == known.Type;
    if (!on) continue;
    caches += (caches.empty() ? "" : ", ") + std::string(known.Type);
    settings += (settings.empty() ? "" : " and ") + std::string(known.Option) + " off";
  }
  if (caches.empty()) return {};
  const std::size_t slash = mount.Source.rfind('/');
  const std::string volume = slash == std::string::npos ? mount.Source : mount.Source.substr(slash + 1);
  return "the door directory is on GlusterFS (" + mount.Source + " on " + mount.MountPoint +
         "), whose client caches may answer a file's length and content from before another host changed it (" +
         caches + "); the door and vorbtrim ask the server past them under their locks, but for nodes on several "
         "hosts set " + settings + " (gluster volume set " + volume + " ...)";
}

std::string CurrentDirectoryMountWarning() {
  char cwd[PATH_MAX];
  struct stat here {};
  if (!getcwd(cwd, sizeof cwd) || stat(cwd, &here) != 0) return {};
  MountEntry mount;
  if (!FindMount(ReadSmallFile("/proc/self/mountinfo"), major(here.st_dev), minor(here.st_dev), cwd, &mount)) {
    return {};
  }
  if (mount.FsType != "fuse.glusterfs") return {};
  // The client lists its translators, one directory each with a "type" file.
  std::vector<std::string> types;
  const std::string graph = mount.MountPoint + "/.meta/graphs/active";
  if (DIR* dir = opendir(graph.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string type = ReadSmallFile(graph + "/" + name + "/type");
      while (!type.empty() && (type.back() == '\n' || type.back() == '\r')) type.pop_back();
      if (!type.empty()) types.push_back(type);
    }
    closedir(dir);
  }
  return StaleCacheWarning(mount, types);
}

}  // namespace platform
