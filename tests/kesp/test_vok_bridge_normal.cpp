// Complex series brought back from vok, normal forms of kesp one-turn maps,
// and one-turn maps of a ring through the bridge.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace kesp;
using cplx = std::complex<double>;
namespace ct = vok::c_tpsa;
namespace pc = vok::precision_constants;
namespace vss = vok::s_status;
constexpr double two_pi = 2 * std::numbers::pi;

using expn = std::array<int, 6>;
struct term {
  double coef;
  expn e;
};

taylor_struct series(std::vector<term> terms, double ref = 0) {
  taylor_struct t;
  init_taylor_series(t, static_cast<int>(terms.size()));
  t.ref = ref;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    t.term(static_cast<int>(i) + 1).coef = terms[i].coef;
    t.term(static_cast<int>(i) + 1).exponent = terms[i].e;
  }
  return t;
}

constexpr expn X{1, 0, 0, 0, 0, 0}, PX{0, 1, 0, 0, 0, 0}, Y{0, 0, 1, 0, 0, 0}, PY{0, 0, 0, 1, 0, 0},
    Z{0, 0, 0, 0, 1, 0}, PZ{0, 0, 0, 0, 0, 1}, XX{2, 0, 0, 0, 0, 0}, YY{0, 0, 2, 0, 0, 0};

struct cterm {
  cplx coef;
  expn e;
};

void expect_terms(const complex_taylor_struct& c, const std::vector<cterm>& want) {
  ASSERT_EQ(c.term.size(), static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c.term(static_cast<int>(i) + 1).coef, want[i].coef) << "term " << i + 1;
    EXPECT_EQ(c.term(static_cast<int>(i) + 1).exponent, want[i].e) << "term " << i + 1;
  }
}

// ------------------------------------------------- form_complex_taylor

struct form_case {
  const char* name;
  std::vector<term> re, im;
  std::vector<cterm> want;
};

TEST(FormComplexTaylor, MergesBothPartsInKeyOrderOrKeepsTheOnlyPartsOrder) {
  const std::vector<form_case> cases = {
      {"x real, y imaginary", {{1, X}}, {{2, Y}}, {{{1, 0}, X}, {{0, 2}, Y}}},
      {"same exponent sets", {{3, PX}, {1, X}}, {{4, X}, {5, PX}}, {{{1, 4}, X}, {{3, 5}, PX}}},
      // x^2 and y^2 last in their sorted lists: neither is lost.
      {"last terms of both lists", {{3, XX}, {1, X}}, {{5, YY}, {2, PX}},
       {{{1, 0}, X}, {{0, 2}, PX}, {{3, 0}, XX}, {{0, 5}, YY}}},
      // x has the smallest first-order key, pz the largest.
      {"x before pz", {{1, PZ}}, {{7, X}}, {{{0, 7}, X}, {{1, 0}, PZ}}},
      {"only real, source order", {{2, Z}, {1, X}, {6, PY}}, {}, {{{2, 0}, Z}, {{1, 0}, X}, {{6, 0}, PY}}},
      {"only imaginary, source order", {}, {{2, YY}, {1, PX}}, {{{0, 2}, YY}, {{0, 1}, PX}}},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    complex_taylor_struct out;
    form_complex_taylor(series(c.re, 0.25), series(c.im, -0.5), out);
    expect_terms(out, c.want);
    const cplx ref(c.re.empty() ? 0.0 : 0.25, c.im.empty() ? 0.0 : -0.5);
    EXPECT_EQ(out.ref, ref);
  }
}

TEST(FormComplexTaylor, BothEmptyGiveNoTermsAndKeepRef) {
  complex_taylor_struct out;
  out.ref = {1.5, -2.5};
  init_complex_taylor_series(out, 3);
  form_complex_taylor(series({}, 7), series({}, 8), out);
  EXPECT_EQ(out.term.size(), 0);
  EXPECT_FALSE(out.term.allocated);
  EXPECT_EQ(out.ref, cplx(1.5, -2.5));
}

// ------------------------------------------------ with the vok packages

