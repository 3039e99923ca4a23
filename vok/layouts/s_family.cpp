#include "vok/layouts/s_family.hpp"

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_family {

namespace {

template <class Chart>
void remake(Chart* p, const madx_aperture* tmpl) {
  if (!p) return;
  if (p->s_apertures.allocated) s_status::kill_s_aperture(p->s_apertures);
  s_status::alloc_s_aperture(p->s_apertures, p->nst + 1, tmpl);
}

template <class Chart>
void kill(Chart* p) {
  if (p && p->s_apertures.allocated) s_status::kill_s_aperture(p->s_apertures);
}

}  // namespace

void alloc_s_aperture(fibre& f, const madx_aperture* tmpl) {
  if (f.mag) remake(f.mag->p.get(), tmpl);
  if (f.magp) remake(f.magp->p.get(), tmpl);
}

void kill_s_aperture(fibre& f) {
  if (f.mag) kill(f.mag->p.get());
  if (f.magp) kill(f.magp->p.get());
}

}  // namespace vok::s_family
