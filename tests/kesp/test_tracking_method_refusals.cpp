// What the lattice reader takes is tracked: an element whose own tracking
// method cannot track its kind, fields, particle or spin is refused when the
// lattice is read, the message naming the element, its kind and the method;
// and what it takes runs (a grid wiggler's defaults, a cavity tracked by its
// matrix).

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kesp;

constexpr const char* muon_header = R"(
parameter[particle] = antimuon
parameter[p0c] = 3094349662.748
parameter[geometry] = open
)";

// A uniform vertical field as a grid of eight points.
constexpr const char* uniform_grid =
    "grid_field = {geometry = xyz, field_type = magnetic, ele_anchor_pt = beginning, field_scale = 1,"
    " dr = (0.02, 0.02, 1), r0 = (-0.01, -0.01, 0),"
    " pt(0, 0, 0) = (0, 0.01, 0), pt(1, 0, 0) = (0, 0.01, 0), pt(0, 1, 0) = (0, 0.01, 0), pt(1, 1, 0) = (0, 0.01, 0),"
    " pt(0, 0, 1) = (0, 0.01, 0), pt(1, 0, 1) = (0, 0.01, 0), pt(0, 1, 1) = (0, 0.01, 0), pt(1, 1, 1) = (0, 0.01, 0)}";

// A weak magnetic Cartesian map of one term.
constexpr const char* weak_cartesian = "cartesian_map = {field_type = magnetic, term = {1e-4, 0, 1, 1, 0, 0, 0, Y}}";
// A weak uniform transverse field as a static cylindrical map.
constexpr const char* weak_cylindrical = "cylindrical_map = {m = 1, harmonic = 0, dz = 0.5, b_coef_re = (1e-4, 0)}";

// A weak uniform vertical field as five Taylor planes over 1 m.
constexpr const char* weak_planes =
    "DZ = 0.25, PLANE(0) = {{BX: 0 |}, {BY: 1e-4 |}, {BZ: 0 |}}, PLANE(1) = {{BX: 0 |}, {BY: 1e-4 |}, {BZ: 0 |}}, "
    "PLANE(2) = {{BX: 0 |}, {BY: 1e-4 |}, {BZ: 0 |}}, PLANE(3) = {{BX: 0 |}, {BY: 1e-4 |}, {BZ: 0 |}}, PLANE(4) = {{BX: 0 |}, {BY: 1e-4 |}, {BZ: 0 |}}";

// Messages go to standard output, where the test reads them.
class TrackingMethodAtRead : public testing::Test {
 protected:
  void SetUp() override {
    saved_com_ = kesp_com;
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
  }
  void TearDown() override {
    deallocate_lat_pointers(lat);
    kesp_com = saved_com_;
    sim_utils::global_com.stop_on_error = saved_stop_;
  }
  // Parses header + elements + a line of `line`; true without error.
  bool parse(const std::string& elements, const std::string& line, const std::string& name,
             bool* from_digested_out = nullptr, bool fresh = true) {
    const std::string file = test_support::temp_path(name + ".lat");
    std::string digested;
    form_digested_kesp_file_name(file, digested);
    // Written again, the file would have a new time, and its digested file
    // would be out of date whenever a second passed in between.
    if (fresh) {
      std::ofstream(file) << muon_header << elements << "\nL: line = (" << line << ")\nuse, L\n";
      std::filesystem::remove(digested);
    }
    deallocate_lat_pointers(lat);
    lat = lat_struct{};
    bool err = true, from_digested = false;
    kesp_parser(file, lat, true, &from_digested, "", &err);
    if (from_digested_out) *from_digested_out = from_digested;
    return !err;
  }
  ele_struct& named(const std::string& name) {
    branch_struct& b = lat.branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name) return b.ele[i];
    ADD_FAILURE() << name;
    return lat.branch[0].ele[0];
  }
  lat_struct lat;

 private:
  kesp_common_struct saved_com_;
  bool saved_stop_ = true;
};

struct refusal {
  const char* what;
  std::string element;  // the definition of E
  bool spin;
  const char* kind;
  const char* method;
  const char* why;  // "" where the parser refuses the method as it reads it
};

