#pragma once
// The run of `ringsweep`: the configuration items that are variables of the
// main program, and the driver's variables that live for the whole run.
// Items the configuration stores straight into the experiment's settings
// (q5_settings.hpp) are not repeated here; the configuration reader binds
// them there.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "q-5/code/record/beam_records.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Items of the `INPUT` group kept by the main program. Texts are held
// trimmed of trailing blanks (blank and empty mean the same). Arrays numbered
// 1..N in the group keep slot 0 unused, so `rf_quad`-like indexing matches.
// Items without a default (`nmuons`, `nturns`, `tlength`, `tsigma`, `pz`,
// `pzsigma`, `epsx`, `epsy`, `inflector_angle`, `vparam_max`,
// `delta_vparam`, `vparam_min`) must be given by the configuration.
struct run_input_struct {
  std::string lat_file_name;  // 120
  int nmuons = 0;
  int nturns = 0;
  bool create_new_distribution = false;
  std::string new_file;   // 120
  std::string muon_file;  // 120
  std::string tdistr;     // 16
  double tlength = 0;
  double tsigma = 0;
  std::string pzdistr;  // 16
  double pz = 0;
  double pzsigma = 0;
  std::string epsdistr;  // 16
  double epsx = 0;
  double epsy = 0;
  twiss_input_struct twiss;
  std::string twiss_ref;     // 16
  std::string inf_aperture;  // 16
  bool inf_end_us = false;
  bool inf_end_ds = false;
  initial_offsets_struct initial_offsets;
  initial_offsets_struct initial_offsets_ref;
  bool enerloss = false;
  double inflector_angle = 0;
  initial_offsets_struct inflector_end_target;
  double ring_theta = 0;
  kicker_params_struct kicker_params;
  bool quad_plate = false;
  bool twiss_file = false;
  bool loop = false;
  double vparam_max = 0;
  int vparam_id = 0;
  double delta_vparam = 0;
  double vparam_min = 0;
  int vparam_cbo_turns = 10;
  bool gnu_input_only = false;
  bool spin_tracking_on = true;
  bool muon_decay_on = true;
  bool opt_incident = false;
  bool inj_matrix_tracking = false;
  field_file_struct fringe_file;
  field_file_struct inflector_file;
  bool start_tracking_at_inflector_exit = false;
  std::string ring_twiss;  // 16
  int seed = 1;
  bool make_movie = false;
  bool use_lattice_twiss = false;
  bool write_phase_space_file = false;
  bool save_element_by_element_info = true;
  double time_bin_width = 0;
  bool fiberscatter0 = false;
  bool fiberenergyloss0 = false;
  bool error_fields = false;
  std::string azimuthal_exp_z;  // 120
  std::string azimuthal_exp_r;  // 120
  std::array<std::string, n_steering + 1> steering{};  // 1..10, 16 characters
  std::array<double, n_steering + 1> kick{};           // 1..10
  bool int_betacrosse = false;
  bool betacrosse_verbose = false;
  double delta_b = 0;
};

// Amplitudes of the four RF-quadrupole stations as read, and their
// frequencies as read: multiples of the betatron frequencies (slot 0 unused).
struct rf_quad_amplitudes {
  std::array<double, 5> amp_h{};
  std::array<double, 5> amp_v{};
  std::array<double, 5> freq_h{};
  std::array<double, 5> freq_v{};
};

// Everything the run driver keeps from start-up to the end of the run.
struct run_struct {
  // The lattices' shared records (field maps, walls) go only with their release.
  ~run_struct() {
    kesp::deallocate_lat_pointers(matchlat);
    kesp::deallocate_lat_pointers(lat);
  }

  run_input_struct in;

  kesp::lat_struct lat;
  kesp::lat_struct matchlat;
  int nbranch = 0;  // the ring branch (the last one)

  std::vector<kesp::coord_struct> co;          // 0..ring element count
  std::vector<kesp::coord_struct> all_orb;     // work array of the closed-orbit file
  std::vector<kesp::coord_struct> from_orbit;  // 0..injection-line element count
  // The injection line's design orbit of the pass (the reference muon), at
  // the end of each element: its matrices are made about it.
  std::vector<kesp::coord_struct> reference_orbit;
  kesp::coord_struct co_start, co_end;
  kesp::coord_struct to_orbit;
  kesp::coord_struct start_orb, opt_orb;
  std::vector<kesp::coord_struct> co_electron;  // 0..nmuons
  kesp::coord_struct co_muon_end;

  muon_array muons;       // 1..nmuons
  muon_array muons_temp;  // 0..nmuons
  // The per-element records of the ring (`muons_ele`) keep only what is read
  // back, so they are the driver's own type (run_driver.hpp).
  std::vector<muon_array> muons_ele_inj;  // per injection-line element
  electron_array electrons_s;

  moment_struct moment;
  moment_struct moment_ele;

  sim_utils::mat6_t mat{};
  sim_utils::mat6_t mat_inv{};
  twiss_input_struct twiss_match;
  twiss_input_struct twiss_start_inj_line;
  // The Twiss functions the pass's beam is made with at the injection line's
  // start, where the lattice's element 0 does not hold them.
  std::optional<twiss_input_struct> line_start_twiss;

  kicker_params_struct kicker_params_0;
  rf_quad_amplitudes rf_quad_0;

  int status = 0;
  double xmax = 0;
  double ymax = 0;
  int tot_max = 0;
  double vparam_max_tot = 0;
  double cbo_min = 100;
  double vparam_cbo_min = 0;
  bool scan_extremes_set = false;  // a scan pass has set the four above
  double delta_e = 1e-3f;  // widened single-precision value

  int n_after_inflector = 0;  // muons alive at the fork (count after the inflector)
  int n_remaining = 0;        // muons alive at the end of tracking
  double cpu_start = 0;       // process CPU time at start-up [s]
};

}  // namespace q5
