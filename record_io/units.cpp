// The unit table. Units 5 and 6 are C stdio's stdin and stdout, so that
// records written here interleave with printf output. Sequential files
// end after the last record written, as Fortran sequential files do.
// Not thread-safe: the table is process-wide and used from one thread.

#include "record_io/units.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace record_io {
namespace {

namespace fs = std::filesystem;

constexpr int io_error = 1;  // iostat of failures that carry no errno

enum class last_op { none, read, write };

struct unit_state {
  std::FILE* fp = nullptr;
  std::string path;
  file_form form = file_form::formatted;
  bool can_read = true;
  bool can_write = true;
  bool scratch = false;
  bool standard = false;  // units 5 and 6: never closed
  long records = 0;       // records read or written since open or rewind
  long long pos = 0;      // byte offset of the next record
  long long size = 0;     // bytes in the file, as far as reads may go
  last_op last = last_op::none;
  char* line = nullptr;   // getline buffer
  std::size_t line_cap = 0;
};

struct unit_table {
  std::map<int, unit_state> units;
  std::set<int> default_file_units;
  std::string error;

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
  // Files still open at exit are closed as close_unit would close them.
  ~unit_table() {
    for (auto& [n, u] : units) {
      if (!u.standard && u.fp != nullptr) {
        if (u.last == last_op::write && std::fflush(u.fp) == 0)
          static_cast<void>(::ftruncate(::fileno(u.fp), static_cast<off_t>(u.pos)));
        std::fclose(u.fp);
      }
      std::free(u.line);
    }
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
    return fail(e, unit_name(unit, u) + ": " + os_reason(e));
  }
  if (::ftruncate(::fileno(u.fp), static_cast<off_t>(u.pos)) != 0) {
    const int e = errno;
    return fail(e, unit_name(unit, u) + ": cannot cut the file after the last record: " + os_reason(e));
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
      for (const auto& [n, other] : t.units) {
        if (other.standard || other.scratch) continue;
        if (fs::equivalent(path, other.path, ec))
          return fail(io_error, "cannot open " + in_quotes(path) + " on unit " + std::to_string(unit) +
                                    ": it is already open on unit " + std::to_string(n));
      }
      if (fs::is_directory(path, ec))
        return fail(EISDIR, "cannot open " + in_quotes(path) + ": " + os_reason(EISDIR));
    }
    if (opts.status == file_status::old && !exists)
      return fail(ENOENT, "cannot open " + in_quotes(path) + ": " + os_reason(ENOENT));
    if (opts.status == file_status::new_file && exists)
      return fail(EEXIST, "cannot open " + in_quotes(path) + ": " + os_reason(EEXIST));
  }

  unit_state u;
  u.form = opts.form;
  u.can_read = opts.action != file_action::write;
  u.can_write = opts.action != file_action::read;
  u.scratch = scratch;
  if (scratch) {
    u.fp = std::tmpfile();
    u.path = path.empty() ? "scratch" : path;
    if (u.fp == nullptr) {
      const int e = errno;
      return fail(e, "cannot open a scratch file on unit " + std::to_string(unit) + ": " + os_reason(e));
    }
  } else {
    u.path = path;
    const bool truncate = opts.status == file_status::replace || opts.status == file_status::new_file;
    if (!exists || truncate) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        const int e = errno;
        return fail(e, "cannot open " + in_quotes(path) + ": " + os_reason(e));
      }
      std::fclose(f);
    }
    u.fp = std::fopen(path.c_str(), u.can_write ? "r+b" : "rb");
    if (u.fp == nullptr) {
      const int e = errno;
      return fail(e, "cannot open " + in_quotes(path) + ": " + os_reason(e));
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

void close_unit(int unit, bool keep) {
  unit_state* u = find(unit);
  if (u == nullptr || u->standard) return;
  settle_end(unit, *u);
  std::fclose(u->fp);
  std::free(u->line);
  if (!keep && !u->scratch) {
    std::error_code ec;
    fs::remove(u->path, ec);
  }
  table().units.erase(unit);
}

void close_units(int lo, int hi) {
  auto& units = table().units;
  for (auto it = units.lower_bound(lo); it != units.end() && it->first <= hi;) {
    const int n = it->first;
    ++it;  // close_unit erases n
    close_unit(n, true);
  }
}

std::string unit_path(int unit) {
  const unit_state* u = find(unit);
  return u == nullptr ? std::string() : u->path;
}

const std::string& last_error() { return table().error; }

std::string default_file_name(int unit) { return "fort." + std::to_string(unit); }

void enable_default_file(int unit) {
  if (unit >= 0 && unit != stdin_unit && unit != stdout_unit) table().default_file_units.insert(unit);
}

int write_record(int unit, std::string_view record) {
  // Only units enabled for it get a default file: elsewhere an unopened
  // unit is a caller's fault that must not pass silently.
  if (find(unit) == nullptr && table().default_file_units.contains(unit)) {
    const int rc = open_unit(unit, default_file_name(unit), {file_status::replace});
    if (rc != 0) return rc;
  }
  unit_state* u = usable(unit, file_form::formatted, true);
  if (u == nullptr) return io_error;
  switch_to(*u, last_op::write);
  // An empty view may carry a null pointer, which fwrite must not see.
  if ((!record.empty() && std::fwrite(record.data(), 1, record.size(), u->fp) != record.size()) ||
      std::fputc('\n', u->fp) == EOF) {
    const int e = errno;
    return fail(e != 0 ? e : io_error, "cannot write to " + unit_name(unit, *u) + ": " + os_reason(e));
  }
  u->pos += static_cast<long long>(record.size()) + 1;
  u->size = u->pos;
  ++u->records;
  return 0;
}

int read_record(int unit, std::string& record) {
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
  if (len > 0 && u->line[len - 1] == '\n') --len;
  if (len > 0 && u->line[len - 1] == '\r') --len;
  record.assign(u->line, len);
  ++u->records;
  return 0;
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

void flush_unit(int unit) {
  unit_state* u = find(unit);
  if (u != nullptr && u->can_write) std::fflush(u->fp);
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
    return fail(e != 0 ? e : io_error, "cannot write to " + unit_name(unit, *u) + ": " + os_reason(e));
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
  u->pos += 8 + static_cast<long long>(len);
  ++u->records;
  return 0;
}

}  // namespace record_io