// The packages at order 3 in the pristine default state; every switch the
// bridge touches given back.
class VokNormalForm : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_com_ = vok_com;
    saved_default_ = vss::default_k;
    saved_ndpt_ = pc::ndpt_kesp;
    saved_units_ = vok::vok_multiparticle::use_kesp_units;
    saved_verbose_ = ct::c_verbose;
    saved_complex_ = pc::use_complex_in_vok;
    saved_quaternion_ = pc::use_quaternion;
    pc::use_quaternion = true;  // as set_vok leaves it
    vss::default_k = vss::default0;
    vok_com.order_in_force = 3;
    vss::init_all(vss::default_k, 3, 0);
  }
  void TearDown() override {
    vok_com = saved_com_;
    vss::default_k = saved_default_;
    pc::ndpt_kesp = saved_ndpt_;
    vok::vok_multiparticle::use_kesp_units = saved_units_;
    ct::c_verbose = saved_verbose_;
    pc::use_complex_in_vok = saved_complex_;
    pc::use_quaternion = saved_quaternion_;
  }

  // Uncoupled linear ring map: betatron rotations of tunes qx, qy at beta
  // bx, by, and z += r56 pz.
  static std::array<taylor_struct, 6> rotation_map(double qx, double qy, double bx = 2, double by = 3,
                                                  double r56 = 0.4) {
    const double cx = std::cos(two_pi * qx), sx = std::sin(two_pi * qx);
    const double cy = std::cos(two_pi * qy), sy = std::sin(two_pi * qy);
    return {series({{cx, X}, {bx * sx, PX}}), series({{-sx / bx, X}, {cx, PX}}),
            series({{cy, Y}, {by * sy, PY}}), series({{-sy / by, Y}, {cy, PY}}),
            series({{1, Z}, {r56, PZ}}),     series({{1, PZ}})};
  }

  static sim_utils::mat6_t linear(const std::array<taylor_struct, 6>& m) {
    sim_utils::mat6_t a{};
    for (std::size_t i = 0; i < 6; ++i)
      for (const taylor_term_struct& t : m[i].term.v) {
        int order = 0, var = -1;
        for (int k = 0; k < 6; ++k) {
          order += t.exponent[static_cast<std::size_t>(k)];
          if (t.exponent[static_cast<std::size_t>(k)] == 1) var = k;
        }
        if (order == 1) a[i][static_cast<std::size_t>(var)] += t.coef;
      }
    return a;
  }

  static sim_utils::mat6_t product(const sim_utils::mat6_t& a, const sim_utils::mat6_t& b) {
    sim_utils::mat6_t c{};
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  }

  static double constant(const taylor_struct& t) {
    for (const taylor_term_struct& term : t.term.v)
      if (term.exponent == expn{}) return term.coef;
    return 0;
  }

  void expect_switches_back() const {
    EXPECT_EQ(pc::ndpt_kesp, 0);
    EXPECT_EQ(ct::c_verbose, saved_verbose_);
  }

 private:
  vok_common_struct saved_com_;
  vss::internal_state saved_default_;
  int saved_ndpt_ = 0;
  bool saved_units_ = false, saved_verbose_ = true, saved_complex_ = false, saved_quaternion_ = true;
};

TEST_F(VokNormalForm, ComplexSeriesComeBackAsKespComplexSeries) {
  ct::work_taylor s;
  // x + 2i y: two terms in key order, ref 0.
  ct::equal(s.t, ct::dputint(cplx(1, 0), std::array<int, 6>{1, 0, 0, 0, 0, 0}) +
                     ct::dputint(cplx(0, 2), std::array<int, 6>{0, 0, 1, 0, 0, 0}));
  complex_taylor_struct out;
  out.ref = {9, 9};
  complex_taylor_equal_c_taylor(out, s.t);
  expect_terms(out, {{{1, 0}, X}, {{0, 2}, Y}});
  EXPECT_EQ(out.ref, cplx(0, 0));

  // The zero series: no terms, ref kept.
  ct::equal(s.t, ct::dputint(cplx(0, 0), std::array<int, 6>{}));
  out.ref = {3, 4};
  complex_taylor_equal_c_taylor(out, s.t);
  EXPECT_EQ(out.term.size(), 0);
  EXPECT_EQ(out.ref, cplx(3, 4));

  // Purely real: every term (c, 0).
  ct::work_taylor r;
  ct::equal(r.t, ct::dputint(cplx(3, 0), std::array<int, 6>{0, 0, 0, 0, 0, 0}) +
                     ct::dputint(cplx(-2, 0), std::array<int, 6>{0, 0, 0, 0, 0, 2}));
  std::array<complex_taylor_struct, 2> both;
  const std::array<ct::c_taylor, 2> in{r.t, s.t};
  complex_taylors_equal_c_taylors(both, in);
  ASSERT_EQ(both[0].term.size(), 2);
  for (const complex_taylor_term_struct& t : both[0].term.v) {
    EXPECT_EQ(t.coef.imag(), 0.0);
    EXPECT_EQ(t.coef.real(), t.exponent == expn{} ? 3.0 : -2.0);
  }
  EXPECT_EQ(both[1].term.size(), 0);
}

