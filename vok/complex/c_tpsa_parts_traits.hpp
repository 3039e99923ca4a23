#pragma once
// The complex layer as series_parts_impl.hpp sees it.

#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/series_parts_impl.hpp"

namespace vok::c_tpsa {

struct c_tpsa_layer {
  using series = c_taylor;
  using coef = cplx;
  using coef_fun = complex_coef_fun;
  static constexpr bool strict_bounds = true;
  static constexpr std::string_view tag_shift = "shift000  1";
  static constexpr std::string_view tag_cfu = "c_cfu000  1";

  static bool stable() { return c_dabnew::c_stable_da; }
  static bool open(c_taylor& r, int& l0) { return open_scratch(r, l0); }
  static void close(int l0) { close_scratch(l0); }
  static void equal(c_taylor& a, const c_taylor& b) { c_tpsa::equal(a, b); }
  static void zero(c_taylor& s) { dequaldacon(s, 0.0); }
  static void alloc(c_taylor& s) { c_allocda(s); }
  static void release(c_taylor& s) { c_killda(s); }
  static void crap(std::string_view tag) { c_crap1(tag); }
  static c_taylor getdiff(c_taylor s, int k) { return c_tpsa::getdiff(s, k); }
  static c_taylor getdatra(c_taylor s, int k) { return c_tpsa::getdatra(s, k); }
  static c_taylor dputint0(cplx c, int i) { return c_dputint0(c, i); }
  static c_taylor add_scalar(c_taylor s, cplx c) { return cdaddsc(s, c); }
  static void dacycle(int h, int& n) {
    cplx ignored{0.0, 0.0};
    c_dabnew::c_dacycle(h, 1, ignored, n);
  }
  static void dacycle(int h, int k, cplx& c, std::span<int> e) {
    int n = 0;
    c_dabnew::c_dacycle(h, k, c, n, e);
  }
  static void dapok(int h, std::span<const int> e, cplx c) { c_dabnew::c_dapok(h, e, c); }
  static void dashift(int a, int c, int k) { c_dabnew::c_dashift(a, c, k); }
  static void dacfu(int a, coef_fun f, int c) { c_dabnew::c_dacfu(a, f, c); }
  static cplx clean_parts(cplx c, cplx w, double h) {
    return {std::abs(w.real()) > h ? c.real() : 0.0, std::abs(w.imag()) > h ? c.imag() : 0.0};
  }
  static int nv() { return c_tpsa::nv; }
  static int no() { return c_tpsa::no; }
  static int planes() { return nd - rf; }
  static std::array<int, 100>& jfil() { return c_tpsa::jfil; }
  static std::array<int, 100>& jfilt() { return c_tpsa::jfilt; }
  static int& nd2par() { return c_tpsa::nd2par; }
  static int& nd2part() { return c_tpsa::nd2part; }
  static int& nd2partt() { return c_tpsa::nd2partt; }
};

using c_tpsa_parts = series_parts::parts<c_tpsa_layer>;

}  // namespace vok::c_tpsa
