// The ring at start-up: its models, closed orbit and optics.
#include "q-5/code/run/ring_setup.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/code/chrom_calc.hpp"
#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/injection/transfer_matrix_files.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/quad_setup.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "q-5/code/ring/ring_optics_table.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "q-5/code/run/settings_on_nothing.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 2 * std::numbers::pi;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

void set_rf_quad_frequencies(const run_struct& run, double qa, double qb, double ring_length) {
  bool any_amplitude = false;
  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].freq_h = run.rf_quad_0.freq_h[k] * ((two_pi - qa) * c_light / ring_length);
    rf_quad[k].freq_v = run.rf_quad_0.freq_v[k] * (qb * c_light / ring_length);
    if (run.rf_quad_0.amp_h[k] != 0 || run.rf_quad_0.amp_v[k] != 0) any_amplitude = true;
  }
  if (!any_amplitude) return;
  for (int k = 1; k <= 4; ++k)
    run_print(record_io::format_line("(a13, es12.4, a13, es12.4, a, es12.4)",
                                     {" rf_quad_h = ", rf_quad[k].freq_h, " rf_quad_v = ", rf_quad[k].freq_v,
                                      " rf_quad_amp_h = ", run.rf_quad_0.amp_h[k]}));
}

namespace {

// Whether a ring element's name holds `part` (is `part`, when `whole`).
bool ring_has_element(const run_struct& run, std::string_view part, bool whole = false) {
  const kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  for (int ie = 1; ie <= *ring.n_ele_max; ++ie)
    if (whole ? ring.ele[ie].name == part : contains(ring.ele[ie].name, part)) return true;
  return false;
}

// The quadrupole set-up sets only ring elements whose name holds "QUAD": on
// a ring without one, QUAD_PARAMS given or scanned act on nothing.
void warn_quad_params_on_nothing(const run_struct& run) {
  const bool scanned = run.in.loop && vparam_of(run.in.vparam_id).quad_scan;
  if ((!quad_params_given(quad_params) && !scanned) || ring_has_element(run, "QUAD")) return;
  std::vector<std::string> lines;
  const std::string rule = ", but the ring of the lattice file " + run.lat.input_file_name +
                           " has no element whose name holds \"QUAD\", the only elements the quadrupole set-up sets";
  if (quad_params_given(quad_params))
    lines.push_back(input_item_where("QUAD_PARAMS") + "a setting is given" + rule +
                    ": it acts on nothing, though the scan summary shows it");
  if (scanned)
    lines.push_back(input_item_where("VPARAM_ID") + std::to_string(run.in.vparam_id) + ": the scan scales QUAD_PARAMS" +
                    rule + ": its passes are alike");
  sim_utils::out_io(sim_utils::s_warn, "set_quad_params", std::span<const std::string>(lines));
}

}  // namespace

bool run_ring_setup(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  kesp::ele_struct& e0 = ring.ele[0];
  e0.a.beta = std::abs(in.twiss.betax);
  e0.b.beta = std::abs(in.twiss.betay);
  e0.a.alpha = in.twiss.alphax;
  e0.b.alpha = in.twiss.alphay;
  e0.x.eta = in.twiss.etax;
  e0.x.etap = in.twiss.etapx;
  e0.y.eta = in.twiss.etay;
  e0.y.etap = in.twiss.etapy;

  set_inflector_params(lat, 0, in.inflector_angle);
  warn_quad_params_on_nothing(run);
  warn_settings_on_nothing(run);
  set_quad_params(lat, run.nbranch);
  set_dipole_params(lat, run.nbranch, in.delta_b);

  const double p0c = lat.branch[0].ele[0].value[kesp::p0c] * (1 + in.delta_b);
  for (int ib : {0, 1}) {
    kesp::ele_struct& ele = lat.branch[static_cast<std::size_t>(ib)].ele[0];
    ele.value[kesp::p0c] = p0c;
    kesp::set_flags_for_changed_real_attribute(ele, &ele.value[kesp::p0c]);
  }
  bool err = false;
  kesp::lattice_bookkeeper(lat, &err);

  // Kickers off for the closed orbit; a superimposed kicker through its lord.
  for (int i = 1; i <= *ring.n_ele_max; ++i) {
    kesp::ele_struct& ele = ring.ele[i];
    if (!contains(ele.name, "KICKER")) continue;
    kesp::ele_struct* target = &ele;
    if (ele.slave_status == kesp::super_slave) target = kesp::pointer_to_lord(ele, 1);
    if (target == nullptr) continue;
    bool set_err = false;
    kesp::set_ele_real_attribute(*target, "KICKER_FIELD", 0, set_err);
  }
  return true;
}

