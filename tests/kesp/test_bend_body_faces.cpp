// A bend's faces beyond its sector faces, by every body the Taylor library
// lays (a true rbend, a straight body on the chord, the sector body), forward
// and reversed, for every fringe type. The standard method's faces are the
// convention: a face acts only through its fringe type's model, none and
// soft_edge_only without fint giving no edge kick at all, every hard-edge
// model the thin kick of an edge of angle e, px += x g tan e and
// py -= y g tan e at linear order. The body itself ends at the sector faces.
// So a bend with its faces is, by each method, the same method's body
// without faces (sector faces, fringe_type none, the same geometry and k1)
// between those two kicks, to linear order; and without k1 every geometry is
// one magnet, whose orbit is the standard's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>


#include "kesp/code/valid_methods.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"

namespace {

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;

struct body_case {
  const char* name;
  const char* with_faces;  // the bend with its faces, fringe type added
  const char* no_faces;    // its body: sector faces, fringe_type none
  bool k1;                 // a gradient, which the chord centres off the arc
};

// An rbend's e1 and e2 are taken from its chord: as sector faces 0.105 and
// 0.045 for TR, and -0.075 + 0.075 = 0 for the bodies without faces.
constexpr std::array<body_case, 6> bodies = {{
    {"TR", "rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, vok_field_geometry = true_rbend",
     "rbend, l = 1.2, angle = 0.15, e1 = -0.075, e2 = -0.075, vok_field_geometry = straight", false},
    {"TRK", "rbend, l = 1.2, angle = 0.15, k1 = 0.05, vok_field_geometry = true_rbend",
     "rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = -0.075, e2 = -0.075, vok_field_geometry = straight", true},
    {"ST", "sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, vok_field_geometry = straight",
     "sbend, l = 1.46, angle = 0.205, vok_field_geometry = straight", false},
    {"STK", "sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, vok_field_geometry = straight",
     "sbend, l = 1.46, angle = 0.205, k1 = 0.05, vok_field_geometry = straight", true},
    {"SR", "rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.01, vok_field_geometry = straight",
     "rbend, l = 1.2, angle = 0.15, e1 = -0.075, e2 = -0.075, vok_field_geometry = straight", false},
    {"SC", "sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03", "sbend, l = 1.46, angle = 0.205", false},
}};

struct face_variant {
  const char* name;
  const char* attributes;
  bool edge_kick;             // a hard edge: the thin edge kick
  bool at_entrance, at_exit;  // the physical ends with a fringe
  double soft_F;              // the soft face's 12 fint hgap, 0 for none
};

constexpr std::array<face_variant, 11> variants = {{
    {"NONE", "fringe_type = none", false, true, true, 0},
    {"BASIC_BEND", "fringe_type = basic_bend", true, true, true, 0},
    {"LINEAR_EDGE", "fringe_type = linear_edge", true, true, true, 0},
    {"SOFT_EDGE_ONLY", "fringe_type = soft_edge_only", false, true, true, 0},
    {"SOFT_EDGE_FINT", "fringe_type = soft_edge_only, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.02", false,
     true, true, 12 * 0.5 * 0.02},
    {"HARD_EDGE_ONLY", "fringe_type = hard_edge_only", true, true, true, 0},
    {"FULL", "fringe_type = full", true, true, true, 0},
    {"SAD_FULL", "fringe_type = sad_full", true, true, true, 0},
    {"SAD_FULL_FINT", "fringe_type = sad_full, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.02", true, true,
     true, 12 * 0.5 * 0.02},
    {"FULL_AT_ENTRANCE", "fringe_type = full, fringe_at = entrance_end", true, true, false, 0},
    {"BASIC_BEND_AT_EXIT", "fringe_type = basic_bend, fringe_at = exit_end", true, false, true, 0},
}};

std::string element_name(const body_case& b, const char* variant, bool reversed) {
  return std::string(b.name) + "_" + variant + (reversed ? "_R" : "_F");
}

std::string reference_name(const body_case& b, bool reversed) {
  return std::string(b.name) + (reversed ? "0_R" : "0_F");
}

// Every body with every variant, once met forward and once reversed (each
// copy of its own name).
std::string faces_lattice() {
  std::string text, line = "L: line = (";
  bool first = true;
  const auto place = [&](const std::string& name, bool reversed) {
    line += (first ? "" : ",\n  ") + std::string(reversed ? "--" : "") + name;
    first = false;
  };
  for (const body_case& b : bodies)
    for (const bool reversed : {false, true}) {
      const std::string ref = reference_name(b, reversed);
      text += ref + ": " + b.no_faces + ", fringe_type = none\n";
      place(ref, reversed);
      for (const face_variant& v : variants) {
        const std::string name = element_name(b, v.name, reversed);
        text += name + ": " + b.with_faces + ", " + v.attributes + "\n";
        place(name, reversed);
      }
    }
  return text + line + ")\nuse, L\n";
}

struct method_case {
  int method;
  const char* name;
};

constexpr std::array<double, 3> start_spin = {0.48, 0.6, 0.64};

std::array<double, 6> start_at(double a, double pz) { return {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz}; }

// The thin kick of a hard edge of angle e in the field g of the particle's
// frame: a reversed bend curves its reference by -g, with its faces swapped.
void edge_kick(std::array<double, 6>& v, double g, double e) {
  v[1] += v[0] * g * std::tan(e);
  v[3] -= v[2] * g * std::tan(e);
}

// A soft face of F = 12 fint hgap at linear order: with k = g at the face met
// first and -g at the other, py += F k^2 / 6 y (the fringe integral's 2 fint
// hgap g^2) times (1 + sin^2 e) / cos^3 e at an edge e (crossed on a path 1 /
// cos e of its normal's length, as a refined integration through the fringe
// gives it), x += F^2 k / 24 pz, z += F^2 k / 24 px.
void soft_kick(std::array<double, 6>& v, double F, double k, double e) {
  const double c1 = F * F * k / 24, q = (1 + std::sin(e) * std::sin(e)) / std::pow(std::cos(e), 3);
  v[3] += q * F * k * k / 6 * v[2];
  v[0] += c1 * v[5];
  v[4] += c1 * v[1];
}

class BendBodyFaces : public single_elements::fixture<BendBodyFaces> {
 public:
  static inline const std::string lattice_text = faces_lattice();
  static constexpr const char* folder = "bend_body_faces";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }

