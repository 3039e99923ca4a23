#include "vok/da/da_arrays.hpp"

#include "vok/da/da_store_impl.hpp"

namespace vok::da_arrays {

void alloc_all(int no, int nv) { da_impl::alloc_all(store, no, nv); }

void alloc_() { da_impl::allocate_arrays(store); }

void dealloc_all() { da_impl::dealloc_all(store); }

void danum(int no, int nv, int& n) {
  const std::int64_t count = da_impl::monomial_count(no, nv);
  n = count < 0 ? static_cast<int>(da_impl::int32_limit) : static_cast<int>(count);
}

void danum0(int no, int nv) { da_impl::danum0(store, no, nv); }

}  // namespace vok::da_arrays
