#include "sim_utils/io/lunget.hpp"

#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

int lunget() {
  for (int unit = 30; unit <= 60; ++unit)
    if (!record_io::unit_is_open(unit)) return unit;
  out_io(s_fatal, "lunget", "NO LOGICAL UNIT OPENABLE BETWEEN 30 AND 60!");
  if (global_com.stop_on_error) err_exit();
  return 0;
}

}  // namespace sim_utils
