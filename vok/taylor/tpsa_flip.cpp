// The time-plane exchange of one taylor.

#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::tpsa {

void fliptaylor(const taylor& in, taylor& out, int i) { lielib_kolp_vimo::flip_i(in.i, out.i, i); }

}  // namespace vok::tpsa
