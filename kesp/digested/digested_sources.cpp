// The source entries of the digested file: the status and names of the
// lattice files as stored, and the staleness test the parser's reading
// makes of each entry.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "kesp/digested/digested_internal.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace sim_utils;

namespace kesp {

namespace digested_detail {

file_status stored_status(std::uint64_t inode, long long size, long long mtime) {
  file_status st;
  st.exists = true;
  st.inode = static_cast<int>(static_cast<std::uint32_t>(inode & 0xffffffffu));
  st.size = size > INT32_MAX ? -1 : static_cast<int>(size);
  st.mtime = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(mtime) & 0xffffffffu));
  return st;
}

file_status status_of(const std::string& path) {
  struct stat s {};
  if (path.empty() || ::stat(path.c_str(), &s) != 0) return {};
  return stored_status(static_cast<std::uint64_t>(s.st_ino), static_cast<long long>(s.st_size),
                       static_cast<long long>(s.st_mtime));
}

std::string full_path(const std::string& name) { return absolute_name(name); }

std::string digested_path(std::string_view name) {
  std::string expanded;
  fullfilename(name, expanded);
  if (is_blank(expanded)) return {};
  return full_path(std::string(rtrim(expanded)));
}

void staleness::note(std::initializer_list<std::string_view> lines) {
  if (!stale) out_io(s_info, r_read, lines);
  stale = true;
}

// A stored name as it stands when the folder that holds the digested file
// and the lattice files has moved.
std::string staleness::moved(const std::string& stored) const {
  std::string name;
  simplify_path(stored, name);
  if (!prefix_in.empty() && name.starts_with(prefix_in)) name.erase(0, prefix_in.size());
  if (!prefix_out.empty()) name = prefix_out + name;
  return name;
}

void staleness::check(const source_record& s, const std::string& d) {
  const std::string& entry = s.name;
  if (entry.starts_with("!DIGESTED:")) {
    const std::string n(rtrim(entry.substr(10)));
    std::size_t j = 0;
    const std::size_t m = std::min(n.size(), d.size());
    while (j < m && n[n.size() - 1 - j] == d[d.size() - 1 - j]) ++j;
    prefix_in = n.substr(0, n.size() - j);
    prefix_out = d.substr(0, d.size() - j);
    if (status_of(d).inode != s.inode) note({" NOTE: MOVED DIGESTED FILE."});
    return;
  }
  if (entry.starts_with("!PRINT:")) return;
  const std::string name = moved(entry);
  // The name taken again as the parser takes it now: the main file under
  // the name the digested file is found by, a called one as written in the
  // folder of the file that calls it.
  if (s.level > 0) {
    lattice_file_place at;
    if (s.level == 1) {
      at.name_ok = true;
      at.full = lattice_file_target(moved(s.opened));
    } else {
      // A local copy is looked for where this run starts, as the parser
      // would look for it now.
      at = place_lattice_file(s.text, is_blank(s.folder) ? std::string() : moved(s.folder),
                              is_blank(s.local_folder) ? std::string() : parser_start_folder());
    }
    if (!at.name_ok || at.full != name) {
      const std::string through = is_blank(s.vars) ? std::string() : " (through $" + s.vars + ")";
      note({"NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE NAME NOW LEADS ELSEWHERE):",
            "    " + s.text + through + " -> " + (at.name_ok ? at.full : std::string("(an unset variable)")),
            "    was " + name});
      return;
    }
  }
  const file_status st = status_of(name);
  // The size is compared too: a file rewritten within the same second
  // keeps its modification time.
  if (!st.exists || full_path(name) != name || st.inode != s.inode || st.mtime != s.mtime || st.size != s.size) {
    note({"NOTE: DIGESTED FILE OUT OF DATE."});
    return;
  }
  // Rewritten within the second at the same size: only the bytes tell, as
  // far as they were read.
  const auto now = stale ? std::nullopt : contents_sum(name, s.n_read);
  if (!stale && (!now || now->first != s.contents))
    note({"NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE CONTENTS CHANGED):", "    " + name});
}

}  // namespace digested_detail

}  // namespace kesp
