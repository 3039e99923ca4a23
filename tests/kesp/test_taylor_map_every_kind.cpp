// Every element kind that takes the Taylor method, alone, with offsets,
// pitches, tilts and fringe types, by the standard method and by its Taylor
// map (order 8): orbit and spin at amplitudes up to 3 mm and momenta -1e-3,
// 0 and 1e-3. What is left between them is each kind's stated limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

struct element_case {
  std::string name, definition;
  double orbit_tol, spin_tol;  // at 3 mm
};

// A 1.46 m ring bend (the ring's arc geometry) in each fringe type.
#define ARC "sbend, l = 1.4585, angle = 0.2050835, "
// Tolerances are each kind's limits, as docs/lattice.md gives them: the
// map's own one integration step in the spin (some 1e-7 through a bend at
// pz 1e-3, 3e-6 through a quadrupole), the standard's steps in the orbit of
// sextupoles and kickers, the cubic order of vok's exact bend faces (full),
// and the linear sol_quad and quadrupole bodies against the map's exact
// model.
const std::vector<element_case> cases = {
    {"D", "drift, l = 1", 1e-17, 1e-16},
    {"B_NONE", ARC "fringe_type = none", 1e-14, 5e-7},
    // the standard's own face models on the map's series, every fringe type
    // but full; the spin turned at the face as the standard turns it
    {"B_BASIC", ARC "fint = 0.5, hgap = 0.02", 2e-14, 5e-7},
    {"B_HARD", ARC "fint = 0.5, hgap = 0.02, fringe_type = hard_edge_only", 2e-14, 5e-7},
    {"B_HARD_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = hard_edge_only", 2e-14, 5e-7},
    {"B_HARD_FINTX", ARC "fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.01, fringe_type = hard_edge_only, x_offset = 1e-3",
     2e-14, 5e-7},
    {"B_SOFT", ARC "fint = 0.5, hgap = 0.02, fringe_type = soft_edge_only", 2e-14, 5e-7},
    {"B_LIN", ARC "fint = 0.5, hgap = 0.02, fringe_type = linear_edge", 2e-14, 5e-7},
    {"B_SADF", ARC "fint = 0.5, hgap = 0.02, fringe_type = sad_full", 2e-14, 5e-7},
    {"B_BASIC_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.01", 2e-14, 5e-7},
    {"B_SOFT_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = soft_edge_only", 2e-14, 5e-7},
    {"B_LIN_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = linear_edge", 2e-14, 5e-7},
    {"B_SADF_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = sad_full", 2e-14, 5e-7},
    {"B_BASIC_MIS", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, y_pitch = 1e-4, x_offset = 1e-3, z_offset = 1e-3, "
     "roll = 0.01, ref_tilt = 0.02", 2e-14, 5e-7},
    {"B_BASIC_EXIT", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_at = exit_end", 2e-14, 5e-7},
    {"B_BASIC_NO_SPIN", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, spin_fringe_on = F", 2e-14, 5e-7},
    {"B_SADF_K1", ARC "k1 = 0.02, e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = sad_full", 1e-9, 1e-6},
    {"B_BASIC_K1_HO", ARC "k1 = 0.02, e1 = 0.05, fint = 0.5, hgap = 0.02, higher_order_fringe_type = hard_edge_only",
     1e-9, 1e-6},
    // vok's exact faces: the standard's exact faces but for the cubic order
    {"B_FULL", ARC "fint = 0.5, hgap = 0.02, fringe_type = full", 5e-9, 5e-7},
    {"B_FULL_EDGES", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = full", 5e-9, 8e-7},
    // vok's exact faces with the gradient's field, against the standard's
    {"B_FULL_K1", ARC "k1 = 0.02, e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = full", 3e-7, 8e-7},
    {"B_EDGES", ARC "e1 = 0.05, e2 = -0.03, fringe_type = full", 1e-14, 8e-7},
    // pitched about the middle of the arc, rolled about the chord
    {"B_XPITCH", ARC "fringe_type = none, x_pitch = 1e-4", 1e-10, 5e-7},
    {"B_ROLL", ARC "fringe_type = none, roll = 0.01", 1e-14, 5e-7},
    {"B_ZOFF_XPITCH", ARC "fringe_type = none, z_offset = 1e-3, x_pitch = 1e-4", 3e-14, 5e-7},
    {"B_ZOFF_YPITCH", ARC "fringe_type = none, z_offset = 1e-3, y_pitch = 1e-4", 1e-14, 5e-7},
    // shifted and turned in the axes of the tilted arc's middle
    {"B_REFTILT_XOFF", ARC "fringe_type = none, ref_tilt = 0.02, x_offset = 1e-3", 1e-14, 5e-7},
    {"B_REFTILT_YOFF", ARC "fringe_type = none, ref_tilt = 1, y_offset = 1e-3", 1e-14, 5e-7},
    {"B_REFTILT_ROLL", ARC "fringe_type = none, ref_tilt = 0.02, roll = 0.01", 1e-14, 5e-7},
    {"B_REFTILT_XPITCH", ARC "fringe_type = none, ref_tilt = 0.02, x_pitch = 1e-4", 1e-14, 5e-7},
    {"B_MIS", ARC "fringe_type = none, y_pitch = 1e-4, x_offset = 1e-3, z_offset = 1e-3, roll = 0.01, ref_tilt = 0.02",
     1e-14, 6e-7},
    {"B_K1", ARC "k1 = 0.02, fringe_type = none", 1e-9, 1e-6},
    {"Q", "quadrupole, l = 0.5, k1 = 0.3", 2e-8, 8e-6},
    {"Q_FULL", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = full", 1e-8, 5e-6},
    {"Q_XOFF_TILT", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, tilt = 0.1", 1e-8, 4e-6},
    // shifted along the axes it is turned from, both pitches' product kept
    {"Q_ZOFF_XPITCH", "quadrupole, l = 0.3, k1 = 0.5, z_offset = 1e-3, x_pitch = 2e-3", 5e-9, 5e-6},
    {"Q_MIS", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, z_offset = 1e-3, x_pitch = 2e-3, tilt = 0.1", 5e-9,
     5e-6},
    {"Q_PITCHES", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, z_offset = 1e-3, x_pitch = 2e-3, y_pitch = 3e-3, "
     "tilt = 0.1, integrator_order = 6", 2e-12, 5e-6},
    {"SX", "sextupole, l = 0.3, k2 = 5", 1e-7, 1e-9},
    {"OC", "octupole, l = 0.3, k3 = 50", 2e-9, 1e-10},
    // the exact body and the spin's end kick, whatever the fringe type
    {"SOL", "solenoid, l = 1, ks = 0.2", 1e-14, 1e-9},
    {"SOL_MIS", "solenoid, l = 1, ks = 0.2, x_offset = 1e-3, y_pitch = 1e-4", 1e-14, 1e-9},
    {"SQ", "sol_quad, l = 1, ks = 0.2, k1 = 0.3", 5e-6, 3e-6},
    // the standard's steps, in z and in the separator's spin
    {"HK", "hkicker, l = 0.3, kick = 1e-3", 1e-8, 2e-10},
    {"VK", "vkicker, l = 0.3, kick = 1e-3", 1e-8, 2e-10},
    {"KI", "kicker, l = 0.3, hkick = 1e-3, vkick = -5e-4", 5e-8, 2e-10},
    {"ES", "elseparator, l = 1, hkick = 1e-3", 5e-9, 5e-9},
    {"MO", "monitor, l = 0.5", 1e-17, 1e-16},
    {"IN", "instrument, l = 0.5", 1e-17, 1e-16},
    {"RC", "rcollimator, l = 0.5, x_limit = 0.1, y_limit = 0.1", 1e-17, 1e-16},
    {"EC", "ecollimator, l = 0.5, x_limit = 0.1, y_limit = 0.1", 1e-17, 1e-16},
    {"PI", "pipe, l = 0.5", 1e-17, 1e-16},
    {"MK", "marker", 1e-17, 1e-16},
    {"MU", "multipole, k1l = 0.05, k2l = 0.5", 1e-17, 1e-12},
    {"AB", "ab_multipole, b1 = 0.05, a2 = 0.3", 1e-17, 1e-12},
    {"SM", "sad_mult, l = 0.3, b1 = 0.15", 2e-8, 1e-6},
    {"RF", "rfcavity, l = 0.5, voltage = 1e5, rf_frequency = 1e8, phi0 = 0.1", 1e-7, 5e-8},
    // the standard's averaged body against the field; the map's steps in z
    {"WI", "wiggler, l = 1, b_max = 0.1, n_pole = 8, field_calc = planar_model", 1e-8, 3e-8},
    {"PA", "patch, x_offset = 1e-3, y_pitch = 1e-4", 1e-17, 1e-15},
};

constexpr std::array<double, 3> amplitudes = {0.0, 3e-4, 3e-3};
constexpr std::array<double, 3> momenta = {-1e-3, 0.0, 1e-3};

std::array<double, 6> start_of(double a, double pz) { return {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz}; }

struct result {
  std::array<double, 6> vec;
  std::array<double, 3> spin;
};

result track(ele_struct& e, const lat_param_struct& param, int species, int method, double a, double pz) {
  e.tracking_method = method;
  coord_struct start, end;
  init_coord(start, start_of(a, pz), &e, upstream_end, species, std::nullopt, std::nullopt, std::nullopt, true,
             std::array<double, 3>{0.48, 0.6, 0.64});
  track1(start, e, param, end);
  EXPECT_EQ(end.state, alive) << e.name;
  return {end.vec, end.spin};
}

template <std::size_t N>
double largest_difference(const std::array<double, N>& a, const std::array<double, N>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < N; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// The cases, one element each, as a parsed lattice.
void parse_cases(const std::vector<element_case>& cases, const std::string& folder, lat_struct& lat) {
  const fs::path dir = test_support::test_temp_dir() / folder;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "kinds.lat";
  {
    std::ofstream out(file);
    out << "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
           "parameter[taylor_order] = 8\n";
    std::string line;
    for (const element_case& c : cases) {
      out << c.name << ": " << c.definition << "\n";
      line += (line.empty() ? "" : ", ") + c.name;
    }
    out << "L: line = (" << line << ")\nuse, L\n";
  }
  bool err = true;
  kesp_parser(file.string(), lat, false, nullptr, "", &err);
  ASSERT_FALSE(err);
}

ele_struct* element_named(lat_struct& lat, const std::string& name) {
  branch_struct& b = lat.branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i)
    if (b.ele[i].name == name) return &b.ele[i];
  return nullptr;
}

// Each case alone, by the standard method and by `method`, at every
// amplitude and momentum.
void compare_with_standard(const std::vector<element_case>& cases, int method, const std::string& folder) {
  lat_struct lat;
  parse_cases(cases, folder, lat);
  kesp_com.spin_tracking_on = true;
  const lat_param_struct& param = *lat.branch[0].param;
  for (const element_case& c : cases) {
    ele_struct* e = element_named(lat, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    // All standard tracks first: the map is made once, for the first
    // Taylor track.
    std::vector<result> standard;
    for (double a : amplitudes)
      for (double pz : momenta) standard.push_back(track(*e, param, lat.param.particle, kesp_standard, a, pz));
    std::size_t k = 0;
    for (double a : amplitudes)
      for (double pz : momenta) {
        const result& s = standard[k++];
        const result t = track(*e, param, lat.param.particle, method, a, pz);
        const double d_orbit = largest_difference(s.vec, t.vec), d_spin = largest_difference(s.spin, t.spin);
        EXPECT_LT(d_orbit, c.orbit_tol) << c.name << " a " << a << " pz " << pz;
        EXPECT_LT(d_spin, c.spin_tol) << c.name << " a " << a << " pz " << pz;
      }
  }
  deallocate_lat_pointers(lat);
}

TEST(TaylorMapEveryKind, MapFollowsTheStandardMethodInOrbitAndSpin) {
  IN_FRESH_CHILD({ compare_with_standard(cases, taylor, "taylor_map_every_kind"); });
}

// The Taylor library's integrator puts the same faces on: a bend face of
// every fringe type that the standard method makes by its own models.
TEST(TaylorMapEveryKind, IntegratorHasTheStandardBendFaces) {
  const std::vector<element_case> faces = {
      {"B_BASIC", ARC "e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.01", 2e-14, 5e-7},
      {"B_HARD", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = hard_edge_only", 2e-14, 5e-7},
      {"B_SOFT", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = soft_edge_only", 2e-14, 5e-7},
      {"B_LIN", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = linear_edge", 2e-14, 5e-7},
      {"B_SADF", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, fringe_type = sad_full", 2e-14, 5e-7},
      {"B_NO_SPIN", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, spin_fringe_on = F", 2e-14, 5e-7},
      {"B_MIS", ARC "e1 = 0.05, fint = 0.5, hgap = 0.02, x_offset = 1e-3, y_pitch = 1e-4, roll = 0.01", 2e-14, 5e-7},
  };
  IN_FRESH_CHILD({ compare_with_standard(faces, symp_lie_vok, "integrator_bend_faces"); });
}

// A bend's k1 fringe (higher_order_fringe_type) at faces of the standard's
// own models: what it adds to the map's orbit is what it adds to the
// standard's, the bodies' own difference taken out.
TEST(TaylorMapEveryKind, MapHasTheStandardMultipoleFringeOfABend) {
  IN_FRESH_CHILD({
    const std::vector<element_case> pair = {
        {"B_HO", ARC "k1 = 0.02, e1 = 0.05, fint = 0.5, hgap = 0.02, higher_order_fringe_type = hard_edge_only", 0, 0},
        {"B_LO", ARC "k1 = 0.02, e1 = 0.05, fint = 0.5, hgap = 0.02", 0, 0},
    };
    lat_struct lat;
    parse_cases(pair, "bend_multipole_fringe", lat);
    kesp_com.spin_tracking_on = false;
    const lat_param_struct& param = *lat.branch[0].param;
    ele_struct* on = element_named(lat, "B_HO");
    ele_struct* off = element_named(lat, "B_LO");
    ASSERT_TRUE(on && off);
    const int species = lat.param.particle;
    for (double pz : momenta) {
      const result s_on = track(*on, param, species, kesp_standard, 3e-3, pz);
      const result s_off = track(*off, param, species, kesp_standard, 3e-3, pz);
      const result t_on = track(*on, param, species, taylor, 3e-3, pz);
      const result t_off = track(*off, param, species, taylor, 3e-3, pz);
      double fringe = 0, worst = 0;
      for (int i = 0; i < 6; ++i) {
        const double d_s = s_on.vec[i] - s_off.vec[i], d_t = t_on.vec[i] - t_off.vec[i];
        fringe = std::max(fringe, std::fabs(d_s));
        worst = std::max(worst, std::fabs(d_s - d_t));
      }
      // k1 x^3 / 12 at 3 mm: some 1e-11 m
      EXPECT_GT(fringe, 5e-12) << pz;
      EXPECT_LT(worst, 1e-14) << pz;
    }
    deallocate_lat_pointers(lat);
  });
}

// The spin's turn through the element, by the standard method.
double turn_of(const result& s) {
  const std::array<double, 3> a = {0.48, 0.6, 0.64};
  const double c = a[0] * s.spin[0] + a[1] * s.spin[1] + a[2] * s.spin[2];
  const double x = a[1] * s.spin[2] - a[2] * s.spin[1], y = a[2] * s.spin[0] - a[0] * s.spin[2],
               z = a[0] * s.spin[1] - a[1] * s.spin[0];
  return std::atan2(std::sqrt(x * x + y * y + z * z), c);
}

// The library's own faces (fringe_type = full). At a face of edge angle e
// the integrated field b y along the face's normal, turned by e from the
// body's axis, is b y cos e along the path, turned by (1 + a) times it, and
// b y sin e across it, turned by (1 + a gamma) times it: the exact face's
// frame turns (by e, then back) cancel. Bound: the standard spin integral's
// 1e-5 of the turn, 1e-8, runge_kutta's own distance from the standard, and
// the second order of runge_kutta's face (the standard's, bend_face_maps.hpp),
// which these faces lack: the fringe's b y y' / cos^2 e and tan e (y x' +
// x y') (1 + tan e), the wedge at the fringe's shift, g y^2 tan^2 e /
// (2 cos^2 e), and the order of the fringe and the wedge with the velocity
// each is crossed with, below g x y tan e; each times (1 + a gamma) g.
double face_second_order(double g, double a_gamma, double e, const std::array<double, 6>& v) {
  const double x = std::fabs(v[0]), xp = std::fabs(v[1]), y = std::fabs(v[2]), yp = std::fabs(v[3]);
  const double t = std::fabs(std::tan(e)), c2 = 1 / (std::cos(e) * std::cos(e));
  return (1 + a_gamma) * g * (y * yp * c2 + t * (1 + t) * (y * xp + x * yp) + g * (y * y * t * t * c2 / 2 + x * y * t));
}

TEST(TaylorMapEveryKind, LibraryFacesTurnTheSpinAsRungeKutta) {
#define EDGE "sbend, l = 1.46, angle = 0.205, fringe_type = full, "
  struct edges {
    double e1, e2;  // the sector faces
  };
  const std::vector<std::pair<element_case, edges>> faces = {
      {{"E1P", EDGE "e1 = 0.2", 0, 0}, {0.2, 0}},
      {{"E1M", EDGE "e1 = -0.2", 0, 0}, {-0.2, 0}},
      {{"E2P", EDGE "e2 = 0.2", 0, 0}, {0, 0.2}},
      {{"E2M", EDGE "e2 = -0.2", 0, 0}, {0, -0.2}},
      {{"E12", EDGE "e1 = -0.03, e2 = 0.05", 0, 0}, {-0.03, 0.05}},
      {{"FINT", EDGE "fint = 0.5, hgap = 0.02", 0, 0}, {0, 0}},
      {{"FINTE", EDGE "e1 = 0.2, e2 = -0.1, fint = 0.5, hgap = 0.02", 0, 0}, {0.2, -0.1}},
      {{"FINTX", EDGE "e1 = -0.1, e2 = 0.15, fint = 0.3, hgap = 0.01, fintx = 0.5, hgapx = 0.02", 0, 0}, {-0.1, 0.15}},
      {{"K1", EDGE "k1 = 0.05, e1 = 0.1, e2 = -0.2", 0, 0}, {0.1, -0.2}},
      {{"RB", "rbend, l = 1.46, angle = 0.205, e1 = 0.1025, e2 = 0.1625, fringe_type = full", 0, 0}, {0.205, 0.265}},
  };
#undef EDGE
  IN_FRESH_CHILD({
    std::vector<element_case> defs;
    for (const auto& f : faces) defs.push_back(f.first);
    lat_struct lat;
    parse_cases(defs, "library_faces_spin", lat);
    kesp_com.spin_tracking_on = true;
    const lat_param_struct& param = *lat.branch[0].param;
    const int species = lat.param.particle;
    const double b = 0.205 / 1.46;
    for (const auto& [c, ed] : faces) {
      ele_struct* e = element_named(lat, c.name);
      ASSERT_NE(e, nullptr) << c.name;
      for (double a : {3e-4, 3e-3})
        for (double pz : momenta) {
          const result s = track(*e, param, species, kesp_standard, a, pz);
          const result r = track(*e, param, species, runge_kutta, a, pz);
          const double a_gamma = sim_utils::anomalous_moment_of(species) * e->value[e_tot] * (1 + pz) /
                                 sim_utils::mass_of(species);
          const double second = face_second_order(b, a_gamma, ed.e1, start_of(a, pz)) +
                                face_second_order(b, a_gamma, ed.e2, s.vec);
          const double tol = 1e-5 * turn_of(s) + 1e-8 + largest_difference(s.spin, r.spin) + second;
          for (int method : {symp_lie_vok, taylor}) {
            const result v = track(*e, param, species, method, a, pz);
            EXPECT_LT(largest_difference(v.spin, r.spin), tol)
                << c.name << " method " << method << " a " << a << " pz " << pz;
          }
        }
    }
    deallocate_lat_pointers(lat);
  });
}

#undef ARC

}  // namespace
