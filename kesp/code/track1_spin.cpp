// Spin through an element after its orbit has been tracked.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/element_slice.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "numerical/polint.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using sim_utils::quat_t;
using sim_utils::vec3_t;

constexpr int max_rows = 10;
constexpr int max_samples = 513;  // 512 intervals at row 10

int antiparticle_of(int species) {
  if (species >= sim_utils::min_fundamental_species && species <= sim_utils::max_fundamental_species)
    return sim_utils::antiparticle[species];
  return species;
}

// The fit is a wiggler's mean orbit; its field is met along the wiggling
// orbit. B_s across the wiggling velocity gives the spin a (gamma - 1)
// times the focusing's turn, and a helical model's B_s at the helix's
// radius turns it about s as much as BMT's commutator. The model is the
// field element's (a slave's lord), in its own s. The path's wiggle is
// the forward model's with the B_y part's sign orientation times direction
// (a mirror: the reversed helix turns the other way), its mean over the
// poles nothing but the planar one's mean offset in x, whose multipoles the
// particle meets there. Returns (x, px, y, py) of the wiggle at the height of o.
std::array<double, 4> wiggle_of(const ele_struct& ele, const coord_struct& o, double s_path) {
  if (ele.key != wiggler && ele.key != undulator) return {};
  double dz = 0;
  const ele_struct* f = pointer_to_field_ele(ele, 1, &dz);
  if (f == nullptr) f = &ele, dz = 0;
  const int field_calc = field_calc_of(ele);
  const bool helical = field_calc == helical_model;
  if ((!helical && field_calc != planar_model) || f->value[l] == 0) return {};
  const double kz = std::numbers::pi * f->value[n_pole] / f->value[l];
  if (kz == 0) return {};
  const int sign = o.direction * ele.orientation;
  const double len = std::abs(ele.value[l]);
  const double g = sign * sim_utils::charge_of(o.species) * 299792458.0 * f->value[b_max] / o.p0c;
  const double s_field = (sign == 1) ? s_path : len - s_path;
  const double u = sign * kz * (dz + s_field - f->value[l] / 2);
  const double x = o.vec[0], y = o.vec[2], p = 1 + o.vec[5];
  if (!helical) {
    const double cos_u0 = planar_wiggle_of(ele, o).cos_u0;
    return {g / p * std::cosh(kz * y) * (std::cos(u) - cos_u0) / (kz * kz), -g * std::cosh(kz * y) * std::sin(u) / kz,
            0, 0};
  }
  return {g / p * std::cosh(kz * y) * std::cos(u) / (kz * kz), -g * std::cosh(kz * y) * std::sin(u) / kz,
          sign * g / p * std::cosh(kz * x) * std::sin(u) / (kz * kz), sign * g * std::cosh(kz * x) * std::cos(u) / kz};
}

// Whether the element's orbit is the averaged body's, a wiggler's mean orbit
// (the linear method's through its matrix, and that of a particle the map
// was not made for, which the standard body moved).
bool averaged_orbit(const ele_struct& ele, const lat_param_struct& param, const coord_struct& orb) {
  int m = ele.tracking_method == linear ? ele.mat6_calc_method : ele.tracking_method;
  if (m != kesp_standard && !map_made_for(ele, param, ele.tracking_method, orb)) m = method_for_any_particle(ele, orb);
  return m == kesp_standard;
}

// Precession vector per unit length at s, the path from the element's entry,
// along the cubic fit.
struct omega_context {
  ele_struct& ele;
  const lat_param_struct& param;
  const std::array<double, 4>& spline_x;
  const std::array<double, 4>& spline_y;
  const coord_struct& start2;
  const coord_struct& end2;
  double fit_start;
  double fit_span;
  // Scratch records of the caller: the field is cleared by em_field_calc on
  // every call; the orbit is a copy of end2 of which only the fitted
  // coordinates, t and beta change.
  em_field_struct& field;
  coord_struct& orb;
  // The body frame's turn about y per unit path in a bend, in the body's
  // frame (track1 turns the spin of a reversed element into it).
  double frame_turn;
  // A cavity whose field is its standard body alone, read without
  // em_field_calc's search of what else the element holds; else null.
  const cavity_body_field* cavity;
  // The particle's mass and the ends' energies (eV), for set_energy.
  double mass, e_start, e_end;
  // Through a static electric field with a potential its energy is known
  // along the way: the kinetic energy is the total's, less q phi there, the
  // total taken along the chord of the ends' (it is held to the tracking's
  // step error). Null where the field has no potential.
  const std::array<double, 2>* total_energy;
  // A bend's k1 with exact_multipoles off (T/m, body frame): the body kicks
  // it with the curved frame's term -g y^2 / (2 (1 + g x)) in x, which the
  // straight expansion of em_field_calc lacks; 0 for any other element.
  double k1_field = 0;

  // The field at the scratch orbit as the body kicks it: without the term
  // the momentum turns by it and the spin does not, so a ring of such bends
  // loses pi k1 <y^2> of spin phase a turn against the momentum.
  void add_curved_k1_term() const {
    if (k1_field == 0) return;
    const double g = reference_curvature(ele), x = orb.vec[0], y = orb.vec[2];
    field.B[1] -= k1_field * g * y * y / (2 * (1 + g * x));
  }

  std::array<double, 4> wiggle_at(const coord_struct& o, double s_path) const { return wiggle_of(ele, o, s_path); }

  void add_wiggle(coord_struct& o, double s_path) const {
    const std::array<double, 4> w = wiggle_at(o, s_path);
    for (int i = 0; i < 4; ++i) o.vec[i] += w[i];
  }

