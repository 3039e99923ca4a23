// A bend the Taylor library lays on its chord (vok_field_geometry =
// straight) crosses a wedge of its body's field at each face, between the
// pole face and the chord's plane. Its orbit there takes the body's
// multipoles of every order; the spin took the dipole's and the gradient's
// alone, so it missed what the skew dipole and the sextupole and up turn:
// (1 + a gamma) times their wedge kick at each face.
// The reference: Lorentz and BMT integrated apart by GSL's rk8pd in the
// chord's straight frame, the element's field (em_field_calc: its multipoles
// as the library lays them, centred on the chord) on between its pole faces
// and none outside them, the particle drifting straight between a face and
// the plane of the frame it starts or ends in.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "kesp/code/em_field_calc.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/lorentz_bmt_along_z.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each at the default steps, its twin `_2` at half of them, and `F` ones at
// sixth order and 40 steps, whose step error is beneath the wedge's: a
// sextupole, a skew dipole and the two with a gradient with fringe_type
// none (sector faces), the gradient and the sextupole with full
// faces (edge angles; no skew dipole, whose vertical kick would meet their
// dipole fringe); the mu- twin N with the field flipped keeps to the design
// orbit. C, CN and CE: their dipoles alone, whose orbit and spin the others'
// are taken from, so that what is compared is the multipoles' share. O and
// K: an octupole and a skew sextupole at the default steps; T a true rbend.
// P_ and PN_: a gradient and a sextupole with edge angles, fint and hgap,
// one of each fringe type, and the mu- twin with the field flipped; Q_ and
// QN_ their dipoles, QS_ and QNS_ those in the curved frame.
constexpr const char* wedge_lattice = R"(
C: sbend, l = 1.46, angle = 0.205, fringe_type = none, vok_field_geometry = straight
S: C, k2 = 2
S_2: S
A: C, a0 = 3e-4
A_2: A
FS: S, integrator_order = 6, num_steps = 40
FS_2: FS
FA: A, integrator_order = 6, num_steps = 40
FA_2: FA
FM: C, k1 = 0.3, k2 = 2, a0 = 3e-4, integrator_order = 6, num_steps = 40
FM_2: FM
FN: FM, k1 = -0.3, k2 = -2, a0 = -3e-4, g_err = -0.2808219178082192
FN_2: FN
FE: FM, a0 = 0, fringe_type = full, e1 = 0.05, e2 = -0.03
FE_2: FE
CN: C, g_err = -0.2808219178082192
O: C, scale_multipoles = F, b3 = 5
K: C, scale_multipoles = F, a2 = 1.46
T: rbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = full, vok_field_geometry = true_rbend
CE: C, fringe_type = full, e1 = 0.05, e2 = -0.03
P: C, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.015, k1 = 0.3, k2 = 2
PN: P, k1 = -0.3, k2 = -2, g_err = -0.2808219178082192
P_NONE: P, fringe_type = none
P_NONE_2: P_NONE
PN_NONE: PN, fringe_type = none
PN_NONE_2: PN_NONE
P_HARD: P, fringe_type = hard_edge_only
P_HARD_2: P_HARD
PN_HARD: PN, fringe_type = hard_edge_only
PN_HARD_2: PN_HARD
P_SOFT: P, fringe_type = soft_edge_only
P_SOFT_2: P_SOFT
PN_SOFT: PN, fringe_type = soft_edge_only
PN_SOFT_2: PN_SOFT
P_LIN: P, fringe_type = linear_edge
P_LIN_2: P_LIN
PN_LIN: PN, fringe_type = linear_edge
PN_LIN_2: PN_LIN
P_BASIC: P, fringe_type = basic_bend
P_BASIC_2: P_BASIC
PN_BASIC: PN, fringe_type = basic_bend
PN_BASIC_2: PN_BASIC
P_SAD: P, fringe_type = sad_full
P_SAD_2: P_SAD
PN_SAD: PN, fringe_type = sad_full
PN_SAD_2: PN_SAD
P_FULL: P, fringe_type = full
P_FULL_2: P_FULL
PN_FULL: PN, fringe_type = full
PN_FULL_2: PN_FULL
Q: P, k1 = 0, k2 = 0
QN: Q, g_err = -0.2808219178082192
Q_NONE: Q, fringe_type = none
QS_NONE: Q_NONE, vok_field_geometry = sector
QN_NONE: QN, fringe_type = none
QNS_NONE: QN_NONE, vok_field_geometry = sector
Q_HARD: Q, fringe_type = hard_edge_only
QS_HARD: Q_HARD, vok_field_geometry = sector
QN_HARD: QN, fringe_type = hard_edge_only
QNS_HARD: QN_HARD, vok_field_geometry = sector
Q_SOFT: Q, fringe_type = soft_edge_only
QS_SOFT: Q_SOFT, vok_field_geometry = sector
QN_SOFT: QN, fringe_type = soft_edge_only
QNS_SOFT: QN_SOFT, vok_field_geometry = sector
Q_LIN: Q, fringe_type = linear_edge
QS_LIN: Q_LIN, vok_field_geometry = sector
QN_LIN: QN, fringe_type = linear_edge
QNS_LIN: QN_LIN, vok_field_geometry = sector
Q_BASIC: Q, fringe_type = basic_bend
QS_BASIC: Q_BASIC, vok_field_geometry = sector
QN_BASIC: QN, fringe_type = basic_bend
QNS_BASIC: QN_BASIC, vok_field_geometry = sector
Q_SAD: Q, fringe_type = sad_full
QS_SAD: Q_SAD, vok_field_geometry = sector
QN_SAD: QN, fringe_type = sad_full
QNS_SAD: QN_SAD, vok_field_geometry = sector
Q_FULL: Q, fringe_type = full
QS_FULL: Q_FULL, vok_field_geometry = sector
QN_FULL: QN, fringe_type = full
QNS_FULL: QN_FULL, vok_field_geometry = sector
QL: line = (Q_NONE, QS_NONE, QN_NONE, QNS_NONE, Q_HARD, QS_HARD, QN_HARD, QNS_HARD, Q_SOFT, QS_SOFT, QN_SOFT, QNS_SOFT, Q_LIN, QS_LIN, QN_LIN, QNS_LIN, Q_BASIC, QS_BASIC, QN_BASIC, QNS_BASIC, Q_SAD, QS_SAD, QN_SAD, QNS_SAD, Q_FULL, QS_FULL, QN_FULL, QNS_FULL)
PL: line = (P_NONE, P_NONE_2, PN_NONE, PN_NONE_2, P_HARD, P_HARD_2, PN_HARD, PN_HARD_2, P_SOFT, P_SOFT_2, PN_SOFT, PN_SOFT_2, P_LIN, P_LIN_2, PN_LIN, PN_LIN_2, P_BASIC, P_BASIC_2, PN_BASIC, PN_BASIC_2, P_SAD, P_SAD_2, PN_SAD, PN_SAD_2, P_FULL, P_FULL_2, PN_FULL, PN_FULL_2)
L: line = (PL, QL, --PL, --QL, S, S_2, A, A_2, FS, FS_2, FA, FA_2, FM, FM_2, FN, FN_2, FE, FE_2, --FM, --FM_2, C, CN, CE, --C, O, K, T)
use, L
)";