TEST_F(VokNormalForm, RealNormalFormReadsBackTheTunesOfARotation) {
  const double qx = 0.23, qy = 0.17;
  const auto m = rotation_map(qx, qy);
  std::array<taylor_struct, 6> dhdj, a, ai;
  normal_form_taylors(m, false, &dhdj, &a, &ai);
  expect_switches_back();
  EXPECT_NEAR(std::abs(constant(dhdj[0])), qx, 1e-12);
  EXPECT_NEAR(std::abs(constant(dhdj[1])), qy, 1e-12);
  // A^-1 M A: the transverse blocks are pure rotations by the tunes.
  const sim_utils::mat6_t r = product(linear(ai), product(linear(m), linear(a)));
  const sim_utils::mat6_t id = product(linear(ai), linear(a));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(id[i][i], 1.0, 1e-12);
  for (std::size_t p = 0; p < 2; ++p) {
    const double mu = two_pi * (p == 0 ? qx : qy);
    const std::size_t k = 2 * p;
    EXPECT_NEAR(r[k][k], std::cos(mu), 1e-12);
    EXPECT_NEAR(r[k + 1][k + 1], std::cos(mu), 1e-12);
    EXPECT_NEAR(std::abs(r[k][k + 1]), std::sin(mu), 1e-12);
    EXPECT_NEAR(r[k][k + 1], -r[k + 1][k], 1e-12);
  }
  // Nothing asked for: nothing written, switches still restored.
  normal_form_taylors(m, false);
  expect_switches_back();
}

