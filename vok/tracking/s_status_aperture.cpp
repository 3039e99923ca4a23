#include "vok/tracking/s_status_aperture.hpp"

#include <algorithm>

namespace vok::s_status {

void null_a(madx_aperture& a) { a = madx_aperture{}; }

void alloc_a(std::unique_ptr<madx_aperture>& a) {
  a = std::make_unique<madx_aperture>();
  a->kind = 0;
  a->r.lb = 1;
  a->r.v.assign(2, 0.0);
  a->r.allocated = true;
  a->x = 0.0;
  a->y = 0.0;
  a->pos = aperture_pos_default;
  a->dx = 0.0;
  a->dy = 0.0;
}

void dealloc_a(madx_aperture& a) {
  if (a.r.allocated) a = madx_aperture{};
}

void equal_a(madx_aperture& target, const madx_aperture& source) {
  target.kind = source.kind;
  const int n = std::min(target.r.size(), source.r.size());
  for (int i = 1; i <= n; ++i) target.r(i) = source.r(i);
  target.x = source.x;
  target.y = source.y;
  target.dx = source.dx;
  target.dy = source.dy;
  target.pos = source.pos;
}

void alloc_s_aperture(sim_utils::bounded_array<s_aperture>& a, int n, const madx_aperture* tmpl) {
  a.lb = 1;
  a.v.clear();
  a.v.resize(static_cast<std::size_t>(std::max(n, 0)));
  a.allocated = true;
  for (int k = 1; k <= n; ++k) {
    alloc_a(a(k).aperture);
    if (tmpl != nullptr) equal_a(*a(k).aperture, *tmpl);
  }
}

void kill_s_aperture(sim_utils::bounded_array<s_aperture>& a) { a = sim_utils::bounded_array<s_aperture>{}; }

}  // namespace vok::s_status
