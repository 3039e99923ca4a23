#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

using namespace kesp;

namespace {

using kesp_test::make_main_line;

taylor_term_struct term(double coef, std::array<int, 6> exponent = {}) { return {coef, exponent}; }

// A series with the terms T1..Tn, coefficient i for Ti.
taylor_struct series(int n, double ref = 0.5) {
  taylor_struct t;
  t.ref = ref;
  t.term.allocated = true;
  for (int i = 1; i <= n; ++i) t.term.v.push_back(term(i, {i, 0, 0, 0, 0, 0}));
  return t;
}

std::vector<double> coefs(const taylor_struct& t) {
  std::vector<double> c;
  for (const auto& x : t.term.v) c.push_back(x.coef);
  return c;
}

// Branch ib with elements 0..n.
void add_branch(lat_struct& lat, int ib, int n) {
  if (static_cast<int>(lat.branch.size()) <= ib) allocate_branch_array(lat, ib);
  allocate_element_array(*lat.branch[ib].ele, n);
  allocate_lat_ele_array(lat, n, ib);
  *lat.branch[ib].n_ele_track = n;
  *lat.branch[ib].n_ele_max = n;
}

}  // namespace

// ------------------------------------------------------- Taylor series

TEST(InitTaylorSeries, CountDecidesBetweenNoListAndEmptyList) {
  taylor_struct t;
  init_taylor_series(t, 0);
  EXPECT_TRUE(t.term.allocated);
  EXPECT_EQ(t.term.size(), 0);
  init_taylor_series(t, -1);
  EXPECT_FALSE(t.term.allocated);

  em_taylor_struct em;
  init_em_taylor_series(em, 0);
  EXPECT_TRUE(em.term.allocated);

  complex_taylor_struct c;
  init_complex_taylor_series(c, 0);
  EXPECT_FALSE(c.term.allocated);
  init_complex_taylor_series(c, 2);
  EXPECT_EQ(c.term.size(), 2);
  init_complex_taylor_series(c, 0);
  EXPECT_FALSE(c.term.allocated);
}

