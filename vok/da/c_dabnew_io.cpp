#include "vok/da/c_dabnew_io.hpp"

#include "vok/da/c_da_arith_traits.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/da_access_impl.hpp"

namespace vok::c_dabnew {

using c_da_arrays::store;

void c_dapri(int ina, int unit) { da_access::dapri(store, ina, unit); }
void c_dapri77(int ina, int unit) { da_access::dapri77(store, ina, unit); }
void c_darea(int ina, int unit) { da_access::darea(store, ina, unit); }
void c_darea77(int ina, int unit) { da_access::darea77(store, ina, unit); }

}  // namespace vok::c_dabnew
