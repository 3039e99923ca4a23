// The unit table. Units 5 and 6 are C stdio's stdin and stdout, so that
// records written here interleave with printf output. Sequential files
// end after the last record written, as Fortran sequential files do.
// Not thread-safe: the table is process-wide and used from one thread.

#include "record_io/units.hpp"

#include "record_io/input_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace record_io {
namespace {

namespace fs = std::filesystem;
using detail::input_refusal;
using detail::note_input;

constexpr int io_error = 1;  // iostat of failures that carry no errno

enum class last_op { none, read, write };

struct unit_state {
  std::FILE* fp = nullptr;
  std::string path;
  std::string temp_path;   // atomic_replace: where the records go until the close
  std::string place_path;  // atomic_replace: the file the close replaces (links followed)
  bool temp_dropped = false;  // the temporary file is removed: the file cannot be completed
  file_form form = file_form::formatted;
  bool can_read = true;
  bool can_write = true;
  bool scratch = false;
  bool standard = false;  // units 5 and 6: never closed
  bool result = false;    // a result file: its failures go to the handler
  long records = 0;       // records read or written since open or rewind
  long long pos = 0;      // byte offset of the next record
  long long size = 0;     // bytes in the file, as far as reads may go
  last_op last = last_op::none;
  char* line = nullptr;   // getline buffer
  std::size_t line_cap = 0;
  int failure = 0;        // iostat of the first write that failed, kept to the close
  std::string failure_text;
  std::function<void(std::span<const char>)> read_tap;
};

struct unit_table {
  std::map<int, unit_state> units;
  std::set<int> default_file_units;
  std::map<int, std::pair<int, std::string>> default_file_failures;  // iostat and text
  std::string error;
  io_failure_handler on_failure = nullptr;
  bool in_handler = false;
  std::string last_output;

  unit_table() {
    unit_state in;
    in.fp = stdin;
    in.path = "stdin";
    in.can_write = false;
    in.standard = true;
    units.emplace(stdin_unit, in);
    unit_state out;
    out.fp = stdout;
    out.path = "stdout";
    out.can_read = false;
    out.standard = true;
    units.emplace(stdout_unit, out);
  }
  // Files still open at exit are closed as close_unit would close them,
  // except that a file written under a temporary name was never completed:
  // it is removed, and the file under its name stays as it was.
  ~unit_table() {
    for (auto& [n, u] : units) {
      if (!u.standard && u.fp != nullptr) {
        if (u.last == last_op::write && std::fflush(u.fp) == 0 && u.temp_path.empty()) cut_at(u.fp, u.pos);
        std::fclose(u.fp);
        drop_temp(u);
      }
      std::free(u.line);
    }
  }

  // An atomic file that will not be completed: its temporary goes at once,
  // so that nothing is left behind whatever ends the process next.
  static void drop_temp(unit_state& u) {
    if (u.temp_path.empty() || u.temp_dropped) return;
    ::unlink(u.temp_path.c_str());
    u.temp_dropped = true;
  }

