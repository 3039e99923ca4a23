// kesp elements as vok fibres: multipoles in vok form, the key an element
// gives, the finishing of the fibre and its placement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "vok/base/precision_constants.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/taylor/tpsa.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "tests/kesp/vok_bridge_fibre_fixture.hpp"
#include "tests/support/message_capture.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_aperture.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace kesp;
using vok_bridge::element;

// ------------------------------------------------------------- multipoles

ele_struct plain(int key, double len) {
  ele_struct e;
  e.key = key;
  e.name = "M1";
  set_ele_defaults(e);
  e.value[l] = len;
  return e;
}

struct anbn_case {
  std::string name;
  std::function<void(ele_struct&)> set;
  int key;
  double len;
  std::vector<std::pair<int, double>> bn;  // non-zero entries
  std::vector<std::pair<int, double>> an;
  int n_max;
};

class VokBridgeMultipoles : public test_support::MessageCapture {};

TEST_F(VokBridgeMultipoles, TableOfElements) {
  const double pi = std::numbers::pi;
  const std::vector<anbn_case> cases = {
      {"quadrupole K1 0.3", [](ele_struct& e) { e.value[k1] = 0.3; }, quadrupole, 1, {{2, 0.3}}, {}, 2},
      {"quadrupole switched off", [](ele_struct& e) { e.value[k1] = 0.3; e.is_on = false; }, quadrupole, 1, {}, {}, 0},
      {"sextupole", [](ele_struct& e) { e.value[k2] = 0.4; }, sextupole, 1, {{3, 0.2}}, {}, 3},
      {"octupole", [](ele_struct& e) { e.value[k3] = 0.6; }, octupole, 1, {{4, 0.1}}, {}, 4},
      {"bend with G_ERR",
       [](ele_struct& e) {
         e.value[g] = 0.1;
         e.value[g_err] = 1e-4;
       },
       sbend, 1, {{1, 1e-4}}, {}, 1},
      {"bend switched off",
       [](ele_struct& e) {
         e.value[g] = 0.1;
         e.value[k1] = 0.2;
         e.is_on = false;
       },
       sbend, 1, {{1, -0.1}}, {}, 1},
      {"quadrupole HKICK", [](ele_struct& e) { e.value[hkick] = 0.002; }, quadrupole, 2, {{1, -0.001}}, {}, 1},
      {"quadrupole VKICK", [](ele_struct& e) { e.value[vkick] = 0.002; }, quadrupole, 2, {}, {{1, 0.001}}, 1},
      {"quadrupole HKICK tilted pi/2",
       [pi](ele_struct& e) {
         e.value[hkick] = 0.002;
         e.value[tilt_tot] = pi / 2;
       },
       quadrupole, 2, {{1, 0}}, {{1, -0.001}}, 1},
      {"bend kick turned by REF_TILT_TOT, not its roll",
       [pi](ele_struct& e) {
         e.value[g] = 0.1;
         e.value[hkick] = 0.002;
         e.value[ref_tilt_tot] = pi / 2;
         e.value[roll_tot] = 0.3;
       },
       sbend, 2, {{1, 0}}, {{1, -0.001}}, 1},
      {"hkicker", [](ele_struct& e) { e.value[kick] = 0.001; }, hkicker, 3, {{1, 0.001}}, {}, 1},
      {"vkicker", [](ele_struct& e) { e.value[kick] = 0.001; }, vkicker, 3, {}, {{1, 0.001}}, 1},
      {"kicker unscaled",
       [](ele_struct& e) {
         e.value[hkick] = 0.002;
         e.value[vkick] = 0.004;
       },
       kicker, 2, {{1, 0.002}}, {{1, 0.004}}, 1},
  };
  for (const anbn_case& c : cases) {
    SCOPED_TRACE(c.name);
    ele_struct e = plain(c.key, c.len);
    c.set(e);
    vok_anbn bn, an;
    bn.fill(7);
    an.fill(7);
    int n_max = -5;
    ele_to_vok_magnetic_an_bn(e, vok_compare::muon_param(), bn, an, &n_max);
    vok_anbn want_bn{}, want_an{};
    for (auto [n, v] : c.bn) want_bn[static_cast<std::size_t>(n)] = v;
    for (auto [n, v] : c.an) want_an[static_cast<std::size_t>(n)] = v;
    for (std::size_t n = 0; n < bn.size(); ++n) {
      EXPECT_NEAR(bn[n], want_bn[n], 1e-15) << n;
      EXPECT_NEAR(an[n], want_an[n], 1e-15) << n;
    }
    EXPECT_EQ(n_max, c.n_max);
  }
}

TEST_F(VokBridgeMultipoles, TaylorAndMatchLeaveTheArrays) {
  for (int key : {taylor, match}) {
    ele_struct e = plain(key, 1);
    vok_anbn bn, an;
    bn.fill(3);
    an.fill(4);
    int n_max = 9;
    ele_to_vok_magnetic_an_bn(e, vok_compare::muon_param(), bn, an, &n_max);
    EXPECT_EQ(bn[5], 3);
    EXPECT_EQ(an[1], 4);
    EXPECT_EQ(n_max, 9);
  }
}

