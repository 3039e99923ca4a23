#pragma once
// What a run was made with: "log.dat" once per run (particle, tunes,
// chromaticities, aperture limits) and "header.dat" at every pass (beam at
// injection, offsets, kickers, quadrupoles, the elements of every branch up
// to the ring, the ring's tunes). Both go to the run directory and echo a few
// numbers on standard output.

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/beam_input.hpp"
#include "q-5/code/q5_settings.hpp"

namespace q5 {

// Appends to "log.dat" the reference particle, the tunes, the chromaticities
// the caller has just computed and the aperture limits of elements
// 1..last tracked of every branch (titled "Injection line", "Ring").
void write_log(const kesp::lat_struct& lat, double chrom_x, double chrom_y);

// Rewrites "header.dat" for branches 0..ix_branch (the ring); `tlength` in
// seconds, `pz` the relative momentum offset. The lattice is only read, but
// reading "FIELD_INDEX" by name may create an element's missing attribute
// storage, hence non-const.
void write_header(kesp::lat_struct& lat, int ix_branch, const twiss_input_struct& twiss,
                  const kicker_params_struct& kicker, double tlength, double pz,
                  const initial_offsets_struct& offsets);

}  // namespace q5