void list_ring_elements(run_struct& run) {
  kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  const int n = *ring.n_ele_track;
  for (int i = 1; i <= n; ++i) {
    kesp::ele_struct& ele = ring.ele[i];
    const kesp::coord_struct& c = run.co[static_cast<std::size_t>(i)];
    const double field_index = kesp::value_of_attribute(ele, "FIELD_INDEX");
    // The name whole, as the result files write it: in 16 columns, a longer
    // one wider.
    run_print(record_io::format_line("(i10, 1x, a, 1x, 3es12.4, 1x, es12.4, 1x, i10)",
                                     {i, whole_name(ele.name, 16), ele.s, c.vec[0], c.vec[2], field_index,
                                      ele.slave_status}));
    bool err = false;
    kesp::lat_make_mat6(run.lat, i, &run.co, run.nbranch, &err);
  }
}

bool write_closed_orbit_file(run_struct& run) {
  kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  const double ring_length = ring.ele[*ring.n_ele_track].s;
  const std::string path = result_file_path("closed_orbit.dat");
  const int lun = sim_utils::lunget();
  if (lun == 0) return false;
  if (record_io::open_unit(lun, path,
                           {.status = record_io::file_status::replace, .action = record_io::file_action::write,
                            .result = true}) != 0)
    return run_fail("write_closed_orbit_file", "cannot open " + path + ": " + record_io::last_error());
  static const record_io::compiled_format line_format("(es12.4, 1x, 6es12.4)");
  const double h = 0.01f;
  double s0 = 0;
  run.co_start = run.co[0];
  while (s0 + h <= ring_length) {
    kesp::track_from_s_to_s(run.lat, s0, s0 + h, run.co_start, run.co_end, &run.all_orb, run.nbranch);
    const auto& v = run.co_end.vec;
    record_io::write_formatted(lun, line_format, {s0 + h, v[0], v[1], v[2], v[3], v[4], v[5]});
    s0 += h;
    run.co_start = run.co_end;
  }
  record_io::close_unit(lun);
  return true;
}

bool ring_closed_orbit(run_struct& run) {
  bool err = false;
  {
    // The search's own stop would name nothing the user set.
    const bool stop = std::exchange(sim_utils::global_com.stop_on_error, false);
    kesp::closed_orbit_calc(run.lat, run.co, 4, 1, run.nbranch, &err);
    sim_utils::global_com.stop_on_error = stop;
  }
  const auto n = static_cast<std::size_t>(*run.lat.branch[static_cast<std::size_t>(run.nbranch)].n_ele_track) + 1;
  if (run.co.size() < n) run.co.resize(n);
  return !err;
}

namespace {

// What `trial` gives with DELTA_B at 0 in `lat` (run.lat or its copy): the
// ring's grids at their first scale and the momentum that was given; both
// set back after.
bool with_delta_b_off(const run_struct& run, kesp::lat_struct& lat, const std::function<bool()>& trial) {
  const double d_b = run.in.delta_b;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  const dipole_params_state& d = dipole_params_com;
  const double set_p0c = lat.branch[0].ele[0].value[kesp::p0c];
  const auto set = [&](bool off) {
    for (int ie = 1; ie <= *ring.n_ele_track; ++ie) {
      const auto k = static_cast<std::size_t>(ie);
      kesp::ele_struct& ele = ring.ele[ie];
      if (k >= d.saved.size() || !d.saved[k] || !ele.grid_field.allocated || ele.grid_field.size() < 1) continue;
      ele.grid_field(1).field_scale = off ? d.start_scale[k] : (d_b + 1) * d.start_scale[k];
    }
    for (int ib : {0, run.nbranch}) {
      kesp::ele_struct& e0 = lat.branch[static_cast<std::size_t>(ib)].ele[0];
      e0.value[kesp::p0c] = off ? set_p0c / (1 + d_b) : set_p0c;
      kesp::set_flags_for_changed_real_attribute(e0, &e0.value[kesp::p0c]);
    }
    kesp::lattice_bookkeeper(lat);
  };
  set(true);
  const bool result = trial();
  set(false);
  return result;
}

}  // namespace