TEST_F(VokBridgeMultipoles, MultipolesPerUnitLengthUnlessZeroLength) {
  for (double len : {0.0, 2.0}) {
    ele_struct e = plain(len == 0 ? ab_multipole : octupole, len);
    e.scale_multipoles = false;
    e.b_pole.emplace();
    e.a_pole.emplace();
    (*e.b_pole)[2] = 0.1;  // kesp order 2: vok order 3
    (*e.a_pole)[4] = -0.2;
    vok_anbn bn{}, an{};
    int n_max = 0;
    ele_to_vok_magnetic_an_bn(e, vok_compare::muon_param(), bn, an, &n_max);
    const double per = len == 0 ? 1 : len;
    EXPECT_NEAR(bn[3], 0.1 / per, 1e-15) << len;
    EXPECT_NEAR(an[5], -0.2 / per, 1e-15) << len;
    EXPECT_EQ(n_max, 5);
  }
}

TEST_F(VokBridgeMultipoles, RefusalsReportAndGoOn) {
  ele_struct sep = plain(elseparator, 1);
  sep.scale_multipoles = false;
  sep.b_pole_elec.emplace();
  sep.a_pole.emplace();
  sep.b_pole.emplace();
  (*sep.b_pole)[1] = 0.5;
  vok_anbn bn, an;
  bn.fill(1);
  an.fill(1);
  int n_max = 3;
  ele_to_vok_magnetic_an_bn(sep, vok_compare::muon_param(), bn, an, &n_max);
  EXPECT_NE(captured().find("MULTIPOLES IN AN ELSEPARATOR NOT SUPPORTED IN A FIBRE.\n    FOR ELEMENT: " + sep.name),
            std::string::npos)
      << captured();
  for (std::size_t n = 0; n < bn.size(); ++n) EXPECT_EQ(bn[n] + an[n], 0) << n;
  EXPECT_EQ(n_max, 0);

  ele_struct mask_ele = plain(mask, 1);
  mask_ele.value[hkick] = 0;
  ele_to_vok_magnetic_an_bn(mask_ele, vok_compare::muon_param(), bn, an, &n_max);
  EXPECT_NE(captured().find("UNKNOWN ELEMENT CLASS: Mask"), std::string::npos);
  EXPECT_NE(captured().find("FOR ELEMENT: M1"), std::string::npos);
}

// ------------------------------------------------------------- fibres

// The fibre of e in the work layout; null when refused.
vok::fibre* fibre_of(ele_struct& e, const coord_struct* particle = nullptr) {
  vok::fibre* f = nullptr;
  ele_to_fibre(e, f, vok_compare::muon_param(), true, std::nullopt, std::nullopt, false, particle);
  return f;
}

TEST(VokBridgeFibre, KindStepsAndMethodOfTheKey) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct d = element(monitor, 1.0);
    vok::fibre* f = fibre_of(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mag->kind, 31);  // plain drift
    EXPECT_EQ(f->mag->name, "E1");
    ele_struct q0 = element(quadrupole, 0.5);
    f = fibre_of(q0);
    EXPECT_EQ(f->mag->p->nst, 10);
    EXPECT_EQ(f->mag->p->method, 6);

    d.value[hkick] = 1e-4;
    f = fibre_of(d);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->mag->kind, 31);  // a quadrupole carrying the kick
    EXPECT_NEAR(f->mag->bn(1), -1e-4, 1e-18);

    // 2.5 / 1 rounds away from zero; 0.04 / 0.1 rounds to 0, which is 1
    ele_struct q = element(quadrupole, 2.5, 1.0);
    q.value[integrator_order] = 0;
    EXPECT_EQ(fibre_of(q)->mag->p->nst, 3);
    EXPECT_EQ(fibre_of(q)->mag->p->method, kesp_com.default_integ_order);
    ele_struct shortq = element(quadrupole, 0.04, 0.1);
    EXPECT_EQ(fibre_of(shortq)->mag->p->nst, 1);
  });
}

TEST(VokBridgeFibre, FringesOfBendsAndQuadrupoles) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct b = vok_bridge::example_bend();
    b.value[fringe_type] = full;
    b.value[vok_fringe_geometry] = x_invariant;
    // the gradient's hard fringe as higher_order_fringe_type asks; without
    // it the faces keep their wedge (2: no multipole fringe on a bend)
    for (const auto& [ho, perm] : {std::pair{none, 2}, std::pair{soft_edge_only, 2}, std::pair{hard_edge_only, 1},
                                   std::pair{full, 1}}) {
      b.value[higher_order_fringe_type] = ho;
      vok::fibre* f = fibre_of(b);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->mag->p->permfringe, perm) << ho;
    }
    // the other fringe geometry's multipole fringe holds the dipole's own,
    // and the gradient's only as higher_order_fringe_type asks
    b.value[higher_order_fringe_type] = none;
    b.value[vok_fringe_geometry] = 2;
    vok::fibre* f = fibre_of(b);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mag->p->permfringe, 1);
    EXPECT_EQ(f->mag->p->highest, 1);
    EXPECT_FALSE(f->mag->p->bendfringe);
    EXPECT_FALSE(f->magp->p->bendfringe);
    b.value[higher_order_fringe_type] = full;
    f = fibre_of(b);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mag->p->permfringe, 1);
    EXPECT_EQ(f->mag->p->highest, vok::precision_constants::highest_fringe);
    ele_struct q = element(quadrupole, 0.5);
    q.value[fringe_type] = full;
    q.value[fringe_at] = exit_end;
    f = fibre_of(q);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mag->p->permfringe, 3);
    EXPECT_TRUE(f->mag->p->kin);
    EXPECT_FALSE(f->mag->p->kex);
  });
}

