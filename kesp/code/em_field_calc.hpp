#pragma once
// Electric and magnetic field of an element at a point.

#include <array>
#include <optional>
#include <vector>

#include "kesp/low_level/rf_time.hpp"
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

// The standard body field of an rfcavity or lcavity with a frequency, what
// the element holds fixed taken once, and what a point of the body holds of
// its s alone in a node, for a caller that reads the field at many points
// of one pass, or at one s again: em_field_calc's own cavity field, to the
// bit.
class cavity_body_field {
 public:
  cavity_body_field(const ele_struct& ele, const lat_param_struct& param);
  // Whether em_field_calc of ele in its body frame is this field alone: a
  // cavity on, with a frequency, of the standard field, with no multipoles,
  // kicks, lords or overlapping fields.
  static bool alone(const ele_struct& ele);
  // The RF phase em_field_calc gives the particle.
  double phase() const { return phi_; }

  // Body s, whether it is in the element (where em_field_calc takes the
  // field) and in its hard edge (where the field is), the RF clock's part
  // from s and the wave's phase along s, for a particle going in direction.
  struct node {
    double s_body = 0;
    bool in_element = false, in_body = false;
    double along = 0;
    std::array<double, 2> wave{};
  };
  node node_at(double s_body, int direction) const;
  // The particle's RF time at the node.
  double clock_time(const coord_struct& orbit, const node& at) const;
  // E and B (with df dE and dB) at a node in the hard edge, at x, y and RF
  // time t, into a cleared record.
  void set(const node& at, double x, double y, double t, bool df, em_field_struct& field) const;
  // em_field_calc(ele, param, at.s_body, orbit, true, field) where
  // alone(ele): E and B set, the rest of the record left.
  void at(const node& at, const coord_struct& orbit, em_field_struct& field) const;
  // em_field_calc(ele, param, at.s_body, orbit, true, field, df, nullptr,
  // false, true, false, rf_time) where alone(ele) and the node is in the
  // element; the particle's RF phase into phase_out, given one, as the
  // modifiable particle gets it there.
  em_field_struct field_at(const node& at, const coord_struct& orbit, std::optional<double> rf_time, bool df,
                           coord_struct* phase_out = nullptr) const;

 private:
  double len_, l_h_, sl_, e0_, omega_, k_, phi_;
  int orientation_;
  bool travelling_, charged_;
  rf_clock clock_;
};

// A cavity alone read at one point of the element again and again (a
// face's reads about the particle's time): its body field and the point's
// node; none where em_field_calc must read it.
struct cavity_point {
  cavity_body_field body;
  cavity_body_field::node at;
};
std::optional<cavity_point> cavity_point_of(const ele_struct& ele, const lat_param_struct& param, double s_body,
                                            int direction);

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