std::string focusing_settings(const run_struct& run) {
  std::string text = "the lattice file " + run.lat.input_file_name + " (its elements' FIELD_INDEX and k1)";
  const run_input_struct& in = run.in;
  // What of input.dat acts on the ring's orbit and focusing. The kickers are
  // off for the closed orbit and the optics; the inflector and the quadrupole
  // set-up act only on the ring elements of their names, the ramp's offsets
  // only while scraping.
  const bool quads = ring_has_element(run, "QUAD");
  const struct {
    std::string_view item;
    bool acts;
    std::optional<double> value;
  } items[] = {
      {"B_RADIAL", b_radial != 0, b_radial},
      {"QUAD_PARAMS", quads && quad_params_given(quad_params_0), std::nullopt},
      {"INIT_QUAD_FOCUS", quads && scraping_on && init_quad_focus != 0, init_quad_focus},
      {"INIT_QUAD_STEER", quads && scraping_on && init_quad_steer != 0, init_quad_steer},
      {"DELTA_B", in.delta_b != 0, in.delta_b},
      {"ERROR_FIELDS", in.error_fields, std::nullopt},
      {"INFLECTOR_FIELD", inflector_field != 0 && ring_has_element(run, "INFLECTOR", true), inflector_field},
      {"INFLECTOR_ANGLE", in.inflector_angle != 0 && ring_has_element(run, "Q5", true), in.inflector_angle},
  };
  std::string given;
  for (const auto& [item, acts, value] : items) {
    if (!acts) continue;
    std::string where = input_item_where(item);
    where.resize(where.size() - 2);  // the closing ": "
    given += (given.empty() ? "" : "; ") + where + (value ? " = " + message_value(*value) : std::string());
  }
  return given.empty() ? text : text + ", and by " + given;
}

namespace {

// The item of input.dat at whose neutral value the ring has a closed orbit,
// tried with the run's other settings (B_RADIAL, DELTA_B, ERROR_FIELDS off);
// "" when no one of them alone gives one.
std::string closed_orbit_cause(run_struct& run) {
  auto& ring_param = *run.lat.branch[static_cast<std::size_t>(run.nbranch)].param;
  const auto quiet_search = [&run] {
    const held_library_errors held;
    return ring_closed_orbit(run);
  };
  const auto with = [&quiet_search](auto& setting, auto neutral) {
    const auto kept = setting;
    setting = neutral;
    const bool found = quiet_search();
    setting = kept;
    return found;
  };
  if (b_radial != 0 && with(b_radial, 0.0)) return "B_RADIAL";
  if (run.in.delta_b != 0 && run.in.delta_b > -1 && with_delta_b_off(run, run.lat, quiet_search)) return "DELTA_B";
  if (ring_param.user_flag == 1 && with(ring_param.user_flag, 0)) return "ERROR_FIELDS";
  return {};
}

}  // namespace

bool run_closed_orbit(run_struct& run) {
  run_print(record_io::list_directed_line({" RINGSWEEP: call closed_orbit_calc, line 311"}));
  if (!ring_closed_orbit(run)) {
    const std::string said = "the ring has no closed orbit (see the message above), so it holds no muon";
    const std::string set_by = "; its orbit and focusing are set by " + focusing_settings(run);
    if (const std::string item = closed_orbit_cause(run); !item.empty())
      return run_fail("run_closed_orbit", input_item_where(item) + said + ", likely by " + item + " (" +
                                              (item == "ERROR_FIELDS" ? "without the field errors" : "at 0") +
                                              " it has one)" + set_by);
    return run_fail("run_closed_orbit", said + set_by);
  }
  if (!write_closed_orbit_file(run)) return false;
  list_ring_elements(run);
  return true;
}

