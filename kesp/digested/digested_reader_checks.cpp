// The reader's checks against the code tables beyond one field at a time
// (species codes, an element's codes together, the custom-attribute names),
// and its guard of the state a file not taken must leave as it was.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "kesp/code/valid_methods.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace digested_detail {

// Whether `v` is a species the parser could have named: a fundamental
// particle, or an ion, atom or molecule whose name reads back as `v`. The
// name is asked for only of a code whose charge the tables hold (at most
// 127, and a code of at least 1000 in size): asked of any other, the
// species tables stop the run.
bool species_code_known(int v) {
  if (v == sim_utils::invalid_species || v == sim_utils::not_set_species) return false;
  if (!sim_utils::is_fundamental_species(v)) {
    const long long size = v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (size < 1000 || size / (1LL << 24) > 127) return false;
  }
  return sim_utils::species_id(sim_utils::species_name(v)) == v;
}

// The codes of an element that fit their tables each but not this element,
// checked once the element is read whole: what the parser would have refused,
// and what would stop the run. "" when everything fits.
std::string element_misfit(const ele_struct& ele) {
  // The parser checks a method against the key before the species is known.
  if (const std::string_view field = method_misfit(ele, sim_utils::not_set_species); !field.empty())
    return std::string(field) + " = " +
           std::to_string(field == "TRACKING_METHOD"     ? ele.tracking_method
                          : field == "MAT6_CALC_METHOD" ? ele.mat6_calc_method
                                                        : ele.spin_tracking_method) +
           ": NOT A METHOD OF A " + std::string(key_name[static_cast<std::size_t>(ele.key)]);
  const bool rf_key = ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun || ele.key == em_field;
  for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
    if (m.harmonic != 0 && !rf_key) return "CYLINDRICAL_MAP HARMONIC = " + std::to_string(m.harmonic) + ": NOT AN RF ELEMENT";
  for (const grid_field_struct& g : ele.grid_field.v)
    if (g.harmonic != 0 && !rf_key) return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": NOT AN RF ELEMENT";
  // The parser's check of maps: a DC map has no phase, an RF grid holds
  // both fields.
  for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
    if (m.harmonic == 0 && m.phi0_fieldmap != 0) return "CYLINDRICAL_MAP PHI0_FIELDMAP: SET ON A DC MAP (HARMONIC = 0)";
  for (const grid_field_struct& g : ele.grid_field.v) {
    if (g.harmonic == 0 && g.phi0_fieldmap != 0) return "GRID_FIELD PHI0_FIELDMAP: SET ON A DC MAP (HARMONIC = 0)";
    if (g.harmonic != 0 && g.field_type != mixed)
      return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": THE FIELD_TYPE IS NOT MIXED";
  }
  // An RF map's field is taken at the element's frequency: without one every
  // evaluation of it stops the run.
  if (ele.field_calc == fieldmap && ele.value[rf_frequency] == 0) {
    for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
      if (m.harmonic != 0)
        return "CYLINDRICAL_MAP HARMONIC = " + std::to_string(m.harmonic) + ": THE ELEMENT HAS NO RF_FREQUENCY";
    for (const grid_field_struct& g : ele.grid_field.v)
      if (g.harmonic != 0)
        return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": THE ELEMENT HAS NO RF_FREQUENCY";
  }
  // A slave takes its fields from its lord.
  const bool slave = ele.slave_status == super_slave || ele.slave_status == multipass_slave ||
                     ele.slave_status == slice_slave;
  const bool has_map = ele.cartesian_map.size() > 0 || ele.cylindrical_map.size() > 0 || ele.grid_field.size() > 0 ||
                       ele.taylor_field.size() > 0;
  if (ele.field_calc == fieldmap && !slave && !has_map)
    return "FIELD_CALC = " + std::to_string(fieldmap) + " (FIELDMAP): THE ELEMENT HOLDS NO FIELD MAP";
  return {};
}

reader_globals::reader_globals() {
  if (attribute_array_init_needed) init_attribute_name_array();
  custom_.reserve(static_cast<std::size_t>(n_key * n_custom_attribute_max));
  for (int k = 1; k <= n_key; ++k)
    for (int c = 1; c <= n_custom_attribute_max; ++c) custom_.push_back(attrib_array[k][custom_attribute0 + c]);
}

reader_globals::~reader_globals() {
  if (taken_) return;
  kesp_com = kesp_;
  vok_com = vok_;
  auto saved = custom_.begin();
  for (int k = 1; k <= n_key; ++k) {
    bool changed = false;
    for (int c = 1; c <= n_custom_attribute_max; ++c, ++saved) {
      attrib_entry_struct& e = attrib_array[k][custom_attribute0 + c];
      if (e == *saved) continue;
      e = *saved;
      changed = true;
    }
    if (changed) init_short_attrib_array(k);
  }
}

int first_name_not_held(const sim_utils::bounded_array<int>& ix_list,
                        const sim_utils::bounded_array<std::string>& name_list) {
  for (int i = 1; i <= std::min(ix_list.size(), name_list.size()); ++i) {
    const std::string text = upcase(name_list(i));
    std::string_view name = text;
    int key = null_ele;
    if (const std::size_t p = text.find("::"); p != std::string::npos) {
      const std::string_view cls = trim_trailing(name.substr(0, p));
      key = cls == "PARAMETER" ? def_parameter : key_name_to_key_index(cls, true);
      name = name.substr(p + 2);
    }
    name = trim_trailing(name.substr(0, std::min<std::size_t>(name.size(), 40)));
    if (key <= 0 || attribute_name1(key, custom_attribute0 + ix_list(i)) != name) return i;
  }
  return 0;
}

}  // namespace digested_detail

}  // namespace kesp