TEST_F(VokNormalForm, ComplexNormalFormOfARotationIsDiagonalWithoutAField) {
  const double qx = 0.23, qy = 0.17;
  const auto m = rotation_map(qx, qy);
  ct::c_verbose = true;
  std::array<complex_taylor_struct, 6> f, l;
  std::array<taylor_struct, 6> a, ai;
  normal_form_complex_taylors(m, false, &f, &l, &a, &ai);
  expect_switches_back();
  EXPECT_TRUE(ct::c_verbose);
  for (std::size_t p = 0; p < 2; ++p) {
    const double mu = two_pi * (p == 0 ? qx : qy);
    for (std::size_t k = 2 * p; k < 2 * p + 2; ++k) {
      ASSERT_EQ(l[k].term.size(), 1) << k;
      expn e{};
      e[k] = 1;
      EXPECT_EQ(l[k].term(1).exponent, e);
      EXPECT_NEAR(std::abs(l[k].term(1).coef), 1.0, 1e-12);
      EXPECT_NEAR(std::abs(std::arg(l[k].term(1).coef)), mu, 1e-12);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(f[k].term.size(), 0) << k;
  const sim_utils::mat6_t id = product(linear(ai), linear(a));
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(id[i][j], i == j ? 1.0 : 0.0, 1e-12);
}

TEST_F(VokNormalForm, DrivingTermsOfALinearMapAreZeroAndBlankEntriesKept) {
  vok_normal_form_struct nf;
  nf.one_turn_map = rotation_map(0.23, 0.17);
  nf.rd_term.v.resize(3);
  nf.rd_term.allocated = true;
  nf.rd_term(1) = {"300000", {5, 5}};
  nf.rd_term(2) = {"", {7, 7}};
  nf.rd_term(3) = {"120000", {5, 5}};
  normal_form_rd_terms(nf, false);
  expect_switches_back();
  EXPECT_EQ(nf.rd_term(1).c_val, cplx(0, 0));
  EXPECT_EQ(nf.rd_term(2).c_val, cplx(7, 7));
  EXPECT_EQ(nf.rd_term(3).c_val, cplx(0, 0));
}

// A thin sextupole, then the rotation: the normalised nonlinear map is the
// kick alone, whose Hamiltonian ~ x^3 - 3 x y^2 gives in the phasor basis
// (x ~ h+ + h-) |h(2,1)| = 3 |h(3,0)| and |h(1,0,1,1)| = 2 |h(1,0,2,0)|.
TEST_F(VokNormalForm, DrivingTermsOfASextupoleKickKeepTheBinomialRatios) {
  const double qx = 0.23, qy = 0.17, bx = 2, by = 3, k = 0.8;
  const double cx = std::cos(two_pi * qx), sx = std::sin(two_pi * qx);
  const double cy = std::cos(two_pi * qy), sy = std::sin(two_pi * qy);
  // px -> px - k/2 (x^2 - y^2), py -> py + k x y, then the rotation.
  const auto kicked = [&](double c, double s, double b, bool horizontal, bool momentum) {
    std::vector<term> t;
    const double fx = momentum ? -s / b : c, fp = momentum ? c : b * s;
    if (horizontal) {
      t = {{fx, X}, {fp, PX}, {-fp * k / 2, XX}, {fp * k / 2, YY}};
    } else {
      t = {{fx, Y}, {fp, PY}, {fp * k, expn{1, 0, 1, 0, 0, 0}}};
    }
    return series(t);
  };
  vok_normal_form_struct nf;
  nf.one_turn_map = {kicked(cx, sx, bx, true, false), kicked(cx, sx, bx, true, true),
                     kicked(cy, sy, by, false, false), kicked(cy, sy, by, false, true),
                     series({{1, Z}, {0.4, PZ}}),      series({{1, PZ}})};
  nf.rd_term.v = {{"300000", {}}, {"210000", {}}, {"102000", {}}, {"101100", {}}, {"200000", {}}};
  nf.rd_term.allocated = true;
  normal_form_rd_terms(nf, false);
  expect_switches_back();
  const auto c = [&](int i) { return std::abs(nf.rd_term(i).c_val); };
  ASSERT_GT(c(1), 1e-6);
  ASSERT_GT(c(3), 1e-6);
  EXPECT_NEAR(c(2) / c(1), 3.0, 1e-9);
  EXPECT_NEAR(c(4) / c(3), 2.0, 1e-9);
  EXPECT_NEAR(c(5), 0.0, 1e-12);  // no quadratic part left
}

// --------------------------------------------------------------- the ring

using vok_bridge_ring::VokBridgeRing;

double constant_of(const taylor_struct& t) {
  for (const taylor_term_struct& term : t.term.v)
    if (term.exponent == expn{}) return term.coef;
  return 0;
}

// A tune in turns matches q or its alias 1 - q, whatever whole turns and
// sign the normal form gives it.
double tune_miss(double t, double q) {
  const double f = std::abs(t) - std::floor(std::abs(t));
  return std::min(std::abs(f - q), std::abs(f - (1 - q)));
}

void expect_ring_tunes(const std::array<taylor_struct, 6>& one_turn) {
  std::array<taylor_struct, 6> dhdj;
  normal_form_taylors(one_turn, false, &dhdj);
  const double qx = std::sqrt(1 - vok_bridge_ring::n_index);  // 0.9444575
  const double qy = std::sqrt(vok_bridge_ring::n_index);      // 0.3286335
  EXPECT_LT(tune_miss(constant_of(dhdj[0]), qx), 1e-6) << constant_of(dhdj[0]);
  EXPECT_LT(tune_miss(constant_of(dhdj[1]), qy), 1e-6) << constant_of(dhdj[1]);
}

TEST_F(VokBridgeRing, OneTurnMapAtAnElementGivesTheRingTunes) {
  lat_to_vok_layout(lat);
  std::array<taylor_struct, 6> m;
  std::array<taylor_struct, 4> spin;
  spin[0].ref = 42;  // spin tracking is off: left alone
  vok_one_turn_map_at_ele(ring().ele[3], m, &spin);
  EXPECT_EQ(spin[0].ref, 42);
  EXPECT_FALSE(spin[0].term.allocated);
  EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
  EXPECT_EQ(vok::precision_constants::ndpt_kesp, 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[static_cast<std::size_t>(i)].ref, 0, 1e-12) << i;
  expect_ring_tunes(m);
}

TEST_F(VokBridgeRing, ElementMapsJoinedGiveTheRingTunes) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  std::array<taylor_struct, 6> total, one;
  taylor_make_unit(total);
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    ele_to_taylor(b.ele[i], *b.param, nullptr, std::nullopt, &one);
    concat_taylor(total, one, total);
  }
  expect_ring_tunes(total);
}

