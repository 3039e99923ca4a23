// Second-order maps: dispatch by key, the method-MAD entries, and conversion
// to and from Taylor maps.

#include <memory>
#include <string>
#include <utility>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/map_backward.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// The change of variables between a second-order map's longitudinal pair
// (t, pt) and a Taylor map's (z, pz), to second order. pt is the energy over
// p0c less the reference's, pt = beta0 pz + beta0 pz^2 / (2 gamma^2); t is z
// over the particle's own speed, not the reference's: t = z / beta0 (1 - pz /
// gamma^2). Taking beta0 alone misses L pz^2 / gamma^4 (3/2) in a drift's z.
mad_map_struct longitudinal_change(const mad_energy_struct& energy, bool to_mad) {
  const double b = energy.beta, ig2 = energy.gamma > 0 ? 1 / (energy.gamma * energy.gamma) : 0;
  mad_map_struct c;
  make_unit_mad_map(c);
  if (to_mad) {
    c.r[4][4] = 1 / b;
    c.t[4][4][5] = c.t[4][5][4] = -ig2 / (2 * b);
    c.r[5][5] = b;
    c.t[5][5][5] = b * ig2 / 2;
  } else {
    c.r[4][4] = b;
    c.t[4][4][5] = c.t[4][5][4] = ig2 / 2;
    c.r[5][5] = 1 / b;
    c.t[5][5][5] = -ig2 / (2 * b * b);
  }
  return c;
}

// The map m taken into the other variables: change^-1, m, change. Its
// upper half holds each mixed term.
void convert_longitudinal(mad_map_struct& m, const mad_energy_struct& energy, bool to_taylor) {
  mad_tmsymm(m.t);
  mad_map_struct inner;
  mad_concat_map2(longitudinal_change(energy, to_taylor), m, inner);
  mad_concat_map2(inner, longitudinal_change(energy, !to_taylor), m);
}

