#include "q-5/code/record/required_elements.hpp"

#include <string>
#include <string_view>

#include "kesp/code/lat_ele_locator.hpp"

namespace q5 {

std::string lattice_file_words(const kesp::lat_struct& lat) {
  return lat.input_file_name.empty() ? "the lattice" : "the lattice file " + lat.input_file_name;
}

std::string missing_element_fault(const kesp::lat_struct& lat, std::string_view name, std::string_view why,
                                  bool part) {
  std::string text = lattice_file_words(lat);
  text.append(part ? " has no element whose name holds " : " has no element named ").append(name);
  return text.append(", which ").append(why);
}

std::string missing_element_text(const kesp::lat_struct& lat, std::string_view routine, std::string_view name,
                                 std::string_view why, bool part) {
  std::string text(1, ' ');
  text.append(routine).append(": ");
  return text.append(missing_element_fault(lat, name, why, part));
}

kesp::ele_struct* element_named(kesp::lat_struct& lat, std::string_view name) {
  sim_utils::bounded_array<kesp::ele_ref_struct> hits;
  int n_found = 0;
  bool err = false;
  kesp::lat_ele_locator(name, lat, hits, n_found, &err);
  return n_found < 1 ? nullptr : hits(1).ele;
}

}  // namespace q5
