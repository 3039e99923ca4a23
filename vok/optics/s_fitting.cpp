// The fitting module's universe references.

#include "vok/optics/s_fitting.hpp"

namespace vok::s_fitting {

void point_m_u(mad_universe& univ_u, mad_universe& univ_t) {
  m_u = &univ_u;
  m_t = &univ_t;
}

}  // namespace vok::s_fitting
