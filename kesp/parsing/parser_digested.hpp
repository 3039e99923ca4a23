#pragma once
// Name of the digested lattice file of a lattice file.

#include <string>
#include <string_view>

namespace kesp {

// digested_file = full path of `lat_file`, "." + use_line when not blank,
// ".digested" and the format version. full_lat_file_name gets the full
// path. A name longer than 200 characters gets no digested file:
// digested_file comes back blank.
void form_digested_kesp_file_name(std::string_view lat_file, std::string& digested_file,
                                  std::string* full_lat_file_name = nullptr, std::string_view use_line = "");

}  // namespace kesp
