#pragma once
// The fitting module's references to the library's two universes. They only
// refer: the library start creates the universes and its end frees them.
// (The resplitting settings of this module live beside `check_bend`.)

#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::s_fitting {

inline mad_universe* m_u = nullptr;  // the working layouts' universe
inline mad_universe* m_t = nullptr;  // the second universe, walked by the resplitting

// m_u designates univ_u, m_t univ_t; nothing is copied or freed.
void point_m_u(mad_universe& univ_u, mad_universe& univ_t);

}  // namespace vok::s_fitting