  // The fitted orbit at s and the field there, into the scratch records;
  // through a cavity alone its node at s is kept in *node (given one).
  void sample(double s_path, cavity_body_field::node* node = nullptr) const {
    const double s = s_path - fit_start;
    const double f = (fit_span == 0) ? 0.0 : s / fit_span;
    const auto lin = [f](double a, double b) { return a + f * (b - a); };
    // The scratch orbit is in end2's reference: where the reference's energy
    // changes (an lcavity) the entrance's momentum is taken over to it.
    if (start2.p0c == end2.p0c) orb.vec[5] = lin(start2.vec[5], end2.vec[5]);
    else orb.vec[5] = lin((1 + start2.vec[5]) * start2.p0c, (1 + end2.vec[5]) * end2.p0c) / end2.p0c - 1;
    orb.vec[4] = lin(start2.vec[4], end2.vec[4]);
    const auto& cx = spline_x;
    const auto& cy = spline_y;
    orb.vec[0] = ((cx[3] * s + cx[2]) * s + cx[1]) * s + cx[0];
    orb.vec[2] = ((cy[3] * s + cy[2]) * s + cy[1]) * s + cy[0];
    const std::array<double, 2> p = slope_momenta(ele, orb.vec[0], (3 * cx[3] * s + 2 * cx[2]) * s + cx[1],
                                                  (3 * cy[3] * s + 2 * cy[2]) * s + cy[1], orb.vec[5]);
    orb.vec[1] = p[0];
    orb.vec[3] = p[1];
    orb.t = lin(start2.t, end2.t);
    orb.beta = lin(start2.beta, end2.beta);
    add_wiggle(orb, s_path);
    if (cavity && node) {
      *node = cavity->node_at(body_s(s_path), orb.direction);
      return cavity->at(*node, orb, field);
    }
    if (total_energy) {
      // The field is static: the one call gives the potential with it.
      em_field_calc(ele, param, body_s(s_path), std::as_const(orb), true, field, false, nullptr, true);
      add_curved_k1_term();
      const auto& tot = *total_energy;
      set_energy(tot[0] + f * (tot[1] - tot[0]) - sim_utils::charge_of(orb.species) * field.phi);
      return;
    }
    field_here(s_path);
  }

  // s runs from the face the particle enters; a reversed element is entered
  // at its body's end.
  double body_s(double s_path) const {
    return (orb.direction * ele.orientation == 1) ? s_path : ele.value[l] - s_path;
  }

  // The field at s along the scratch orbit as it stands.
  void field_here(double s_path) const {
    // Read-only, so no call leaves anything in the scratch orbit.
    em_field_calc(ele, param, body_s(s_path), std::as_const(orb), true, field);
    add_curved_k1_term();
  }

  // The precession in the scratch field along the scratch orbit.
  vec3_t omega_here() const {
    vec3_t omega = spin_omega(field, orb, start2.direction * ele.orientation);
    if (ele.key == sbend) {
      const double w = 1 + reference_curvature(ele) * orb.vec[0];
      for (double& c : omega) c *= w;
      // The frame's turn, taken in order with the field: it does not commute
      // with a field that changes along the body.
      omega[1] += frame_turn;
    }
    return omega;
  }

  vec3_t operator()(double s_path) const {
    sample(s_path);
    return omega_here();
  }

  // The orbit's curvature (x'', y'') along the path from the Lorentz force
  // in the scratch field at the scratch orbit, in the frame the fit is in.
  std::array<double, 2> force_curvature() const {
    const auto& v = orb.vec;
    const double rp = 1 + v[5];
    const double ps = std::sqrt(std::max(0.0, rp * rp - v[1] * v[1] - v[3] * v[3]));
    if (ps == 0 || orb.beta == 0) return {0, 0};
    const int sign = start2.direction * ele.orientation;
    const double f = orb.beta / rp;
    const vec3_t b = {f * v[1], f * v[3], f * sign * ps};
    const auto& bf = field.B;
    const auto& ef = field.E;
    const double q = sim_utils::charge_of(orb.species), c = sim_utils::c_light;
    const vec3_t force = {ef[0] + c * (b[1] * bf[2] - b[2] * bf[1]), ef[1] + c * (b[2] * bf[0] - b[0] * bf[2]),
                          ef[2] + c * (b[0] * bf[1] - b[1] * bf[0])};
    const double gr = reference_curvature(ele), h = 1 + gr * v[0];
    const double per = q * h / (std::abs(b[2]) * orb.p0c);
    const double dpx = force[0] * per + gr * ps, dpy = force[1] * per, dps = sign * force[2] * per - gr * v[1];
    const double xs = h * v[1] / ps;
    return {gr * xs * v[1] / ps + h * (dpx * ps - v[1] * dps) / (ps * ps),
            gr * xs * v[3] / ps + h * (dpy * ps - v[3] * dps) / (ps * ps)};
  }

  // The fit's curvature at s.
  std::array<double, 2> fit_curvature(double s_path) const {
    const double s = s_path - fit_start;
    return {6 * spline_x[3] * s + 2 * spline_x[2], 6 * spline_y[3] * s + 2 * spline_y[2]};
  }

  // The chord of the ends' energies (eV) at s: the fit's momentum runs
  // along its chord, which differs from the energy's where the particle is
  // slow.
  double chord_energy(double s_path) const {
    const double f = (fit_span == 0) ? 0.0 : (s_path - fit_start) / fit_span;
    return e_start + f * (e_end - e_start);
  }

  // The scratch orbit's energy set to e (eV), its slopes' angles kept.
  void set_energy(double e) const {
    const double m = mass;
    const double pc = (1 + orb.vec[5]) * orb.p0c;
    const double pc_new = std::sqrt(std::max(0.0, e * e - m * m));
    const double r = pc_new / pc;
    orb.vec[1] *= r;
    orb.vec[3] *= r;
    orb.vec[5] = pc_new / orb.p0c - 1;
    orb.beta = pc_new / e;
    // A chord below the rest mass (a particle all but stopped): no clock
    // reads it, and the spin it gives is no spin (the particle is lost).
    if (pc_new == 0) orb.state = lost;
  }
};

vec3_t scaled(const vec3_t& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }

// Periods along the body of the precession's fastest part: a wiggler's pole
// pairs; a standing-wave cavity's n_cell, since its field of wave number k
// met at the RF phase k s of a fast particle runs at 2 k.
double field_periods_along_s(const ele_struct& ele) {
  switch (ele.key) {
    case wiggler:
    case undulator:
      return std::max(0.0, ele.value[n_pole] / 2);
    case rfcavity:
    case lcavity:
      return ele.value[rf_frequency] == 0 ? 0.0 : std::max(1.0, std::round(ele.value[n_cell]));
    default:
      return 0;
  }
}

