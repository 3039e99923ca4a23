#include "vok/da/c_dabnew_arith.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "vok/da/c_da_arith_traits.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/da_access_impl.hpp"
#include "vok/da/da_arith_impl.hpp"

namespace vok::c_dabnew {

namespace ar = da_arith;
using c_da_arrays::store;
using T = std::complex<double>;
using traits = da_impl::da_traits<T>;

namespace {
constexpr std::array<int, ar::exponent_slots> zero_exponents{};
}  // namespace

void c_dacon(int ina, T ckon) { ar::dacon(store, ina, ckon); }
void c_davar(int ina, T ckon, int i) { ar::davar(store, ina, ckon, i); }
void c_dacop(int ina, int inb) { ar::dacop(store, ina, inb); }
void daclr(int inc) { da_access::clear_vector(store, inc); }

void c_daeps(double& deps) {
  if (deps >= 0.0)
    eps = deps;
  else
    deps = eps;
}

void c_print_eps(double& deps) {
  if (deps >= 0.0)
    epsprint = deps;
  else
    deps = epsprint;
}

void c_danot(int inot) { ar::danot(store, inot); }

void c_daadd(int ina, int inb, int inc) { ar::add_or_sub(store, ina, inb, inc, true); }
void c_dasub(int ina, int inb, int inc) { ar::add_or_sub(store, ina, inb, inc, false); }
void dalin(int ina, T afac, int inb, T bfac, int inc) { ar::dalin(store, ina, afac, inb, bfac, inc); }
void dalint(int ina, T afac, int inb, T bfac, int inc) { ar::dalint(store, ina, afac, inb, bfac, inc); }
void dacma(int ina, int inb, T bfac, int inc) { ar::dacma(store, ina, inb, bfac, inc); }
void c_damul(int ina, int inb, int inc) { ar::damul(store, ina, inb, inc); }
void damult(int ina, int inb, int inc) { ar::damult(store, ina, inb, inc); }
void dasqr(int ina, int inc) { ar::dasqr(store, ina, inc); }
void dasqrt(int ina, int inc) { ar::dasqrt(store, ina, inc); }
void c_datrunc(int ina, int io, int inb) { ar::datrunc(store, ina, io, inb); }

void c_dacad(int ina, T ckon, int inb) { ar::add_constant(store, ina, ckon, inb, true); }
void c_dacsu(int ina, T ckon, int inb) { ar::add_constant(store, ina, ckon, inb, false); }
void c_dasuc(int ina, T ckon, int inb) { ar::dasuc(store, ina, ckon, inb); }
void c_dacmu(int ina, T ckon, int inc) { ar::dacmu(store, ina, ckon, inc); }
void dacmut(int ina, T ckon, int inb) { ar::dacmut(store, ina, ckon, inb); }
void c_dacdi(int ina, T ckon, int inc) { ar::dacdi(store, ina, ckon, inc); }
void c_dadic(int ina, T ckon, int inc) { ar::dadic(store, ina, ckon, inc); }
void c_daabs(int ina, double& anorm) { ar::daabs(store, ina, anorm); }

void c_dafun(std::string_view cf, int ina, int inc) { ar::dafun(store, cf, ina, inc); }
void dafunt(std::string_view cf, int ina, int inc) { ar::dafunt(store, cf, ina, inc); }
void c_dadiv(int ina, int inb, int inc) { ar::dadiv(store, ina, inb, inc); }

void c_dapek(int ina, std::span<const int> jj, T& c) { ar::dapek(store, ina, jj, c); }
void c_dapok(int ina, std::span<const int> jj, T c) { ar::dapok(store, ina, jj, c); }

void c_dapek0(std::span<const int> ina, std::span<T> c, int n) {
  if (!c_stable_da) return;
  const auto m = std::min<std::size_t>({static_cast<std::size_t>(std::max(n, 0)), ina.size(), c.size()});
  for (std::size_t i = 0; i < m; ++i) ar::dapek(store, ina[i], zero_exponents, c[i]);
}

void c_dapok0(std::span<const int> ina, std::span<const T> c, int n) {
  if (!c_stable_da) return;
  const auto m = std::min<std::size_t>({static_cast<std::size_t>(std::max(n, 0)), ina.size(), c.size()});
  for (std::size_t i = 0; i < m; ++i) ar::dapok(store, ina[i], zero_exponents, c[i]);
}

void c_take(int h, int m, int ht) {
  if (!c_stable_da) return;
  int t1 = 0;
  int t2 = 0;
  int t3 = 0;
  c_daall0(t1);
  c_daall0(t2);
  c_daall0(t3);
  if (m == 0) {
    T r{};
    ar::dapek(store, h, zero_exponents, r);
    ar::dacon(store, ht, r);
  } else if (store.nomax == 1) {
    if (m == 1) {
      std::array<int, ar::exponent_slots> j{};
      // The constant slot of the first-order result is zero.
      ar::dacon(store, t3, T{});
      for (int v = 1; v <= store.nvmax; ++v) {
        j[ar::ix(v - 1)] = 1;
        T r{};
        ar::dapek(store, h, j, r);
        ar::dapok(store, t3, j, r);
        j[ar::ix(v - 1)] = 0;
      }
      ar::dacop(store, t3, ht);
    } else {
      da_access::clear_vector(store, ht);
    }
  } else {
    ar::datrunc(store, h, m + 1, t1);
    ar::datrunc(store, t1, m, t2);
    ar::add_or_sub(store, t1, t2, t3, false);
    ar::dacop(store, t3, ht);
  }
  c_dadal1(t3);
  c_dadal1(t2);
  c_dadal1(t1);
}

void dacc_lean(int ina) {
  da_access::stop_on_bad_handle(store, ina);
  const int p = store.idapo[ar::ix(ina)];
  const double cut = eps;
  // A part equal to the cut, and a NaN part, go too.
  const auto lean = [cut](double x) { return std::abs(x) > cut ? x : 0.0; };
  for (int i = p; i < p + store.idalm[ar::ix(ina)]; ++i) store.cc[i] = {lean(store.cc[i].real()), lean(store.cc[i].imag())};
}

}  // namespace vok::c_dabnew
