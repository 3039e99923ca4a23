// The one open of every file read or written: only a regular file, looked at
// through a descriptor that opens nothing and opened through it, or a new
// name made exclusively; what a path is when it is no regular file; copies.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "record_io/input_guard.hpp"
#include "record_io/units.hpp"
#include "record_io/units_detail.hpp"

namespace record_io {
namespace detail {

namespace fs = std::filesystem;

// What a file of that kind is, in the words of every refusal of one.
std::string not_regular(fs::file_type type) {
  const char* kind = "of unknown kind";
  switch (type) {
    case fs::file_type::directory:
      kind = "a directory";
      break;
    case fs::file_type::fifo:
      kind = "a FIFO";
      break;
    case fs::file_type::socket:
      kind = "a socket";
      break;
    case fs::file_type::character:
      kind = "a character device";
      break;
    case fs::file_type::block:
      kind = "a block device";
      break;
    case fs::file_type::symlink:
      kind = "a symbolic link";
      break;
    default:
      break;
  }
  return std::string("not a regular file (") + kind + ")";
}

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  return fs::file_type::unknown;
}

// Why the file `path` names (links followed) takes no records: "" when it is
// a regular file the run has not read, or when nothing is there (the open
// makes it or says why not). A FIFO or a device would hold the open up or
// swallow the records, and a write in place or a rename would destroy it.
std::string write_refusal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return input_refusal(st);
  // A folder as the system says it, as a plain open would.
  if (S_ISDIR(st.st_mode)) return os_reason(EISDIR);
  return not_regular(type_of(st.st_mode));
}

// The file `p` names once symbolic links are followed; a link to nothing
// names the file an open would create. Empty for a loop of links.
fs::path link_target(const fs::path& p) {
  fs::path cur = p;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(cur, ec))) return cur;
    const fs::path to = fs::read_symlink(cur, ec);
    if (ec) return cur;
    cur = to.is_absolute() ? to : cur.parent_path() / to;
  }
  return {};
}

// Why no new file is made at the end of the link `path` when that end holds
// nothing: "" when `path` is no link, or its end is a new name in the
// folder `path` itself lies in. Made anywhere else, a result would land out
// of the folder it belongs to; into a folder that does not exist it cannot
// be made at all.
std::string new_link_end_refusal(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return {};
  const fs::path end = link_target(path);
  if (end.empty()) return os_reason(ELOOP);
  const fs::path end_folder = fs::absolute(end, ec).parent_path();
  if (!fs::is_directory(end_folder, ec))
    return "it leads to " + in_quotes(end.string()) + ", in a folder that does not exist";
  const fs::path folder = fs::absolute(fs::path(path), ec).parent_path();
  if (fs::equivalent(folder, end_folder, ec)) return {};
  return "it leads to nothing, at " + in_quotes(end.string()) +
         " out of its own folder, and a file is written only onto a regular file or made as a new name in its folder";
}

// `path` in quotes, with the end of its chain of links when it is one: the
// file a refusal is about.
std::string named(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return in_quotes(path);
  const fs::path to = link_target(path);
  if (!to.empty()) return in_quotes(path) + " (a symbolic link to " + in_quotes(to.string()) + ")";
  // A loop has no end: the link names where it leads.
  const fs::path next = fs::read_symlink(path, ec);
  return in_quotes(path) + " (a symbolic link to " + in_quotes(next.string()) + ", in a loop of links)";
}

// Called between the look at a name and its open: a test puts another file
// under the name there.
std::function<void(const std::string&)>& between_look_and_open() {
  static std::function<void(const std::string&)> f;
  return f;
}

// Set by a test: the open through the look's descriptor is taken as failing
// for want of /proc, so that the open by name stands in.
bool& without_proc() {
  static bool off = false;
  return off;
}

// Why the file open on `fd` takes no reads or records: "" for a regular file.
std::string kind_refusal(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return os_reason(EISDIR);
  return not_regular(type_of(st.st_mode));
}

// Why the regular file `st` is not written in place by the run: an input,
// or a file that other names lead to as well (a hard link put under a result
// name, in a new run directory too), which the write would change under
// each of them. A file replaced whole (atomic_replace) leaves its other
// names as they were.
std::string write_in_place_refusal(const struct stat& st) {
  if (std::string r = input_refusal(st); !r.empty()) return r;
  if (detail::guarding_inputs() && st.st_nlink > 1)
    return "it has " + std::to_string(st.st_nlink) +
           " names (hard links), and a write of the run would change it under every one of them";
  return {};
}

