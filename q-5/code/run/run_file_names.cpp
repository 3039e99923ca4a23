// The names of the files a run writes in its run directory, and the rule
// that each stands there under its own name.

#include "q-5/code/run/run_file_names.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/beam/fibre_energy_loss.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/injection/transfer_matrix_files.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "q-5/code/run/settings_on_nothing.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace fs = std::filesystem;

namespace {

// The units whose lines go to "fort.N" in the working directory, under any
// settings (working_directory_files says which a run writes).
constexpr int working_directory_units[] = {11, 13, 14, 19, 54, 73, 111, 112};

// Every name the run may write in its run directory whatever its lattice
// (results.md lists them; a whole-run test holds the two together).
constexpr std::string_view fixed_names[] = {
    "input.dat", "input_data.dat", "log.dat", "header.dat", "closed_orbit.dat", "gnu_input.dat",
    "muon_pulse_shape.dat", "Zelmar_phase_space.dat", "EndOfTracking_phase_space.dat",
    "DistStartInjLine_phase_space.dat", "InflectorExitNoScatter_phase_space.dat", "BeamParamsInjectionLine.dat",
    "params_in_ring_180.dat", "params_in_ring_270.dat", "Beam_moments_tbt.dat", "Beam_moments_by_element.dat",
    "Lost_muons_by_element.dat", "180degree_distribution.dat", "average_spin_tbt.dat", "average_spin_by_element.dat",
    "muon_decay.dat", "file42.dat", "file43.dat", "MatchInfToRing.dat", "Trajectory_and_E.dat", "twiss_file.dat",
    "track_backleg_inflector.dat", "lost_muons.dat", "rfquad.dat", "VparamDependence.dat",
    "single_particle_tbt.dat", "single_particle_by_element.dat", "BetaCrossE_turn.dat", "betatron_tunes.dat",
    "spin_tunes.dat", "injection_line_trajectory.dat", "injection_line_twiss.dat",
    "transfer_matrix_file_branch00.dat", "field_error.dat", "Bfield_along_injection_axis.dat",
    "quad_parameters.dat", "quad_field.dat", "UpstreamInflectorScattering.dat", "DownstreamInflectorScattering.dat",
    "harp_plane_hits.dat", "fiber_hits.dat", "calo_hits.dat"};

// Who writes a name. Writers of one kind may share a name (elements of one
// name write one file, as they are one name); two kinds never.
enum class writer_kind { run, lattice_copy, new_file, element_snapshot, taylor, time_bins };

struct writer {
  writer_kind kind;
  std::string what;   // for the message
  std::string where;  // where the name was given, "" for the run's own
};

// A byte that is no letter of a name the terminal shows: a control byte
// (ESC, CR, DEL, ...) or one of no UTF-8 character (0xFF). Names in other
// scripts are whole UTF-8 and taken.
bool shows_as_text(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || (n > 1 && c < 0xc2) || i + n > name.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(name[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

// `name` with every byte outside printable ASCII written \xHH.
std::string escaped(std::string_view name) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

class run_names {
 public:
  // Every name taken, in the run directory.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& [name, w] : names_) v.push_back(name);
    return v;
  }

  // False (after the fatal message) when `name` is taken by another kind of
  // writer or leaves the run directory.
  bool add(const std::string& name, writer w) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return run_fail("check_run_file_names", w.where + "\"" + name +
                                                  "\" is no name of a file in the run directory, where " + w.what +
                                                  " belongs (a name holds no \"/\")");
    if (!shows_as_text(name))
      return run_fail("check_run_file_names", w.where + "\"" + escaped(name) +
                                                  "\" is no name of a file in the run directory, where " + w.what +
                                                  " belongs: it holds a byte that is no text (shown \\xHH), a "
                                                  "control byte or no UTF-8 character");
    const auto [it, fresh] = names_.try_emplace(name, w);
    if (fresh || it->second.kind == w.kind) return true;
    const writer& a = w.where.empty() ? it->second : w;
    const writer& b = &a == &w ? it->second : w;
    return run_fail("check_run_file_names", a.where + "\"" + name + "\" in the run directory would be both " + a.what +
                                                " and " + b.what + ": each file of a run stands there under its own "
                                                "name");
  }

 private:
  std::map<std::string, writer> names_;
};

}  // namespace

std::span<const std::string_view> fixed_run_file_names() { return fixed_names; }

std::vector<std::string> run_input_file_names(const run_input_struct& in) {
  std::vector<std::string> names;
  const auto add = [&](std::string_view n) {
    if (!names_no_file(n)) names.emplace_back(sim_utils::trim_blanks(n));
  };
  // One muon starts on the reference orbit, and a new distribution is drawn:
  // no file read then.
  if (!in.create_new_distribution && in.nmuons != 1) add(in.muon_file);
  if (in.error_fields) {
    add(in.azimuthal_exp_z);
    add(in.azimuthal_exp_r);
  }
  add(kickerpulsefile);
  for (const field_file_struct* f : {&in.fringe_file, &in.inflector_file})
    if (f->name.find("none") == std::string::npos) add(f->name);
  for (int p = 1; p <= n_pulse_shapes; ++p) add(pulse_shape_file(p));
  add(eloss_file_name);
  add(quad_multipoles_file_name);
  return names;
}

bool check_run_file_names(const run_input_struct& in, std::string_view lat_file, const run_struct* run) {
  run_names names;
  for (std::string_view n : fixed_names)
    if (!names.add(std::string(n), {writer_kind::run, "a file the run writes itself", ""})) return false;
  const std::string lattice(lat_file);
  if (!names.add(std::filesystem::path(lattice).filename().string(),
                 {writer_kind::lattice_copy, "the copy of the lattice file", "the lattice file " + escaped(lattice) + ": "}))
    return false;
  if (!names_no_file(in.new_file)) {
    const std::string label(sim_utils::trim_blanks(in.new_file));
    if (!names.add(phase_space_file_name(label),
                   {writer_kind::new_file, "the snapshot of the raw ensemble",
                    input_item_where("NEW_FILE") + "'" + escaped(label) + "': "}))
      return false;
  }
  if (run == nullptr) return true;

  const kesp::lat_struct& lat = run->lat;
  const auto ring_index = static_cast<std::size_t>(run->nbranch);
  const auto each_element = [&](std::size_t b, auto&& take) {
    const kesp::branch_struct& branch = lat.branch[b];
    for (int i = 1; i <= *branch.n_ele_track; ++i)
      if (!take(std::string(sim_utils::trim_trailing(branch.ele[i].name)))) return false;
    return true;
  };
  for (std::size_t b : {std::size_t{0}, ring_index}) {
    if (in.write_phase_space_file && !each_element(b, [&](const std::string& e) {
          return names.add(phase_space_file_name(e),
                           {writer_kind::element_snapshot,
                            "the snapshot at element " + e + " (WRITE_PHASE_SPACE_FILE = T)", ""});
        }))
      return false;
    if (in.twiss_file && !each_element(b, [&](const std::string& e) {
          return names.add(taylor_file_name(e),
                           {writer_kind::taylor, "the Taylor-element file of element " + e + " (TWISS_FILE = T)", ""});
        }))
      return false;
  }
  if (in.twiss_file &&
      !names.add("transfer_matrix_file_branch" + record_io::format_value("i2.2", run->nbranch) + ".dat",
                 {writer_kind::run, "a file the run writes itself", ""}))
    return false;
  if (in.time_bin_width > 0) {
    const kesp::branch_struct& ring = lat.branch[ring_index];
    const std::string e(sim_utils::trim_trailing(ring.ele[*ring.n_ele_track].name));
    if (!names.add(time_bins_file_name(e), {writer_kind::time_bins,
                                            "the time-binned moments at element " + e + " (TIME_BIN_WIDTH > 0)", ""}))
      return false;
  }
  // Looked at as the writers' open will look: what it would refuse then
  // stops the run now, before any result.
  std::vector<std::string> lines;
  for (const std::string& name : names.names())
    if (const std::string why = record_io::output_file_refusal(result_file_path(name)); !why.empty())
      lines.push_back("the run directory's file \"" + escaped(name) + "\" cannot be written: " + why);
  for (const working_file& f : working_directory_files(*run))
    if (const std::string why = record_io::output_file_refusal(f.name); !why.empty())
      lines.push_back("the working directory's file \"" + f.name + "\", which the run writes (" + f.when +
                      "), cannot be written: " + why);
  if (lines.empty()) return true;
  sim_utils::out_io(sim_utils::s_fatal, "check_run_file_names", std::span<const std::string>(lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

std::vector<working_file> working_directory_files(const run_struct& run) {
  const run_input_struct& in = run.in;
  std::vector<working_file> files;
  if (in.gnu_input_only || scan_pass_count(in) < 1) return files;
  const bool turns = in.nturns >= 1;
  const auto add = [&](std::string name, std::string when) { files.push_back({std::move(name), std::move(when)}); };
  if (in.nmuons == 1 && in.make_movie)
    for (std::string_view name : movie_file_names) add(std::string(name), "MAKE_MOVIE = T with one muon");
  if (turns && in.muon_decay_on) add("fort.11", "MUON_DECAY_ON = T, NTURNS of 1 or more");
  if (turns && in.nmuons >= 1) add("fort.54", "NTURNS of 1 or more");
  if (turns && in.nmuons == 1 && !in.start_tracking_at_inflector_exit)
    add("fort.73", "one muon tracked through the injection line, NTURNS of 1 or more");
  const bool fibres = lattice_has_fibre_harps(run.lat);
  const bool ring_decays = turns && in.muon_decay_on && in.spin_tracking_on;
  if (ring_decays || (turns && fibres && (in.fiberscatter0 || in.fiberenergyloss0)))
    add("fort.111", "spin tracking with decays, or a fibre harp that scatters, NTURNS of 1 or more");
  if (ring_decays) add("fort.112", "spin tracking with decays, NTURNS of 1 or more");
  if (turns && fibres && in.fiberenergyloss0) {
    add("fort.13", "FIBERENERGYLOSS0 = T with a fibre harp");
    add("fort.14", "FIBERENERGYLOSS0 = T with a fibre harp");
  }
  if (lattice_writes_grid_misses(run.lat))
    add("fort.19", "an element of alias trajectory looks the injection-line grids up");
  return files;
}

std::vector<std::string> remove_earlier_working_files(const run_input_struct& in) {
  std::vector<std::string> names;
  for (int unit : working_directory_units) names.push_back(record_io::default_file_name(unit));
  for (std::string_view name : movie_file_names) names.emplace_back(name);
  // A file an item names is the user's, whether this run reads it or not.
  std::vector<std::string> named;
  for (std::string_view n : {std::string_view(in.lat_file_name), std::string_view(in.muon_file),
                             std::string_view(in.azimuthal_exp_z), std::string_view(in.azimuthal_exp_r),
                             std::string_view(kickerpulsefile), std::string_view(in.fringe_file.name),
                             std::string_view(in.inflector_file.name)})
    if (!names_no_file(n)) named.emplace_back(sim_utils::trim_blanks(n));
  std::vector<std::string> removed;
  for (const std::string& name : names) {
    std::error_code ec;
    // A plain file alone: a link is the user's arrangement, and a file the
    // run reads (or one of more names) is refused by the writers' look.
    if (!fs::is_regular_file(fs::symlink_status(name, ec)) || ec) continue;
    if (!record_io::output_file_refusal(name).empty()) continue;
    if (std::any_of(named.begin(), named.end(), [&](const std::string& n) {
          std::error_code same_ec;
          return fs::equivalent(n, name, same_ec);
        }))
      continue;
    if (fs::remove(name, ec)) removed.push_back(name);
  }
  return removed;
}

}  // namespace q5