class BendChordWedge : public single_elements::spinning_twins<BendChordWedge> {
 public:
  static constexpr const char* lattice_text = wedge_lattice;
  static constexpr const char* folder = "bend_chord_wedge";
};

constexpr double c_light = sim_utils::c_light;

struct chord_body {
  ele_struct* ele;
  const lat_param_struct* param;
  double q, m, a;
  // the magnet met backwards, as its reversed element
  bool backwards = false;
};

// The body's field beyond its normal dipole at (x, y) of the chord, in 1/m
// of the reference's rigidity: |B_y - B_0 + i B_x| and |B_x|.
std::array<double, 2> beyond_dipole(const chord_body& f, double x, double y) {
  coord_struct at, on;
  at.vec = {x, 0, y, 0, 0, 0};
  on.vec = {0, 0, 0, 0, 0, 0};
  at.p0c = on.p0c = f.ele->value[p0c];
  em_field_struct b, b0;
  em_field_calc(*f.ele, *f.param, f.ele->value[l] / 2, at, true, b);
  em_field_calc(*f.ele, *f.param, f.ele->value[l] / 2, on, true, b0);
  const double per = c_light / f.ele->value[p0c];
  return {std::hypot(b.B[1] - b0.B[1], b.B[0]) * per, std::abs(b.B[0]) * per};
}

// X, PX, Y, PY, PZ (eV), the spin, along Z.
int chord_rhs(double, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const chord_body*>(params);
  coord_struct at;
  at.vec = {f.backwards ? -v[0] : v[0], 0, v[2], 0, 0, 0};
  at.p0c = f.ele->value[p0c];
  em_field_struct field;
  // the body's field does not change along it
  em_field_calc(*f.ele, *f.param, f.ele->value[l] / 2, at, true, field);
  if (f.backwards) field.B[0] = -field.B[0];
  lorentz_bmt::along_z(v, {field.B[0], field.B[1], 0}, f.q, f.m, f.a, d);
  return GSL_SUCCESS;
}

