// The probe step through one integration node.

#include "vok/layouts/vok_spin.hpp"

#include "vok/layouts/vok_spin_impl.hpp"

namespace vok::vok_spin {

void track_node_flag_probe_r(integration_node& c, probe& p, const internal_state& k) {
  detail::probe_step<double>(c, p, k);
}
void track_node_flag_probe_p(integration_node& c, probe_8& p, const internal_state& k) {
  detail::probe_step<real_8>(c, p, k);
}

}  // namespace vok::vok_spin
