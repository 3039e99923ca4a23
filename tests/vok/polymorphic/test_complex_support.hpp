#pragma once
// A started library of plain series for the tests of the complex pair series
// and of complex_8, with readers of single coefficients.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace complex_test {

using cplx = std::complex<double>;

// The library started for order `order` in `nvar` variables; switches saved
// and put back.
class Started : public da_test::Store {
protected:
  Started(int order, int nvar) : order_(order), nvar_(nvar) {}
  void SetUp() override {
    namespace pc = vok::precision_constants;
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    saved_c_ = pc::c_;
    saved_warning_ = vok::tpsa::real_warning;
    saved_knob_ = vok::definition::knob;
    saved_setknob_ = vok::definition::setknob;
    saved_npara_ = vok::definition::npara_wuq;
    vok::tpsa::real_warning = false;
    testing::internal::CaptureStdout();
    vok::polymorphic_complextaylor::init_tpsa_cp(order_, nvar_);
    testing::internal::GetCapturedStdout();
    vok::definition::master = 0;
  }
  void TearDown() override {
    namespace pc = vok::precision_constants;
    pc::stable_da = true;
    pc::check_stable = true;
    testing::internal::CaptureStdout();
    vok::polymorphic_complextaylor::kill_tpsa();
    testing::internal::GetCapturedStdout();
    vok::definition::dz_8.clear();
    vok::definition::dz_t.clear();
    pc::last_tpsa = saved_last_;
    pc::c_ = saved_c_;
    vok::tpsa::real_warning = saved_warning_;
    vok::definition::knob = saved_knob_;
    vok::definition::setknob = saved_setknob_;
    vok::definition::npara_wuq = saved_npara_;
    vok::definition::master = 0;
    Store::TearDown();
  }

  // Exponents of variables 1..nv from the listed leading ones.
  std::vector<int> e(std::vector<int> lead) const {
    lead.resize(static_cast<std::size_t>(nvar_), 0);
    return lead;
  }
  // Coefficient of x1^k of a pair.
  cplx c1(const vok::complex_taylor::complextaylor& s, int k) const {
    return vok::complex_taylor::getint(s, e({k}));
  }
  // z0 + z1 x1 + z2 x2 into an allocated pair.
  void linear(vok::complex_taylor::complextaylor& s, cplx z0, cplx z1, cplx z2 = 0.0) const {
    namespace ct = vok::complex_taylor;
    ct::cequaldacon(s, z0);
    ct::pokc(s, e({1}), z1);
    if (nvar_ > 1) ct::pokc(s, e({0, 1}), z2);
  }

  int order_;
  int nvar_;

private:
  int saved_last_ = 0;
  vok::precision_constants::global_switches saved_c_{};
  bool saved_warning_ = false;
  bool saved_knob_ = false;
  bool saved_setknob_ = false;
  int saved_npara_ = 0;
};

inline void expect_near(cplx got, cplx want, double tol) {
  EXPECT_NEAR(got.real(), want.real(), tol) << "got " << got << " want " << want;
  EXPECT_NEAR(got.imag(), want.imag(), tol) << "got " << got << " want " << want;
}

}  // namespace complex_test