TEST_F(TrackingMethodAtRead, AnElementItsMethodCannotTrackIsRefusedNamingElementKindAndMethod) {
  const std::string grid = uniform_grid, cartesian = weak_cartesian;
  const std::array<refusal, 37> cases = {{
      {"grid field by symp_lie_vok", "E: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, " + grid,
       false, "EM_Field", "SYMP_LIE_VOK", "ITS GRID_FIELD"},
      {"grid field by taylor", "E: em_field, l = 1, field_calc = fieldmap, tracking_method = taylor, " + grid,
       false, "EM_Field", "TAYLOR", "ITS GRID_FIELD"},
      {"grid field by symp_map", "E: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_map, " + grid,
       false, "EM_Field", "SYMP_MAP", "ITS GRID_FIELD"},
      {"grid wiggler by symp_lie_kesp", "E: wiggler, l = 1, tracking_method = symp_lie_kesp, " + grid, false,
       "Wiggler", "SYMP_LIE_KESP", "ITS FIELD MAP (IT TAKES ONE MAGNETIC CARTESIAN_MAP)"},
      {"grid wiggler by linear", "E: wiggler, l = 1, tracking_method = linear, " + grid, false, "Wiggler",
       "LINEAR", "ITS FIELD MAP (NO MATRIX IS MADE OF IT)"},
      {"bend_sol_quad, spin on", "E: bend_sol_quad, l = 1, g = 0.01, ks = 0.1", true, "Bend_Sol_Quad",
       "SYMP_LIE_KESP", "THE SPIN (SPIN TRACKING IS ON)"},
      {"hybrid", "E: hybrid, l = 1", false, "Hybrid", "KESP_STANDARD", "THIS KIND"},
      {"hybrid by taylor", "E: hybrid, l = 1, tracking_method = taylor", false, "Hybrid", "TAYLOR",
       "A HYBRID WITHOUT ITS MAP"},
      {"hybrid by a matrix made anew", "E: hybrid, l = 1, tracking_method = linear, mat6_calc_method = taylor", false,
       "Hybrid", "LINEAR", "A HYBRID WITHOUT ITS MAP"},
      {"mirror among muons", "E: mirror", false, "Mirror", "KESP_STANDARD", "A ANTIMUON"},
      // The standard body of a sample tracks photons alone: before, a muon
      // stopped the run ("KESP_STANDARD TRACKING_METHOD NOT IMPLMENTED").
      {"sample among muons", "E: sample, l = 0.5", false, "Sample", "KESP_STANDARD", "A ANTIMUON"},
      {"crystal among muons", "E: crystal, b_param = -1, crystal_type = 'Si(111)'", false, "Crystal",
       "KESP_STANDARD", "A ANTIMUON"},
      {"separator with a magnetic multipole by taylor",
       "E: elseparator, l = 1, tracking_method = taylor, hkick = 1e-4, b1 = 0.01", false, "ELseparator", "TAYLOR",
       "ITS MAGNETIC MULTIPOLES"},
      // A hybrid holds no spin map: before, its first track stopped the run
      // ("NO SPIN TAYLOR MAP", or the standard spin asking for its field).
      {"hybrid by taylor, spin on", "E: hybrid, l = 1, tracking_method = taylor, {1: 1 | 1}", true, "Hybrid",
       "TAYLOR", ""},
      {"hybrid by linear, spin on",
       "E: hybrid, l = 1, tracking_method = linear, mat6_calc_method = taylor, {1: 1 | 1}", true, "Hybrid", "LINEAR",
       ""},
      {"match by taylor, spin on", "E: match, l = 1, beta_a0 = 2, beta_b0 = 2, beta_a1 = 2, beta_b1 = 2, tracking_method = taylor", true,
       "Match", "TAYLOR", ""},
      // mad's bend with g_err is a bend at another momentum: there is none
      {"straight bend with g_err by mad", "E: sbend, l = 1, tracking_method = mad, g_err = 1e-3", false, "Sbend",
       "MAD", "ITS G_ERR (THE BEND OR ITS FIELD IS STRAIGHT)"},
      {"bend whose g_err cancels its field, by mad", "E: sbend, l = 1, angle = 0.1, g_err = -0.1, tracking_method = mad",
       false, "Sbend", "MAD", ""},
      // The library builds an em_field from its one field map, and from
      // nothing else: before, these lost the particle at its first track.
      {"em_field without a field map by symp_lie_vok", "E: em_field, l = 1, tracking_method = symp_lie_vok", false,
       "EM_Field", "SYMP_LIE_VOK", "THIS KIND WITHOUT A FIELD MAP"},
      {"em_field without a field map by taylor", "E: em_field, l = 1, tracking_method = taylor", false, "EM_Field",
       "TAYLOR", "THIS KIND WITHOUT A FIELD MAP"},
      {"em_field without a field map by symp_map", "E: em_field, l = 1, tracking_method = symp_map", false,
       "EM_Field", "SYMP_MAP", "THIS KIND WITHOUT A FIELD MAP"},
      {"em_field of field_calc fieldmap without a map by taylor",
       "E: em_field, l = 1, field_calc = fieldmap, tracking_method = taylor", false, "EM_Field", "TAYLOR",
       "NO FIELD MAP"},
      {"em_field with two maps by symp_lie_vok",
       "E: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, " + cartesian + ", " + cartesian,
       false, "EM_Field", "SYMP_LIE_VOK", "ITS FIELD MAPS (IT TAKES ONE)"},
      {"separator with a magnetic multipole by symp_lie_vok",
       "E: elseparator, l = 1, hkick = 1e-4, b1 = 0.01, tracking_method = symp_lie_vok", false, "ELseparator",
       "SYMP_LIE_VOK", ""},
      // A wiggler's multipoles and steering act beside its poles' field:
      // the library's body of a cylindrical map has none (a Cartesian map's
      // and the planar model's take them).
      {"cylindrical map wiggler with b1 and b2 by taylor",
       "E: wiggler, l = 1, field_calc = fieldmap, tracking_method = taylor, scale_multipoles = F, b1 = 1e-3, "
       "b2 = 1e-2, " + std::string(weak_cylindrical),
       false, "Wiggler", "TAYLOR", "ITS MAGNETIC MULTIPOLES OR KICKS IN A WIGGLER"},
      {"cylindrical map wiggler with a3 by symp_lie_vok",
       "E: wiggler, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, scale_multipoles = F, a3 = 1e-1, " +
           std::string(weak_cylindrical),
       false, "Wiggler", "SYMP_LIE_VOK", "ITS MAGNETIC MULTIPOLES OR KICKS IN A WIGGLER"},
      {"cylindrical map undulator with hkick by symp_lie_vok",
       "E: undulator, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, hkick = 1e-4, " +
           std::string(weak_cylindrical),
       false, "Undulator", "SYMP_LIE_VOK", "ITS MAGNETIC MULTIPOLES OR KICKS IN A WIGGLER"},
      {"cylindrical map wiggler with b1, the method read last, by taylor",
       "E: wiggler, l = 1, field_calc = fieldmap, scale_multipoles = F, b1 = 1e-3, " +
           std::string(weak_cylindrical) + ", tracking_method = taylor",
       false, "Wiggler", "TAYLOR", ""},
      // The library's Cartesian and cylindrical bodies are straight, its
      // Taylor field lies over the element whole, straight in a bend's middle:
      // the field routine meets a bend's map in the bend's curved frame, lays
      // a straight one in its anchor's and the planes from the anchor.
      {"bend with a Cartesian map by symp_lie_vok",
       "E: sbend, l = 1, angle = 0.01, field_calc = fieldmap, tracking_method = symp_lie_vok, " + cartesian, false,
       "Sbend", "SYMP_LIE_VOK", "ITS CARTESIAN_MAP OR CYLINDRICAL_MAP IN A BEND (THE LIBRARY'S MAP BODY IS STRAIGHT)"},
      {"rbend with a cylindrical map by taylor",
       "E: rbend, l = 1, angle = 0.01, field_calc = fieldmap, tracking_method = taylor, " +
           std::string(weak_cylindrical),
       false, "Sbend", "TAYLOR", "ITS CARTESIAN_MAP OR CYLINDRICAL_MAP IN A BEND (THE LIBRARY'S MAP BODY IS STRAIGHT)"},
      {"bend with a Taylor field in its straight frame by symp_map",
       "E: sbend, l = 1, angle = 0.01, field_calc = fieldmap, tracking_method = symp_map, taylor_field = {" +
           std::string(weak_planes) + "}",
       false, "Sbend", "SYMP_MAP", "ITS TAYLOR_FIELD IN A STRAIGHT FRAME OF A BEND"},
      {"Taylor field whose planes start past the entrance by symp_lie_vok",
       "E: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, taylor_field = {r0 = (0, 0, 0.1), " +
           std::string(weak_planes) + "}",
       false, "EM_Field", "SYMP_LIE_VOK", "ITS TAYLOR_FIELD'S PLANES (THEY MUST RUN FROM THE ELEMENT'S ENTRANCE TO ITS EXIT)"},
      {"Taylor field short of the element by taylor",
       "E: quadrupole, l = 1.2, field_calc = fieldmap, tracking_method = taylor, taylor_field = {" +
           std::string(weak_planes) + "}",
       false, "Quadrupole", "TAYLOR", "ITS TAYLOR_FIELD'S PLANES (THEY MUST RUN FROM THE ELEMENT'S ENTRANCE TO ITS EXIT)"},
      {"Taylor field about the middle, offset, by symp_lie_vok",
       "E: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, taylor_field = {"
       "ele_anchor_pt = center, r0 = (0, 0, -0.4), " + std::string(weak_planes) + "}",
       false, "EM_Field", "SYMP_LIE_VOK", "ITS TAYLOR_FIELD'S PLANES (THEY MUST RUN FROM THE ELEMENT'S ENTRANCE TO ITS EXIT)"},
      {"cylindrical map wiggler with vkick, the method read last, by taylor",
       "E: wiggler, l = 1, field_calc = fieldmap, vkick = 1e-4, " + std::string(weak_cylindrical) +
           ", tracking_method = taylor",
       false, "Wiggler", "TAYLOR", ""},
      // The library's electric bend is its sector body: one it lays on its
      // chord or as a true rbend was the sector body with the chord's faces,
      // another magnet.
      {"bend on its chord with an electric multipole by symp_lie_vok",
       "E: sbend, l = 1.46, angle = 0.205, k1 = 0.3, vok_field_geometry = straight, b1_elec = 1e5, "
       "tracking_method = symp_lie_vok",
       false, "Sbend", "SYMP_LIE_VOK", "ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND"},
      {"true rbend with an electric multipole by taylor",
       "E: rbend, l = 1.46, angle = 0.205, fringe_type = full, vok_field_geometry = true_rbend, a0_elec = 1e3, "
       "tracking_method = taylor",
       false, "Sbend", "TAYLOR", "ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND"},
  }};
  int n = 0;
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    kesp_com.spin_tracking_on = c.spin;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse("D: drift, l = 1\n" + c.element, "D, E, D", "refused_" + std::to_string(++n)));
    const std::string out = testing::internal::GetCapturedStdout();
    // Refused by the parser as the method is read, or by the check of the
    // element read whole, which says why.
    EXPECT_NE(out.find(std::string("WHICH IS A: ") + c.kind + "\n"), std::string::npos) << out;
    if (c.why[0] == 0) {
      EXPECT_NE(out.find(std::string("NOT A VALID TRACKING_METHOD: ") + c.method + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("FOR: E\n"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("    ELEMENT: E  (2)\n"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("    CANNOT BE TRACKED BY TRACKING_METHOD = ") + c.method + ": " + c.why + "\n"),
                std::string::npos)
          << out;
    }
  }
  // The library's planar model and a Cartesian map take a wiggler's
  // multipoles and steering, in either order of the attributes: before,
  // these were refused.
  kesp_com.spin_tracking_on = false;
  EXPECT_TRUE(parse("CT: wiggler, l = 1, field_calc = fieldmap, tracking_method = taylor, scale_multipoles = F, "
                    "b1 = 1e-3, b2 = 1e-2, " + std::string(weak_cartesian) + "\n"
                    "CV: wiggler, l = 1, field_calc = fieldmap, scale_multipoles = F, a3 = 1e-1, " +
                    std::string(weak_cartesian) + ", tracking_method = symp_lie_vok\n"
                    "CU: undulator, l = 1, field_calc = fieldmap, hkick = 1e-4, vkick = 1e-4, " +
                    std::string(weak_cartesian) + ", tracking_method = symp_map\n"
                    // Planes from the entrance to the exit, laid from the middle.
                    "TM: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, taylor_field = {"
                    "ele_anchor_pt = center, r0 = (0, 0, -0.5), " + std::string(weak_planes) + "}",
                    "CT, CV, CU, TM", "cartesian_taken"));
  EXPECT_TRUE(parse("WT: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "b1 = 1e-3, b2 = 1e-2, tracking_method = taylor\n"
                    "WV: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "tracking_method = symp_lie_vok, a3 = 1e-1\n"
                    "UM: undulator, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "b1 = 1e-3, tracking_method = symp_map\n"
                    "WK: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "hkick = 1e-4, vkick = 1e-4, tracking_method = taylor",
                    "WT, WV, UM, WK", "planar_taken"));
  // A sector bend takes its electric field, a bend on its chord its magnetic
  EXPECT_TRUE(parse("SE: sbend, l = 1.46, angle = 0.205, k1 = 0.3, b1_elec = 1e5, tracking_method = symp_lie_vok\n"
                    "CM: sbend, l = 1.46, angle = 0.205, k1 = 0.3, vok_field_geometry = straight, tracking_method = taylor",
                    "SE, CM", "electric_sector_taken"));
}

