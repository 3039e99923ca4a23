#include "q-5/code/run/settings_on_nothing.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/ring/element_hooks.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/required_elements.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/record/run_record.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

bool holds(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

bool has_grid(const kesp::ele_struct& ele) { return ele.grid_field.allocated && ele.grid_field.size() > 0; }

bool lord_has_grid(const kesp::ele_struct& ele) {
  if (has_grid(ele)) return true;
  for (int i = 1; i <= ele.n_lord; ++i)
    if (const kesp::ele_struct* lord = kesp::pointer_to_lord(ele, i); lord != nullptr && has_grid(*lord)) return true;
  return false;
}

// A bend whose field is the experiment's (the custom field of the ring).
bool custom_bend(const kesp::ele_struct& ele) { return ele.key == kesp::sbend && ele.field_calc == kesp::custom; }

// An element whose custom field looks the injection-line grids up: no bend,
// no grid of its own.
bool looks_up_grids(const kesp::ele_struct& e) {
  return e.field_calc == kesp::custom && e.key != kesp::sbend && !lord_has_grid(e) && e.name != "SKIP";
}

// Whether an element of branch `ib` (every branch when -1), lords included,
// is such that `is`.
bool any_element(const kesp::lat_struct& lat, int ib, const std::function<bool(const kesp::ele_struct&)>& is) {
  for (std::size_t b = 0; b < lat.branch.size(); ++b) {
    if (ib >= 0 && static_cast<int>(b) != ib) continue;
    const kesp::branch_struct& branch = lat.branch[b];
    if (branch.n_ele_max == nullptr) continue;
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie)
      if (is(branch.ele[ie])) return true;
  }
  return false;
}

// "(k)". (Built by append: g++ 12 warns falsely on "(" + string&&.)
std::string in_parentheses(int k) {
  std::string t(1, '(');
  t += std::to_string(k);
  t += ')';
  return t;
}

// A text as the messages quote it, its trailing blanks dropped.
std::string quoted(std::string text) {
  text.erase(sim_utils::trim_trailing(text).size());
  return "\"" + text + "\"";
}

// A setting, whether it is given (or scanned) and acts, and what it needs.
struct setting_use {
  std::string item;   // as input.dat writes it: "RF_QUAD(2)%AMP_H"
  std::string value;  // as given; empty: named by its line alone
  bool given = false;
  bool acts = true;
  std::string needs;  // "..., and <the lattice> has none" or why it never acts
};

}  // namespace

bool ring_takes_field_errors(const kesp::lat_struct& lat, int ring_branch) {
  return any_element(lat, ring_branch, custom_bend);
}

bool lattice_has_kicker_bend(const kesp::lat_struct& lat) {
  return any_element(lat, -1, [](const kesp::ele_struct& e) { return custom_bend(e) && holds(e.name, "KICKER"); });
}

bool lattice_has_fibre_harps(const kesp::lat_struct& lat) {
  return any_element(lat, -1,
                     [](const kesp::ele_struct& e) { return e.tracking_method == kesp::custom && holds(e.name, "FIBER"); });
}

bool lattice_looks_up_grids(const kesp::lat_struct& lat) { return any_element(lat, -1, looks_up_grids); }

bool lattice_writes_grid_misses(const kesp::lat_struct& lat) {
  return any_element(lat, -1, [](const kesp::ele_struct& e) { return looks_up_grids(e) && e.alias == "trajectory"; });
}

