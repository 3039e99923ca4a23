#pragma once
// The utility library's process-wide switch record.

namespace sim_utils {

struct global_common_struct {
  bool spare_switch_1 = false;  // kept for layout; nothing reads it
  // A routine that reports an error at level 7, 8 or 9 stops the run through
  // err_exit when this is set, and otherwise returns with its error flag.
  bool stop_on_error = true;
  bool spare_switch_3 = false;  // kept for layout; nothing reads it
};

inline global_common_struct global_com;

}  // namespace sim_utils