TEST(VokBridgeFibre, RelativeChargeDividesAsReals) {
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct muon;
  muon.species = sim_utils::muon;
  EXPECT_EQ(vok_relative_charge(param, &muon), -1.0);
  // He++ reference, a proton tracked: 1/2, not the 0 of integer division
  param.particle = sim_utils::species_id("He++");
  coord_struct proton;
  proton.species = sim_utils::proton;
  EXPECT_EQ(vok_relative_charge(param, &proton), 0.5);
}

TEST(VokBridgeFibre, RefusedElementsBuildNoFibre) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    ele_struct cav = element(rfcavity, 0.5);
    cav.value[rf_frequency] = 0;
    EXPECT_EQ(fibre_of(cav), nullptr);
    EXPECT_NE(vok_bridge::captured().find("RF FREQUENCY IS ZERO FOR: E1"), std::string::npos);
    ele_struct grp = element(group, 0);
    EXPECT_EQ(fibre_of(grp), nullptr);
    EXPECT_NE(vok_bridge::captured().find("CONVERSION TO VOK NOT IMPLEMENTED FOR ELEMENTS OF TYPE Group"),
              std::string::npos);
    ele_struct bb = element(beambeam, 0);
    EXPECT_EQ(fibre_of(bb), nullptr);
    EXPECT_NE(vok_bridge::captured().find("BEAMBEAM ELEMENT NOT YET IMPLEMENTED!"), std::string::npos);
    // DS_STEP 0: reported, one step
    ele_struct q = element(quadrupole, 0.5, 0.0);
    vok::fibre* f = fibre_of(q);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mag->p->nst, 1);
    EXPECT_NE(vok_bridge::captured().find("DS_STEP IS ZERO FOR ELEMENT: E1"), std::string::npos);
  });
}

TEST(VokBridgeFibre, CavityPhases) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    for (int key : {rfcavity, lcavity}) {
      ele_struct cav = element(key, 0.5);
      cav.value[rf_frequency] = 1e8;
      cav.value[voltage] = 1e5;
      cav.value[phi0] = 0.25;
      cav.value[cavity_type] = vok_standard;
      vok::fibre* f = fibre_of(cav);
      ASSERT_NE(f, nullptr) << key;
      ASSERT_TRUE(f->mag->lag.has_value());
      EXPECT_NEAR(*f->mag->lag, key == rfcavity ? std::numbers::pi / 2 : 0.0, 1e-15) << key;
    }
  });
}

// ------------------------------------------------------------- finishing

TEST(VokBridgeFibre, ApertureSoftFringeEnergyAndCharge) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct q = element(quadrupole, 0.5);
    q.value[k1] = 0.5;
    q.value[x1_limit] = 0.02;
    q.value[x2_limit] = 0.01;
    q.value[y1_limit] = q.value[y2_limit] = 0.03;
    q.aperture_type = rectangular;
    q.aperture_at = both_ends;
    q.value[fq1] = -1e-4;
    coord_struct muon;
    muon.species = sim_utils::muon;
    muon.direction = 1;
    vok::fibre* f = fibre_of(q, &muon);
    ASSERT_NE(f, nullptr);
    const vok::madx_aperture& a = *f->mag->p->aperture;
    EXPECT_EQ(a.kind, 2);
    EXPECT_NEAR(*a.x, 0.015, 1e-17);
    EXPECT_NEAR(*a.y, 0.03, 1e-17);
    EXPECT_NEAR(*a.dx, 0.005, 1e-17);
    EXPECT_EQ(*a.dy, 0);
    EXPECT_EQ(a.pos, 0);
    EXPECT_NEAR(f->mag->va, std::sqrt(0.0024), 1e-16);
    EXPECT_EQ(*f->charge, -1);
    EXPECT_NEAR(f->mag->p->p0c, vok_compare::p0c * 1e-9, 1e-12);

    ele_struct q2 = element(quadrupole, 0.5);
    q2.value[x1_limit] = 0.02;
    EXPECT_EQ(fibre_of(q2)->mag->p->aperture, nullptr);
  });
}

// ------------------------------------------------------------- placement

TEST(VokBridgeFibre, PatchParametersOfZeroAnglesAreTheUnitBasis) {
  vok::basis3 exi{};
  kesp_patch_parameters_to_vok({0, 0, 0}, exi);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(exi[i][j], i == j ? 1 : 0);
}

TEST(VokBridgeFibre, EnergyPatchWithoutMisalignment) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct q = element(quadrupole, 0.5);
    q.value[e_tot_start] = q.value[e_tot] * 0.99;
    q.value[p0c_start] = std::sqrt(q.value[e_tot_start] * q.value[e_tot_start] -
                                   vok_compare::muon_mass() * vok_compare::muon_mass());
    vok::fibre* f = fibre_of(q);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->mag->mis);
    ASSERT_TRUE(f->patch->energy.has_value());
    EXPECT_EQ(*f->patch->energy, 4);
    EXPECT_NEAR(*f->patch->ref_p0c, q.value[p0c_start] * 1e-9, 1e-15);
    EXPECT_NEAR(*f->patch->ref_beta0, q.value[p0c_start] / q.value[e_tot_start], 1e-15);
  });
}

