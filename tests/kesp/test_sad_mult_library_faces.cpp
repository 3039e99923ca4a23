// The Taylor library's sad_mult faces are the standard's: where its fringe
// type gives a face (hard_edge_only and full), the dipole's hard face is
// that of a field uniform along the face across it, rolled to the dipole's
// direction, about the multipoles' axis, as the standard's is. Before, the
// library's orbit had no dipole face and its spin no turn in the dipole's
// field along s, at any face (6e-7 rad at 3 mm for b0 1e-3, a0 -6e-4 over
// 0.3 m). Its multipole faces (the gradient's hard and soft ones and the
// higher orders') acted about the element's axis, not the multipoles':
// 1.5e-9 m in y at 3 mm through one hard face of b1 0.15, a1 0.05 with
// x_offset_mult 1e-3, y_offset_mult -4e-4.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each face at the entrance alone (met first forward, last reversed) or the
// exit alone; each *N is the twin without faces.
constexpr const char* lattice = R"(
parameter[taylor_order] = 5
DE: sad_mult, l = 0.3, b0 = 1e-3, a0 = -6e-4, fringe_type = hard_edge_only, fringe_at = entrance_end
DX: DE, fringe_at = exit_end
DFE: DE, fringe_type = full
DN: DE, fringe_type = none
DSE: DE, fringe_type = soft_edge_only
OE: DE, ks = 0.3, tilt = 0.3, x_offset_mult = 1e-3, y_offset_mult = -4e-4
OX: OE, fringe_at = exit_end
OFE: OE, fringe_type = full
ON: OE, fringe_type = none
GE: sad_mult, l = 0.3, b0 = 1e-3, b1 = 0.15, a1 = 0.05, ks = 0.3, tilt = 0.2, x_offset_mult = 1e-3, y_offset_mult = -4e-4,
  fq1 = -4e-4, fq2 = 2e-5, fringe_type = hard_edge_only, fringe_at = entrance_end
GSE: GE, fringe_type = soft_edge_only
GFE: GE, fringe_type = full
GX: GE, fringe_at = exit_end
GN: GE, fringe_type = none
LN: sad_mult, l = 2, ks = 0.5, b0 = 2e-3, a0 = 1e-3, tilt = 0.2, x_offset_mult = 1e-3, fringe_type = none
SXN: sad_mult, l = 0.5, ks = 0.5, b2 = 0.5, a2 = -0.3, y_offset_mult = 5e-4, fringe_type = none
SP: drift, l = 0.1
L: line = (DE, DX, DFE, DN, DSE, OE, OX, OFE, ON, GE, GSE, GFE, GX, GN, LN, SXN, SP,
  --DE, --DX, --DN, --OE, --OX, --ON, --GE, --GFE, --GX, --GN, --LN, --SXN)
use, L
)";

class SadMultLibraryFaces : public single_elements::fixture<SadMultLibraryFaces> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "sad_mult_library_faces";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

// An element with one face and its twin without faces; the face met first
// or last, by a particle of that direction.
struct face_row {
  const char* with;
  const char* without;
  int orientation;
  bool last;
  int direction = 1;
};

std::array<double, 3> turned_about_s(const std::array<double, 3>& sp, double phi) {
  return {sp[0] * std::cos(phi) - sp[1] * std::sin(phi), sp[0] * std::sin(phi) + sp[1] * std::cos(phi), sp[2]};
}

// The hard face of a uniform dipole field B_y + i B_x = b + i a (per
// length), uniform along the face: in the frame turned to the field, X
// across it and Y along it, the field's B_s = k Y delta(s) bends the orbit
// as it crosses, k = c |b + i a| where the field begins (c the charge,
// orientation and direction), -k where it ends: X += k Y^2 P^2 / (2 e^(3/2)),
// P_Y -= k P_X Y / e^(1/2), z -= P P_X k Y^2 / (2 e^(3/2)), e = P^2 - P_X^2.
// v is (x, px, y, py, z, pz) about the dipole's axis in its rolled frame.
std::array<double, 6> hard_dipole_face(const std::array<double, 6>& v, double b, double a, double k) {
  const double kk = std::hypot(b, a), cx = b / kk, cy = -a / kk;
  const double p = 1 + v[5];
  const double y = (a * v[0] + b * v[2]) / kk, px = (b * v[1] - a * v[3]) / kk;
  const double e = p * p - px * px, s = std::sqrt(e);
  const double dx = k * y * y * p * p / (2 * e * s), dpy = -k * px * y / s;
  return {v[0] + cx * dx, v[1] - cy * dpy, v[2] + cy * dx, v[3] + cx * dpy, v[4] - p * px * k * y * y / (2 * e * s),
          v[5]};
}

