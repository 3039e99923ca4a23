// An element of another kind than a wiggler or an em_field with a field map
// beside its own strengths (a quadrupole's k1, a bend's g, a solenoid's ks):
// its field is the map, whole, and every method it takes follows the map.
// The bodies of the kind's own strengths (the standard's, mad's,
// symp_lie_kesp's, the standard matrix of linear) cannot: they are no
// methods of it, and the read gives them up for runge_kutta, saying so.
// Before, those tracked k1 and the rest the map.
//
// Each map differs from its kind's strengths (the quadrupole's 2 T/m beside
// k1 0.3, i.e. 3.1 T/m; the bend's 0.25 T and 1 T/m beside g 0.02, i.e.
// 0.206 T), so a method that takes the kind's own field is seen far off.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/layouts/mad_like.hpp"

namespace {

using namespace kesp;

class FieldMapBesideKind : public single_elements::spinning_twins<FieldMapBesideKind> {
 public:
  static constexpr const char* lattice_text = R"(
! A Taylor field's steps are its planes: each twin _2 has twice as many.
QT: quadrupole, l = 0.5, k1 = 0.3, field_calc = fieldmap, taylor_field = {DZ = 0.125,
    PLANE(0) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}}
QT_2: quadrupole, l = 0.5, k1 = 0.3, field_calc = fieldmap, taylor_field = {DZ = 0.0625,
    PLANE(0) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(5) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(6) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(7) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}, PLANE(8) = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}}
QG: quadrupole, l = 0.5, k1 = 0.3, field_calc = fieldmap,
  grid_field = {geometry = xyz, field_type = magnetic, ele_anchor_pt = beginning, field_scale = 1,
    dr = (0.02, 0.02, 0.5), r0 = (-0.01, -0.01, 0),
    pt(0, 0, 0) = (-0.02, -0.02, 0), pt(1, 0, 0) = (-0.02, 0.02, 0), pt(0, 1, 0) = (0.02, -0.02, 0), pt(1, 1, 0) = (0.02, 0.02, 0),
    pt(0, 0, 1) = (-0.02, -0.02, 0), pt(1, 0, 1) = (-0.02, 0.02, 0), pt(0, 1, 1) = (0.02, -0.02, 0), pt(1, 1, 1) = (0.02, 0.02, 0)}
BT: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T,
    DZ = 0.25, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
BT_2: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T,
    DZ = 0.125, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(5) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(6) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(7) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(8) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
ST: solenoid, l = 0.5, ks = 0.1, field_calc = fieldmap, taylor_field = {DZ = 0.125,
    PLANE(0) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(1) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(2) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(3) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(4) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}}
ST_2: solenoid, l = 0.5, ks = 0.1, field_calc = fieldmap, taylor_field = {DZ = 0.0625,
    PLANE(0) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(1) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(2) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(3) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(4) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(5) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(6) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(7) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}, PLANE(8) = {{BX: 0 |}, {BY: 0 |}, {BZ: 0.5 |}}}
QG_2: QG
! The library's Taylor-field body is magnetic, over an odd number of planes, 5 at least.
TE: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap, taylor_field = {field_type = electric,
    DZ = 0.125, PLANE(0) = {{BX: 1e5 |}, {BY: 0 |}, {BZ: 0 |}}, PLANE(1) = {{BX: 1e5 |}, {BY: 0 |}, {BZ: 0 |}}, PLANE(2) = {{BX: 1e5 |}, {BY: 0 |}, {BZ: 0 |}}, PLANE(3) = {{BX: 1e5 |}, {BY: 0 |}, {BZ: 0 |}}, PLANE(4) = {{BX: 1e5 |}, {BY: 0 |}, {BZ: 0 |}}}
T3: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap, taylor_field = {DZ = 0.25,
    PLANE(0) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(1) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(2) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}}
