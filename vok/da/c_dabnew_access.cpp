#include "vok/da/c_dabnew_access.hpp"

#include <array>
#include <cmath>

#include "record_io/format.hpp"
#include "vok/da/c_da_arith_traits.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/da_access_impl.hpp"

namespace vok::c_dabnew {

namespace acc = da_access;
using c_da_arrays::store;
using T = std::complex<double>;

void c_dacycle(int ina, int k, T& value, int& count) { acc::dacycle(store, ina, k, value, count, nullptr); }
void c_dacycle(int ina, int k, T& value, int& count, std::span<int> exps) {
  acc::dacycle(store, ina, k, value, count, &exps);
}
void c_daran(int ina, double cm, double& x) { acc::daran(store, ina, cm, x); }

T c_clean_complex(T c) {
  const auto part = [](double x) { return std::abs(x) < epsprint ? 0.0 : x; };
  return {part(c.real()), part(c.imag())};
}

void c_dader(int idif, int ina, int inc) { acc::dader(store, idif, ina, inc); }
void dadert(int idif, int ina, int inc) { acc::dadert(store, idif, ina, inc); }
void c_datra(int idif, int ina, int inc) { acc::datra(store, idif, ina, inc); }
void c_dacfu(int ina, complex_coef_fun fun, int inc) { acc::dacfu(store, ina, fun, inc, 38); }
void dacfut(int ina, complex_coef_fun fun, int inc) { acc::dacfut(store, ina, fun, inc, 38); }
void c_dashift(int ina, int inc, int ishift) { acc::dashift(store, ina, inc, ishift); }

void c_etcom(std::span<const int> x, std::span<const int> y, std::span<const int> h, int n) {
  if (!c_stable_da) return;
  // Components are paired with variables, and the accumulators have 100
  // slots: a larger field, or one shorter than n, is refused untouched.
  constexpr int slots = 100;
  const auto un = static_cast<std::size_t>(n > 0 ? n : 0);
  if (n > slots || n > store.nvmax || x.size() < un || y.size() < un || h.size() < un) {
    da_impl::set_line(line, record_io::format_line("(a,i8)", {"ERROR IN c_etcom, N = ", n}));
    c_stable_da = false;
    return;
  }
  static std::array<int, slots> sum{};
  int t1 = 0;
  int t2 = 0;
  c_daall0(t1);
  c_daall0(t2);
  for (std::size_t k = 0; k < un; ++k) {
    sum[k] = 0;
    c_daall0(sum[k]);
  }
  // Each term is combined as x(i) dy(j) - y(i) dx(j) before it joins the
  // sum, in ascending i.
  for (std::size_t j = 0; j < un; ++j) {
    for (std::size_t i = 0; i < un; ++i) {
      const int v = static_cast<int>(i) + 1;
      c_dader(v, x[j], t1);
      c_dader(v, y[j], t2);
      c_damul(x[i], t2, t2);
      c_damul(y[i], t1, t1);
      dalin(t2, T{1.0, 0.0}, t1, T{-1.0, 0.0}, t1);
      c_daadd(t1, sum[j], sum[j]);
    }
  }
  for (std::size_t k = 0; k < un; ++k) c_dacop(sum[k], h[k]);
  c_dadal1(t1);
  c_dadal1(t2);
  for (std::size_t k = 0; k < un; ++k) c_dadal1(sum[k]);
}

}  // namespace vok::c_dabnew