// A spin by the Taylor library needs an element the library builds: a kind
// it has no body of is refused as the method is read (the file and line
// named), one it builds from a field map alone, or a field it cannot take,
// when the element is read whole. Before, the run stopped at the first
// track ("BEAMBEAM ELEMENT NOT YET IMPLEMENTED!"), or a helical wiggler was
// built empty.
TEST_F(TrackingMethodAtRead, ASpinTheTaylorLibraryCannotTrackIsRefusedAtRead) {
  const struct {
    const char* what;
    std::string element;
    std::string line;
    const char* kind;
    const char* method;  // the message's method and its reason
    const char* why;     // "" where the parser refuses the spin method as it reads it
  } cases[] = {
      {"beambeam", "E: beambeam, charge = 1, sig_x = 1e-3, sig_y = 1e-3, spin_tracking_method = symp_lie_vok",
       "D, E, D", "BeamBeam", "SPIN_TRACKING_METHOD: Symp_Lie_VOK", ""},
      {"helical wiggler", "E: wiggler, l = 1, field_calc = helical_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                          "spin_tracking_method = symp_lie_vok",
       "D, E, D", "Wiggler", "SPIN_TRACKING_METHOD: Symp_Lie_VOK", ""},
      {"em_field without a field map", "E: em_field, l = 1, tracking_method = runge_kutta, spin_tracking_method = symp_lie_vok",
       "D, E, D", "EM_Field", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "THIS KIND WITHOUT A FIELD MAP"},
      {"e_gun without a field map", "E: e_gun, l = 0.5, voltage = 1e5, spin_tracking_method = symp_lie_vok", "E, D",
       "E_Gun", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "THIS KIND WITHOUT A FIELD MAP"},
      {"bend_sol_quad without a field map", "E: bend_sol_quad, l = 1, g = 0.01, ks = 0.1, spin_tracking_method = symp_lie_vok",
       "D, E, D", "Bend_Sol_Quad", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "THIS KIND WITHOUT A FIELD MAP"},
      {"separator with a magnetic multipole",
       "E: elseparator, l = 1, hkick = 1e-4, b1 = 0.01, spin_tracking_method = symp_lie_vok", "D, E, D",
       "ELseparator", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "ITS MAGNETIC MULTIPOLES"},
      // The library takes an electric field per length, mad's separator its kick.
      {"electric multipole of no length by symp_lie_vok", "E: quadrupole, b1_elec = 1e5, tracking_method = symp_lie_vok",
       "D, E, D", "Quadrupole", "TRACKING_METHOD = SYMP_LIE_VOK", "ITS ELECTRIC FIELD AT ZERO LENGTH"},
      {"electric multipole of no length, spin", "E: quadrupole, b1_elec = 1e5, spin_tracking_method = symp_lie_vok",
       "D, E, D", "Quadrupole", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "ITS ELECTRIC FIELD AT ZERO LENGTH"},
      {"separator of no length by mad", "E: elseparator, hkick = 1e-4, tracking_method = mad", "D, E, D", "ELseparator",
       "TRACKING_METHOD = MAD", "ITS KICK AT ZERO LENGTH"},
      // The library has no multipoles pitched inside its solenoid: before, it
      // said so and tracked them unpitched.
      {"sad_mult with x_pitch_mult by symp_lie_vok",
       "E: sad_mult, l = 0.5, ks = 0.3, b1 = 0.02, x_pitch_mult = 1e-3, tracking_method = symp_lie_vok", "D, E, D",
       "Sad_Mult", "TRACKING_METHOD = SYMP_LIE_VOK", "ITS X_PITCH_MULT OR Y_PITCH_MULT"},
      {"sad_mult with y_pitch_mult by taylor",
       "E: sad_mult, l = 0.5, ks = 0.3, b1 = 0.02, y_pitch_mult = 1e-3, tracking_method = taylor", "D, E, D",
       "Sad_Mult", "TRACKING_METHOD = TAYLOR", "ITS X_PITCH_MULT OR Y_PITCH_MULT"},
      {"cylindrical map wiggler with b1, spin",
       "E: wiggler, l = 1, field_calc = fieldmap, tracking_method = runge_kutta, scale_multipoles = F, b1 = 1e-3, "
       "spin_tracking_method = symp_lie_vok, " + std::string(weak_cylindrical),
       "D, E, D", "Wiggler", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "ITS MAGNETIC MULTIPOLES OR KICKS IN A WIGGLER"},
      {"sad_mult with x_pitch_mult, spin",
       "E: sad_mult, l = 0.5, ks = 0.3, b1 = 0.02, x_pitch_mult = 1e-3, spin_tracking_method = symp_lie_vok",
       "D, E, D", "Sad_Mult", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "ITS X_PITCH_MULT OR Y_PITCH_MULT"},
      {"bend on its chord with an electric multipole, spin",
       "E: sbend, l = 1.46, angle = 0.205, vok_field_geometry = straight, b1_elec = 1e5, "
       "spin_tracking_method = symp_lie_vok",
       "D, E, D", "Sbend", "SPIN_TRACKING_METHOD = SYMP_LIE_VOK", "ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND"},
  };
  kesp_com.spin_tracking_on = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const std::string name = "spin_refused_" + std::to_string(++n);
    EXPECT_FALSE(parse("D: drift, l = 1\n" + c.element, c.line, name));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("WHICH IS A: ") + c.kind + "\n"), std::string::npos) << out;
    if (c.why[0] == 0) {
      EXPECT_NE(out.find(std::string("NOT A VALID ") + c.method + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("FOR: E\n"), std::string::npos) << out;
      EXPECT_NE(out.find(name + ".lat\n      AT OR BEFORE LINE: 6\n"), std::string::npos) << out;
    } else {
      const std::string say = c.method[0] == 'S' ? "CANNOT TRACK ITS SPIN BY " : "CANNOT BE TRACKED BY ";
      EXPECT_NE(out.find(say + c.method + ": " + c.why + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("    ELEMENT: E  ("), std::string::npos) << out;
    }
  }
  // What the library builds keeps its spin method: a quadrupole, an em_field
  // from its one map, a planar wiggler, with multipoles and steering too.
  EXPECT_TRUE(parse("Q: quadrupole, l = 0.5, k1 = 0.1, spin_tracking_method = symp_lie_vok\n"
                    "C: em_field, l = 1, field_calc = fieldmap, tracking_method = runge_kutta, "
                    "spin_tracking_method = symp_lie_vok, " + std::string(weak_cartesian) + "\n"
                    "W: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "spin_tracking_method = symp_lie_vok\n"
                    "M: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "b1 = 1e-3, b2 = 1e-2, tracking_method = runge_kutta\n"
                    "MS: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8, l_pole = 0.125, "
                    "b1 = 1e-3, hkick = 1e-4, spin_tracking_method = symp_lie_vok\n"
                    "CS: wiggler, l = 1, field_calc = fieldmap, scale_multipoles = F, b1 = 1e-3, hkick = 1e-4, "
                    "spin_tracking_method = symp_lie_vok, " + std::string(weak_cartesian),
                    "Q, C, W, M, MS, CS", "spin_taken"));
}