void in_field(chord_body& f, double v[8], double z0, double z1) {
  gsl_odeiv2_system sys{&chord_rhs, nullptr, 8, &f};
  // at 1e-13 it meets itself at 1e-13 and below
  gsl_odeiv2_driver* d =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, z1 > z0 ? 1e-4 : -1e-4, 1e-13, 1e-13);
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &z0, z1, v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
}

// Straight, without field, from Z = z onto the plane Z = z0 + t X.
void drift_onto(double v[8], double& z, double z0, double t) {
  const double sx = v[1] / v[4], sy = v[3] / v[4];
  const double next = (z0 + t * (v[0] - z * sx)) / (1 - t * sx);
  v[0] += (next - z) * sx;
  v[2] += (next - z) * sy;
  z = next;
}

// In the field from Z = z to the pole face Z = z0 + t X it ends at.
void onto_face(chord_body& f, double v[8], double& z, double z0, double t) {
  for (int i = 0; i < 10; ++i) {
    const double next = z0 + t * v[0];
    if (next == z) break;
    in_field(f, v, z, next);
    z = next;
  }
}

// A frame at the chord's end (X, Z) = (0, z0) whose x axis is (c, s) in the
// chord's: a vector's components there from the chord's and back.
std::array<double, 2> to_chord(double c, double s, double x, double z) { return {x * c - z * s, x * s + z * c}; }
std::array<double, 2> from_chord(double c, double s, double x, double z) { return {x * c + z * s, -x * s + z * c}; }

// The magnet laid forwards, its chord from Z = 0 to lc, crossed forwards
// (from its entrance face to its exit face) or backwards (from its exit face
// to its entrance face, against Z: the reversed element, whose frames are the
// forward magnet's turned about y), the field flipped. Faces at the edge angles e1, e2 from the
// ends' planes; v0 and s0 in the frame the particle enters by.
// The faces' edge angles are the element's unless given.
coord_struct reference(ele_struct& forward, const lat_param_struct& param, int particle,
                       const std::array<double, 6>& v0, const std::array<double, 3>& s0, bool backwards,
                       std::optional<std::array<double, 2>> faces = std::nullopt) {
  const double th = forward.value[angle], rho = forward.value[l] / th, lc = 2 * rho * std::sin(th / 2);
  const double p0 = forward.value[p0c], c = std::cos(th / 2), s = std::sin(th / 2);
  const double e1 = faces ? (*faces)[0] : forward.value[kesp::e1], e2 = faces ? (*faces)[1] : forward.value[kesp::e2];
  const double sd = backwards ? -1 : 1;
  // The reversed element is its forward twin, met from the exit face: every
  // order of its field across the orbit of the other sign in its own frame,
  // turned about y from the magnet's (x and B_x change sign). Against Z that
  // is the other charge in the magnet's field mirrored in X.
  chord_body f{&forward, &param, sd * static_cast<double>(sim_utils::charge_of(particle)),
               sim_utils::mass_of(particle), sim_utils::anomalous_moment_of(particle), backwards};
  // the frame entered by: the entrance's (x axis (c, -s)) or the exit's
  // (x axis (c, s)) turned about y
  const double si = backwards ? s : -s, zi = backwards ? lc : 0;
  const double pp = p0 * (1 + v0[5]), px = sd * v0[1] * p0, py = v0[3] * p0;
  const double ps = sd * std::sqrt(pp * pp - px * px - py * py);
  const std::array<double, 2> r = to_chord(c, si, sd * v0[0], 0), m = to_chord(c, si, px, ps),
                              sp = to_chord(c, si, sd * s0[0], sd * s0[2]);
  double v[8] = {r[0], m[0], v0[2], py, m[1], sp[0], s0[1], sp[1]};
  double z = zi + r[1];
  // the face met first, the field to the other face, the plane left by
  if (!backwards) {
    drift_onto(v, z, 0, -std::tan(th / 2 - e1));
    onto_face(f, v, z, lc, std::tan(th / 2 - e2));
    drift_onto(v, z, lc, std::tan(th / 2));
  } else {
    drift_onto(v, z, lc, std::tan(th / 2 - e2));
    onto_face(f, v, z, 0, -std::tan(th / 2 - e1));
    drift_onto(v, z, 0, -std::tan(th / 2));
  }
  const double so = backwards ? -s : s, zo = backwards ? 0 : lc;
  const std::array<double, 2> ro = from_chord(c, so, v[0], z - zo), mo = from_chord(c, so, v[1], v[4]),
                              spo = from_chord(c, so, v[5], v[7]);
  coord_struct out;
  out.vec = {sd * ro[0], sd * mo[0] / p0, v[2], v[3] / p0, 0, v0[5]};
  out.spin = {sd * spo[0], v[6], sd * spo[1]};
  out.state = alive;
  return out;
}

