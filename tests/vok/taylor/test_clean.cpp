// Cleaning of small coefficients from series and from map records.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace {

namespace pc = vok::precision_constants;
using namespace vok::tpsalie;
using namespace vok::tpsalie_analysis;
using map_test::coef;
using vok::tpsa::full_abst;
using vok::tpsa::taylor;

using map_test::poly;

class Clean : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(3, 2, 0);  // x1..x4
  }
  static void fill(const taylor& t, const poly& p) { map_test::set_poly(t, p); }
  // t holds exactly the terms of p: each coefficient, and nothing besides.
  static void expect_terms(const taylor& t, const poly& p, const std::string& what) {
    double sum = 0;
    for (const auto& [c, e] : p) {
      EXPECT_EQ(coef(t, e), c) << what;
      sum += std::abs(c);
    }
    EXPECT_EQ(full_abst(t), sum) << what;
  }
};

TEST_F(Clean, SeriesAgainstTheThreshold) {
  const double half_up = std::nextafter(0.5, 1.0);
  struct row {
    std::string name;
    poly in;
    double prec;
    poly out;
  };
  const std::vector<row> rows = {
      {"zero series", {}, 1e-12, {}},
      {"negative threshold copies",
       {{1e-15, {}}, {-1e-16, {1}}, {2.0, {0, 1, 1}}},
       -1.0,
       {{1e-15, {}}, {-1e-16, {1}}, {2.0, {0, 1, 1}}}},
      {"equal magnitude dropped, next double kept",
       {{0.5, {1}}, {half_up, {0, 1}}, {-0.5, {0, 0, 1}}, {-half_up, {0, 0, 0, 1}}},
       0.5,
       {{half_up, {0, 1}}, {-half_up, {0, 0, 0, 1}}}},
      {"small constant term dropped", {{1e-13, {}}, {1.0, {1}}, {3e-13, {2, 1}}}, 1e-12, {{1.0, {1}}}},
      {"large constant term kept", {{-4.0, {}}, {1e-14, {0, 0, 3}}}, 1e-12, {{-4.0, {}}}},
  };
  taylor s, t;
  vok::tpsa::a_opt(s, t);
  for (const row& r : rows) {
    fill(s, r.in);
    fill(t, {{7.0, {0, 0, 0, 2}}});
    vok::tpsa::clean_taylor(s, t, r.prec);
    expect_terms(t, r.out, r.name);
    expect_terms(s, r.in, r.name + " (source)");
    // In place.
    vok::tpsa::clean_taylor(s, s, r.prec);
    expect_terms(s, r.out, r.name + " in place");
    EXPECT_EQ(vok::definition::master, 0);
  }
  vok::tpsa::k_opt(s, t);
}

TEST_F(Clean, NothingWhileTheEngineIsUnstable) {
  taylor s, t;
  vok::tpsa::a_opt(s, t);
  fill(s, {{1.0, {1}}});
  fill(t, {{2.0, {0, 1}}});
  const int held = map_test::held_vectors();
  pc::stable_da = false;
  vok::tpsa::clean_taylor(s, t, 0.5);
  pc::stable_da = true;
  expect_terms(t, {{2.0, {0, 1}}}, "target kept");
  EXPECT_EQ(map_test::held_vectors(), held);
  vok::tpsa::k_opt(s, t);
}

