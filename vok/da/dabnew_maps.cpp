#include "vok/da/dabnew_maps.hpp"

#include "vok/da/da_arrays.hpp"
#include "vok/da/da_maps_impl.hpp"

namespace vok::dabnew {

namespace mp = da_maps;
using da_arrays::store;

void mtree(std::span<const int> mb, int ib, std::span<const int> mc, int ic) { mp::mtree(store, mb, ib, mc, ic); }
void ppush(std::span<const int> mc, int ic, std::span<const double> x, std::span<double> y) {
  mp::ppush(store, mc, ic, x, y);
}
void ppush1(int mc, std::span<const double> x, double& y) { mp::ppush1(store, mc, x, y); }
void ppushprint(std::span<const int> mc, int ic, int mf, int& jc, std::string_view title) {
  mp::ppushprint(store, mc, ic, mf, jc, title);
}
void ppushstore(std::span<const int> mc, int ic, std::span<double> coef, std::span<int> order, std::span<int> var) {
  mp::ppushstore(store, mc, ic, coef, order, var);
}
void ppushgetn(std::span<const int> mc, int ic, int& ntot) { mp::ppushgetn(store, mc, ic, ntot); }

void dacct(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia) {
  mp::dacct(store, mb, ib, mc, ic, ma, ia);
}
void dacctt(std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma, int ia) {
  mp::dacctt(store, mb, ib, mc, ic, ma, ia);
}
void dainv(std::span<const int> ma, int ia, std::span<const int> mb, int ib) { mp::dainv(store, ma, ia, mb, ib); }
void dainvt(std::span<const int> ma, int ia, std::span<const int> mb, int ib) { mp::dainvt(store, ma, ia, mb, ib); }
void dapin(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  mp::dapin(store, ma, ia, mb, ib, jx);
}
void dapint(std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  mp::dapint(store, ma, ia, mb, ib, jx);
}

}  // namespace vok::dabnew
