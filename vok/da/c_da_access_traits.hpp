#pragma once
// The complex engine's differences for the term access, derivative and text
// kernels (da_access_impl.hpp); the store's own differences are in
// c_da_traits.hpp, which derives from this.

#include <array>
#include <cmath>
#include <complex>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"

namespace vok::da_impl {

struct c_access_traits {
  using C = std::complex<double>;

  static void clear_stable() { c_dabnew::c_stable_da = false; }

  // One coefficient of the random fill for cm != 0. cm > 0: two draws r1, r2,
  // (r1, r2) kept when r1 <= cm, so that cm is a density as in the real
  // engine; cm < 0: the integer 1..10 of one draw, kept when it is at most
  // -10 cm.
  static C random_coefficient(double cm, double& x) {
    if (cm > 0.0) {
      const double r1 = precision_constants::bran(x);
      const double r2 = precision_constants::bran(x);
      return r1 <= cm ? C{r1, r2} : C{};
    }
    const double v = std::trunc(10.0 * precision_constants::bran(x) + 1.0);
    return v <= -10.0 * cm ? C{v, 0.0} : C{};
  }
  static constexpr std::string_view daran_restriction =
      "ERROR IN DARAN, ONLY VECTORS WITH NO = c_nomax AND NV = c_nvmax ALLOWED";

  // The term listing: terms whose modulus exceeds epsprint, each part not
  // above it shown as zero (a NaN part stays).
  static double print_eps() { return c_dabnew::epsprint; }
  static double shown_part(double x) { return std::abs(x) <= c_dabnew::epsprint ? 0.0 : x; }
  static C shown(const C& c) { return {shown_part(c.real()), shown_part(c.imag())}; }
  static bool any_part_shown(const C& c) {
    return std::abs(c.real()) > c_dabnew::epsprint || std::abs(c.imag()) > c_dabnew::epsprint;
  }
  // First-order engine and plain arrays: every position, parts strictly
  // below epsprint zeroed on both lines.
  static C cleaned(const C& c) {
    const auto part = [](double x) { return std::abs(x) < c_dabnew::epsprint ? 0.0 : x; };
    return {part(c.real()), part(c.imag())};
  }

  static constexpr int text_parts = 2;
  // Any unit other than standard output switches the compact writer to its
  // long form for good.
  static constexpr bool writers_set_longprint = true;
  static constexpr std::string_view dapri_term = "(i6,2x,g20.13,1x,g20.13,i5,4x,18(2i2,1x))";
  static constexpr std::string_view dapri_plain = "(i6,2x,g20.13,1x,g20.13)";
  static constexpr std::string_view dapri77_term = "(1x,i3,1x,g23.16,1x,g23.16,1x,100(1x,i2))";
  static constexpr std::string_view dapri77_end = "(1x,i5,1x,g23.16,1x,g23.16,1x,100(1x,i2))";
  static constexpr std::string_view empty_heading = "   ALL COMPONENTS 0.0_dp ";
  static constexpr std::string_view polynomial_zero = " Complex Polynomial is zero ";
  static constexpr bool zero_line_count = false;
  static constexpr std::string_view dapri_bad = "ERROR IN c_dapri, INA = ";
  static constexpr std::string_view darea_bad = "ERROR IN DAREA, INA = ";
  static constexpr std::string_view dapri77_bad = "ERROR IN DAPRI77, INA = ";
  static constexpr std::string_view darea77_bad = "ERROR IN DAREA77, INA = ";
  static constexpr std::string_view darea_name = "c_darea";
  static constexpr std::string_view darea77_name = "c_darea77";

  // The term walk writes a bad handle once more before it stops.
  static constexpr bool cycle_echoes_handle = true;
  // A bad term index in the term walk stops at once: nothing waits for an
  // answer that changes nothing.
  static void wait_before_stop() { record_io::flush_unit(record_io::stdout_unit); }
};

}  // namespace vok::da_impl