// Each refusal names where its element was defined: the line of its
// definition, in the file that holds it, a called one too. A slave made of
// it (here a superposition's pieces) carries its lord's place.
TEST_F(TrackingMethodAtRead, ARefusalNamesTheFileAndLineOfTheDefinition) {
  kesp_com.spin_tracking_on = false;
  const std::string called = test_support::temp_path("refused_called.lat");
  std::ofstream(called) << "! defined here\n"
                           "S: elseparator, hkick = 1e-4, tracking_method = mad\n";
  testing::internal::CaptureStdout();
  // The header takes lines 1-4 of the main file; D is on 5, E on 6.
  EXPECT_FALSE(parse("D: drift, l = 1\nE: em_field, l = 1, tracking_method = symp_lie_vok\n"
                     "call, file = refused_called.lat\n"
                     "P: sad_mult, l = 0.5, ks = 0.3, b1 = 0.02, x_pitch_mult = 1e-3, tracking_method = taylor, "
                     "superimpose, ref = D, offset = 0.5",
                     "D, E, S, D", "refused_main"));
  const std::string out = testing::internal::GetCapturedStdout();
  struct place {
    const char* ele;
    std::string file;
    int line;
  };
  for (const place& p : {place{"E", "refused_main.lat", 6}, place{"S", "refused_called.lat", 2},
                         place{"P#1", "refused_main.lat", 8}, place{"P ", "refused_main.lat", 8}}) {
    SCOPED_TRACE(p.ele);
    const auto at = out.find(std::string("    ELEMENT: ") + p.ele);
    ASSERT_NE(at, std::string::npos) << out;
    const auto end = out.find("\n\n", at);
    const std::string message = out.substr(at, end - at);
    EXPECT_NE(message.find("CANNOT BE TRACKED BY"), std::string::npos) << message;
    const std::string head = "    ELEMENT DEFINED IN FILE: ";
    const auto f = message.find(head);
    ASSERT_NE(f, std::string::npos) << message;
    const auto eol = message.find('\n', f);
    const std::string file = message.substr(f + head.size(), eol - f - head.size());
    EXPECT_EQ(std::filesystem::path(file).filename().string(), p.file) << message;
    EXPECT_EQ(message.substr(eol + 1, message.find('\n', eol + 1) - eol - 1),
              "    AT LINE: " + std::to_string(p.line))
        << message;
  }
  std::filesystem::remove(called);
}

