#include "vok/da/c_dabnew.hpp"

#include <algorithm>

#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_da_traits.hpp"

namespace vok::c_dabnew {

using c_da_arrays::store;
using da_impl::alloc_kind;
using T = std::complex<double>;
using traits = da_impl::da_traits<T>;

bool stability_guard() { return da_impl::stability_guard<traits>(); }

bool handle_check(int h) { return da_impl::handle_check<T>(store, h); }

void c_daini(int no, int nv, int iunit) {
  c_da_arrays::c_lfi = 0;
  da_impl::daini<T>(store, no, nv, iunit);
}

bool c_daini_takes(int no, int nv) { return da_impl::daini_takes<T>(store, no, nv); }

void dadeb() { traits::dadeb(); }

void dalc_lsta(int& n) { n = da_impl::count_in_use(store); }

void c_count_da(int& n) { n = da_impl::count_in_use(store); }

void c_etall1(int& x) {
  x = 0;
  c_daall0(x);
}

void c_daall0(int& x) {
  da_impl::alloc_one<T>(store, x, "          ", da_impl::stored_name("", 1), store.nomax, store.nvmax,
                        alloc_kind::zero);
}

void daall1(int& x, std::string_view name, int no, int nv) {
  da_impl::alloc_one<T>(store, x, name, da_impl::stored_name(name, 1), no, nv, alloc_kind::one);
}

void daalc_lno1(int& x, std::string_view name) {
  da_impl::alloc_one<T>(store, x, name, da_impl::stored_name(name, 1), store.nomax, store.nvmax,
                        alloc_kind::full_named);
}

void daall(std::span<int> x, int l, std::string_view name, int no, int nv) {
  const int n = std::min<int>(l, static_cast<int>(x.size()));
  for (int i = 1; i <= n; ++i) {
    const da_name stored = l > 1 ? da_impl::stored_name(name, i) : da_impl::full_name(name);
    da_impl::alloc_one<T>(store, x[static_cast<std::size_t>(i - 1)], name, stored, no, nv, alloc_kind::array);
  }
}

void c_dadal1(int& x) { da_impl::release_one<T>(store, x, false); }

void dadal(std::span<int> x, int l) {
  for (int i = std::min<int>(l, static_cast<int>(x.size())); i >= 1; --i)
    da_impl::release_one<T>(store, x[static_cast<std::size_t>(i - 1)], true);
}

void dadcd(std::span<const int> jj, int& ic1, int& ic2) {
  da_impl::encode(store.nomax + 1, (store.nvmax + 1) / 2, store.nvmax, jj, ic1, ic2);
}

void dancd(int ic1, int ic2, std::span<int> jj) {
  da_impl::decode(store.nomax + 1, (store.nvmax + 1) / 2, store.nvmax, ic1, ic2, jj);
  for (std::size_t v = static_cast<std::size_t>(std::max(store.nvmax, 0)); v < jj.size(); ++v) jj[v] = 0;
}

void hash(int no1, int nv1, std::span<const int> jj, int& ic1, int& ic2) {
  da_impl::encode(no1 + 1, (nv1 + 1) / 2, nv1, jj, ic1, ic2);
}

void dehash(int no1, int nv1, int ic1, int ic2, std::span<int> jj) {
  da_impl::decode(no1 + 1, (nv1 + 1) / 2, nv1, ic1, ic2, jj);
}

void dainf(int inc, int& inoc, int& invc, int& ipoc, int& ilmc, int& illc) {
  if (!handle_check(inc)) return;
  const auto k = static_cast<std::size_t>(inc);
  inoc = store.idano[k];
  invc = store.idanv[k];
  ipoc = store.idapo[k];
  ilmc = store.idalm[k];
  illc = store.idall[k];
}

void damch(std::span<const int> iaa, int ia) { da_impl::damch<T>(store, iaa, ia); }

void dapac(int inc) { da_impl::dapac<T>(store, inc); }

void dachk() {}

}  // namespace vok::c_dabnew