  // Ends a regular file at `pos` (a device such as /dev/null has no end to cut).
  static int cut_at(std::FILE* fp, long long pos) {
    struct stat st {};
    const int fd = ::fileno(fp);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return ::ftruncate(fd, static_cast<off_t>(pos));
  }
};

unit_table& table() {
  static unit_table t;
  return t;
}

int fail(int code, std::string text) {
  table().error = std::move(text);
  return code;
}

std::string in_quotes(const std::string& path) { return "\"" + path + "\""; }

std::string os_reason(int err) { return std::generic_category().message(err); }

unit_state* find(int unit) {
  auto& units = table().units;
  const auto it = units.find(unit);
  return it == units.end() ? nullptr : &it->second;
}

std::string unit_name(int unit, const unit_state& u) {
  return "unit " + std::to_string(unit) + " (" + in_quotes(u.path) + ")";
}

// Hands a failure to the program's handler, unless it is running already.
void notify(const std::string& text) {
  auto& t = table();
  if (t.on_failure == nullptr || t.in_handler) return;
  t.in_handler = true;
  t.on_failure(text);
  t.in_handler = false;
  t.error = text;
}

// A failure of the system on a file the unit writes: kept for the close and,
// the first time, handed to the program's handler when the file is a result.
// An atomic file is then lost: its temporary is removed before the handler,
// which may end the process.
int io_fail(unit_state& u, int err, std::string text) {
  const int code = err != 0 ? err : io_error;
  fail(code, text);
  if (u.standard || u.failure != 0) return code;
  u.failure = code;
  u.failure_text = text;
  unit_table::drop_temp(u);
  // `u` may be gone when the handler returns (it may close units).
  if (u.result) notify(text);
  return code;
}

// An open the system refuses: a result file to be written is a result lost,
// handed to the handler as a failed write is; any other file is its opener's.
int open_fail(bool result, int err, std::string text) {
  const int code = err != 0 ? err : io_error;
  fail(code, text);
  if (result) notify(text);
  return code;
}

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
    why = "cannot open " + named(path) + ": " + reason;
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
    if (std::string r = kind_refusal(st); !r.empty()) {
      ::close(at);
      return refuse(io_error, r);
    }
    if (std::string r = access == O_RDONLY ? std::string() : write_in_place_refusal(st); !r.empty()) {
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

// C stdio needs a positioning call between a read and a write.
void switch_to(unit_state& u, last_op op) {
  if (u.last != last_op::none && u.last != op && !u.standard) std::fseek(u.fp, 0, SEEK_CUR);
  u.last = op;
}

// After writes the file ends at the current position.
int settle_end(int unit, unit_state& u) {
  if (u.last != last_op::write || u.standard) return 0;
  if (std::fflush(u.fp) != 0) {
    const int e = errno;
    return io_fail(u, e, "cannot write to " + unit_name(unit, u) + ": " + os_reason(e));
  }
  if (unit_table::cut_at(u.fp, u.pos) != 0) {
    const int e = errno;
    return io_fail(u, e, unit_name(unit, u) + ": cannot cut the file after the last record: " + os_reason(e));
  }
  u.size = u.pos;
  return 0;
}

unit_state* usable(int unit, file_form form, bool write) {
  unit_state* u = find(unit);
  if (u == nullptr) {
    fail(io_error, "unit " + std::to_string(unit) + " is not open");
    return nullptr;
  }
  if (u->form != form) {
    fail(io_error, unit_name(unit, *u) + " is open for " +
                       (u->form == file_form::formatted ? "formatted" : "unformatted") + " records");
    return nullptr;
  }
  if (write ? !u->can_write : !u->can_read) {
    fail(io_error, unit_name(unit, *u) + " is not open for " + (write ? "writing" : "reading"));
    return nullptr;
  }
  return u;
}

}  // namespace

int unit_open_on(const std::string& path) {
  std::error_code ec;
  for (const auto& [n, u] : table().units)
    if (!u.standard && !u.scratch && fs::equivalent(path, u.path, ec)) return n;
  return 0;
}

int open_unit(int unit, const std::string& path, const open_options& opts) {
  auto& t = table();
  if (unit < 0) return fail(io_error, "cannot open " + in_quotes(path) + ": bad unit number " + std::to_string(unit));
  if (unit == stdin_unit || unit == stdout_unit)
    return fail(io_error, "cannot open " + in_quotes(path) + " on unit " + std::to_string(unit) +
                              ": it is standard " + (unit == stdin_unit ? "input" : "output"));
  const bool scratch = opts.status == file_status::scratch;
  std::error_code ec;
  const bool exists = !scratch && fs::exists(path, ec);
  if (unit_state* u = find(unit)) {
    // Opening the file that is already open there changes nothing.
    if (!scratch && !u->scratch && exists && fs::equivalent(path, u->path, ec)) return 0;
    return fail(io_error, "cannot open " + in_quotes(path) + " on unit " + std::to_string(unit) +
                              ": the unit is already open on " + in_quotes(u->path));
  }
  if (!scratch) {
    if (path.empty()) return fail(io_error, "cannot open a file without a name on unit " + std::to_string(unit));
    if (exists) {
      if (const int n = unit_open_on(path); n != 0)
        return fail(io_error, "cannot open " + in_quotes(path) + " on unit " + std::to_string(unit) +
                                  ": it is already open on unit " + std::to_string(n));
      if (fs::is_directory(path, ec))
        return open_fail(opts.result && opts.action != file_action::read, EISDIR,
                         "cannot open " + in_quotes(path) + ": " + os_reason(EISDIR));
    }
    // A name the system cannot look at (too long, in a loop of links) is said
    // so, not taken for one where nothing is.
    if (opts.status == file_status::old && !exists)
      return ec ? fail(ec.value(), "cannot open " + in_quotes(path) + ": " + ec.message())
                : fail(ENOENT, "cannot open " + in_quotes(path) + ": " + os_reason(ENOENT));
    if (opts.status == file_status::new_file && exists && opts.action == file_action::read)
      return fail(EEXIST, "cannot open " + in_quotes(path) + ": " + os_reason(EEXIST));
  }

  unit_state u;
  u.form = opts.form;
  u.can_read = opts.action != file_action::write;
  u.can_write = opts.action != file_action::read;
  u.scratch = scratch;
  u.path = path;
  u.result = opts.result && u.can_write && !scratch;
  const bool report = u.result;
  bool truncate = opts.status == file_status::replace || opts.status == file_status::new_file;
  if (scratch) {
    u.fp = std::tmpfile();
    u.path = path.empty() ? "scratch" : path;
    if (u.fp == nullptr) {
      const int e = errno;
      return open_fail(report, e, "cannot open a scratch file on unit " + std::to_string(unit) + ": " + os_reason(e));
    }
  } else if (opts.atomic_replace) {
    const fs::path target = link_target(path);
    if (target.empty()) return open_fail(report, ELOOP, "cannot open " + in_quotes(path) + ": " + os_reason(ELOOP));
    // Never renamed over: a FIFO or a device stays what it is.
    if (const std::string r = write_refusal(target.string()); !r.empty())
      return open_fail(report, io_error, "cannot open " + named(path) + ": " + r);
    remove_leftovers(target);
    u.place_path = target.string();
    u.temp_path = temp_template(target);
    const int fd = ::mkstemp(u.temp_path.data());
    if (fd >= 0) {
      // Shows a live writer to a cleaner that cannot see its pid.
      static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
      // mkstemp makes the file private; the file in place gets the usual mode.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      static_cast<void>(::fchmod(fd, 0666 & ~mask));
      u.fp = ::fdopen(fd, u.can_read ? "w+b" : "wb");
      if (u.fp == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(u.temp_path.c_str());
        return open_fail(report, e, "cannot open " + in_quotes(u.temp_path) + ": " + os_reason(e));
      }
    } else {
      const int e = errno;
      if ((e != EACCES && e != EPERM) || opts.keep_old)
        return open_fail(report, e, "cannot open a temporary file for " + in_quotes(path) + ": " + os_reason(e));
      // A folder that takes no new file may hold a file we may write: it is
      // written in place, as a plain open would, and the old contents go.
      u.temp_path.clear();
      u.place_path.clear();
      truncate = true;
    }
  }
  if (u.fp == nullptr) {
    int fd = -1;
    if (u.can_write || !exists || truncate) {
      std::string why;
      int e = 0;
      fd = opts.status == file_status::new_file && u.can_write
               ? open_new(path, O_RDWR, why, e)
               : open_to_write(path, u.can_write, why, e);
      // A name taken is the check the opener asked for, no result lost.
      if (fd < 0) return opts.status == file_status::new_file && e == EEXIST ? fail(e, why) : open_fail(report, e, why);
      if (truncate && ::ftruncate(fd, 0) != 0) {
        e = errno;
        ::close(fd);
        return open_fail(report, e, "cannot open " + in_quotes(path) + ": " + os_reason(e));
      }
      if (!u.can_write) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0 && opts.regular_only) {
      std::string why;
      int e = 0;
      fd = open_regular(path, O_RDONLY, false, why, e);
      if (fd < 0) return open_fail(report, e, why);
    }
    if (fd < 0) {
      // Nor does a reader wait for the writer of a FIFO (a pipe handed over
      // by name is read as it comes).
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        return open_fail(report, e, "cannot open " + in_quotes(path) + ": " + os_reason(e));
      }
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    }
    // Whichever way a file was opened for reading, the run keeps it as read.
    if (!u.can_write && !opts.own_cache) note_input(fd, path);
    u.fp = ::fdopen(fd, u.can_write ? "r+b" : "rb");
    if (u.fp == nullptr) {
      const int e = errno;
      ::close(fd);
      return open_fail(report, e, "cannot open " + in_quotes(path) + ": " + os_reason(e));
    }
  }
  std::fseek(u.fp, 0, SEEK_END);
  u.size = std::ftell(u.fp);
  if (opts.position == file_position::append) {
    u.pos = u.size;
  } else {
    std::fseek(u.fp, 0, SEEK_SET);
  }
  t.units.emplace(unit, u);
  return 0;
}

