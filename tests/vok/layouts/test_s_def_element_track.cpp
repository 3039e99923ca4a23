// A particle and a Taylor map through one magnet: aperture tests at the
// ends, the body chosen by kind, unknown kinds, the two forms against each
// other and the knob derivative against finite differences.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/layouts/track_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element_track.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status_coef.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;
using track_test::magnet;
using v6 = std::array<double, 6>;
using p6 = std::array<pt::real_8, 6>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};
const vok::s_status::internal_state plain{};

// A set-up polymorphic vector of plain reals.
struct poly_vector {
  p6 x;
  explicit poly_vector(const v6& v) {
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(x[i]);
      pt::dequaldacon(x[i], v[i]);
    }
  }
  ~poly_vector() {
    for (auto& v : x) pt::k_opt(v);
  }
  v6 values() const {
    v6 r;
    for (int i = 0; i < 6; ++i) pt::realequal(r[i], x[i]);
    return r;
  }
  poly_vector(const poly_vector&) = delete;
  poly_vector& operator=(const poly_vector&) = delete;
};

v6 tracked(vok::element& e, v6 x) {
  vok::trackr(e, x, plain);
  return x;
}
v6 tracked(vok::elementp& e, const v6& x) {
  poly_vector p(x);
  vok::trackp(e, p.x, plain);
  return p.values();
}

// The package of the polymorphic tests, with the loss state kept as it was.
class Dispatch : public poly_test::PolyReal {
 protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_ = {pc::check_stable, pc::stable_da, pc::aperture_flag, pc::check_madx_aperture};
    saved_msg_ = pc::messagelost;
    saved_lost_ = pc::xlost;
    np_pol_ = de::np_pol;
    pc::check_stable = pc::stable_da = pc::aperture_flag = pc::check_madx_aperture = true;
  }
  void TearDown() override {
    std::tie(pc::check_stable, pc::stable_da, pc::aperture_flag, pc::check_madx_aperture) =
        std::tie(saved_[0], saved_[1], saved_[2], saved_[3]);
    pc::messagelost = saved_msg_;
    pc::xlost = saved_lost_;
    de::np_pol = np_pol_;
    PolyReal::TearDown();
  }

 private:
  std::array<bool, 4> saved_{};
  std::string saved_msg_;
  v6 saved_lost_{};
  int np_pol_ = 0;
};

// A 1 m drift whose square aperture (half widths 1 mm) the first particle
// meets only at the entrance, the second only at the exit.
template <class E>
void aperture_table() {
  struct row {
    int pos, dir;
    bool entrance, exit;  // tested where the beam enters / leaves
  };
  const v6 in_then_out = {0, 5e-3, 0, 0, 0, 0};
  const v6 out_then_in = {5e-3, -5e-3, 0, 0, 0, 0};
  for (const row& r : {row{0, 1, true, true}, row{0, -1, true, true}, row{-1, 1, true, false},
                       row{-1, -1, false, true}, row{1, 1, false, true}, row{1, -1, true, false},
                       row{2, 1, false, false}, row{-2, -1, false, false}}) {
    magnet<E> m(31, 1.0, {0});
    m.dir = r.dir;
    vok::s_status::alloc_a(m.el.p->aperture);
    vok::madx_aperture& a = *m.el.p->aperture;
    a.kind = 2;
    a.x = a.y = 1e-3;
    a.pos = r.pos;
    for (bool first : {true, false}) {
      pc::check_stable = true;
      const v6 x = tracked(m.el, first ? out_then_in : in_then_out);
      EXPECT_EQ(!pc::check_stable, first ? r.entrance : r.exit) << r.pos << " " << r.dir << " " << first;
      EXPECT_NEAR(x[0], first ? 0.0 : 5e-3, 1e-17);  // the test never moves the particle
    }
  }
}

TEST_F(Dispatch, ApertureTestedAtTheEndsTheBeamMeets) {
  aperture_table<vok::element>();
  aperture_table<vok::elementp>();
}