// The element's map between its body frame and the lab frame: offsets,
// pitches, a bend's roll and reference tilt and the steering by
// offset_particle, the tilts and a separator's kick by the map itself. With
// mat6, mat6 becomes the Jacobian of the whole passage at orb.
void track_mad_map_in_body(const ele_struct& ele, const std::array<taylor_struct, 6>& body_map,
                           const lat_param_struct& param, coord_struct& orb, mat6_t* mat6) {
  const bool kicks = ele.key != elseparator;
  const bool want = mat6 != nullptr;
  if (want) {
    *mat6 = mat6_t{};
    for (int i = 0; i < 6; ++i) (*mat6)[i][i] = 1;
  }
  // A particle the offset rotation loses stays where it was lost; any other
  // state passes through.
  const int state = orb.state;
  offset_particle(ele, param, true, orb, false, kicks, true, std::nullopt, nullptr, false, mat6, want);
  if (orb.state != state) return;
  // The map is of the body alone: the element's multipoles, magnetic and
  // electric, kick by halves at its ends, as the steering does, in the
  // element's tilted frame (the map turns by the tilt itself; a bend's frame
  // is the reference tilt's already).
  int n_elec = -1, n_mag = -1;
  multipole_array_t a_elec, b_elec, a_mag, b_mag;
  if (may_have_electric_multipoles(ele)) multipole_ele_to_ab(ele, false, n_elec, a_elec, b_elec, electric_pole);
  multipole_ele_to_ab(ele, false, n_mag, a_mag, b_mag, magnetic_pole);
  // a bend's map takes its multipoles' dipole as a field (mad_bend_field_dipole)
  if (n_mag >= 0 && ele.key == sbend && mad_bend_field_dipole(ele) != 0) b_mag[0] = 0;
  // The faces step onto the electric multipoles' potential and off it, as
  // their kicks change the energy: the straight expansion, which the kicks
  // take in a bend too.
  const double pole_tilt = ele.key == sbend ? 0 : ele.value[tilt_tot];
  const auto pole_half_kicks = [&](int particle_at) {
    if (n_elec < 0 && n_mag < 0) return;
    tilt_coords(pole_tilt, orb.vec, mat6, want);
    if (n_elec >= 0 && particle_at == entering_edge)
      electric_multipole_potential_step(orb, ele, param, particle_at, false, mat6, want);
    if (n_mag >= 0) ab_multipole_kicks(a_mag, b_mag, param.particle, ele, orb, magnetic_pole, 0.5, mat6, want);
    if (n_elec >= 0)
      ab_multipole_kicks(a_elec, b_elec, param.particle, ele, orb, electric_pole, 0.5 * ele.value[l], mat6, want);
    if (n_elec >= 0 && particle_at == leaving_edge)
      electric_multipole_potential_step(orb, ele, param, particle_at, false, mat6, want);
    tilt_coords(-pole_tilt, orb.vec, mat6, want);
  };
  pole_half_kicks(entering_edge);
  if (want) {
    mat6_t body{};
    std::array<double, 6> vec0{};
    taylor_to_mat6(body_map, orb.vec, vec0, body);
    const mat6_t in = *mat6;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        double sum = 0;
        for (int k = 0; k < 6; ++k) sum += body[i][k] * in[k][j];
        (*mat6)[i][j] = sum;
      }
  }
  if (orb.direction == 1) {
    orb.vec = track_taylor(orb.vec, body_map);
  } else if (!retrace_body_map(orb.vec, [&](const std::array<double, 6>& in, std::array<double, 6>& out) {
               out = track_taylor(in, body_map);
               return true;
             })) {
    orb.state = lost;
    return;
  }
  pole_half_kicks(leaving_edge);
  // The dipole order's halves, steering and b0, a0 together, leave the
  // path of their uniform force short (theta^2 L / 24).
  if (kicks) {
    int n_all = -1;
    multipole_array_t a_all, b_all;
    multipole_ele_to_ab(ele, false, n_all, a_all, b_all, magnetic_pole, include_kicks_all);
    if (n_all >= 0)
      add_staircase_path(orb, dipole_kick_staircase(a_all[0], b_all[0], param.particle, ele, orb, 1, ele.value[l]),
                         mat6, want);
  }
  offset_particle(ele, param, false, orb, false, kicks, true, std::nullopt, nullptr, false, mat6, want);
}

