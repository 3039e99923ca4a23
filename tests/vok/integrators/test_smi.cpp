// Kinds 38 and 39: the kick of a single normal or skew multipole against
// (bn + i an) (x + i y)^(n-1), orders outside 1..10, the two half-kicks of
// the node record, the direction, and the real_8 twin.

#include <gtest/gtest.h>

#include <complex>

#include "tests/vok/integrators/straight_series.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

using namespace vok::s_def_kind;
using straight_test::magnet;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;

const v6 start = {3e-3, 2e-4, -2e-3, 1e-4, 3e-3, 1e-4};

// One coefficient c at order n; kind 38 (normal) or 39 (skew).
template <class T>
struct single : magnet<T> {
  vok::nsmi_g<T> n;
  vok::ssmi_g<T> s;
  single(int order, double c, bool normal)
      : magnet<T>(0, std::vector<double>(static_cast<std::size_t>(std::max(order, 1)), 0.0), {}, 2, 1, false) {
    if (order >= 1) {
      straight_test::ready(normal ? this->bn.v[static_cast<std::size_t>(order - 1)]
                                  : this->an.v[static_cast<std::size_t>(order - 1)],
                           c);
    }
    this->p.nmul = order;
    n.p = s.p = &this->p;
    n.bn = &this->bn;
    s.an = &this->an;
  }
};

v6 push(single<double>& m, bool normal, v6 x, vok::mid_orbit* mid = nullptr) {
  if (normal) {
    push_nsmi_r(m.n, x, {}, mid);
  } else {
    push_ssmi_r(m.s, x, {}, mid);
  }
  return x;
}

TEST(SingleMultipole, KickIsTheFieldOfTheOneCoefficient) {
  struct row {
    bool normal;
    int n;
    double dc;
  };
  for (const row& r : {row{true, 1, 1}, row{true, 2, -1}, row{true, 3, 1}, row{true, 7, -1}, row{true, 10, 1},
                       row{false, 1, 1}, row{false, 2, 1}, row{false, 3, -1}, row{false, 6, 1}}) {
    single<double> m(r.n, 0.7, r.normal);
    m.charge = r.dc;
    const v6 x = push(m, r.normal, start);
    // B_y + i B_x of the coefficient; px moves by -dc B_y, py by +dc B_x.
    const std::complex<double> z(start[0], start[2]);
    const std::complex<double> b =
        (r.normal ? std::complex<double>(0.7, 0) : std::complex<double>(0, 0.7)) * std::pow(z, r.n - 1);
    EXPECT_NEAR(x[1], start[1] - r.dc * b.real(), 1e-18) << r.normal << r.n;
    EXPECT_NEAR(x[3], start[3] + r.dc * b.imag(), 1e-18) << r.normal << r.n;
    for (int i : {0, 2, 4, 5}) EXPECT_EQ(x[i], start[i]);
  }
}

TEST(SingleMultipole, OrdersOutsideOneToTenDoNothing) {
  for (int n : {0, 11}) {
    for (bool normal : {true, false}) {
      single<double> m(n, 0.7, normal);
      EXPECT_EQ(push(m, normal, start), start) << n;
    }
  }
}

TEST(SingleMultipole, NodeRecordHoldsTheEntranceAndTheHalfKick) {
  single<double> m(3, 0.7, true);
  vok::element e;
  vok::s_status::alloc_p(e.p);
  e.p->nst = 1;
  vok::fibre f;
  f.mag = &e;
  vok::mid_orbit mid;
  vok::s_def_all_kinds::alloc_fibre(mid, f);
  const v6 x = push(m, true, start, &mid);
  EXPECT_EQ(mid.x(0), start);
  for (int i : {1, 3}) EXPECT_NEAR(mid.x(1)[i] - start[i], (x[i] - start[i]) / 2, 1e-19) << i;
  vok::kill_midr(mid);
  vok::s_status::dealloc_p(e.p);
}

TEST(SingleMultipole, OppositeDirectionRestores) {
  for (bool normal : {true, false}) {
    single<double> m(4, 0.7, normal);
    v6 x = push(m, normal, start);
    x[0] = start[0];
    x[2] = start[2];
    m.dir = -1;
    x = push(m, normal, x);
    EXPECT_NEAR(x[1], start[1], 1e-19);
    EXPECT_NEAR(x[3], start[3], 1e-19);
  }
}

class SingleMultipolePoly : public poly_test::PolyReal {};

TEST_F(SingleMultipolePoly, PlainRealsGiveTheRealFormsBits) {
  for (int n : {1, 2, 5}) {
    for (bool normal : {true, false}) {
      single<double> r(n, 0.7, normal);
      single<real_8> p(n, 0.7, normal);
      const v6 xr = push(r, normal, start);
      vec6<real_8> xp;
      for (int i = 0; i < 6; ++i) straight_test::ready(xp[i], start[i]);
      if (normal) {
        push_nsmi_d(p.n, xp, {});
      } else {
        push_ssmi_d(p.s, xp, {});
      }
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].r, xr[i]) << n << normal << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

}  // namespace
