// Name of the digested lattice file.

#include "kesp/parsing/parser_digested.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <cstddef>

#include "kesp/digested/digested_file.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

std::string absolute_name(std::string_view name) {
  namespace fs = std::filesystem;
  const std::string trimmed(sim_utils::trim_trailing(name));
  if (trimmed.empty()) return trimmed;
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(trimmed), ec);
  if (ec) {
    std::string full = trimmed;
    sim_utils::simplify_path(full, full);
    return full;
  }
  // Piece by piece as the system takes them: ".." leaves the folder that
  // the path so far leads to, links followed ("lnk/.." is the folder above
  // lnk's target, not the folder holding lnk); a last link stays a name.
  fs::path out = p.root_path();
  for (const fs::path& piece : p.relative_path()) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      std::error_code e2;
      const fs::path real = fs::canonical(out, e2);
      out = (e2 ? out.lexically_normal() : real).parent_path();
      continue;
    }
    out /= piece;
  }
  std::string full = out.string();
  // A folder named with its closing "/" keeps it.
  if (trimmed.back() == '/' && !full.ends_with('/')) full += '/';
  return full;
}

void form_digested_kesp_file_name(std::string_view lat_file, std::string& digested_file,
                                  std::string* full_lat_file_name, std::string_view use_line) {
  std::string expanded;
  sim_utils::fullfilename(lat_file, expanded);
  const std::string full = absolute_name(expanded);
  if (full_lat_file_name != nullptr) *full_lat_file_name = full;

  digested_file = full;
  const std::string_view use = sim_utils::trim_trailing(use_line);
  const std::size_t first = use.find_first_not_of(' ');
  if (first != std::string_view::npos) digested_file.append(".").append(use.substr(first));
  digested_file.append(".digested").append(std::to_string(digested_file_version));
}

}  // namespace kesp
