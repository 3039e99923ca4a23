// Series operators of the polymorphic real on a first-order engine: the
// engine's dense kernels write the scratch result directly. The general path
// runs the kernel into the work vector and copies it twice (into a scratch
// series of the level above, then into the result); the dense kernels give
// the same bits in place, so the copies are pure cost on the map turn.

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"

namespace vok::polymorphic_taylor::detail {

namespace {

namespace da = vok::dabnew;

// Near the deepest scratch level the general path stops the run: left to it.
bool dense_engine() {
  return da_arrays::store.nomax == 1 && definition::master >= 0 && definition::master <= 8;
}

// The result level as the general path leaves it: one series taken on the
// level above the caller's, the count of the level above that cleared.
template <class Fill>
real_8 direct(Fill fill) {
  real_8 r;
  int l0 = 0;
  if (!open_result(r, l0)) return r;
  fill(r.t.i);
  if (precision_constants::stable_da) tpsa::check_snake();
  definition::master = l0;
  return r;
}

// A value over a series without constant part: the general path hands on
// what its work vector held, which only it can reproduce.
bool zero_constant(int t) {
  const auto& s = da_arrays::store;
  if (t < 1 || t > s.nda_dab) return true;
  return s.cc[s.idapo[static_cast<std::size_t>(t)]] == 0.0;
}

}  // namespace

bool first_order_pair(arith op, int a, int b, real_8& out) {
  if (!dense_engine()) return false;
  out = direct([&](int r) {
    switch (op) {
      case arith::add:
        da::daadd(a, b, r);
        return;
      case arith::sub:
        da::dasub(a, b, r);
        return;
      case arith::mul:
        da::damul(a, b, r);
        return;
      case arith::div:
        da::dadiv(a, b, r);
        return;
    }
  });
  return true;
}

bool first_order_scalar(arith op, int t, double x, bool value_first, real_8& out) {
  if (!dense_engine()) return false;
  if (value_first && op == arith::div && zero_constant(t)) return false;
  out = direct([&](int r) {
    switch (op) {
      case arith::add:
        da::dacad(t, x, r);
        return;
      case arith::sub:
        if (value_first)
          da::dasuc(t, x, r);
        else
          da::dacsu(t, x, r);
        return;
      case arith::mul:
        da::dacmu(t, x, r);
        return;
      case arith::div:
        if (value_first)
          da::dadic(t, x, r);
        else
          da::dacdi(t, x, r);
        return;
    }
  });
  return true;
}

}  // namespace vok::polymorphic_taylor::detail