// The closed form against GSL rk8pd of the Lorentz force through the exact
// field of a dipole uniform along the face whose midplane field rises as f(s)
// = (1 + tanh(s / d)) / 2: B_s - i B_y = -i k f(s + i y), over d = 2 mm (the
// field is exact within y < pi d / 2). A fringe of some length moves the
// orbit apart from the face: by k d^2 in x whatever y, by k^2 d y in py
// whatever px. The face's own kicks are even in y (x, by k y^2 / 2) and odd
// in px (py, by k px y): the parts so taken from the runs through the soft
// fringe, less the field switched on at s = 0, are the closed form's (to
// 1e-6 of themselves, (k d)^2).
TEST_F(SadMultLibraryFaces, TheHardDipoleFaceIsThatOfItsFieldUniformAlongTheFace) {
  const double d = 2e-3, half = 20 * d, k = 0.5;
  for (double q : {1.0, -1.0})
    for (double pz : {0.0, 1e-3}) {
      SCOPED_TRACE("charge " + std::to_string(q) + " pz " + std::to_string(pz));
      const double p = 1 + pz;
      // x, px, y, py after the fringe from s = -half to half, the soft
      // fringe's or the hard edge's (with its face or without).
      enum class model { soft, hard, face };
      const auto run = [&](model m, double y0, double px0) {
        const auto state = [&](double x, double px, double y, double py) {
          const double ps = std::sqrt(p * p - px * px - py * py);
          return std::array<double, 8>{x, y, px / p, py / p, ps / p, 0, 0, 1};
        };
        const auto integrate = [&](std::array<double, 8>& st, double from, double to, bool soft) {
          bmt_in_field::model f;
          f.k = q / p;
          f.a = 0;
          f.gamma = 1;
          f.field = [&](double, double y, double s) -> std::array<double, 3> {
            const double z = s + from;
            if (!soft) return {0, z > 0 ? k : 0.0, 0};
            const std::complex<double> fz = (1.0 + std::tanh(std::complex<double>(z, y) / d)) / 2.0;
            return {0, k * fz.real(), k * fz.imag()};
          };
          EXPECT_EQ(bmt_in_field::integrate(f, st, to - from, d / 4), GSL_SUCCESS);
        };
        std::array<double, 8> st = state(1e-3, px0, y0, 0);
        if (m == model::soft) {
          integrate(st, -half, half, true);
        } else {
          integrate(st, -half, 0, false);
          if (m == model::face) {
            const std::array<double, 6> o =
                hard_dipole_face({st[0], st[2] * p, st[1], st[3] * p, 0, pz}, k, 0, q * k);
            st = state(o[0], o[1], o[2], o[3]);
          }
          integrate(st, 0, half, false);
        }
        return std::array<double, 4>{st[0], st[2] * p, st[1], st[3] * p};
      };
      const double y = 1e-3, px = 1e-2;
      // x's part even in y beyond its value at y = 0; py's part odd in px.
      const auto parts = [&](model m) {
        const double x_even = (run(m, y, 0)[0] + run(m, -y, 0)[0]) / 2 - run(m, 0, 0)[0];
        const double py_odd = (run(m, y, px)[3] - run(m, y, -px)[3]) / 2;
        return std::array<double, 2>{x_even, py_odd};
      };
      const std::array<double, 2> soft = parts(model::soft), hard = parts(model::hard), face = parts(model::face);
      for (int i : {0, 1}) {
        const double want = face[i] - hard[i];
        // The fringe's length, at second order in k d: its first order is
        // even in y and px, gone from the parts.
        const double tol = 4 * k * d * k * d * std::abs(want) + 1e-16;
        EXPECT_NEAR(soft[i] - hard[i], want, tol) << "part " << i;
        EXPECT_GT(std::abs(want), 1e4 * tol);
      }
    }
}