TEST(InitTaylorSeries, ResizingKeepsOrZeroesTerms) {
  struct Case {
    int n;
    bool keep;
    std::vector<double> coefs;
    double ref;
  };
  const std::vector<Case> cases = {
      {3, true, {1, 2, 3}, 0.5},
      {7, true, {1, 2, 3, 4, 5, 0, 0}, 0.5},
      {7, false, {0, 0, 0, 0, 0, 0, 0}, 0},
      {5, false, {1, 2, 3, 4, 5}, 0},  // same size: terms stay, ref is reset
      {2, false, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    taylor_struct t = series(5);
    init_taylor_series(t, c.n, c.keep);
    EXPECT_EQ(coefs(t), c.coefs) << "n " << c.n << " keep " << c.keep;
    EXPECT_EQ(t.ref, c.ref) << "n " << c.n << " keep " << c.keep;
  }

  taylor_struct empty;
  init_taylor_series(empty, 0);
  init_taylor_series(empty, 4, true);
  EXPECT_EQ(coefs(empty), (std::vector<double>{0, 0, 0, 0}));
}

TEST(InitTaylorSeries, TwoVariableSeriesNeverTouchesRef) {
  em_taylor_struct em;
  em.ref = 2.5;
  em.term.allocated = true;
  em.term.v = {{1.5, {1, 0}}, {2.5, {0, 1}}};
  init_em_taylor_series(em, 2);
  EXPECT_EQ(em.ref, 2.5);
  EXPECT_EQ(em.term.v[1].coef, 2.5);
  init_em_taylor_series(em, 3);
  EXPECT_EQ(em.ref, 2.5);
  EXPECT_EQ(em.term.v[0].coef, 0.0);
}

TEST(TaylorEqualTaylor, ReusesSameSizeStorageAndMatchesSource) {
  const taylor_struct src = series(3, 1.25);
  taylor_struct same = series(3, 9);
  same.term.v[0].coef = 42;
  const taylor_term_struct* storage = same.term.v.data();
  taylor_equal_taylor(same, src);
  EXPECT_EQ(same.term.v.data(), storage);
  EXPECT_EQ(coefs(same), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(same.term.v[2].exponent[0], 3);
  EXPECT_EQ(same.ref, 1.25);

  taylor_struct longer = series(8);
  taylor_equal_taylor(longer, src);
  EXPECT_EQ(coefs(longer), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(longer.ref, 1.25);

  taylor_struct none;
  none.ref = 3;
  taylor_equal_taylor(longer, none);
  EXPECT_FALSE(longer.term.allocated);
  EXPECT_EQ(longer.ref, 3);
}

TEST(TaylorEqualTaylor, EmptySourceListGivesEmptyRealButNoComplexList) {
  taylor_struct empty_src;
  empty_src.term.allocated = true;
  taylor_struct dst = series(2);
  taylor_equal_taylor(dst, empty_src);
  EXPECT_TRUE(dst.term.allocated);
  EXPECT_EQ(dst.term.size(), 0);

  em_taylor_struct em_src, em_dst;
  em_src.term.allocated = true;
  em_taylor_equal_em_taylor(em_dst, em_src);
  EXPECT_TRUE(em_dst.term.allocated);

  complex_taylor_struct c_src, c_dst;
  c_src.ref = {1, -1};
  c_src.term.allocated = true;
  c_dst.term.allocated = true;
  c_dst.term.v.resize(4);
  complex_taylor_equal_complex_taylor(c_dst, c_src);
  EXPECT_FALSE(c_dst.term.allocated);
  EXPECT_EQ(c_dst.ref, std::complex<double>(1, -1));
}

TEST(TaylorEqualTaylor, ArraysCopyOnlyTheCommonEntries) {
  std::vector<taylor_struct> src = {series(1), series(2)};
  std::vector<taylor_struct> dst(3);
  taylors_equal_taylors(dst, src);
  EXPECT_EQ(dst[1].term.size(), 2);
  EXPECT_FALSE(dst[2].term.allocated);
}

TEST(TransferEleTaylor, OrderLimitKeepsLowOrderTermsInSourceOrder) {
  ele_struct src, dst;
  src.taylor[2].ref = 0.75;
  src.taylor[2].term.allocated = true;
  src.taylor[2].term.v = {term(1, {0, 0, 0, 0, 0, 0}), term(2, {1, 0, 0, 0, 0, 0}), term(3, {0, 0, 0, 0, 0, 2}),
                          term(4, {0, 0, 1, 0, 0, 0})};
  // Orders 0, 1, 2, 1: the third term goes.
  transfer_ele_taylor(src, dst, 1);
  EXPECT_EQ(coefs(dst.taylor[2]), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(dst.taylor[2].ref, 0.75);

  transfer_ele_taylor(src, dst);
  EXPECT_EQ(coefs(dst.taylor[2]), (std::vector<double>{1, 2, 3, 4}));
  // A series without terms stays without terms.
  EXPECT_FALSE(dst.taylor[0].term.allocated);
  EXPECT_FALSE(dst.spin_taylor[0].term.allocated);
}

// ------------------------------------------------------------ elements

TEST(EleEqualEle, DestinationKeepsItsPlaceInTheLattice) {
  lat_struct lat;
  make_main_line(lat, 3);
  add_branch(lat, 2, 9);

  ele_struct src;
  src.name = "QF";
  src.key = quadrupole;
  src.value[1] = 0.5;
  src.ix_ele = 1;
  src.ix_branch = 0;
  src.branch = &lat.branch[0];

  ele_equal_ele(lat.branch[2].ele[7], src);
  const ele_struct& placed = lat.branch[2].ele[7];
  EXPECT_EQ(placed.name, "QF");
  EXPECT_EQ(placed.value[1], 0.5);
  EXPECT_EQ(placed.ix_ele, 7);
  EXPECT_EQ(placed.ix_branch, 2);
  EXPECT_EQ(placed.branch, &lat.branch[2]);

  ele_struct free_standing;
  ele_equal_ele(free_standing, src);
  EXPECT_EQ(free_standing.ix_ele, -1);
  EXPECT_EQ(free_standing.branch, &lat.branch[0]);

  deallocate_lat_pointers(lat);
}

TEST(EleEqualEle, CopyIsIndependentOfItsSource) {
  ele_struct src;
  src.taylor[0] = series(2);
  src.spin_taylor[3] = series(1);
  src.a_pole.emplace();
  src.b_pole.emplace();
  (*src.a_pole)[3] = 1.5;
  (*src.b_pole)[21] = -2;
  src.descrip = "first";
  src.control = std::make_unique<controller_struct>();
  src.control->var.allocated = true;
  src.control->var.v.resize(2);
  src.control->var.v[0].value = 4;
  src.custom.allocated = true;
  src.custom.v = {1, 2};

  ele_struct dst;
  ele_equal_ele(dst, src);
  ASSERT_TRUE(dst.a_pole && dst.b_pole && dst.control && dst.descrip);
  EXPECT_EQ((*dst.a_pole)[3], 1.5);
  EXPECT_EQ((*dst.b_pole)[21], -2);
  EXPECT_EQ(coefs(dst.spin_taylor[3]), (std::vector<double>{1}));

  dst.taylor[0].term.v[0].coef = 99;
  (*dst.a_pole)[3] = 99;
  *dst.descrip = "second";
  dst.control->var.v[0].value = 99;
  dst.custom.v[1] = 99;
  EXPECT_EQ(src.taylor[0].term.v[0].coef, 1);
  EXPECT_EQ((*src.a_pole)[3], 1.5);
  EXPECT_EQ(*src.descrip, "first");
  EXPECT_EQ(src.control->var.v[0].value, 4);
  EXPECT_EQ(src.custom.v[1], 2);
}

TEST(EleEqualEle, WakePhotonMapCacheAndAcKickerAreDeepCopies) {
  ele_struct src;
  src.tracking_method_saved = taylor;
  src.wake = std::make_unique<wake_struct>();
  src.wake->sr_file = "sr.wake";
  src.wake->lr_file = "lr.wake";
  src.wake->lr_freq_spread = 0.01;
  src.wake->lr.allocated = true;
  src.wake->lr.v.resize(2);
  src.wake->lr(2).t_ref = 1e-9;
  src.wake->sr_long.mode.allocated = true;
  src.wake->sr_long.mode.v.resize(1);
  src.wake->sr_long.mode(1).amp = 3;
  src.wake->lr_wake_spline.allocated = true;
  src.wake->lr_wake_spline.v.resize(1);
  src.wake->lr_wake_spline(1).history.allocated = true;
  src.wake->lr_wake_spline(1).history.v.resize(1);
  src.wake->lr_wake_spline(1).history(1).charge = 2;
  src.photon = std::make_unique<photon_element_struct>();
  src.photon->surface.curvature_xy[2][3] = 0.5;
  src.photon->surface.grid.pt.resize(-1, 1, 0, 2);
  src.photon->surface.grid.pt(-1, 2).n_photon = 4;
  src.photon->material.ref_exit_shift = {1, 2, 3};
  src.map_cache = std::make_unique<map_cache_struct>();
  src.map_cache->recompute = false;
  src.ac_kick = std::make_unique<ac_kicker_struct>();
  src.ac_kick->frequencies.allocated = true;
  src.ac_kick->frequencies.v.resize(1);
  src.ac_kick->frequencies(1).f = 50;

  ele_struct dst;
  ele_equal_ele(dst, src);
  EXPECT_EQ(dst.tracking_method_saved, taylor);
  ASSERT_TRUE(dst.wake && dst.photon && dst.map_cache && dst.ac_kick);
  EXPECT_NE(dst.wake.get(), src.wake.get());
  EXPECT_EQ(dst.wake->sr_file, "sr.wake");
  EXPECT_EQ(dst.wake->lr_file, "lr.wake");
  EXPECT_EQ(dst.wake->lr_freq_spread, 0.01);
  EXPECT_EQ(dst.wake->lr.size(), 2);
  EXPECT_EQ(dst.wake->lr(2).t_ref, 1e-9);
  EXPECT_EQ(dst.photon->surface.grid.pt(-1, 2).n_photon, 4);
  EXPECT_FALSE(dst.map_cache->recompute);

  dst.wake->lr(2).t_ref = 99;
  dst.wake->sr_long.mode(1).amp = 99;
  dst.wake->lr_wake_spline(1).history(1).charge = 99;
  dst.photon->surface.grid.pt(-1, 2).n_photon = 99;
  dst.photon->surface.curvature_xy[2][3] = 99;
  dst.map_cache->recompute = true;
  dst.ac_kick->frequencies(1).f = 99;
  EXPECT_EQ(src.wake->lr(2).t_ref, 1e-9);
  EXPECT_EQ(src.wake->sr_long.mode(1).amp, 3);
  EXPECT_EQ(src.wake->lr_wake_spline(1).history(1).charge, 2);
  EXPECT_EQ(src.photon->surface.grid.pt(-1, 2).n_photon, 4);
  EXPECT_EQ(src.photon->surface.curvature_xy[2][3], 0.5);
  EXPECT_FALSE(src.map_cache->recompute);
  EXPECT_EQ(src.ac_kick->frequencies(1).f, 50);

  // The shallow copy owns its parts too; release frees them in both forms.
  ele_struct shallow;
  transfer_ele(src, shallow);
  ASSERT_TRUE(shallow.map_cache);
  EXPECT_NE(shallow.map_cache.get(), src.map_cache.get());
  deallocate_ele_pointers(shallow);
  EXPECT_FALSE(shallow.map_cache);
  deallocate_ele_pointers(dst, true);
  EXPECT_FALSE(dst.map_cache);
  EXPECT_FALSE(dst.photon);
  ele_struct without;
  ele_equal_ele(src, without);
  EXPECT_FALSE(src.map_cache);
}

TEST(EleEqualEle, PartsMissingInSourceAreDroppedAndPresentOnesSized) {
  ele_struct with, without;
  with.a_pole.emplace();
  with.b_pole.emplace();
  (*with.b_pole)[0] = 7;
  real_array3d r;
  r.lb = {0, 1, -1};
  r.ub = {2, 1, 1};
  r.v.assign(9, 0.25);
  with.r = std::move(r);
  with.wake = std::make_unique<wake_struct>();

  ele_struct dst;
  ele_equal_ele(dst, with);
  ASSERT_TRUE(dst.a_pole && dst.b_pole);
  EXPECT_EQ(dst.a_pole->size(), 22u);
  EXPECT_EQ((*dst.b_pole)[0], 7);
  ASSERT_TRUE(dst.r);
  EXPECT_EQ(dst.r->lb, with.r->lb);
  EXPECT_EQ(dst.r->ub, with.r->ub);
  EXPECT_EQ((*dst.r)(2, 1, 1), 0.25);
  EXPECT_TRUE(dst.wake);

  ele_equal_ele(dst, without);
  EXPECT_FALSE(dst.a_pole);
  EXPECT_FALSE(dst.b_pole);
  EXPECT_FALSE(dst.r);
  EXPECT_FALSE(dst.wake);
}

TEST(TransferEle, NullifiedCopyKeepsValuesBranchAndLordOnly) {
  lat_struct lat;
  make_main_line(lat, 2);
  ele_struct lord;
  ele_struct src;
  src.name = "B1";
  src.s = 3.5;
  src.branch = &lat.branch[0];
  src.lord = &lord;
  src.descrip = "d";
  src.taylor[1] = series(2);
  src.wake = std::make_unique<wake_struct>();
  src.a_pole.emplace();
  src.b_pole.emplace();

  ele_struct dst;
  transfer_ele(src, dst, true);
  EXPECT_EQ(dst.name, "B1");
  EXPECT_EQ(dst.s, 3.5);
  EXPECT_EQ(dst.branch, &lat.branch[0]);
  EXPECT_EQ(dst.lord, &lord);
  EXPECT_FALSE(dst.descrip);
  EXPECT_FALSE(dst.taylor[1].term.allocated);
  EXPECT_FALSE(dst.wake);
  EXPECT_FALSE(dst.a_pole);
  EXPECT_FALSE(dst.wall3d);

  deallocate_lat_pointers(lat);
}

TEST(TransferTwiss, ReverseNegatesSlopesAndConjugatesCoupling) {
  ele_struct src;
  src.a.alpha = 1;
  src.a.beta = 10;
  src.b.etap = 2;
  src.z.alpha = 3;
  src.x.etap = 0.25;
  src.y.eta = 4;
  src.c_mat = {{{1, 2}, {3, 4}}};
  src.gamma_c = 0.5;

  ele_struct fwd, rev;
  transfer_twiss(src, fwd);
  EXPECT_EQ(fwd.a.alpha, 1);
  EXPECT_EQ(fwd.b.etap, 2);
  EXPECT_EQ(fwd.c_mat, src.c_mat);

  transfer_twiss(src, rev, true);
  EXPECT_EQ(rev.a.alpha, -1);
  EXPECT_EQ(rev.a.beta, 10);
  EXPECT_EQ(rev.b.etap, -2);
  EXPECT_EQ(rev.z.alpha, -3);
  EXPECT_EQ(rev.x.etap, -0.25);
  EXPECT_EQ(rev.y.eta, 4);
  EXPECT_EQ(rev.gamma_c, 0.5);
  const std::array<std::array<double, 2>, 2> expected = {{{-4, 2}, {3, -1}}};
  EXPECT_EQ(rev.c_mat, expected);
}

TEST(TransferWake, EmptySourceEmptiesDestination) {
  std::unique_ptr<wake_struct> none, dst = std::make_unique<wake_struct>();
  transfer_wake(none, dst);
  EXPECT_FALSE(dst);
}

TEST(EleVecEqualEleVec, LengthMismatchReportsAndStops) {
  std::vector<ele_struct> four(4), five(5);
  EXPECT_DEATH(
      {
        dup2(2, 1);
        ele_vec_equal_ele_vec(four, five);
      },
      "ERROR IN ele_vec_equal_ele_vec: ARRAY SIZES ARE NOT THE SAME!");
}

TEST(EleVecEqualEleVec, WithoutStopCopiesTheCommonEntriesOnly) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  std::vector<ele_struct> src(2), dst(3);
  src[1].name = "LAST";
  testing::internal::CaptureStdout();
  ele_vec_equal_ele_vec(dst, src);
  const std::string out = testing::internal::GetCapturedStdout();
  sim_utils::global_com.stop_on_error = saved;
  EXPECT_EQ(out, " ERROR IN ele_vec_equal_ele_vec: ARRAY SIZES ARE NOT THE SAME!\n");
  EXPECT_EQ(dst[1].name, "LAST");
  EXPECT_EQ(dst[2].name, "<Initialized>");
}

// ------------------------------------------------------------- branches

TEST(BranchEqualBranch, GrowsDestinationToTenBeyondSourceCountWithinSourceArray) {
  struct Case {
    int src_last_index;
    int expected_last_index;
  };
  for (const Case c : {Case{25, 25}, Case{40, 30}}) {
    lat_struct lat;
    make_main_line(lat, 1);
    add_branch(lat, 1, c.src_last_index);
    *lat.branch[1].n_ele_max = 20;
    lat.branch[1].ele[20].name = "END20";

    branch_struct dst;
    branch_equal_branch(dst, lat.branch[1]);
    EXPECT_EQ(dst.ele.ubound(), c.expected_last_index);
    EXPECT_EQ(dst.ele[20].name, "END20");
    EXPECT_EQ(*dst.n_ele_max, 20);
    EXPECT_EQ(dst.ele[0].ix_branch, 1);

    deallocate_ele_array_pointers(*dst.ele);
    deallocate_lat_pointers(lat);
  }
}

// ------------------------------------------------------------- lattices

class LatEqualLat : public testing::Test {
 protected:
  void SetUp() override {
    make_main_line(src, 4);
    src.ele[2].name = "QF";
    src.ele[2].value[1] = 0.3;
    src.ele[2].taylor[0] = series(2);
    src.ele[3].a_pole.emplace();
    src.ele[3].b_pole.emplace();
    add_branch(src, 1, 5);
    src.branch[1].name = "INJ";
    src.branch[1].ele[4].name = "KICK";
    src.branch[1].ix_from_branch = 0;
    src.branch[1].ix_from_ele = 2;
    src.branch[1].param->particle = -3;
    src.param.particle = 3;
    src.title = "RING";
    src.control(2).attribute = "K1";
    src.control(2).stack.allocated = true;
    src.control(2).stack.v.resize(4);
    src.n_control_max = 2;
    src.ic(1) = 2;
    src.n_ic_max = 1;
    src.ele_init.name = "INIT";

    // The destination's arrays exist already: a new start element would need
    // the attribute code.
    init_lat(dst);
    allocate_element_array(dst.ele, 0);
    allocate_branch_array(dst, 1);
    allocate_element_array(*dst.branch[1].ele, 0);
  }
  void TearDown() override {
    deallocate_lat_pointers(src);
    deallocate_lat_pointers(dst);
  }
  lat_struct src, dst;
};

TEST_F(LatEqualLat, CopyIsTiedToItselfInEveryIndexAndReference) {
  lat_equal_lat(dst, src);
  ASSERT_EQ(dst.branch.size(), 2u);
  EXPECT_EQ(dst.n_ele_max, 4);
  EXPECT_EQ(dst.title, "RING");
  EXPECT_EQ(dst.ele[2].name, "QF");
  EXPECT_EQ(dst.branch[1].ele[4].name, "KICK");
  EXPECT_EQ(dst.branch[1].name, "INJ");
  EXPECT_EQ(dst.branch[1].ix_from_ele, 2);
  EXPECT_EQ(dst.branch[1].param->particle, -3);

  const branch_struct& b0 = dst.branch[0];
  EXPECT_EQ(b0.ele.get(), &dst.ele);
  EXPECT_EQ(b0.n_ele_max, &dst.n_ele_max);
  EXPECT_EQ(b0.n_ele_track, &dst.n_ele_track);
  EXPECT_EQ(b0.param, &dst.param);
  EXPECT_EQ(b0.a, &dst.a);
  EXPECT_EQ(b0.z, &dst.z);
  EXPECT_EQ(dst.branch[1].param, &dst.branch[1].own->param);

  for (int ib = 0; ib < 2; ++ib) {
    const branch_struct& br = dst.branch[ib];
    EXPECT_EQ(br.lat, &dst);
    EXPECT_EQ(br.ix_branch, ib);
    for (int i = 0; i <= br.ele.ubound(); ++i) {
      EXPECT_EQ(br.ele[i].ix_ele, i);
      EXPECT_EQ(br.ele[i].ix_branch, ib);
      EXPECT_EQ(br.ele[i].branch, &br);
    }
  }
  EXPECT_EQ(dst.ele_init.name, "INIT");
  EXPECT_EQ(dst.ele_init.branch, nullptr);
  EXPECT_EQ(dst.control.size(), src.control.size());
  EXPECT_EQ(dst.control(2).attribute, "K1");
  EXPECT_EQ(dst.control(2).stack.size(), 4);
  EXPECT_FALSE(dst.control(1).stack.allocated);
  EXPECT_EQ(dst.ic(1), 2);
  EXPECT_EQ(dst.ic.size(), src.ic.size());
}

TEST_F(LatEqualLat, CopyIsIndependentOfItsSource) {
  lat_equal_lat(dst, src);
  dst.ele[2].value[1] = 9;
  dst.ele[2].taylor[0].term.v[0].coef = 9;
  (*dst.ele[3].a_pole)[0] = 9;
  dst.branch[1].param->particle = 9;
  dst.param.particle = 9;
  dst.n_ele_max = 3;
  dst.control(2).attribute = "X";
  EXPECT_EQ(src.ele[2].value[1], 0.3);
  EXPECT_EQ(src.ele[2].taylor[0].term.v[0].coef, 1);
  EXPECT_EQ((*src.ele[3].a_pole)[0], 0);
  EXPECT_EQ(src.branch[1].param->particle, -3);
  EXPECT_EQ(src.param.particle, 3);
  EXPECT_EQ(src.n_ele_max, 4);
  EXPECT_EQ(src.control(2).attribute, "K1");

  // Branch 0 of the copy sees the copy's own fields.
  EXPECT_EQ(*dst.branch[0].n_ele_max, 3);
  EXPECT_EQ(dst.branch[0].param->particle, 9);
}

TEST_F(LatEqualLat, SourceWithoutBranchesReleasesDestinationOnly) {
  lat_equal_lat(dst, src);
  dst.title = "KEEP";
  lat_struct empty;
  lat_equal_lat(dst, empty);
  EXPECT_TRUE(dst.branch.empty());
  EXPECT_TRUE(dst.ele.empty());
  EXPECT_FALSE(dst.control.allocated);
  EXPECT_EQ(dst.n_ele_max, -1);
  EXPECT_EQ(dst.title, "KEEP");
}

// --------------------------------------------------- particles and beams

TEST(CoordEqualCoord, CopiesOnlyPhaseSpaceAndSpin) {
  coord_struct src, dst;
  src.vec = {1, 2, 3, 4, 5, 6};
  src.spin = {0, 0, 1};
  src.s = 10;
  src.state = 1;
  dst.t = 7;
  coord_equal_coord(dst, src);
  EXPECT_EQ(dst.vec, src.vec);
  EXPECT_EQ(dst.spin, src.spin);
  EXPECT_EQ(dst.s, 0);
  EXPECT_EQ(dst.t, 7);
  EXPECT_EQ(dst.state, not_set);
}

TEST(BunchEqualBunch, ReusesArraysOfTheSameLengthOnly) {
  bunch_struct src;
  src.particle.allocated = true;
  src.particle.v.resize(100);
  src.particle.v[99].vec[0] = 1e-3;
  src.particle_index.allocated = true;
  src.particle_index.v.assign(100, 7);
  src.bunch_real = {1, 2, 3, 4};
  src.bunch_int = {5, 6, 7};

  bunch_struct same;
  same.particle.allocated = true;
  same.particle.v.resize(100);
  same.particle_index.allocated = true;
  same.particle_index.v.resize(100);
  const coord_struct* storage = same.particle.v.data();
  bunch_equal_bunch(same, src);
  EXPECT_EQ(same.particle.v.data(), storage);
  EXPECT_EQ(same.particle.v[99].vec[0], 1e-3);
  EXPECT_EQ(same.particle_index.v[0], 7);
  EXPECT_EQ(same.bunch_int, src.bunch_int);

  bunch_struct shorter;
  shorter.particle.allocated = true;
  shorter.particle.v.resize(50);
  bunch_equal_bunch(shorter, src);
  EXPECT_EQ(shorter.particle.size(), 100);
  EXPECT_EQ(shorter.particle_index.size(), 100);

  bunch_equal_bunch(shorter, bunch_struct{});
  EXPECT_FALSE(shorter.particle.allocated);
  EXPECT_FALSE(shorter.particle_index.allocated);
}

TEST(BeamEqualBeam, TakesTheSourcesNumberOfBunches) {
  beam_struct src, dst;
  src.bunch.allocated = true;
  src.bunch.v.resize(2);
  src.bunch.v[1].bunch_int = {1, 2, 3};
  dst.bunch.allocated = true;
  dst.bunch.v.resize(5);
  beam_equal_beam(dst, src);
  ASSERT_EQ(dst.bunch.size(), 2);
  EXPECT_EQ(dst.bunch.v[1].bunch_int, src.bunch.v[1].bunch_int);
}

TEST(EmFieldPlusEmField, SumsFieldsAndDerivatives) {
  em_field_struct a, b;
  a.E = {1, 2, 3};
  b.E = {0.5, -2, 1};
  a.B[2] = 1.5;
  b.B[2] = 2;
  a.dE[0][1] = 4;
  b.dB[2][0] = -1;
  const em_field_struct s = a + b;
  EXPECT_EQ(s.E, (std::array<double, 3>{1.5, 0, 4}));
  EXPECT_EQ(s.B[2], 3.5);
  EXPECT_EQ(s.dE[0][1], 4);
  EXPECT_EQ(s.dB[2][0], -1);
}
