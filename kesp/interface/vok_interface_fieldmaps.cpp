// Field maps of an element in the forms the vok library integrates:
// cylindrical maps, Taylor fields, Cartesian maps and the planar wiggler.

#include <string>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like_pancake.hpp"

namespace kesp::vok_fibre_detail {

namespace {

constexpr const char* routine = "ele_to_fibre";

vok::mad_like::pancake_field pancake;
bool pancake_in_use = false;

void fatal(std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

bool field_maps_to_key(const ele_struct& ele, vok::madx_keywords::fibre_key&, field_map_branch& branch,
                       bool& taylor_field) {
  branch = field_map_branch::none;
  taylor_field = false;
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  if (!f) return true;
  if ((f->key == wiggler || f->key == undulator) && f->field_calc == planar_model) {
    branch = field_map_branch::wiggler_model;
  } else if (f->field_calc == fieldmap && ele.tracking_method != kesp_standard) {
    branch = field_map_branch::map;
  }
  if (branch == field_map_branch::none) return true;
  if (f->grid_field.size() > 0) {
    fatal({"VOK TRACKING IS NOT ABLE TO USE GRID_FIELDS. FOR ELEMENT: " + ele.name});
    return false;
  }
  const int n = f->cartesian_map.size() + f->cylindrical_map.size() + f->taylor_field.size();
  if (n > 1 || (n == 0 && branch == field_map_branch::map)) {
    fatal({"VOK TRACKING IS ONLY ABLE TO HANDLE A SINGLE FIELD MAP IN AN ELEMENT.",
           "ELEMENT HAS MULTIPLE FIELD MAPS: " + ele.name});
    return false;
  }
  if (branch == field_map_branch::map && (f->cylindrical_map.size() > 0 || f->taylor_field.size() > 0)) {
    // Cylindrical maps and Taylor fields need the field-map kinds, which
    // this bridge does not build yet.
    fatal({"VOK TRACKING OF CYLINDRICAL MAPS AND TAYLOR FIELDS IS NOT AVAILABLE. FOR ELEMENT: " + ele.name});
    return false;
  }
  return true;
}

bool field_maps_to_fibre(const ele_struct&, vok::fibre&, field_map_branch) { return true; }

void create_fibre_append_with_maps(bool append, vok::layout& L, vok::madx_keywords::fibre_key& key, int& exception) {
  vok::madx_keywords::create_fibre_append(append, L, key, exception, std::nullopt,
                                          pancake_in_use ? &pancake : nullptr);
}

void release_pancake_arrays() {
  if (!pancake_in_use) return;
  vok::mad_like::kill_for_pancake(pancake);
  pancake_in_use = false;
}

}  // namespace kesp::vok_fibre_detail
