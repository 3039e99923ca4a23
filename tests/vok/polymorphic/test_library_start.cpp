// The public start and stop of the library and the start of the complex
// layer: sizes in every layer, the ready-made variables, the control record,
// restarts without leaks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace ct = vok::c_tpsa;
namespace cx = vok::complex_taylor;
namespace da = vok::dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace pcx = vok::polymorphic_complextaylor;
namespace pt = vok::polymorphic_taylor;
namespace tp = vok::tpsa;
using cplx = std::complex<double>;

template <class F>
void quiet(F f) {
  testing::internal::CaptureStdout();
  f();
  testing::internal::GetCapturedStdout();
}

int real_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

int complex_vectors() {
  int n = 0;
  cdb::c_count_da(n);
  return n;
}

// Exponents with one entry set: x_k to the power p (k = 0: the constant).
std::vector<int> monomial(int k, int p = 1) {
  std::vector<int> e(100, 0);
  if (k > 0) e[static_cast<std::size_t>(k - 1)] = p;
  return e;
}

cplx c_coef(const ct::c_taylor& s, const std::vector<int>& e) {
  cplx c;
  cdb::c_dapek(s.i, e, c);
  return c;
}

// Every coefficient of a real series of order <= 2 in nv variables, as
// (exponents, value) of the nonzero ones.
std::vector<std::pair<std::vector<int>, double>> real_terms(const tp::taylor& t, int nv) {
  std::vector<std::pair<std::vector<int>, double>> out;
  for (int a = 0; a <= nv; ++a)
    for (int b = a; b <= nv; ++b) {
      std::vector<int> e(100, 0);
      if (a > 0) ++e[static_cast<std::size_t>(a - 1)];
      if (b > 0) ++e[static_cast<std::size_t>(b - 1)];
      double r = 0;
      da::dapek(t.i, e, r);
      if (r != 0.0) out.emplace_back(std::vector<int>(e.begin(), e.begin() + nv), r);
    }
  return out;
}

// Saves the switches a start touches and stops both layers afterwards.
class LibraryStart : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_c_ = pc::c_;
    saved_ints_ = {pc::last_tpsa, pc::c_last_tpsa};
    saved_flags_ = {pc::default_tpsa, cdb::c_stable_da, cdb::c_watch_user, tp::real_warning, pc::use_tpsa};
  }
  void TearDown() override {
    stop_all();
    pc::c_ = saved_c_;
    pc::last_tpsa = saved_ints_[0];
    pc::c_last_tpsa = saved_ints_[1];
    pc::default_tpsa = saved_flags_[0];
    cdb::c_stable_da = saved_flags_[1];
    cdb::c_watch_user = saved_flags_[2];
    tp::real_warning = saved_flags_[3];
    pc::use_tpsa = saved_flags_[4];
    df::master = 0;
    df::c_master = 0;
    Store::TearDown();
  }
  static void stop_all() {
    quiet([] {
      cdb::c_stable_da = true;
      for (std::size_t i = 1; i < df::dz_c.size(); ++i)
        if (df::dz_c[i].i != 0) ct::c_killda(df::dz_c[i]);
      df::dz_c.clear();
      ct::c_deassign();
      pcx::kill_tpsa();
      df::dz_8.clear();
      df::dz_t.clear();
    });
  }
  static void map_start(int no, int nd, int np) {
    quiet([&] { pcx::init_map_cp(no, nd, np); });
  }
  static void complex_start(int no, int nd, std::optional<int> np = std::nullopt, std::optional<int> ndpt = std::nullopt,
                            std::optional<int> rf = std::nullopt, std::optional<bool> with_rf = std::nullopt) {
    quiet([&] { ct::c_init(no, nd, np, ndpt, rf, with_rf); });
  }

private:
  pc::global_switches saved_c_{};
  std::array<int, 2> saved_ints_{};
  std::array<bool, 5> saved_flags_{};
};