! Cylindrical maps for the library's canonical form: a uniform B_x, an m = 1 map of two waves, and an
! m = 0 map of two waves (B_z, with the radial field its change along s brings).
CU: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap,
    cylindrical_map = {m = 1, harmonic = 0, dz = 0.5, b_coef_re = (0.2, 0)}
CW: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap,
    cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, b_coef_re = (0.2, 0.1)}
CS: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap,
    cylindrical_map = {m = 0, harmonic = 0, dz = 0.25, b_coef_im = (0.5, 0.2)}
CU_2: CU
CW_2: CW
CS_2: CS
L: line = (QT, QT_2, QG, QG_2, BT, BT_2, ST, ST_2, TE, T3, CU, CU_2, CW, CW_2, CS, CS_2)
use, L
)";
  static constexpr const char* folder = "field_map_beside_kind";
};

constexpr std::array<const char*, 4> names = {"QT", "QG", "BT", "ST"};
constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

// The methods of the kind's own strengths are none of the element's, and
// the read gave its own up for runge_kutta and the tracking matrix.
TEST_F(FieldMapBesideKind, TheKindsOwnBodiesAreNoMethodsOfIt) {
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    EXPECT_EQ(e.tracking_method, runge_kutta);
    EXPECT_EQ(e.mat6_calc_method, tracking);
    for (const int m : {kesp_standard, mad, symp_lie_kesp}) {
      EXPECT_FALSE(valid_tracking_method(e, species(), m)) << m;
      EXPECT_FALSE(valid_mat6_calc_method(e, species(), m)) << m;
    }
    for (const int m : {runge_kutta, time_runge_kutta}) EXPECT_TRUE(valid_tracking_method(e, species(), m)) << m;
    EXPECT_TRUE(tracking_misfit(e, species()).empty());
    EXPECT_TRUE(matrix_misfit(e, species()).empty());
    // The standard body's own strengths are far from the map's field.
    const std::array<double, 6> v = {3e-3, 3e-4, 2e-3, -1.5e-4, 0, 1e-3};
    const coord_struct fine = track_refined(e, v, spin0);
    const coord_struct own = track(e, kesp_standard, v, spin0);
    EXPECT_GT(std::hypot(own.vec[0] - fine.vec[0], own.vec[2] - fine.vec[2]), 1e-5);
  }
}

TEST_F(FieldMapBesideKind, EveryMethodTracksTheMapAsRefinedRungeKutta) {
  for (const char* name : names) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    for (const int orientation : {1, -1}) {
      e.orientation = half.orientation = orientation;
      for (const double a : {3e-4, 3e-3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
        const std::array<double, 9> want = state_of(track_refined(e, v, spin0));
        const std::array<double, 9> rk = state_of(track(e, runge_kutta, v, spin0));
        for (const int m : {runge_kutta, time_runge_kutta, boris, symp_lie_vok, taylor, symp_map}) {
          if (!valid_tracking_method(e, species(), m)) continue;
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " at " +
                       std::to_string(a) + " by method " + std::to_string(m));
          kill_ele_maps(e);
          kill_ele_maps(half);
          const coord_struct end = track(e, m, v, spin0);
          ASSERT_EQ(end.state, alive);
          const std::array<double, 9> got = state_of(end);
          std::array<double, 9> bound{};
          if (m == runge_kutta || m == time_runge_kutta) {
            bound = adaptive_error_bound(e, m, v, spin0, std::nullopt, got, want);
          } else {
            // The maps take symp_lie_vok's steps; their order drops nothing
            // of a field linear in x and y but the kinematics' high orders.
            const int stepped = (m == taylor || m == symp_map) ? symp_lie_vok : m;
            const std::array<double, 9> at_h = m == stepped ? got : state_of(track(e, stepped, v, spin0));
            bound = step_error::richardson_bound(at_h, state_of(track(half, stepped, v, spin0)));
            if (stepped != m)
              for (std::size_t i = 0; i < 9; ++i) bound[i] += 2 * std::abs(got[i] - at_h[i]);
          }
          for (std::size_t i = 0; i < 9; ++i) {
            if (i >= 6) bound[i] += 2 * std::abs(rk[i] - want[i]);
            EXPECT_NEAR(got[i], want[i], bound[i] + (i < 6 ? 1e-14 : 1e-12)) << i;
          }
        }
      }
      e.orientation = half.orientation = 1;
      kill_ele_maps(e);
      kill_ele_maps(half);
    }
  }
}