// The orbit that the exit face takes to `after`. The antiparticle's kick
// undoes the face's terms odd in the charge, not its fint focusing, which is
// even (it was applied twice: py off by 2 g psi y, and a gradient turned the
// spin along that slope, linearly in the offset). The rest is taken off on
// the face itself: its map is the identity but for terms of order g tan e
// and g psi, so each pass gains that factor.
coord_struct before_exit_face(const coord_struct& after, fringe_edge_info_struct& info, ele_struct& ele,
                              const lat_param_struct& param) {
  coord_struct v = after;
  v.species = antiparticle_of(after.species);
  apply_element_edge_kick(v, info, ele, param, false);
  v.species = after.species;
  // A face that moved nothing (no fringe, or one that does not act here) is
  // its own inverse.
  if (v.vec == after.vec && v.t == after.t) return v;
  double size = 1;
  for (int i = 0; i < 6; ++i) size = std::max(size, std::abs(after.vec[i]));
  for (int pass = 0; pass < 8 && v.state == alive; ++pass) {
    coord_struct k = v;
    fringe_edge_info_struct probe = info;
    apply_element_edge_kick(k, probe, ele, param, false);
    if (k.state != alive) break;
    double change = 0;
    for (int i = 0; i < 6; ++i) {
      const double d = k.vec[i] - after.vec[i];
      v.vec[i] -= d;
      change = std::max(change, std::abs(d));
    }
    v.t -= k.t - after.t;
    if (change <= 4 * std::numeric_limits<double>::epsilon() * size) break;
  }
  return v;
}

// The fringe edge record of track1_spin_kesp, kept per thread so its location
// list is not allocated afresh for every element. A nested call (a hook that
// tracks spin again) gets a record of its own.
class edge_record_lease {
 public:
  edge_record_lease() : owner_(!kept_busy_) {
    if (!owner_) return;
    kept_busy_ = true;
    // A fresh record that keeps the list's capacity.
    std::vector<int> storage = std::move(kept_.location);
    storage.clear();
    kept_ = fringe_edge_info_struct{};
    kept_.location = std::move(storage);
  }
  ~edge_record_lease() {
    if (owner_) kept_busy_ = false;
  }
  edge_record_lease(const edge_record_lease&) = delete;
  edge_record_lease& operator=(const edge_record_lease&) = delete;

  fringe_edge_info_struct& record() { return owner_ ? kept_ : own_; }

 private:
  static thread_local fringe_edge_info_struct kept_;
  static thread_local bool kept_busy_;
  bool owner_;
  fringe_edge_info_struct own_;
};

thread_local fringe_edge_info_struct edge_record_lease::kept_;
thread_local bool edge_record_lease::kept_busy_ = false;

}  // namespace