TEST(VokBridgeFibre, PatchTimeAndEnergy) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct p = element(patch, 0);
    p.value[t_offset] = 1e-9;
    p.value[upstream_ele_dir] = 1;
    p.value[downstream_ele_dir] = 1;
    vok::fibre* f = fibre_of(p);
    ASSERT_NE(f, nullptr);
    const double beta = p.value[p0c] / p.value[e_tot];
    EXPECT_EQ(*f->patch->energy, 0);
    EXPECT_EQ(*f->patch->time, 2);
    EXPECT_NEAR(*f->patch->b_t, 0.299792458, 1e-15);
    EXPECT_NEAR(*f->patch->b_l, beta * 0.299792458, 1e-15);

    ele_struct fs = element(floor_shift, 0);
    fs.value[upstream_ele_dir] = 1;
    fs.value[downstream_ele_dir] = 1;
    f = fibre_of(fs);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->patch->time.has_value() && *f->patch->time != 0);
  });
}

}  // namespace

namespace {

TEST(VokBridgeListing, KindNames) {
  const std::vector<std::pair<int, std::string>> cases = {
      {30, "30: KIND0 [Marker, Patch]"}, {31, "31: KIND1 [Drift]"},         {56, "56: KINDPA"},
      {55, "55: KINDWIGGLER [Wiggler]"}, {53, "53: KIND23"},                {54, "UNKNOWN! [54]"},
      {57, "UNKNOWN! [57]"},             {0, "UNKNOWN! [0]"},               {-1, "UNKNOWN! [-1]"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(kesp::kind_name(&code), text) << code;
  EXPECT_EQ(kesp::kind_name(nullptr), "Not Associated.");
}

}  // namespace

namespace {

using kesp::type_vok_fibre;

TEST(VokBridgeListing, AbsentFibreIsOneLine) {
  std::vector<std::string> lines(3, "old");
  int n = 0;
  type_vok_fibre(nullptr, true, &lines, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(lines[0], "Fibre pointer not associated!");
  EXPECT_EQ(lines.size(), 3u);  // grown, never shrunk
  EXPECT_EQ(lines[1], "old");
}

std::size_t find_line(const std::vector<std::string>& lines, int n, std::string_view start) {
  for (int i = 0; i < n; ++i)
    if (lines[static_cast<std::size_t>(i)].rfind(start, 0) == 0) return static_cast<std::size_t>(i);
  return lines.size();
}

TEST(VokBridgeListing, QuadrupoleFibre) {
  VOK_CHILD({
    kesp::kesp_com.vok_print_info_messages = false;
    vok_bridge::set_up_vok();
    kesp::ele_struct q = element(kesp::quadrupole, 0.5);
    q.value[kesp::k1] = 0.5;
    kesp::coord_struct muon;
    muon.species = sim_utils::muon;
    muon.direction = 1;
    vok::fibre* f = nullptr;
    kesp::ele_to_fibre(q, f, vok_compare::muon_param(), true, std::nullopt, std::nullopt, false, &muon);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    int n = 0;
    type_vok_fibre(f, false, &lines, &n);
    ASSERT_GT(n, 10);
    EXPECT_EQ(lines[0], "Fibre:");
    // charge -1: the sign at column 39, the digits from 40
    const std::size_t ic = find_line(lines, n, "  %charge [Charge]:");
    ASSERT_LT(ic, lines.size());
    EXPECT_EQ(lines[ic].substr(38), "-1.00000E+00");
    const std::size_t im = find_line(lines, n, "  %mass   [Mass]:");
    ASSERT_LT(im, lines.size());
    EXPECT_EQ(lines[im][38], ' ');
    EXPECT_EQ(lines[im].substr(39, 3), "1.0");  // 105.66 MeV in eV
    // one multipole line, for n = 2
    int multipole_lines = 0;
    for (int i = 0; i < n; ++i)
      if (lines[static_cast<std::size_t>(i)].rfind("  %an(", 0) == 0) {
        ++multipole_lines;
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, 37), "  %an(2), %bn(2):                    ");
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(37), "  0.00000E+00  5.00000E-01");
      }
    EXPECT_EQ(multipole_lines, 1);
    // no geometry: no chart, frame or patch sections
    EXPECT_EQ(find_line(lines, n, "fibre%chart"), lines.size());
    EXPECT_EQ(find_line(lines, n, "fibre%patch"), lines.size());
    EXPECT_LT(find_line(lines, n, "fibre%mag%p (Type: magnet_chart):"), lines.size());
    EXPECT_LT(find_line(lines, n, "fibre%magp (Type: elementp):"), lines.size());

    int n_geo = 0;
    type_vok_fibre(f, true, &lines, &n_geo);
    EXPECT_GT(n_geo, n);
    EXPECT_LT(find_line(lines, n_geo, "fibre%patch (Type: patch):"), lines.size());
    EXPECT_LT(find_line(lines, n_geo, "  %patch  [Patch at]:"), lines.size());
  });
}

}  // namespace

