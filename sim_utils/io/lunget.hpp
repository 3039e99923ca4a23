#pragma once

namespace sim_utils {

// The lowest unit from 30 to 60 on which no file is open (not opened here:
// the caller opens it at once). With all 31 open: a fatal message, then the
// error stop, or 0 when stop_on_error is off.
int lunget();

}  // namespace sim_utils