std::array<double, 3> trapzd_omega(ele_struct& ele, const std::array<double, 4>& spline_x,
                                   const std::array<double, 4>& spline_y, const coord_struct& start2,
                                   const coord_struct& end2, const lat_param_struct& param, double fit_start,
                                   std::optional<double> fit_span, double* fit_miss) {
  if (fit_miss) *fit_miss = 0;
  em_field_struct field;
  coord_struct orb = end2;
  const double span = fit_span ? *fit_span : std::abs(end2.s - start2.s);
  const double len = ele.value[l];
  const double l_h = hard_edge_model_length(ele);
  const double sig = kesp_com.significant_length;
  const bool gains = ele.key == rfcavity || ele.key == lcavity;
  // A cavity's field runs between the faces of its hard edge, and so does
  // the fit: a slice's or super slave's own length is no hard edge of it.
  // Sampled past a face the slice holds, the trapezoids met the field's
  // jump there between their nodes, an error of the step's first order
  // (1.4e-7 rad at 3 mm through half an rfcavity of 1 MV).
  const double s_a = gains ? fit_start + sig / 10 : sig / 10 + (len - l_h) / 2;
  const double s_b = gains ? fit_start + span - sig / 10 : (len + l_h) / 2 - sig / 10;
  // The frame turns by g L in all, per unit of the path along the samples;
  // they span |s_b - s_a|, and the rest of the turn, where no field is
  // taken, comes by halves before and after.
  const double frame_turn = (ele.key == sbend) ? start2.direction * ele.value[g] * (len < 0 ? -1 : 1) : 0.0;
  const double body_turn = frame_turn * std::abs(s_b - s_a);
  const double end_turn = frame_turn * (std::abs(len) - std::abs(s_b - s_a)) / 2;
  const auto with_ends = [end_turn](vec3_t body) {
    // The usual ends, significant_length / 10 each, commute with the body
    // to round-off: their turn is added as it is.
    if (std::abs(end_turn) * (std::abs(body[0]) + std::abs(body[2])) < 1e-16) {
      body[1] += 2 * end_turn;
      return body;
    }
    const quat_t end_q = sim_utils::omega_to_quat({0, end_turn, 0});
    const quat_t q = sim_utils::quat_mul(end_q, sim_utils::quat_mul(sim_utils::omega_to_quat(body), end_q));
    return sim_utils::quat_to_omega(q);
  };
  std::optional<cavity_body_field> cavity;
  if (gains && cavity_body_field::alone(ele)) cavity.emplace(ele, param);
  const double mass = sim_utils::mass_of(orb.species);
  const auto energy = [mass](const coord_struct& o) {
    const double pc = (1 + o.vec[5]) * o.p0c;
    return std::sqrt(pc * pc + mass * mass);
  };
  // The total energy at the ends, the kinetic's and q phi, where the element
  // has electric multipoles (the potential of a standard static field).
  std::optional<std::array<double, 2>> total;
  if (!gains && may_have_electric_multipoles(ele)) {
    int ix_elec = -1;
    multipole_array_t a_e, b_e;
    multipole_ele_to_ab(ele, false, ix_elec, a_e, b_e, electric_pole);
    if (ix_elec >= 0) {
      const double q = sim_utils::charge_of(orb.species);
      const int d = start2.direction * ele.orientation;
      const auto at_end = [&](const coord_struct& o, double s_path) {
        em_field_struct f;
        em_field_calc(ele, param, d == 1 ? s_path : len - s_path, o, true, f, false, nullptr, true);
        return energy(o) + q * f.phi;
      };
      total = std::array<double, 2>{at_end(start2, fit_start), at_end(end2, fit_start + span)};
    }
  }
  // The body's gradient kick (track_a_bend) with exact_multipoles off.
  double k1_field = 0;
  if (ele.key == sbend && ele.is_on && ele.field_calc == kesp_standard && ele.value[k1] != 0 &&
      std::lround(ele.value[exact_multipoles]) == off && ele.value[l] != 0) {
    const int q_lat = sim_utils::charge_of(param.particle);
    if (q_lat != 0) k1_field = ele.value[p0c] / (sim_utils::c_light * q_lat) * ele.value[k1];
  }
  const omega_context omega_func{ele,   param, spline_x, spline_y, start2, end2, fit_start, span, field, orb,
                                 frame_turn, cavity ? &*cavity : nullptr, mass, energy(start2), energy(end2),
                                 total ? &*total : nullptr, k1_field};

  // Only the entries a row has written are read, so no fill.
  std::array<vec3_t, max_samples> z;
  std::array<double, max_rows> step;
  std::array<vec3_t, max_rows> row;

  // Through a cavity the orbit between the faces is no cubic: its energy
  // runs as the work of E_s, about the chord of the tracked energies by a
  // part of the gain where a standing wave, or a travelling wave met against
  // its run, swings; and its transverse force swings along the cell, which
  // the cubic of the faces' slopes does not follow (its spin was 2e-8 off at
  // 3 mm). Each row adds to the fit the work and the force's double integral,
  // less its cubic through the ends (so the tracked ends stay), both summed
  // by the trapezoids of the row's own samples (an h^2 series as the spin's),
  // with the field along the fit, and the time from the mended speed; the
  // precession is then taken in the field along the mended orbit.
  struct gain_sample {
    vec3_t e, b;
    std::array<double, 6> vec;
    double beta, t;
    // Of the fit alone: the work and the curvatures of x and y per unit
    // path, the time -z / (beta c) and the chord energy; the cavity's node.
    double work, ax, ay, fit_time, chord_e;
    cavity_body_field::node node;
  };
  // Kept per thread: a call neither allocates nor clears them, and each row
  // writes every entry it reads. A call made while they are in use (a field
  // that tracks) takes lists of its own.
  using gain_list = std::array<gain_sample, max_samples>;
  thread_local gain_list kept_samples, kept_mended;
  thread_local bool kept_busy = false;
  const bool owner = gains && !kept_busy;
  std::unique_ptr<gain_list[]> own;
  if (gains && !owner) own = std::make_unique<gain_list[]>(2);
  gain_list& samples = owner ? kept_samples : (own ? own[0] : kept_samples);
  gain_list& mended = owner ? kept_mended : (own ? own[1] : kept_mended);
  struct lease {
    bool on;
    explicit lease(bool o) : on(o) {
      if (on) kept_busy = true;
    }
    ~lease() {
      if (on) kept_busy = false;
    }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
  } const held(owner);
  const int finest = max_samples - 1;
  const int d_s = start2.direction * ele.orientation;
  const double q = sim_utils::charge_of(start2.species);
  const double q_ds = q * d_s;
  // At the ends every row's mend is nil to the bit (its cubic meets the
  // sums there, its chords the ends), so their precession is taken once.
  std::array<std::optional<vec3_t>, 2> end_omegas;
  // A row before the first the extrapolation takes only samples the fit for
  // the rows after it.
  const auto gain_row = [&](int n, bool used) {
    const int stride = finest / n;
    const auto at = [&](int i) -> gain_sample& { return samples[static_cast<std::size_t>(i * stride)]; };
    for (int i = 0; i <= n; ++i) {
      if (n > 1 && i % 2 == 0) continue;  // sampled for a row before
      gain_sample& g = at(i);
      const double s_path = s_a + i * (s_b - s_a) / n;
      omega_func.sample(s_path, &g.node);
      g.chord_e = omega_func.chord_energy(s_path);
      g.e = field.E;
      g.b = field.B;
      g.vec = orb.vec;
      g.beta = orb.beta;
      g.t = orb.t;
      const double rp = 1 + g.vec[5];
      const double ps = std::sqrt(std::max(0.0, rp * rp - g.vec[1] * g.vec[1] - g.vec[3] * g.vec[3]));
      const double beta_s = g.beta * ps / rp, f = sim_utils::c_light * g.beta / rp;
      const double de_ds = q_ds * g.e[2];
      const double fx = q * (g.e[0] + f * (g.vec[3] * g.b[2] - d_s * ps * g.b[1])) / beta_s;
      const double fy = q * (g.e[1] + f * (d_s * ps * g.b[0] - g.vec[1] * g.b[2])) / beta_s;
      const double p_s = ps * orb.p0c;
      g.ax = (fx - g.vec[1] / ps * de_ds / g.beta) / p_s;
      g.ay = (fy - g.vec[3] / ps * de_ds / g.beta) / p_s;
      g.work = de_ds;
      g.fit_time = -g.vec[4] / (g.beta * sim_utils::c_light);
    }
    if (!used) return vec3_t{0, 0, 0};
    const double span = std::abs(s_b - s_a);
    const double adel = span / n;
    // Running sums by trapezoids: the work, and twice over the curvatures.
    std::array<double, max_samples> w_sum, xp, x, yp, y;
    w_sum[0] = xp[0] = x[0] = yp[0] = y[0] = 0;
    for (int i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const double h = adel / 2;
      const gain_sample &a = at(i - 1), &b = at(i);
      w_sum[k] = w_sum[k - 1] + h * (a.work + b.work);
      xp[k] = xp[k - 1] + h * (a.ax + b.ax);
      yp[k] = yp[k - 1] + h * (a.ay + b.ay);
      x[k] = x[k - 1] + h * (xp[k - 1] + xp[k]);
      y[k] = y[k - 1] + h * (yp[k - 1] + yp[k]);
    }
    const auto nn = static_cast<std::size_t>(n);
    std::array<double, max_samples> pace, frac;
    for (int i = 0; i <= n; ++i) {
      const gain_sample& g = at(i);
      const auto k = static_cast<std::size_t>(i);
      const double t = frac[k] = static_cast<double>(i) / n;
      // The cubic through the sums' ends: Hermite's h01 and h11 and slopes.
      const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
      const double d01 = 6 * t * (1 - t) / span, d11 = t * (3 * t - 2);
      const double rp = 1 + g.vec[5];
      orb.vec = g.vec;
      orb.vec[0] += x[k] - (x[nn] * h01 + span * xp[nn] * h11);
      orb.vec[2] += y[k] - (y[nn] * h01 + span * yp[nn] * h11);
      orb.vec[1] += rp * (xp[k] - (x[nn] * d01 + xp[nn] * d11));
      orb.vec[3] += rp * (yp[k] - (y[nn] * d01 + yp[nn] * d11));
      omega_func.set_energy(g.chord_e + (w_sum[k] - w_sum[nn] * t));
      gain_sample& m = mended[k];
      m.vec = orb.vec;
      m.beta = orb.beta;
      // Time per unit path at the mended speed.
      const double rp_m = 1 + orb.vec[5];
      const double ps = std::sqrt(std::max(0.0, rp_m * rp_m - orb.vec[1] * orb.vec[1] - orb.vec[3] * orb.vec[3]));
      pace[k] = rp_m / (orb.beta * ps * sim_utils::c_light);
    }
    // A slow particle's speed changes with its energy, and so its time
    // against the RF clock: the sum of the mended pace, about its chord,
    // where the fit's -z / (beta c) runs near the chord of the ends'.
    std::array<double, max_samples> time;
    time[0] = 0;
    for (int i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      time[k] = time[k - 1] + adel / 2 * (pace[k - 1] + pace[k]);
    }
    const double fit_time_0 = at(0).fit_time, fit_time_n = at(n).fit_time;
    quat_t rot{1, 0, 0, 0};
    for (int i = 0; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const bool end = i == 0 || i == n;
      std::optional<vec3_t>& end_omega = end_omegas[i == 0 ? 0 : 1];
      if (!end || !end_omega) {
        const double t = frac[k];
        const gain_sample& m = mended[k];
        const gain_sample& g = at(i);
        const double dt = (time[k] - time[nn] * t) - (g.fit_time - (fit_time_0 + t * (fit_time_n - fit_time_0)));
        orb.vec = m.vec;
        orb.beta = m.beta;
        orb.vec[4] = -orb.beta * sim_utils::c_light * (g.fit_time + dt);
        orb.t = g.t + dt;
        if (cavity) cavity->at(g.node, orb, field);
        else omega_func.field_here(s_a + i * (s_b - s_a) / n);
        if (end) end_omega = omega_func.omega_here();
      }
      const vec3_t omega_i = end ? *end_omega : omega_func.omega_here();
      const double w = end ? adel / 2 : adel;
      rot = sim_utils::quat_mul(sim_utils::omega_to_quat(scaled(omega_i, w)), rot);
    }
    return sim_utils::quat_to_omega(rot);
  };

  const bool wiggles = ele.key == wiggler || ele.key == undulator;
  // The cubic meets the orbit's curvature at neither end in general: its
  // miss there, d0 and d1, is a quintic's, s^2 (L - s)^2 (d0 (L - s) + d1 s)
  // / (2 L^3), which moves the middle by L^2 (d0 + d1) / 64 and its slope by
  // L (d1 - d0) / 32. The precession read there, against the cubic's, times
  // the shape's mean (8/15 of its middle) over the body is the fit's miss.
  const bool check_fit = fit_miss != nullptr && !wiggles && !gains;
  std::array<std::array<double, 2>, 2> curve_miss{}, kappa{}, end_xy{};
  const auto minus = [](const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::array<double, 2>{a[0] - b[0], a[1] - b[1]};
  };
  double miss = 0;
  const auto norm = [](const vec3_t& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  // A first, sampling nothing: the precession follows the curvature (1 + a
  // gamma) times, the curvature the offset as the ends' secant, and the
  // velocity's turn at most by the precession itself. Ten times below the
  // tolerance the middle is not read (the storage ring's mm orbits).
  const auto first_guess = [&](const std::array<double, 2>& shift, const std::array<double, 2>& turn,
                               double ends_omega) {
    const double gamma = omega_func.e_start / omega_func.mass;
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(orb.species) * gamma);
    const double dx = std::max(std::abs(end_xy[1][0] - end_xy[0][0]), std::abs(end_xy[1][1] - end_xy[0][1]));
    const double dk = std::max(std::abs(kappa[1][0] - kappa[0][0]), std::abs(kappa[1][1] - kappa[0][1]));
    const double secant = dx > 0 ? dk / dx : (dk > 0 ? std::numeric_limits<double>::infinity() : 0.0);
    const double per_m = w * secant * (std::abs(shift[0]) + std::abs(shift[1])) +
                         ends_omega * (std::abs(turn[0]) + std::abs(turn[1]));
    return per_m * std::abs(s_b - s_a) * 8 / 15;
  };
  const auto fit_miss_at_middle = [&](const vec3_t& omega_mid, double tol, double ends_omega) {
    const double span_ab = s_b - s_a, mid = (s_a + s_b) / 2, s = mid - fit_start;
    std::array<double, 2> shift, turn;
    for (int i = 0; i < 2; ++i) {
      const double d0 = curve_miss[0][static_cast<std::size_t>(i)], d1 = curve_miss[1][static_cast<std::size_t>(i)];
      shift[static_cast<std::size_t>(i)] = span_ab * span_ab * (d0 + d1) / 64;
      turn[static_cast<std::size_t>(i)] = span_ab * (d1 - d0) / 32;
    }
    if (shift[0] == 0 && shift[1] == 0 && turn[0] == 0 && turn[1] == 0) return 0.0;
    if (const double guess = first_guess(shift, turn, ends_omega); guess < tol / 10) return guess;
    omega_func.sample(mid);
    const auto& cx = spline_x;
    const auto& cy = spline_y;
    orb.vec[0] += shift[0];
    orb.vec[2] += shift[1];
    const std::array<double, 2> p =
        slope_momenta(ele, orb.vec[0], (3 * cx[3] * s + 2 * cx[2]) * s + cx[1] + turn[0],
                      (3 * cy[3] * s + 2 * cy[2]) * s + cy[1] + turn[1], orb.vec[5]);
    orb.vec[1] = p[0];
    orb.vec[3] = p[1];
    omega_func.field_here(mid);
    const vec3_t w = omega_func.omega_here();
    return norm({w[0] - omega_mid[0], w[1] - omega_mid[1], w[2] - omega_mid[2]}) * std::abs(span_ab) * 8 / 15;
  };
  int j_first_test = wiggles ? 5 : 2;
  // Trapezoids alias a field that oscillates along s until a period holds
  // four intervals (a cavity's end and cell boundaries are all nodes of its
  // transverse field); rows before that are no h^2 series and would spoil
  // the extrapolation, which starts at the first row that resolves the field.
  int j_first_row = 1;
  // A travelling wave is met at the phase rate k (1/beta - d) along the
  // way: against its run 2 k per metre, a period in 11.5 cm at 1.3 GHz.
  double periods_met = field_periods_along_s(ele);
  if (ele.key == lcavity && ele.value[cavity_type] == traveling_wave) {
    const int d = start2.direction * ele.orientation;
    periods_met = std::max(periods_met, std::abs(ele.value[rf_frequency] * ele.value[l] * (1 / start2.beta - d)) /
                                            sim_utils::c_light);
  }
  if (const double periods = periods_met; periods > 0) {
    while (j_first_row < max_rows - 1 && std::ldexp(1.0, j_first_row - 1) < 4 * periods) ++j_first_row;
    j_first_test = std::max(j_first_test, j_first_row + 1);
  }
  if (gains) {
    row[0] = gain_row(1, j_first_row == 1);
  } else {
    z[0] = omega_func(s_a);
    const auto take_end = [&](int i, double s_end) {
      const auto k = static_cast<std::size_t>(i);
      kappa[k] = omega_func.force_curvature();
      curve_miss[k] = minus(kappa[k], omega_func.fit_curvature(s_end));
      end_xy[k] = {orb.vec[0], orb.vec[2]};
    };
    if (check_fit) take_end(0, s_a);
    z[1] = omega_func(s_b);
    if (check_fit) take_end(1, s_b);
    const double h = std::abs(s_b - s_a) / 2;
    const quat_t q =
        sim_utils::quat_mul(sim_utils::omega_to_quat(scaled(z[1], h)), sim_utils::omega_to_quat(scaled(z[0], h)));
    row[0] = sim_utils::quat_to_omega(q);
  }
  step[0] = 1;

  vec3_t omega = row[0];
  for (int j = 2; j <= max_rows; ++j) {
    const auto jr = static_cast<std::size_t>(j - 1);
    step[jr] = step[jr - 1] * 0.25;
    if (gains) {
      row[jr] = gain_row(1 << (j - 1), j >= j_first_row);
    } else {
      const int n = 1 << (j - 2);
      const double del = (s_b - s_a) / (2 * n);
      const double adel = std::abs(del);
      for (int k = n; k >= 1; --k) z[static_cast<std::size_t>(2 * k)] = z[static_cast<std::size_t>(k)];
      quat_t q = sim_utils::omega_to_quat(scaled(z[0], adel / 2));
      for (int i = 1; i <= n; ++i) {
        const auto im = static_cast<std::size_t>(2 * i - 1);
        z[im] = omega_func(s_a + (2 * i - 1) * del);
        q = sim_utils::quat_mul(sim_utils::omega_to_quat(scaled(z[im], adel)), q);
        const double w = (i == n) ? adel / 2 : adel;
        q = sim_utils::quat_mul(sim_utils::omega_to_quat(scaled(z[im + 1], w)), q);
      }
      row[jr] = sim_utils::quat_to_omega(q);
      if (check_fit && j == 2) {
        const vec3_t& est = row[jr];
        // the middle's precession in z[1], the ends' in z[0] and z[2]
        miss = fit_miss_at_middle(z[1], (std::abs(est[0]) + std::abs(est[1] - body_turn) + std::abs(est[2])) * 1e-5 + 1e-8,
                                  norm(z[0]) + norm(z[2]));
      }
    }

    if (j < j_first_test) continue;
    // Held to the field's turn: the frame's, exact in every step, would
    // shift the tolerance by the bend's angle (and a muon's steps with it).
    const vec3_t& est = row[jr];
    const double tol = (std::abs(est[0]) + std::abs(est[1] - body_turn) + std::abs(est[2])) * 1e-5 + 1e-8;
    bool converged = true;
    for (int k = 0; k < 3; ++k) {
      double y = 0, dy = 0;
      const auto first = static_cast<std::size_t>(j_first_row - 1);
      const int n_rows = j - j_first_row + 1;
      numerical::polint(numerical::crvec(&step[first], n_rows),
                        numerical::crvec(&row[first][static_cast<std::size_t>(k)], n_rows, 3), 0.0, y, dy);
      omega[static_cast<std::size_t>(k)] = y;
      if (std::abs(dy) > tol && j < max_rows) {
        converged = false;
        break;
      }
    }
    if (converged) break;
  }
  if (check_fit) {
    const double tol = (std::abs(omega[0]) + std::abs(omega[1] - body_turn) + std::abs(omega[2])) * 1e-5 + 1e-8;
    *fit_miss = miss / tol;
  }
  return with_ends(omega);
}