void report_no_map(const ele_struct& ele) {
  std::string name = ele.name;
  if (name.size() < 40) name.resize(40, ' ');
  sim_utils::out_io(sim_utils::s_fatal, "make_mad_map", "ELEMENT NOT IMPLEMENTED: " + name);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void make_mad_map(const ele_struct& ele, const lat_param_struct& param, mad_energy_struct& energy,
                  mad_map_struct& map, bool* err_flag) {
  if (err_flag) *err_flag = true;

  // A reversed element's map is its forward twin's, as every method tracks
  // it: met from the exit face, its transverse magnetic field (and a bend's
  // reference curvature with it) reversed; the solenoid's field and the
  // separator's electric field kept.
  if (ele.orientation == -1) {
    ele_struct twin;
    twin.key = ele.key;
    twin.name = ele.name;
    twin.is_on = ele.is_on;
    twin.value = ele.value;
    auto& v = twin.value;
    if (ele.key == quadrupole) v[kesp::k1] = -v[kesp::k1];
    if (ele.key == sextupole) v[kesp::k2] = -v[kesp::k2];
    // Autoscaled, the reversed cavity sits at its own crest, half a period on
    // for an even cell count: the mirror's sign and that half period cancel.
    if (ele.key == rfcavity && !sim_utils::is_true(v[kesp::autoscale_phase]))
      v[kesp::voltage] *= rf_reversal_sign(ele);
    if (ele.key == sbend) {
      for (const int slot : {kesp::g, kesp::g_err, kesp::angle, kesp::rho, kesp::k1, kesp::k2}) v[slot] = -v[slot];
      std::swap(v[kesp::e1], v[kesp::e2]);
      std::swap(v[kesp::fint], v[kesp::fintx]);
      std::swap(v[kesp::hgap], v[kesp::hgapx]);
      const int at = sim_utils::lround_int(v[kesp::fringe_at]);
      if (at == entrance_end) v[kesp::fringe_at] = exit_end;
      else if (at == exit_end) v[kesp::fringe_at] = entrance_end;
      // Its own multipoles, reversed as converted, for its faces' fringe.
      if (ele.a_pole || ele.b_pole) {
        kesp::multipole_array_t a, b;
        int ix_max = -1;
        kesp::multipole_ele_to_ab(ele, false, ix_max, a, b);
        for (int n = 0; n <= kesp::n_pole_maxx; ++n) a[n] = -a[n], b[n] = -b[n];
        twin.a_pole = a;
        twin.b_pole = b;
        twin.scale_multipoles = false;
        twin.field_master = false;
      }
    }
    make_mad_map(twin, param, energy, map, err_flag);
    return;
  }

  energy.particle = param.particle;
  energy.total = ele.value[kesp::e_tot];
  bool err = false;
  convert_total_energy_to(energy.total, energy.particle, &energy.gamma, &energy.kinetic, &energy.beta, &energy.p0c,
                          nullptr, nullptr, &err);
  if (err) return;

  switch (ele.key) {
    case drift:
    case monitor:
    case instrument:
    case rcollimator:
    case ecollimator:
    case pipe_k:
      mad_drift(ele, energy, map);
      break;
    case sbend:
      mad_sbend(ele, energy, map);
      break;
    case quadrupole:
      mad_quadrupole(ele, energy, map);
      break;
    case sextupole:
      mad_sextupole(ele, energy, map);
      break;
    case rfcavity:
      mad_rfcavity(ele, energy, map);
      break;
    case elseparator:
      // The length divides the kick strength: no finite map.
      if (ele.value[kesp::l] == 0 && (ele.value[kesp::hkick] != 0 || ele.value[kesp::vkick] != 0)) {
        report_no_map(ele);
        return;
      }
      mad_elsep(ele, energy, map);
      break;
    case solenoid:
      mad_solenoid(ele, energy, map);
      break;
    case marker:
    case detector:
      make_unit_mad_map(map);
      break;
    default:
      report_no_map(ele);
      return;
  }

  if (err_flag) *err_flag = false;
}

namespace {

// The element's second-order map as a Taylor map, null when none can be made.
// It is kept in the element's map cache, never in its Taylor map, which is the
// library's (tracking or matrix) with its spin map: an element tracked by mad
// whose matrix is the library's keeps both, and neither method takes the
// other's. The misalignment is applied around the map, not in it.
// An element none can be made for is left as it was.
const std::array<taylor_struct, 6>* second_order_map(ele_struct& ele, const lat_param_struct& param) {
  const std::unique_ptr<map_cache_struct>& cache = ele.map_cache;
  if (cache && !cache->recompute && cache->mad_map[0].term.allocated) return &cache->mad_map;
  mad_map_struct map;
  mad_energy_struct energy;
  bool err = false;
  make_mad_map(ele, param, energy, map, &err);
  if (err) return nullptr;
  if (!cache) ele.map_cache = std::make_unique<map_cache_struct>();
  mad_map_to_taylor(map, energy, cache->mad_map);
  cache->recompute = false;
  return &cache->mad_map;
}

}  // namespace

void make_mat6_mad(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                   coord_struct& end_orb, bool* err_flag) {
  if (err_flag) *err_flag = true;

  const std::array<taylor_struct, 6>* body_map = second_order_map(ele, param);
  if (body_map == nullptr) return;

  const std::array<double, 6> start = start_orb.vec;
  coord_struct orb = start_orb;
  track_mad_map_in_body(ele, *body_map, param, orb, &ele.mat6);
  for (int i = 0; i < 6; ++i) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) sum += ele.mat6[i][j] * start[j];
    ele.vec0[i] = orb.vec[i] - sum;
  }
  end_orb.vec = orb.vec;
  if (err_flag) *err_flag = false;
}