  // The faces' closed form by `method`: the body without faces between the two
  // thin edge kicks of the faces that have them, in the order tracking meets them.
  static coord_struct closed_form(const ele_struct& e, ele_struct& body, const face_variant& v,
                           int method, const std::array<double, 6>& vec) {
    const bool fwd = e.orientation == 1;
    const double g = e.orientation * e.value[kesp::g];
    // the soft face outside the hard edge: its x shift is kicked by the edge
    std::array<double, 6> in = vec;
    if (v.soft_F != 0) soft_kick(in, v.soft_F, g, fwd ? e.value[e1] : e.value[e2]);
    if (v.edge_kick && (fwd ? v.at_entrance : v.at_exit)) edge_kick(in, g, fwd ? e.value[e1] : e.value[e2]);
    coord_struct out = track_by(body, method, in, start_spin);
    if (v.edge_kick && (fwd ? v.at_exit : v.at_entrance)) edge_kick(out.vec, g, fwd ? e.value[e2] : e.value[e1]);
    if (v.soft_F != 0) soft_kick(out.vec, v.soft_F, -g, fwd ? e.value[e2] : e.value[e1]);
    return out;
  }
};

double orbit_gap(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

double spin_gap(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The methods that lay or follow a bend's body: the standard and the
// integrators follow the element's field whatever its geometry; the Taylor
// library lays it as its geometry says (its map by taylor and symp_map).
constexpr std::array<method_case, 8> body_methods = {{{kesp_standard, "standard"},
                                                       {runge_kutta, "runge_kutta"},
                                                       {time_runge_kutta, "time_runge_kutta"},
                                                       {symp_lie_vok, "symp_lie_vok"},
                                                       {taylor, "taylor"},
                                                       {symp_map, "symp_map"},
                                                       {linear, "linear"},
                                                       {mad, "mad"}}};

// By each method a face is its thin edge kick at linear order (a soft face
// its soft kick), at 0.03, 0.3 and 3 mm. Where the face has no kick the bend
// is its body without faces, one fibre of the library, orbit and spin
// (fringe_type none turns no spin at a face). Where it has one, what is left
// are the faces' terms of second order, each face's at most
// (g / 2) (1 + tan^2 e) r^2 for r = |x| + |y| there: within 1.1 g r^2 for
// the two, r the larger of the start's and the end's. A bend without k1
// keeps its design orbit on the axis, so that rest falls as the square of
// the amplitude from 0.3 to 0.03 mm (the whole start scaled, pz with it; 100
// times the gap, 1.5 for the third order, which at 3 mm can cancel the
// second): no linear term is left. With k1 the chord's body leaves the
// design orbit off the axis at the exit face, where the second order meets
// the offset.
TEST_F(BendBodyFaces, AFaceIsItsThinEdgeKickAtLinearOrderByEveryMethod) {
  for (const body_case& b : bodies)
    for (const bool reversed : {false, true}) {
      ele_struct& body = ele(reference_name(b, reversed));
      for (const face_variant& v : variants) {
        const std::string name = element_name(b, v.name, reversed);
        ele_struct& e = ele(name);
        ASSERT_EQ(e.orientation, reversed ? -1 : 1) << name;
        const double g = std::abs(e.value[kesp::g]);
        for (const method_case& m : body_methods) {
          if (!valid_tracking_method(e, species(), m.method)) continue;
          for (const double pz : {-1e-3, 0.0, 1e-3}) {
            SCOPED_TRACE(name + " by " + m.name + ", pz " + std::to_string(pz));
            std::array<double, 3> gap{};
            for (int k = 0; k < 3; ++k) {
              // the whole start scaled, pz too: the exit face meets the dispersion's x
              const double a = 3e-3 * std::pow(10.0, k - 2);
              const std::array<double, 6> vec = start_at(a, pz * a / 3e-3);
              const coord_struct r = track_by(e, m.method, vec, start_spin);
              const coord_struct c = closed_form(e, body, v, m.method, vec);
              ASSERT_EQ(r.state, alive);
              ASSERT_EQ(c.state, alive);
              gap[k] = orbit_gap(r.vec, c.vec);
              if (!v.edge_kick && v.soft_F == 0) {
                EXPECT_LE(gap[k], 1e-14);
                if (std::string(v.name) == "NONE") {
                  EXPECT_LE(spin_gap(r.spin, c.spin), 1e-14);
                }
              } else {
                const double offset = std::max(std::abs(vec[0]) + std::abs(vec[2]), std::abs(r.vec[0]) + std::abs(r.vec[2]));
                EXPECT_LE(gap[k], 1.1 * g * offset * offset);
              }
            }
            if (!b.k1) {
              EXPECT_LE(gap[0], 1.5 * gap[1] / 100 + 1e-14) << gap[1];
            }
          }
        }
      }
    }
}

// Without k1 the bodies are one magnet, its field between the same faces:
// every geometry gives the standard's orbit, faces and all, at 0, 0.3 and
// 3 mm. The integrators and symp_lie_vok follow the exact motion as the
// standard does (Runge-Kutta's tolerance 1e-12, rounding); the library's map
// (taylor, symp_map) is held to lattice.md's limit of the map of a bend with
// faces, 2e-9 m at 3 mm; the linear method to its own closed form above.
TEST_F(BendBodyFaces, EveryGeometryWithoutK1GivesTheStandardsOrbitForEveryFringeType) {
  for (const body_case& b : bodies) {
    if (b.k1) continue;
    for (const bool reversed : {false, true})
      for (const face_variant& v : variants) {
        const std::string name = element_name(b, v.name, reversed);
        ele_struct& e = ele(name);
        for (const method_case& m : body_methods) {
          if (m.method == kesp_standard || m.method == linear || m.method == mad ||
              !valid_tracking_method(e, species(), m.method))
            continue;
          const bool map = m.method == taylor || m.method == symp_map;
          // The map's passes first: the standard's pass between them changes
          // the element's method, which drops the map.
          std::vector<coord_struct> by_map;
          if (map)
            for (const double a : {0.0, 3e-4, 3e-3})
              for (const double pz : {-1e-3, 0.0, 1e-3})
                by_map.push_back(track_by(e, m.method, start_at(a, pz), start_spin));
          std::size_t at_start = 0;
          for (const double a : {0.0, 3e-4, 3e-3})
            for (const double pz : {-1e-3, 0.0, 1e-3}) {
              SCOPED_TRACE(name + " by " + m.name + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
              const coord_struct r = map ? by_map.at(at_start++) : track_by(e, m.method, start_at(a, pz), start_spin);
              const coord_struct s = track_by(e, kesp_standard, start_at(a, pz), start_spin);
              ASSERT_EQ(r.state, alive);
              ASSERT_EQ(s.state, alive);
              for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.vec[i], s.vec[i], map ? 2e-9 : 1e-13) << i;
            }
        }
      }
  }
}

// A ring's layout, its fibres refreshed after a change, holds the faces its
// tracking meets: a face without fringe (fringe_type none, or an end that
// fringe_at leaves out) is its sector face there too, for the sector and the
// straight body, forward and reversed. One turn of the layout and the ring
// tracked by the library's own method then part by rounding, where a face
// kept in the layout alone gives x g tan e.
TEST_F(VokBridgeRing, ARefreshedLayoutHoldsTheFacesOfTracking) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  const std::string arc = "integrator_order = 6, ds_step = 0.1";
  for (const std::string faces : {"fringe_type = none", "fringe_type = full, fringe_at = entrance_end"})
    for (const char* geometry : {"sector", "straight"})
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(faces + ", " + geometry + (reversed ? ", reversed" : ""));
        std::string text = vok_bridge_ring::lattice_text();
        text.replace(text.find(arc), arc.size(),
                     arc + ", e1 = 0.02, e2 = 0.01, " + faces + ", vok_field_geometry = " + geometry +
                         ", tracking_method = symp_lie_vok, spin_tracking_method = symp_lie_vok");
        if (reversed) text = vok_bridge_ring::with_reversed_cells(text);
        lat_struct faced;
        ASSERT_TRUE(parse(std::string("bend_body_faces_ring_") + geometry + (reversed ? "_r" : "") +
                              (faces.ends_with("none") ? "_none" : "_at") + ".lat",
                          text, faced))
            << captured();
        lat_to_vok_layout(faced);
        vok_bridge_ring::change_bend_gaps(faced, 0.03);
        vok_bridge_ring::expect_layout_turn_is_tracked(faced);
        kill_vok_layouts(faced);
        deallocate_lat_pointers(faced);
      }
}