std::string_view twiss_status_name(int status) {
  if (status < 1 || status >= static_cast<int>(kesp::matrix_status_name.size())) return kesp::matrix_status_name[0];
  return kesp::matrix_status_name[static_cast<std::size_t>(status)];
}

void report_chromaticity(kesp::lat_struct& lat, double delta_e, int nbranch, std::string_view set_by) {
  double chrom_x = 0, chrom_y = 0;
  bool chrom_err = false;
  std::string why;
  {
    // The off-momentum searches' own stop would end the run naming nothing
    // the user set; the run goes on without the chromaticity, and says so
    // with the searches' words.
    const held_library_errors held;
    kesp::chrom_calc(lat, delta_e, chrom_x, chrom_y, &chrom_err, 0, nullptr, nullptr, nullptr, nullptr, nbranch);
    why = held.last();
  }
  if (chrom_err) {
    // A zero would read as a measured chromaticity.
    std::vector<std::string> lines = {
        "the chromaticity of the ring could not be computed" + (why.empty() ? std::string() : " (" + why + ")") + ":",
        "no closed orbit, no stable optics or no two oscillating modes at pz = +-" + message_number(delta_e) + ";",
        "the run goes on, and log.dat says the chromaticity is not known"};
    if (!set_by.empty()) lines.push_back("the ring's orbit and focusing are set by " + std::string(set_by));
    sim_utils::out_io(sim_utils::s_warn, "ringsweep", std::span<const std::string>(lines));
    run_print(" chrom_x = not known chrom_y = not known");
  } else {
    run_print(record_io::format_line("(2(1x, a, es12.4))", {" chrom_x = ", chrom_x, "chrom_y = ", chrom_y}));
  }
  write_log(lat, chrom_x, chrom_y, !chrom_err);
}

namespace {

// The setting a loss of the matching reference muon is put down to, tried
// with the run's own settings: in the injection line the inflector's trials
// first; then the one acting item at whose neutral value it goes round (the
// kickers off, DELTA_B at 0, the start offsets at 0), else all of them
// together, else its start.
lost_reference_cause first_turn_loss_cause(run_struct& run, const first_turn_loss& loss) {
  kesp::lat_struct& lat = run.matchlat;
  const run_input_struct& in = run.in;
  std::vector<kesp::coord_struct> inj_orb, ring_orb;
  const auto where = [](std::string_view item) { return input_item_where(item); };
  if (loss.in_injection_line) {
    track_first_turn(lat, in.initial_offsets_ref, in.kicker_params, inj_orb, ring_orb, true);
    const reference_loss at = injection_reference_loss(lat, inj_orb, loss.element, loss.why);
    if (at.cause != "INITIAL_OFFSETS_REF" || at.from_no_offset) return {at.cause, loss_reason(at), where(at.cause)};
  }
  const auto& o = in.initial_offsets_ref;
  const bool kicked = !loss.in_injection_line && std::any_of(in.kicker_params.kicker_field.begin() + 1,
                                                             in.kicker_params.kicker_field.end(),
                                                             [](double f) { return f != 0; });
  const bool offset = o.x_mean != 0 || o.pxmean != 0 || o.y_mean != 0 || o.pymean != 0 || o.tmean != 0 || o.pzmean != 0;
  const bool scaled = in.delta_b != 0 && in.delta_b > -1;
  const auto goes_round = [&](bool kickers_off, bool delta_b_off, bool offsets_off) {
    kicker_params_struct kp = in.kicker_params;
    if (kickers_off) kp.kicker_field.fill(0);
    const auto round = [&] {
      return !track_first_turn(lat, offsets_off ? initial_offsets_struct{} : o, kp, inj_orb, ring_orb, true);
    };
    return delta_b_off ? with_delta_b_off(run, lat, round) : round();
  };
  if (kicked && goes_round(true, false, false))
    return {"KICKER_PARAMS%KICKER_FIELD", "with the kickers off it goes round",
            where("KICKER_PARAMS%KICKER_FIELD")};
  if (scaled && goes_round(false, true, false)) return {"DELTA_B", "at 0 it goes round", where("DELTA_B")};
  if (offset && goes_round(false, false, true))
    return {"INITIAL_OFFSETS_REF", "from no offset it goes round", where("INITIAL_OFFSETS_REF")};
  std::vector<std::string_view> items;
  if (kicked) items.push_back("KICKER_PARAMS%KICKER_FIELD");
  if (scaled) items.push_back("DELTA_B");
  if (offset) items.push_back("INITIAL_OFFSETS_REF");
  if (items.size() > 1 && goes_round(kicked, scaled, offset)) {
    std::string all;
    for (std::size_t i = 0; i < items.size(); ++i)
      all += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + std::string(items[i]);
    return {all, "with all of them at their neutral values it goes round, with no one alone",
            where(items.front())};
  }
  return {"INITIAL_OFFSETS_REF", "no one of the run's settings at its neutral value lets it go round",
          where("INITIAL_OFFSETS_REF")};
}

}  // namespace

