// The one entry through which every tracking method applies the face effects
// of an element, for the standard element bodies and the step integrators.

#include "kesp/code/apply_element_edge_kick.hpp"

#include <array>
#include <cmath>
#include <functional>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/bend_face_maps.hpp"
#include "kesp/modules/fringe_dual.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"

namespace kesp {

using fringe_detail::switch_code;

namespace {

using sim_utils::c_light;

// Quantities of one call shared by the kicks.
struct edge_call {
  coord_struct& orb;
  const ele_struct& fringe_ele;
  const lat_param_struct& param;
  int particle_at;
  double s_e;     // +1 at the entering edge, else -1
  double q;       // charge in units of e
  int d_s;        // orientation times direction, for the spin
  bool do_spin;
  mat6_t* mat6;
  bool make_matrix;
  int m_f;        // field method
};

edge_call edge_call_of(coord_struct& orb, const ele_struct& fringe_ele, const ele_struct& track_ele,
                       const lat_param_struct& param, int particle_at, bool do_spin, mat6_t* mat6, bool make_matrix,
                       int m_f) {
  return edge_call{orb,
                   fringe_ele,
                   param,
                   particle_at,
                   particle_at == entering_edge ? 1.0 : -1.0,
                   static_cast<double>(sim_utils::charge_of(orb.species)),
                   track_ele.orientation * orb.direction,
                   do_spin,
                   mat6,
                   make_matrix,
                   m_f};
}

// Steps onto the potential phi_in (V) inside the element, or off it. The
// face's field along s is -phi_in at the body's entrance and +phi_in at its
// exit whichever way and whatever charge crosses it; the spin turns in it
// with the state inside the face, so that the way back undoes the way out.
void potential_step(edge_call& c, double phi_in, const std::array<double, 2>& dE_dxy) {
  const double e_s = -c.s_e * c.d_s * phi_in;
  auto spin = [&]() {
    if (c.do_spin) rotate_spin_given_field(c.orb, c.d_s, {}, {0, 0, e_s});
  };
  if (c.particle_at == leaving_edge) spin();
  apply_energy_kick(-c.s_e * c.q * phi_in, c.orb, dE_dxy, c.mat6, c.make_matrix);
  if (c.particle_at == entering_edge) spin();
}

// Potential step of the electric multipoles across the face. The wiggler
// models are the poles' magnetic field alone, their multipoles the
// standard's. exact_bend: a bend's exact multipole field, where its body
// kicks by that field.
void electric_longitudinal_fringe(edge_call& c, int ix_elec_max, const multipole_array_t& a,
                                  const multipole_array_t& b, bool exact_bend = true) {
  const ele_struct& fe = c.fringe_ele;
  const bool standard_poles = c.m_f == kesp_standard || c.m_f == planar_model || c.m_f == helical_model;
  if (fe.value[l] == 0 || !standard_poles || ix_elec_max < 0) return;
  const double f = c.q * c.s_e;
  double phi = 0, ex = 0, ey = 0;
  if (exact_bend && fe.key == sbend && switch_code(fe.value[exact_multipoles]) != off && fe.value[g] != 0) {
    em_field_struct field;
    bend_exact_multipole_field(fe, c.param, c.orb, true, field, false, true);
    phi = field.phi;
    ex = field.E[0];
    ey = field.E[1];
  } else {
    std::array<double, 2> e{};
    phi = elec_multipole_potential(a, b, ix_elec_max, c.orb.vec[0], c.orb.vec[2], c.make_matrix ? &e : nullptr);
    ex = e[0];
    ey = e[1];
  }
  potential_step(c, phi, {f * ex, f * ey});
}

// The radial field turns the spin while it kicks the velocity: the turn is
// its mean over the kick, by Gauss's two points. At the kick's middle alone
// it missed (1 + a gamma) ks r theta^2 / 48 a face, theta = ks r / 2 the
// kick (7.6e-11 rad through 1 m of ks 1 at 3 mm).
void solenoid_fringe(edge_call& c) {
  coord_struct& orb = c.orb;
  const double bs = c.fringe_ele.value[bs_field];
  const double k = c.s_e * c.q * c_light * bs / (4 * orb.p0c);
  const double x = orb.vec[0], y = orb.vec[2], px = orb.vec[1], py = orb.vec[3];
  if (c.do_spin) {
    constexpr double r = 0.28867513459481288225;  // sqrt(3) / 6
    const double h = -(c.s_e * c.d_s * bs / 4);
    for (const double share : {1 - 2 * r, 1 + 2 * r}) {
      orb.vec[1] = px + share * k * y;
      orb.vec[3] = py - share * k * x;
      rotate_spin_given_field(orb, c.d_s, {h * x, h * y, 0});
    }
    orb.vec[1] = px;
    orb.vec[3] = py;
  }
  for (int half = 0; half < 2; ++half) {
    orb.vec[1] += k * y;
    orb.vec[3] -= k * x;
  }
}

// Whatever the fringe's shape, its field along s integrates across the face
// to the potential of the whole quadrupole-order field, that of the orbit's
// fringe, Im[(b + i a) w^2] / 2 at w = x + i y about the gradient's axis,
// which turns the spin. A face of fringe type none has no fringe. The hard
// fringe's map kicks across too, as its field across the path at the outer
// side's slopes us, vs (hard_gradient_fringe_field).
void gradient_face_spin(edge_call& c, int end, double x, double y, double us, double vs) {
  const ele_struct& fe = c.fringe_ele;
  if (!c.do_spin || switch_code(fe.value[fringe_type]) == none) return;
  const std::array<double, 2> b = quadrupole_order_field(fe, c.param);
  const double sd = end == entrance_end ? 1 : -1;
  const double b_s = sd * (b[0] * x * y + b[1] * (x * x - y * y) / 2);
  sim_utils::vec3_t field{0, 0, b_s};
  if (hard_multipole_fringe_on(fe))
    bend_faces::hard_gradient_fringe_field<plain_number>(b[0], b[1], sd, x, y, us, vs, field[0], field[1]);
  rotate_spin_given_field(c.orb, c.d_s, field);
}

// A sad_mult's face as its standard body meets it: the same kicks, about
// the multipoles' axis at the face (their offsets and pitches move it off
// the element's, given unrolled; the orbit here is in the rolled frame), in
// the frame of the quadrupole's roll, with the solenoid's canonical momenta
// about that axis. The field along s of each order whose fringe the orbit
// takes integrates across the face, whatever its shape, to that order's
// potential Im[(b + i a) w^(n+1)] / (n + 1), B_y + i B_x = (b + i a) w^n,
// which turns the spin at the face's middle orbit. The dipole's and the
// quadrupole's fringe act at soft, hard and full faces, the higher orders'
// at hard and full ones alone; the pitch's dipole is the solenoid's field,
// whose end turns the spin in solenoid_fringe.
void sad_mult_face(edge_call& c, const ele_struct& track_ele, int end) {
  const ele_struct& fe = c.fringe_ele;
  const auto& v = fe.value;
  const double len = v[l];
  const int ft = switch_code(v[fringe_type]);
  if (len == 0 || ft == none || !at_this_ele_end(end, switch_code(track_ele.value[fringe_at]))) return;
  const bool low = ft == soft_edge_only || ft == hard_edge_only || ft == full;
  const bool high = ft == hard_edge_only || ft == full;
  if (!low) return;
  const sad_mult_poles poles = sad_mult_poles_of(fe);
  coord_struct& orb = c.orb;
  const double rel_tm = rel_tracking_charge_to_mass(orb, c.param);
  const double k1_p = poles.k1 * rel_tm * c.d_s / len;
  const double side = end == entrance_end ? -0.5 : 0.5;
  const double xm = v[x_offset_mult] + side * v[x_pitch_mult] * len;
  const double ym = v[y_offset_mult] + side * v[y_pitch_mult] * len;
  const double ct = std::cos(v[tilt_tot]), st = std::sin(v[tilt_tot]);
  const double dx = xm * ct + ym * st, dy = ym * ct - xm * st;
  const double kh = v[ks] * rel_tm / 2;
  const double roll = poles.tilt1 - v[tilt_tot];
  const bool with_mat = c.make_matrix && c.mat6 != nullptr;

  auto& w = orb.vec;
  w[0] -= dx;
  w[2] -= dy;
  w[1] += kh * dy;
  w[3] -= kh * dx;
  tilt_coords(roll, w, c.mat6, with_mat);
  const double x_in = w[0], y_in = w[2];
  // the hard fringe's crossing, on the face's outer side
  const auto outer = [&]() {
    return std::array<double, 4>{w[0], w[2], c.d_s * w[1] / (1 + w[5]), c.d_s * w[3] / (1 + w[5])};
  };
  std::array<double, 4> cross = outer();
  const bool alive_after = sad_mult_edge(fe, c.param, c.particle_at, orb, c.mat6, with_mat, poles, k1_p, nullptr);
  if (c.particle_at == leaving_edge) cross = outer();
  const double x = (x_in + w[0]) / 2, y = (y_in + w[2]) / 2;
  tilt_coords(-roll, w, c.mat6, with_mat);
  w[0] += dx;
  w[2] += dy;
  w[1] -= kh * dy;
  w[3] += kh * dx;
  if (!c.do_spin || !alive_after) return;

  // Horner in w over the orders: sum (b + i a) w^(n+1) / (n + 1).
  const int n_max = high ? n_pole_maxx : 1;
  double pr = 0, pi = 0;
  for (int n = n_max; n >= 0; --n) {
    const double cr = (n == 0 ? poles.b0_own : poles.b[n]) / (n + 1);
    const double ci = (n == 0 ? poles.a0_own : poles.a[n]) / (n + 1);
    const double t = pr * x - pi * y + cr;
    pi = pr * y + pi * x + ci;
    pr = t;
  }
  const double potential = pr * y + pi * x;
  const double q = sim_utils::charge_of(c.param.particle);
  const double to_field = q == 0 ? 0 : v[p0c] / (q * c_light * len);
  const double sd = end == entrance_end ? 1 : -1;
  sim_utils::vec3_t field{0, 0, sd * to_field * potential};
  // The hard fringe's map kicks across too, as its field across the path,
  // turned back from the roll's frame.
  if (high && hard_multipole_fringe_on(fe)) {
    bend_faces::pole_set across;
    for (int n = 1; n <= n_pole_maxx; ++n) {
      across.a[n] = poles.a[n] * to_field;
      across.b[n] = poles.b[n] * to_field;
      if (across.a[n] != 0 || across.b[n] != 0) across.n_max = n;
    }
    double bx = 0, by = 0;
    bend_faces::hard_multipole_fringe_field(across, sd, cross[0], cross[1], cross[2], cross[3], bx, by);
    const double cr = std::cos(roll), sr = std::sin(roll);
    field[0] = cr * bx - sr * by;
    field[1] = sr * bx + cr * by;
  }
  rotate_spin_given_field(orb, c.d_s, field);
}

void electrostatic_step(edge_call& c) {
  const ele_struct& fe = c.fringe_ele;
  const double f = c.s_e * c.q * fe.value[p0c] / fe.value[l];
  const double phi_in =
      -fe.value[p0c] / fe.value[l] * (fe.value[hkick] * c.orb.vec[0] + fe.value[vkick] * c.orb.vec[2]);
  potential_step(c, phi_in, {f * fe.value[hkick], f * fe.value[vkick]});
}

void rf_edge(edge_call& c, const ele_struct& track_ele, int end, double s_f, std::optional<double> rf_time) {
  const ele_struct& fe = c.fringe_ele;
  if (!at_this_ele_end(end, switch_code(fe.value[fringe_at]))) return;
  coord_struct& orb = c.orb;
  // The field is taken on the edge element's own clock.
  const double z_saved = orb.vec[4];
  const double v_ref = c_light * fe.value[p0c] / fe.value[e_tot];
  orb.vec[4] -= orb.beta * c_light *
                ((track_ele.value[ref_time_start] - fe.value[ref_time_start]) - (track_ele.s_start - fe.s_start) / v_ref);
  // The field just inside the face the particle is at.
  const double ds = kesp_com.significant_length / 10;
  const double s = end == entrance_end ? s_f + ds : s_f - ds;
  // A cavity's field alone is read with what the element and the face hold
  // fixed taken once for the face's reads.
  const std::optional<cavity_point> cavity = cavity_point_of(fe, c.param, s, orb.direction);
  const auto field_at = [&](double dt, bool slopes) {
    em_field_struct f;
    const double z = orb.vec[4], t = orb.t;
    // Later on the particle's clock is less z (and more t).
    if (!rf_time) {
      orb.vec[4] -= orb.beta * c_light * dt;
      orb.t += dt;
    }
    const std::optional<double> t_rf = rf_time ? std::optional<double>(*rf_time + dt) : std::nullopt;
    if (cavity) f = cavity->body.field_at(cavity->at, orb, t_rf, slopes, &orb);
    else
      em_field_calc(const_cast<ele_struct&>(fe), c.param, s, orb, true, f, slopes, nullptr, false, true, false, t_rf);
    orb.vec[4] = z;
    orb.t = t;
    return f;
  };
  // By reference: the closure, too large for std::function's own store,
  // would be copied to the heap at every face.
  const cavity_face_field field = cavity_face_field_of(std::ref(field_at), fe.value[rf_frequency], c.make_matrix);
  orb.vec[4] = z_saved;

  cavity_face_kick(orb, c.particle_at, track_ele.orientation, field, c.do_spin, c.mat6, c.make_matrix);
  rf_coupler_kick(fe, c.param, c.particle_at, orb.phase[0], orb);
}

// FRINGE_AT decides whether anything acts at a face; a solenoid's faces act
// at both ends, their fringe switched by the caller.
bool edge_acts(const ele_struct& track_ele, const coord_struct& orb, int particle_at) {
  if (solenoid_end_field(track_ele)) return true;
  const int end = physical_ele_end(particle_at, orb.direction, track_ele.orientation);
  return at_this_ele_end(end, switch_code(track_ele.value[fringe_at]));
}

// Whether a lord's face lies inside the piece, clear of both its ends: a
// hard edge shorter than the lord (a cavity's) may fall in a piece that holds
// no end of the lord, whose FRINGE_AT is closed.
bool face_inside_piece(const ele_struct& piece, const ele_struct& lord, double s_edge_body) {
  const double from_lord = lord.orientation == -1 ? lord.value[l] - s_edge_body : s_edge_body;
  const double s_piece = from_lord + lord.s_start - piece.s_start, sig = kesp_com.significant_length;
  return s_piece > sig && s_piece < piece.value[l] - sig;
}

}  // namespace

void electric_multipole_potential_step(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                                       int particle_at, bool exact_bend, mat6_t* mat6, bool make_matrix) {
  if (!may_have_electric_multipoles(ele) || !edge_acts(ele, orb, particle_at)) return;
  int ix_elec_max = -1;
  multipole_array_t a, b;
  multipole_ele_to_ab(ele, false, ix_elec_max, a, b, electric_pole);
  if (ix_elec_max < 0) return;
  // The spin's face is the spin tracker's, which meets it through the
  // element's own faces.
  edge_call c = edge_call_of(orb, ele, ele, param, particle_at, false, mat6, make_matrix && mat6 != nullptr,
                             kesp_standard);
  electric_longitudinal_fringe(c, ix_elec_max, a, b, exact_bend);
}

cavity_face_field cavity_face_field_of(const std::function<em_field_struct(double, bool)>& field_at,
                                       double rf_frequency, bool make_matrix) {
  const em_field_struct f0 = field_at(0, true);
  cavity_face_field f;
  f.ez = f0.E[2];
  f.bz = f0.B[2];
  f.dez_ds = f0.dE[2][2];
  if (make_matrix) {
    f.dez_dx = f0.dE[2][0];
    f.dez_dy = f0.dE[2][1];
    f.dbz_dx = f0.dB[2][0];
    f.dbz_dy = f0.dB[2][1];
  }
  if (rf_frequency == 0) return f;
  const double h = 1e-5 / std::abs(rf_frequency);
  const em_field_struct fp = field_at(h, make_matrix), fm = field_at(-h, make_matrix);
  f.dez_dt = (fp.E[2] - fm.E[2]) / (2 * h);
  if (make_matrix) {
    f.dbz_dt = (fp.B[2] - fm.B[2]) / (2 * h);
    f.d2ez_ds_dt = (fp.dE[2][2] - fm.dE[2][2]) / (2 * h);
    // The second rate by the five-point rule at a thousandth of a period:
    // truncation (w h2)^4/90 and round-off 16 eps/(3 (w h2)^2), both near
    // 2e-11 of it.
    const double h2 = 1e-3 / std::abs(rf_frequency);
    const double e1p = field_at(h2, false).E[2], e1m = field_at(-h2, false).E[2];
    const double e2p = field_at(2 * h2, false).E[2], e2m = field_at(-2 * h2, false).E[2];
    f.d2ez_dt2 = (16 * (e1p + e1m) - (e2p + e2m) - 30 * f0.E[2]) / (12 * h2 * h2);
    f.d2ez_dt_dx = (fp.dE[2][0] - fm.dE[2][0]) / (2 * h);
    f.d2ez_dt_dy = (fp.dE[2][1] - fm.dE[2][1]) / (2 * h);
  }
  return f;
}

void cavity_face_kick(coord_struct& orb, int particle_at, int orientation, const cavity_face_field& field,
                      bool do_spin, mat6_t* mat6, bool make_matrix) {
  const double s_e = particle_at == entering_edge ? 1.0 : -1.0;
  const int d_s = orientation * orb.direction;
  const double q = sim_utils::charge_of(orb.species);
  const double x = orb.vec[0], y = orb.vec[2];
  // At rest on a face the step's impulse, over the speed, is nothing on the
  // axis and has no bound off it: no longitudinal motion is left.
  if (orb.beta == 0) {
    if (x != 0 || y != 0) orb.state = lost_z_aperture;
    return;
  }
  const double ez = field.ez, bz = field.bz, dez_dt = field.dez_dt;
  // Along the path the transverse fields of the step integrate to -s_e d_s
  // r/2 times the field inside: the body's entering face is its exit for a
  // particle that runs against it. The electric force is that; the magnetic
  // one, with v_s of sign d_s, is s_e r/2 whichever way.
  const double h = -(s_e * d_s / 2);
  const double hb = s_e * c_light / 2;
  const double k = q / orb.p0c;
  // The electric impulse is q E dt, dt = ds / v: 1/beta of its kick per p0c.
  const double he = h / orb.beta;
  // Crossing the face at speed v, the off-axis field E_s - r^2/4 d2E_s/ds^2
  // gives the energy r^2/(4 v) dE_s/dt of the jump; the work of the step's
  // E_r along the slope cancels that of its d2E_s/ds^2 term.
  const double r2 = x * x + y * y;
  const double ke = s_e * d_s * q / (4 * orb.beta * c_light);

  // 1/beta against pz; the field's clock -z/(beta c) against z and pz.
  const double mass = sim_utils::mass_of(orb.species);
  const double pc = (1 + orb.vec[5]) * orb.p0c;
  const double e = pc / orb.beta;
  const double dinvbeta_dpz = -mass * mass * orb.p0c / (e * pc * pc);
  double dt_dz = 0, dt_dpz = 0, d2invbeta_dpz2 = 0;
  if (make_matrix) {
    dt_dz = -1 / (orb.beta * c_light);
    dt_dpz = orb.vec[4] * mass * mass * orb.p0c / (c_light * pc * pc * e);
    d2invbeta_dpz2 = mass * mass * orb.p0c * orb.p0c * (orb.beta * pc + 2 * e) / (e * e * pc * pc * pc);

    mat6_t t{};
    for (int i = 0; i < 6; ++i) t[i][i] = 1;
    t[1][0] = k * (he * (ez + x * field.dez_dx) + hb * y * field.dbz_dx);
    t[1][2] = k * (he * x * field.dez_dy + hb * (bz + y * field.dbz_dy));
    t[3][0] = k * (he * y * field.dez_dx - hb * (bz + x * field.dbz_dx));
    t[3][2] = k * (he * (ez + y * field.dez_dy) - hb * x * field.dbz_dy);
    const double dpx_dt = k * (he * x * dez_dt + hb * y * field.dbz_dt);
    const double dpy_dt = k * (he * y * dez_dt - hb * x * field.dbz_dt);
    t[1][4] = dpx_dt * dt_dz;
    t[1][5] = dpx_dt * dt_dpz + k * h * x * ez * dinvbeta_dpz;
    t[3][4] = dpy_dt * dt_dz;
    t[3][5] = dpy_dt * dt_dpz + k * h * y * ez * dinvbeta_dpz;
    // The lag the impulse's 1/beta asks of the kick's generating function
    // -k h ez r^2 / (2 beta): dz = -k h r^2 ez d(1/beta)/dpz / 2.
    const double kz = -k * h / 2;
    t[4][0] = kz * (2 * x * ez + r2 * field.dez_dx) * dinvbeta_dpz;
    t[4][2] = kz * (2 * y * ez + r2 * field.dez_dy) * dinvbeta_dpz;
    t[4][4] = 1 + kz * r2 * dez_dt * dt_dz * dinvbeta_dpz;
    t[4][5] = kz * r2 * (dez_dt * dt_dpz * dinvbeta_dpz + ez * d2invbeta_dpz2);
    mat6_t& m = *mat6;
    const mat6_t before = m;
    for (int j = 0; j < 6; ++j)
      for (const int i : {1, 3, 4})
        m[i][j] = t[i][0] * before[0][j] + t[i][1] * before[1][j] + t[i][2] * before[2][j] + t[i][3] * before[3][j] +
                  t[i][4] * before[4][j] + t[i][5] * before[5][j];
  }

  // The lag, from the particle's state as it meets the face.
  const double dz = -k * h / 2 * r2 * ez * dinvbeta_dpz;
  orb.vec[1] += k * (he * ez * x + hb * bz * y);
  orb.vec[3] += k * (he * ez * y - hb * bz * x);
  if (dz != 0) {
    orb.vec[4] += dz;
    orb.t -= dz / (orb.beta * c_light);
  }
  // The precession takes the charge itself.
  if (do_spin) rotate_spin_given_field(orb, d_s, {h * bz * x, h * bz * y, 0}, {h * ez * x, h * ez * y, 0});

  // A field that changes along s at the face (a travelling wave's) adds
  // -r^2/4 of that slope: the r^2 term is -(r^2/4) (d2/ds2 - d2/(c dt)^2)
  // E_s, and the step's d2/ds2 holds twice the slope times the step's jump.
  const double ks = -s_e * q / 4;
  const double de = r2 * (ke * dez_dt + ks * field.dez_ds);
  if (make_matrix) {
    // dE: through r, the field's clock and 1/beta.
    const double rate = ke * dez_dt + ks * field.dez_ds;
    const double rate_t = ke * field.d2ez_dt2 + ks * field.d2ez_ds_dt;
    const std::array<double, 6> grad = {2 * x * rate + ke * r2 * field.d2ez_dt_dx, 0,
                                        2 * y * rate + ke * r2 * field.d2ez_dt_dy, 0, r2 * rate_t * dt_dz,
                                        r2 * (rate_t * dt_dpz + ke * orb.beta * dez_dt * dinvbeta_dpz)};
    // A kick of nothing keeps the orbit to the bit, as without the matrix.
    coord_struct kicked = orb;
    apply_energy_kick_with_gradient(de, kicked, grad, mat6, true);
    if (de != 0) orb = kicked;
  } else if (de != 0) {
    apply_energy_kick(de, orb, {0, 0});
  }
}

bool fringe_here(const ele_struct& ele, const coord_struct& orbit, int particle_at) {
  if (switch_code(ele.value[fringe_type]) == none) return false;
  return at_this_ele_end(physical_ele_end(particle_at, orbit.direction, ele.orientation), switch_code(ele.value[fringe_at]));
}

void apply_element_edge_kick(coord_struct& orb, fringe_edge_info_struct& fringe_info, const ele_struct& track_ele,
                             const lat_param_struct& param, bool track_spin, mat6_t* mat6, bool make_matrix,
                             std::optional<double> rf_time, bool apply_sol_fringe) {
  const int particle_at = fringe_info.particle_at;

  // The location follows the particle also where no kick acts.
  const ele_struct* fe = &track_ele;
  double s_f;
  if (fringe_info.hard_ele != nullptr) {
    fe = fringe_info.hard_ele;
    s_f = fringe_info.s_edge_body;
    const int ix = fringe_info.hard_location;
    if (ix >= 0 && ix < static_cast<int>(fringe_info.location.size())) {
      int& loc = fringe_info.location[ix];
      if (particle_at == entering_edge) {
        loc = inside;
      } else {
        const int dir = fe->value[l] < 0 ? -orb.direction : orb.direction;
        loc = dir == 1 ? downstream_end : upstream_end;
      }
    }
  } else {
    s_f = particle_at == entering_edge ? 0.0 : track_ele.value[l];
  }
  const ele_struct& fringe_ele = *fe;

  int m_f = fringe_ele.field_calc;
  if (m_f == refer_to_lords) {
    const ele_struct* lord = pointer_to_lord(fringe_ele, 1);
    if (lord != nullptr) m_f = lord->field_calc;
  }

  bool finished = false;
  kesp_hooks.apply_element_edge_kick_hook(orb, fringe_info, track_ele, param, finished, mat6, make_matrix, rf_time);
  if (finished) return;

  const int end = physical_ele_end(particle_at, orb.direction, track_ele.orientation);
  // The piece's ends decide at the lord's ends it holds, the lord's own
  // inside it.
  const bool inside_piece = fe != &track_ele && face_inside_piece(track_ele, *fe, s_f);
  if (!edge_acts(inside_piece ? fringe_ele : track_ele, orb, particle_at)) return;

  edge_call c = edge_call_of(
      orb, fringe_ele, track_ele, param, particle_at,
      track_spin && kesp_com.spin_tracking_on && sim_utils::is_true(fringe_ele.value[spin_fringe_on]), mat6,
      make_matrix, m_f);

  if (m_f != kesp_standard && fringe_ele.tracking_method != kesp_standard) {
    em_field_struct field;
    bool err = false;
    em_field_calc(const_cast<ele_struct&>(fringe_ele), param, s_f, orb, true, field, false, &err, true);
    const double f = c.s_e * c.q;
    const double f_a = c.s_e * c.q * c_light / orb.p0c;
    auto step = [&]() { potential_step(c, field.phi, {f * field.E[0], f * field.E[1]}); };
    auto vector_potential = [&]() {
      orb.vec[1] -= f_a * field.A[0];
      orb.vec[3] -= f_a * field.A[1];
    };
    if (particle_at == entering_edge) {
      step();
      vector_potential();
    } else {
      vector_potential();
      step();
    }
    return;
  }

  if (fringe_ele.key == e_gun && end == entrance_end) return;
  // The arrays are read only up to ix_elec_max, after the conversion filled
  // them: no zero fill first.
  int ix_elec_max = -1;
  multipole_array_t a_el, b_el;
  if (may_have_electric_multipoles(fringe_ele))
    multipole_ele_to_ab(fringe_ele, false, ix_elec_max, a_el, b_el, electric_pole);

  if (particle_at == leaving_edge) electric_longitudinal_fringe(c, ix_elec_max, a_el, b_el);

  // A magnetic face moves z by the pz dependence of its kicks (its
  // generating function's): that is a lag, so the time of an integrator that
  // carries t apart from z lags with it.
  const double z_before_face = orb.vec[4];
  switch (fringe_ele.key) {
    case sbend:
      bend_edge_kick(fringe_ele, param, particle_at, orb, mat6, make_matrix, c.do_spin);
      break;
    case quadrupole: {
      const double x_in = orb.vec[0], y_in = orb.vec[2];
      // the hard fringe's slopes along s, on the outer side
      double us = 0, vs = 0;
      const auto slopes = [&]() {
        if (!c.do_spin) return;
        us = c.d_s * orb.vec[1] / (1 + orb.vec[5]);
        vs = c.d_s * orb.vec[3] / (1 + orb.vec[5]);
      };
      slopes();
      if (particle_at == entering_edge) {
        hard_multipole_edge_kick(fringe_ele, param, particle_at, orb, mat6, make_matrix);
        soft_quadrupole_edge_kick(fringe_ele, param, particle_at, orb, mat6, make_matrix);
      } else {
        soft_quadrupole_edge_kick(fringe_ele, param, particle_at, orb, mat6, make_matrix);
        hard_multipole_edge_kick(fringe_ele, param, particle_at, orb, mat6, make_matrix);
        slopes();
      }
      gradient_face_spin(c, end, (x_in + orb.vec[0]) / 2, (y_in + orb.vec[2]) / 2, us, vs);
      break;
    }
    case solenoid:
    case sol_quad:
    case bend_sol_quad:
      if (apply_sol_fringe) solenoid_fringe(c);
      break;
    case sad_mult: {
      // The multipoles' faces lie outside the solenoid's end, as the body's
      // canonical momenta meet them.
      const bool sol = apply_sol_fringe && solenoid_end_field(fringe_ele);
      if (sol && particle_at == leaving_edge) solenoid_fringe(c);
      sad_mult_face(c, track_ele, end);
      if (sol && particle_at == entering_edge) solenoid_fringe(c);
      break;
    }
    case elseparator:
      if (fringe_ele.value[l] != 0) electrostatic_step(c);
      break;
    case rfcavity:
    case lcavity:
    case e_gun:
      rf_edge(c, track_ele, end, s_f, rf_time);
      break;
    default:
      break;
  }
  if ((fringe_ele.key == sbend || fringe_ele.key == quadrupole) && orb.vec[4] != z_before_face && orb.beta > 0)
    orb.t -= (orb.vec[4] - z_before_face) / (orb.beta * c_light);

  if (particle_at == entering_edge) electric_longitudinal_fringe(c, ix_elec_max, a_el, b_el);
}

}  // namespace kesp