// The library's element (symp_lie_vok, taylor, and symp_map, whose orbit is
// the library's map) with one hard or full face is its twin without faces
// started from that face's closed form, or ended with it where the face is
// met last, the spin turned about s by (1 + a) c (b y + a x) / (1 + pz)
// there (minus where the field begins): both charges, orientations and
// directions, with a roll, offsets and ks.
TEST_F(SadMultLibraryFaces, TheLibrarysDipoleFaceIsTheClosedForm) {
  using row = face_row;
  const double len = 0.3, b = 1e-3 / len, a = -6e-4 / len;
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (const row& r : {row{"DE", "DN", 1, false}, row{"DFE", "DN", 1, false}, row{"DX", "DN", -1, false},
                       row{"DX", "DN", 1, true}, row{"DE", "DN", -1, true}, row{"DX", "DN", 1, false, -1},
                       row{"DE", "DN", 1, true, -1}, row{"OE", "ON", 1, false}, row{"OFE", "ON", 1, false},
                       row{"OX", "ON", -1, false}, row{"OX", "ON", 1, true}, row{"OE", "ON", -1, true},
                       row{"OX", "ON", 1, false, -1}, row{"OE", "ON", -1, false, -1}, row{"OX", "ON", -1, true, -1},
                       row{"DX", "DN", -1, true, -1}})
    for (double amp : {3e-4, 3e-3})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (int method : {symp_lie_vok, taylor, symp_map}) {
          ele_struct& e = ele_of(r.with, r.orientation);
          // A map is the lattice's particle's, made forward.
          if (method != symp_lie_vok && (particle != species() || r.direction != 1)) continue;
          SCOPED_TRACE(std::string(r.with) + " orientation " + std::to_string(r.orientation) + " at " +
                       std::to_string(amp) + " particle " + std::to_string(particle) + " method " +
                       std::to_string(method) + (r.last ? " met last" : " met first") + " direction " +
                       std::to_string(r.direction));
          const double q = sim_utils::charge_of(particle) / static_cast<double>(sim_utils::charge_of(species()));
          const double tilt = e.value[tilt_tot], x0 = e.value[x_offset_mult], y0 = e.value[y_offset_mult];
          const double kh = e.value[ks] * q / 2;
          const double c = (r.last ? -1 : 1) * r.orientation * r.direction * q;
          // The face on v in the lab frame: about the dipole's axis in the
          // rolled frame, momenta canonical about it; and the spin's turn.
          std::array<double, 3> turned;
          double phi = 0, moved = 0;
          const auto face = [&](const std::array<double, 6>& v, const std::array<double, 3>& sp) {
            const std::complex<double> w = std::complex<double>(v[0] - x0, v[2] - y0) * std::polar(1.0, -tilt);
            const std::complex<double> pw =
                std::complex<double>(v[1] + kh * y0, v[3] - kh * x0) * std::polar(1.0, -tilt);
            const std::array<double, 6> o =
                hard_dipole_face({w.real(), pw.real(), w.imag(), pw.imag(), v[4], v[5]}, b, a, c * std::hypot(b, a));
            const std::complex<double> wo = std::complex<double>(o[0], o[2]) * std::polar(1.0, tilt);
            const std::complex<double> po = std::complex<double>(o[1], o[3]) * std::polar(1.0, tilt);
            moved = std::abs(std::complex<double>(o[0], o[2]) - w);
            const double ym = (w.imag() + o[2]) / 2, xm = (w.real() + o[0]) / 2;
            phi = -c * (1 + a_mu) * (b * ym + a * xm) / (1 + v[5]);
            turned = turned_about_s(sp, phi);
            return std::array<double, 6>{wo.real() + x0, po.real() - kh * y0, wo.imag() + y0, po.imag() + kh * x0,
                                         o[4], v[5]};
          };
          const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
          const std::array<double, 3> spin{0.8, 0.6, 0};
          const coord_struct t = track_entering(e, method, vec, spin, particle, r.direction);
          ASSERT_EQ(t.state, alive);
          std::array<double, 6> want;
          std::array<double, 3> want_spin;
          if (r.last) {
            const coord_struct twin = track_entering(ele_of(r.without, r.orientation), method, vec, spin, particle, r.direction);
            ASSERT_EQ(twin.state, alive);
            want = face(twin.vec, twin.spin);
            want_spin = turned;
          } else {
            const std::array<double, 6> start = face(vec, spin);
            const coord_struct twin =
                track_entering(ele_of(r.without, r.orientation), method, start, turned, particle, r.direction);
            ASSERT_EQ(twin.state, alive);
            want = twin.vec, want_spin = twin.spin;
          }
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.vec[i], want[i], 1e-15) << "coordinate " << i;
          // The turn's axis against the velocity; the solenoid's end turns
          // the spin about (x, y) by (1 + a gamma) ks r / 2 with it, in one
          // turn where the twin takes the two apart (half their product);
          // the dipole's and the body's field along the orbit the face moved;
          // and rounding.
          const double a_gamma = a_gamma_at(e);
          const double slopes = std::abs(vec[1]) + std::abs(vec[3]);
          const double sol = (1 + a_gamma) * std::abs(e.value[ks]) * (std::hypot(vec[0], vec[2]) + 2e-3) / 2;
          const double tol = 2 * std::abs(phi) * slopes + std::abs(phi) * sol +
                             (1 + a_gamma) * std::hypot(b, a) * moved + 1e-14;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], want_spin[i], tol) << "spin " << i;
          EXPECT_GT(std::abs(phi), 10 * tol);
        }
}