// The dipole's own thin wedge turns the spin off the orbit's turn by up to
// 3e-10 rad from 3 mm, as the manual states: what the multipoles change of it
// is below that.
constexpr double dipole_wedge = 1e-10;

struct wedge_row {
  const char* name;
  int orientation;
  int particle;
  const char* dipole;  // the same bend without multipoles
};

// The spin at each face turns as the orbit's wedge kick: the multipoles'
// share of the orbit and the spin (less the dipole's own bend's) within
// rk8pd's by the body's step error (Richardson's, from the twin at
// half the step) and the wedge's own model, (1 + a gamma) times that in the
// spin. The wedge is a kick at the chord's plane along the face's normal:
// the particle's slope x' off the normal and the kick's own lever over the
// wedge's length x tan(a) leave it n |B_n(x)| |x| tan^2(a) (|x'| + |x|) off
// at a face (n the highest order, a the wedge's angle), the entrance's
// carried over the body's length; off the midplane its px is the symplectic
// one, tan(a) int_0^y B_x dy from the hard edge's. Starts in the midplane;
// the skew dipole lifts the orbit out of it. Before, the spin
// missed the sextupole's wedge, 3.6e-7 rad from x = -3 mm at -8 mrad (1.7e-7
// from 1 cm), and the skew dipole's, 2.6e-8 from 3 mm (8.8e-8 from 1 cm).
// With full faces the midplane meets no dipole fringe.
TEST_F(BendChordWedge, TheSpinTurnsInEveryOrderOfTheWedgesBetweenTheFacesAndTheChord) {
  const std::array<wedge_row, 8> rows = {{{"S", 1, sim_utils::antimuon, "C"},
                                           {"A", 1, sim_utils::antimuon, "C"},
                                           {"FS", 1, sim_utils::antimuon, "C"},
                                           {"FA", 1, sim_utils::antimuon, "C"},
                                           {"FM", 1, sim_utils::antimuon, "C"},
                                           {"FN", 1, sim_utils::muon, "CN"},
                                           {"FE", 1, sim_utils::antimuon, "CE"},
                                           {"FM", -1, sim_utils::antimuon, "C"}}};
  for (const wedge_row& r : rows) {
    ele_struct& e = ele_of(r.name, r.orientation);
    ele_struct& e2 = ele_of(std::string(r.name) + "_2", r.orientation);
    ele_struct& forward = ele_of(r.name, 1);
    const double w = 1 + std::abs(sim_utils::anomalous_moment_of(r.particle) * e.value[e_tot] /
                                  sim_utils::mass_of(r.particle));
    chord_body f{&forward, &param(), 0, 0, 0};
    const double th = forward.value[angle];
    const double ta = std::tan(th / 2 - forward.value[kesp::e1]), tb = std::tan(th / 2 - forward.value[kesp::e2]);
    for (double pz : {0.0, 1e-3})
      for (const std::array<double, 2>& at : {std::array<double, 2>{3e-3, 0}, std::array<double, 2>{3e-3, -8e-3},
                                              std::array<double, 2>{-3e-3, -4e-3}, std::array<double, 2>{1e-2, 0}}) {
        SCOPED_TRACE(std::string(r.orientation < 0 ? "--" : "") + r.name + " pz " + std::to_string(pz) + " x " +
                     std::to_string(at[0]) + " px " + std::to_string(at[1]));
        const std::array<double, 6> v = {at[0], at[1], 0, 0, 0, pz};
        const std::array<double, 3> s0 = {0, 0, 1};
        const coord_struct want = reference(forward, param(), r.particle, v, s0, r.orientation < 0);
        const coord_struct m = track(e, symp_lie_vok, v, s0, r.particle);
        const coord_struct m2 = track(e2, symp_lie_vok, v, s0, r.particle);
        ele_struct& d = ele_of(r.dipole, r.orientation);
        const coord_struct dm = track(d, symp_lie_vok, v, s0, r.particle);
        const coord_struct dw = reference(ele_of(r.dipole, 1), param(), r.particle, v, s0, r.orientation < 0);
        ASSERT_EQ(m.state, alive);
        ASSERT_EQ(m2.state, alive);
        ASSERT_EQ(dm.state, alive);
        // the face met first and the one met second, each in its own frame
        const double t_in = r.orientation > 0 ? ta : tb, t_out = r.orientation > 0 ? tb : ta;
        const auto face = [&](const std::array<double, 6>& u, double t) {
          const std::array<double, 2> b = beyond_dipole(f, r.orientation * u[0], u[2]);
          return 3 * b[0] * std::abs(u[0]) * t * t * (std::abs(u[1]) + std::abs(u[0])) + t * b[1] * std::abs(u[2]);
        };
        const double model = (1 + e.value[l]) * face(v, t_in) + face(want.vec, t_out);
        const std::array<double, 2> orbit = {m.vec[0], m.vec[1]}, orbit2 = {m2.vec[0], m2.vec[1]};
        const std::array<double, 2> step = step_error::richardson_bound(orbit, orbit2);
        const std::array<double, 3> spin_step = step_error::richardson_bound(m.spin, m2.spin);
        // the dipole's exact body leaves no step error; the entrance's angle
        // error moves x over the body's length
        const double angle = std::abs(m.vec[1] - dm.vec[1] - want.vec[1] + dw.vec[1]);
        EXPECT_NEAR(m.vec[0] - dm.vec[0], want.vec[0] - dw.vec[0], step[0] + (1 + e.value[l]) * model + 1e-12);
        EXPECT_NEAR(m.vec[1] - dm.vec[1], want.vec[1] - dw.vec[1], step[1] + model + 1e-12);
        for (std::size_t i = 0; i < 3; ++i)
          EXPECT_NEAR(m.spin[i] - dm.spin[i], want.spin[i] - dw.spin[i],
                      spin_step[i] + w * (model + angle) + dipole_wedge)
              << "spin " << i;
        // taylor's map, made for the lattice's particle, through the same
        // faces: the spin as its orbit turns, whose remainder (beyond 5 mm
        // of the axis at the faces a few 1e-9) is in the angle it leaves off
        if (std::string(r.name) != "FS" || std::abs(at[0]) > 5e-3 || std::abs(at[1]) > 5e-3) continue;
        const coord_struct tm = track(e, taylor, v, s0, r.particle);
        ASSERT_EQ(tm.state, alive);
        const double t_angle = std::abs(tm.vec[1] - dm.vec[1] - want.vec[1] + dw.vec[1]);
        for (std::size_t i = 0; i < 3; ++i)
          EXPECT_NEAR(tm.spin[i] - dm.spin[i], want.spin[i] - dw.spin[i],
                      spin_step[i] + w * (model + t_angle) + dipole_wedge)
              << "taylor's spin " << i;
      }
  }
}

