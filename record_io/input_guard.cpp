// The files a run has read. A file kept by device and inode alone would be
// confused with a file the run makes after the input was replaced (an editor
// saving by rename frees the inode, and the next new file may take it): each
// kept file is held by a descriptor, which keeps its inode from reuse. Past
// a bound of descriptors a file is kept by name too, and stands as an input
// only while its name still leads to it.

#include "record_io/input_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "record_io/units.hpp"

namespace record_io {
namespace detail {
namespace {

namespace fs = std::filesystem;

// Far below the usual limit of 1024 descriptors, and above the files of any
// lattice with its called files.
constexpr std::size_t max_held = 256;

struct kept_input {
  std::string name;   // as the run named it, for messages
  std::string where;  // absolute, for the look at it without a descriptor
  int fd = -1;        // holds the inode; -1 past max_held
};

struct guard_state {
  bool on = false;
  std::map<std::pair<dev_t, ino_t>, kept_input> inputs;
  std::size_t held = 0;

  void forget() {
    for (auto& [id, k] : inputs)
      if (k.fd >= 0) ::close(k.fd);
    inputs.clear();
    held = 0;
  }
  ~guard_state() { forget(); }
};

guard_state& guard() {
  static guard_state g;
  return g;
}

// Whether the kept file is the file `id` still: held by a descriptor it is,
// else only while its name leads there.
bool still_there(const std::pair<dev_t, ino_t>& id, const kept_input& k) {
  if (k.fd >= 0) return true;
  struct stat now {};
  return ::stat(k.where.c_str(), &now) == 0 && now.st_dev == id.first && now.st_ino == id.second;
}

}  // namespace

bool guarding_inputs() { return guard().on; }

void note_input(int fd, const std::string& path) {
  guard_state& g = guard();
  struct stat st {};
  if (!g.on || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (const auto it = g.inputs.find(id); it != g.inputs.end()) {
    if (still_there(id, it->second)) return;
    g.inputs.erase(it);  // its inode went to another file, which this one is
  }
  kept_input k;
  k.name = path;
  std::error_code ec;
  k.where = fs::absolute(path, ec).string();
  if (g.held < max_held) {
    k.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (k.fd >= 0) ++g.held;
  }
  g.inputs.emplace(id, std::move(k));
}

std::string input_refusal(const struct stat& st) {
  guard_state& g = guard();
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  const auto it = g.inputs.find(id);
  if (it == g.inputs.end()) return {};
  if (!still_there(id, it->second)) {
    g.inputs.erase(it);
    return {};
  }
  return "it is the input file \"" + it->second.name + "\" of the run, which no write of the run may change";
}

}  // namespace detail

void guard_input_files(bool on) {
  detail::guard().forget();
  detail::guard().on = on;
}

void keep_as_input(const std::string& path) {
  if (!detail::guarding_inputs() || path.empty() || path.find('\0') != std::string::npos) return;
  // A look that opens nothing: no FIFO waited on, no device woken.
  const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (at < 0) return;
  detail::note_input(at, path);
  ::close(at);
}

}  // namespace record_io
