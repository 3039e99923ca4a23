#pragma once
// Body of the experiment's Custom elements, zero-length markers and detector
// planes recognised by name: the cryostat window, the two inflector ends
// (material and aperture), the fibre harps and the calorimeter faces. Hits
// are written to files in the run's result directory.

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// Kept for the run; reset only by tests (close the two units first).
struct custom_tracking_state_struct {
  bool first_call = true;
  bool first_harp = true;
  bool first_calo = true;
  int lun_upstream = 0;    // "UpstreamInflectorScattering.dat"
  int lun_downstream = 0;  // "DownstreamInflectorScattering.dat"
};

inline custom_tracking_state_struct custom_tracking_state;

// Unit of the fibre-hit diagnostics; its lines go to "fort.111" in the
// working directory.
inline constexpr int fiber_diag_unit = 111;

// err_flag always comes back false and finished is left alone; param and
// track are not used. A hit file that cannot be opened, or a detector name
// without its number, stops the run.
void track1_custom(const kesp::coord_struct& start_orb, kesp::ele_struct& ele, kesp::lat_param_struct& param,
                   kesp::coord_struct& end_orb, bool& err_flag, bool& finished, kesp::track_struct* track);

// Fibre (1..7) of harp `harp` that the particle crosses, or 0; thickness
// receives the chord through that fibre [m] and is left alone when none is
// crossed. Harps 1 and 3 measure x, 2 and 4 y; other harps cross nothing.
void which_fiber(int harp, const kesp::coord_struct& orb, int& fiber, double& thickness);

// Puts track1_custom into the hook record.
void install_custom_tracking_hook(kesp::kesp_hooks_struct& hooks = kesp::kesp_hooks);

}  // namespace q5
