#include "q-5/code/run/lattice_checks.hpp"

#include <optional>
#include <string>

#include "q-5/code/beam/initial_ensemble.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/run/scan_plan.hpp"

namespace q5 {

bool check_run_on_lattice(run_struct& run) {
  const run_input_struct& in = run.in;
  if (in.gnu_input_only) return true;
  kesp::lat_struct& lat = run.lat;
  if (const std::string fault = inflector_setup_fault(lat); !fault.empty())
    return run_fail("set_inflector_params", fault);
  if (const std::string fault = dipole_setup_fault(lat, run.nbranch); !fault.empty())
    return run_fail("set_dipole_params", fault);
  if (scan_pass_count(in) < 1) return true;
  if (const std::string fault = kicker_setup_fault(lat); !fault.empty()) return run_fail("set_kicker_params", fault);
  if (const std::string fault = backleg_start_fault(lat); !fault.empty())
    return run_fail("create_phase_space", fault);
  const int n_inj = *lat.branch[0].n_ele_track;
  const int n_ring = *lat.branch[static_cast<std::size_t>(run.nbranch)].n_ele_track;
  return check_muon_memory(in, n_inj, n_ring) && check_twiss_sources(run);
}

bool check_twiss_sources(const run_struct& run) {
  const run_input_struct& in = run.in;
  // Without an inverse matrix in question: the faults of the settings and
  // the lattice alone.
  if (!in.loop || in.vparam_id < 1) {
    if (scan_pass_count(in) < 1) return true;
    if (const auto fault = twiss_source_fault(in, run.lat, false))
      return run_fail("check_run_on_lattice", input_item_where(fault->item) + fault->why);
    return true;
  }
  const scan_plan plan = plan_scan(in);
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < plan.count; ++i) {
    const double v = plan.value(i);
    pass_settings(run, v, p, ps);
    if (const auto fault = twiss_source_fault(p, run.lat, false))
      return run_fail("check_run_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

bool check_passes_on_lattice(run_struct& run, const std::function<void()>& restore) {
  const run_input_struct& in = run.in;
  const vparam_entry& entry = vparam_of(in.vparam_id);
  const scan_plan plan = plan_scan(in);
  // Only a scan that sets the inflector up again changes the injection line.
  std::optional<bool> start_inverse;
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < plan.count; ++i) {
    const double v = plan.value(i);
    pass_settings(run, v, p, ps);
    // Served without an inverse matrix (those faults were found at start-up,
    // check_twiss_sources), a pass needs no injection line tracked.
    const auto without_inverse = twiss_source_fault(p, run.lat, true);
    if (!without_inverse) continue;
    bool inverse = true;
    if (entry.sets_up_inflector) {
      store_shared_items(ps);
      set_inflector_params(run.lat, 0, p.inflector_angle, false);
      inverse = injection_line_has_inverse(run.lat, p);
      restore();
    } else {
      if (!start_inverse) {
        start_inverse = injection_line_has_inverse(run.lat, p);
        restore();
      }
      inverse = *start_inverse;
    }
    if (const auto fault = inverse ? twiss_source_fault(p, run.lat, false) : without_inverse)
      return run_fail("check_passes_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

}  // namespace q5
