#include "vok/tracking/s_pol_nebro.hpp"

namespace vok::s_pol_nebro {

void blpol2_0(pol_block_nebro& part, int /*i*/) {
  part.iinternal.fill(0);
  part.sinternal.fill(1.0);
  part.ia.fill(0);
  part.sa.fill(1.0);
}

}  // namespace vok::s_pol_nebro
