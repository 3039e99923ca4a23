// The unit table. Units 5 and 6 are C stdio's stdin and stdout, so that
// records written here interleave with printf output. Sequential files
// end after the last record written, as Fortran sequential files do.
// Not thread-safe: the table is process-wide and used from one thread.

#include "record_io/units.hpp"

#include "record_io/input_guard.hpp"
#include "record_io/units_detail.hpp"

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

using namespace detail;

namespace {

namespace fs = std::filesystem;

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

}  // namespace

int detail::fail(int code, std::string text) {
  table().error = std::move(text);
  return code;
}

std::string detail::in_quotes(const std::string& path) { return "\"" + path + "\""; }

std::string detail::os_reason(int err) { return std::generic_category().message(err); }

namespace {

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