// The opposing bunch meets the particle head-on at c: its B is E / c turned
// about s, and together they give the orbit's kick dp = q (1 + beta) int E dt,
// so int E ds = beta c int E dt follows from the kick the orbit took.
namespace {
void beambeam_spin_turn(const ele_struct& ele, const coord_struct& start2, coord_struct& end2) {
  const int q = sim_utils::charge_of(end2.species);
  if (q == 0) return;
  const auto angle = [](const coord_struct& o, int i) { return o.vec[i] / (1 + o.vec[5]); };
  const double pc = ele.value[p0c] * (1 + start2.vec[5]), beta = start2.beta;
  const double f = pc * beta / (q * (1 + beta));
  const double ex = f * (angle(end2, 1) - angle(start2, 1)), ey = f * (angle(end2, 3) - angle(start2, 3));
  for (int i = 0; i < 6; ++i) end2.vec[i] = (start2.vec[i] + end2.vec[i]) / 2;
  // The bunch runs against the particle, whichever way that goes along s.
  const int sign_z_vel = ele.orientation * end2.direction;
  const double b = sign_z_vel / sim_utils::c_light;
  rotate_spin_given_field(end2, sign_z_vel, {b * ey, -b * ex, 0}, {ex, ey, 0});
}
}  // namespace