// A ring's layout lays a forward true rbend with full faces at both ends as
// its own kind, and a straight bend on its chord. One turn of the layout
// turns the spin as runge_kutta, which crosses the faces by the standard's
// face, within twice each face's third order, 4 (1 + a gamma) g A (A'^2 + g
// A A' + g^2 A^2), A and A' the largest offset and slope at the face. Their
// faces split the field along another frame's velocity, 2.2e-6 off at 3 mm.
TEST_F(VokBridgeRing, ALayoutsStraightBendFacesTurnTheSpinAsTheStandardsFaces) {
  kesp_com.spin_tracking_on = true;
  const std::string tol = "kesp_com[rel_tol_adaptive_tracking] = 1e-12\nkesp_com[abs_tol_adaptive_tracking] = 1e-14\n";
  const std::vector<std::pair<std::string, std::string>> bends = {
      {"true_rbend", "T: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.5, hgap = 0.02, "
                     "fringe_type = full, vok_field_geometry = true_rbend, tracking_method = runge_kutta\n"},
      {"straight", "T: sbend, l = 1.46, angle = 0.205, e1 = 0.2, e2 = -0.1, fringe_type = full, "
                   "vok_field_geometry = straight, tracking_method = runge_kutta\n"}};
  const std::vector<std::array<double, 6>> starts = {{0, 0, 3e-3, 0, 0, 0}, {-2e-3, 1e-3, 3e-3, -1e-3, 0, 1e-3}};
  for (const auto& [name, bend] : bends) {
    lat_struct lat;
    ASSERT_TRUE(parse("bend_body_faces_layout_" + name + ".lat",
                      vok_bridge_ring::muon_line_text(tol + bend + "R: line = (T)\n"), lat))
        << captured();
    lat_to_vok_layout(lat);
    branch_struct& b = lat.branch[0];
    const ele_struct& e = b.ele[1];
    const double g_abs = std::abs(e.value[g] + e.value[g_err]);
    const double a_gamma = sim_utils::anomalous_moment_of(lat.param.particle) * e.value[e_tot] /
                           sim_utils::mass_of(lat.param.particle);
    for (const auto& start : starts) {
      SCOPED_TRACE(name + " from y " + std::to_string(start[2]) + ", x " + std::to_string(start[0]));
      std::vector<coord_struct> orbit;
      reallocate_coord_n(orbit, *b.n_ele_max);
      init_coord1(orbit[0], start, &b.ele[0], downstream_end);
      orbit[0].spin = {0.6, 0, 0.8};
      int state = 0;
      bool err = true;
      track_all(lat, orbit, 0, &state, &err);
      ASSERT_FALSE(err);
      const coord_struct turn = vok_bridge_ring::layout_turn(b, orbit[0]);
      ASSERT_EQ(turn.state, alive);
      double bound = 1e-11;
      const std::array<double, 6> end = orbit[1].vec;
      for (const std::array<double, 6>* at : {&start, &end}) {
        const double A = std::max(std::abs((*at)[0]), std::abs((*at)[2]));
        const double As = std::max(std::abs((*at)[1]), std::abs((*at)[3])) / (1 + (*at)[5]);
        bound += 2 * 4 * (1 + a_gamma) * g_abs * A * (As * As + g_abs * A * As + g_abs * g_abs * A * A);
      }
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(turn.spin[k], orbit[1].spin[k], bound) << k;
    }
    kill_vok_layouts(lat);
    deallocate_lat_pointers(lat);
  }
}

