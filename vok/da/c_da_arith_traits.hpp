#pragma once
// The complex engine's side of the arithmetic kernels of da_arith_impl.hpp:
// quotients and moduli in extended precision (c_number.hpp), the principal
// branch of the root and the logarithm, its own message texts and flags, and
// for the maps the marks on the real part and the complex dense inverse.

#include <cmath>
#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_da_traits.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_number.hpp"
#include "vok/da/da_arith_impl.hpp"

namespace vok::da_arith {

template <>
struct arith_traits<std::complex<double>> : da_impl::da_traits<std::complex<double>> {
  using T = std::complex<double>;
  using base = da_impl::da_traits<T>;

  // The doubled factor of the square: the product with 2.
  static T twice(const T& x) { return 2.0 * x; }
  // The sign of the zero imaginary part matters to the last bit downstream.
  static constexpr T minus_one{-1.0, -0.0};
  static T reciprocal(const T& c) { return c_number::divide(T{1.0, 0.0}, c); }
  static T quotient(const T& p, const T& q) { return c_number::divide(p, q); }
  static T quotient(const T& p, double q) { return c_number::divide(p, q); }
  // Modulus exactly zero: both parts zero (a NaN part is not zero).
  static bool is_zero(const T& c) { return c.real() == 0.0 && c.imag() == 0.0; }
  static void fail_quietly() { c_dabnew::c_stable_da = false; }
  static void clear_check_stable() { c_dabnew::c_check_stable = false; }

  static constexpr std::string_view dacdi_lost = "constant part " "0.0_dp in dacdi";
  static constexpr std::string_view dacdi_line = "ERROR IN DACDI  CKON IS 0.0_dp";
  static constexpr std::string_view dadic_lost = "constant part " "0.0_dp in dadic";
  static constexpr std::string_view dapek_index = "ERROR IN c_dapek, INDEX OUTSIDE RANGE, JJ(1) = ";
  static constexpr std::string_view dapok_index = "ERROR IN c_dapok, INDEX OUTSIDE RANGE, JJ(1) = ";
  static constexpr std::string_view dapek_disaster = "DISASTER IN c_dapek, INA= ";
  static constexpr std::string_view dapok_full = "ERROR IN c_dapok ";
  static constexpr std::string_view zero_monomial = " Drusk warn me about ic could be 0.0_dp";
  static constexpr std::string_view dalint_full = "ERROR IN dalint c_idall(inc).gt.c_idalm(inc)";
  static constexpr std::string_view davar_range = "ERROR IN c_davar, I = ";
  static constexpr std::string_view danot_range = "ERROR, c_nocut = ";
  static constexpr std::string_view danot_nomax = " EXCEEDS c_nomax = ";
  static constexpr bool davar_echo = true;
  static constexpr bool danot_sets_on_error = true;

  // Negative and complex constant parts are valid for the root and the
  // logarithm; only a zero modulus fails (the series would not be finite).
  static bool inv_fails(const T& a0) { return is_zero(a0); }
  static bool root_fails(const T& a0) { return is_zero(a0); }
  // A NaN modulus passes.
  static bool exp_fails(const T& a0) { return magnitude(a0) > precision_constants::hyperbolic_aperture; }
  static constexpr bool has_hyperbolic = false;

  // Principal branch through atan2: (-1, 0) gives i pi. The root of the
  // modulus is taken in extended precision before rounding.
  static T root0(const T& a0) {
    const long double re = a0.real();
    const long double im = a0.imag();
    const double r = static_cast<double>(std::sqrt(std::sqrt(re * re + im * im)));
    const double half = std::atan2(a0.imag(), a0.real()) / 2.0;
    return {r * std::cos(half), r * std::sin(half)};
  }
  static T log0(const T& a0) { return {std::log(magnitude(a0)), std::atan2(a0.imag(), a0.real())}; }

  static std::string domain_line(std::string_view name, int ina, const T& a0) {
    return record_io::format_line("(a,a,a,i10,a,e12.5,e12.5)", {"ERROR IN DAFUN, ", name, " DOES NOT EXIST FOR VECTOR ",
                                                               ina, "CONST TERM  = ", a0.real(), a0.imag()});
  }

  // --- maps and evaluation trees ------------------------------------------------

  // Marks of the tree compiler are read on the real part.
  static double mark_value(const T& c) { return c.real(); }
  static constexpr std::string_view mtree_zeroth = "ERROR IN MTREE, ZEROTH ORDER TERM OF ICHK IS 0.0_dp";
  static constexpr std::string_view mtree_count = "ERROR IN MTREE, NTERM, NTERMF, c_idall(ICHK) =  ";
  static void invert(std::span<const T> a, std::span<T> ai, int n, int nmx, int& ier) {
    c_da_arrays::c_matinv(a, ai, n, nmx, ier);
  }
  static constexpr std::string_view inverse_check_note = " abs(prod) > 100.0_dp*epsmac in dainvt";
  static constexpr std::string_view inverse_check_lost = "ERROR IN ROUTINE DAINV, abs(prod).gt.100.0_dp*epsmac ";
  // Both parts of prod, then epsmac and the engine's own cut.
  static std::string inverse_check_line(int i, int j, const T& prod, double epsmac) {
    return record_io::format_line("(a50,2(1x,i4),4(1x,g13.6))", {"ERROR IN DAINV, INVERSION DID NOT WORK,I,J,PROD = ", i,
                                                                 j, prod.real(), prod.imag(), epsmac, c_dabnew::eps});
  }
};

}  // namespace vok::da_arith
