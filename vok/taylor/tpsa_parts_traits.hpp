#pragma once
// The real layer as series_parts_impl.hpp sees it.

#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/series_parts_impl.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::tpsa {

struct tpsa_layer {
  using series = taylor;
  using coef = double;
  using coef_fun = tpsa::coef_fun;
  static constexpr bool strict_bounds = false;
  static constexpr std::string_view tag_shift = "shift000  1";
  static constexpr std::string_view tag_cfu = "CFU000  1";

  static bool stable() { return precision_constants::stable_da; }
  static bool open(taylor& r, int& l0) { return open_scratch(r, l0); }
  static void close(int l0) { close_scratch(l0); }
  static void equal(taylor& a, const taylor& b) { tpsa::equal(a, b); }
  static void zero(taylor& s) { dequaldacon(s, 0.0); }
  static void alloc(taylor& s) { allocda(s); }
  static void release(taylor& s) { killda(s); }
  static void crap(std::string_view tag) { crap1(tag); }
  static taylor getdiff(taylor s, int k) { return tpsa::getdiff(s, k); }
  static taylor getdatra(taylor s, int k) { return tpsa::getdatra(s, k); }
  static taylor dputint0(double c, int i) { return tpsa::dputint0(c, i); }
  static taylor add_scalar(taylor s, double c) { return daddsc(s, c); }
  static void dacycle(int h, int& n) {
    double ignored = 0.0;
    dabnew::dacycle(h, 1, ignored, n);
  }
  static void dacycle(int h, int k, double& c, std::span<int> e) {
    int n = 0;
    dabnew::dacycle(h, k, c, n, e);
  }
  static void dapok(int h, std::span<const int> e, double c) { dabnew::dapok(h, e, c); }
  static void dashift(int a, int c, int k) { dabnew::dashift(a, c, k); }
  static void dacfu(int a, coef_fun f, int c) { dabnew::dacfu(a, f, c); }
  static double clean_parts(double c, double w, double h) { return std::abs(w) > h ? c : 0.0; }
  static int nv() { return tpsa::nv; }
  static int no() { return tpsa::no; }
  static int planes() { return nd; }
  static std::array<int, 100>& jfil() { return tpsa::jfil; }
  static std::array<int, 100>& jfilt() { return tpsa::jfilt; }
  static int& nd2par() { return tpsa::nd2par; }
  static int& nd2part() { return tpsa::nd2part; }
  static int& nd2partt() { return tpsa::nd2partt; }
};

using tpsa_parts = series_parts::parts<tpsa_layer>;

}  // namespace vok::tpsa
