#pragma once
// Logical values held as numbers, and a record of three alternative pointers.

namespace sim_utils {

// At most one of the pointers is meant to be set.
struct all_pointer_struct {
  double* real_ptr = nullptr;
  int* int_ptr = nullptr;
  bool* logic_ptr = nullptr;
};

constexpr int logic_to_int(bool logic) { return logic ? 1 : 0; }

// Switch attributes are held as reals: non-zero means true.
constexpr bool is_true(double param) { return param != 0; }
constexpr bool is_false(double param) { return param == 0; }

// The value pointed to, as a real (1 or 0 for a logical), when exactly one
// pointer is set; otherwise -987654.3125.
double value_of_all_ptr(const all_pointer_struct& a_ptr);

}  // namespace sim_utils
