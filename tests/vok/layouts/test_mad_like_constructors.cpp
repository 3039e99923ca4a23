// Keyword constructors: straight elements, bends, cavities and field
// elements, with their template, tilt and name rules and their stops.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
constexpr double pi = std::numbers::pi;

class Constructors : public ::testing::Test {
 protected:
  void SetUp() override {
    madkind2_ = ss::madkind2;
    exact_ = ss::exact_model;
    madlength_ = ss::madlength;
    electric_ = vok::s_def_kind::solve_electric;
    p0c_ = ml::p0c;
    natural.natural = true;
    natural.angle[0] = 0.3;
    for (int n = 1; n <= 22; ++n) natural.angle[static_cast<std::size_t>(n)] = pi / (2 * n);
  }
  void TearDown() override {
    ss::madkind2 = madkind2_;
    ss::exact_model = exact_;
    ss::madlength = madlength_;
    vok::s_def_kind::solve_electric = electric_;
    ml::p0c = p0c_;
    ml::madkick = ml::set_ap = ml::curved_element = ml::likemad = false;
  }
  ss::tilt_angles natural;
  int madkind2_ = 0;
  bool exact_ = false, madlength_ = false, electric_ = false;
  double p0c_ = 0;
};

TEST_F(Constructors, StraightKindsAndSteps) {
  struct row {
    ml::el_desc d;
    int kind, nst, method;
  };
  ss::madkind2 = 32;
  const row rows[] = {
      {ml::drft("D", 1.5), 31, 1, 2},         {ml::monit("M", 0.5), 41, 1, 2},
      {ml::hmonit("H", 0.5), 42, 1, 2},        {ml::vmonit("V", 0.5), 43, 1, 2},
      {ml::instrumen("I", 0.5), 44, 1, 2},     {ml::rcolit("R", 0.5), 48, 1, 2},
      {ml::ecolit("E", 0.5), 49, 1, 2},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.d.kind, r.kind) << r.d.name;
    EXPECT_EQ(r.d.nst, r.nst) << r.d.name;
    EXPECT_EQ(r.d.method, r.method) << r.d.name;
    EXPECT_EQ(r.d.l, r.d.ld);
    EXPECT_EQ(r.d.l, r.d.lc);
  }
  EXPECT_EQ(ml::superdrft("S", 2.0).kind, 57);
  EXPECT_TRUE(ml::set_ap);
  const ml::el_desc m = ml::mark("MK");
  EXPECT_EQ(m.kind, 30);
  EXPECT_EQ(m.l, 0);
  const ml::el_desc c = ml::changeref("C", {0.1, 0.2, 0.3}, {1, 2, 3}, 2);
  EXPECT_EQ(c.kind, 30);
  EXPECT_EQ(c.b_ang[2], 0.3);
  EXPECT_EQ(c.b_d[0], 1);
  EXPECT_EQ(c.patch_code, 2);
}

TEST_F(Constructors, CollimatorTemplateDoesNotWaitForTheTerminal) {
  ml::el_desc t = ml::drft("T", 2.0);
  testing::internal::CaptureStdout();
  const ml::el_desc r = ml::rcolit("R", 7.0, nullptr, &t);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " WHAT ABOUT WRITING THE CODE USING X AND Y\n");
  EXPECT_EQ(r.l, 2.0);
  EXPECT_EQ(r.kind, 48);
}

TEST_F(Constructors, ThickOrThinMultipoles) {
  ss::madkind2 = 37;
  const ml::el_desc q = ml::quadtilt("Q", 0.0, 0.7);
  EXPECT_EQ(q.kind, 33);
  EXPECT_EQ(q.k_normal[2], 0.7);
  EXPECT_EQ(q.nmul, 2);
  ml::el_desc no_thin;
  ml::el_0(no_thin, 0);
  no_thin.allow_thin = false;
  EXPECT_EQ(ml::quadtilt("Q", {}, {}, nullptr, &no_thin).kind, 37);
  ml::el_desc t;
  ml::el_0(t, 0);
  t.l = 2;
  t.k_normal[2] = 0.3;
  const ml::el_desc fromt = ml::quadtilt("Q", 5.0, 1.0, nullptr, &t);
  EXPECT_EQ(fromt.l, 2);
  EXPECT_EQ(fromt.k_normal[2], 0.3);
  EXPECT_EQ(fromt.kind, 37);
  EXPECT_EQ(ml::sexttilt("S", 1.0, 2.0).nmul, 3);
  EXPECT_EQ(ml::octutilt("O", 1.0, 2.0).k_normal[4], 2.0);
}

