// Complex series handles, composite records and the pool of temporaries of
// the complex layer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
using namespace vok::c_tpsa;

template <class F>
void quiet(F f) {
  testing::internal::CaptureStdout();
  f();
  testing::internal::GetCapturedStdout();
}

int live() {
  int n = 0;
  cdb::c_count_da(n);
  return n;
}

std::vector<int> monomial(int k) {
  std::vector<int> e(100, 0);
  if (k > 0) e[static_cast<std::size_t>(k - 1)] = 1;
  return e;
}

cplx coef(const c_taylor& s, int k = 0) {
  cplx c;
  cdb::c_dapek(s.i, monomial(k), c);
  return c;
}

double norm(const c_taylor& s) {
  double r = 0;
  cdb::c_daabs(s.i, r);
  return r;
}

// The complex layer started for each test, the pool given back after it.
class ComplexStorage : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {cdb::c_stable_da, cdb::c_watch_user, pc::use_tpsa};
    saved_last_ = pc::c_last_tpsa;
    saved_c_ = pc::c_;
    start(3, 3, 0);
  }
  void TearDown() override {
    quiet([] {
      cdb::c_stable_da = true;
      for (std::size_t i = 1; i < df::dz_c.size(); ++i)
        if (df::dz_c[i].i != 0) c_killda(df::dz_c[i]);
      df::dz_c.clear();
      c_deassign();
    });
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    pc::use_tpsa = saved_[2];
    pc::c_last_tpsa = saved_last_;
    pc::c_ = saved_c_;
    df::c_master = 0;
  }
  static void start(int no, int nd, std::optional<int> np) {
    quiet([&] { c_init(no, nd, np); });
    ASSERT_TRUE(cdb::c_stable_da);
  }

private:
  std::array<bool, 3> saved_{};
  int saved_last_ = 0;
  pc::global_switches saved_c_{};
};

// --- handles and composite records --------------------------------------------

