#pragma once
// The Boris pusher: tracking through an element's field in equal steps of s,
// each a half drift, a kick built on the Boris rotation and a half drift,
// with the field taken at the middle of the step.

#include <optional>

#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Tracks start_orb through ele from body position s1 to s2 (default 0 and L)
// into end_orb, stopping at every hard edge for its edge kick. A particle
// whose longitudinal momentum would become imaginary is marked lost in z
// (state 7) and not moved further; err_flag stays false then. start_orb and
// end_orb may be the same record.
void track1_boris(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                  coord_struct& end_orb, bool& err_flag, track_struct* track = nullptr,
                  std::optional<double> s1 = std::nullopt, std::optional<double> s2 = std::nullopt);

// One step of length ds (signed, in the body) from body position s, with the
// field at s + ds/2.
void track1_boris_partial(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, double s,
                          double ds, coord_struct& end_orb);

}  // namespace kesp
