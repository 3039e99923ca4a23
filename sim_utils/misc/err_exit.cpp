#include "sim_utils/misc/err_exit.hpp"

#include <cstdio>
#include <cstdlib>

#include "record_io/units.hpp"

namespace sim_utils {

void err_exit() {
  if (void (*hook)() = err_exit_hook) {
    err_exit_hook = nullptr;
    hook();
  }
  // Every file the library opened lies on a unit from 30 to 60: close them so
  // that what was written is not lost; a file meant to appear only whole
  // (atomic_replace) is unfinished and goes.
  record_io::close_units_on_error(30, 60);
  record_io::write_record(record_io::stdout_unit, "");
  record_io::write_record(record_io::stdout_unit, " !-------------------------------------------------");
  record_io::write_record(record_io::stdout_unit, " ERR_EXIT: WILL BOMB PROGRAM TO GIVE TRACEBACK...");
  std::fflush(stdout);
  std::exit(EXIT_FAILURE);
}

}  // namespace sim_utils
