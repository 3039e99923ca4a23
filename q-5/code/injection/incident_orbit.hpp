#pragma once
// The incident-orbit search: the horizontal start (x, px) of the reference
// muon that puts it on a target at the end of the injection line.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"

namespace q5 {

// Work storage the search keeps between calls: the last correction, printed
// by a search that takes no step. A test may reset it.
struct optimize_incident_state {
  std::array<double, 2> delta{};
};
inline optimize_incident_state optimize_incident_com;

// Newton search in (x, px) on branch 0 of `lat`: varies the start so that x
// and px at the last element named "*MARK_INFLECTOR_DS*" meet
// (inflector_width - 0.009 + target.x_mean, target.pxmean) within 1e-8.
// `result` is `start` with x and px replaced. The tracked elements of
// branch 0 have the alias "No" afterwards. Without the end element `result`
// is `start`. After 100 steps the search stops with a warning and returns
// the last point. A singular derivative matrix stops the run (or, with the
// error stop off, returns `start` unchanged).
void optimize_incident(const kesp::coord_struct& start, kesp::lat_struct& lat, const initial_offsets_struct& target,
                       kesp::coord_struct& result);

}  // namespace q5