TEST_F(Constructors, KickersGiveStrengthsFromAngles) {
  ss::madkind2 = 32;
  const ml::el_desc h = ml::hkicktilt("H", 2.0, 0.001);
  EXPECT_DOUBLE_EQ(h.k_normal[1], -0.0005);
  EXPECT_EQ(h.nmul, 2);
  EXPECT_EQ(h.kind, 32);
  EXPECT_TRUE(ml::madkick);
  const ml::el_desc h0 = ml::hkicktilt("H", 0.0, 0.001);
  EXPECT_DOUBLE_EQ(h0.k_normal[1], -0.001);
  EXPECT_EQ(h0.nmul, 1);
  EXPECT_EQ(h0.kind, 33);
  EXPECT_DOUBLE_EQ(ml::vkicktilt("V", 2.0, 0.001).k_skew[1], 0.0005);
  const ml::el_desc g = ml::gkicktilt("G", 4.0, 0.002, 0.004);
  EXPECT_DOUBLE_EQ(g.k_normal[1], -0.0005);
  EXPECT_DOUBLE_EQ(g.k_skew[1], 0.001);
  EXPECT_EQ(g.nmul, 2);
}

TEST_F(Constructors, SolenoidThinKeepsNoQuadrupole) {
  const ml::el_desc s0 = ml::soltilt("S", 0.0, 0.5, 0.2, &natural);
  EXPECT_EQ(s0.kind, 33);
  EXPECT_EQ(s0.b_sol, 0.5);
  EXPECT_EQ(s0.k_normal[2], 0);
  EXPECT_EQ(s0.tilt, 0);
  const ml::el_desc s = ml::soltilt("S", 1.0, 0.5, 0.2);
  EXPECT_EQ(s.kind, 35);
  EXPECT_EQ(s.k_normal[2], 0.2);
}

TEST_F(Constructors, RollAnglesFromTheTiltRecord) {
  EXPECT_DOUBLE_EQ(ml::quadtilt("Q", 1.0, 0.1, &natural).tilt, pi / 4);
  EXPECT_DOUBLE_EQ(ml::sexttilt("S", 1.0, 0.1, &natural).tilt, pi / 6);
  EXPECT_EQ(ml::monit("M", 1.0, &natural).tilt, 0.3);
  EXPECT_EQ(ml::quadtilt("Q", 1.0, 0.1).tilt, 0);
  ss::tilt_angles plain = natural;
  plain.natural = false;
  EXPECT_EQ(ml::quadtilt("Q", 1.0, 0.1, &plain).tilt, 0.3);
}

TEST_F(Constructors, SingleMultipoles) {
  const ml::el_desc s = ml::smitilt("S", 0.4, -3, &natural);
  EXPECT_EQ(s.kind, 39);
  EXPECT_EQ(s.nmul, 3);
  EXPECT_EQ(s.k_skew[3], 0.4);
  EXPECT_DOUBLE_EQ(s.tilt, pi / 6);
  EXPECT_EQ(s.l, 0);
  testing::internal::CaptureStdout();
  const ml::el_desc f = ml::smitilt("F", 0.4, 11);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " FORBIDDEN 'SMITILT'    11\n");
  EXPECT_EQ(f.kind, 0);
  EXPECT_EQ(f.k_normal[11], 0);
  ml::el_desc t;
  ml::el_0(t, 0);
  t.k_normal[4] = 1;
  t.k_skew[4] = 2;
  t.l = 3;
  const ml::el_desc ft = ml::smitilt("T", 9.0, 2, &natural, &t);
  EXPECT_EQ(ft.kind, 38);
  EXPECT_EQ(ft.nmul, 4);
  EXPECT_EQ(ft.k_normal[4], 1);
  EXPECT_EQ(ft.l, 0);
  EXPECT_EQ(ft.tilt, 0.3);
}

