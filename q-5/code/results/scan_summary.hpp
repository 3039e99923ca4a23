#pragma once
// Summary of a parameter scan: "VparamDependence.dat", a plotting header
// then one line per scan pass.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Adds the line of one pass: kicker settings, the swing of the centroid and
// sizes over the gathered turns (`moment`), the muon counts, the scanned
// settings and the tunes. The first call opens the file in the run
// directory and writes the header from `vparam_id`, `label` (written with
// all its 20 columns) and `column`; the file then stays open.
void write_loop(int vparam_id, std::string_view label, int column, int nmuons, const kicker_params_struct& kicker,
                const moment_struct& moment, int n_after_inflector, int n_remaining, const twiss_input_struct& twiss,
                const initial_offsets_struct& offsets, double xmax, double ymax, double inflector_angle,
                const kesp::lat_struct& lat);

// Closes "VparamDependence.dat" if open and re-arms the first call.
void reset_loop_file();

}  // namespace q5