TEST_F(LibraryStart, MapStartSetsEveryLayerAndTheVariables) {
  map_start(2, 3, 0);  // ndpt and old absent: 0 and true
  using S = std::array<int, 6>;
  const S want{2, 6, 3, 6, 0, 0};  // no, nv, nd, nd2, np, ndpt
  EXPECT_EQ((S{pcx::no, pcx::nv, pcx::nd, pcx::nd2, pcx::np, pcx::ndpt}), want);
  EXPECT_EQ((S{cx::no, cx::nv, cx::nd, cx::nd2, cx::np, cx::ndpt}), want);
  EXPECT_EQ((S{pt::no, pt::nv, pt::nd, pt::nd2, pt::np, pt::ndpt}), want);
  EXPECT_TRUE(pcx::old);
  EXPECT_TRUE(cx::old);
  ASSERT_EQ(df::dz_t.size(), 7u);
  ASSERT_EQ(df::dz_8.size(), 7u);
  // Entry 4 is x4 and nothing else, in both forms.
  using terms = std::vector<std::pair<std::vector<int>, double>>;
  const terms x4{{{0, 0, 0, 1, 0, 0}, 1.0}};
  EXPECT_EQ(real_terms(df::dz_t[4], 6), x4);
  EXPECT_EQ(df::dz_8[4].kind, 2);
  EXPECT_TRUE(df::dz_8[4].alloc);
  EXPECT_EQ(real_terms(df::dz_8[4].t, 6), x4);
  EXPECT_EQ(real_terms(df::dz_t[1], 6), (terms{{{1, 0, 0, 0, 0, 0}, 1.0}}));
  // The knob pairs are four distinct vectors.
  const std::array<int, 4> h{df::varc1.r.i, df::varc1.i.i, df::varc2.r.i, df::varc2.i.i};
  for (std::size_t a = 0; a < 4; ++a) {
    EXPECT_NE(h[a], 0);
    for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(h[a], h[b]);
  }
  // The control record reads this layer's sizes and the library's switches.
  EXPECT_EQ(pc::c_.nv, &pcx::nv);
  EXPECT_EQ(*pc::c_.nd2, 6);
  EXPECT_EQ(*pc::c_.npara_wuq, 6);
  EXPECT_EQ(pc::c_.stable_da, &pc::stable_da);
  EXPECT_EQ(pc::c_.real_warning, &tp::real_warning);
  EXPECT_EQ(pc::c_.lda_used, &vok::da_arrays::lda_used);
}

TEST_F(LibraryStart, PlainStartHasNoPlanes) {
  quiet([] { pcx::init_tpsa_cp(3, 4, false); });
  using S = std::array<int, 5>;
  const S want{0, 0, 0, 4, 4};  // nd, nd2, ndpt, np, nv
  EXPECT_EQ((S{pcx::nd, pcx::nd2, pcx::ndpt, pcx::np, pcx::nv}), want);
  EXPECT_EQ((S{cx::nd, cx::nd2, cx::ndpt, cx::np, cx::nv}), want);
  EXPECT_FALSE(pcx::old);
  ASSERT_EQ(df::dz_t.size(), 5u);
  EXPECT_EQ(tp::getint(df::dz_t[3], monomial(3)), 1.0);
  EXPECT_EQ(tp::getint(df::dz_t[3], monomial(0)), 0.0);
  // No variables: both arrays exist, empty.
  quiet([] { pcx::init_tpsa_cp(2, 0); });
  EXPECT_EQ(pcx::nv, 0);
  EXPECT_EQ(df::dz_t.size(), 1u);
  EXPECT_EQ(df::dz_8.size(), 1u);
}

TEST_F(LibraryStart, StopWithoutPackageOnlyResetsTheChoice) {
  pc::last_tpsa = 0;
  pc::default_tpsa = true;
  pc::tobrean_kolp = false;
  const int n0 = real_vectors();
  pcx::kill_tpsa();
  EXPECT_EQ(pc::last_tpsa, 0);
  EXPECT_TRUE(pc::tobrean_kolp);
  EXPECT_EQ(real_vectors(), n0);
}

