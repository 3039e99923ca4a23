#pragma once
// Points moved between the floor frame, frames relative to a floor position,
// an element's local curvilinear and body frames, and a branch's curvilinear
// coordinates.

#include <optional>

#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

struct floor_angles_t {
  double theta = 0;
  double phi = 0;
  double psi = 0;
};

floor_position_struct coords_relative_to_floor(const floor_position_struct& floor0, const vec3_t& dr,
                                               std::optional<floor_angles_t> angles = std::nullopt);

floor_position_struct coords_floor_to_relative(const floor_position_struct& floor0,
                                               const floor_position_struct& global_position, bool with_angles = true,
                                               bool position_is_displacement = false);

floor_position_struct coords_floor_to_local_curvilinear(const floor_position_struct& global_position,
                                                        const ele_struct& ele, int& status, mat3_t* w_mat = nullptr,
                                                        bool patch_entrance_frame = false);

floor_position_struct coords_local_curvilinear_to_floor(const floor_position_struct& local_position,
                                                        const ele_struct& ele, bool from_body_frame = false,
                                                        mat3_t* w_mat = nullptr, bool with_angles = true,
                                                        bool patch_entrance_frame = false);

floor_position_struct coords_element_frame_to_local(const floor_position_struct& body_position,
                                                    const ele_struct& ele, mat3_t* w_mat = nullptr,
                                                    bool with_angles = true);

// status: 1 found, 2 in a gap between two elements, 3 not found.
floor_position_struct coords_floor_to_curvilinear(const floor_position_struct& global_position,
                                                  const ele_struct& ele0, ele_struct*& ele1, int& status,
                                                  mat3_t* w_mat = nullptr);

floor_position_struct coords_curvilinear_to_floor(const vec3_t& xys, const branch_struct& branch, bool& err_flag);

// The shift of a bend's middle when it is rolled about its chord; o is -1
// for a reversed bend as tracking meets it.
vec3_t bend_roll_shift(double rho_v, double angle_v, double ref_tilt_v, double roll_v, double o);

// The misalignment of ele as a shift l_mis and turn s_mis about the middle of
// its body. tracked_body: in the body as tracking meets it, whose bend
// curves as the reference does (a reversed bend's by -g, reference_curvature);
// otherwise in the element's own frame.
void ele_misalignment_l_s_calc(const ele_struct& ele, vec3_t& l_mis, mat3_t* s_mis = nullptr,
                               bool tracked_body = false);

}  // namespace kesp
