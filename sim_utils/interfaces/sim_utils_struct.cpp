#include "sim_utils/interfaces/sim_utils_struct.hpp"

namespace sim_utils {

double value_of_all_ptr(const all_pointer_struct& a_ptr) {
  const int n_set = (a_ptr.real_ptr != nullptr) + (a_ptr.int_ptr != nullptr) + (a_ptr.logic_ptr != nullptr);
  if (n_set != 1) return -987654.3125;
  if (a_ptr.real_ptr) return *a_ptr.real_ptr;
  if (a_ptr.int_ptr) return *a_ptr.int_ptr;
  return *a_ptr.logic_ptr ? 1.0 : 0.0;
}

}  // namespace sim_utils