// With spin tracking on, the quaternion of one turn on the reference orbit
// of a ring of vertical fields: a rotation by 2 pi a gamma about y.
TEST_F(VokBridgeRing, SpinMapOfOneTurnRotatesByTwoPiAGamma) {
  lat_to_vok_layout(lat);
  kesp_com.spin_tracking_on = true;
  std::array<taylor_struct, 6> m;
  std::array<taylor_struct, 4> q;
  vok_one_turn_map_at_ele(ring().ele[3], m, &q);
  const double mass = 105.6583755e6, a_muon = 1.1659208963e-3;
  const double gamma = std::sqrt(vok_bridge_ring::p0c * vok_bridge_ring::p0c + mass * mass) / mass;
  const double half = std::numbers::pi * a_muon * gamma;
  EXPECT_NEAR(std::abs(constant_of(q[0])), std::cos(half), 1e-7);
  EXPECT_NEAR(std::abs(constant_of(q[2])), std::sin(half), 1e-7);
  EXPECT_NEAR(constant_of(q[1]), 0, 1e-12);
  EXPECT_NEAR(constant_of(q[3]), 0, 1e-12);
}

// Off momentum at order 1: a linear map about the closed orbit, whose x is
// the weak-focusing ring's dispersion R / (1 - n) times pz.
TEST_F(VokBridgeRing, LinearOneTurnMapSitsOnTheOffMomentumClosedOrbit) {
  lat_to_vok_layout(lat);
  const double pz = 1e-4;
  std::array<taylor_struct, 6> m;
  vok_one_turn_map_at_ele(ring().ele[5], m, nullptr, pz, 1);
  EXPECT_NEAR(m[5].ref, pz, 1e-15);
  EXPECT_NEAR(m[0].ref, vok_bridge_ring::r_magic / (1 - vok_bridge_ring::n_index) * pz, 1e-6);
  EXPECT_NEAR(m[2].ref, 0, 1e-12);
  for (const taylor_struct& t : m)
    for (const taylor_term_struct& term : t.term.v) {
      int order = 0;
      for (int e : term.exponent) order += e;
      EXPECT_LE(order, 1);
    }
  EXPECT_EQ(vok::precision_constants::ndpt_kesp, 0);
}

// Before lat_to_vok_layout there is no fibre to start from: a report, and
// the map and the switches as they were.
TEST_F(VokBridgeRing, OneTurnMapWithoutLayoutsIsAReportedError) {
  std::array<taylor_struct, 6> m;
  m[0].ref = 3;
  vok_one_turn_map_at_ele(ring().ele[3], m);
  EXPECT_NE(captured().find("NO FIBRE ASSOCIATED WITH ELEMENT: ARC"), std::string::npos) << captured();
  EXPECT_EQ(m[0].ref, 3);
  EXPECT_FALSE(m[0].term.allocated);
  EXPECT_EQ(vok::precision_constants::ndpt_kesp, 0);
}

TEST_F(VokBridgeRing, EmittancesNeedRfAndChangeNothingWithoutIt) {
  lat_to_vok_layout(lat);
  normal_modes_struct modes;
  modes.a.emittance = 1;
  mat6_t sigma{};
  sigma[2][3] = 5;
  coord_struct orb;
  orb.vec[0] = 1e-3;
  const normal_modes_struct modes0 = modes;
  const mat6_t sigma0 = sigma;
  const coord_struct orb0 = orb;
  vok_emit_calc(ring().ele[2], modes, sigma, orb);
  EXPECT_NE(captured().find("RF is not on! Cannot compute emittances in VOK."), std::string::npos) << captured();
  EXPECT_EQ(modes, modes0);
  EXPECT_EQ(sigma, sigma0);
  EXPECT_EQ(orb, orb0);
}