// What the one open refuses of the file its look saw: "" when it opens it.
std::string look_refusal(const struct stat& st, int access) {
  if (std::string r = kind_refusal(st); !r.empty()) return r;
  return access == O_RDONLY ? std::string() : write_in_place_refusal(st);
}

std::string open_refusal(const std::string& path, const std::string& reason) {
  return "cannot open " + named(path) + ": " + reason;
}

// The one open of every file read or written here. The name is looked at
// through a descriptor that opens nothing (O_PATH: no FIFO waits, no
// device acts), and the file that look saw is then opened through that
// descriptor, not through the name: what is put under the name between the
// two is never opened. A new name is made exclusively (O_EXCL), so that a
// file put there meanwhile is looked at again, not opened. Only a regular
// file, or a new name when `create`. The descriptor (blocking), or -1 with
// `why` and `err` set.
int open_regular(const std::string& path, int access, bool create, std::string& why, int& err) {
  const auto refuse = [&](int e, const std::string& reason) {
    err = e;
    why = open_refusal(path, reason);
    return -1;
  };
  if (std::string r = nul_byte_refusal(path); !r.empty()) {
    err = EINVAL;
    why = "cannot open " + in_quotes(nul_bytes_shown(path)) + ": " + r;
    return -1;
  }
  // A name linked to the file after the look is seen on the file opened.
  const auto opened = [&](int fd) {
    struct stat now {};
    if (access == O_RDONLY || ::fstat(fd, &now) != 0) return fd;
    if (std::string r = write_in_place_refusal(now); !r.empty()) {
      ::close(fd);
      return refuse(io_error, r);
    }
    return fd;
  };
  for (int tries = 0; tries < 8; ++tries) {
    const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0 && errno == ENOENT && create) {
      // Nothing there, or a link to nothing: the file is made where the
      // links end, and only if nothing stands there by then.
      const fs::path end = link_target(path);
      if (end.empty()) return refuse(ELOOP, os_reason(ELOOP));
      if (std::string r = new_link_end_refusal(path); !r.empty()) return refuse(io_error, r);
      if (between_look_and_open()) between_look_and_open()(path);
      const int fd = ::open(end.c_str(), access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) return fd;
      if (errno == EEXIST) continue;  // made meanwhile: looked at again
      return refuse(errno, os_reason(errno));
    }
    if (at < 0) {
      const int e = errno;
      const std::string r = write_refusal(path);
      return refuse(e, r.empty() ? os_reason(e) : r);
    }
    struct stat st {};
    if (::fstat(at, &st) != 0) {
      const int e = errno;
      ::close(at);
      return refuse(e, os_reason(e));
    }
    if (std::string r = look_refusal(st, access); !r.empty()) {
      ::close(at);
      return refuse(io_error, r);
    }
    if (between_look_and_open()) between_look_and_open()(path);
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    int fd = without_proc() ? -1 : ::open(self.c_str(), access | O_NOCTTY | O_CLOEXEC);
    const int e0 = without_proc() ? ENOENT : errno;
    ::close(at);
    if (fd < 0 && (e0 == ENOENT || e0 == ENOTDIR || e0 == EMFILE || e0 == ENFILE)) {
      // No /proc, or no second descriptor: opened by its name without
      // waiting, and kept only when it is the file looked at.
      fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return refuse(errno, os_reason(errno));
      struct stat now {};
      if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        ::close(fd);
        continue;
      }
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
      return opened(fd);
    }
    if (fd < 0) return refuse(e0, os_reason(e0));
    return opened(fd);
  }
  return refuse(io_error, "the name changed while it was opened");
}

// A new file made under `path` itself, where nothing stands, not even a link
// (a link to nothing is not followed): what another put there is never
// written.
int open_new(const std::string& path, int access, std::string& why, int& err) {
  if (std::string r = nul_byte_refusal(path); !r.empty()) {
    err = EINVAL;
    why = "cannot open " + in_quotes(nul_bytes_shown(path)) + ": " + r;
    return -1;
  }
  const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  err = errno;
  std::string r = err == EEXIST ? write_refusal(path) : std::string();
  if (r.empty() && err == EEXIST) r = "something stands there already, and this file is made only as a new one";
  why = "cannot open " + named(path) + ": " + (r.empty() ? os_reason(err) : r);
  return -1;
}

int open_to_write(const std::string& path, bool read_too, std::string& why, int& err) {
  return open_regular(path, read_too ? O_RDWR : O_WRONLY, true, why, err);
}

}  // namespace detail