// The library cannot build an electric Taylor field, nor one of 3 planes:
// its methods are none of the element's, refused at the read. Before, the
// run stopped at the first track ("FIELD TYPE MUST BE MAGNETIC FOR A
// TAYLOR_FIELD IF USED WITH VOK.").
TEST_F(FieldMapBesideKind, TheLibraryTakesNoTaylorFieldItCannotBuild) {
  for (const char* name : {"TE", "T3"}) {
    ele_struct& e = ele(name);
    for (const int m : {symp_lie_vok, taylor, symp_map}) {
      EXPECT_FALSE(valid_tracking_method(e, species(), m)) << name << " " << m;
      EXPECT_FALSE(valid_mat6_calc_method(e, species(), m)) << name << " " << m;
    }
    EXPECT_TRUE(valid_tracking_method(e, species(), runge_kutta)) << name;
    const int own = e.tracking_method;
    e.tracking_method = symp_lie_vok;
    EXPECT_EQ(tracking_misfit(e, species()), std::string(name) == "TE"
                                                 ? "ITS ELECTRIC TAYLOR_FIELD"
                                                 : "ITS TAYLOR_FIELD'S PLANES (IT TAKES AN ODD NUMBER, AT LEAST 5)");
    e.tracking_method = own;
  }
  for (const int m : {symp_lie_vok, taylor, symp_map}) EXPECT_TRUE(valid_tracking_method(ele("QT"), species(), m));
}

// The library's cylindrical map in its canonical form (the module switch
// xprime_tovin off) as in its slope form, against refined runge_kutta,
// within its step error (Richardson's, from the twin at half the steps),
// forward and reversed. Met backwards, it turned the potential's transverse
// part with the field's (2.4e-3 m in y, 9.7e-3 in py); and kesp's momenta
// outside the map are mechanical, which its faces took for canonical
// without the transverse potential: 8.3e-6 m in x through the m = 0 map.
TEST_F(FieldMapBesideKind, TheLibrarysCanonicalCylindricalMapMeetsRungeKutta) {
  struct slope_form {
    bool saved = vok::mad_like::xprime_tovin;
    ~slope_form() { vok::mad_like::xprime_tovin = saved; }
  } restore;
  for (const char* name : {"CU", "CW", "CS"}) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    for (const int orientation : {1, -1}) {
      e.orientation = half.orientation = orientation;
      for (const double a : {3e-4, 1e-3}) {
        const std::array<double, 6> v = {a, a / 5, -a / 2, a / 10, 0, 1e-3};
        const std::array<double, 9> want = state_of(track_refined(e, v, spin0));
        for (const bool slopes : {true, false}) {
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " at " +
                       std::to_string(a) + (slopes ? " in slopes" : " canonical"));
          vok::mad_like::xprime_tovin = slopes;
          kill_ele_maps(e);
          kill_ele_maps(half);
          const std::array<double, 9> got = state_of(track(e, symp_lie_vok, v, spin0));
          const std::array<double, 9> bound =
              step_error::richardson_bound(got, state_of(track(half, symp_lie_vok, v, spin0)));
          for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], bound[i] + 1e-12) << i;
        }
      }
      e.orientation = half.orientation = 1;
      kill_ele_maps(e);
      kill_ele_maps(half);
    }
  }
}

