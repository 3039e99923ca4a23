#include "q-5/code/run/lattice_checks.hpp"

#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/beam/distribution_files.hpp"
#include "q-5/code/beam/fibre_energy_loss.hpp"
#include "q-5/code/beam/initial_ensemble.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "q-5/code/run/settings_on_nothing.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// A file that this run reads, under the name its reader opens, and the item
// of input.dat that names it.
struct file_read {
  std::string item;
  std::string shown;  // the item's value as the message shows it
  std::string name;
  std::string reader;
  // What the file holds, as its reader parses it: why the run cannot take
  // it ("" when it can), told on the item's line.
  std::function<std::string(const std::string&)> content_fault;
};

// The field grids the run reads, at the first look-up of the injection
// line's field; the uniform model (layout 4) reads none.
std::vector<std::tuple<int, const char*, const field_file_struct*>> grids_read(const run_struct& run) {
  std::vector<std::tuple<int, const char*, const field_file_struct*>> grids;
  if (lattice_looks_up_grids(run.lat))
    for (const auto& g : {std::tuple{1, "FRINGE_FILE%NAME", &run.in.fringe_file},
                          std::tuple{2, "INFLECTOR_FILE%NAME", &run.in.inflector_file}})
      if (!grid_file_unused(*std::get<2>(g)) && std::get<2>(g)->type != 4) grids.push_back(g);
  return grids;
}

std::vector<file_read> files_the_run_reads(run_struct& run) {
  const run_input_struct& in = run.in;
  std::vector<file_read> files;
  // Read by every pass, each drawing its ensemble.
  if (scan_pass_count(in) >= 1) {
    if (!in.create_new_distribution && in.nmuons != 1 && !names_no_file(in.muon_file)) {
      const std::string name(sim_utils::trim_blanks(in.muon_file));
      files.push_back({"MUON_FILE", double_quoted(name), name,
                       "the ensemble is read from it (CREATE_NEW_DISTRIBUTION = F)",
                       [n = in.nmuons, passes = scan_pass_count(in)](const std::string& file) {
                         return muon_file_fault(file, n, passes);
                       }});
    }
    // Looked up for each muon's time: an empty ensemble draws none.
    if (const int p = pulse_shape_type(in.tdistr); p != 0 && in.nmuons >= 1)
      files.push_back({"TDISTR", double_quoted(sim_utils::trim_blanks(in.tdistr)) + " reads " + double_quoted(pulse_shape_file(p)),
                       pulse_shape_file(p), "the muons' times are drawn from that pulse shape",
                       [p](const std::string&) { return pulse_shape_fault(p); }});
    // Read at the first fibre a muon crosses.
    if (in.fiberenergyloss0 && in.nturns >= 1 && lattice_has_fibre_harps(run.lat))
      files.push_back({"FIBERENERGYLOSS0", "T reads " + double_quoted(eloss_file_name), eloss_file_name,
                       "the energy a muon loses in a fibre is drawn from it",
                       [](const std::string&) { return eloss_file_fault(); }});
  }
  // Read at the ring's set-up, with or without a pass.
  if (in.error_fields && ring_takes_field_errors(run.lat, run.nbranch)) {
    run_input_struct named = in;
    apply_field_error_file_defaults(named);
    for (const auto& [item, name] : {std::pair{"AZIMUTHAL_EXP_Z", named.azimuthal_exp_z},
                                     std::pair{"AZIMUTHAL_EXP_R", named.azimuthal_exp_r}})
      files.push_back({item, double_quoted(name), name, "ERROR_FIELDS = T reads the ring's field errors from it",
                       fourier_file_fault});
  }
  // A grid whose members in input.dat do not fit is refused by them alone.
  for (const auto& [i, item, ff] : grids_read(run))
    if (grid_member_line(*ff, i).empty()) {
      const std::string name(sim_utils::trim_blanks(ff->name));
      files.push_back({item, double_quoted(name), name, grid_reader(i),
                       [ff](const std::string&) { return grid_file_fault(*ff); }});
    }
  if (kickercircuit >= 20150507 && lattice_has_kicker_bend(run.lat))
    files.push_back({"KICKERPULSEFILE", double_quoted(kickerpulsefile), kickerpulsefile, kicker_pulse_reader(),
                     [kickers = kickers_of_the_model(run.lat)](const std::string& file) {
                       return kicker_pulse_fault(file, kickers);
                     }});
  // Read at the first field of the kickers' model; the uniform plates read none.
  if (kickerfieldtype == 2 && kickerplates != 1)
    if (const kesp::ele_struct* kicker = kicker_map_element(run.lat)) {
      std::string name = kicker->descrip.value_or("");
      name.erase(sim_utils::trim_trailing(name).size());
      files.push_back({"KICKERFIELDTYPE", kicker_map_shown(name, kicker->name), name, kicker_map_reader(),
                       fieldmap2d_file_fault});
    }
  return files;
}

}  // namespace

bool check_input_files(run_struct& run) {
  std::vector<std::string> lines;
  for (const auto& [i, item, ff] : grids_read(run))
    if (std::string line = grid_member_line(*ff, i); !line.empty()) lines.push_back(std::move(line));
  for (const file_read& f : files_the_run_reads(run)) {
    std::string why = "names no file";
    if (!names_no_file(f.name)) {
      why = why_unreadable(f.name);
      if (why.empty() && f.content_fault) why = f.content_fault(f.name);
      if (why.empty()) continue;
    }
    lines.push_back(unreadable_input_line(f.item, f.shown, why, f.reader));
  }
  if (lines.empty()) return true;
  sim_utils::out_io(sim_utils::s_fatal, "check_input_files", std::span<const std::string>(lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

bool check_run_on_lattice(run_struct& run) {
  const run_input_struct& in = run.in;
  if (in.gnu_input_only) return true;
  kesp::lat_struct& lat = run.lat;
  if (const std::string fault = inflector_setup_fault(lat); !fault.empty())
    return run_fail("set_inflector_params", fault);
  if (const std::string fault = dipole_setup_fault(lat, run.nbranch); !fault.empty())
    return run_fail("set_dipole_params", fault);
  // The kickers' field has no model of another type: the first kick would stop.
  if (const std::string fault = kicker_field_type_fault(); !fault.empty() && lattice_has_kicker_bend(lat))
    return run_fail("check_run_on_lattice", fault);
  if (!check_input_files(run)) return false;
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
  std::optional<reference_loss> loss, start_loss;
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
      inverse = injection_line_has_inverse(run.lat, p, &loss);
      restore();
    } else {
      if (!start_inverse) {
        start_inverse = injection_line_has_inverse(run.lat, p, &start_loss);
        restore();
      }
      inverse = *start_inverse;
      loss = start_loss;
    }
    if (const auto fault = inverse ? twiss_source_fault(p, run.lat, false) : twiss_source_fault(p, run.lat, true, loss))
      return run_fail("check_passes_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

}  // namespace q5