namespace {

// How deep the spin integral has halved the element it is in.
thread_local int halving_depth = 0;

// The spin through the two halves of the element, each tracked with the
// standard body and its spin integral (which may halve it again), where one
// cubic cannot follow the orbit. False where a half fails.
bool spin_through_halves(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                         coord_struct& end_orb) {
  const double len = ele.value[l];
  std::array<ele_struct, 2> half;
  for (int i = 0; i < 2; ++i) {
    bool err = false;
    create_element_slice(half[static_cast<std::size_t>(i)], ele, len / 2, i * len / 2, param, i == 0, i == 1, err);
    if (err) return false;
    half[static_cast<std::size_t>(i)].tracking_method = part_method(ele, kesp_standard, false);
    half[static_cast<std::size_t>(i)].spin_tracking_method = kesp_standard;
  }
  const bool forward = start_orb.direction == 1;
  coord_struct orb = start_orb;
  // track1 hands a reversed element's spin over turned into its body, and
  // turns each half's so again.
  const auto to_body = [&ele](vec3_t& spin) {
    if (ele.orientation == -1) spin[0] = -spin[0], spin[1] = -spin[1];
  };
  to_body(orb.spin);
  ++halving_depth;
  bool ok = true;
  for (int k = 0; k < 2 && ok; ++k) {
    ele_struct& h = half[static_cast<std::size_t>(forward ? k : 1 - k)];
    orb.s = forward ? h.s_start : h.s;
    // Between the halves the particle is inside the element: the faces of
    // the element are where its own ends are.
    if (k == 1) orb.location = inside;
    bool err = false;
    track1(orb, h, param, orb, nullptr, &err, true);
    ok = !err && orb.state == alive;
  }
  --halving_depth;
  to_body(orb.spin);
  if (ok) end_orb.spin = orb.spin;
  return ok;
}

}  // namespace

