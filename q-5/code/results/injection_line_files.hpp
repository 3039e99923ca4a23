#pragma once
// The injection line along its length: "injection_line_trajectory.dat" (the
// orbit at s and at the end of the element holding s) and
// "injection_line_twiss.dat". Each writer opens its file in the run directory
// on its first call and adds one line per call.

#include <array>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// One trajectory line: s, the orbit at s, the orbit at the end of element
// `ix_ele` named `ele_name` (cut to 16 characters), the floor position r at s
// and the state of the orbit at s.
void write_injection_line_trajectory(double s, const std::array<double, 6>& vec_at_s, const kesp::coord_struct& orbit,
                                     std::string_view ele_name, int ix_ele, const std::array<double, 3>& r, int state);

// One Twiss line of `ele`: s, beta and alpha of both modes, horizontal
// dispersion and its slope, the name cut to 16 characters.
void write_injection_line_twiss(const kesp::ele_struct& ele);

// First-call switches and the units of the two files (0 until opened).
struct injection_line_files_state {
  bool trajectory_init = false;
  bool twiss_init = false;
  int lun_trajectory = 0;
  int lun_twiss = 0;
};
inline injection_line_files_state injection_line_files_com;

// Closes both files and puts the first-call switches back.
void reset_injection_line_files();

}  // namespace q5