TEST_F(Constructors, ThinMultipoleSources) {
  ml::el_desc t;
  ml::el_0(t, 0);
  t.l = 2;
  t.k_skew[5] = 0.1;
  t.nmul = 2;
  const ml::el_desc a = ml::bltilt("A", {}, {}, nullptr, &natural, &t);
  EXPECT_EQ(a.kind, 33);
  EXPECT_EQ(a.l, 0);
  EXPECT_EQ(a.nmul, 5);
  EXPECT_EQ(a.tilt, 0.3);
  vok::multipole_block b;
  b.n = 3;
  b.bn[3] = 0.2;
  b.an[1] = 0.05;
  b.spare = 3;
  const ml::el_desc bb = ml::bltilt("B", {}, {}, &b, &natural);
  EXPECT_EQ(bb.nmul, 3);
  EXPECT_EQ(bb.k_normal[3], 0.2);
  EXPECT_EQ(bb.k_skew[1], 0.05);
  EXPECT_DOUBLE_EQ(bb.tilt, pi / 6);
  const ml::el_desc k = ml::bltilt("K", 0.01, 0.02, nullptr, &natural);
  EXPECT_EQ(k.nmul, 2);
  EXPECT_EQ(k.k_normal[1], 0.01);
  EXPECT_EQ(k.k_normal[2], 0.02);
  EXPECT_DOUBLE_EQ(k.tilt, pi / 4);  // the natural angle of its highest order
  EXPECT_EQ(ml::bltilt("K", 0.01).nmul, 1);
}

