#include "vok/da/dabnew.hpp"

#include "record_io/format.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arith_impl.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/da_store_impl.hpp"

namespace vok::dabnew {

using da_arrays::store;
using da_impl::alloc_kind;
using da_impl::set_line;
using traits = da_impl::da_traits<double>;

bool stability_guard() { return da_impl::stability_guard<traits>(); }

bool handle_check(int h) { return da_impl::handle_check(store, h); }

void daini(int no, int nv, int iunit) { da_impl::daini(store, no, nv, iunit); }

bool daini_takes(int no, int nv) { return da_impl::daini_takes(store, no, nv); }

void change_package(int i) {
  if (i == 1) {
    precision_constants::tobrean_kolp = true;
  } else if (i == 2) {
    precision_constants::tobrean_kolp = false;
  } else {
    da_impl::put_stdout({" i = 1 or 2 "});
    da_impl::put_stdout({" INPUT IGNORED "});
  }
}

void daall1(int& h, std::string_view name, int no, int nv) {
  da_impl::alloc_one(store, h, name, da_impl::stored_name(name, 1), no, nv, alloc_kind::one);
}

void daall0(int& h) {
  da_impl::alloc_one(store, h, "          ", da_impl::stored_name("", 1), store.nomax, store.nvmax, alloc_kind::zero);
}

void daallno1(int& h, std::string_view name) {
  da_impl::alloc_one(store, h, name, da_impl::stored_name(name, 1), store.nomax, store.nvmax,
                     alloc_kind::full_named);
}

void daall(std::span<int> x, int l, std::string_view name, int no, int nv) {
  const int n = std::min<int>(l, static_cast<int>(x.size()));
  for (int i = 1; i <= n; ++i) {
    const da_name stored = l > 1 ? da_impl::stored_name(name, i) : da_impl::full_name(name);
    da_impl::alloc_one(store, x[static_cast<std::size_t>(i - 1)], name, stored, no, nv, alloc_kind::array);
  }
}

void dadal1(int& h) { da_impl::release_one(store, h, false); }

void dadal(std::span<int> x, int l) {
  for (int i = std::min<int>(l, static_cast<int>(x.size())); i >= 1; --i)
    da_impl::release_one(store, x[static_cast<std::size_t>(i - 1)], true);
}

void davar(int h, double c, int i) { da_arith::davar(store, h, c, i); }

void daclr(int h) {
  if (!stability_guard() || !handle_check(h)) return;
  const auto k = static_cast<std::size_t>(h);
  const int p = store.idapo[k];
  for (int j = 0; j < store.idalm[k]; ++j) store.cc[p + j] = 0.0;
}

void danot(int n) { da_arith::danot(store, n); }

void daeps(double& e) {
  if (e >= 0.0)
    precision_constants::eps = e;
  else
    e = precision_constants::eps;
}

void count_da(int& n) { n = da_impl::count_in_use(store); }

void dallsta(int& n) { n = da_impl::count_in_use(store); }

void dadeb() { traits::dadeb(); }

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

void damch(std::span<const int> iaa, int ia) { da_impl::damch(store, iaa, ia); }

void dapac(int inc) { da_impl::dapac(store, inc); }

void dachk() {}

}  // namespace vok::dabnew