namespace {

using namespace kesp;

// A 0.5 m wiggler of one Cartesian term, 1 T, period 0.1 m.
ele_struct cartesian_wiggler(cartesian_map_term_struct& rec) {
  const double len = 0.5, k = 2 * std::numbers::pi / 0.1;
  ele_struct w = element(wiggler, len, 1e-3);
  w.tracking_method = symp_lie_vok;
  vok_compare::one_cartesian_term(w, rec, k);
  return w;
}

TEST(VokBridgeFieldMaps, CartesianTermTracksAsKespSympLie) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    cartesian_map_term_struct rec;
    ele_struct w = cartesian_wiggler(rec);
    const std::array<double, 6> x0 = {1e-3, 1e-3, 1e-3, 1e-3, 0, 0};
    const lat_param_struct param = vok_compare::muon_param();
    const coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, x0);
    coord_struct kesp_end, vok_end;
    symp_lie_kesp_k(w, param, start, kesp_end);
    track1_symp_lie_vok(start, w, param, vok_end);
    ASSERT_EQ(vok_end.state, alive);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(vok_end.vec[i], kesp_end.vec[i], 1e-8) << i;
    EXPECT_GT(std::abs(kesp_end.vec[3] - x0[3]), 1e-6);  // the term acts
  });
}

TEST(VokBridgeFieldMaps, RefusedMaps) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    cartesian_map_term_struct rec;
    ele_struct w = cartesian_wiggler(rec);
    w.cartesian_map.v[0].field_type = electric;
    vok::fibre* f = nullptr;
    ele_to_fibre(w, f, vok_compare::muon_param(), true);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(vok_bridge::captured().find("VOK IS NOT ABLE TO HANDLE CARTESIAN_MAP WITH ELECTRIC FIELDS. FOR ELEMENT: E1"),
              std::string::npos);
    w.cartesian_map.v[0].field_type = magnetic;
    w.cylindrical_map.allocated = true;
    w.cylindrical_map.v.resize(1);
    ele_to_fibre(w, f, vok_compare::muon_param(), true);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(vok_bridge::captured().find("ELEMENT HAS MULTIPLE FIELD MAPS: E1"), std::string::npos);
    // A zero wave number the wiggler's field divides by: kz always, ky for
    // this term's form.
    w.cylindrical_map = {};
    for (double cartesian_map_term1_struct::*k : {&cartesian_map_term1_struct::ky, &cartesian_map_term1_struct::kz}) {
      rec.term.v[0] = cartesian_map_term1_struct{1.0, 0, 10.0, 10.0, 0, 0, 0, family_y, hyper_y};
      rec.term.v[0].*k = 0;
      ele_to_fibre(w, f, vok_compare::muon_param(), true);
      EXPECT_EQ(f, nullptr);
    }
    EXPECT_NE(vok_bridge::captured().find("CARTESIAN_MAP TERM 1 OF ELEMENT E1 HAS A ZERO WAVE NUMBER"),
              std::string::npos);
    // kx may be 0 in this form: built.
    rec.term.v[0] = cartesian_map_term1_struct{1.0, 0, 10.0, 10.0, 0, 0, 0, family_y, hyper_y};
    ele_to_fibre(w, f, vok_compare::muon_param(), true);
    EXPECT_NE(f, nullptr);
  });
}

TEST(VokBridgeFieldMaps, CustomWigglerValuesThroughTheHook) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    ele_struct w = element(wiggler, 1.0, 1e-2);
    w.field_calc = planar_model;
    w.value[n_pole] = 20;
    w.value[l_pole] = 0.05;
    w.value[b_max] = 1.0;
    w.value[polarity] = -1;
    w.r.emplace();
    w.r->resize({1, 0, 0}, {2, 24, 0});
    for (int k = 1; k <= 24; ++k) {
      (*w.r)(1, k, 0) = 0.01 * k;
      (*w.r)(2, k, 0) = -0.02 * k;
    }
    vok::fibre* f = nullptr;
    ele_to_fibre(w, f, vok_compare::muon_param(), true);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->mag->wi && f->mag->wi->w);
    const vok::undu_r& t = *f->mag->wi->w;
    const double gamma0i = vok_compare::muon_mass() / w.value[e_tot];
    const double scale = gamma0i * 586.679209789235 / f->mag->l;
    // vok's muon is kesp's
    EXPECT_NEAR(t.ex(1), -0.01 * scale, 1e-12 * 0.01 * scale);
    EXPECT_NEAR(t.ey(4), 0.08 * scale, 1e-12 * 0.08 * scale);
    EXPECT_EQ(t.ex(2), -0.02);
    EXPECT_EQ(t.ey(24), 0.48);
    EXPECT_EQ(f->magp->wi->w->ex(2), -0.02);
    EXPECT_EQ(f->mag->p->permfringe, 2);

    w.r->resize({1, 0, 0}, {2, 23, 0});
    ele_to_fibre(w, f, vok_compare::muon_param(), true);
    EXPECT_NE(vok_bridge::captured().find("BAD R_CUSTOM ARRAY SETUP!"), std::string::npos);
  });
}

}  // namespace

