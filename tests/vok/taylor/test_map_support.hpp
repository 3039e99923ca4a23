#pragma once
// Shared set-up of the map-layer tests: a running Taylor package of a given
// order, planes and parameters, released at the end with a leak check.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace map_test {

inline double coef(int h, std::vector<int> e) {
  e.resize(100, 0);
  double r = 0;
  vok::dabnew::dapek(h, e, r);
  return r;
}
inline double coef(const vok::tpsa::taylor& t, std::vector<int> e) { return coef(t.i, std::move(e)); }

using term = std::pair<double, std::vector<int>>;
using poly = std::vector<term>;

// t = the terms of p (exponents from variable 1).
inline void set_poly(const vok::tpsa::taylor& t, const poly& p) {
  vok::dabnew::dacon(t.i, 0.0);
  for (const auto& [c, e] : p) {
    std::vector<int> j = e;
    j.resize(100, 0);
    vok::dabnew::dapok(t.i, j, c);
  }
}

// Engine vectors outside the scratch levels.
inline int held_vectors() {
  int n = 0, ns = 0, ne = 0;
  vok::tpsa::count_taylor(n, ns, ne);
  return ne;
}

class Package : public da_test::Store {
protected:
  void start(int order, int nd, int np, int ndpt = 0) {
    namespace pc = vok::precision_constants;
    saved_last_ = pc::last_tpsa;
    saved_warning_ = vok::tpsa::real_warning;
    vok::tpsa::real_warning = false;
    vok::tpsalie_analysis::init_map(order, nd, np, ndpt, true);
    vok::definition::master = 0;
    base_ = held_vectors();
  }
  void TearDown() override {
    namespace pc = vok::precision_constants;
    record_io::close_unit(unit);
    vok::definition::master = 0;
    if (pc::stable_da) {
      EXPECT_EQ(held_vectors(), base_) << "vectors leaked";
    }
    pc::stable_da = true;
    vok::tpsalie_analysis::kill_wuq();
    pc::last_tpsa = saved_last_;
    vok::tpsa::real_warning = saved_warning_;
    Store::TearDown();
  }
  // A series from (coefficient, exponents) terms.
  static void set(const vok::tpsa::taylor& t, std::initializer_list<std::pair<double, std::vector<int>>> terms) {
    vok::dabnew::dacon(t.i, 0.0);
    for (const auto& [c, e] : terms) {
      std::vector<int> j = e;
      j.resize(100, 0);
      vok::dabnew::dapok(t.i, j, c);
    }
  }

  static constexpr int unit = 31;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void open_write(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  void open_read(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::old;
    o.action = record_io::file_action::read;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  std::vector<std::string> file_lines(const std::string& name) {
    record_io::close_unit(unit);
    std::ifstream in(path(name));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  void put_file(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(path(name));
    for (const auto& l : lines) out << l << '\n';
  }

private:
  int saved_last_ = 0;
  bool saved_warning_ = true;
  int base_ = 0;
};

}  // namespace map_test