// Read back from its fibre, a bend whose faces the library makes itself
// keeps its e1 and e2 whatever body the library lays, forward and reversed:
// the magnet holds its edges from the sector faces.
TEST_F(VokBridgeRing, ABendReadBackFromItsFibreKeepsItsFaces) {
  const std::string arc = "integrator_order = 6, ds_step = 0.1";
  const std::string ring = vok_bridge_ring::lattice_text();
  const std::string faces = ", e1 = 0.02, e2 = 0.01, fringe_type = full, vok_field_geometry = ";
  const std::string line = vok_bridge_ring::muon_line_text(
      "T: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fringe_type = full, vok_field_geometry = true_rbend\n"
      "R: line = (T)\n");
  struct text_case {
    std::string name, text;
    double e1, e2;
  };
  std::vector<text_case> cases;
  for (const char* geometry : {"sector", "straight"}) {
    std::string text = ring;
    text.replace(text.find(arc), arc.size(), arc + faces + geometry);
    cases.push_back({geometry, text, 0.02, 0.01});
    cases.push_back({std::string(geometry) + "_r", vok_bridge_ring::with_reversed_cells(text), 0.02, 0.01});
  }
  // as sector faces 0.03 + 0.075 and -0.03 + 0.075
  cases.push_back({"true_rbend", line, 0.105, 0.045});
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.name);
    lat_struct faced;
    ASSERT_TRUE(parse("bend_body_faces_read_back_" + c.name + ".lat", c.text, faced)) << captured();
    lat_to_vok_layout(faced);
    branch_struct& b = faced.branch[0];
    int n_bends = 0;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      ele_struct& e = b.ele[i];
      if (e.key != sbend) continue;
      ++n_bends;
      ASSERT_NEAR(e.value[e1], c.e1, 1e-15);
      update_kesp_ele_from_vok(e);
      EXPECT_NEAR(e.value[e1], c.e1, 1e-15) << i;
      EXPECT_NEAR(e.value[e2], c.e2, 1e-15) << i;
    }
    EXPECT_GT(n_bends, 0);
    kill_vok_layouts(faced);
    deallocate_lat_pointers(faced);
  }
}

}  // namespace
