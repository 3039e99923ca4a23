#pragma once
// What the complex engine does differently from the real one, for the
// kernels written once in da_store_impl.hpp and the headers that follow it.

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <string_view>

#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_access_traits.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/da_store_impl.hpp"

namespace vok::da_impl {

// The members used by the term access, derivative and text kernels come
// from c_access_traits.
template <>
struct da_traits<std::complex<double>> : c_access_traits {
  static bool stable() { return c_dabnew::c_stable_da; }
  // The error exit: the flag goes down and the notice is printed; the run
  // goes on.
  static void dadeb() {
    c_dabnew::c_stable_da = false;
    put_stdout({"big problem in complex dadeb "});
  }
  // Entry test failing with `c_watch_user` set: a notice, nothing more.
  static void big_problem() { put_stdout({"big problem in dabnew "}); }
  static bool watch_user() { return c_dabnew::c_watch_user; }
  static std::string& line() { return c_dabnew::line; }
  static int& lda_max_used() { return c_dabnew::c_lda_max_used; }
  static double eps() { return c_dabnew::eps; }
  // The modulus, formed in extended precision so that no square overflows
  // or loses the last bit before the root.
  static double magnitude(const std::complex<double>& c) {
    const long double re = c.real();
    const long double im = c.imag();
    return static_cast<double>(std::sqrt(re * re + im * im));
  }
  static void set_last_tpsa() { precision_constants::c_last_tpsa = 1; }

  static double size_mb(std::int64_t lst, std::int64_t lia, std::int64_t lda, std::int64_t lea) {
    return (16.0 * static_cast<double>(lst) +
            4.0 * static_cast<double>(2 * (lia + 1) + 5 * lda + 3 * lea) + 10.125 * static_cast<double>(lda)) /
           1048576.0;
  }

  // The limits are tested before the store is sized, as in the real engine.
  static constexpr bool limits_before_sizing = true;
  // c_daall0 and c_etall1 report exhaustion on standard output.
  static constexpr bool daall0_exhaustion_on_stdout = true;
  // c_dadal1 reports a bad release on standard output.
  static constexpr bool dadal1_error_through_pause = false;

  static constexpr std::string_view nomax_nvmax = " c_nomax, c_nvmax = ";
  static constexpr std::string_view ind_gt_lda = "ind>c_lda ";
  static constexpr std::string_view exhausted_stop =
      "ERROR IN DAALc_lno1, MAX NUMBER OF DA VECTORS EXHAUSTED: c_lda = ";
  static constexpr std::string_view daini_limits = "ERROR IN SUBROUTINE c_daini, NO, NV = ";
  static constexpr std::string_view alloc_limits = "ERROR IN ALLOC_ALL_C, NO, NV = ";
  static constexpr std::string_view too_large_lia = " TOO LARGE FOR c_lia = ";
  static constexpr std::string_view too_large_lea = " TOO LARGE FOR c_lea = ";
  static constexpr std::string_view table_error = "ERROR IN c_daini IN ARRAYS c_ie1,c_ie2,c_ia1,c_ia2 AT I = ";
  static constexpr std::string_view dump_file = "c_daini.DAT";
  static constexpr std::string_view dump_header_codes =
      " ARRAYS c_i_1 THROUGH c_i_20, c_ie1,c_ie2,c_ieo **********************************";
  static constexpr std::string_view dump_header_address = " ARRAYS c_ia1,c_ia2 **************";
  static constexpr std::string_view report_file = "too_big_da.txt";
  static constexpr std::string_view report_label[9] = {
      "no,nv  = ", "c_lea = ", "c_ldamin (with nd2=6)  = ", "c_lia  = ", "c_lda  = ", "c_lst  = ",
      "c_ndamaxi    = ", "size in Mbytes = ", "c_total_da_size Allowed = "};
};

}  // namespace vok::da_impl