TEST_F(Dispatch, MarkerStoresTheVectorAtItsTwoNodes) {
  magnet<vok::element> m(30, 0.0, {0});
  dkd2_test::node_record rec(1);
  v6 x = start;
  vok::trackr(m.el, x, plain, &rec.mid);
  EXPECT_EQ(x, start);
  for (int i : {0, 1}) {
    v6 y{};
    vok::gmidr(rec.mid, y, i);
    EXPECT_EQ(y, start) << i;
  }
  EXPECT_EQ(*rec.mid.pos, 1);
  EXPECT_EQ(tracked(m.el, start), start);
  magnet<vok::elementp> mp(30, 0.0, {0});
  EXPECT_EQ(tracked(mp.el, start), start);
}

TEST_F(Dispatch, UnknownKindsAreNamedAndLeaveTheVector) {
  struct row {
    int kind;
    const char* real, *poly;
  };
  for (const row& r : {row{47, "  47 not supported TRACKR\n", "  47 not supported TRACKP\n"},
                       row{53, "  53 not supported TRACKR\n", "  53 not supported TRACKP\n"},
                       row{54, "  54 not supported TRACKR\n", "  54 not supported TRACKP\n"},
                       row{29, "  29 not supported TRACKR\n", "  29 not supported TRACKP\n"},
                       row{59, "  59 not supported TRACKR\n", "  59 not supported TRACKP\n"},
                       row{-1, "  -1 not supported TRACKR\n", "  -1 not supported TRACKP\n"}}) {
    magnet<vok::element> m(r.kind, 0.5, {0, 0.5});
    magnet<vok::elementp> mp(r.kind, 0.5, {0, 0.5});
    testing::internal::CaptureStdout();
    const v6 x = tracked(m.el, start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.real);
    EXPECT_EQ(x, start);
    testing::internal::CaptureStdout();
    const v6 y = tracked(mp.el, start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.poly);
    EXPECT_EQ(y, start);
  }
}

TEST_F(Dispatch, UnknownKindStillMeetsTheExitAperture) {
  magnet<vok::element> m(47, 0.5, {0});
  vok::s_status::alloc_a(m.el.p->aperture);
  vok::madx_aperture& a = *m.el.p->aperture;
  a.kind = 2;
  a.x = a.y = 1e-3;
  a.pos = 1;
  testing::internal::CaptureStdout();
  const v6 x = tracked(m.el, {2e-3, 0, 0, 0, 0, 0});
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(x[0], 2e-3);
}

TEST_F(Dispatch, KindWithoutItsObjectIsNotTracked) {
  // a quadrupole whose kind object was never set up
  magnet<vok::element> m(31, 0.5, {0, 0.5});
  m.el.kind = 32;
  testing::internal::CaptureStdout();
  const v6 x = tracked(m.el, start);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  32 not supported TRACKR\n");
  EXPECT_EQ(x, start);
}

TEST_F(Dispatch, DriftIsTheStraightLine) {
  magnet<vok::element> m(31, 0.5, {0});
  const v6 x = tracked(m.el, start);
  const double d = 1 + start[4];
  EXPECT_NEAR(x[0], start[0] + 0.5 * start[1] / d, 1e-17);
  EXPECT_NEAR(x[2], start[2] + 0.5 * start[3] / d, 1e-17);
  EXPECT_EQ(x[1], start[1]);
  EXPECT_EQ(x[3], start[3]);
}