// A matrix method that cannot use the element's field is refused as well.
TEST_F(TrackingMethodAtRead, AMatrixMethodThatCannotUseTheFieldIsRefused) {
  kesp_com.spin_tracking_on = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parse("E: em_field, l = 1, field_calc = fieldmap, mat6_calc_method = symp_lie_vok, " +
                         std::string(uniform_grid),
                     "E", "grid_matrix"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    ELEMENT: E  (1)\n    WHICH IS A: EM_Field\n"
                     "    CANNOT MAKE ITS MATRIX BY MAT6_CALC_METHOD = SYMP_LIE_VOK: ITS GRID_FIELD\n"),
            std::string::npos)
      << out;
}

// The same elements the methods can track are taken: spin off, a method that
// takes the field.
TEST_F(TrackingMethodAtRead, WhatTheMethodsTakeIsRead) {
  const std::string grid = uniform_grid;
  kesp_com.spin_tracking_on = false;
  EXPECT_TRUE(parse("B: bend_sol_quad, l = 1, g = 0.01, ks = 0.1\nM: match, l = 1, beta_a0 = 2, beta_b0 = 2, beta_a1 = 2, beta_b1 = 2, "
                    "tracking_method = taylor\nE: em_field, l = 1, field_calc = fieldmap, tracking_method = boris, " +
                        grid + "\nC: em_field, l = 1, field_calc = fieldmap, tracking_method = symp_lie_vok, " +
                        weak_cartesian,
                    "B, M, E, C", "taken"));
}

