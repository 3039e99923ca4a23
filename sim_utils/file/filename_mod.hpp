#pragma once
// File names as lattice files and configurations write them: environment
// variables ("$HOME/x", "DISK:x"), bracketed directories ("[a.b]x"), and
// plain paths.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace sim_utils {

// Expands the name into `out`. `out_len` is the length of the caller's output
// text: a name longer than it is reported at level 7 and not expanded, and
// `out` never holds more than `out_len` characters. On any failure `out` holds
// the input and `name_ok` (when given) is false.
void fullfilename(std::string_view filename, std::string& out, bool* name_ok = nullptr,
                  std::size_t out_len = std::numeric_limits<std::size_t>::max());

// Splits at the last "]", ":" or "/". Returns the length of the first word
// of the directory part.
int splitfilename(std::string_view filename, std::string& path, std::string& basename,
                  bool* path_relative = nullptr);

bool file_name_is_relative(std::string_view filename);

// Removes "./" components and directory/".." pairs. `in` and `out` may be
// the same string.
void simplify_path(std::string_view in, std::string& out);

// Joins with exactly one "/". `err` is always false.
void append_subdirectory(std::string_view dir, std::string_view sub_dir, std::string& out, bool& err);

}  // namespace sim_utils