// The same 16 bends for a 1 GeV electron with a 0.5 m, 100 kV cavity at
// harmonic 10 after a start marker: the vok radiation normal form at the
// ring's ends and after the cavity.
class VokBridgeRfRing : public VokBridgeRing {
 protected:
  void SetUp() override {
    VokBridgeRing::SetUp();
    const std::string file = test_support::temp_path("vok_bridge_rf_ring.lat");
    std::ofstream(file) << "parameter[particle] = electron\n"
                           "parameter[e_tot] = 1e9\n"
                           "parameter[geometry] = closed\n"
                           "ARC: sbend, l = 7.112 * twopi / 16, angle = twopi / 16, k1 = -0.108 / 7.112^2,\n"
                           "  integrator_order = 6, ds_step = 0.1\n"
                           "RF: rfcavity, l = 0.5, voltage = 1e5, harmon = 10, phi0 = 0.02,\n"
                           "  autoscale_phase = F, autoscale_amplitude = F\n"
                           "M: marker\n"
                           "RING: line = (M, RF, 16*ARC)\n"
                           "use, RING\n";
    bool err = true;
    kesp_parser(file, rf_lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    set_vok(1e9, sim_utils::electron, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, false, true);
    lat_to_vok_layout(rf_lat);
  }
  void TearDown() override {
    kill_vok_layouts(rf_lat);
    VokBridgeRing::TearDown();
  }
  lat_struct rf_lat;
};

// Energy loss per turn of an isomagnetic ring: C_gamma E^4 / rho, C_gamma =
// 8.8463e-5 m / GeV^3; the damping decrements add up to 2 U0 / E a turn
// (Robinson).
TEST_F(VokBridgeRfRing, EmittancesFromTheRadiationNormalForm) {
  const double u0 = 8.8463e-5 / 7.112 * 1e9;  // eV at 1 GeV
  branch_struct& b = rf_lat.branch[0];
  const int last = *b.n_ele_track;
  normal_modes_struct at_start, at_end, after_rf;
  mat6_t sigma{}, sigma_end{}, sigma_rf{};
  coord_struct orb_start, orb_end, orb_rf;
  vok_emit_calc(b.ele[0], at_start, sigma, orb_start);
  vok_emit_calc(b.ele[last], at_end, sigma_end, orb_end);
  vok_emit_calc(b.ele[2], after_rf, sigma_rf, orb_rf);
  EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
  EXPECT_EQ(vok::precision_constants::ndpt_kesp, 0);

  EXPECT_NEAR(at_start.e_loss, u0, 0.01 * u0);
  const double damping = at_start.a.alpha_damp + at_start.b.alpha_damp + at_start.z.alpha_damp;
  EXPECT_NEAR(std::abs(damping), 2 * u0 / 1e9, 0.02 * 2 * u0 / 1e9);
  for (const anormal_mode_struct* m : {&at_start.a, &at_start.b, &at_start.z}) EXPECT_GT(m->emittance, 0);
  EXPECT_GT(sigma[0][0], 0);
  EXPECT_NEAR(sigma[0][1], sigma[1][0], 1e-12 * sigma[0][0]);

  // Element 0 ends where the last element ends (the start marker's fibre
  // is the reference of element 0): the same closed orbit and normal form.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(orb_start.vec[i], orb_end.vec[i], 1e-10) << i;
  EXPECT_NEAR(at_start.a.emittance, at_end.a.emittance, 1e-6 * at_start.a.emittance);
  EXPECT_EQ(orb_start.state, alive);
  // The cavity gives back the loss: pz after it is higher by U0 / E.
  EXPECT_NEAR(orb_rf.vec[5] - orb_start.vec[5], u0 / 1e9, 0.02 * u0 / 1e9);

  // The horizontal tune of the radiation normal form is the one of the map
  // without radiation.
  std::array<taylor_struct, 6> m, dhdj;
  vok_one_turn_map_at_ele(b.ele[0], m);
  normal_form_taylors(m, true, &dhdj);
  EXPECT_NEAR(at_start.a.tune - std::floor(at_start.a.tune),
              constant_of(dhdj[0]) - std::floor(constant_of(dhdj[0])), 1e-5);
}

}  // namespace
