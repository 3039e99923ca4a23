// Averaging over the normal-form angles: with the inverse phasor map the
// function is its own phasor form, so only balanced terms survive.

#include <gtest/gtest.h>

#include <complex>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
using C = std::complex<double>;

class CAverage : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(4, 2, 0);
  }
};

TEST_F(CAverage, OnlyBalancedTermsSurvive) {
  struct row {
    c_series_test::cpoly f, average;
  };
  const std::vector<int> x1x2{1, 1, 0, 0}, x1sq{2, 0, 0, 0}, x3x4{0, 0, 1, 1}, mixed{1, 0, 0, 1}, none{0, 0, 0, 0};
  for (const row& t : {row{{{x1x2, C(1, 0)}, {x1sq, C(1, 0)}}, {{x1x2, C(1, 0)}}},
                       row{{{none, C(2.5, 0)}}, {{none, C(2.5, 0)}}},
                       row{{{x3x4, C(0, 3)}, {mixed, C(1, 0)}, {x1sq, C(4, 0)}}, {{x3x4, C(0, 3)}}}}) {
    ct::c_taylor& f = series(t.f);
    ct::c_damap& a = make();
    ct::c_equalmap(a, ct::from_phasor(-1));
    ct::c_taylor& avg = series();
    ct::c_average(f, a, avg);
    expect_poly(avg, t.average, 1e-14);
  }
}

TEST_F(CAverage, WithoutTuneShiftOnlyTheConstantStays) {
  const bool saved = ct::remove_tune_shift;
  ct::remove_tune_shift = true;
  ct::c_taylor& f = series({{{1, 1, 0, 0}, C(1, 0)}, {{0, 0, 0, 0}, C(0.5, 0)}});
  ct::c_damap& a = make();
  ct::c_equalmap(a, ct::from_phasor(-1));
  ct::c_taylor& avg = series();
  ct::c_average(f, a, avg);
  ct::remove_tune_shift = saved;
  expect_poly(avg, {{{0, 0, 0, 0}, C(0.5, 0)}}, 1e-14);
}

}  // namespace