namespace {

using namespace kesp;

TEST(VokBridgeFibre, SadMultStepsAndMultipoleOffsets) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct s = element(sad_mult, 1.0, 1.0);
    s.scale_multipoles = false;
    s.value[eps_step_scale] = 1;
    s.a_pole.emplace();
    s.b_pole.emplace();
    (*s.b_pole)[1] = 30 * kesp_com.vok_cut_factor;  // k L / (cut factor x scale) = 30
    s.value[x_offset_mult] = 1e-3;
    s.value[tilt_tot] = std::numbers::pi / 2;
    vok::fibre* f = nullptr;
    ele_to_fibre(s, f, vok_compare::muon_param(), true);
    ASSERT_NE(f, nullptr);
    // At least those 30 steps at any order, and the library's bend rule for
    // the phase advance sqrt(k1 + ks^2 / 4) L of the kicked gradient in the
    // solenoid: order 4 (3 kicks a step) where it is the cheapest.
    const double phase = std::sqrt(30 * kesp_com.vok_cut_factor + s.value[ks] * s.value[ks] / 4);
    const double n2 = std::max(30.0, phase * std::sqrt(1 / 12e-8)), n4 = std::max(30.0, phase * std::pow(0.17e8, 0.25)),
                 n6 = std::max(30.0, phase * std::pow(0.017e8, 1.0 / 6));
    const int order = 3 * n4 < n2 && 3 * n4 <= 7 * n6 ? 4 : 7 * n6 < n2 ? 6 : 2;
    EXPECT_EQ(f->mag->p->method, order);
    EXPECT_EQ(f->mag->p->nst, static_cast<int>(std::ceil(order == 4 ? n4 : order == 6 ? n6 : n2)));
    ASSERT_TRUE(f->mag->s5);
    EXPECT_NEAR(*f->mag->s5->dx, 0, 1e-18);
    EXPECT_NEAR(*f->mag->s5->dy, -1e-3, 1e-18);
  });
}

TEST(VokBridgeFibre, ElectricElements) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    ele_struct sep = element(elseparator, 1.0);
    sep.value[vkick] = 1e-5;
    vok::fibre* f = nullptr;
    ele_to_fibre(sep, f, vok_compare::muon_param(), true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->mag->p->exact);
    EXPECT_FALSE(vok::s_def_kind::solve_electric);  // given back
    ele_struct zero = element(elseparator, 0);
    ele_to_fibre(zero, f, vok_compare::muon_param(), true);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(vok_bridge::captured().find("ZERO LENGTH ELEMENT WITH AN ELECTRIC FIELD NOT ALLOWED IN VOK: E1"),
              std::string::npos);
    EXPECT_FALSE(vok::s_def_kind::solve_electric);
  });
}

}  // namespace

namespace {

using namespace kesp;

TEST(VokBridgeFibre, PatchElementAsExitPatch) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    ele_struct m = element(marker, 0);
    vok::fibre* f = nullptr;
    ele_to_fibre(m, f, vok_compare::muon_param(), true);
    ASSERT_NE(f, nullptr);
    ele_struct p = element(patch, 0);
    p.value[x_offset] = 0.1;
    p.value[z_offset] = -0.2;
    p.vok_fibre = f;
    apply_patch_to_vok_fibre(p);
    EXPECT_EQ(*f->patch->patch, 2);
    const vok::point3 d = *f->patch->b_d;
    const vok::point3 a = *f->patch->b_ang;
    EXPECT_NEAR(d[0], 0.1, 1e-15);
    EXPECT_NEAR(d[1], 0, 1e-15);
    EXPECT_NEAR(d[2], -0.2, 1e-15);
    for (double v : a) EXPECT_NEAR(v, 0, 1e-15);
  });
}

}  // namespace

namespace {

using namespace kesp;

TEST(VokBridgeFibre, FibresForALayout) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    namespace mvm = vok::madx_vok_module;
    vok::s_fibre_bundle::append_empty_layout(*mvm::m_u);
    ele_struct d = element(drift, 1.0);
    ele_struct q = element(quadrupole, 0.5);
    vok::fibre* f1 = nullptr;
    vok::fibre* f2 = nullptr;
    ele_to_fibre(d, f1, vok_compare::muon_param(), true, std::nullopt, std::nullopt, true);
    ele_to_fibre(q, f2, vok_compare::muon_param(), true, std::nullopt, std::nullopt, true);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(mvm::m_u->end->n, 2);
    EXPECT_EQ(mvm::m_u->end->start, f1);
    EXPECT_EQ(mvm::m_u->end->end, f2);
    EXPECT_EQ(mvm::kespl->n.value_or(0), 0);  // the work layout untouched
    coord_struct muon;
    muon.species = sim_utils::antimuon;
    vok::fibre* f3 = nullptr;
    ele_to_fibre(q, f3, vok_compare::muon_param(), true, std::nullopt, std::nullopt, true, &muon);
    EXPECT_NE(vok_bridge::captured().find("TRACK_PARTICLE ARGUMENT SHOULD NOT BE PRESENT WHEN FOR_LAYOUT IS TRUE!"),
              std::string::npos);
  });
}

}  // namespace

