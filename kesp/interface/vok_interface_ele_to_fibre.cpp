// A kesp element turned into a vok fibre through a key record.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>
#include <type_traits>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/interface/vok_standard_faces.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/interface/check_bend.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace kesp {

namespace {

constexpr const char* routine = "ele_to_fibre";
namespace mk = vok::madx_keywords;

// Reports a refusal; false when the run goes on.
void fatal(std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  out.resize(width, ' ');
  return out;
}

// Print switch 12 off for the time of a build.
struct quiet12 {
  int saved = 0;
  quiet12() { set_vok_quiet(12, true, saved); }
  ~quiet12() { set_vok_quiet(12, false, saved); }
  quiet12(const quiet12&) = delete;
  quiet12& operator=(const quiet12&) = delete;
};


// The element's standard body follows the exact motion (field-free steps with
// thin kicks; the closed-form bend, its gradient and multipoles as kicks):
// its fibre is built in vok's exact model whatever the switch. The expanded
// model drops terms of that motion that no order of the map and no step count
// bring back: x^2 sin^2(angle) / (2 rho) at the end of a bend (and with them
// the chromaticity of a gradient's field), L x' (x'^2 + y'^2) / 2 in a drift.
bool standard_body_is_exact(const ele_struct& ele) {
  switch (ele.key) {
    case sbend:
    case drift: case sextupole: case octupole: case kicker: case hkicker: case vkicker: case monitor:
    case instrument: case rcollimator: case ecollimator: case pipe_k:
      return true;
    case solenoid:  // the closed-form canonical map; a sol_quad's is the linear one
      return true;
    case sad_mult:  // the solenoid's closed form where no gradient takes the linear one
      return ele.value[l] != 0 && sad_mult_poles_of(ele).k1 == 0;
    case rfcavity: case lcavity:  // a drift of its length without voltage
      return true;
    default:
      return false;
  }
}

}  // namespace

bool vok_electric_off_sector(const ele_struct& ele) {
  // An electric bend is the library's sector body: laid so with the chord's
  // faces, a bend of b1_elec 1e-6 V/m^2 and k1 0.3 left 7.6e-3 m from where
  // it leaves without it, 1.9e-5 from the sector bend, from 1 mm.
  return vok_field_apart(ele) && vok_fibre_detail::has_electric_multipoles(ele);
}

std::string vok_unbuildable(const ele_struct& ele) {
  if (ele.key == sad_mult && (ele.value[x_pitch_mult] != 0 || ele.value[y_pitch_mult] != 0))
    return "ITS X_PITCH_MULT OR Y_PITCH_MULT: THE LIBRARY'S BODY HAS NO MULTIPOLES PITCHED INSIDE ITS SOLENOID";
  if (vok_electric_off_sector(ele))
    return "ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND: THE LIBRARY'S STRAIGHT BODY IS MAGNETIC ALONE";
  return {};
}

