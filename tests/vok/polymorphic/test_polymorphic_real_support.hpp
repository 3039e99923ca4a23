#pragma once
// A Taylor package of order 3 in three planes and two parameters (nv 8,
// knobs from variable 7 on) for the polymorphic-real tests; the switches the
// tests turn are restored, and the engine is checked for leaked vectors.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace poly_test {

namespace pt = vok::polymorphic_taylor;
namespace tp = vok::tpsa;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace ct = vok::complex_taylor;

constexpr int nvar = 8;

inline int live_vectors() {
  int n = 0;
  vok::dabnew::count_da(n);
  return n;
}

// Exponents of variables 1.. as given, the rest 0.
inline std::vector<int> mono(std::initializer_list<int> e) {
  std::vector<int> v(e);
  v.resize(nvar, 0);
  return v;
}

inline double coef(const tp::taylor& t, std::initializer_list<int> e) { return tp::getint(t, mono(e)); }

class PolyReal : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    saved_ = {df::knob, df::setknob, df::insane_vok, tp::real_warning};
    vok::tpsalie_analysis::init_map(3, 3, 2, 0, true);
    pt::set_in_polyp(true);
    ASSERT_EQ(pt::nv, nvar);
    ASSERT_EQ(df::npara_wuq, 6);
    df::knob = true;
    df::setknob = true;
    df::insane_vok = false;
    base_ = live_vectors();
  }
  void TearDown() override {
    EXPECT_EQ(df::master, 0);
    EXPECT_EQ(live_vectors() - scratch_nodes(), base_) << "vectors leaked";
    vok::tpsalie_analysis::kill_wuq();
    pc::last_tpsa = saved_last_;
    df::knob = saved_[0];
    df::setknob = saved_[1];
    df::insane_vok = saved_[2];
    tp::real_warning = saved_[3];
    df::master = 0;
    Store::TearDown();
  }
  static int scratch_nodes() {
    int n = 0, ns = 0, ne = 0;
    tp::count_taylor(n, ns, ne);
    return ns;
  }
  // A set-up value holding r0 + r1 x(i) as a series of its own.
  static pt::real_8 series(double r0, double r1, int i) {
    pt::real_8 y;
    pt::a_opt(y);
    pt::equal(y, pt::polymorpht(tp::varf001(r0, r1, i)));
    return y;
  }
  static pt::real_8 knob(double r, int i, double s) {
    pt::real_8 k;
    pt::a_opt(k);
    k.r = r;
    pt::make_it_knobr(k, i, s);
    return k;
  }

private:
  int saved_last_ = 0;
  int base_ = 0;
  std::array<bool, 4> saved_{};
};

// The same with the sizes of the complex pairs copied, as the library start
// does (hyperbolic and inverse functions of series go through the pairs).
class PolyRealPairs : public PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_ = {ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt};
    saved_old_ = ct::old;
    ct::set_in_complex(true);
  }
  void TearDown() override {
    std::tie(ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt) =
        std::tie(saved_[0], saved_[1], saved_[2], saved_[3], saved_[4], saved_[5]);
    ct::old = saved_old_;
    PolyReal::TearDown();
  }

private:
  std::array<int, 6> saved_{};
  bool saved_old_ = true;
};

}  // namespace poly_test
