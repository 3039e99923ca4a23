// kesp Taylor maps made and combined by the vok library: inversion and
// composition of maps, element maps from the work layout, map propagation.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fstream>

#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace kesp;
namespace vp = vok::polymorphic_taylor;
namespace vss = vok::s_status;
namespace pc = vok::precision_constants;
using expn = std::array<int, 6>;
using map6 = std::array<taylor_struct, 6>;

constexpr expn unit(int i) {
  expn e{};
  e[static_cast<std::size_t>(i)] = 1;
  return e;
}

// ------------------------------------------------------------ map algebra

// The vok packages started at order 5 in six variables, as set_vok leaves
// them; stopped again afterwards, with the globals touched given back.
class VokBridgeMapAlgebra : public test_support::MessageCapture {
protected:
  static constexpr int order = 5;
  void SetUp() override {
    MessageCapture::SetUp();
    saved_vok_ = vok_com;
    testing::internal::CaptureStdout();
    vss::s_init(vss::default0, order, 0);
    testing::internal::GetCapturedStdout();
    vok_com.order_in_force = order;
    pc::check_stable = true;
  }
  void TearDown() override {
    vok::polymorphic_complextaylor::kill_tpsa();
    pc::check_stable = true;
    vok_com = saved_vok_;
    MessageCapture::TearDown();
  }

  // c + F(x - r): F a drift-like linear map L (x += d px, y += d py, z += e pz)
  // followed by a sextupole kick of strength k, written out as polynomials.
  static map6 kicked_drift(double d, double e, double k, const std::array<double, 6>& r,
                           const std::array<double, 6>& c) {
    map6 m;
    const auto put = [&](int i, double coef, expn ex) { add_taylor_term(m[i], coef, ex); };
    for (int i = 0; i < 6; ++i) {
      m[i].ref = r[i];
      put(i, c[i], {});
      put(i, 1, unit(i));
    }
    put(0, d, unit(1));
    put(2, d, unit(3));
    put(4, e, unit(5));
    // px -= k ((x + d px)^2 - (y + d py)^2)
    put(1, -k, {2, 0, 0, 0, 0, 0});
    put(1, -2 * k * d, {1, 1, 0, 0, 0, 0});
    put(1, -k * d * d, {0, 2, 0, 0, 0, 0});
    put(1, k, {0, 0, 2, 0, 0, 0});
    put(1, 2 * k * d, {0, 0, 1, 1, 0, 0});
    put(1, k * d * d, {0, 0, 0, 2, 0, 0});
    // py += 2 k (x + d px)(y + d py)
    put(3, 2 * k, {1, 0, 1, 0, 0, 0});
    put(3, 2 * k * d, {1, 0, 0, 1, 0, 0});
    put(3, 2 * k * d, {0, 1, 1, 0, 0, 0});
    put(3, 2 * k * d * d, {0, 1, 0, 1, 0, 0});
    return m;
  }

  static mat6_t linear_part(const map6& m) {
    mat6_t a{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) a[i][j] = taylor_coef(m[i], unit(j));
    return a;
  }

  static double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
  }

private:
  vok_common_struct saved_vok_;
};

TEST_F(VokBridgeMapAlgebra, InverseOfTheIdentitySwapsRefAndConstants) {
  const std::array<double, 6> r{1e-3, 0, -2e-3, 4e-4, 0, 5e-4};
  const std::array<double, 6> c{2e-3, -1e-4, 0, 0, 3e-4, 1e-3};
  const map6 id = kicked_drift(0, 0, 0, r, c);
  map6 inv;
  bool err = true;
  taylor_inverse(id, inv, &err);
  EXPECT_FALSE(err);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inv[i].ref, c[i]);
    EXPECT_NEAR(taylor_coef(inv[i], unit(i)), 1, 1e-15);
    EXPECT_EQ(taylor_coef(inv[i], {}), r[i]);
    // a zero entry of r leaves no constant term at all
    EXPECT_EQ(inv[i].term.size(), r[i] == 0 ? 1 : 2);
  }
}