TEST_F(ComplexStorage, MapTakesComponentsSpinMatrixAndUnitQuaternion) {
  pc::use_tpsa = true;
  const int n0 = live();
  c_damap m;
  alloc_c_damap(m);
  EXPECT_EQ(live() - n0, 6 + 9 + 4);
  EXPECT_EQ(m.n, 6);
  for (int i = 1; i <= 6; ++i) EXPECT_NE(m.v[i].i, 0);
  for (int i = 7; i <= 100; ++i) EXPECT_EQ(m.v[i].i, 0) << i;
  EXPECT_EQ(coef(m.q.x[0]), cplx(1.0, 0.0));
  EXPECT_EQ(norm(m.q.x[0]), 1.0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(norm(m.q.x[k]), 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(norm(m.s.s[i][j]), 0.0);
  EXPECT_TRUE(m.tpsa);
  m.x0[3] = 2.0;
  m.stochastic[0][0] = 1.0;
  kill_c_damap(m);
  EXPECT_EQ(live(), n0);
  EXPECT_EQ(m.n, 0);
  EXPECT_EQ(m.stochastic[0][0], cplx(0.0, 0.0));
  EXPECT_EQ(m.x0[3], cplx(2.0, 0.0));  // kept
  EXPECT_EQ(m.v[1].i, 0);
}

TEST_F(ComplexStorage, PresetCountAndRestartDecideTheComponents) {
  const int n0 = live();
  c_damap m;
  m.n = 4;
  alloc_c_damap(m);
  EXPECT_EQ(live() - n0, 4 + 9 + 4);
  EXPECT_EQ(m.v[5].i, 0);
  kill_c_damap(m);
  // After a restart with two planes, a released map takes the new nd2.
  start(3, 2, 1);
  const int n1 = live();
  alloc_c_damap(m);
  EXPECT_EQ(m.n, 4);
  EXPECT_EQ(live() - n1, 4 + 9 + 4);
  kill_c_damap(m);
  // Without planes: spin parts only.
  start(3, 4, std::nullopt);
  const int n2 = live();
  c_vector_field f;
  alloc_c_damap(m);
  alloc_c_vector_field(f);
  EXPECT_EQ(m.n, 0);
  EXPECT_EQ(f.n, 0);
  EXPECT_EQ(live() - n2, (9 + 4) + 4);
  kill_c_damap(m);
  kill_c_vector_field(f);
  EXPECT_EQ(live(), n2);
}

TEST_F(ComplexStorage, VectorFieldTakesItsSettings) {
  const int n0 = live();
  c_vector_field f;
  alloc_c_vector_field(f);
  EXPECT_EQ(f.n, 6);
  EXPECT_EQ(f.nrmax, 400);
  EXPECT_EQ(f.eps, 1e-9);
  EXPECT_EQ(live() - n0, 6 + 4);
  EXPECT_EQ(norm(f.q.x[0]), 0.0);  // no unit quaternion here
  EXPECT_EQ(f.v[7].i, 0);
  kill_c_vector_field(f);
  EXPECT_EQ(f.n, 0);
  EXPECT_EQ(live(), n0);
}

TEST_F(ComplexStorage, FactoredLieCountsAndReallocationReleasesOldFactors) {
  const int n0 = live();
  c_factored_lie l;
  l.dir = 7;
  alloc_c_factored_lie(l);  // no = 3 factors
  EXPECT_EQ(l.n, 3);
  ASSERT_EQ(l.f.size(), 4u);
  EXPECT_EQ(live() - n0, 3 * (6 + 4));
  EXPECT_EQ(l.dir, 7);
  // Allocating again must not lose the first factors' series.
  alloc_c_factored_lie(l, 2);
  EXPECT_EQ(l.n, 2);
  EXPECT_EQ(live() - n0, 2 * (6 + 4));
  kill_c_factored_lie(l);
  EXPECT_EQ(live(), n0);
  EXPECT_TRUE(l.f.empty());
  EXPECT_EQ(l.dir, 7);
  alloc_c_factored_lie(l, 0);
  EXPECT_EQ(l.n, 0);
  EXPECT_EQ(l.f.size(), 1u);  // allocated, no elements
  EXPECT_EQ(live(), n0);
  kill_c_factored_lie(l);
}

TEST_F(ComplexStorage, ResonanceTableColumnsFollowTheOrder) {
  struct Case {
    int no, nd, cols;
  };
  for (const Case c : {Case{4, 3, 2}, Case{1, 3, 1}, Case{5, 2, 3}}) {
    start(c.no, c.nd, 0);
    const int n0 = live();
    c_yu_w w;
    alloc_c_yu_w(w);
    EXPECT_EQ(w.n, c.cols - 1) << c.no;
    ASSERT_EQ(w.w.size(), static_cast<std::size_t>(nd2t + 1));
    EXPECT_EQ(w.w[1].size(), static_cast<std::size_t>(c.cols));
    EXPECT_EQ(live() - n0, nd2t * c.cols);
    kill_c_yu_w(w);
    EXPECT_EQ(w.n, 0);
    EXPECT_TRUE(w.w.empty());
    EXPECT_EQ(live(), n0);
  }
}

TEST_F(ComplexStorage, NormalFormTablesAfterAllocationAndRelease) {
  const int n0 = live();
  c_normal_form nf;
  nf.emittance[1] = 3.0;
  alloc_c_normal_form(nf);
  EXPECT_EQ(nf.generators.dir, -1);
  EXPECT_EQ(nf.kernel.dir, 1);
  EXPECT_TRUE(nf.positive_tunes);
  // The spin transform is the identity map: x_i in component i, unit spin.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(coef(nf.spin_transform.v[i], i), cplx(1.0, 0.0));
  EXPECT_EQ(coef(nf.spin_transform.s.s[2][2]), cplx(1.0, 0.0));
  EXPECT_EQ(norm(nf.spin_transform.s.s[1][2]), 0.0);
  EXPECT_EQ(norm(nf.fix_transform.v[1]), 0.0);
  nf.positive_tunes = false;
  nf.generators.dir = 5;
  nf.tune[1] = 0.3;
  nf.resonances[2][7] = 4;
  kill_c_normal_form(nf);
  EXPECT_EQ(live(), n0);
  EXPECT_TRUE(nf.positive_tunes);
  EXPECT_EQ(nf.generators.dir, -1);
  EXPECT_EQ(nf.kernel.dir, 1);
  EXPECT_EQ(nf.tune[1], 0.0);
  EXPECT_EQ(nf.resonances[2][7], 0);
  EXPECT_EQ(nf.emittance[1], 3.0);
}

TEST_F(ComplexStorage, SeriesFormsAndOptionalSets) {
  const int n0 = live();
  std::array<c_taylor, 10> s{};
  c_a_opt(s[0], s[1]);
  EXPECT_EQ(live() - n0, 2);
  k_opt(s[0], s[1]);
  c_a_opt(s[0], s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9]);
  EXPECT_EQ(live() - n0, 10);
  k_opt(s[0], s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9]);
  EXPECT_EQ(live(), n0);
  c_allocdas(s, 3);
  EXPECT_EQ(live() - n0, 3);
  EXPECT_EQ(s[3].i, 0);
  c_killdas(s, 3);
  c_allocdas(s);
  EXPECT_EQ(live() - n0, 10);
  c_killdas(s);
  EXPECT_EQ(live(), n0);
  c_damap a, b, c;
  a_opt_c_damap(a, b, &c);
  EXPECT_EQ(live() - n0, 3 * 19);
  k_opt_c_damap(a, b, &c);
  EXPECT_EQ(live(), n0);
}

