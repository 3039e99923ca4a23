#pragma once

namespace kesp {

// upstream_end or downstream_end for the physical end `ele_end`
// (entrance_end, exit_end) of an element of that orientation; other end
// codes pass unchanged.
int stream_ele_end(int ele_end, int orientation);

}  // namespace kesp