TEST_F(VokBridgeMapAlgebra, InverseOfAKickedDriftIsTheExactPolynomialInverse) {
  // F = K o L, so F^-1 = L^-1 o K^-1 is again of order 2:
  // px = PX + k (X^2 - Y^2), py = PY - 2 k X Y, x = X - d px, y = Y - d py,
  // z = Z - e PZ; about c with constants r.
  const double d = 0.7, e = 1.2e-3, k = 0.3;
  const std::array<double, 6> r{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const map6 t = kicked_drift(d, e, k, r, c);
  map6 inv;
  taylor_inverse(t, inv);
  EXPECT_TRUE(lines().empty());

  map6 expected;
  const auto put = [&](int i, double coef, expn ex) { add_taylor_term(expected[i], coef, ex); };
  for (int i = 0; i < 6; ++i) {
    put(i, r[i], {});
    put(i, 1, unit(i));
  }
  put(1, k, {2, 0, 0, 0, 0, 0});
  put(1, -k, {0, 0, 2, 0, 0, 0});
  put(3, -2 * k, {1, 0, 1, 0, 0, 0});
  put(0, -d, unit(1));
  put(0, -d * k, {2, 0, 0, 0, 0, 0});
  put(0, d * k, {0, 0, 2, 0, 0, 0});
  put(2, -d, unit(3));
  put(2, 2 * d * k, {1, 0, 1, 0, 0, 0});
  put(4, -e, unit(5));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inv[i].ref, c[i]);
    EXPECT_EQ(inv[i].term.size(), expected[i].term.size());
    for (const taylor_term_struct& term : expected[i].term.v)
      EXPECT_NEAR(taylor_coef(inv[i], term.exponent), term.coef, 1e-14);
  }

  // The linear part is the symplectic inverse -S M^T S.
  const mat6_t m = linear_part(t);
  const mat6_t mi = linear_part(inv);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const int si = (i % 2 == 0) ? 1 : -1;  // S e_{i} = +-e_{i^1}
      const int sj = (j % 2 == 0) ? 1 : -1;
      EXPECT_NEAR(mi[i][j], si * sj * m[j ^ 1][i ^ 1], 1e-14) << i << " " << j;
    }
}

TEST_F(VokBridgeMapAlgebra, MapAfterItsInverseIsTheIdentityToOrder) {
  const std::array<double, 6> r{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const map6 t = kicked_drift(0.7, 1.2e-3, 0.3, r, c);
  map6 inv, round;
  taylor_inverse(t, inv);
  concat_taylor(inv, t, round);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(round[i].ref, c[i]);
    for (const taylor_term_struct& term : round[i].term.v) {
      const double want = term.exponent == unit(i) ? 1 : term.exponent == expn{} ? c[i] : 0;
      EXPECT_NEAR(term.coef, want, 1e-14);
    }
    EXPECT_NEAR(taylor_coef(round[i], unit(i)), 1, 1e-14);
  }
}

TEST_F(VokBridgeMapAlgebra, MapWithoutALinearComponentHasNoInverse) {
  map6 t = kicked_drift(0.5, 0, 0, {}, {});
  t[3].term = {};
  add_taylor_term(t[3], 2.5, {});  // a constant alone
  map6 inv = kicked_drift(0, 0, 0, {}, {});
  const map6 before = inv;

  taylor_inverse(t, inv);
  EXPECT_NE(captured().find("Taylor map does not have an inverse."), std::string::npos) << captured();
  EXPECT_EQ(inv, before);

  sim_utils::out_io_buffer_reset();
  bool err = false;
  taylor_inverse(t, inv, &err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(lines().empty()) << captured();
  EXPECT_EQ(inv, before);
}

TEST_F(VokBridgeMapAlgebra, IdentitiesComposeIntoTheShiftedIdentity) {
  // (x - r2 + c2) after (x - r1 + c1): x - r1 + c2 + (c1 - r2), about r1.
  const std::array<double, 6> r1{1e-3, 0, 2e-3, 0, -1e-3, 0};
  const std::array<double, 6> c1{0, 5e-4, 0, 0, 1e-3, 2e-3};
  const std::array<double, 6> r2{4e-4, 0, 0, 1e-3, 0, 0};
  const std::array<double, 6> c2{0, 0, 3e-3, 1e-3, 0, -1e-3};
  const map6 a = kicked_drift(0, 0, 0, r1, c1);
  const map6 b = kicked_drift(0, 0, 0, r2, c2);
  map6 ab;
  concat_taylor(a, b, ab);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ab[i].ref, r1[i]);
    EXPECT_NEAR(taylor_coef(ab[i], unit(i)), 1, 1e-15);
    EXPECT_NEAR(taylor_coef(ab[i], {}), c2[i] + (c1[i] - r2[i]), 1e-15);
  }
}

