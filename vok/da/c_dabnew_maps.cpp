#include "vok/da/c_dabnew_maps.hpp"

#include "vok/da/c_da_arith_traits.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/da_maps_impl.hpp"

namespace vok::c_dabnew {

namespace mp = da_maps;
using c_da_arrays::store;
using T = std::complex<double>;

void c_mtree(std::span<const int> mb, int ib, std::span<const int> mc, int ic) { mp::mtree(store, mb, ib, mc, ic); }
void ppush(std::span<const int> mc, int ic, std::span<const T> x, std::span<T> y) { mp::ppush(store, mc, ic, x, y); }
void ppush1(int mc, std::span<const T> x, T& y) { mp::ppush1(store, mc, x, y); }
void ppushprint(std::span<const int> mc, int ic, int mf, int& jc, std::string_view title) {
  mp::ppushprint(store, mc, ic, mf, jc, title);
}
void ppushstore(std::span<const int> mc, int ic, std::span<T> coef, std::span<int> order, std::span<int> var) {
  mp::ppushstore(store, mc, ic, coef, order, var);
}
void ppushgetn(std::span<const int> mc, int ic, int& ntot) { mp::ppushgetn(store, mc, ic, ntot); }

void c_dacct(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia) {
  mp::dacct(store, mb, ib, mc, ic, ma, ia);
}
void dacctt(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia) {
  mp::dacctt(store, mb, ib, mc, ic, ma, ia);
}
void c_dainv(std::span<const int> ma, int ia, std::span<const int> mb, int ib) { mp::dainv(store, ma, ia, mb, ib); }
void dainvt(std::span<const int> ma, int ia, std::span<const int> mb, int ib) { mp::dainvt(store, ma, ia, mb, ib); }
void dapin(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  mp::dapin(store, ma, ia, mb, ib, jx);
}
void dapint(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  mp::dapint(store, ma, ia, mb, ib, jx);
}

}  // namespace vok::c_dabnew
