#include "vok/da/dabnew_access.hpp"

#include "vok/da/da_access_impl.hpp"
#include "vok/da/da_arrays.hpp"

namespace vok::dabnew {

namespace acc = da_access;
using da_arrays::store;

void dacycle(int ina, int k, double& value, int& count) { acc::dacycle(store, ina, k, value, count, nullptr); }
void dacycle(int ina, int k, double& value, int& count, std::span<int> exps) {
  acc::dacycle(store, ina, k, value, count, &exps);
}
void daclean(int ina, double value) { acc::daclean(store, ina, value); }
void daran(int ina, double cm, double& x) { acc::daran(store, ina, cm, x); }

void dader(int idif, int ina, int inc) { acc::dader(store, idif, ina, inc); }
void dadert(int idif, int ina, int inc) { acc::dadert(store, idif, ina, inc); }
void datra(int idif, int ina, int inc) { acc::datra(store, idif, ina, inc); }

namespace {
struct real_part {
  complex_coef_fun f;
  double operator()(std::span<const int> e) const { return f(e).real(); }
};
struct imaginary_part {
  complex_coef_fun f;
  double operator()(std::span<const int> e) const { return f(e).imag(); }
};
}  // namespace

void dacfu(int ina, real_coef_fun fun, int inc) { acc::dacfu(store, ina, fun, inc, 38); }
void dacfut(int ina, real_coef_fun fun, int inc) { acc::dacfut(store, ina, fun, inc, 38); }
void dacfur(int ina, complex_coef_fun fun, int inc) { acc::dacfu(store, ina, real_part{fun}, inc, 36); }
void dacfurt(int ina, complex_coef_fun fun, int inc) { acc::dacfut(store, ina, real_part{fun}, inc, 36); }
void dacfui(int ina, complex_coef_fun fun, int inc) { acc::dacfu(store, ina, imaginary_part{fun}, inc, 37); }
void dacfuit(int ina, complex_coef_fun fun, int inc) { acc::dacfut(store, ina, imaginary_part{fun}, inc, 37); }

void dashift(int ina, int inc, int ishift) { acc::dashift(store, ina, inc, ishift); }

}  // namespace vok::dabnew