TEST_F(VokBridgeMapAlgebra, CompositionTracksLikeTheTwoMapsInTurn) {
  // Both maps are polynomials of order 2: their composition (order 4) is
  // exact at order 5, so it tracks as the two maps one after the other.
  const std::array<double, 6> r1{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c1{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const std::array<double, 6> r2{1.5e-3, 0, 0, 2e-4, 0, 0};
  const map6 a = kicked_drift(0.7, 1.2e-3, 0.3, r1, c1);
  const map6 b = kicked_drift(-0.4, 2e-3, -0.8, r2, {});
  map6 ab = a;
  concat_taylor(ab, b, ab);  // the output may be the first input
  for (const std::array<double, 6>& x :
       {std::array<double, 6>{0, 0, 0, 0, 0, 0}, std::array<double, 6>{2e-2, -1e-2, 3e-2, 1e-2, 5e-3, -2e-2}}) {
    const std::array<double, 6> want = track_taylor(track_taylor(x, a), b);
    const std::array<double, 6> got = track_taylor(x, ab);
    EXPECT_LT(largest_difference({got.begin(), got.end()}, {want.begin(), want.end()}), 1e-15);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ab[i].ref, r1[i]);
}

TEST_F(VokBridgeMapAlgebra, ConcatReal8RulesForConstantParts) {
  const map6 a = kicked_drift(0.7, 1.2e-3, 0.3, {}, {2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3});
  const map6 b = kicked_drift(-0.4, 2e-3, -0.8, {}, {});
  const map6 bd = kicked_drift(-0.4, 2e-3, -0.8, {}, {1e-3, 0, -2e-3, 0, 0, 4e-4});
  std::array<double, 6> ca{};
  taylor_extract_zeroth_order_part(a, ca);

  std::array<vp::real_8, 6> ya{}, yb{}, ybd{}, plain{}, with_z{}, with_d{};
  for (auto* y : {&ya, &yb, &ybd, &plain, &with_z, &with_d})
    for (vp::real_8& v : *y) vp::a_opt(v);
  real_8_equal_kesp_taylor(ya, a);
  real_8_equal_kesp_taylor(yb, b);
  real_8_equal_kesp_taylor(ybd, bd);
  concat_real_8(ya, yb, plain);
  concat_real_8(ya, yb, with_z, &ca);
  concat_real_8(ya, ybd, with_d);

  map6 p, w, dd;
  kesp_taylor_equal_real_8(p, plain);
  kesp_taylor_equal_real_8(w, with_z);
  kesp_taylor_equal_real_8(dd, with_d);
  for (auto* y : {&ya, &yb, &ybd, &plain, &with_z, &with_d})
    for (vp::real_8& v : *y) vp::k_opt(v);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // expanded about y1's exit point: b's (zero) constant part
    EXPECT_EQ(taylor_coef(p[i], {}), 0);
    EXPECT_EQ(taylor_coef(dd[i], {}), taylor_coef(bd[i], {}));
    ASSERT_EQ(p[i].term.size(), w[i].term.size());
    for (const taylor_term_struct& term : p[i].term.v)
      EXPECT_NEAR(taylor_coef(w[i], term.exponent), term.coef, 1e-15);
  }
}

// ---------------------------------------------------------- element maps

constexpr double p0c_muon = 3.094349662645e9;  // eV

// The elements for a muon, parsed by kesp, with the Taylor tracking
// library set up for them at order 5 (exact model, sixth-order steps). The
// library's and kesp's settings touched here are given back; the cached
// generating functions go before the packages are restarted.
class VokBridgeElementMaps : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    saved_vok_com_ = vok_com;
    saved_exact_ = vss::exact_model;
    saved_exactmis_ = vok::s_def_element::always_exactmis;
    saved_default_k_ = vss::default_k;
    saved_print_ = pc::lielib_print;
    saved_c_verbose_ = vok::c_tpsa::c_verbose;
    saved_c_ = pc::c_;
    saved_a_ = pc::a_particle;
    saved_muon_ = vss::muon;
    saved_electron_ = vss::electron;
    saved_madx_ = vok::mad_like::madx;
    saved_use_info_ = vok::s_fibre_bundle::use_info;
    saved_use_info_m_ = vok::s_fibre_bundle::use_info_m;
    saved_superkill_ = vok::s_fibre_bundle::superkill;

    const std::string file = test_support::temp_path("vok_bridge_maps.lat");
    std::ofstream(file) << "parameter[particle] = muon\n"
                           "parameter[p0c] = 3.094349662645e9\n"
                           "parameter[geometry] = open\n"
                           "D1: drift, l = 1\n"
                           "Q1: quadrupole, l = 0.5, k1 = 0.5, integrator_order = 6, ds_step = 0.05\n"
                           "B1: sbend, l = 7.112 * pi / 6, angle = pi / 6, k1 = -0.137 / 7.112^2,\n"
                           "  integrator_order = 6, ds_step = 0.05\n"
                           "S1: solenoid, l = 0.5, ks = 0.2, integrator_order = 6, ds_step = 0.05\n"
                           "QT: quadrupole, l = 0.5, k1 = 0.5, tilt = 0.1, x_offset = 1e-3, y_offset = -5e-4,\n"
                           "  integrator_order = 6, ds_step = 0.05\n"
                           "L: line = (D1, Q1, B1, S1, QT)\n"
                           "use, L\n";
    bool err = true;
    kesp_parser(file, lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    kesp_com.taylor_order = 5;
    set_vok(lat.ele[0].value[e_tot], sim_utils::muon, 5, std::nullopt, std::nullopt, std::nullopt, true,
            std::nullopt, false, true);
    pc::check_stable = true;
    param = *lat.branch[0].param;
  }
  void TearDown() override {
    for (ele_struct& e : lat.ele) kill_vok_genfield(e.vok_genfield.genfield);
    vok::s_fibre_bundle::superkill = saved_superkill_;
    vok::s_fibre_bundle::use_info_m = saved_use_info_m_;
    vok::s_fibre_bundle::use_info = saved_use_info_;
    vok::mad_like::madx = saved_madx_;
    vss::electron = saved_electron_;
    vss::muon = saved_muon_;
    pc::a_particle = saved_a_;
    pc::c_ = saved_c_;
    vok::c_tpsa::c_verbose = saved_c_verbose_;
    pc::lielib_print = saved_print_;
    pc::check_stable = true;
    vss::default_k = saved_default_k_;
    vok::s_def_element::always_exactmis = saved_exactmis_;
    vss::exact_model = saved_exact_;
    const int order = saved_vok_com_.order_in_force;
    if (order != 0 && order != vok_com.order_in_force) vss::s_init(saved_default_k_, order, 0);
    vok_com = saved_vok_com_;
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }

  ele_struct& element(const std::string& name) {
    for (ele_struct& e : lat.ele)
      if (e.name == name) return e;
    ADD_FAILURE() << name;
    return lat.ele[0];
  }
  static coord_struct particle(const std::array<double, 6>& v) {
    return tracking_test::make_particle(sim_utils::muon, p0c_muon, v);
  }
  // ele tracked by `method` from v.
  coord_struct track(const ele_struct& e, int method, const std::array<double, 6>& v) {
    ele_struct ele = copy_of(e);
    ele.tracking_method = method;
    coord_struct end;
    track1(particle(v), ele, param, end);
    kill_vok_genfield(ele.vok_genfield.genfield);
    return end;
  }
  static ele_struct copy_of(const ele_struct& e) {
    ele_struct c;
    ele_equal_ele(c, e);
    return c;
  }
  static double largest_difference(const std::array<double, 6>& a, const std::array<double, 6>& b) {
    double worst = 0;
    for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
  }
  static mat6_t linear_part(const map6& m) {
    mat6_t a{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) a[i][j] = taylor_coef(m[i], unit(j));
    return a;
  }
  // Largest entry of M^T S M - S.
  static double symplectic_error(const mat6_t& m) {
    double worst = 0;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        double v = 0;
        for (int k = 0; k < 6; k += 2) v += m[k][i] * m[k + 1][j] - m[k + 1][i] * m[k][j];
        const double s = (j == i + 1 && i % 2 == 0) ? 1 : (i == j + 1 && j % 2 == 0) ? -1 : 0;
        worst = std::max(worst, std::fabs(v - s));
      }
    return worst;
  }
  // Largest coefficient difference, relative above 1.
  static double map_difference(const map6& a, const map6& b) {
    double worst = 0;
    for (int i = 0; i < 6; ++i) {
      for (const taylor_term_struct& t : a[i].term.v)
        worst = std::max(worst, std::fabs(t.coef - taylor_coef(b[i], t.exponent)) / std::max(1.0, std::fabs(t.coef)));
      for (const taylor_term_struct& t : b[i].term.v)
        worst = std::max(worst, std::fabs(t.coef - taylor_coef(a[i], t.exponent)) / std::max(1.0, std::fabs(t.coef)));
    }
    return worst;
  }

  lat_struct lat;
  lat_param_struct param;
  static constexpr std::array<double, 6> start{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};