// A hybrid read with its map is tracked by it, and by the matrix made of it:
// x = x0 + 2 px + 1e-4.
TEST_F(TrackingMethodAtRead, AHybridIsTrackedByTheMapItWasGiven) {
  kesp_com.spin_tracking_on = false;
  const std::string map = "{1: 1e-4, 0 0 0 0 0 0}, {1: 1 | 1}, {1: 2 | 2}, {2: 1 | 2}, {3: 1 | 3}, {4: 1 | 4}, "
                          "{5: 1 | 5}, {6: 1 | 6}";
  for (const char* method : {"taylor", "linear"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(parse("H: hybrid, l = 1, tracking_method = " + std::string(method) + ", mat6_calc_method = taylor, " +
                          map,
                      "H", std::string("hybrid_") + method));
    ele_struct& h = named("H");
    coord_struct start, end;
    init_coord(start, std::array<double, 6>{1e-3, 2e-4, 0, 0, 0, 0}, &h, upstream_end);
    track1(start, h, *lat.branch[0].param, end);
    ASSERT_EQ(end.state, alive);
    EXPECT_NEAR(end.vec[0], 1e-3 + 2 * 2e-4 + 1e-4, 1e-15);
  }
}

// A wiggler given a grid takes the map's own methods when the lattice set
// none: its digested file is read back as it was written, and the muon
// follows the grid's field (a uniform field bends by B L / (B rho)).
TEST_F(TrackingMethodAtRead, AGridWigglerTakesMethodsItCanBeTrackedBy) {
  const std::string text = "W: wiggler, l = 1, " + std::string(uniform_grid);
  bool from_digested = true;
  ASSERT_TRUE(parse(text, "W", "grid_wiggler", &from_digested));
  EXPECT_FALSE(from_digested);
  EXPECT_EQ(named("W").tracking_method, runge_kutta);
  EXPECT_EQ(named("W").mat6_calc_method, tracking);
  ASSERT_TRUE(parse(text, "W", "grid_wiggler", &from_digested, false));
  EXPECT_TRUE(from_digested);

  ele_struct& w = named("W");
  coord_struct start, end;
  init_coord(start, std::array<double, 6>{}, &w, upstream_end);
  track1(start, w, *lat.branch[0].param, end);
  ASSERT_EQ(end.state, alive);
  // 0.01 T over 1 m on the design momentum: px = -q B L c / p0c, to second order.
  const double kick = 0.01 * 1 * sim_utils::c_light / w.value[p0c];
  EXPECT_NEAR(end.vec[1], -kick, kick * kick);
}

// An rfcavity tracked by its matrix is scaled for the method that makes the
// matrix: read, it gains its voltage on crest as the standard body does.
TEST_F(TrackingMethodAtRead, ACavityTrackedLinearIsScaledForItsMatrix) {
  ASSERT_TRUE(parse("C: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.25, tracking_method = linear",
                    "C", "linear_cavity"));
  ele_struct& c = named("C");
  coord_struct start, by_linear, by_standard;
  init_coord(start, std::array<double, 6>{}, &c, upstream_end);
  track1(start, c, *lat.branch[0].param, by_linear);
  c.tracking_method = kesp_standard;
  track1(start, c, *lat.branch[0].param, by_standard);
  ASSERT_EQ(by_linear.state, alive);
  EXPECT_NEAR(by_linear.vec[5], by_standard.vec[5], 1e-12);
}

}  // namespace