// At the default steps the body's orbit meets rk8pd's within the step
// rule's orbit tolerance, 1e-8 m (and rad), beside the wedges' model: a
// sextupole, a skew dipole, an octupole and a skew sextupole. The rule
// counts every order of the field where the orbit meets it: on the chord
// the design orbit runs up to its sagitta (37 mm here) off the axis the
// multipoles are centred on, and the sextupole is there a gradient k2 x and
// a dipole k2 x^2 / 2. It took the sextupole at 1 cm alone: two sixth-order
// steps, 2.9e-7 off in px from 3 mm (the octupole 7.7e-8, the skew
// sextupole 2.7e-7).
TEST_F(BendChordWedge, AtTheDefaultStepsTheBodyMeetsItsFieldWithinTheRulesTolerance) {
  constexpr double tolerance = 1e-8;  // the step rule's, on the orbit
  for (const char* name : {"S", "A", "O", "K"}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& d = ele_of("C", 1);
    chord_body f{&e, &param(), 0, 0, 0};
    const double ta = std::tan(e.value[angle] / 2 - e.value[kesp::e1]);
    const double tb = std::tan(e.value[angle] / 2 - e.value[kesp::e2]);
    for (double pz : {-1e-3, 0.0, 1e-3})
      for (const std::array<double, 2>& at : {std::array<double, 2>{3e-3, 0}, std::array<double, 2>{-3e-3, -8e-3},
                                              std::array<double, 2>{0, 0}}) {
        SCOPED_TRACE(std::string(name) + " pz " + std::to_string(pz) + " x " + std::to_string(at[0]));
        const std::array<double, 6> v = {at[0], at[1], 0, 0, 0, pz};
        const std::array<double, 3> s0 = {0, 0, 1};
        const coord_struct want = reference(e, param(), sim_utils::antimuon, v, s0, false);
        const coord_struct dw = reference(d, param(), sim_utils::antimuon, v, s0, false);
        const coord_struct m = track(e, symp_lie_vok, v, s0, sim_utils::antimuon);
        const coord_struct dm = track(d, symp_lie_vok, v, s0, sim_utils::antimuon);
        ASSERT_EQ(m.state, alive);
        const auto face = [&](const std::array<double, 6>& u, double t) {
          const std::array<double, 2> b = beyond_dipole(f, u[0], u[2]);
          return 3 * b[0] * std::abs(u[0]) * t * t * (std::abs(u[1]) + std::abs(u[0])) + t * b[1] * std::abs(u[2]);
        };
        const double model = (1 + e.value[l]) * face(v, ta) + face(want.vec, tb);
        EXPECT_NEAR(m.vec[0] - dm.vec[0], want.vec[0] - dw.vec[0], tolerance + (1 + e.value[l]) * model);
        EXPECT_NEAR(m.vec[1] - dm.vec[1], want.vec[1] - dw.vec[1], tolerance + model);
      }
  }
}