private:
  kesp_common_struct saved_kesp_com_;
  vok_common_struct saved_vok_com_;
  bool saved_exact_ = false, saved_exactmis_ = true, saved_c_verbose_ = true;
  vss::internal_state saved_default_k_{};
  std::array<int, 16> saved_print_{};
  pc::global_switches saved_c_{};
  double saved_a_ = 0, saved_muon_ = 1;
  bool saved_electron_ = false, saved_madx_ = false;
  bool saved_use_info_ = true, saved_use_info_m_ = false, saved_superkill_ = false;
};

TEST_F(VokBridgeElementMaps, DriftMapIsTheAnalyticDriftMatrix) {
  ele_struct& d = element("D1");
  ele_to_taylor(d, param);
  EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
  EXPECT_EQ(pc::ndpt_kesp, 0);
  const double len = d.value[l];
  const double mass = sim_utils::mass_of(sim_utils::muon);
  const double gamma0 = std::sqrt(p0c_muon * p0c_muon + mass * mass) / mass;
  const mat6_t m = linear_part(d.taylor);
  EXPECT_NEAR(m[0][1], len, 1e-13);
  EXPECT_NEAR(m[2][3], len, 1e-13);
  EXPECT_NEAR(m[4][5], len / (gamma0 * gamma0), 1e-13);
  EXPECT_NEAR(m[4][5], 1.164563e-3 * len, 1e-9);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(d.taylor[i].ref, 0);
    EXPECT_EQ(taylor_coef(d.taylor[i], {}), 0);
    EXPECT_NEAR(m[i][i], 1, 1e-14);
  }
  EXPECT_LT(symplectic_error(m), 1e-13);
}