TEST_F(Dispatch, BothFormsAgreeOnEveryKind) {
  for (int kind : track_test::kinds) {
    magnet<vok::element> m(kind, 0.5, {0.01, 0.5, 0.2}, {0, 0.1, 0.05});
    magnet<vok::elementp> mp(kind, 0.5, {0.01, 0.5, 0.2}, {0, 0.1, 0.05});
    testing::internal::CaptureStdout();
    const v6 x = tracked(m.el, start);
    const v6 y = tracked(mp.el, start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << kind;
    if (kind != 30) {
      EXPECT_NE(x, start) << kind;
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-15) << kind << " " << i;
  }
}

// A magnet of the kind carrying every parameter some kind reads, its kind
// object made by the kind set-up (a pancake over slices of a uniform field),
// and its twin the polymorphic copy.
struct family_magnet {
  vok::element el;
  vok::elementp elp;
  double beta0 = 1, charge = 1, gamma0i = 0, gambet = 0, mass = 0.1056583745;
  int dir = 1;

  explicit family_magnet(int kind) {
    namespace te = vok::tree_element_module;
    de::zero_el(el, 3);
    el.kind = kind;
    el.l = 0.5;
    const std::array<double, 3> bn{0.01, 0.5, 0.2}, an{0, 0.1, 0.05};
    for (int i = 1; i <= 3; ++i) {
      el.bn(i) = bn[static_cast<std::size_t>(i - 1)];
      el.an(i) = an[static_cast<std::size_t>(i - 1)];
    }
    el.volt = 0.1;
    // a helix winds per metre, a cavity oscillates per second
    el.freq = kind == 52 ? 4.0 : 2e8;
    el.phas = 0.2;
    el.delta_e = 0.0;
    el.thin = false;
    el.b_sol = 0.05;
    vok::magnet_chart& p = *el.p;
    p.ld = 0.5;
    p.lc = 0.5;
    p.p0c = 1;
    p.method = kind == 56 ? 4 : 2;
    p.nst = 3;
    p.exact = kind == 40 || kind == 46 || kind == 50;
    if (kind == 40) {
      p.b0 = bn[0];
      p.lc = 2 * std::sin(0.5 * p.b0 * p.ld) / p.b0;
    }
    point(p);
    std::vector<te::tree_element> trees(static_cast<std::size_t>(2 * p.nst + 1));
    for (auto& t : trees) {
      te::alloc_tree(t, 8, 8);
      t.coef(2) = 0.1;
      t.coef(5) = -0.1;
    }
    de::setfamilyr(el, trees);
    te::kill_tree_n(trees);
    if (kind == 55) {
      // the terms come with the wiggler's constructor: one of form 1
      vok::undu_r& w = *el.wi->w;
      vok::nebro_wiggler::pointers_wr(w, 1, 0);
      w.form(1) = 1;
      w.a(1) = 1e-3;
      w.k(1, 1) = 0;
      w.k(2, 1) = 10;
      w.k(3, 1) = 10;
    }
    de::zero_elp(elp, 0);
    de::cop_el_elp(el, elp);
    point(*elp.p);
  }
  ~family_magnet() {
    de::zero_el(el, -1);
    de::zero_elp(elp, -1);
  }
  family_magnet(const family_magnet&) = delete;
  family_magnet& operator=(const family_magnet&) = delete;

 private:
  void point(vok::magnet_chart& p) {
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.gamma0i = &gamma0i;
    p.gambet = &gambet;
    p.mass = &mass;
  }
};

TEST_F(Dispatch, BothFormsAgreeOnEveryKindSetUpByItsFamily) {
  vok::s_status::set_s_b();
  vok::s_status::set_s_e();
  for (int kind = 30; kind <= 58; ++kind) {
    if (kind == 47 || kind == 53 || kind == 54) continue;  // no kind step
    SCOPED_TRACE(kind);
    family_magnet m(kind);
    pc::check_stable = true;
    testing::internal::CaptureStdout();
    const v6 x = tracked(m.el, start);
    const v6 y = tracked(m.elp, start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(pc::check_stable);
    if (kind != 30) {
      EXPECT_NE(x, start);
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-15) << i;
  }
}

TEST_F(Dispatch, KnobDerivativeIsTheFiniteDifference) {
  de::np_pol = 0;
  magnet<vok::elementp> mp(32, 0.5, {0, 0.5}, {}, 2, 4);
  mp.el.name = "QF";
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ibn[2] = 1;
  de::elp_pol_force(mp.el, b);
  ASSERT_EQ(mp.el.bn(2).kind, 3);
  poly_vector p(start);
  vok::trackp(mp.el, p.x, plain);
  const double h = 1e-5;
  const auto at = [&](double bn2) {
    magnet<vok::element> m(32, 0.5, {0, bn2}, {}, 2, 4);
    return tracked(m.el, start);
  };
  const v6 up = at(0.5 + h), down = at(0.5 - h);
  for (int i : {0, 1, 2, 3}) {
    ASSERT_EQ(p.x[i].kind, 2) << i;
    const double d = poly_test::coef(p.x[i].t, {0, 0, 0, 0, 0, 0, 1});
    const double fd = (up[i] - down[i]) / (2 * h);
    EXPECT_GT(std::abs(fd), 1e-6) << i;
    EXPECT_NEAR(d, fd, 1e-8 * std::abs(fd)) << i;
  }
}

}  // namespace