void warn_settings_on_nothing(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  // A run of no muon is a mode, not a fault: said once, not item by item.
  if (in.nmuons == 0)
    sim_utils::out_io(sim_utils::s_warn, "settings_on_the_lattice",
                      input_item_where("NMUONS") +
                          "0: the run sets up the ring (its closed orbit, optics and the matching of the injection "
                          "to it) and writes the files of each pass, with no muon in them: the items of the ensemble "
                          "and of its tracking act on nothing");
  const std::string file = lattice_file_words(lat);
  const std::string has_none = ", and " + file + " has none";
  std::vector<setting_use> uses;

  // The RF modulation of the quadrupoles: station 2's short section only,
  // while t < T_MAX.
  const bool rf_target = any_element(lat, -1, [](const kesp::ele_struct& e) {
    return custom_bend(e) && holds(e.name, "QUAD2") && holds(e.name, "SHORT") &&
           (lord_has_grid(e) || e.a_pole_elec.has_value() || e.b_pole_elec.has_value());
  });
  for (int k = 1; k <= 4; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    for (const auto& [member, amp] :
         {std::pair{"%AMP_H", run.rf_quad_0.amp_h[ku]}, std::pair{"%AMP_V", run.rf_quad_0.amp_v[ku]}}) {
      setting_use u{"RF_QUAD" + in_parentheses(k) + member, message_value(amp), amp != 0, true, {}};
      if (k != 2) {
        u.acts = false;
        u.needs = "only station 2 is modulated (RF_QUAD(2)), on its short section";
      } else if (!rf_target) {
        u.acts = false;
        u.needs =
            "the modulation acts only on station 2's short section: a bend whose name holds QUAD2 and SHORT, "
            "computed by the custom field (field_calc = custom) with a field grid or electric multipoles" +
            has_none;
      } else if (!(rf_quad[2].t_max > 0)) {
        u.acts = false;
        u.needs = "the modulation acts only before RF_QUAD(2)%T_MAX, which is " + message_value(rf_quad[2].t_max);
      }
      uses.push_back(std::move(u));
    }
    // The frequencies, phases and end time of the modulation shape what its
    // amplitudes add: without them, and off station 2, they act on nothing
    // (station 1's modulation is only written to the RF-quadrupole file).
    const rf_quad_struct& q = rf_quad[ku];
    const double amp_h = run.rf_quad_0.amp_h[ku], amp_v = run.rf_quad_0.amp_v[ku];
    const std::string station = "RF_QUAD" + in_parentheses(k);
    for (const auto& [member, v, amp, amp_words] :
         {std::tuple{"%FREQ_H", run.rf_quad_0.freq_h[ku], amp_h, "its AMP_H is 0"},
          std::tuple{"%PHI_H", q.phi_h, amp_h, "its AMP_H is 0"},
          std::tuple{"%FREQ_V", run.rf_quad_0.freq_v[ku], amp_v, "its AMP_V is 0"},
          std::tuple{"%PHI_V", q.phi_v, amp_v, "its AMP_V is 0"},
          std::tuple{"%T_MAX", q.t_max, amp_h != 0 ? amp_h : amp_v, "its AMP_H and AMP_V are 0"}}) {
      setting_use u{station + member, message_value(v), v != 0, true, {}};
      if (k != 2) {
        u.acts = false;
        u.needs = "only station 2 is modulated (RF_QUAD(2)), on its short section";
      } else if (amp == 0) {
        u.acts = false;
        u.needs = "it shapes the modulation of station 2, and " + std::string(amp_words);
      } else if (!rf_target) {
        u.acts = false;
        u.needs = "the modulation acts only on station 2's short section" + has_none;
      }
      uses.push_back(std::move(u));
    }
  }

  // The uniform radial field: the custom field of a bend without grids.
  uses.push_back({"B_RADIAL", message_value(b_radial), b_radial != 0,
                  any_element(lat, -1,
                              [](const kesp::ele_struct& e) {
                                return custom_bend(e) && !lord_has_grid(e) && !e.a_pole_elec.has_value() &&
                                       !e.b_pole_elec.has_value();
                              }),
                  "the radial field is part of the custom field of a bend (field_calc = custom) without field "
                  "grids" +
                      has_none});

  // Field errors: added to the custom field of the ring's bends.
  const bool ring_custom_bend = ring_takes_field_errors(lat, run.nbranch);
  uses.push_back(
      {"ERROR_FIELDS", "T", in.error_fields, ring_custom_bend,
       "the field errors are added to the custom field of the ring's bends (field_calc = custom)" + has_none});
  for (const auto& [item, name] : {std::pair{"AZIMUTHAL_EXP_Z", &in.azimuthal_exp_z},
                                   std::pair{"AZIMUTHAL_EXP_R", &in.azimuthal_exp_r}})
    uses.push_back({item, quoted(*name), input_item_given(item), in.error_fields,
                    "its Fourier file is read only with ERROR_FIELDS = T"});

  // The kickers: elements named ...KICKER... by their kicker_id; the pulse
  // models in the custom field of such bends.
  for (int k = 1; k <= 4; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    const double field = in.kicker_params.kicker_field[ku];
    uses.push_back({"KICKER_PARAMS%KICKER_FIELD" + in_parentheses(k), message_value(field), field != 0,
                    lattice_has_kicker(lat, k),
                    "it sets the elements whose name holds KICKER with kicker_id = " + std::to_string(k) + has_none});
    // The pulse settings act with the kicker's field, each where the pulse
    // of KICKERCIRCUIT reads it (a circuit of no pulse is warned of itself).
    // A start time of -1 (from the kicker's position) asks for no time of
    // its own.
    const bool has_pulse = kicker_circuit_has_pulse(kickercircuit);
    const std::string circuit = ", and KICKERCIRCUIT is " + std::to_string(kickercircuit);
    for (const auto& [pulse, v, neutral, read, shape] :
         {std::tuple{"KICKER_PARAMS%KICK_WIDTH", in.kicker_params.kick_width[ku], 0.0, !has_pulse || kicker_pulse_reads_width(k),
                     "it is the flat top of the pulse of KICKERCIRCUIT 1 and 604, and from 20150328 on it places the "
                     "pulse of kickers 1 to 3 whose KICKER_TSTART is -1 (KICKER_TSTART" + in_parentheses(k) + " is " +
                         message_value(kicker_tstart[ku]) + ")" + circuit},
          std::tuple{"KICKER_PARAMS%DTRISE", in.kicker_params.dtrise[ku], 0.0, !has_pulse || kicker_pulse_reads_rise(),
                     "it is the rise and fall of the pulse of KICKERCIRCUIT 604 alone" + circuit},
          std::tuple{"KICKER_TSTART", kicker_tstart[ku], -1.0, true, std::string()}}) {
      const bool kicker = lattice_has_kicker(lat, k);
      uses.push_back({pulse + in_parentheses(k), message_value(v), v != 0 && v != neutral, kicker && read,
                      kicker ? shape
                             : "it sets the pulse of the elements whose name holds KICKER with kicker_id = " +
                                   std::to_string(k) + has_none});
    }
    const double fall = in.kicker_params.dtfall[ku];
    uses.push_back({"KICKER_PARAMS%DTFALL" + in_parentheses(k), message_value(fall), fall != 0, false,
                    "a kicker's rise and fall both take KICKER_PARAMS%DTRISE (its DTRISE_AND_FALL)"});
  }
  const bool kicker_bend = lattice_has_kicker_bend(lat);
  for (const auto& [item, value] :
       {std::pair{"KICKERPLATES", std::to_string(kickerplates)}, std::pair{"KICKERCIRCUIT", std::to_string(kickercircuit)},
        std::pair{"KICKERPULSEFILE", quoted(kickerpulsefile)},
        std::pair{"KICKERFIELDTYPE", std::to_string(kickerfieldtype)}}) {
    setting_use u{item, value, input_item_given(item), kicker_bend,
                  "the kicker models are part of the custom field of a bend whose name holds KICKER "
                  "(field_calc = custom)" +
                      has_none};
    // The field type chooses among the plate models; the file is read by
    // the measured-pulse circuits alone.
    if (u.acts && u.item == "KICKERFIELDTYPE" && kickerplates == 1) {
      u.acts = false;
      u.needs = "it chooses the field of the kicker plates other than KICKERPLATES = 1 (a uniform field), and "
                "KICKERPLATES is 1";
    } else if (u.acts && u.item == "KICKERCIRCUIT" && !kicker_circuit_has_pulse(kickercircuit)) {
      u.acts = false;
      u.needs = "no pulse has this number (the circuits 1, 317, 604, 20150328, 20150331 and the dates from 20150507 "
                "on have one), so the kickers give no field";
    } else if (u.acts && u.item == "KICKERPULSEFILE" && kickercircuit < 20150507) {
      u.acts = false;
      u.needs = "it is read only by a KICKERCIRCUIT from 20150507 on, and KICKERCIRCUIT is " +
                std::to_string(kickercircuit);
    }
    uses.push_back(std::move(u));
  }
  for (const auto& [item, value] : {std::pair{"QUADPLATES", quadplates}, std::pair{"QUADCIRCUIT", quadcircuit},
                                    std::pair{"QUADFIELDTYPE", quadfieldtype}})
    uses.push_back({item, std::to_string(value), input_item_given(item), false,
                    "no computation reads it: the quadrupoles are set by QUAD_PARAMS and the lattice"});
  uses.push_back({"INF_APERTURE", quoted(in.inf_aperture), input_item_given("INF_APERTURE"), false,
                  "no computation reads it"});
  // Set off before the ring is set up, whatever was read.
  uses.push_back({"QUAD_PLATE", "", input_item_given("QUAD_PLATE"), false,
                  "the run sets it off: the plates are set by QUAD_PARAMS%..._PLATE_INDEX"});

  // Scraping: the plate grids of the quadrupole stations, ramped.
  const bool plates = any_element(lat, -1, [](const kesp::ele_struct& e) { return has_scraped_plates(e); });
  const std::string plate_elements =
      "an element whose name holds QUAD1, QUAD2, QUAD3 or QUAD4 with at least four field grids, its plates";
  uses.push_back(
      {"SCRAPING_ON", "T", scraping_on, plates, "scraping ramps the plate grids of " + plate_elements + has_none});
  for (const auto& [item, v] :
       {std::pair{"INIT_QUAD_FOCUS", init_quad_focus}, std::pair{"INIT_QUAD_STEER", init_quad_steer}})
    uses.push_back(
        {item, message_value(v), v != 0, scraping_on && plates,
         std::string(scraping_on ? "the ramp's offsets act on the plate grids of " + plate_elements + has_none
                                 : "the ramp's offsets act only with SCRAPING_ON = T")});
  for (const auto& [item, t] :
       {std::pair{"QUAD_RAMP_START_TIME", quad_ramp_start_time}, std::pair{"QUAD_RAMP_END_TIME", quad_ramp_end_time}})
    uses.push_back(
        {item, message_value(t), input_item_given(item), scraping_on && plates && (init_quad_focus != 0 || init_quad_steer != 0),
         "the ramp acts only with SCRAPING_ON = T, an INIT_QUAD_FOCUS or INIT_QUAD_STEER not 0 and " + plate_elements});

  // The field grids of the injection line are looked up by the custom field
  // of an element that is no bend and has no grid of its own.
  const bool grid_user = lattice_looks_up_grids(lat);
  // A grid file read: looked up, and not the uniform model.
  const auto grid_named = [](const field_file_struct& ff) { return !grid_file_unused(ff) && ff.type != 4; };

  // The custom tracking of the inflector's ends and of the fibre harps.
  const auto custom_tracked = [&lat](const std::function<bool(std::string_view)>& named) {
    return any_element(
        lat, -1, [&named](const kesp::ele_struct& e) { return e.tracking_method == kesp::custom && named(e.name); });
  };
  const bool us_end =
      custom_tracked([](std::string_view n) { return n == "MARK_CRYO_US" || n == "MARK_INFLECTOR_US"; });
  const bool ds_end = custom_tracked([](std::string_view n) { return n == "MARK_INFLECTOR_DS"; });
  const bool inflector_ends =
      custom_tracked([](std::string_view n) { return n == "MARK_INFLECTOR_US" || n == "MARK_INFLECTOR_DS"; });
  const bool fibres = lattice_has_fibre_harps(lat);
  const std::string tracked = " (tracking_method = custom)" + has_none;
  uses.push_back(
      {"INF_END_US", "T", in.inf_end_us, us_end, "it scatters in MARK_CRYO_US and MARK_INFLECTOR_US" + tracked});
  uses.push_back({"INF_END_DS", "T", in.inf_end_ds, ds_end, "it scatters in MARK_INFLECTOR_DS" + tracked});
  uses.push_back({"ENERLOSS", "T", in.enerloss, inflector_ends,
                  "it acts in the inflector's ends, MARK_INFLECTOR_US and MARK_INFLECTOR_DS" + tracked});
  // The inflector's width: its ends' apertures, its grid, the incident orbit.
  uses.push_back(
      {"INFLECTOR_WIDTH", message_value(inflector_width), input_item_given("INFLECTOR_WIDTH"),
       inflector_ends || in.opt_incident || (grid_user && grid_named(in.inflector_file)),
       "it is the aperture of the inflector's ends, MARK_INFLECTOR_US and MARK_INFLECTOR_DS (tracking_method "
       "= custom), chooses the inflector's grid, and sets the goal of OPT_INCIDENT = T; the run has none of "
       "these"});
  uses.push_back({"INFLECTOR_END_TARGET", "", input_item_given("INFLECTOR_END_TARGET"), in.opt_incident,
                  "it is the goal of the incident-orbit search, which runs only with OPT_INCIDENT = T"});
  uses.push_back(
      {"FIBERSCATTER0", "T", in.fiberscatter0, fibres, "it scatters in the elements whose name holds FIBER" + tracked});
  uses.push_back({"FIBERENERGYLOSS0", "T", in.fiberenergyloss0, fibres,
                  "it acts in the elements whose name holds FIBER" + tracked});

  // The members of a grid: the layout acts where the grid is looked up (the
  // uniform model of the inflector needs no file), the spacing where a file
  // is read, the gradient in the inflector's uniform model alone.
  for (const auto& [grid, ff] : {std::pair{"FRINGE_FILE", &in.fringe_file}, std::pair{"INFLECTOR_FILE", &in.inflector_file}}) {
    const std::string g = grid;
    const bool looked_up = grid_user && !grid_file_unused(*ff);
    const bool inflector_grid = ff == &in.inflector_file;
    const std::string no_user = "the grids are the custom field (field_calc = custom) of an element that is no bend and "
                                "has no field grid of its own" + has_none;
    uses.push_back({g + "%TYPE", std::to_string(ff->type), input_item_given(g + "%TYPE"), looked_up,
                    grid_user ? "it is the layout of the grid, and " + g + "%NAME names none" : no_user});
    uses.push_back({g + "%GRID_SPACING", message_value(ff->grid_spacing), input_item_given(g + "%GRID_SPACING"),
                    looked_up && grid_named(*ff),
                    grid_user ? "it is the spacing of a grid file read, and " + g + "%NAME names none (or " + g +
                                    "%TYPE is 4, the uniform model)"
                              : no_user});
    uses.push_back({g + "%DGDX", message_value(ff->dgdx), input_item_given(g + "%DGDX"),
                    inflector_grid && looked_up && ff->type == 4,
                    !inflector_grid ? std::string("only the inflector's uniform model (INFLECTOR_FILE%TYPE = 4) reads it")
                    : grid_user     ? std::string("only the inflector's uniform model (INFLECTOR_FILE%TYPE = 4) reads it, "
                                                  "and INFLECTOR_FILE%TYPE is ") + std::to_string(ff->type)
                                    : no_user});
    uses.push_back({g + "%FLAG", std::to_string(ff->flag), input_item_given(g + "%FLAG"), false,
                    "no computation reads it"});
  }
  for (const auto& [item, ff] :
       {std::pair{"FRINGE_FILE%NAME", &in.fringe_file}, std::pair{"INFLECTOR_FILE%NAME", &in.inflector_file}}) {
    std::string name = ff->name;
    name.erase(sim_utils::trim_trailing(name).size());
    const bool named = grid_named(*ff);
    const bool inflector_grid = ff == &in.inflector_file;
    if (named && inflector_grid && grid_user && std::abs(inflector_width - 0.009f) > 1.0e-4f)
      uses.push_back({item, quoted(name), true, false,
                      "the inflector's grid is used only while INFLECTOR_WIDTH is 9.000E-03 m, and it is " +
                          message_value(inflector_width)});
    else
      uses.push_back({item, quoted(name), named, grid_user,
                      "the grids are the custom field (field_calc = custom) of an element that is no bend and has no "
                      "field grid of its own" +
                          has_none});
  }

  // Steering: elements looked up by name.
  for (int i = 1; i <= n_steering; ++i) {
    const auto iu = static_cast<std::size_t>(i);
    std::string name = in.steering[iu];
    name.erase(sim_utils::trim_trailing(name).size());
    const std::string index = in_parentheses(i);
    if (!name.empty()) {
      const kesp::ele_struct* e = element_named(lat, name);
      if (e != nullptr && kesp::attribute_index2(e->key, "KICK", nullptr, false) <= 0)
        uses.push_back({"STEERING" + index, quoted(name), true, false,
                        "it names the element KICK" + index + " sets, and that element of " + file +
                            " has no KICK (it is no kicker)"});
      else if (e != nullptr && in.kick[iu] == 0)
        uses.push_back({"STEERING" + index, quoted(name), true, false,
                        "it names the element KICK" + index + " sets, and KICK" + index + " is 0"});
      else
        uses.push_back({"STEERING" + index, quoted(name), true, e != nullptr,
                        "it names the element KICK" + index + " sets, and " + file + " has no element of that name"});
    } else
      uses.push_back(
          {"KICK" + index, message_value(in.kick[iu]), in.kick[iu] != 0, false,
           "it is the kick of the element STEERING" + index + " names, and STEERING" + index + " names none"});
  }

  // The beam's gammas follow from its betas and alphas; the bookkeeping is
  // off in every run.
  for (const auto& [item, v, plane] : {std::tuple{"TWISS%GAMMAX", in.twiss.gammax, "X"},
                                       std::tuple{"TWISS%GAMMAY", in.twiss.gammay, "Y"}})
    uses.push_back({item, message_value(v), v != 0, false,
                    std::string("the beam's gamma is (1 + alpha^2) / beta of TWISS%BETA") + plane + " and TWISS%ALPHA" +
                        plane + ", whatever is given"});
  uses.push_back({"RING_THETA", message_value(in.ring_theta), in.ring_theta != 0, false,
                  "the automatic bookkeeping it would switch off is off in every run"});
  // A change of the reference momentum changes the spins' precession (with
  // the muons' energy), and the orbit where a field does not follow it: the
  // experiment's custom fields, or a field grid of the injection line (the
  // ring's main grids are scaled with it).
  uses.push_back({"DELTA_B", message_value(in.delta_b), in.delta_b != 0,
                  in.spin_tracking_on || any_element(lat, -1,
                                                     [](const kesp::ele_struct& e) {
                                                       return e.field_calc == kesp::custom ||
                                                              (e.ix_branch == 0 && has_grid(e) &&
                                                               e.grid_field(1).field_scale != 0);
                                                     }),
                  "it changes the reference momentum of both branches, the spins are not tracked "
                  "(SPIN_TRACKING_ON = F), and every field of " + file +
                      " follows the momentum (no custom field, no field grid of the injection line that is on)"});

  // The scan's parameter is set only with LOOP = T (which alone writes the
  // scan summary).
  uses.push_back({"VPARAM_ID", std::to_string(in.vparam_id), in.vparam_id != 0, in.loop,
                  "it names the parameter of the scan, which runs only with LOOP = T"});
  // The step is required, so it stands in every input; one that would make a
  // scan of a single pass from VPARAM_MIN to VPARAM_MAX changes nothing.
  uses.push_back({"DELTA_VPARAM", message_value(in.delta_vparam),
                  in.delta_vparam > 0 && in.vparam_max - in.vparam_min >= in.delta_vparam, in.loop,
                  "it is the step of the scan from VPARAM_MIN to VPARAM_MAX, which runs only with LOOP = T; "
                  "without it the run makes one pass, at the settings as given"});

  // The ensemble's shapes: each distribution reads its own items. The times
  // are drawn for every ensemble, read or made; the rest only for one made.
  // An ensemble of no muon reads none, as said above once.
  if (in.nmuons != 0) {
    const std::string tdistr = sim_utils::upcase(sim_utils::trim_blanks(in.tdistr));
    const std::string tdistr_is = ", and TDISTR is " + quoted(tdistr.empty() ? std::string() : tdistr);
    uses.push_back({"TSIGMA", message_value(in.tsigma), in.tsigma != 0, tdistr == "GAUS",
                    "it is the rms time of TDISTR = GAUS alone" + tdistr_is});
    uses.push_back({"TLENGTH", message_value(in.tlength), in.tlength != 0, tdistr != "K317" && pulse_shape_type(tdistr) == 0,
                    "it is the length of a flat, GAUS or K604 pulse; K317 is 25 ns rms and a K604-Pn its file's own" +
                        tdistr_is});
    const std::string pzdistr(sim_utils::trim_blanks(in.pzdistr));
    const bool pz_gauss = pzdistr == "gaus" || pzdistr == "Gaus" || pzdistr == "GAUS";
    const std::string read_ensemble =
        " of a generated ensemble, and CREATE_NEW_DISTRIBUTION = F reads the ensemble (its momenta and transverse "
        "coordinates) from MUON_FILE";
    const bool made = in.create_new_distribution;
    uses.push_back({"PZDISTR", quoted(pzdistr), input_item_given("PZDISTR"), made,
                    "it is the momentum distribution" + read_ensemble});
    uses.push_back({"PZ", message_value(in.pz), in.pz != 0, made, "it is the momentum cut or width" + read_ensemble});
    uses.push_back({"PZSIGMA", message_value(in.pzsigma), in.pzsigma != 0, made && pz_gauss,
                    made ? "it is the rms momentum of a Gaussian PZDISTR alone, and PZDISTR is " + quoted(pzdistr)
                         : "it is the rms momentum" + read_ensemble});
    const std::string epsdistr(sim_utils::trim_blanks(in.epsdistr));
    uses.push_back({"EPSDISTR", quoted(epsdistr), input_item_given("EPSDISTR"), made,
                    "it is the transverse distribution" + read_ensemble});
    // One muon keeps them as its emittance labels; more have them measured.
    const bool eps_read = in.nmuons == 1 || (made && (epsdistr == "gaus" || epsdistr == "flat" || epsdistr == "round"));
    for (const auto& [item, v] : {std::pair{"EPSX", in.epsx}, std::pair{"EPSY", in.epsy}})
      uses.push_back({item, message_value(v), v != 0, eps_read,
                      made ? "it shapes an ensemble of EPSDISTR gaus, flat or round, its emittances then measured, and "
                             "EPSDISTR is " + quoted(epsdistr) + ", which gives every muon x = px = y = py = 0"
                           : "the emittances of an ensemble read (CREATE_NEW_DISTRIBUTION = F) are measured from it"});
    uses.push_back({"TWISS_REF", quoted(in.twiss_ref), input_item_given("TWISS_REF"), in.nmuons != 1,
                    "it places the ensemble's Twiss functions, and the single muon of NMUONS = 1 starts on the "
                    "reference orbit"});
  }
  // From the inflector's exit no muon is tracked through the injection
  // line, and its Twiss functions are the configured ones as they stand.
  uses.push_back({"INJ_MATRIX_TRACKING", "T", in.inj_matrix_tracking, !in.start_tracking_at_inflector_exit,
                  "it sets how the muons are tracked through the injection line, and "
                  "START_TRACKING_AT_INFLECTOR_EXIT = T tracks none through it"});
  // The beam's Twiss functions taken from a lattice that gives them at the
  // line's start replace the configured ones (the phases are kept); the ring
  // starts from the configured ones unless it takes its periodic solution.
  if (const double beta0 = lat.branch[0].ele[0].a.beta;
      !in.start_tracking_at_inflector_exit && (in.use_lattice_twiss || in.twiss.betax == 0) && beta0 != 0 &&
      holds(in.ring_twiss, "close")) {
    const std::string why = std::string("the beam's Twiss functions are those of ") + file +
                            " at the start of its injection line (beta " + message_value(beta0) + " m), as " +
                            (in.use_lattice_twiss ? "USE_LATTICE_TWISS = T" : "TWISS%BETAX = 0") +
                            " asks, and the ring takes its periodic solution (RING_TWISS holds close)";
    const twiss_input_struct& tw = in.twiss;
    for (const auto& [item, v] : {std::pair{"TWISS%BETAX", tw.betax}, std::pair{"TWISS%BETAY", tw.betay},
                                  std::pair{"TWISS%ALPHAX", tw.alphax}, std::pair{"TWISS%ALPHAY", tw.alphay},
                                  std::pair{"TWISS%ETAX", tw.etax}, std::pair{"TWISS%ETAPX", tw.etapx},
                                  std::pair{"TWISS%ETAY", tw.etay}, std::pair{"TWISS%ETAPY", tw.etapy}})
      uses.push_back({item, message_value(v), v != 0, false, why});
  }

  // The files and switches that act only with another setting.
  uses.push_back({"BETACROSSE_VERBOSE", "T", in.betacrosse_verbose, in.int_betacrosse,
                  "it adds a file to the field-integrating tracker, which runs only with INT_BETACROSSE = T"});
  uses.push_back({"MAKE_MOVIE", "T", in.make_movie, in.nmuons == 1,
                  "the movie follows a single muon, and NMUONS is " + std::to_string(in.nmuons)});
  {
    std::string name = in.muon_file;
    name.erase(sim_utils::trim_trailing(name).size());
    uses.push_back({"MUON_FILE", quoted(name), !names_no_file(name), !in.create_new_distribution && in.nmuons != 1,
                    "the file is read only with CREATE_NEW_DISTRIBUTION = F and NMUONS not 1"});
  }

  // A scanned setting that acts on nothing is named; the passes are alike
  // only when none of the scan's settings acts.
  std::vector<std::string> scanned;
  if (in.loop)
    for (const scan_item& si : vparam_of(in.vparam_id).items)
      for (int k = si.first; k <= si.last; ++k) scanned.push_back(scan_item_name(si, k));
  const auto by_scan = [&scanned](const std::string& item) {
    for (const std::string& s : scanned)
      if (s == item) return true;
    return false;
  };
  bool scan_acts = false;
  for (const std::string& s : scanned) {
    bool on_nothing = false;
    for (const setting_use& u : uses) on_nothing = on_nothing || (u.item == s && !u.acts);
    scan_acts = scan_acts || !on_nothing;
  }
  for (const setting_use& u : uses) {
    if (u.acts) continue;
    if (!u.given && !by_scan(u.item)) continue;
    std::string line;
    if (u.given)
      line = input_item_where(u.item) + (u.value.empty() ? std::string("given") : u.value) + ": " + u.needs +
             ": it acts on nothing";
    else
      line = input_item_where("VPARAM_ID") + std::to_string(in.vparam_id) + ": the scan sets " + u.item + ", but " +
             u.needs + (scan_acts ? ": that setting acts on nothing, the scan's others act" : ": its passes are alike");
    sim_utils::out_io(sim_utils::s_warn, "settings_on_the_lattice", line);
  }
}

}  // namespace q5