TEST_F(VokBridgeElementMaps, TaylorTrackingAgreesWithKespStandard) {
  for (const char* name : {"D1", "Q1", "B1", "S1", "QT"}) {
    SCOPED_TRACE(name);
    ele_struct& e = element(name);
    const coord_struct standard = track(e, kesp_standard, start);
    const coord_struct taylor_end = track(e, taylor, start);
    EXPECT_LT(largest_difference(taylor_end.vec, standard.vec), 1e-10);
  }
}

TEST_F(VokBridgeElementMaps, SymplecticMapTrackingAgreesAndIsSymplectic) {
  for (const char* name : {"D1", "Q1", "B1", "S1", "QT"}) {
    SCOPED_TRACE(name);
    ele_struct& e = element(name);
    const coord_struct standard = track(e, kesp_standard, start);
    ele_struct s = copy_of(e);
    s.tracking_method = symp_map;
    coord_struct end;
    track1(particle(start), s, param, end);
    EXPECT_LT(largest_difference(end.vec, standard.vec), 1e-10);
    const mat6_t jac = tracking_test::jacobian(particle(start), [&](coord_struct& p) { track1(p, s, param, p); });
    EXPECT_LT(symplectic_error(jac), 1e-9);
    kill_vok_genfield(s.vok_genfield.genfield);
  }
}