// A true rbend's body is laid straight too, its design orbit off the axis
// of its multipoles by up to the sagitta: at the default steps it meets
// itself at sixteen times the steps (the sixth-order steps' error falls
// 2^6-fold a halving, below 1e-12 there) within the rule's tolerance. It
// took two steps, 2.9e-7 off in px from 3 mm.
TEST_F(BendChordWedge, ATrueRbendsBodyMeetsItsFieldWithinTheRulesTolerance) {
  constexpr double tolerance = 1e-8;
  ele_struct& e = ele_of("T", 1);
  const double n = e.value[num_steps], ds = e.value[ds_step];
  for (double pz : {-1e-3, 1e-3})
    for (double x : {3e-3, -3e-3}) {
      SCOPED_TRACE("pz " + std::to_string(pz) + " x " + std::to_string(x));
      const std::array<double, 6> v = {x, 0, 0, 0, 0, pz};
      const coord_struct m = track(e, symp_lie_vok, v, {0, 0, 1});
      e.value[num_steps] = 16 * n;
      e.value[ds_step] = ds / 16;
      const coord_struct fine = track(e, symp_lie_vok, v, {0, 0, 1});
      e.value[num_steps] = n;
      e.value[ds_step] = ds;
      ASSERT_EQ(m.state, alive);
      ASSERT_EQ(fine.state, alive);
      EXPECT_NEAR(m.vec[0], fine.vec[0], tolerance);
      EXPECT_NEAR(m.vec[1], fine.vec[1], tolerance);
    }
}