// A soft face turns the spin in the dipole's field along s as the hard one
// does (the standard's soft dipole face, fb1 and fb2, is 0 here): the orbit
// is the twin's.
TEST_F(SadMultLibraryFaces, TheLibrarysSoftFaceTurnsTheSpinInTheDipolesField) {
  const double len = 0.3, b = 1e-3 / len, a = -6e-4 / len;
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (double amp : {3e-4, 3e-3})
    for (int method : {symp_lie_vok, taylor}) {
      SCOPED_TRACE("at " + std::to_string(amp) + " method " + std::to_string(method));
      const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
      const std::array<double, 3> spin{0.8, 0.6, 0};
      const double phi = -(1 + a_mu) * (b * vec[2] + a * vec[0]) / (1 + vec[5]);
      const coord_struct t = track_entering(ele_of("DSE", 1), method, vec, spin, species(), 1);
      const coord_struct twin = track_entering(ele_of("DN", 1), method, vec, turned_about_s(spin, phi), species(), 1);
      ASSERT_EQ(t.state, alive);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.vec[i], twin.vec[i], 1e-15) << "coordinate " << i;
      const double tol = 2 * std::abs(phi) * (std::abs(vec[1]) + std::abs(vec[3])) + 1e-14;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], twin.spin[i], tol) << "spin " << i;
      EXPECT_GT(std::abs(phi), 10 * tol);
    }
}

// Every face of a sad_mult with offsets, a roll and ks (the gradient's hard
// and soft faces with fq1 and fq2, the dipole's) moves the library's orbit as
// the standard's face does, each face alone against the twin without faces,
// both charges, orientations and directions, the face met first or last.
TEST_F(SadMultLibraryFaces, EachFaceAboutTheMultipolesAxisIsTheStandards) {
  using row = face_row;
  for (const row& r : {row{"GE", "GN", 1, false}, row{"GSE", "GN", 1, false}, row{"GFE", "GN", 1, false},
                       row{"GX", "GN", 1, true}, row{"GE", "GN", -1, true}, row{"GFE", "GN", -1, true},
                       row{"GX", "GN", -1, false}, row{"GE", "GN", 1, false, -1}, row{"GX", "GN", -1, true, -1},
                       row{"GE", "GN", -1, false, -1}, row{"OE", "ON", 1, false}, row{"OE", "ON", -1, false, -1},
                       row{"OX", "ON", -1, true, -1}})
    for (double amp : {3e-4, 3e-3})
      for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
        SCOPED_TRACE(std::string(r.with) + " orientation " + std::to_string(r.orientation) + " at " +
                     std::to_string(amp) + " particle " + std::to_string(particle) + " direction " +
                     std::to_string(r.direction));
        const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
        const std::array<double, 3> spin{0.8, 0.6, 0};
        // The face and the twin's end orbit.
        const auto face_of = [&](int method, std::array<double, 6>& twin) {
          const coord_struct w = track_entering(ele_of(r.with, r.orientation), method, vec, spin, particle, r.direction);
          const coord_struct n = track_entering(ele_of(r.without, r.orientation), method, vec, spin, particle, r.direction);
          EXPECT_EQ(w.state, alive);
          std::array<double, 6> d;
          for (int i = 0; i < 6; ++i) d[i] = w.vec[i] - n.vec[i];
          twin = n.vec;
          return d;
        };
        std::array<double, 6> twin_std, twin;
        const std::array<double, 6> want = face_of(kesp_standard, twin_std);
        double size = 0;
        for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(want[i]));
        for (int method : {symp_lie_vok, taylor}) {
          if (method == taylor && (particle != species() || r.direction != 1)) continue;
          const std::array<double, 6> got = face_of(method, twin);
          // The faces act on the body's orbit, which the methods' steps take
          // apart by dv: the kicks, of second and third order in the orbit
          // about the multipoles' axis (0.3 amp from it at least), by 3 dv /
          // (0.3 amp) of themselves at most; and rounding.
          double dv = 0;
          for (int i = 0; i < 4; ++i) dv = std::max(dv, std::abs(twin[i] - twin_std[i]));
          const double tol = size * (1e-5 + 10 * dv / amp) + 1e-16;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
          EXPECT_GT(size, 100 * tol);
        }
      }
}