int open_for_writing(const std::string& path) {
  std::string why;
  int e = 0;
  const int fd = open_to_write(path, false, why, e);
  if (fd < 0) fail(e, why);
  return fd;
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

bool unit_is_open(int unit) { return find(unit) != nullptr; }

bool unit_holds_results(int unit) {
  if (const unit_state* u = find(unit)) return u->result;
  return table().default_file_units.contains(unit);
}

int close_unit(int unit, bool keep) {
  unit_state* u = find(unit);
  if (u == nullptr || u->standard) return 0;
  // A handler may close units itself: work on this unit's record alone.
  unit_state c = std::move(*u);
  table().units.erase(unit);
  std::free(c.line);
  const bool place = keep && !c.temp_path.empty();
  int rc = c.failure;
  if (rc != 0) fail(rc, c.failure_text);
  if (keep && rc == 0) rc = settle_end(unit, c);
  // Data written out before the rename: a crash then leaves the old file or the new one.
  if (place && rc == 0 && ::fsync(::fileno(c.fp)) != 0) {
    const int e = errno;
    rc = io_fail(c, e, "cannot write to " + unit_name(unit, c) + ": " + os_reason(e));
  }
  if (std::fclose(c.fp) != 0 && rc == 0 && keep && c.can_write) {
    const int e = errno;
    rc = io_fail(c, e, "cannot close " + unit_name(unit, c) + ": " + os_reason(e));
  }
  // What took the file's place while it was written is never renamed over.
  if (place && rc == 0) {
    int e = 0;
    if (const std::string why = put_in_place(c.temp_path, c.place_path, e); !why.empty())
      rc = io_fail(c, e == io_error ? 0 : e,
                   "cannot put " + in_quotes(c.temp_path) + " in place of " + in_quotes(c.path) + ": " + why);
  }
  if (!place || rc != 0) unit_table::drop_temp(c);
  std::error_code ec;
  if (!keep && !c.scratch && c.temp_path.empty()) fs::remove(c.path, ec);
  return rc;
}

namespace {

// Closes the open units from lo to hi in increasing order, each with
// keep(unit). Looked up afresh each time: a failure handler may close units.
template <class Keep>
void close_range(int lo, int hi, Keep keep) {
  auto& units = table().units;
  for (int next = lo;;) {
    const auto it = units.lower_bound(next);
    if (it == units.end() || it->first > hi) return;
    const int n = it->first;
    close_unit(n, keep(it->second));
    if (n == hi) return;
    next = n + 1;
  }
}

}  // namespace

void close_units(int lo, int hi) {
  close_range(lo, hi, [](const unit_state&) { return true; });
}

void close_units_on_error(int lo, int hi) {
  close_range(lo, hi, [](const unit_state& u) { return u.temp_path.empty(); });
}

std::string unit_path(int unit) {
  const unit_state* u = find(unit);
  return u == nullptr ? std::string() : u->path;
}

std::string unit_write_path(int unit) {
  const unit_state* u = find(unit);
  if (u == nullptr) return {};
  return u->temp_path.empty() ? u->path : u->temp_path;
}

const std::string& last_error() { return table().error; }

io_failure_handler set_io_failure_handler(io_failure_handler h) {
  const io_failure_handler old = table().on_failure;
  table().on_failure = h;
  return old;
}

std::string default_file_name(int unit) { return "fort." + std::to_string(unit); }

void enable_default_file(int unit) {
  if (unit < 0 || unit == stdin_unit || unit == stdout_unit) return;
  table().default_file_units.insert(unit);
  table().default_file_failures.erase(unit);  // tried again
}

int write_record(int unit, std::string_view record) {
  // Only units enabled for it get a default file: elsewhere an unopened
  // unit is a caller's fault that must not pass silently.
  auto& t = table();
  if (find(unit) == nullptr && t.default_file_units.contains(unit)) {
    // A default file the system refuses is reported once (by the open, to
    // the handler); later writes fail alike without trying again.
    if (const auto it = t.default_file_failures.find(unit); it != t.default_file_failures.end())
      return fail(it->second.first, it->second.second);
    const int rc = open_unit(unit, default_file_name(unit), {.status = file_status::replace, .result = true});
    if (rc != 0) {
      t.default_file_failures.emplace(unit, std::make_pair(rc, last_error()));
      return rc;
    }
  }
  unit_state* u = usable(unit, file_form::formatted, true);
  if (u == nullptr) return io_error;
  switch_to(*u, last_op::write);
  // An empty view may carry a null pointer, which fwrite must not see.
  if ((!record.empty() && std::fwrite(record.data(), 1, record.size(), u->fp) != record.size()) ||
      std::fputc('\n', u->fp) == EOF) {
    const int e = errno;
    return io_fail(*u, e, "cannot write to " + unit_name(unit, *u) + ": " + os_reason(e));
  }
  u->pos += static_cast<long long>(record.size()) + 1;
  u->size = u->pos;
  ++u->records;
  if (unit == stdout_unit) table().last_output.assign(record);
  return 0;
}

const std::string& last_output_record() { return table().last_output; }

int refuse_record(int unit, const std::string& why) {
  unit_state* u = find(unit);
  if (u != nullptr) return io_fail(*u, 0, why);
  // A default file not made yet: nothing to keep the failure in.
  fail(io_error, why);
  if (table().default_file_units.contains(unit)) notify(why);
  return io_error;
}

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

int read_record(int unit, std::string& record, std::size_t limit) {
  unit_state* u = usable(unit, file_form::formatted, false);
  if (u == nullptr) return io_error;
  if (u->last == last_op::write) return -1;  // a file ends after its last record written
  switch_to(*u, last_op::read);
  errno = 0;
  const ssize_t n = ::getline(&u->line, &u->line_cap, u->fp);
  if (n < 0) {
    if (std::ferror(u->fp)) {
      const int e = errno;
      std::clearerr(u->fp);
      return fail(e != 0 ? e : io_error, "cannot read " + unit_name(unit, *u) + " after record " +
                                             std::to_string(u->records) + ": " + os_reason(e));
    }
    if (u->standard) std::clearerr(u->fp);
    return -1;
  }
  std::size_t len = static_cast<std::size_t>(n);
  u->pos += n;
  if (u->read_tap) u->read_tap(std::span<const char>(u->line, len));
  if (len > 0 && u->line[len - 1] == '\n') --len;
  if (len > 0 && u->line[len - 1] == '\r') --len;
  record.assign(u->line, len);
  ++u->records;
  if (limit != no_record_limit) {
    const std::size_t text = record.find_last_not_of(" \t");
    if (text != std::string::npos && text >= limit)
      return fail(record_too_long, in_quotes(u->path) + ", line " + std::to_string(u->records) + ": the line has " +
                                       std::to_string(text + 1) + " characters, more than the " +
                                       std::to_string(limit) + " it may hold");
  }
  return 0;
}

void set_read_tap(int unit, std::function<void(std::span<const char>)> tap) {
  if (unit_state* u = find(unit)) u->read_tap = std::move(tap);
}

bool unit_file_status(int unit, open_file_status& st) {
  const unit_state* u = find(unit);
  struct stat s {};
  if (u == nullptr || u->fp == nullptr || ::fstat(::fileno(u->fp), &s) != 0) return false;
  st.inode = static_cast<std::uint64_t>(s.st_ino);
  st.size = static_cast<long long>(s.st_size);
  st.mtime = static_cast<long long>(s.st_mtime);
  return true;
}

long record_number(int unit) {
  const unit_state* u = find(unit);
  return u == nullptr ? 0 : u->records;
}

void rewind_unit(int unit) {
  unit_state* u = find(unit);
  if (u == nullptr || u->standard) return;
  settle_end(unit, *u);
  std::fflush(u->fp);
  std::fseek(u->fp, 0, SEEK_SET);
  u->pos = 0;
  u->records = 0;
  u->last = last_op::none;
}

int flush_unit(int unit) {
  unit_state* u = find(unit);
  if (u == nullptr || !u->can_write || std::fflush(u->fp) == 0) return 0;
  const int e = errno;
  return io_fail(*u, e, "cannot write to " + unit_name(unit, *u) + ": " + os_reason(e));
}

namespace {

void put_marker(unsigned char* b, std::uint32_t v) {
  for (int j = 0; j < 4; ++j) b[j] = static_cast<unsigned char>(v >> (8 * j));
}

std::int32_t get_marker(const unsigned char* b) {
  std::uint32_t v = 0;
  for (int j = 0; j < 4; ++j) v |= static_cast<std::uint32_t>(b[j]) << (8 * j);
  return static_cast<std::int32_t>(v);
}

}  // namespace

int write_unformatted(int unit, std::span<const std::byte> data) {
  unit_state* u = usable(unit, file_form::unformatted, true);
  if (u == nullptr) return io_error;
  if (data.size() > static_cast<std::size_t>(INT32_MAX))
    return fail(io_error, "record too long for " + unit_name(unit, *u) + ": " + std::to_string(data.size()) +
                              " bytes");
  switch_to(*u, last_op::write);
  unsigned char marker[4];
  put_marker(marker, static_cast<std::uint32_t>(data.size()));
  if (std::fwrite(marker, 1, 4, u->fp) != 4 ||
      (!data.empty() && std::fwrite(data.data(), 1, data.size(), u->fp) != data.size()) ||
      std::fwrite(marker, 1, 4, u->fp) != 4) {
    const int e = errno;
    return io_fail(*u, e, "cannot write to " + unit_name(unit, *u) + ": " + os_reason(e));
  }
  u->pos += 8 + static_cast<long long>(data.size());
  u->size = u->pos;
  ++u->records;
  return 0;
}

int read_unformatted(int unit, std::vector<std::byte>& data) {
  unit_state* u = usable(unit, file_form::unformatted, false);
  if (u == nullptr) return io_error;
  if (u->last == last_op::write) return -1;
  switch_to(*u, last_op::read);
  const long next = u->records + 1;
  const auto bad = [&](const std::string& what) {
    std::fseek(u->fp, static_cast<long>(u->pos), SEEK_SET);  // stay before the bad record
    return fail(io_error, unit_name(unit, *u) + ", record " + std::to_string(next) + ": " + what);
  };
  const long long left = u->size - u->pos;
  if (left <= 0) return -1;
  if (left < 8) return bad("truncated record (" + std::to_string(left) + " bytes left)");
  unsigned char marker[4];
  if (std::fread(marker, 1, 4, u->fp) != 4) return bad("cannot read the length marker");
  const std::int32_t len = get_marker(marker);
  if (len < 0) return bad("bad record length " + std::to_string(len));
  if (static_cast<long long>(len) > left - 8)
    return bad("truncated record: length " + std::to_string(len) + " but " + std::to_string(left - 8) +
               " bytes follow");
  data.resize(static_cast<std::size_t>(len));
  if ((!data.empty() && std::fread(data.data(), 1, data.size(), u->fp) != data.size()) ||
      std::fread(marker, 1, 4, u->fp) != 4)
    return bad("cannot read the record");
  const std::int32_t tail = get_marker(marker);
  if (tail != len)
    return bad("length markers differ (" + std::to_string(len) + " before, " + std::to_string(tail) + " after)");
  if (u->read_tap) {
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    const auto* m = reinterpret_cast<const char*>(marker);
    u->read_tap(std::span<const char>(m, 4));
    u->read_tap(std::span<const char>(bytes, data.size()));
    u->read_tap(std::span<const char>(m, 4));
  }
  u->pos += 8 + static_cast<long long>(len);
  ++u->records;
  return 0;
}

}  // namespace record_io