TEST_F(Constructors, NamesOverTwentyFourKeepSixteen) {
  testing::internal::CaptureStdout();
  const ml::el_desc d = ml::drft("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " IS TRUNCATED TO  ABCDEFGHIJKLMNOP\n");
  EXPECT_EQ(d.name, "ABCDEFGHIJKLMNOP");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ml::drft("ABCDEFGHIJKLMNOPQRSTUVWX", 1.0).name, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- bends ---

TEST_F(Constructors, SectorBendGeometry) {
  ss::madkind2 = 32;
  for (bool exact : {false, true}) {
    ss::exact_model = exact;
    ml::curved_element = false;
    const ml::el_desc b = ml::sbtilt("B", 2.0, 0.1, 0.01, 0.02);
    EXPECT_DOUBLE_EQ(b.b0, 0.05);
    EXPECT_EQ(b.l, 2);
    EXPECT_EQ(b.ld, 2);
    EXPECT_DOUBLE_EQ(b.lc, 2 * std::sin(0.05) / 0.05);
    EXPECT_DOUBLE_EQ(b.k_normal[1], 0.05);
    EXPECT_EQ(b.edge_in, 0.01);
    EXPECT_EQ(b.edge_out, 0.02);
    EXPECT_EQ(b.kind, exact ? 40 : 32);
    EXPECT_EQ(b.nmul, exact ? pc::sector_nmul_max : 2);
    EXPECT_TRUE(ml::curved_element);
  }
  // a template carries the angle in b0 and adds the curvature to its dipole
  ml::el_desc t;
  ml::el_0(t, 0);
  t.l = 4;
  t.b0 = 0.2;
  t.k_normal[1] = 0.01;
  const ml::el_desc b = ml::gbtilt("B", 1.0, 1.0, {}, {}, nullptr, &t);
  EXPECT_DOUBLE_EQ(b.b0, 0.05);
  EXPECT_DOUBLE_EQ(b.k_normal[1], 0.06);
}

TEST_F(Constructors, RectangularBendGeometry) {
  ss::madkind2 = 32;
  const ml::el_desc r = ml::recttilt("R", 2.0, 0.1, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(r.lc, 2 * 2 * std::sin(0.05) / 0.1);
  EXPECT_DOUBLE_EQ(r.edge_in, 0.05);
  EXPECT_DOUBLE_EQ(r.edge_out, 0.05);
  EXPECT_DOUBLE_EQ(r.l, 2);
  EXPECT_DOUBLE_EQ(r.ld, 2);
  // with the chord as length under the exact model
  ss::exact_model = true;
  const ml::el_desc x = ml::recttilt("R", 2.0, 0.1, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(x.l, x.lc);
  EXPECT_DOUBLE_EQ(x.ld, 2);
  EXPECT_DOUBLE_EQ(x.b0 * x.ld, 0.1);
}

TEST_F(Constructors, RectangularBendOfNoAngleIsDriftKick) {
  ss::madkind2 = 37;
  testing::internal::CaptureStdout();
  const ml::el_desc r = ml::rectaetilt("RB", 1.0, 0.0, 0.01, 0.02);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " ANGLE=0 IN               RB CHANGED TO DRIFT-KICK \n");
  EXPECT_EQ(r.kind, 32);
  EXPECT_EQ(ss::madkind2, 37);
}

TEST_F(Constructors, RectangularBendGivenOneFace) {
  ss::madkind2 = 32;
  const ml::el_desc r = ml::rectaetilt("R", 2.0, 0.1, {}, 0.02);
  EXPECT_DOUBLE_EQ(r.edge_in, 0.08);
  EXPECT_DOUBLE_EQ(r.edge_out, 0.02);
  EXPECT_DOUBLE_EQ(r.b0, 0.05);
  EXPECT_EQ(r.ld, 2);
  // both faces given under the exact model: the MAD form
  ss::exact_model = true;
  ml::rectaetilt("R", 2.0, 0.1, 0.0, 0.0);
  EXPECT_TRUE(ml::likemad);
}

TEST_F(Constructors, ZeroLengthBendIsAThinKickOfItsAngle) {
  for (int which = 0; which < 3; ++which) {
    testing::internal::CaptureStdout();
    const ml::el_desc b = which == 0   ? ml::sbtilt("B", 0.0, 0.1)
                          : which == 1 ? ml::recttilt("B", 0.0, 0.1)
                                       : ml::rectaetilt("B", 0.0, 0.1, 0.01);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(b.kind, 33) << which;
    EXPECT_EQ(b.b0, 0) << which;
    EXPECT_EQ(b.k_normal[1], 0.1) << which;
    EXPECT_TRUE(std::isfinite(b.lc)) << which;
    EXPECT_FALSE(ml::curved_element);
  }
}

TEST_F(Constructors, Cavities) {
  ml::p0c = 2;
  const ml::el_desc c = ml::rfcavityl("C", 1.0, {}, 0.1, {}, 200e6, 0.001);
  EXPECT_DOUBLE_EQ(c.volt, 0.002 * pc::volt_i);
  EXPECT_EQ(c.delta_e, 0);
  EXPECT_EQ(c.harmonic, 1);
  EXPECT_EQ(c.kind, 34);
  EXPECT_EQ(c.nmul, 1);
  ml::el_desc t;
  ml::el_0(t, 0);
  t.harmonic = 2.7;
  t.l = 3;
  t.volt = 5;
  EXPECT_EQ(ml::rfcavityl("C", {}, {}, {}, {}, {}, {}, &t).harmonic, 2);
  const ml::el_desc w = ml::twcavityl("W", 2.0, 1.0);
  EXPECT_EQ(w.kind, 51);
  const ml::el_desc e = ml::elsestilt("E", 1.0, 3.0);
  EXPECT_EQ(e.kind, 45);
  EXPECT_EQ(e.volt, 3.0 * pc::volt_i);
  const ml::el_desc h = ml::helicaltilt("H", 1.0, 0.1, 0.2, 3.0, 0.5);
  EXPECT_EQ(h.kind, 52);
  EXPECT_EQ(h.k_skew[1], 0.2);
  EXPECT_EQ(ml::wigglerl("W", 2.0).kind, 55);
}

using ConstructorsDeathTest = Constructors;

TEST_F(ConstructorsDeathTest, StopsKeepTheirCodes) {
  const auto failed = testing::ExitedWithCode(1);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ml::bltilt("B");
      },
      failed, "incorrect input in BLTILT[ \n]*STOP 444");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ml::twcavityl("W", 0.0, 1.0);
      },
      failed, "TWCAVITY MUST HAVE A LENGTH[^\n]*\n[ ]*STOP 555");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ml::helicaltilt("H", 0.0);
      },
      failed, "STOP 999");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ml::wigglerl("W");
      },
      failed, "Error neither L nor list is present in WIGGLERL[ \n]*STOP 900");
}

}  // namespace