// Each fringe type's faces on a bend laid on its chord, with edge angles of
// either sign (0.05 and -0.03), fint, hgap, fintx, hgapx, k1 0.3 and k2 2, met
// forward and reversed, mu+ and mu- (its twin with the field flipped), in the
// midplane. There the field is vertical wherever the particle is, the hard
// edge between the faces is the whole of it, and the spin turns about y by
// (1 + a gamma) times the velocity's turn: the reference is rk8pd of the
// hard-edged field, the whole orbit and spin. A face without an edge kick
// (none, soft_edge_only) is the sector face. A reversed bend's faces take the
// edge angle of the end met with the field's sign, k_x = -g tan e2 at the
// first: the magnet's faces with the edge angles of the other sign.
// Bounds, each a closed form of what a face model leaves out, beside the
// steps' Richardson error: the chord's wedge (the kick's path and lever
// across it, as above, the path's slope taken off the face's normal, which
// the library's own face turns by its edge angle); faces the library takes from the standard method
// (every type but full) lie on the sector's plane, so their wedge to the
// chord is half the angle, and they take the gradient's wedge alone, not the
// sextupole's k2 x^3 tan e / 2; linear_edge neither, K x^2 tan e; the soft
// fringe's finite extent moves x by (12 fint hgap)^2 g pz / 24. The spin
// within (1 + a gamma) times that and the orbit's own angle error. Before,
// the soft edge alone turned the spin in the edge angle's wedge, which its
// orbit does not take: 6.6e-6 rad from 3 mm, 7.4e-5 from -3 mm at x' -8e-3.
TEST_F(BendChordWedge, EachFringeTypesFacesMeetTheHardEdgeForwardAndReversed) {
  struct face_row {
    const char* name;
    bool edge_kick, own_face, gradient_wedge, soft, by_map;
  };
  const std::array<face_row, 7> rows = {{{"NONE", false, false, true, false, false},
                                         {"HARD", true, false, true, false, false},
                                         {"SOFT", false, false, true, true, true},
                                         {"LIN", true, false, false, false, false},
                                         {"BASIC", true, false, true, false, true},
                                         {"SAD", true, false, true, true, false},
                                         {"FULL", true, true, true, false, true}}};
  for (const face_row& r : rows)
    for (int o : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
        const std::string name = std::string(particle == sim_utils::antimuon ? "P_" : "PN_") + r.name;
        ele_struct& e = ele_of(name, o);
        ele_struct& e2 = ele_of(name + "_2", o);
        ele_struct& forward = ele_of(name, 1);
        const double th = forward.value[angle], g0 = th / forward.value[l];
        const double w = 1 + std::abs(sim_utils::anomalous_moment_of(particle) * e.value[e_tot] /
                                      sim_utils::mass_of(particle));
        // the faces as tracking meets them, entrance then exit of the magnet
        const double sgn = o > 0 ? 1 : -1;
        const std::array<double, 2> faces =
            r.edge_kick ? std::array<double, 2>{sgn * forward.value[kesp::e1], sgn * forward.value[kesp::e2]}
                        : std::array<double, 2>{0, 0};
        const double k1 = std::abs(forward.value[kesp::k1]), k2 = std::abs(forward.value[kesp::k2]);
        chord_body f{&forward, &param(), 0, 0, 0};
        for (const std::array<double, 3>& at : {std::array<double, 3>{3e-3, 0, 0}, std::array<double, 3>{-3e-3, -8e-3, 1e-3},
                                                std::array<double, 3>{1e-2, 0, 0}}) {
            const double pz = at[2];
            SCOPED_TRACE(std::string(o < 0 ? "--" : "") + name + " pz " + std::to_string(pz) + " x " +
                         std::to_string(at[0]) + " px " + std::to_string(at[1]));
            const std::array<double, 6> v = {at[0], at[1], 0, 0, 0, pz};
            const std::array<double, 3> s0 = {0.6, 0, 0.8};
            const coord_struct want = reference(forward, param(), particle, v, s0, o < 0, faces);
            // the face met first and the one met second, each where it is met
            const double e_in = o > 0 ? faces[0] : faces[1], e_out = o > 0 ? faces[1] : faces[0];
            // the path's slope off the face's normal: the library's own face
            // is turned by its edge angle from the sector's, whose normal the
            // standard's faces (hooked at the sector's plane) keep
            const auto off_normal = [&](const std::array<double, 6>& u, double edge) {
              return std::abs(u[1]) + (r.own_face ? std::abs(edge) : 0.0);
            };
            const auto face = [&](const std::array<double, 6>& u, double edge) {
              const double a = r.own_face ? th / 2 - edge : th / 2, t = std::tan(a), x = std::abs(u[0]);
              const std::array<double, 2> b = beyond_dipole(f, o * u[0], 0);
              double m = 3 * b[0] * x * t * t * (off_normal(u, edge) + x);
              if (!r.own_face && r.edge_kick) m += k2 * x * x * x * std::abs(std::tan(edge)) / 2;
              if (!r.gradient_wedge) m += (k1 + k2 * x) * x * x * std::abs(std::tan(edge));
              return m;
            };
            const double model = (1 + e.value[l]) * face(v, e_in) + face(want.vec, e_out);
            // the spin crosses the dipole's wedge as a thin kick, at the
            // same path and lever
            const auto thin = [&](const std::array<double, 6>& u, double edge) {
              const double t = std::tan(r.own_face ? th / 2 - edge : th / 2), x = std::abs(u[0]);
              return g0 * x * t * t * (off_normal(u, edge) + x);
            };
            const double dipole = w * (thin(v, e_in) + thin(want.vec, e_out));
            const double fringe = 12 * 0.5 * 0.02;
            const double shift = r.soft ? 2 * fringe * fringe * g0 * std::abs(pz) / 24 : 0.0;
            // the shifted orbit through the body's focusing
            const double focus = (k1 + k2 * (std::abs(at[0]) + std::abs(want.vec[0])) + g0 * g0) * e.value[l];
            const std::array<double, 3> s_w = want.spin;
            // the body's step error, Richardson's from the twin at half the
            // steps; taylor's map is made by the same steps
            const coord_struct i1 = track(e, symp_lie_vok, v, s0, particle);
            const coord_struct i2 = track(e2, symp_lie_vok, v, s0, particle);
            ASSERT_EQ(i1.state, alive);
            ASSERT_EQ(i2.state, alive);
            const std::array<double, 2> step = step_error::richardson_bound(
                std::array<double, 2>{i1.vec[0], i1.vec[1]}, std::array<double, 2>{i2.vec[0], i2.vec[1]});
            const std::array<double, 3> spin_step = step_error::richardson_bound(i1.spin, i2.spin);
            for (int method : {symp_lie_vok, taylor}) {
              // taylor's map is made for the lattice's particle, and its
              // remainder grows beyond a few mm; its faces are those of
              // symp_lie_vok, taken for the soft edge, the standard's second
              // order and the library's own
              if (method == taylor && (particle != sim_utils::antimuon || std::abs(at[0]) > 5e-3 || !r.by_map)) continue;
              SCOPED_TRACE(method == taylor ? "taylor" : "symp_lie_vok");
              const coord_struct m = method == taylor ? track(e, taylor, v, s0, particle) : i1;
              ASSERT_EQ(m.state, alive);
              EXPECT_NEAR(m.vec[0], want.vec[0], step[0] + (1 + e.value[l]) * model + shift + 1e-12);
              EXPECT_NEAR(m.vec[1], want.vec[1], step[1] + model + focus * shift + 1e-12);
              const double turn = std::abs(m.vec[1] - want.vec[1]);
              for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(m.spin[i], s_w[i], spin_step[i] + w * (model + turn) + dipole + 1e-12) << "spin " << i;
            }
          }
      }
}