TEST_F(ComplexStorage, NodeArraysHoldTheirOwnCells) {
  const int n0 = live();
  c_node_array a;
  alloc_node_array(a, 2, 3);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(*a[1].k, 0);
  EXPECT_EQ(*a[2].r2, 1e38);
  EXPECT_EQ(a[2].c.size(), 4u);
  EXPECT_EQ(a[1].m->v[1].i, 0);  // no series yet
  alloc_node_array_tpsa(a);
  EXPECT_EQ(live() - n0, 2 * ((6 + 9 + 4) + (6 + 4)));
  kill_node_array_tpsa(a);
  EXPECT_EQ(live(), n0);
  kill_node_array(a);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_FALSE(a[1].m);
}

TEST_F(ComplexStorage, AllocationBeforeAnyStartWarnsAndGoesOn) {
  pc::c_last_tpsa = 0;
  testing::internal::CaptureStdout();
  c_taylor s;
  c_allocda(s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  No TPSA package ever initialized c_allocda \n");
  EXPECT_NE(s.i, 0);
  c_killda(s);
  EXPECT_EQ(s.i, 0);
}

// --- the pool of temporaries ---------------------------------------------------
// The layer's start itself uses the first levels; these tests work from level
// `base`, whose next level the start leaves empty.

constexpr int base = 6;
constexpr std::size_t up = base + 1;

TEST_F(ComplexStorage, FirstTakeRingsOneNodeAndTheRingIsReused) {
  const dalevel& L = c_scratchda[up];
  ASSERT_EQ(L.n, 0);
  df::c_master = base;
  c_taylor t;
  c_asstaylor(t);
  EXPECT_EQ(df::c_master, base + 1);
  EXPECT_EQ(L.n, 1);
  EXPECT_TRUE(L.closed);
  EXPECT_EQ(L.start->next, L.start);
  EXPECT_EQ(L.start->previous, L.start);
  EXPECT_EQ(t.i, L.start->t);
  // Three takes between two clean-ups: a ring of three.
  df::c_master = base;
  c_check_snake();
  std::array<int, 3> first{};
  for (int& h : first) {
    c_taylor u;
    c_asstaylor(u);
    df::c_master = base;
    h = u.i;
  }
  EXPECT_EQ(L.n, 3);
  EXPECT_EQ(df::c_iass0user[up], 3);
  c_check_snake();
  EXPECT_EQ(df::c_iass0user[up], 0);
  EXPECT_EQ(df::c_master, base);
  // The next three reuse them in ring order, with no new vector.
  const int n0 = live();
  std::vector<int> again;
  for (int k = 0; k < 3; ++k) {
    c_taylor u;
    c_asstaylor(u);
    df::c_master = base;
    again.push_back(u.i);
  }
  EXPECT_EQ(live(), n0);
  std::vector<int> sorted_first(first.begin(), first.end()), sorted_again = again;
  std::sort(sorted_first.begin(), sorted_first.end());
  std::sort(sorted_again.begin(), sorted_again.end());
  EXPECT_EQ(sorted_again, sorted_first);
  EXPECT_NE(again[0], again[1]);
  EXPECT_NE(again[1], again[2]);
  // The ring stays whole both ways.
  const dascratch* p = L.start;
  for (int k = 1; k < L.n; ++k) {
    EXPECT_EQ(p->next->previous, p);
    p = p->next;
  }
  EXPECT_EQ(p, L.end);
  EXPECT_EQ(L.end->next, L.start);
  df::c_master = 0;
}

TEST_F(ComplexStorage, RaisedTakeIsZeroedAndPlainTakeIsNot) {
  df::c_master = base;
  c_taylor t;
  c_asstaylor(t);
  cdb::c_dacon(t.i, cplx(2.0, 1.0));
  df::c_master = base;
  c_check_snake();
  c_taylor u;
  c_asstaylor(u);  // the same node, emptied
  EXPECT_EQ(u.i, t.i);
  EXPECT_EQ(norm(u), 0.0);
  cdb::c_dacon(u.i, cplx(3.0, 0.0));
  df::c_master = base;
  c_check_snake();
  df::c_master = base + 1;
  c_taylor v;
  c_ass0(v);  // the same level, value kept
  EXPECT_EQ(v.i, t.i);
  EXPECT_EQ(coef(v), cplx(3.0, 0.0));
  EXPECT_EQ(df::c_master, base + 1);
  df::c_master = 0;
}

TEST_F(ComplexStorage, CompositeTakesComeFromOneLevel) {
  c_damap m;
  m.n = 4;
  m.stochastic[1][1] = 5.0;
  m.x0[2] = 1.0;
  pc::use_tpsa = true;
  df::c_master = base;
  c_assmap(m);
  EXPECT_EQ(df::c_master, base + 1);
  EXPECT_EQ(c_scratchda[up].n, 4 + 9 + 4);
  EXPECT_EQ(df::c_iass0user[up], 4 + 9 + 4);
  EXPECT_EQ(m.v[5].i, 0);
  EXPECT_EQ(m.x0[2], cplx(0.0, 0.0));
  EXPECT_EQ(m.stochastic[1][1], cplx(5.0, 0.0));
  EXPECT_TRUE(m.tpsa);
  EXPECT_EQ(coef(m.q.x[0]), cplx(0.0, 0.0));  // zero series, not the unit quaternion
  df::c_master = base;
  c_check_snake();
  c_vector_field f;
  f.n = 2;
  c_ass_vector_field(f);
  EXPECT_EQ(f.eps, 1e-9);
  EXPECT_EQ(f.nrmax, 400);
  EXPECT_EQ(df::c_iass0user[up], 2 + 4);
  df::c_master = base;
  c_check_snake();
  c_spinor sp;
  c_spinmatrix sm;
  c_quaternion q;
  c_ass_spinor(sp);
  df::c_master = base;
  c_ass_spinmatrix(sm);
  df::c_master = base;
  c_ass_quaternion(q);
  df::c_master = base;
  EXPECT_EQ(df::c_iass0user[up], 3 + 9 + 4);
  EXPECT_NE(sm.s[3][3].i, 0);
  EXPECT_NE(sp.v[3].i, sm.s[1][1].i);
  df::c_master = 0;
}

TEST_F(ComplexStorage, LevelNineUsesTenAndTenStops) {
  df::c_master = 9;
  c_taylor t;
  c_asstaylor(t);
  EXPECT_EQ(df::c_master, 10);
  EXPECT_EQ(c_scratchda[10].n, 1);
  EXPECT_EQ(t.i, c_scratchda[10].present->t);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        da_test::feed_zeros();
        c_taylor u;
        c_asstaylor(u);
      },
      da_test::failed, "cannot indent anymore in c_asstaylor +10.*STOP 444");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        da_test::feed_zeros();
        c_damap m;
        c_assmap(m);
      },
      da_test::failed, "cannot indent anymore in c_assmap +10.*STOP 444");
  df::c_master = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        da_test::feed_zeros();
        c_taylor u;
        c_ass0(u);
      },
      da_test::failed, "more scratch level needed +0 +10.*STOP 123");
  df::c_master = 0;
}

