#pragma once
// Electric and magnetic field of an element at a point.

#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// One entry of the list of elements whose field is already included; a free
// entry has no element.
struct ele_pointer_struct : ele_ref_struct {};

// Field at longitudinal position s_pos (m from the element's entrance) at
// the particle's position and time: E (V/m), B (T), index 2 longitudinal.
// local_ref_frame: s_pos, the particle and the field are in the element's body
// frame, else in its reference frame. calc_dfield also fills dE and dB (by
// central differences where no model gives them), calc_potential phi and A
// where the model has them. use_overlap adds the fields of field-overlap
// lords. rf_time replaces the particle's own RF clock. used_eles lists the
// elements already included (none is counted twice) and grows as elements
// are added. print_err off keeps a point off a grid quiet. Errors are
// reported (fatal) and stop under global_com.stop_on_error, else set
// *err_flag and return the field as it stood.
//
// The form with a modifiable particle receives an RF cavity's phase in
// orbit.phase[0]; the read-only form drops it.
void em_field_calc(ele_struct& ele, const lat_param_struct& param, double s_pos, coord_struct& orbit,
                   bool local_ref_frame, em_field_struct& field, bool calc_dfield = false, bool* err_flag = nullptr,
                   bool calc_potential = false, bool use_overlap = true, bool grid_allow_s_out_of_bounds = false,
                   std::optional<double> rf_time = std::nullopt, std::vector<ele_pointer_struct>* used_eles = nullptr,
                   bool print_err = true);
void em_field_calc(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                   bool local_ref_frame, em_field_struct& field, bool calc_dfield = false, bool* err_flag = nullptr,
                   bool calc_potential = false, bool use_overlap = true, bool grid_allow_s_out_of_bounds = false,
                   std::optional<double> rf_time = std::nullopt, std::vector<ele_pointer_struct>* used_eles = nullptr,
                   bool print_err = true);

// While one lives, a field-map wiggler's (or undulator's) field is its map's
// alone, without its multipoles and steering: its peak field b_max.
class wiggler_poles_alone {
 public:
  wiggler_poles_alone();
  ~wiggler_poles_alone();
  wiggler_poles_alone(const wiggler_poles_alone&) = delete;
  wiggler_poles_alone& operator=(const wiggler_poles_alone&) = delete;

 private:
  bool saved_;
};

}  // namespace kesp