// linear takes the tracking matrix of the map about the zero orbit: off the
// refined track by the map's second order alone, a tenth of the amplitude a
// hundredth of it (the kind's k1 matrix is off linearly, a tenth of it).
TEST_F(FieldMapBesideKind, LinearTakesTheMatrixOfTheMap) {
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    double miss[2] = {};
    for (int k = 0; k < 2; ++k) {
      const double a = k == 0 ? 3e-3 : 3e-4;
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, a / 3};
      kill_ele_maps(e);
      const std::array<double, 9> got = state_of(track_by(e, linear, v, spin0));
      const std::array<double, 9> want = state_of(track_refined(e, v, spin0));
      for (std::size_t i = 0; i < 4; ++i) miss[k] = std::max(miss[k], std::abs(got[i] - want[i]));
    }
    EXPECT_LT(miss[1], miss[0] / 50);
    EXPECT_LT(miss[0], 1e-6);
    kill_ele_maps(e);
  }
}

// The read says so: the element that gives its method up, and a field-map
// wiggler's multipoles that scale_multipoles = T scales to nil without
// l_pole (its twin of scale_multipoles = F takes them as given), each with
// its name, file and line.
// A lattice's text after the fixture's header, written to file and read.
bool read_after_header(const std::string& text, const std::filesystem::path& file, lat_struct& lat) {
  std::ofstream(file) << single_elements::lattice_header << text;
  bool err = true, from_digested = true;
  kesp_parser(file.string(), lat, false, &from_digested, "", &err);
  return !err;
}

// The file's line where the text after the header begins.
int first_line_after_header() {
  const char* h = single_elements::lattice_header;
  return 1 + static_cast<int>(std::count(h, h + std::char_traits<char>::length(h), '\n'));
}

class FieldMapBesideKindRead : public test_support::MessageCapture {};

TEST_F(FieldMapBesideKindRead, TheReadNamesWhatGivesWayAndWhatActsAsNil) {
  std::string planes;
  for (int i = 0; i < 5; ++i)
    planes += std::string(i ? ", " : "") + "PLANE(" + std::to_string(i) + ") = {{BX: 2 | 2}, {BY: 2 | 1}, {BZ: 0 |}}";
  const std::string text = std::string("Q: quadrupole, l = 0.5, k1 = 0.3, field_calc = fieldmap, ") +
                           "taylor_field = {DZ = 0.125, " + planes +
                           "}\n"
                           "W: wiggler, l = 1, field_calc = fieldmap, b1 = 0.05,\n"
                           "  cartesian_map = {field_type = magnetic, term = {0.5, 0, 25.132741228718345, "
                           "25.132741228718345, 0, 0, 0, y}}\n"
                           "WF: W, scale_multipoles = F\n"
                           "QR: quadrupole, l = 0.5, k1 = 0.3, tracking_method = runge_kutta, field_calc = fieldmap,\n"
                           "  taylor_field = {DZ = 0.125, " +
                           planes +
                           "}\n"
                           // The kind's own method given before the map and after it: read alike.
                           "QB: quadrupole, l = 0.5, k1 = 0.3, tracking_method = kesp_standard, field_calc = fieldmap,\n"
                           "  mat6_calc_method = kesp_standard, taylor_field = {DZ = 0.125, " +
                           planes +
                           "}\n"
                           "QA: quadrupole, l = 0.5, k1 = 0.3, field_calc = fieldmap, taylor_field = {DZ = 0.125, " +
                           planes +
                           "},\n  tracking_method = kesp_standard, mat6_calc_method = kesp_standard\n"
                           "L: line = (Q, W, WF, QR, QB, QA)\nuse, L\n";
  const std::filesystem::path file = test_support::temp_path("beside_kind_read.lat");
  lat_struct lat;
  EXPECT_TRUE(read_after_header(text, file, lat)) << captured();
  const std::vector<std::string> got = lines();
  const auto line_of = [&](const std::string& piece) {
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i].find(piece) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const auto said_with_place = [&](const std::string& piece, int line) {
    const int i = line_of(piece);
    ASSERT_GE(i, 0) << piece << "\n" << captured();
    std::string after;
    for (std::size_t k = static_cast<std::size_t>(i); k < std::min(got.size(), static_cast<std::size_t>(i) + 6); ++k)
      after += got[k] + "\n";
    EXPECT_NE(after.find("ELEMENT DEFINED IN FILE: " + file.string()), std::string::npos) << after;
    EXPECT_NE(after.find("AT LINE: " + std::to_string(line)), std::string::npos) << after;
  };
  // The header's lines come first: Q is on the next, W two further down.
  const int q_line = first_line_after_header();
  said_with_place("THE FIELD MAP IS THE WHOLE FIELD OF: Q", q_line);
  EXPECT_GE(line_of("TRACKING_METHOD = KESP_STANDARD TAKES ITS KIND'S OWN STRENGTHS INSTEAD"), 0);
  // QR's own method takes its map: nothing to say.
  EXPECT_LT(line_of("THE FIELD MAP IS THE WHOLE FIELD OF: QR"), 0);
  said_with_place("HAS MULTIPOLES SCALED BY ITS REFERENCE STRENGTH (SCALE_MULTIPOLES = T), WHICH IS NIL WITHOUT L_POLE",
                  q_line + 2);
  for (const char* name : {"QB", "QA"}) {
    EXPECT_GE(line_of(std::string("THE FIELD MAP IS THE WHOLE FIELD OF: ") + name), 0) << name << "\n" << captured();
    const ele_struct* q = nullptr;
    branch_struct& b = lat.branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name) q = &b.ele[i];
    ASSERT_NE(q, nullptr) << name;
    EXPECT_EQ(q->tracking_method, runge_kutta) << name;
    EXPECT_EQ(q->mat6_calc_method, tracking) << name;
  }
  int nil_said = 0;
  for (const std::string& l : got) nil_said += l.find("HAS MULTIPOLES SCALED BY ITS REFERENCE STRENGTH") != std::string::npos;
  EXPECT_EQ(nil_said, 1) << captured();
  deallocate_lat_pointers(lat);
}

}  // namespace

