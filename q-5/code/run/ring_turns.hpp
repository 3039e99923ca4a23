#pragma once
// The ring turns of a pass: every alive muon around the ring once a turn,
// losses and decays placed, then the per-turn outputs.

#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_record.hpp"

namespace q5 {

// Turn t of every alive muon around the ring (losses, decays, the per-element
// records) followed by the per-turn outputs; false as write_turn_outputs.
bool ring_turn(run_struct& run, int t);

// The muon loop of turn t only.
void track_ring_turn(run_struct& run, int t);

// The outputs after the muon loop of turn t, in their fixed order; false
// after the fatal message when a sample is not a number.
bool write_turn_outputs(run_struct& run, int t);

// Saved step k of `track` with the largest time not later than td, and the
// orbit at td interpolated linearly in time towards step k + 1 (the time is
// then td). The positions of the steps are their orbits' s.
void decay_point(const kesp::track_struct& track, double td, kesp::coord_struct& orbit);

// The muon of `entry` (at the entrance of `ele`, whose steps `track` holds)
// where its time reaches td, spin included: tracked into the element to that
// point, the interpolation of `decay_point` where it cannot be.
void decay_point_in_element(kesp::ele_struct& ele, const kesp::lat_param_struct& param,
                            const kesp::coord_struct& entry, const kesp::track_struct& track, double td,
                            kesp::coord_struct& orbit);

}  // namespace q5