using namespace detail;
namespace fs = std::filesystem;

int open_for_writing(const std::string& path) {
  std::string why;
  int e = 0;
  const int fd = open_to_write(path, false, why, e);
  if (fd < 0) fail(e, why);
  return fd;
}

std::string output_file_refusal(const std::string& path) {
  if (std::string r = nul_byte_refusal(path); !r.empty()) return "cannot open " + in_quotes(nul_bytes_shown(path)) + ": " + r;
  // The open's own look, and no open after it.
  const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (at < 0) {
    const int e = errno;
    // Nothing there, or a link to nothing: made where the links end, when
    // that is in the link's own folder.
    if (e == ENOENT) {
      if (link_target(path).empty()) return open_refusal(path, os_reason(ELOOP));
      const std::string r = new_link_end_refusal(path);
      return r.empty() ? r : open_refusal(path, r);
    }
    const std::string r = write_refusal(path);
    return open_refusal(path, r.empty() ? os_reason(e) : r);
  }
  struct stat st {};
  const int e = ::fstat(at, &st) != 0 ? errno : 0;
  ::close(at);
  if (e != 0) return open_refusal(path, os_reason(e));
  const std::string r = look_refusal(st, O_WRONLY);
  return r.empty() ? r : open_refusal(path, r);
}

int open_for_reading(const std::string& path) {
  std::string why;
  int e = 0;
  const int fd = open_regular(path, O_RDONLY, false, why, e);
  if (fd < 0) fail(e, why);
  if (fd >= 0) note_input(fd, path);
  return fd;
}

int copy_file(const std::string& from, const std::string& to, bool as_new) {
  std::string why;
  int e = 0;
  const int in = open_regular(from, O_RDONLY, false, why, e);
  if (in < 0) return fail(e, why);
  note_input(in, from);
  const int out = as_new ? open_new(to, O_WRONLY, why, e) : open_to_write(to, false, why, e);
  if (out < 0) {
    ::close(in);
    return fail(e, why);
  }
  // A link under the copy's name back to the source: cutting the target
  // would empty the source before it is read.
  struct stat ist {};
  struct stat ost {};
  if (::fstat(in, &ist) == 0 && ::fstat(out, &ost) == 0 && ost.st_dev == ist.st_dev && ost.st_ino == ist.st_ino) {
    ::close(in);
    ::close(out);
    return fail(io_error, "cannot copy " + in_quotes(from) + " onto " + named(to) + ": it is the file copied");
  }
  std::vector<char> buf(std::size_t{1} << 16);
  const auto failed = [&](int err, const std::string& what) {
    ::close(in);
    ::close(out);
    return fail(err != 0 ? err : io_error, what + ": " + os_reason(err));
  };
  if (::ftruncate(out, 0) != 0) return failed(errno, "cannot write to " + in_quotes(to));
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno, "cannot read " + in_quotes(from));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return failed(w < 0 ? errno : ENOSPC, "cannot write to " + in_quotes(to));
      done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) {
    const int err = errno;
    return fail(err, "cannot write to " + in_quotes(to) + ": " + os_reason(err));
  }
  return 0;
}

void set_between_look_and_open(std::function<void(const std::string&)> f) { between_look_and_open() = std::move(f); }

void set_open_without_proc(bool on) { without_proc() = on; }

std::string nul_bytes_shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\0') shown += "<NUL>";
    else shown += c;
  }
  return shown;
}

std::string nul_byte_refusal(std::string_view name) {
  if (name.find('\0') == std::string_view::npos) return {};
  return "the name holds a NUL byte (shown as <NUL>), where the system would end it";
}

std::string input_file_refusal(const std::string& path, std::string_view missing) {
  if (std::string r = nul_byte_refusal(path); !r.empty()) return r;
  const fs::path p(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) {
    // Said apart: the name is there, it leads nowhere. The name told is
    // the last one of the chain of links, the one where nothing is.
    std::error_code lec;
    fs::path at = p;
    bool link = false;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(at, lec)); ++hop) {
      const fs::path to = fs::read_symlink(at, lec);
      if (lec) break;
      link = true;
      at = to.is_absolute() ? to : at.parent_path() / to;
    }
    if (link) return "a symbolic link to \"" + at.string() + "\", a name that does not exist";
    return std::string(missing);
  }
  if (ec) return ec.message();
  if (st.type() == fs::file_type::regular) return {};
  return not_regular(st.type());
}

}  // namespace record_io
