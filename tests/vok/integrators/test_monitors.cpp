// Monitors and collimators: drifts with a reading at the centre or an
// aperture test forced on in every step, and their node records.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pc = vok::precision_constants;
namespace ss = vok::s_status;
using v6 = vec6<double>;

class Monitors : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    saved_ = pc::aperture_flag;
    saved_da_ = pc::stable_da;
    ss::alloc_p(p);
    p->beta0 = &beta0;
    p->ld = 2;
    p->exact = false;
  }
  void TearDown() override {
    pc::aperture_flag = saved_;
    pc::stable_da = saved_da_;
    ss::dealloc_p(p);
    LossFlag::TearDown();
  }
  std::unique_ptr<vok::magnet_chart> p;
  double beta0 = 1, l = 2;

private:
  bool saved_ = true, saved_da_ = true;
};

const v6 start = {1e-3, 0.01, -2e-3, 0.02, 0, 0};

TEST_F(Monitors, ReadingAtTheCentre) {
  for (int nst : {1, 2, 3, 4, 5}) {
    p->nst = nst;
    vok::MON m{p.get(), &l, 0.0, 0.0};
    v6 x = start;
    montr(m, x, {});
    EXPECT_NEAR(*m.x, 1e-3 + 1.0 * 0.01, 1e-17) << nst;
    EXPECT_NEAR(*m.y, -2e-3 + 1.0 * 0.02, 1e-17) << nst;
    EXPECT_NEAR(x[0], 1e-3 + 2.0 * 0.01, 1e-17);
    zeror_mon(m, 0);
    EXPECT_FALSE(m.x);
  }
}

TEST_F(Monitors, CollimatorsTestInEveryStepAndRestoreTheSwitch) {
  p->nst = 4;
  std::unique_ptr<vok::madx_aperture> a;
  ss::alloc_a(a);
  a->kind = 2;
  a->x = 0.005;
  a->y = 0.05;
  a->dx = 0;
  a->dy = 0;
  p->aperture = std::move(a);
  vok::RCOL r{p.get(), &l};
  vok::ECOL e{p.get(), &l};
  struct row {
    double px;
    bool lost;
  };
  for (const row& w : {row{0.001, false}, row{0.004, true}}) {
    for (int kind : {48, 49}) {
      pc::check_stable = true;
      pc::aperture_flag = false;  // forced on inside, restored after
      v6 x = {1e-3, w.px, 0, 0, 0, 0};
      if (kind == 48) rcollimatorr(r, x, {});
      else ecollimatorr(e, x, {});
      EXPECT_EQ(!pc::check_stable, w.lost) << kind << " " << w.px;
      EXPECT_FALSE(pc::aperture_flag);
      EXPECT_NEAR(x[0], 1e-3 + 2 * w.px, 1e-17);
    }
  }
}

TEST_F(Monitors, NodeRecords) {
  vok::element el;
  ss::alloc_p(el.p);
  el.p->nst = 5;
  vok::fibre f;
  f.mag = &el;
  std::unique_ptr<vok::madx_aperture> a;
  ss::alloc_a(a);
  p->aperture = std::move(a);
  for (int nst : {3, 4}) {
    p->nst = nst;
    vok::RCOL r{p.get(), &l};
    vok::ECOL e{p.get(), &l};
    vok::mid_orbit mr, me;
    vok::s_def_all_kinds::alloc_fibre(mr, f);
    vok::s_def_all_kinds::alloc_fibre(me, f);
    v6 x = start, y = start;
    rcollimatorr(r, x, {}, &mr);
    ecollimatorr(e, y, {}, &me);
    for (int i = 1; i <= nst; ++i) EXPECT_NEAR(mr.x(i)[0], start[0] + i * 0.5 * 0.01 * 4 / nst, 1e-17);
    EXPECT_EQ(me.x(0), start);
    EXPECT_NEAR(me.x(1)[0], start[0] + 0.01, 1e-17) << nst;  // the centre
    EXPECT_EQ(me.x(2), v6{});
    vok::kill_midr(mr);
    vok::kill_midr(me);
  }
  ss::dealloc_p(el.p);
}

class MonitorsPoly : public poly_test::PolyReal {
protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
};

TEST_F(MonitorsPoly, ReadingIsTheConstantPart) {
  std::unique_ptr<vok::magnet_chart> p;
  ss::alloc_p(p);
  double beta0 = 1;
  p->beta0 = &beta0;
  p->ld = 2;
  p->nst = 3;
  vok::polymorphic_taylor::real_8 l;
  vok::polymorphic_taylor::a_opt(l);
  vok::polymorphic_taylor::dequaldacon(l, 2.0);
  vok::MONP m{p.get(), &l, 0.0, 0.0};
  vec6<vok::polymorphic_taylor::real_8> x;
  for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
  montp(m, x, {});
  EXPECT_NEAR(*m.x, 1e-3 + 0.01, 1e-17);
  EXPECT_NEAR(*m.y, -2e-3 + 0.02, 1e-17);
  for (auto& v : x) vok::polymorphic_taylor::k_opt(v);
  vok::polymorphic_taylor::k_opt(l);
  ss::dealloc_p(p);
}

}  // namespace
