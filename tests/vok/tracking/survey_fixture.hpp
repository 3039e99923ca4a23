#pragma once
// One placed magnet for the survey tests: element and elementp with their
// charts, a fibre with its chart, patch and direction. Death-test helpers.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace survey_fixture {

inline bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

template <class F>
std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

struct magnet {
  int kind = 31;
  double ld = 1;
  double lc = 1;
  double b0 = 0;
  int nst = 4;
  double tilt = 0;
};

struct placed_fibre {
  vok::element el;
  vok::elementp elp;
  vok::chart ch;
  vok::patch pa;
  int dir = 1;
  double charge = 1;
  vok::fibre f;

  explicit placed_fibre(const magnet& m, int direction = 1) : dir(direction) {
    vok::s_status::alloc_p(el.p);
    vok::s_status::alloc_p(elp.p);
    el.kind = elp.kind = m.kind;
    el.l = m.ld;
    for (vok::magnet_chart* p : {el.p.get(), elp.p.get()}) {
      p->ld = m.ld;
      p->lc = m.lc;
      p->b0 = m.b0;
      p->nst = m.nst;
      p->tiltd = m.tilt;
    }
    vok::s_frame::zero_chart(ch, 0);
    vok::s_frame::zero_patch(pa, 0);
    f.mag = &el;
    f.magp = &elp;
    f.chart = &ch;
    f.patch = &pa;
    f.dir = &dir;
    f.charge = &charge;
    el.parent_fibre = &f;
    elp.parent_fibre = &f;
  }
  placed_fibre(const placed_fibre&) = delete;
  placed_fibre& operator=(const placed_fibre&) = delete;
};

}  // namespace survey_fixture