// A field kicked inside the library's solenoid body, of any order, is missed
// by the Larmor turn of each step: the body's steps hold it as the bend rule
// holds a gradient's, within 1e-8 of its kick's reach (its angle over the
// length times the length), against the body at a hundredth of its steps.
// Before, a dipole or a sextupole alone in ks took the element's slices:
// 2.3e-7 m at 3 mm for 0.3 m of b0 1e-3, a0 -6e-4 in ks 0.3 (L^3 ks^2 k0 /
// (12 n^2) at n = 2), 8.1e-8 m for 0.5 m of b2 0.5, a2 -0.3 in ks 0.5.
TEST_F(SadMultLibraryFaces, TheLibrarysSolenoidBodyHoldsAnyFieldKickedInIt) {
  struct row {
    const char* name;
    int order;
    double b, a;  // integrated
  };
  for (const row& r : {row{"ON", 0, 1e-3, -6e-4}, row{"LN", 0, 2e-3, 1e-3}, row{"SXN", 2, 0.5, -0.3}})
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(r.name, orientation);
      SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation));
      const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
      const std::array<double, 3> spin{0.8, 0.6, 0};
      const coord_struct got = track_entering(e, symp_lie_vok, vec, spin, species(), 1);
      const double scale = e.value[eps_step_scale], ds = e.value[ds_step];
      e.value[eps_step_scale] = scale / 100;
      e.value[ds_step] = ds / 100;
      const coord_struct want = track_entering(e, symp_lie_vok, vec, spin, species(), 1);
      e.value[eps_step_scale] = scale;
      e.value[ds_step] = ds;
      ASSERT_EQ(got.state, alive);
      ASSERT_EQ(want.state, alive);
      const double len = e.value[l];
      const double reach = std::hypot(r.b, r.a) * std::pow(std::hypot(vec[0], vec[2]) + 2e-3, r.order) * len;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], 1e-8 * reach + 1e-15) << "coordinate " << i;
    }
}

// Without a gradient both bodies are the solenoid's closed form with the
// multipoles kicked between its steps, exact in the kinematics: the library
// met the field by the expanded model before, L p^3 / 2 off at the largest
// slope p inside (2.2e-10 m at 3 mm through 0.3 m of ks 0.3 with b0 1e-3,
// a0 -6e-4 and offsets, whose last face met backward took it to 2e-6 of
// itself from the standard's). The reference is runge_kutta at refined
// tolerances, the Lorentz force in the hard-edged field; the bound is the
// library's step rule (1e-8 of the kick's reach), twice runge_kutta's own
// error and rounding.
TEST_F(SadMultLibraryFaces, TheLibrarysSolenoidWithoutAGradientIsExact) {
  struct row {
    const char* name;
    int order;
    double b, a;  // integrated
  };
  const std::array<double, 6> vec{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
  const std::array<double, 3> spin{0, 0, 0};
  for (const row& r : {row{"ON", 0, 1e-3, -6e-4}, row{"LN", 0, 2e-3, 1e-3}, row{"SXN", 2, 0.5, -0.3}})
    for (int orientation : {1, -1})
      for (int direction : {1, -1})
        for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
          ele_struct& e = ele_of(r.name, orientation);
          SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation) + " direction " +
                       std::to_string(direction) + " particle " + std::to_string(particle));
          const coord_struct got = track_entering(e, symp_lie_vok, vec, spin, particle, direction);
          const coord_struct coarse = track_entering(e, runge_kutta, vec, spin, particle, direction);
          const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
          kesp_com.rel_tol_adaptive_tracking = 1e-14;
          kesp_com.abs_tol_adaptive_tracking = 1e-16;
          const coord_struct want = track_entering(e, runge_kutta, vec, spin, particle, direction);
          kesp_com.rel_tol_adaptive_tracking = rel;
          kesp_com.abs_tol_adaptive_tracking = abs;
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(want.state, alive);
          const double len = e.value[l], r_in = std::hypot(vec[0], vec[2]) + 2e-3;
          const double reach = std::hypot(r.b, r.a) * std::pow(r_in, r.order) * len;
          // The expanded model's miss, at the mechanical slope in the
          // solenoid and the multipoles' whole kick.
          const double p = std::hypot(vec[1], vec[3]) + std::abs(e.value[ks]) * r_in / 2 + reach / len;
          const double expanded = len * p * p * p / 2;
          for (int i = 0; i < 4; ++i) {
            const double tol = 1e-8 * reach + 2 * std::abs(coarse.vec[i] - want.vec[i]) + 1e-15;
            EXPECT_NEAR(got.vec[i], want.vec[i], tol) << "coordinate " << i;
            EXPECT_GT(expanded, 10 * tol);
          }
        }
}

}  // namespace
