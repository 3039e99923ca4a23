#include "q-5/code/run/pass_state.hpp"

#include <algorithm>
#include <string>

#include "q-5/code/record/run_config.hpp"

namespace q5 {

void reset_run_driver_state() { run_driver_com = run_driver_state{}; }

std::string pass_item_where(const run_struct& run, std::string_view item) {
  const run_input_struct& in = run.in;
  if (!in.loop || in.vparam_id < 1) return input_item_where(item);
  const long long pass = std::max(run_driver_com.pass, 1LL);
  return scan_pass_where(static_cast<int>(pass), in.vparam_id, run_driver_com.value, item);
}

}  // namespace q5