TEST_F(VokBridgeElementMaps, MapAboutAnOrbitCarriesItAsRef) {
  ele_struct& q = element("Q1");
  const coord_struct orb0 = particle(start);
  map6 orbital;
  std::array<taylor_struct, 4> spin;
  ele_to_taylor(q, param, &orb0, std::nullopt, &orbital, &spin);
  const coord_struct standard = track(q, kesp_standard, start);
  std::array<double, 6> exit{};
  taylor_extract_zeroth_order_part(orbital, exit);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orbital[i].ref, start[i]);
  EXPECT_LT(largest_difference(exit, standard.vec), 1e-10);
  // the element's own maps are untouched
  EXPECT_FALSE(q.taylor[0].term.allocated);
  // spin off: the quaternion stays the unit quaternion
  EXPECT_NEAR(taylor_coef(spin[0], {}), 1, 1e-15);
}

TEST_F(VokBridgeElementMaps, MatchElementGivesItsFirstOrderMapWithOneNote) {
  ele_struct m = copy_of(element("D1"));
  m.key = match;
  m.vec0 = {1e-3, 0, 0, 0, -2e-4, 0};
  m.mat6 = {};
  for (int i = 0; i < 6; ++i) m.mat6[i][i] = 1;
  m.mat6[0][1] = 2.5;
  m.spin_taylor[0].ref = 7;
  ele_to_taylor(m, param);
  ele_to_taylor(m, param);
  EXPECT_EQ(taylor_coef(m.taylor[0], {}), 1e-3);
  EXPECT_EQ(taylor_coef(m.taylor[0], unit(1)), 2.5);
  EXPECT_EQ(taylor_coef(m.taylor[4], {}), -2e-4);
  EXPECT_EQ(m.taylor[1].term.size(), 1);
  EXPECT_EQ(m.spin_taylor[0].ref, 7);
  EXPECT_FALSE(m.spin_taylor[0].term.allocated);
  const std::string out = captured();
  const std::string note = "Note: Taylor maps for Match elements are always 1st order!";
  const std::size_t first = out.find(note);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(note, first + 1), std::string::npos) << out;
}

TEST_F(VokBridgeElementMaps, RefusedElementLeavesTheMapsAlone) {
  ele_struct r = copy_of(element("D1"));
  ele_to_taylor(r, param);
  const map6 before = r.taylor;
  r.key = rfcavity;
  r.value[rf_frequency] = 0;
  r.value[voltage] = 1e6;
  ele_to_taylor(r, param);
  EXPECT_NE(captured().find("RF FREQUENCY IS ZERO FOR: "), std::string::npos) << captured();
  EXPECT_EQ(r.taylor, before);
  EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
  EXPECT_EQ(pc::ndpt_kesp, 0);
}

TEST_F(VokBridgeElementMaps, PropagationThroughADriftIsTheDriftMap) {
  ele_struct& d = element("D1");
  ele_to_taylor(d, param);
  map6 t;
  taylor_make_unit(t);
  taylor_propagate1(t, d, param);
  EXPECT_LT(map_difference(t, d.taylor), 1e-13);
}

TEST_F(VokBridgeElementMaps, MisalignedElementComposedEqualsItsPropagation) {
  ele_struct& q = element("QT");
  q.taylor_map_includes_offsets = false;
  map6 composed, propagated;
  taylor_make_unit(composed);
  taylor_make_unit(propagated);
  concat_ele_taylor(composed, q, composed);
  taylor_propagate1(propagated, q, param);
  EXPECT_LT(map_difference(composed, propagated), 1e-9);
  // the offsets do enter: a constant part from the offset alone
  EXPECT_GT(std::fabs(taylor_coef(composed[1], {})), 1e-5);
}

}  // namespace