// A quadrupole superposed in a linac cavity makes an em_field super slave,
// which the standard method does not track: it takes runge_kutta from its
// lords' standard, and the standard given it after the expansion is refused
// at the read, naming the slave and its kind, not met mid-run.
TEST_F(TrackingMethodAtRead, AQuadrupoleInACavityMakesAnEmFieldSlaveTheStandardDoesNotTrack) {
  const std::string body = std::string(muon_header) +
                           "LC: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 1.3e9\n"
                           "Q: quadrupole, l = 0.1, k1 = 0.1, superimpose, ref = LC, offset = -0.1\n"
                           "D: drift, l = 0.1\nL: line = (D, LC, D)\nuse, L\n";
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "standard given" : "as made");
    const std::string file = test_support::temp_path(std::string("em_field_slave_") + (given ? "1" : "0") + ".lat");
    std::string digested;
    form_digested_kesp_file_name(file, digested);
    std::ofstream(file) << body << (given ? "expand_lattice\nLC\\Q[tracking_method] = kesp_standard\n" : "");
    std::filesystem::remove(digested);
    deallocate_lat_pointers(lat);
    lat = lat_struct{};
    bool err = true, from_digested = false;
    testing::internal::CaptureStdout();
    kesp_parser(file, lat, true, &from_digested, "", &err);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, given) << out;
    if (given) {
      EXPECT_NE(out.find("NOT A VALID TRACKING_METHOD: KESP_STANDARD\n"), std::string::npos) << out;
      EXPECT_NE(out.find("FOR: LC\\Q\n"), std::string::npos) << out;
      EXPECT_NE(out.find("WHICH IS A: EM_Field\n"), std::string::npos) << out;
      continue;
    }
    const ele_struct& slave = named("LC\\Q");
    EXPECT_EQ(slave.key, em_field);
    EXPECT_EQ(slave.tracking_method, runge_kutta);
    coord_struct orb;
    init_coord(orb, std::array<double, 6>{1e-3, 0, 0, 0, 0, 0}, &lat.branch[0].ele[0], downstream_end, lat.param.particle);
    for (int i = 1; i <= *lat.branch[0].n_ele_track; ++i) track1(orb, lat.branch[0].ele[i], *lat.branch[0].param, orb);
    EXPECT_EQ(orb.state, alive);
  }
}
