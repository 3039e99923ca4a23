#include "sim_utils/misc/err_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "numerical/nrutil.hpp"
#include "record_io/units.hpp"

namespace sim_utils {

namespace {

// Constant-initialised, so it outlives every exit handler.
release_on_stop* innermost = nullptr;

// The numerical routines lie below this library: their failure stop is
// routed here, so that it is the error stop too.
[[maybe_unused]] const bool numerical_stop_routed = (numerical::program_stop = err_exit, true);

}  // namespace

release_on_stop::release_on_stop(void (*release)())
    : release_(release), outer_(innermost), exceptions_(std::uncaught_exceptions()) {
  // Installed at the first scope: the handler then runs before the
  // destructors of the records made before it, the tables it releases among
  // them. It catches the stops that end the process without err_exit.
  [[maybe_unused]] static const bool installed = std::atexit(release_all) == 0;
  innermost = this;
}

release_on_stop::~release_on_stop() {
  for (release_on_stop** p = &innermost; *p != nullptr; p = &(*p)->outer_) {
    if (*p == this) {
      *p = outer_;
      // Left by an exception: the normal end that releases was skipped.
      if (std::uncaught_exceptions() > exceptions_) release_();
      return;
    }
  }
}

void release_on_stop::release_all() {
  while (release_on_stop* r = innermost) {
    innermost = r->outer_;
    r->release_();
  }
}

void err_exit() {
  if (void (*hook)() = err_exit_hook) {
    err_exit_hook = nullptr;
    hook();
  }
  release_on_stop::release_all();
  // Every file the library opened lies on a unit from 30 to 60: close them so
  // that what was written is not lost; a file meant to appear only whole
  // (atomic_replace) is unfinished and goes.
  record_io::close_units_on_error(30, 60);
  record_io::write_record(record_io::stdout_unit, "");
  record_io::write_record(record_io::stdout_unit, " !-------------------------------------------------");
  // No traceback follows: the message above says where and why.
  record_io::write_record(record_io::stdout_unit, " ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE");
  std::fflush(stdout);
  std::exit(EXIT_FAILURE);
}

}  // namespace sim_utils