bool ring_tunes_computed(const run_struct& run) { return contains(run.in.ring_twiss, "close"); }

bool run_ring_optics(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  run_input_struct& in = run.in;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  if (!ring_tunes_computed(run)) {
    std::string said = "RING_TWISS does not hold \"close\": the ring's periodic Twiss functions and its tunes are not "
                       "computed (the ring starts from TWISS); \"Fractional Tune\" reads 0";
    if (in.loop && vparam_of(in.vparam_id).quad_scan) said += ", and no pass of the scan is judged by its tunes";
    sim_utils::out_io(sim_utils::s_warn, "run_ring_optics",
                      input_item_where("RING_TWISS") + "\"" + std::string(sim_utils::trim_trailing(in.ring_twiss)) +
                          "\": " + said);
  }
  if (contains(in.ring_twiss, "close")) {
    kesp::twiss_at_start(lat, &run.status, run.nbranch);
    run_print(record_io::format_line("(a, a)", {" Status from twiss_at_start = ",
                                                std::string_view(sim_utils::padded(twiss_status_name(run.status), 24))}));
  }
  const double qa = lat.a.tune;  // the optics store the tunes in the lattice record
  const double qb = lat.b.tune;
  run_print(record_io::format_line("(a, 2(3x, a, f8.5))",
                                   {"Fractional Tune:     ", "Qx =", qa / two_pi, "Qy =", qb / two_pi}));
  // No muon stays in an unstable ring (the search for its off-momentum
  // orbits would stop the run naming nothing the user set).
  const int st = run.status;
  if (contains(in.ring_twiss, "close") && (st == kesp::unstable || st == kesp::unstable_a || st == kesp::unstable_b ||
                                           st == kesp::in_stop_band || st == kesp::no_closed_orbit))
    return run_fail("run_ring_optics", "the ring is unstable (" + std::string(sim_utils::trim_trailing(twiss_status_name(run.status))) +
                                           "): no muon stays in it; its orbit and focusing are set by " +
                                           focusing_settings(run));
  const kesp::ele_struct& b1e0 = lat.branch[1].ele[0];
  run_print(record_io::format_line(labelled_fixed_format("f8.5", {b1e0.a.beta, b1e0.b.beta, b1e0.x.eta}, false),
                                   {"beta_x =", b1e0.a.beta, "beta_y =", b1e0.b.beta, "eta =", b1e0.x.eta}));

  set_rf_quad_frequencies(run, qa, qb, ring.ele[*ring.n_ele_track].s);

  bool err = false;
  kesp::twiss_propagate_all(lat, run.nbranch, &err);
  report_chromaticity(lat, run.delta_e, run.nbranch, focusing_settings(run));
  run_print(record_io::list_directed_line({" here"}));

  if (in.twiss_file) {
    twiss_propagate_cm(lat, run.nbranch);
    write_transfermatrix(lat, run.nbranch);
  }

  kesp::lat_equal_lat(run.matchlat, lat);
  matchtoring(run.matchlat, in.initial_offsets_ref, in.kicker_params, run.twiss_match,
              [&run](const first_turn_loss& loss) { return first_turn_loss_cause(run, loss); });

  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].amp_h = run.rf_quad_0.amp_h[k];
    rf_quad[k].amp_v = run.rf_quad_0.amp_v[k];
  }
  write_rfquad();
  return true;
}

}  // namespace q5