TEST_F(LibraryStart, StopReleasesTheKnobPairsAndTheNextStartDropsStaleVariables) {
  map_start(2, 2, 1);
  pcx::kill_tpsa();
  EXPECT_EQ(pc::last_tpsa, 0);
  EXPECT_EQ(df::varc1.r.i, 0);
  EXPECT_EQ(df::varc2.i.i, 0);
  EXPECT_EQ(df::dz_t.size(), 6u);  // kept until the next start
  // The next start must not hand the stopped store's handles back.
  testing::internal::CaptureStdout();
  pcx::init_map_cp(2, 2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(tp::getint(df::dz_t[5], monomial(5)), 1.0);
}

TEST_F(LibraryStart, SetDaPointersAfterAStartChangesNothing) {
  map_start(2, 2, 0);
  const pc::global_switches before = pc::c_;
  pcx::set_da_pointers();
  EXPECT_EQ(std::memcmp(&before, &pc::c_, sizeof before), 0);
}

TEST_F(LibraryStart, RestartsLeaveOneSetOfEverything) {
  map_start(3, 2, 1);
  complex_start(3, 2, 1);
  const int real0 = real_vectors();
  const int complex0 = complex_vectors();
  int done = 0;
  for (const int restarts : {1, 2, 5}) {
    for (; done < restarts; ++done) {
      // Use the levels and the pool of both layers, as a run would.
      tp::taylor a;
      tp::allocda(a);
      tp::equal(a, df::dz_t[1] * df::dz_t[2] + df::dz_t[3]);
      tp::killda(a);
      ct::c_taylor b;
      ct::c_allocda(b);
      ct::equal(b, df::dz_c[1] * df::dz_c[2] + df::dz_c[3]);
      ct::c_killda(b);
      map_start(3, 2, 1);
      complex_start(3, 2, 1);
    }
    EXPECT_EQ(real_vectors(), real0) << restarts;
    EXPECT_EQ(complex_vectors(), complex0) << restarts;
    EXPECT_EQ(df::dz_t.size(), 6u);
    EXPECT_EQ(df::dz_c.size(), 6u);
    EXPECT_EQ(tp::getint(df::dz_t[2], monomial(2)), 1.0);
    EXPECT_EQ(c_coef(df::dz_c[2], monomial(2)), cplx(1.0, 0.0));
  }
}

// --- the complex layer's start ------------------------------------------------

TEST_F(LibraryStart, ComplexSizesFollowTheArguments) {
  struct Case {
    int nd;
    std::optional<int> np, ndpt, rf;
    std::optional<bool> with_rf;
    // nd2, nv, ndpt, ndptb, ndct, ndc2t, nd2t, ndt, nd2harm, ndharm, pos_of_delta
    std::array<int, 11> want;
  };
  const Case cases[] = {
      {3, 0, 5, {}, {}, {6, 6, 5, 6, 1, 2, 4, 2, 4, 2, 5}},
      {3, 0, 6, {}, {}, {6, 6, 6, 5, 1, 2, 4, 2, 4, 2, 6}},
      {2, 1, {}, {}, {}, {4, 5, 0, 0, 0, 0, 4, 2, 4, 2, 5}},
      {4, 0, 7, 1, true, {8, 8, 5, 6, 1, 2, 4, 2, 6, 3, 5}},
  };
  for (const Case& c : cases) {
    complex_start(2, c.nd, c.np, c.ndpt, c.rf, c.with_rf);
    EXPECT_EQ((std::array<int, 11>{ct::nd2, ct::nv, ct::ndpt, ct::ndptb, ct::ndct, ct::ndc2t, ct::nd2t, ct::ndt,
                                   ct::nd2harm, ct::ndharm, ct::pos_of_delta}),
              c.want)
        << "nd " << c.nd;
    EXPECT_EQ(ct::no, 2);
    EXPECT_TRUE(cdb::c_stable_da);
  }
}

TEST_F(LibraryStart, ComplexPlainFormKeepsTheTransverseSizes) {
  complex_start(2, 3, 0, 5);  // nd2t 4 from a map start
  complex_start(3, 4);
  EXPECT_EQ((std::array<int, 6>{ct::nd, ct::nd2, ct::np, ct::ndpt, ct::ndptb, ct::nv}),
            (std::array<int, 6>{0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(ct::nd2t, 4);
  EXPECT_EQ(ct::ndt, 2);
  EXPECT_EQ(ct::no, 3);
  ASSERT_EQ(df::dz_c.size(), 5u);
  EXPECT_EQ(c_coef(df::dz_c[4], monomial(4)), cplx(1.0, 0.0));
}

TEST_F(LibraryStart, ComplexPlainFormRefusesPlaneArguments) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        da_test::feed_zeros();
        ct::c_init(2, 4, std::nullopt, 5);
      },
      da_test::failed, "error : nonsensical input in c_init");
}

TEST_F(LibraryStart, ComplexStartBuildsVariablesAndConstants) {
  map_start(2, 3, 0);
  complex_start(2, 3, 0);
  EXPECT_TRUE(cdb::c_watch_user);
  EXPECT_TRUE(df::read77);
  EXPECT_TRUE(df::print77);
  EXPECT_EQ(df::c_master, 0);
  ASSERT_EQ(df::dz_c.size(), 7u);
  // Entry 3 is x3 alone: one stored term.
  EXPECT_EQ(c_coef(df::dz_c[3], monomial(3)), cplx(1.0, 0.0));
  double norm = 0;
  cdb::c_daabs(df::dz_c[3].i, norm);
  EXPECT_EQ(norm, 1.0);
  // sj is the symplectic form: sj^2 = -1.
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      double s = 0;
      for (int k = 1; k <= 6; ++k) s += ct::sj[i][k] * ct::sj[k][j];
      EXPECT_EQ(s, i == j ? -1.0 : 0.0) << i << "," << j;
    }
  EXPECT_EQ(ct::sj[1][2], 1.0);
  EXPECT_EQ(ct::sj[2][1], -1.0);
  // The phasor matrices are inverse to each other; per plane
  // [[1/2, 1/2], [-i/2, i/2]] with the default basis.
  const cplx h{0.5, 0.0}, mh{0.0, -0.5}, ph{0.0, 0.5};
  EXPECT_EQ(ct::q_phasor.mat[1][1], h);
  EXPECT_EQ(ct::q_phasor.mat[1][2], h);
  EXPECT_EQ(ct::q_phasor.mat[2][1], mh);
  EXPECT_EQ(ct::q_phasor.mat[2][2], ph);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      cplx s = 0;
      for (int k = 1; k <= 6; ++k) s += ct::q_phasor.mat[i][k] * ct::qi_phasor.mat[k][j];
      EXPECT_NEAR(std::abs(s - (i == j ? 1.0 : 0.0)), 0.0, 1e-15) << i << "," << j;
    }
  EXPECT_EQ(ct::q_phasor.q[0][0], cplx(1.0, 0.0));
  // The control record follows the complex sizes, but nv stays the library's.
  EXPECT_EQ(pc::c_.nd2, &ct::nd2);
  EXPECT_EQ(pc::c_.no, &ct::no);
  EXPECT_EQ(pc::c_.ndpt, &ct::ndpt);
  EXPECT_EQ(pc::c_.nd2t, &ct::nd2t);
  EXPECT_EQ(pc::c_.nv, &pcx::nv);
  // A library start aims them back at its own.
  map_start(2, 3, 0);
  EXPECT_EQ(pc::c_.no, &pcx::no);
  EXPECT_EQ(pc::c_.nd2, &pcx::nd2);
  EXPECT_EQ(pc::c_.nd2t, &ct::nd2t);
}

TEST_F(LibraryStart, CompleteStartKeepsTheComplexSizesInTheRecord) {
  testing::internal::CaptureStdout();
  ct::c_init_all(2, 2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pcx::nv, 5);
  EXPECT_EQ(df::dz_t.size(), 6u);
  EXPECT_EQ(pc::c_.no, &ct::no);
  EXPECT_EQ(pc::c_.nd2, &ct::nd2);
  EXPECT_EQ(pc::c_.nv, &pcx::nv);
  EXPECT_NE(out.find("           0\n"), std::string::npos) << out;
}

TEST_F(LibraryStart, ComplexGuardsReportAndStop) {
  testing::internal::CaptureStdout();
  ct::c_crap1("c_pok000 1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ERROR IN :\n c_pok000 1\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ct::c_real_stop();
      },
      da_test::failed, "You are using a kind\\(1.0_dp\\) .*set c_real_warning to false to permit this");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ct::c_ndum_warning_user();
      },
      da_test::failed, "New Linked List Scheme +\\*.*do you want a crash\\?");
}

}  // namespace
