// Files put in place only when whole: the temporaries beside them, the
// leftovers of writers that are gone, and the one step that puts a finished
// file in place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "record_io/units_detail.hpp"

namespace record_io::detail {

namespace fs = std::filesystem;

// Puts the finished temporary `temp` in place of `place` in one step that
// never replaces anything but a regular file: onto a name where nothing is,
// a rename that refuses to replace; onto a file, an exchange of the two
// names, undone when what came out is not a regular file. "" when done.
std::string put_in_place(const std::string& temp, const std::string& place, int& err) {
  for (int tries = 0; tries < 8; ++tries) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat st {};
      const bool looked = ::lstat(temp.c_str(), &st) == 0;
      if (looked && S_ISREG(st.st_mode)) {
        ::unlink(temp.c_str());
        return {};
      }
      // Back under its own name, untouched.
      const int e = looked ? 0 : errno;
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) != 0) {
        err = errno;
        return "cannot give " + in_quotes(place) + " back its file: " + os_reason(err);
      }
      err = e != 0 ? e : io_error;
      return in_quotes(place) + " is " + (looked ? kind_refusal(st) : os_reason(e));
    }
    if (errno == ENOENT) {
      // Nothing there at the look: whatever comes meanwhile is not replaced.
      if (between_look_and_open()) between_look_and_open()(place);
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0) return {};
      if (errno == EEXIST) continue;  // made meanwhile: exchanged, then looked at
    }
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without either: looked at, then renamed over (the one
    // window that stays).
    struct stat st {};
    if (::lstat(place.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      err = io_error;
      return in_quotes(place) + " is " + kind_refusal(st);
    }
    if (std::rename(temp.c_str(), place.c_str()) == 0) return {};
    break;
  }
  err = errno != 0 ? errno : io_error;
  return os_reason(err);
}

// The start of a temporary's name, "<name>.part-", before "<pid>-XXXXXX".
// A temporary fits wherever its file fits: a name too long to take the
// suffix (a pid of up to 10 digits) is cut to leave it room.
std::string temp_prefix(const fs::path& target) {
  constexpr std::size_t name_max = NAME_MAX;
  constexpr std::size_t suffix = std::string_view(".part-").size() + 10 + 1 + 6;
  std::string name = target.filename().string();
  if (name.size() + suffix > name_max) name.resize(name_max - suffix);
  return name + ".part-";
}

// "<folder>/<prefix><pid>-XXXXXX", for mkstemp.
std::string temp_template(const fs::path& target) {
  const std::string name = temp_prefix(target) + std::to_string(::getpid()) + "-XXXXXX";
  return target.has_parent_path() ? (target.parent_path() / name).string() : name;
}

// The pid in "<pid>-XXXXXX", the rest of a temporary's name as the writer
// makes it (a pid without leading zeros, then the six letters and digits
// mkstemp puts in place of the X's); 0 when it is not one.
pid_t writer_of(std::string_view rest) {
  constexpr std::size_t suffix = 6;
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() != dash + 1 + suffix) return 0;
  if (rest[0] == '0') return 0;
  pid_t pid = 0;
  for (char ch : rest.substr(0, dash)) {
    if (ch < '0' || ch > '9') return 0;
    pid = pid * 10 + (ch - '0');
  }
  for (char ch : rest.substr(dash + 1))
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return 0;
  return pid;
}

// Temporaries of atomic writers of `target` that ended without finishing:
// named as a writer names them after a process that no longer runs, regular
// files of this user (a shared folder holds other users' files of that
// shape), and locked by none (a writer holds a lock on its temporary, which
// a process in another pid namespace shows where its pid cannot). What is
// tested is the file opened, and only that file goes.
void remove_leftovers(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const pid_t pid = writer_of(std::string_view(name).substr(prefix.size()));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    // Non-blocking: a FIFO of that name must not hold the open up.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat now {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(it->path().c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

}  // namespace record_io::detail
