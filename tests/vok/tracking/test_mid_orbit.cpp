// Node orbit and frame records: sizes, the cleared start, slot bounds and
// their stops, partial frame stores, lengths of a layout.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace ss = vok::s_status;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Two fibres: a drift of nst, ld as given, and a kind-53 element.
struct two_fibres {
  vok::element e1, e2;
  vok::fibre f1, f2;
  vok::layout r;
  two_fibres(int nst1, double ld1, int nst2, double ld2, int kind2) {
    ss::alloc_p(e1.p);
    ss::alloc_p(e2.p);
    e1.p->nst = nst1;
    e1.p->ld = ld1;
    e1.kind = 31;
    e2.p->nst = nst2;
    e2.p->ld = ld2;
    e2.kind = kind2;
    f1.mag = &e1;
    f2.mag = &e2;
    f1.next = &f2;
    r.start = &f1;
    r.n = 2;
  }
  ~two_fibres() {
    ss::dealloc_p(e1.p);
    ss::dealloc_p(e2.p);
  }
};

TEST(MidOrbit, SizedForTheLargestStepCountAtLeastThree) {
  struct row {
    int nst1, nst2, n;
  };
  for (const row& w : {row{1, 2, 3}, row{7, 2, 7}, row{2, 9, 9}}) {
    two_fibres t(w.nst1, 1, w.nst2, 1, 31);
    vok::mid_orbit m;
    vok::alloc_midr(m, t.r);
    EXPECT_EQ(m.x.lbound(), -6);
    EXPECT_EQ(m.x.ubound(), w.n + 6);
    EXPECT_EQ(m.f->a.lbound(), -7);
    EXPECT_EQ(m.f->ent.ubound(), w.n + 6);
    EXPECT_EQ(m.f->s.lbound(), -1);
    EXPECT_EQ(m.f->s.ubound(), w.n);
    EXPECT_EQ(*m.pos, 0);
    EXPECT_EQ(m.f->pos, m.pos.get());
    EXPECT_TRUE(*m.f->want_frames);
    EXPECT_EQ(*m.ipos, (std::array<int, 4>{0, 0, 0, 0}));
    for (const auto& v : m.x.v) EXPECT_EQ(v, (std::array<double, 6>{}));
    vok::kill_midr(m);
    EXPECT_FALSE(m.pos);
    EXPECT_FALSE(m.f);
    vok::mid_orbit one;
    vok::s_def_all_kinds::alloc_fibre(one, t.f1);
    EXPECT_EQ(one.x.ubound(), std::max(3, w.nst1) + 6);
  }
}

TEST(MidOrbit, SlotsStoreReadAndRefuse) {
  two_fibres t(4, 1, 1, 1, 31);
  vok::mid_orbit m;
  vok::alloc_midr(m, t.r);
  const std::array<double, 6> v = {1, 2, 3, 4, 5, 6};
  vok::xmidr(m, v, 10);
  EXPECT_EQ(*m.pos, 10);
  std::array<double, 6> w{};
  vok::gmidr(m, w, 10);
  EXPECT_EQ(w, v);
  vok::xmidr(m, v, -6);
  vok::gmidr(m, w, 10);
  EXPECT_EQ(*m.pos, -6);
  const vok::point3 a = {1, 2, 3};
  const vok::basis3 b = {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  vok::xframe(*m.f, nullptr, &a, -7);
  vok::xframe(*m.f, &b, nullptr, 2);
  vok::basis3 gb;
  vok::point3 ga;
  vok::g_frame(*m.f, gb, ga, -7);
  EXPECT_EQ(ga, a);
  EXPECT_EQ(gb, vok::basis3{});
  vok::g_frame(*m.f, gb, ga, 2);
  EXPECT_EQ(gb, b);
  EXPECT_EQ(ga, vok::point3{});
  EXPECT_EQ(*m.pos, -6);
  testing::internal::CaptureStdout();
  vok::xframe(*m.f, &b, &a, 11);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("11"), std::string::npos);
  EXPECT_EXIT({ dup2(2, 1); vok::xmidr(m, v, 11); }, failed, "range +11.*STOP 8");
  EXPECT_EXIT({ dup2(2, 1); vok::gmidr(m, w, -7); }, failed, "range +-7.*STOP 10");
  EXPECT_EXIT({ dup2(2, 1); vok::g_frame(*m.f, gb, ga, -8); }, failed, "ERROR IN GFRAME.* -8 +18.*STOP 345");
  vok::kill_midr(m);
}

TEST(MidOrbit, LengthLeavesOutKind53) {
  two_fibres t(1, 2, 1, 1, 53);
  double l = -1;
  vok::get_length(t.r, l);
  EXPECT_EQ(l, 2.0);
  two_fibres u(1, 2, 1, 1, 31);
  vok::get_length(u.r, l);
  EXPECT_EQ(l, 3.0);
}

}  // namespace