void track1_spin_kesp(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                      coord_struct& end_orb) {
  // A match is a map and a floor shift or fiducial a change of the floor,
  // none a field: nothing turns the spin there, at any length, as at none.
  if (ele.key == patch || ele.key == match || ele.key == floor_shift || ele.key == fiducial) return;
  // A field map has no model of its orbit's wiggle for the fit, and a cubic
  // through the ends misses it: a wiggler's multipoles there turned the spin
  // 4e-6 rad off through 1 m of 0.5 T with b1 0.05, and the samples aliased
  // an em_field's 8 poles, 3.3e-2 rad. Where the orbit follows the map, its
  // spin is met along the field's own orbit from the start.
  if (field_calc_of(ele) == fieldmap && ele.value[l] != 0 && !averaged_orbit(ele, param, start_orb)) {
    const int own = ele.spin_tracking_method;
    ele.spin_tracking_method = tracking;
    coord_struct along;
    bool err = false;
    track1_runge_kutta(start_orb, ele, param, along, err);
    ele.spin_tracking_method = own;
    if (!err && along.state == alive) end_orb.spin = along.spin;
    return;
  }
  const double s_pos = (start_orb.direction == 1) ? ele.value[l] : 0.0;

  edge_record_lease lease;
  fringe_edge_info_struct& fringe_info = lease.record();
  double s_fringe_edge = 0;
  coord_struct start2 = start_orb;
  calc_next_fringe_edge(ele, s_fringe_edge, fringe_info, start2, true);
  offset_particle(ele, param, true, start2, true, false, true, std::nullopt, nullptr, true);

  // The path to a face: ds_edge is in the body's s, which the particle runs
  // against in a reversed element or on its way back.
  const int body_sign = ele.orientation;
  const auto path_to_edge = [&]() { return body_sign * start_orb.direction * fringe_info.ds_edge; };
  // The orbit is fitted between the faces, where the two orbits are.
  double fit_start = 0, fit_end = std::abs(ele.value[l]);
  if (fringe_info.particle_at == entering_edge) {
    if (fringe_info.ds_edge != 0) {
      fit_start = std::abs(fringe_info.ds_edge);
      track_a_drift(start2, ele, path_to_edge());
    }
    apply_element_edge_kick(start2, fringe_info, ele, param, true);
  }
  // The exit face from where the particle leaves (a piece past its lord's
  // entrance starts with it).
  calc_next_fringe_edge(ele, s_fringe_edge, fringe_info, end_orb, false);

  coord_struct end2 = end_orb;
  offset_particle(ele, param, true, end2, true, false, true, s_pos);

  if (fringe_info.particle_at == leaving_edge) {
    fit_end -= std::abs(fringe_info.ds_edge);
    if (fringe_info.ds_edge != 0) track_a_drift(end2, ele, path_to_edge());
    end2 = before_exit_face(end2, fringe_info, ele, param);
  }

  end2.spin = start2.spin;

  if (ele.key == beambeam) {
    beambeam_spin_turn(ele, start2, end2);
  } else if (ele.value[l] == 0 || ele.key == taylor || ele.key == multipole || ele.key == ab_multipole) {
    for (int i = 0; i < 6; ++i) end2.vec[i] = (start2.vec[i] + end2.vec[i]) / 2;
    if (ele.key == sad_mult) {
      // Its multipoles kick about their own axis, which their offsets move
      // (given unrolled; the orbit here is rolled).
      const auto& v = ele.value;
      const double ct = std::cos(v[tilt_tot]), st = std::sin(v[tilt_tot]);
      coord_struct at = end2;
      at.vec[0] -= v[x_offset_mult] * ct + v[y_offset_mult] * st;
      at.vec[2] -= v[y_offset_mult] * ct - v[x_offset_mult] * st;
      multipole_spin_tracking(ele, param, at);
      end2.spin = at.spin;
    } else {
      multipole_spin_tracking(ele, param, end2);
    }
  } else {
    // The fit is of the mean orbit: an orbit through the field wiggles at
    // the faces too, and its wiggle there is taken off.
    coord_struct mean_a = start2, mean_b = end2;
    if (!averaged_orbit(ele, param, start_orb)) {
      const std::array<double, 4> wa = wiggle_of(ele, start2, fit_start), wb = wiggle_of(ele, end2, fit_end);
      for (int i = 0; i < 4; ++i) mean_a.vec[i] -= wa[i], mean_b.vec[i] -= wb[i];
    }
    std::array<double, 4> spline_x{}, spline_y{};
    spline_fit_orbit(ele, mean_a, mean_b, spline_x, spline_y, fit_end - fit_start);
    double fit_miss = 0;
    // The halves are slices in the whole element's frame, its field read
    // through it: a moved, reversed or backward-tracked element halves alike.
    const bool may_halve = halving_depth < spin_fit_max_halvings;
    const vec3_t omega = trapzd_omega(ele, spline_x, spline_y, start2, end2, param, fit_start, fit_end - fit_start,
                                      may_halve ? &fit_miss : nullptr);
    if (fit_miss > 1 && spin_through_halves(start_orb, ele, param, end_orb)) return;
    rotate_spin(omega, end2.spin);
  }

  if (fringe_info.particle_at == leaving_edge) apply_element_edge_kick(end2, fringe_info, ele, param, true);

  offset_particle(ele, param, false, end2, true, false, true, std::nullopt, nullptr, true);
  end_orb.spin = end2.spin;
}

