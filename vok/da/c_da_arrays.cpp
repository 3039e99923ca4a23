#include "vok/da/c_da_arrays.hpp"

#include "vok/base/matinv_impl.hpp"
#include "vok/da/c_da_traits.hpp"
#include "vok/da/c_number.hpp"

namespace vok::c_da_arrays {

using T = std::complex<double>;

void alloc_all_c(int no, int nv) { da_impl::alloc_all<T>(store, no, nv); }

void alloc_c() { da_impl::allocate_arrays(store); }

void dealloc_all_c() { da_impl::dealloc_all(store); }

void danum_c(int no, int nv, int& count) {
  const std::int64_t n = da_impl::monomial_count(no, nv);
  count = n < 0 ? static_cast<int>(da_impl::int32_limit) : static_cast<int>(n);
}

void danum0_c(int no, int nv) { da_impl::danum0<T>(store, no, nv); }

namespace {

struct complex_ops {
  static double size(const T& z) { return c_number::modulus(z); }
  static T divide(const T& p, const T& q) { return c_number::divide(p, q); }
};

}  // namespace

void c_matinv(std::span<const T> a, std::span<T> ai, int n, int nmx, int& ier) {
  lu_impl::invert<T, complex_ops>(a.data(), ai.data(), n, nmx, ier);
}

void ludcmp_nr(std::span<T> a, int n, int np, std::span<int> indx, T& d, int& ier) {
  lu_impl::ludcmp<T, complex_ops>(a.data(), n, np, indx.data(), d, ier);
}

void lubksb_nr(std::span<const T> a, int n, int np, std::span<const int> indx, std::span<T> b) {
  lu_impl::lubksb<T, complex_ops>(a.data(), n, np, indx.data(), b.data());
}

}  // namespace vok::c_da_arrays