TEST_F(ComplexStorage, CleanUpBoundsAndBrokenLevel) {
  c_taylor t;
  c_asstaylor(t);
  df::c_master = 0;
  EXPECT_EQ(df::c_iass0user[1], 1);
  c_check_snake();
  EXPECT_EQ(df::c_iass0user[1], 0);
  df::c_master = 10;
  testing::internal::CaptureStdout();
  c_check_snake();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Should not be here\n");
  EXPECT_EQ(df::c_master, 10);
  // More in use than the ring holds: reported, and the run stops.
  df::c_master = base;
  df::c_iass0user[up] = 5;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        c_check_snake();
      },
      da_test::failed,
      "c_iass0user\\(c_master\\),c_scratchda\\(c_master\\)%n,newscheme_max.*5 +0 +200.*"
      "Should never be here in New Linked List Scheme.*do you want a crash");
  df::c_iass0user[up] = 0;
  df::c_master = 0;
}

TEST_F(ComplexStorage, ReportAndRestartRebuildThePool) {
  // A new pool reports ten empty levels.
  c_deassign();
  c_assign();
  testing::internal::CaptureStdout();
  c_report_level();
  const std::vector<std::string> lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Level    1 has    0Taylors");
  EXPECT_EQ(lines[9], "Level   10 has    0Taylors");
  // A restart gives back every node and starts afresh.
  start(3, 3, 0);
  const int n0 = live();
  c_taylor t;
  df::c_master = base;
  c_asstaylor(t);
  df::c_master = base + 2;
  c_asstaylor(t);
  df::c_master = 0;
  EXPECT_EQ(live(), n0 + 2);
  start(3, 3, 0);
  EXPECT_EQ(live(), n0);
  EXPECT_EQ(c_scratchda[up].n, 0);
  EXPECT_TRUE(c_scratchda[up + 2].nodes.empty());
  // Without a pool nothing is reported.
  c_deassign();
  testing::internal::CaptureStdout();
  c_report_level();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
