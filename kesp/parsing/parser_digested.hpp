#pragma once
// Name of the digested lattice file of a lattice file, and where a lattice
// file's name leads, as the parser and the digested file's reader both find it.

#include <string>
#include <string_view>

namespace kesp {

// digested_file = full path of `lat_file`, "." + use_line when not blank,
// ".digested" and the format version. full_lat_file_name gets the full
// path. The name is whole at any length: one longer than the system takes
// fails to open, with its note.
void form_digested_kesp_file_name(std::string_view lat_file, std::string& digested_file,
                                  std::string* full_lat_file_name = nullptr, std::string_view use_line = "");

// Where the file stack finds the file named `text` (as written in a call)
// from a file in `calling_folder`; with a `local_folder` its copy of the
// file comes first.
struct lattice_file_place {
  bool name_ok = false;  // no variable of the name is unset
  bool bad_dir = false;  // the folder would not join
  std::string expanded;  // the name with its variable expanded
  std::string vars;      // the variables it used
  std::string dir;       // folder of the file (calls in it are relative to it)
  std::string name;      // the name opened
  std::string full;      // where the name leads, links followed
  bool relative = false;
  bool local = false;  // found in local_folder
};
lattice_file_place place_lattice_file(std::string_view text, std::string_view calling_folder,
                                      std::string_view local_folder);

// The folder a parse starts in (the current one): calls are relative to it,
// and with use_local_lat_file a called file's copy there comes first.
std::string parser_start_folder();

// Where a name leads as the file stack opens it: absolute, links followed.
std::string lattice_file_target(const std::string& name);

// Absolute form of a name with "." and ".." pieces taken as the system takes
// them (a ".." after a link leaves the link's target); no other link is
// followed.
std::string absolute_name(std::string_view name);

}  // namespace kesp