// A dipole's field is the same laid on its chord or in its curved frame, and
// so are its faces (the standard's, hooked, or the library's own full ones,
// one model), so off the midplane (y 3 mm, y' 5e-3) the chord's orbit is the
// curved frame's by the standard method to round-off, for each fringe type,
// forward and reversed, mu+ and mu-. The spin crosses the chord's wedge of
// dipole field as a thin kick, within (1 + a gamma) g x tan^2(a) (|x'| + |y'|
// + |x|) a face of the curved frame's, a the wedge's angle. Before the faces
// took the second order, 9.4e-6 rad from y 3 mm on the chord.
TEST_F(BendChordWedge, ADipoleOnItsChordMeetsItsCurvedTwinOffTheMidplane) {
  for (const char* ft : {"NONE", "HARD", "SOFT", "LIN", "BASIC", "SAD", "FULL"})
    for (int o : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
        const bool plus = particle == sim_utils::antimuon;
        ele_struct& chord = ele_of(std::string(plus ? "Q_" : "QN_") + ft, o);
        ele_struct& curved = ele_of(std::string(plus ? "QS_" : "QNS_") + ft, o);
        const double th = chord.value[angle], g0 = std::abs(th / chord.value[l]);
        const double w = 1 + std::abs(sim_utils::anomalous_moment_of(particle) * chord.value[e_tot] /
                                      sim_utils::mass_of(particle));
        const bool own = std::string(ft) == "FULL";
        // the faces as met, the reversed bend's of the other sign
        const double e_in = o > 0 ? chord.value[kesp::e1] : -chord.value[kesp::e2];
        const double e_out = o > 0 ? chord.value[kesp::e2] : -chord.value[kesp::e1];
        const auto thin = [&](const std::array<double, 6>& u, double edge) {
          const double t = std::tan(own ? th / 2 - edge : th / 2), x = std::abs(u[0]);
          return g0 * x * t * t * (std::abs(u[1]) + (own ? std::abs(edge) : 0.0) + std::abs(u[3]) + x);
        };
        for (const std::array<double, 6>& v : {std::array<double, 6>{3e-3, 0, 3e-3, 5e-3, 0, 0},
                                                std::array<double, 6>{-3e-3, 2e-3, 3e-3, 5e-3, 0, 1e-3},
                                                std::array<double, 6>{1e-2, 0, -1e-2, 0, 0, 0}}) {
          SCOPED_TRACE(std::string(o < 0 ? "--" : "") + ft + (plus ? " mu+" : " mu-") + " x " + std::to_string(v[0]));
          const std::array<double, 3> s0 = {0.48, 0.6, 0.64};
          const coord_struct want = track(curved, kesp_standard, v, s0, particle);
          const coord_struct m = track(chord, symp_lie_vok, v, s0, particle);
          ASSERT_EQ(m.state, alive);
          for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(m.vec[i], want.vec[i], 1e-13) << i;
          const double tol = w * (thin(v, e_in) + thin(want.vec, e_out));
          for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.spin[i], want.spin[i], tol) << "spin " << i;
        }
      }
}

}  // namespace