bool vok_refuses_unbuildable(const ele_struct& ele, std::string_view routine_name) {
  const std::string why = vok_unbuildable(ele);
  if (why.empty()) return false;
  std::vector<std::string> lines = {"NO TAYLOR LIBRARY FIBRE OR LAYOUT IS BUILT OF ELEMENT: " + ele.name,
                                    "WHICH IS A: " + std::string(key_name[static_cast<std::size_t>(ele.key)]),
                                    "FOR " + why};
  if (!ele.def_file.empty()) {
    lines.push_back("ELEMENT DEFINED IN FILE: " + ele.def_file);
    lines.push_back("AT LINE: " + std::to_string(ele.def_line));
  }
  sim_utils::out_io(sim_utils::s_fatal, routine_name, std::span<const std::string>(lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return true;
}

double vok_relative_charge(const lat_param_struct& param, const coord_struct* track_particle) {
  const int species = track_particle ? track_particle->species : default_tracking_species(param);
  // As reals: a charge of +1 tracked in a +2 reference is 0.5, not 0.
  return static_cast<double>(sim_utils::charge_of(species)) / static_cast<double>(sim_utils::charge_of(param.particle));
}

int fibre_direction(const ele_struct& ele, int particle_dir) {
  return (ele.key == rfcavity ? 1 : ele.orientation) * particle_dir;
}

int vok_bend_geometry(const ele_struct& ele) {
  const int geometry = static_cast<int>(std::lround(ele.value[vok_field_geometry]));
  if (geometry != true_rbend) return geometry;
  // The body keeps both faces only with the library's own fringe at both
  // ends; else a face is its sector face, and the faces no longer sum to the
  // angle as a true rbend's do.
  const int f_type = static_cast<int>(std::lround(ele.value[fringe_type]));
  const int f_at = has_attribute(ele, "FRINGE_AT") ? static_cast<int>(std::lround(ele.value[fringe_at])) : both_ends;
  const bool own_faces = f_type != none && f_at == both_ends && !bend_faces_by_standard_models(ele);
  return ele.orientation == 1 && own_faces ? true_rbend : straight;
}

bool vok_field_apart(const ele_struct& ele) {
  return ele.key == sbend && ele.value[l] != 0 && vok_bend_geometry(ele) != sector;
}

std::array<double, 2> vok_bend_edge_shift(const ele_struct& ele) {
  const int geometry = vok_bend_geometry(ele);
  const double half = reference_curvature(ele) * ele.value[l] / 2;
  return {geometry == straight || geometry == true_rbend ? -half : 0, geometry == straight ? -half : 0};
}

std::array<double, 2> vok_bend_body_edges(const ele_struct& ele) {
  const bool no_fringe = std::lround(ele.value[fringe_type]) == none;
  const int f_at = has_attribute(ele, "FRINGE_AT") ? static_cast<int>(std::lround(ele.value[fringe_at])) : both_ends;
  const bool ent = !no_fringe && (f_at == entrance_end || f_at == both_ends);
  const bool exi = !no_fringe && (f_at == exit_end || f_at == both_ends);
  return {ent ? ele.value[e1] : 0, exi ? ele.value[e2] : 0};
}

std::optional<int> vok_permfringe(const ele_struct& ele) {
  const int f_type = static_cast<int>(std::lround(ele.value[fringe_type]));
  const bool len = ele.value[l] != 0;
  if (ele.key == sbend && len) {
    int perm = 0;
    switch (f_type) {
      case soft_edge_only: perm = 2; break;
      case hard_edge_only: case full: case test: perm = 1; break;
      case sad_full: perm = 3; break;
      default: break;
    }
    // The library's multipole fringe of a bend is its gradient's hard fringe
    // (and the dipole's in the other fringe geometry, cut to it by
    // vok_fringe_order), which the standard takes only where
    // higher_order_fringe_type asks. Without it the faces keep the
    // gradient's wedge: 2 has no multipole fringe, and a bend has no soft
    // quadrupole fringe (va, vs 0) for it to switch on.
    const bool dipole_there = std::lround(ele.value[vok_fringe_geometry]) != x_invariant;
    if ((perm & 1) && !dipole_there && !hard_multipole_fringe_on(ele)) perm = 2;
    return perm;
  }
  if (ele.key == sad_mult && !len) return 0;
  // The standard's faces of these kinds have no multipole fringe.
  if (!vok_multipole_face_kind(ele)) return 0;
  switch (f_type) {
    case none: return 0;
    case soft_edge_only: return 2;
    case hard_edge_only: return 1;
    case full: case test: return 3;
    default: return std::nullopt;
  }
}

void vok_solenoid_kick_steps(double len, double k_kicked, double ks, int least, double scale, int& method,
                             int& nstep) {
  method = 2;
  nstep = std::max(least, 1);
  if (len == 0) return;
  // A field kicked inside the solenoid is missed by the Larmor turn of each
  // step, ks h / 2, whatever its order: the bend rule over sqrt(|k| + ks^2 /
  // 4) holds it (a dipole alone was L^3 ks^2 k0 / (12 n^2) off at n steps).
  // A solenoid that kicks nothing takes it too, for its spin's step.
  if ((k_kicked == 0 && ks == 0) || !(scale > 0)) {
    // The slices alone, as many kicks taken at a higher order.
    if (nstep > 18) {
      method = 6;
      nstep = static_cast<int>(std::lround(nstep / 7.0));
    } else if (nstep > 4) {
      method = 4;
      nstep = static_cast<int>(std::lround(nstep / 3.0));
    }
    return;
  }
  // At least the slices' count at every order, so that finer slices
  // always refine the body (and the spin, of second order in the step).
  std::array<double, 7> t{};
  vok::check_bend(len, nstep, std::sqrt(std::fabs(k_kicked) + ks * ks / 4), 1e-8 * scale, t, method);
  nstep = static_cast<int>(std::ceil(t[static_cast<std::size_t>(method)] - 1e-9));
}

// The steps of a library solenoid body that kicks a gradient of `gradient`
// (1/m^2) between them, by vok_solenoid_kick_steps. A sad_mult's follow
// its eps_step_scale, its ds_step the least; the others' are reckoned at
// the default ds_step, their own refining in proportion, or, where an
// integrator_order is set (the bookkeeper sets one for multipoles), at that
// order, never fewer than its ds_step gives. A plain solenoid's slices
// stand: its body is exact.
static void vok_solenoid_body_steps(const ele_struct& ele, double gradient, bool kicks, int& method, int& nstep) {
  const double len = ele.value[l];
  const double ks_on = ele.is_on ? ele.value[ks] : 0.0;
  // Without a kicked field the solenoid's orbit is its body, exact; a
  // sad_mult's steps still count its ks for the spin's second-order step.
  const double ks_v = kicks ? ks_on : 0.0;
  if (ele.key == sad_mult) {
    const double scale = ele.value[eps_step_scale];
    // The spin is pushed at second order in the step: never fewer steps
    // than the gradient's integrated strength over the cut factor.
    const int by_strength = static_cast<int>(
        std::lround(gradient * std::fabs(len) * len / (kesp_com.vok_cut_factor * scale)));
    vok_solenoid_kick_steps(len, gradient, ks_on, std::max(nstep, by_strength), scale, method, nstep);
    // Without ks or a gradient the steps drift between the kicks, and at
    // second order the slope is a staircase where a dipole's force ramps
    // it: each step's path short by the square of its kick times its
    // length over 12 (3.4e-8 m of z through 0.3 m of b0 1e-3, a0 -6e-4 in
    // its one step). The fourth order's steps take a uniform force's path
    // exactly; the other orders' kicks are held by it the better.
    if (kicks && ks_on == 0 && gradient == 0) method = std::max(method, 4);
    return;
  }
  if (gradient == 0 && ks_v == 0) return;
  const double flat = std::max(1.0, std::round(std::fabs(len) / kesp_com.default_ds_step));
  const int by_strength = static_cast<int>(std::lround(gradient * len * len / kesp_com.vok_cut_factor));
  const int least = std::max(static_cast<int>(flat), by_strength);
  const int ds_count = nstep;
  if (ele.value[integrator_order] == 0) {
    vok_solenoid_kick_steps(len, gradient, ks_v, least, 1, method, nstep);
    nstep = std::max(1, static_cast<int>(std::ceil(nstep * ds_count / flat - 1e-9)));
    return;
  }
  std::array<double, 7> t{};
  int cheapest = 2;
  vok::check_bend(len, least, std::sqrt(gradient + ks_v * ks_v / 4), 1e-8, t, cheapest);
  if (method >= 1 && method <= 6)
    nstep = std::max(ds_count, static_cast<int>(std::ceil(t[static_cast<std::size_t>(method)] - 1e-9)));
}

bool vok_multipole_face_kind(const ele_struct& ele) {
  switch (ele.key) {
    case sextupole: case octupole: case solenoid: case sol_quad:
      return false;
    default:
      return true;
  }
}

bool vok_dipole_multipole_fringe(const ele_struct& ele) {
  // A sad_mult names no electric multipoles, and an electric element laid
  // over one makes an em_field; were one to carry them, it would be built as
  // the electric body, not the solenoid kind.
  if (ele.key == sad_mult) return ele.value[l] != 0 && !vok_fibre_detail::has_electric_multipoles(ele);
  return ele.key == sbend && ele.value[l] != 0 && std::lround(ele.value[vok_fringe_geometry]) != x_invariant;
}

int vok_fringe_order(const ele_struct& ele) {
  const bool dipole_there = ele.key == sbend && std::lround(ele.value[vok_fringe_geometry]) != x_invariant;
  if (dipole_there && !hard_multipole_fringe_on(ele)) return 1;
  return vok::precision_constants::highest_fringe;
}

vok_face_kills vok_face_kills_of(const ele_struct& ele) {
  const int f_at = has_attribute(ele, "FRINGE_AT") ? static_cast<int>(std::lround(ele.value[fringe_at])) : both_ends;
  const bool no_spin_fringe = ele.value[spin_fringe_on] == 0;
  // FRINGE_TYPE None: the faces have no fringe field in kesp's tracking, so
  // vok's own bend fringe (on in every curved magnet) goes too.
  const bool no_fringe_field = has_attribute(ele, "FRINGE_TYPE") && std::lround(ele.value[fringe_type]) == none;
  // An electric field's potential step at the faces: every kesp method
  // crosses it where FRINGE_AT acts, the spin turned in its field along s,
  // whatever the type.
  const bool potential_step =
      ele.key == elseparator || (ele.key != sbend && vok_fibre_detail::has_electric_multipoles(ele));
  const bool kill_ent = f_at == exit_end || f_at == no_end, kill_exi = f_at == entrance_end || f_at == no_end;
  vok_face_kills k;
  k.ent_fringe = kill_ent || no_fringe_field;
  k.exi_fringe = kill_exi || no_fringe_field;
  if (solenoid_end_field(ele)) {
    k.ent_spin = k.exi_spin = no_spin_fringe;
  } else {
    k.ent_spin = (potential_step ? kill_ent : k.ent_fringe) || no_spin_fringe;
    k.exi_spin = (potential_step ? kill_exi : k.exi_fringe) || no_spin_fringe;
  }
  return k;
}

bool bend_faces_by_standard_models(const ele_struct& ele) {
  if (ele.key != sbend || ele.value[l] == 0) return false;
  const int f_type = static_cast<int>(std::lround(ele.value[fringe_type]));
  return f_type != full && f_type != none;
}

namespace vok_fibre_detail {

int dispatch_key(const ele_struct& ele, int tracking_method) {
  if (const ele_struct* field_ele = pointer_to_field_ele(ele, 1);
      field_ele && field_ele->field_calc == fieldmap && tracking_method != kesp_standard)
    return wiggler;
  if (ele.key == sbend && ele.value[l] == 0) return kicker;
  return ele.key;
}

// The kinds the switch of ele_to_fibre builds; keep the two together.
bool builds_kind(int dispatch) {
  switch (dispatch) {
    case drift: case monitor: case instrument: case rcollimator: case ecollimator: case pipe_k: case sbend:
    case quadrupole: case sextupole: case octupole: case kicker: case hkicker: case vkicker: case solenoid:
    case sol_quad: case multipole: case ab_multipole: case marker: case patch: case beginning_ele:
    case photon_fork: case fork_k: case floor_shift: case fiducial: case detector: case taylor: case match:
    case wiggler: case undulator: case rfcavity: case lcavity: case elseparator: case sad_mult:
      return true;
    default:
      return false;
  }
}

}  // namespace vok_fibre_detail

void ele_to_fibre(ele_struct& ele, vok::fibre*& vok_fibre, const lat_param_struct& param, bool use_offsets,
                  std::optional<int> integ_order, std::optional<int> steps, bool for_layout,
                  const coord_struct* track_particle, std::optional<bool> use_hard_edge_drifts, bool kill_layout,
                  bool standard_bend_faces) {
  // A refused element must never leave the caller the previous fibre.
  vok_fibre = nullptr;
  if (vok_refuses_unbuildable(ele, routine)) return;
  // A fibre takes the library's particle: a lattice's element gets its
  // branch's, whatever lattice was set up or tracked before (param may be a
  // stand-in).
  if (ele.branch && ele.branch->param) set_vok_particle(ele.branch->param->particle);
  static mk::fibre_key key;
  mk::zero_key(key);
  static const std::array<double, num_ele_attrib + 1> zero_value{};
  const auto& v = ele.is_on ? ele.value : zero_value;
  const int key0 = ele.key;
  double len = ele.value[l];

  switch (ele.vok_integration_type) {
    case drift_kick: key.model = padded("DRIFT_KICK", 20); break;
    case matrix_kick: key.model = padded("MATRIX_KICK", 20); break;
    case ripken_kick: key.model = padded("DELTA_MATRIX_KICK", 20); break;
    default: break;
  }
  if (key0 == sbend && (ele.value[angle] == 0 || ele.value[g] + ele.value[g_err] == 0))
    key.model = padded("DRIFT_KICK", 20);

  const double rel_charge = vok_relative_charge(param, track_particle);

  if (use_offsets) key.tiltd = key0 == sbend ? ele.value[ref_tilt_tot] : ele.value[tilt_tot];

  key.method = static_cast<int>(std::lround(ele.value[integrator_order]));
  if (key.method == 0) key.method = kesp_com.default_integ_order;
  if (integ_order) key.method = *integ_order;

  const bool length_ignored = key0 == taylor || key0 == multipole || key0 == ab_multipole || key0 == patch ||
                              key0 == match;
  if (steps) {
    key.nstep = *steps;
  } else if (len == 0) {
    key.nstep = 1;
  } else if (length_ignored) {
    key.nstep = 1;
    len = 0;
  } else if (ele.value[ds_step] == 0) {
    fatal({"DS_STEP IS ZERO FOR ELEMENT: " + ele.name});
    key.nstep = 1;
  } else {
    key.nstep = static_cast<int>(std::lround(std::fabs(len) / ele.value[ds_step]));
    if (key.nstep == 0) key.nstep = 1;
  }

  key.list.name = ele.name.substr(0, 24);
  key.list.l = len;

  const vok_face_kills kills = vok_face_kills_of(ele);
  key.list.kill_ent_fringe = kills.ent_fringe;
  key.list.kill_exi_fringe = kills.exi_fringe;
  key.list.kill_ent_spin = kills.ent_spin;
  key.list.kill_exi_spin = kills.exi_spin;

  const int dispatch = vok_fibre_detail::dispatch_key(ele, ele.tracking_method);

  const int f_type = static_cast<int>(std::lround(ele.value[fringe_type]));

  switch (dispatch) {
    case drift: case monitor: case instrument: case rcollimator: case ecollimator: case pipe_k:
      key.magnet = (v[hkick] != 0 || v[vkick] != 0) ? "quadrupole" : "drift";
      break;
    case sbend: {
      key.magnet = "sbend";
      if (standard_bend_faces && bend_faces_by_standard_models(ele)) {
        key.list.kill_ent_fringe = key.list.kill_exi_fringe = true;
        key.list.kill_ent_spin = key.list.kill_exi_spin = true;
      }
      const std::array<double, 2> body_edges = vok_bend_body_edges(ele);
      const double e1v = key.list.kill_ent_fringe ? 0 : body_edges[0];
      const double e2v = key.list.kill_exi_fringe ? 0 : body_edges[1];
      key.list.b0 = len * ele.value[g];
      // Hard_edge_only faces are the hard edge without the fringe-field
      // integral's focusing: vok's exact fringe with no fint term.
      const bool no_fint = f_type == hard_edge_only;
      key.list.fint = no_fint ? 0 : ele.value[fint];
      key.list.hgap = ele.value[hgap];
      key.list.fint2 = no_fint ? 0 : ele.value[fintx];
      key.list.hgap2 = ele.value[hgapx];
      switch (vok_bend_geometry(ele)) {
        case straight: key.magnet = "wedgrbend"; break;
        case true_rbend: key.magnet = "truerbend"; break;
        default: break;
      }
      const std::array<double, 2> shift = vok_bend_edge_shift(ele);
      key.list.edge_in = e1v + shift[0];
      key.list.edge_out = e2v + shift[1];
      break;
    }
    case quadrupole:
      key.magnet = "quadrupole";
      key.list.allow_thin = false;
      break;
    case sextupole:
      key.magnet = "sextupole";
      key.list.allow_thin = false;
      break;
    case octupole:
      key.magnet = "octupole";
      key.list.allow_thin = false;
      break;
    case kicker: case hkicker: case vkicker:
      key.magnet = "kicker";
      break;
    case solenoid: case sol_quad:
      key.magnet = "solenoid";
      // A solenoid of no length has no field along it: the library would
      // take its ks as a thin solenoid's.
      key.list.b_sol = v[l] == 0 ? 0.0 : v[ks];
      key.list.allow_thin = false;
      break;
    case multipole: case ab_multipole:
      key.magnet = "multipole";
      break;
    case marker: case patch: case beginning_ele: case photon_fork: case fork_k: case floor_shift: case fiducial:
    case detector:
      key.magnet = "marker";
      key.nstep = 1;
      break;
    case taylor: case match:
      key.magnet = "marker";
      break;
    case wiggler: case undulator:
      key.magnet = "wiggler";
      break;
    case rfcavity: case lcavity: {
      if (ele.value[rf_frequency] == 0) {
        fatal({"RF FREQUENCY IS ZERO FOR: " + ele.name});
        return;
      }
      const double volt = rf_reversal_sign(ele) * e_accel_field(ele, voltage);
      switch (static_cast<int>(std::lround(ele.value[cavity_type]))) {
        case standing_wave:
          key.magnet = "rfcavity";
          key.list.volt = 2e-6 * volt;
          key.list.n_bessel = -1;
          key.list.cavity_totalpath = 1;
          break;
        case traveling_wave: {
          key.magnet = "twcavity";
          key.list.volt = 1e-6 * volt;
          key.list.cavity_totalpath = 1;
          // The body's Runge-Kutta steps follow the wave's phase along the
          // way, k (1/beta + 1) per metre against the particle: the default
          // ten steps of a counter-running wave are 2.7 rad each at 1.3 GHz
          // over 0.5 m. At more than a radian a step the steps go to sixth
          // order, a radian each (their error falls as that phase^6).
          const int dir = fibre_direction(ele, track_particle ? track_particle->direction : 1);
          if (!integ_order && !steps && ele.value[integrator_order] == 0 && key.nstep > 0) {
            const double beta = ele.value[p0c_start] / ele.value[e_tot_start];
            const double turn = 2 * std::numbers::pi * ele.value[rf_frequency] / sim_utils::c_light *
                                std::abs(1 / beta - dir) * std::fabs(len);
            if (turn > key.nstep) {
              key.method = 6;
              key.nstep = static_cast<int>(std::ceil(turn));
            }
          }
          break;
        }
        case vok_standard:
          key.magnet = "rfcavity";
          key.list.volt = 1e-6 * volt;
          key.list.n_bessel = 0;
          key.list.permfringe = 0;
          key.list.cavity_totalpath = 0;
          break;
        default:
          break;
      }
      key.list.freq = ele.value[rf_frequency];
      const double phi = ele.value[phi0] + ele.value[phi0_multipass] + ele.value[phi0_err] + ele.value[phi0_autoscale];
      if (tracking_uses_end_drifts(ele, use_hard_edge_drifts.value_or(kesp_com.use_hard_edge_drifts)))
        key.list.l = hard_edge_model_length(ele);
      const double two_pi = 2 * std::numbers::pi;
      key.list.lag = dispatch == rfcavity ? two_pi * phi : std::numbers::pi / 2 - two_pi * phi;
      key.list.delta_e = 0;
      break;
    }
    case elseparator:
      break;
    case sad_mult: {
      key.magnet = len != 0 ? "solenoid" : "multipole";
      if (len != 0) {
        key.list.b_sol = v[ks];
      }
      break;
    }
    case beambeam:
      key.magnet = "beambeam";
      fatal({"BEAMBEAM ELEMENT NOT YET IMPLEMENTED!"});
      return;
    default: {
      const std::string_view kname =
          key0 >= 0 && key0 <= n_key ? key_name[static_cast<std::size_t>(key0)] : std::string_view();
      fatal({"CONVERSION TO VOK NOT IMPLEMENTED FOR ELEMENTS OF TYPE " + std::string(kname),
             "FOR ELEMENT: " + ele.name});
      return;
    }
  }

  if (has_attribute(ele, "FRINGE_TYPE")) {
    key.list.aux_flag = key0 == sbend && len != 0 && std::lround(ele.value[vok_fringe_geometry]) == x_invariant;
    if (const std::optional<int> perm = vok_permfringe(ele)) key.list.permfringe = *perm;
    key.list.highest_fringe = vok_fringe_order(ele);
  }

  if (standard_body_is_exact(ele)) key.exact = true;

  const bool electric = key0 == elseparator || vok_fibre_detail::has_electric_multipoles(ele);
  if (electric) {
    if (len == 0) {
      fatal({"ZERO LENGTH ELEMENT WITH AN ELECTRIC FIELD NOT ALLOWED IN VOK: " + ele.name});
      return;
    }
    key.magnet = "sbend";
    key.model = padded("DRIFT_KICK", 20);
    key.exact = true;
    vok::s_def_kind::solve_electric = true;
  }

  vok_anbn bn{}, an{};
  int nmul = 0;
  ele_to_vok_magnetic_an_bn(ele, param, bn, an, &nmul);
  // The electric body takes every field per length, a dipole's as B_y and
  // B_x (px -= b1 l, py += a1 l), where the kicker magnet takes its kicks.
  if (electric && (key0 == kicker || key0 == hkicker || key0 == vkicker)) {
    bn[1] = -bn[1] / len;
    an[1] = an[1] / len;
    nmul = std::max(nmul, 1);
  }
  // Every solenoid body of the library kicks its gradient between its
  // steps: the gradient it is given, k1 and the multipoles' together.
  if (key.magnet == "solenoid" && len != 0 && !integ_order && !steps) {
    bool kicks = false;
    for (int i = 1; i <= nmul; ++i) kicks = kicks || bn[i] != 0 || an[i] != 0;
    vok_solenoid_body_steps(ele, std::hypot(bn[2], an[2]), kicks, key.method, key.nstep);
  }
  key.list.k_normal = bn;
  key.list.k_skew = an;
  key.list.nmul = nmul;
  // A reversed bend's reference turns the other way (reference_curvature);
  // the magnet's field stays the element's, which the fibre's direction
  // reverses, as it does every field of a reversed element.
  if (key0 == sbend && ele.orientation == -1 && key.list.b0 != 0 && len != 0) {
    key.list.k_normal[1] += 2 * key.list.b0 / len;
    key.list.b0 = -key.list.b0;
    key.list.nmul = std::max(key.list.nmul, 1);
  }

  // Every build takes the element's own energy: the library's is whatever
  // was last set (a read's provisional one, another lattice's), and the
  // construction reads it (a field map's slices divide by its rigidity).
  if (ele.value[e_tot] > 0)
    vok::mad_like::set_madx(ele.value[e_tot] * 1e-9, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, key.method, key.nstep);

  vok_fibre_detail::field_map_branch branch = vok_fibre_detail::field_map_branch::none;
  bool taylor_field = false;
  if (!vok_fibre_detail::field_maps_to_key(ele, key, branch, taylor_field)) {
    vok::s_def_kind::solve_electric = false;
    return;
  }
  // A field map is the element's whole field, as runge_kutta takes it: its
  // kind's strengths (a quadrupole's k1 beside its map) are not added. A
  // wiggler's poles are its map, beside which its multipoles and steering
  // act, as in its planar model.
  if (branch == vok_fibre_detail::field_map_branch::map && !vok_fibre_detail::wiggler_body_takes_multipoles(ele)) {
    key.list.k_normal.fill(0);
    key.list.k_skew.fill(0);
    key.list.nmul = 0;
  }

  {
    const quiet12 quiet;
    namespace mvm = vok::madx_vok_module;
    int exception = 0;
    vok::fibre* f = nullptr;
    if (!for_layout) {
      vok::layout& work = *mvm::kespl;
      if (kill_layout) {
        if (work.n.value_or(0) > 0) {
          vok::s_fibre_bundle::kill_layout(work);
          vok::s_fibre_bundle::set_up(work);
          work.name = std::string(mvm::kespl_name);
        }
        vok_fibre_detail::create_fibre_append_with_maps(false, work, key, exception);
      } else {
        vok_fibre_detail::create_fibre_append_with_maps(true, work, key, exception);
      }
      f = work.end;
      if (f && f->mag) {
        for (vok::magnet_chart* p : {f->mag->p.get(), f->magp->p.get()}) {
          p->dir = f->dir;
          p->beta0 = f->beta0;
          p->gamma0i = f->gamma0i;
          p->gambet = f->gambet;
          p->mass = f->mass;
          p->charge = f->charge;
        }
      }
    } else {
      if (!mvm::m_u || !mvm::m_u->end) {
        fatal({"NO LAYOUT IN M_U TO APPEND THE FIBRE TO. FOR ELEMENT: " + ele.name});
        return;
      }
      vok::layout& last = *mvm::m_u->end;
      vok_fibre_detail::create_fibre_append_with_maps(true, last, key, exception);
      f = last.end;
      if (track_particle) {
        if (taylor_field) vok_fibre_detail::release_pancake_arrays();
        vok_fibre = f;
        fatal({"TRACK_PARTICLE ARGUMENT SHOULD NOT BE PRESENT WHEN FOR_LAYOUT IS TRUE!"});
        return;
      }
    }
    if (taylor_field) vok_fibre_detail::release_pancake_arrays();
    if (exception != 0 || !f || !f->mag) {
      vok::s_def_kind::solve_electric = false;
      return;
    }
    *f->dir = fibre_direction(ele, track_particle ? track_particle->direction : 1);
    // A layout's reversed fibre turns the spin into and out of the body's
    // frame itself, as track1 does around an element's own walk.
    f->mag->spin_mirrored = for_layout && *f->dir == -1;
    vok_fibre = f;
  }

  // The magnet takes one fint and hgap at both faces; the exit face has its own.
  if (key0 == sbend && vok_fibre->mag && vok_fibre->magp) {
    auto face = [](auto& a, int i, double x) {
      if (i < a.lbound() || i > a.ubound()) return;
      if constexpr (std::is_same_v<std::decay_t<decltype(a(i))>, double>) a(i) = x;
      else vok::polymorphic_taylor::dequaldacon(a(i), x);
    };
    for (int i : {1, 2}) {
      face(vok_fibre->mag->fint, i, i == 1 ? key.list.fint : key.list.fint2);
      face(vok_fibre->mag->hgap, i, i == 1 ? key.list.hgap : key.list.hgap2);
      face(vok_fibre->magp->fint, i, i == 1 ? key.list.fint : key.list.fint2);
      face(vok_fibre->magp->hgap, i, i == 1 ? key.list.hgap : key.list.hgap2);
    }
  }

  // A curved fibre is made with the dipole's own fringe; the other fringe
  // geometry has it in the multipole fringe instead, as a refresh sets it.
  if (key0 == sbend && len != 0) {
    vok_fibre->mag->p->bendfringe = key.list.aux_flag;
    vok_fibre->magp->p->bendfringe = key.list.aux_flag;
  }
  vok_fibre->mag->p->dipole_multipole_fringe = vok_dipole_multipole_fringe(ele);
  vok_fibre->magp->p->dipole_multipole_fringe = vok_dipole_multipole_fringe(ele);

  if (!vok_fibre_detail::field_maps_to_fibre(ele, *vok_fibre, branch)) {
    vok_fibre = nullptr;
    return;
  }
  if (!vok_fibre_detail::finish_fibre(ele, *vok_fibre, param, use_offsets, rel_charge, branch)) {
    vok_fibre = nullptr;
    return;
  }
  if (standard_bend_faces) put_standard_bend_faces(ele, param, track_particle, *vok_fibre);
  kesp_hooks.ele_to_fibre_hook(ele, *vok_fibre, param);
}

}  // namespace kesp