// Every series of each record is cleaned into the same place of the target.
TEST_F(Clean, EverySeriesOfTheRecords) {
  using series_list = std::vector<const taylor*>;
  // Distinct per series, so that a mixed-up place shows.
  auto dirty = [](std::size_t k) {
    return poly{{2.0, {}}, {3e-13, {1}}, {-5.0, {0, 1, 1}}, {-1e-12, {0, 0, 0, 3}}, {double(k + 1), {1, 1}}};
  };
  auto clean = [](std::size_t k) { return poly{{2.0, {}}, {-5.0, {0, 1, 1}}, {double(k + 1), {1, 1}}}; };
  // Fills the listed source series and spoils the target ones.
  auto prepare = [&](const series_list& from, const series_list& to) {
    ASSERT_EQ(from.size(), to.size());
    for (std::size_t k = 0; k < from.size(); ++k) {
      fill(*from[k], dirty(k));
      fill(*to[k], {{9.0, {0, 0, 2}}});
    }
  };
  std::string name;
  auto verify = [&](const series_list& to) {
    for (std::size_t k = 0; k < to.size(); ++k) expect_terms(*to[k], clean(k), name + " series " + std::to_string(k));
  };
  auto comps = [](const auto& c) {
    series_list l;
    for (std::size_t i = 1; i <= 4; ++i) l.push_back(&c[i]);
    return l;
  };
  auto join = [](series_list a, const series_list& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct row {
    std::string name;
    std::function<void()> run;  // allocate, prepare, clean, verify, release
  };
  const std::vector<row> rows = {
      {"damap",
       [&] {
         damap a, b;
         a_opt_damap(a, b);
         prepare(comps(a.component), comps(b.component));
         clean_damap(a, b, 1e-12);
         verify(comps(b.component));
         k_opt_damap(a, b);
       }},
      {"vecfield",
       [&] {
         vecfield a, b;
         a_opt_vecfield(a, b);
         a.factor_order = -1;
         b.factor_order = 7;
         prepare(comps(a.component), comps(b.component));
         clean_vecfield(a, b, 1e-12);
         verify(comps(b.component));
         EXPECT_EQ(b.factor_order, 7);
         k_opt_vecfield(a, b);
       }},
      {"pbfield",
       [&] {
         pbfield a, b;
         a_opt_pbfield(a, b);
         b.factor_order = 3;
         prepare({&a.hamiltonian}, {&b.hamiltonian});
         clean_pbfield(a, b, 1e-12);
         verify({&b.hamiltonian});
         EXPECT_EQ(b.factor_order, 3);
         k_opt_pbfield(a, b);
       }},
      {"onelieexponent",
       [&] {
         onelieexponent a, b;
         a_opt_vecfield(a.vector, b.vector);
         a_opt_pbfield(a.pb, b.pb);
         b.eps = 0.25;
         const series_list to = join(comps(b.vector.component), {&b.pb.hamiltonian});
         prepare(join(comps(a.vector.component), {&a.pb.hamiltonian}), to);
         clean_onelieexponent(a, b, 1e-12);
         verify(to);
         EXPECT_EQ(b.eps, 0.25);
         k_opt_pbfield(a.pb, b.pb);
         k_opt_vecfield(a.vector, b.vector);
       }},
      {"pbresonance",
       [&] {
         pbresonance a, b;
         allocpbres(a);
         allocpbres(b);
         const series_list to = {&b.cos_part.hamiltonian, &b.sin_part.hamiltonian};
         prepare({&a.cos_part.hamiltonian, &a.sin_part.hamiltonian}, to);
         clean_pbresonance(a, b, 1e-12);
         verify(to);
         killpbres(b);
         killpbres(a);
       }},
      {"vecresonance",
       [&] {
         vecresonance a, b;
         allocvecres(a);
         allocvecres(b);
         const series_list to = join(comps(b.cos_part.component), comps(b.sin_part.component));
         prepare(join(comps(a.cos_part.component), comps(a.sin_part.component)), to);
         clean_vecresonance(a, b, 1e-12);
         verify(to);
         killvecres(b);
         killvecres(a);
       }},
  };
  for (const row& r : rows) {
    name = r.name;
    r.run();
    EXPECT_EQ(vok::definition::master, 0) << r.name;
  }
}

TEST_F(Clean, GeneralMapBySourceCount) {
  gmap a, b;
  allocgmap(a, 2);
  allocgmap(b, 4);
  for (int i = 1; i <= 2; ++i) fill(a.component[std::size_t(i)], {{double(i), {1}}, {1e-13, {0, 1}}});
  for (int i = 1; i <= 4; ++i) fill(b.component[std::size_t(i)], {{9.0, {0, 0, 2}}});
  clean_gmap(a, b, 1e-12);
  expect_terms(b.component[1], {{1.0, {1}}}, "component 1");
  expect_terms(b.component[2], {{2.0, {1}}}, "component 2");
  expect_terms(b.component[3], {{9.0, {0, 0, 2}}}, "component 3 untouched");
  expect_terms(b.component[4], {{9.0, {0, 0, 2}}}, "component 4 untouched");
  EXPECT_EQ(b.count, 4);
  killgmap(b);
  killgmap(a);
}

TEST_F(Clean, ComplexSeriesPartByPart) {
  vok::complex_taylor::complextaylor z, w;
  vok::complex_taylor::alloccomplex(z);
  vok::complex_taylor::alloccomplex(w);
  fill(z.r, {{1.0, {}}, {1e-20, {1}}});
  fill(z.i, {{1e-20, {}}});
  fill(w.i, {{3.0, {1}}});
  clean_complextaylor(z, w, 1e-12);
  expect_terms(w.r, {{1.0, {}}}, "real part");
  expect_terms(w.i, {}, "imaginary part");
  vok::complex_taylor::killcomplex(w);
  vok::complex_taylor::killcomplex(z);
}

}  // namespace