void track1_mad(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
                bool* err_flag) {
  if (err_flag) *err_flag = true;
  const coord_struct start = start_orb;

  const std::array<taylor_struct, 6>* body_map = second_order_map(ele, param);
  end_orb = start;
  if (body_map == nullptr) return;
  track_mad_map_in_body(ele, *body_map, param, end_orb, nullptr);
  end_orb.s = ele.s;
  end_orb.p0c = ele.value[kesp::p0c];

  if (ele.value[kesp::p0c] != ele.value[kesp::p0c_start])
    convert_pc_to(ele.value[kesp::p0c] * (1 + end_orb.vec[5]), param.particle, nullptr, nullptr, nullptr,
                  &end_orb.beta);

  const double c = sim_utils::c_light;
  const double dt_ref = ele.value[kesp::delta_ref_time];
  const double dt = dt_ref != 0 ? dt_ref : ele.value[kesp::l] / (end_orb.beta * c);
  end_orb.t = start.t + start.vec[4] / (start.beta * c) + dt - end_orb.vec[4] / (end_orb.beta * c);
  if (err_flag) *err_flag = false;
}

void mad_map_to_taylor(const mad_map_struct& map, const mad_energy_struct& energy,
                       std::array<taylor_struct, 6>& taylor) {
  for (auto& tc : taylor) tc.ref = 0;

  mad_map_struct m = map;
  convert_longitudinal(m, energy, true);

  for (int i = 0; i < 6; ++i) {
    // A NaN counts as nonzero.
    auto nonzero = [](double v) { return !(v == 0); };
    int n = nonzero(m.k[i]) ? 1 : 0;
    for (int j = 0; j < 6; ++j) {
      if (nonzero(m.r[i][j])) ++n;
      for (int l = j; l < 6; ++l)
        if (nonzero(m.t[i][j][l])) ++n;
    }

    taylor_struct& tc = taylor[i];
    init_taylor_series(tc, n);
    for (auto& term : tc.term.v) term.exponent = {};

    int nt = 0;
    auto add = [&](double coef, int j1, int j2) {
      taylor_term_struct& term = tc.term.v[static_cast<std::size_t>(nt++)];
      term.coef = coef;
      if (j1 >= 0) ++term.exponent[static_cast<std::size_t>(j1)];
      if (j2 >= 0) ++term.exponent[static_cast<std::size_t>(j2)];
    };
    if (nonzero(m.k[i])) add(m.k[i], -1, -1);
    for (int j = 0; j < 6; ++j) {
      if (nonzero(m.r[i][j])) add(m.r[i][j], j, -1);
      if (nonzero(m.t[i][j][j])) add(m.t[i][j][j], j, j);
      for (int l = j + 1; l < 6; ++l)
        if (nonzero(m.t[i][j][l])) add(2 * m.t[i][j][l], j, l);
    }
  }
}

void taylor_to_mad_map(const std::array<taylor_struct, 6>& taylor, const mad_energy_struct& energy,
                       mad_map_struct& map) {
  map = mad_map_struct{};

  for (int i = 0; i < 6; ++i) {
    const taylor_struct& tc = taylor[i];
    for (const taylor_term_struct& term : tc.term.v) {
      const auto& e = term.exponent;
      const double a = term.coef;
      const int w = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
      if (w == 0) {
        map.k[i] = a;
      } else if (w == 1) {
        for (int j = 0; j < 6; ++j)
          if (e[j] == 1) {
            map.r[i][j] = a;
            break;
          }
      } else if (w == 2) {
        int j = 0;
        for (int v = 1; v < 6; ++v)
          if (e[v] > e[j]) j = v;
        if (e[j] == 2) {
          map.t[i][j][j] = a;
          continue;
        }
        int p = -1;
        for (int v = j + 1; v < 6; ++v)
          if (e[v] == 1) {
            p = v;
            break;
          }
        if (p < 0) {
          sim_utils::out_io(sim_utils::s_fatal, "taylor_to_mad_map", "INTERNAL ERROR");
          if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
          continue;
        }
        map.t[i][j][p] = a * 0.5;
        map.t[i][p][j] = a * 0.5;
      }
    }
  }

  convert_longitudinal(map, energy, false);
}

}  // namespace kesp
