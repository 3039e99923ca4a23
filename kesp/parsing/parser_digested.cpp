// Name of the digested lattice file.

#include "kesp/parsing/parser_digested.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <cstddef>

#include "kesp/code/digested_file.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

std::string absolute_name(std::string_view name) {
  const std::string trimmed(sim_utils::trim_trailing(name));
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(trimmed), ec);
  std::string full = ec ? trimmed : p.string();
  sim_utils::simplify_path(full, full);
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
  // A name the file could not hold whole would never be found current.
  if (digested_file.size() > 200) digested_file.clear();
}

}  // namespace kesp
