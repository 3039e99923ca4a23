#include "q-5/code/record/run_print.hpp"

#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

void run_print(std::string_view line) {
  record_io::write_record(record_io::stdout_unit, line);
  record_io::flush_unit(record_io::stdout_unit);
}

bool run_fail(std::string_view routine, std::string_view line) {
  sim_utils::out_io(sim_utils::s_fatal, routine, line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

}  // namespace q5
