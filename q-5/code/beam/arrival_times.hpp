#pragma once
// Arrival times of a new muon ensemble: the pulse shapes of `TDISTR` and the
// measured pulse profiles under "pulse_shapes/".

#include <string>
#include <string_view>

#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// z of a muon that arrives t seconds late (speed of a muon at the magic
// momentum).
inline constexpr double muon_speed_magic = 299617841.9075818;

// Sets coord.t (s) and z = coord.vec[4] of muons 1..n from the pulse named by
// `tdistr` ("K604", "K604-P<type>", "K317", "GAUS", anything else flat);
// `tdistr` is turned to upper case in place. Returns false after a reported
// error (when the error stop is off).
bool generate_time_long_dist(std::string& tdistr, muon_array& muons, int n, double tlength, double tsigma);

// One arrival time (s) from the measured pulse of |pulse_type| (1..10),
// loading its profile when it is not the one loaded. t is left unchanged when
// the draw falls below the first sample's integral.
void muon_pulse_shape(int pulse_type, double& t);

// The file of the measured pulse of type p (1..10), "pulse_shapes/<name>".
std::string pulse_shape_file(int p);
inline constexpr int n_pulse_shapes = 10;

// Why the file of pulse type p (1..10) cannot be loaded, as its loader
// would refuse it, read alone (nothing printed or kept): "" when it can;
// else "line L: <field and fault>", "it holds no sample", or why it cannot
// be read.
std::string pulse_shape_fault(int p);

// The measured pulse type (1..10) that `tdistr` names, "K604-P<type>" in any
// case with blanks around it; 0 when it names none.
int pulse_shape_type(std::string_view tdistr);

// Forgets the loaded profile, so the next call reads its file again.
void reset_muon_pulse_shape();

}  // namespace q5
