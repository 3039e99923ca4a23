// The symplectic n-th root of a map.

#include <gtest/gtest.h>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace tl = vok::tpsalie;
namespace tp = vok::tpsa;
namespace te = vok::tree_element_module;

class TreeRoot : public map_test::Package {};

TEST_F(TreeRoot, RootTakenTwiceIsTheMap) {
  start(4, 2, 0);
  tl::damap m, r;
  tl::allocmap(m);
  tl::allocmap(r);
  // A drift after a sextupole kick in two planes: exp(:h:) of a known h to
  // the order, not a plain rotation.
  tl::identityequalmap(m, 1);
  map_test::set_poly(m.component[2], {{1.0, {0, 1}}, {-0.2, {2}}, {0.2, {0, 0, 2}}});
  map_test::set_poly(m.component[4], {{1.0, {0, 0, 0, 1}}, {0.4, {1, 0, 1}}});
  tl::damap d;
  tl::allocmap(d);
  tl::identityequalmap(d, 1);
  map_test::set_poly(d.component[1], {{1.0, {1}}, {0.1, {0, 1}}});
  map_test::set_poly(d.component[3], {{1.0, {0, 0, 1}}, {0.1, {0, 0, 0, 1}}});
  tl::equalmap(m, tl::concat(d, m));
  tl::killmap(d);
  // The map through its single exponent (n = 1): m to that form's accuracy.
  tl::damap one;
  tl::allocmap(one);
  tl::equalmap(one, m);
  te::symplectic(one);
  for (int i = 1; i <= 4; ++i) EXPECT_LT(tp::full_abst(one.component[i] - m.component[i]), 1e-4) << i;
  struct row {
    std::optional<double> eps;
    int n;
  };
  for (const row& w : {row{std::nullopt, 2}, row{1e-12, 2}, row{std::nullopt, 3}}) {
    tl::equalmap(r, m);
    te::symplectic(r, w.eps, w.n);
    tl::damap p;
    tl::allocmap(p);
    tl::identityequalmap(p, 1);
    for (int k = 0; k < w.n; ++k) tl::equalmap(p, tl::concat(r, p));
    for (int i = 1; i <= 4; ++i)
      EXPECT_LT(tp::full_abst(p.component[i] - one.component[i]), 1e-13) << w.n << " " << i;
    tl::killmap(p);
  }
  tl::killmap(one);
  tl::killmap(m);
  tl::killmap(r);
}

}  // namespace
