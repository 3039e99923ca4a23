#include "vok/da/dabnew_io.hpp"

#include "vok/da/da_access_impl.hpp"
#include "vok/da/da_arrays.hpp"

namespace vok::dabnew {

using da_arrays::store;

void dapri(int ina, int unit) { da_access::dapri(store, ina, unit); }
void dapri77(int ina, int unit) { da_access::dapri77(store, ina, unit); }
void darea(int ina, int unit) { da_access::darea(store, ina, unit); }
void darea77(int ina, int unit) { da_access::darea77(store, ina, unit); }

}  // namespace vok::dabnew