namespace {

// An element tracked by linear whose matrix is made by tracking it (an AC
// kicker's default) would take its matrix from linear itself, the unit
// matrix: the read says so, with the element's name, file and line; a
// matrix made by the standard method is not mentioned.
class LinearThroughItsOwnMatrixRead : public test_support::MessageCapture {};

TEST_F(LinearThroughItsOwnMatrixRead, TheReadNamesTheElement) {
  const std::string text =
      "AK: ac_kicker, l = 0.3, hkick = 1e-3, frequencies = {(1e8, 1, 0.125)}, tracking_method = linear\n"
      "QL: quadrupole, l = 0.3, k1 = 0.5, tracking_method = linear\n"
      "L: line = (AK, QL)\nuse, L\n";
  const std::filesystem::path file = test_support::temp_path("linear_own_matrix.lat");
  lat_struct lat;
  EXPECT_TRUE(read_after_header(text, file, lat)) << captured();
  const std::vector<std::string> got = lines();
  const int ak_line = first_line_after_header();
  int said = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].find("THE MATRIX OF: QL"), std::string::npos) << got[i];
    if (got[i].find("TRACKING_METHOD = LINEAR TRACKS THROUGH THE MATRIX OF: AK") == std::string::npos) continue;
    ++said;
    std::string after;
    for (std::size_t k = i; k < std::min(got.size(), i + 6); ++k) after += got[k] + "\n";
    EXPECT_NE(after.find("ELEMENT DEFINED IN FILE: " + file.string()), std::string::npos) << after;
    EXPECT_NE(after.find("AT LINE: " + std::to_string(ak_line)), std::string::npos) << after;
  }
  EXPECT_EQ(said, 1) << captured();
  deallocate_lat_pointers(lat);
}

}  // namespace