namespace {

using namespace kesp;

// A 1 m solenoid (no field of its own) whose field is the given map list,
// its one map a spacing of 0.25 m.
template <class M>
ele_struct map_element(sim_utils::bounded_array<M> ele_struct::*list, M map) {
  ele_struct e = element(solenoid, 1.0, 0.01);
  e.field_calc = fieldmap;
  map.dz = 0.25;
  (e.*list).allocated = true;
  (e.*list).lb = 1;
  (e.*list).v.push_back(std::move(map));
  return e;
}

struct rk_and_vok {
  coord_struct start, rk, vok;
};

// e from the test's start by kesp's Runge-Kutta, then by Symp_Lie_VOK.
rk_and_vok track_rk_and_vok(ele_struct& e) {
  const lat_param_struct param = vok_compare::muon_param();
  rk_and_vok r;
  r.start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, {1e-3, -2e-4, 5e-4, 0, 0, 1e-3});
  e.tracking_method = runge_kutta;
  track1(r.start, e, param, r.rk);
  e.tracking_method = symp_lie_vok;
  track1(r.start, e, param, r.vok);
  return r;
}

// A cylindrical map (m = 0, four terms of spacing 0.25 m over 1 m): a
// solenoid field Bz = B (1 - cos kz) / 2 with a sin kz part and an
// electric Ez of the same shape, both zero at the ends, tracked through the
// kind-58 fibre and by kesp's Runge-Kutta through the same map.
TEST(VokBridgeFieldMaps, CylindricalMapTracksAsKespRungeKutta) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    using C = std::complex<double>;
    const double b = 0.5, pi = std::numbers::pi;
    const std::array<C, 4> b_coef = {C(0, -b / 2), C(b / 8, b / 4), C{}, C(0, b / 4)};
    const std::array<double, 4> k_n = {0, 2 * pi, -4 * pi, -2 * pi};  // kesp's wave numbers of the terms
    struct anchor_case {
      int anchor;
      double z_r0;
      double e0;
    };
    // The same field anchored at the start, at the centre, and 0.1 m on
    // with the coefficients turned by exp(i k 0.1) to match, its electric
    // potential nil at the map's origin as kesp's (it stood 3e-8 m in x and
    // 2e-7 m in z off kesp's when the library took it nil at the entrance).
    for (anchor_case a : {anchor_case{anchor_beginning, 0, 1e7}, anchor_case{anchor_center, -0.5, 1e7},
                          anchor_case{anchor_beginning, 0.1, 0}, anchor_case{anchor_beginning, 0.1, 1e7}}) {
      const double e0 = a.e0;
      const std::array<C, 4> e_coef = {C(0, -e0 / 2), C(e0 / 8, e0 / 4), C{}, C(0, e0 / 4)};
      const double shift = a.anchor == anchor_center ? a.z_r0 + 0.5 : a.z_r0;
      cylindrical_map_term_struct rec;
      rec.term.allocated = true;
      rec.term.lb = 1;
      for (std::size_t n = 0; n < 4; ++n) {
        const C turn = std::exp(C(0, k_n[n] * shift));
        rec.term.v.push_back({e_coef[n] * turn, b_coef[n] * turn});
      }
      cylindrical_map_struct map;
      map.ptr.reset(&rec);
      map.ele_anchor_pt = a.anchor;
      map.r0[2] = a.z_r0;
      ele_struct e = map_element(&ele_struct::cylindrical_map, std::move(map));
      const rk_and_vok r = track_rk_and_vok(e);
      const coord_struct& rk = r.rk;
      const coord_struct& vk = r.vok;
      const coord_struct& start = r.start;
      ASSERT_EQ(vk.state, alive);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(vk.vec[i], rk.vec[i], 1e-9) << a.anchor << " " << a.z_r0 << " " << i;
      EXPECT_GT(std::abs(rk.vec[3] - start.vec[3]), 1e-6);  // the field acts
    }
  });
}

}  // namespace

namespace {

using namespace kesp;

using C = std::complex<double>;

// An m = 1 map of the given terms, spacing and turn, tracked by
// symp_lie_vok and taylor against kesp's Runge-Kutta, here refined well
// below the comparison's tolerance; the field must move y.
void expect_m1_map_as_runge_kutta(double dz, const std::vector<C>& b_coef, double theta0, double phi0) {
  kesp_com.rel_tol_adaptive_tracking = 1e-12;
  kesp_com.abs_tol_adaptive_tracking = 1e-14;
  cylindrical_map_term_struct rec;
  rec.term.allocated = true;
  rec.term.lb = 1;
  for (const C& b : b_coef) rec.term.v.push_back({C{}, b});
  cylindrical_map_struct map;
  map.m = 1;
  map.theta0_azimuth = theta0;
  map.phi0_fieldmap = phi0;
  map.ptr.reset(&rec);
  ele_struct e = map_element(&ele_struct::cylindrical_map, std::move(map));
  e.cylindrical_map(1).dz = dz;
  const rk_and_vok r = track_rk_and_vok(e);
  coord_struct by_map;
  e.tracking_method = taylor;
  track1(r.start, e, vok_compare::muon_param(), by_map);
  ASSERT_EQ(r.vok.state, alive);
  ASSERT_EQ(by_map.state, alive);
  const std::string id =
      std::to_string(b_coef.size()) + " terms, dz " + std::to_string(dz) + ", theta0 " + std::to_string(theta0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(r.vok.vec[i], r.rk.vec[i], 1e-11) << id << ", symp_lie_vok " << i;
    EXPECT_NEAR(by_map.vec[i], r.rk.vec[i], 1e-11) << id << ", taylor " << i;
  }
  EXPECT_GT(std::abs(r.rk.vec[2] - r.start.vec[2]), 1e-5);  // the field acts
}

// Transverse (m = 1) maps of an odd term count, whose kind-58 table holds
// columns in pairs: one term at wave number -2 pi / dz, and three at 0 (a
// uniform Bx of Re(c) / 2), -4 pi / (3 dz) and -2 pi / (3 dz). Every term
// must act as in kesp's Runge-Kutta.
TEST(VokBridgeFieldMaps, OddTermCountsKeepEveryTerm) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    expect_m1_map_as_runge_kutta(0.4, {C(0.3, 0)}, 0, 0);
    expect_m1_map_as_runge_kutta(2.0 / 3, {C(0.2, 0), C(0.1, 0), C(-0.15, 0)}, 0, 0);
  });
}