void track1_spin_taylor(const coord_struct& start_orb, const ele_struct& ele, const lat_param_struct&,
                        coord_struct& end_orb) {
  if (!ele.spin_taylor[0].term.allocated) {
    sim_utils::out_io(sim_utils::s_error, "track1_spin_taylor",
                      "NO SPIN TAYLOR MAP ASSOCIATED WITH ELEMENT: " + ele.name);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    end_orb.spin = start_orb.spin;
    return;
  }
  std::array<double, 6> ref{};
  for (int i = 0; i < 6; ++i) ref[static_cast<std::size_t>(i)] = ele.taylor[static_cast<std::size_t>(i)].ref;
  // The map turns the spin on the way out from where the orbit entered; on
  // the way back the orbit entered the map where it now leaves, and the spin
  // turns back.
  const bool forward = start_orb.direction == 1;
  std::array<double, 6> entry = start_orb.vec;
  if (!forward) {
    entry = end_orb.vec;
    entry[1] = -entry[1];
    entry[3] = -entry[3];
    entry[4] = 2 * start_orb.vec[4] - end_orb.vec[4];
  }
  quat_t q{};
  track_taylor(entry, std::span<const taylor_struct>(ele.spin_taylor), std::span<double>(q), &ref);
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A Taylor element given no spin terms has a map that turns nothing: the
  // spin is kept, as it is where no quaternion is left to turn it by.
  if (!(norm > 0)) {
    end_orb.spin = start_orb.spin;
    return;
  }
  for (double& c : q) c /= norm;
  if (!forward) q = {q[0], -q[1], -q[2], -q[3]};
  end_orb.spin = sim_utils::rotate_vec_given_quat(q, start_orb.spin);
}

namespace {

// A map method whose orbit is the Taylor library's, on an element the library
// lays in a field of its own: the spin must turn in that field too, by the
// library's spin map made with the orbit's map (or its integrator where no
// spin map was made), not by the standard's field along the library's orbit.
bool library_orbit(const ele_struct& ele) {
  if (!vok_field_apart(ele)) return false;
  if (ele.tracking_method == symp_map) return true;
  return ele.tracking_method == linear &&
         (ele.mat6_calc_method == taylor || ele.mat6_calc_method == symp_lie_vok);
}

}  // namespace

void track1_spin(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param, coord_struct& end_orb,
                 bool) {
  if (start_orb.species == sim_utils::photon) return;

  int m = ele.spin_tracking_method;
  // A particle the element's map was not made for has the orbit of the
  // method that moves any particle (track1), and that method's spin.
  const bool own_map = map_made_for(ele, param, ele.tracking_method, start_orb);
  if (m == tracking) {
    switch (own_map ? ele.tracking_method : method_for_any_particle(ele, start_orb)) {
      case symp_lie_vok:
      case runge_kutta:
      case custom:
      case fixed_step_runge_kutta:
      case boris:
      case fixed_step_time_runge_kutta:
      case time_runge_kutta:
        return;
      case taylor:
        m = taylor;
        break;
      default:
        m = (ele.key == taylor) ? taylor : kesp_standard;
        if (m == kesp_standard && own_map && library_orbit(ele))
          m = ele.spin_taylor[0].term.allocated ? taylor : symp_lie_vok;
    }
  }
  if ((m == taylor || m == symp_lie_vok) && !map_made_for(ele, param, m, start_orb)) m = kesp_standard;

  switch (m) {
    case kesp_standard:
      track1_spin_kesp(start_orb, ele, param, end_orb);
      break;
    case symp_lie_vok: {
      coord_struct scratch;
      track1_symp_lie_vok(start_orb, ele, param, scratch);
      end_orb.spin = scratch.spin;
      break;
    }
    case custom: {
      bool err = false;
      kesp_hooks.track1_spin_custom(start_orb, ele, param, end_orb, err);
      break;
    }
    case taylor:
      // The bookkeeping drops an element's maps when its method or fields
      // change: the spin map is made again, as the orbit's is by taylor,
      // rather than leaving the spin unturned. A taylor or match element's
      // map is its own.
      if (!ele.spin_taylor[0].term.allocated && ele.key != taylor && ele.key != match) ele_to_taylor(ele, param);
      track1_spin_taylor(start_orb, ele, param, end_orb);
      break;
    default: {
      const std::string_view name = (m >= 0 && m < static_cast<int>(spin_tracking_method_name.size()))
                                        ? spin_tracking_method_name[static_cast<std::size_t>(m)]
                                        : std::string_view("GARBAGE!");
      sim_utils::out_io(sim_utils::s_fatal, "track1_spin",
                        {"BAD SPIN_TRACKING_METHOD: " + std::string(name), "FOR ELEMENT: " + ele.name});
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    }
  }
}

}  // namespace kesp
