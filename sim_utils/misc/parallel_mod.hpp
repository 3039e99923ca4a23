#pragma once

namespace sim_utils {

// Rank of this process in a parallel run; the messages print nothing while it
// is non-zero. Always 0 in this system.
inline int global_rank = 0;

}  // namespace sim_utils