// An m = 1 map turned by theta0_azimuth, and maps whose vector potential's
// transverse part is not zero at a face (k L not a multiple of pi, or
// complex coefficients): kesp's momenta outside a map are mechanical, so
// neither may move the orbit off kesp's Runge-Kutta. A static map's
// phi0_fieldmap is an RF phase and changes nothing.
TEST(VokBridgeFieldMaps, TurnedMapsAndOpenFacesTrackAsKespRungeKutta) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    struct turn_case {
      double dz, theta0, phi0;
      std::vector<C> b_coef;
    };
    for (const turn_case& c : {turn_case{0.5, 0.3, 0.2, {C(0.2, 0), C(0.3, 0)}},
                               turn_case{0.4, 0, 0, {C(0.2, 0), C(0.3, 0)}},
                               turn_case{0.5, 0, 0, {C(0.2, 0.1), C(0.3, -0.2)}},
                               turn_case{0.4, 0.3, 0.2, {C(0.2, 0.1), C(0.3, -0.2), C(0.1, 0.05)}}})
      expect_m1_map_as_runge_kutta(c.dz, c.b_coef, c.theta0, c.phi0);
  });
}

// A Taylor field of five planes over 1 m: a uniform By with a quadrupole
// gradient, through the pancake fibre and by kesp's Runge-Kutta.
TEST(VokBridgeFieldMaps, TaylorFieldTracksAsKespRungeKutta) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    auto term = [](double coef, int ex, int ey) {
      em_taylor_term_struct t;
      t.coef = coef;
      t.exponent = {ex, ey};
      return t;
    };
    auto series = [](std::vector<em_taylor_term_struct> terms) {
      em_taylor_struct s;
      s.term.allocated = true;
      s.term.lb = 1;
      s.term.v = std::move(terms);
      return s;
    };
    const double b0 = 0.01, gradient = 0.05;
    taylor_field_plane_struct rec;
    rec.plane.allocated = true;
    rec.plane.lb = 0;
    for (int i = 0; i < 5; ++i) {
      taylor_field_plane1_struct p;
      p.field[0] = series({term(gradient, 0, 1)});
      p.field[1] = series({term(b0, 0, 0), term(gradient, 1, 0)});
      p.field[2] = series({});
      rec.plane.v.push_back(p);
    }
    taylor_field_struct map;
    map.ptr.reset(&rec);
    ele_struct e = map_element(&ele_struct::taylor_field, std::move(map));
    const int order_before = vok_com.order_in_force;
    const rk_and_vok r = track_rk_and_vok(e);
    const coord_struct& rk = r.rk;
    const coord_struct& vk = r.vok;
    const coord_struct& start = r.start;
    EXPECT_EQ(vok_com.order_in_force, order_before);
    EXPECT_EQ(vok::tpsa::no, order_before);  // the package back at the lattice's order
    ASSERT_EQ(vk.state, alive);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(vk.vec[i], rk.vec[i], 1e-9) << i;
    EXPECT_GT(std::abs(rk.vec[1] - start.vec[1]), 1e-6);  // the field acts
  });
}

TEST(VokBridgeFieldMaps, TaylorFieldPlaneCounts) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    for (int n : {3, 6}) {
      taylor_field_plane_struct rec;
      rec.plane.allocated = true;
      rec.plane.lb = 0;
      rec.plane.v.resize(static_cast<std::size_t>(n));
      taylor_field_struct map;
      map.ptr.reset(&rec);
      ele_struct e = map_element(&ele_struct::taylor_field, std::move(map));
      e.tracking_method = symp_lie_vok;
      vok::fibre* f = nullptr;
      ele_to_fibre(e, f, vok_compare::muon_param(), true);
      EXPECT_EQ(f, nullptr) << n;
    }
    EXPECT_NE(vok_bridge::captured().find("NUMBER OF PLANES FOR A TAYLOR_FIELD MUST BE ODD AND AT LEAST 5 IF USED WITH VOK."),
              std::string::npos);
  });
}

}  // namespace

namespace {

TEST(VokBridgeListing, WithoutLinesPrintsListDirected) {
  testing::internal::CaptureStdout();
  kesp::type_vok_fibre(nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Fibre pointer not associated!\n");
  std::vector<std::string> lines(20, "kept");
  int n = 0;
  kesp::type_end_stuff({"a  ", "b"}, 2, &lines, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "kept");
}

}  // namespace
