#pragma once
// Per-position aperture lists of both charts (real and polymorphic) of a
// fibre.

#include "vok/tracking/s_status_aperture.hpp"

namespace vok {
struct fibre;
}

namespace vok::s_family {

// Each chart of f gets a fresh list of nst + 1 entries (copies of tmpl when
// given); lists held before are freed first.
void alloc_s_aperture(fibre& f, const madx_aperture* tmpl = nullptr);
// Frees the lists of both charts where allocated.
void kill_s_aperture(fibre& f);

}  // namespace vok::s_family
