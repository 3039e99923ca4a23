// The magnet aperture of a fibre, given to both magnet forms alike and
// switched off and on.

#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_fibre_bundle {

namespace {

// Both apertures, or none when the element has none.
template <class F>
void on_apertures(fibre& f, F&& act) {
  if (f.mag == nullptr || !f.mag->p || !f.mag->p->aperture) return;
  madx_aperture& a = *f.mag->p->aperture;
  madx_aperture* ap = f.magp != nullptr && f.magp->p ? f.magp->p->aperture.get() : nullptr;
  act(a, ap);
}

void refuse(const char* what, const fibre& f) {
  std::string name = f.mag->name;
  name.resize(24, ' ');
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({what, f.pos != nullptr ? *f.pos : 0, name}));
}

}  // namespace

void assign_aperture(fibre& f, int kind, const std::array<double, 2>& r, double x, double y, double dx, double dy,
                     std::optional<int> pos) {
  if (!f.mag->p->aperture) {
    s_status::alloc_a(f.mag->p->aperture);
    s_status::alloc_a(f.magp->p->aperture);
  }
  if (kind == 0) return;
  for (madx_aperture* a : {f.mag->p->aperture.get(), f.magp->p->aperture.get()}) {
    if (a == nullptr) continue;
    a->kind = kind;
    a->r.lb = 1;
    a->r.v = {r[0], r[1]};
    a->r.allocated = true;
    a->x = x;
    a->y = y;
    a->dx = dx;
    a->dy = dy;
    if (pos) a->pos = *pos;
  }
}

void assign_one_aperture(layout& R, int i, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                         double dy, std::optional<int> pos) {
  fibre* c = nullptr;
  move_to_p(R, c, i);
  if (c != nullptr) assign_aperture(*c, kind, r, x, y, dx, dy, pos);
}

void toggle_one_aperture(fibre& f) {
  on_apertures(f, [](madx_aperture& a, madx_aperture* ap) {
    a.kind = -a.kind.value_or(0);
    if (ap != nullptr) ap->kind = a.kind;
  });
}

void turn_off_aperture(fibre& f) {
  on_apertures(f, [&f](madx_aperture& a, madx_aperture* ap) {
    const int p = a.pos.value_or(0);
    if (p >= 500) return refuse("ERROR APERTURE OFF ALREADY IN ", f);
    a.pos = p + 1000;
    if (ap != nullptr) ap->pos = p + 1000;
  });
}

void turn_on_aperture(fibre& f) {
  on_apertures(f, [&f](madx_aperture& a, madx_aperture* ap) {
    const int p = a.pos.value_or(0);
    if (p <= 500) return refuse("ERROR APERTURE ON ALREADY IN ", f);
    a.pos = p - 1000;
    if (ap != nullptr) ap->pos = p - 1000;
  });
}

// The fibre these two would act on is never named by anyone: nothing to do.
void turn_off_one_aperture() {}
void toggle_aperture() {}

}  // namespace vok::s_fibre_bundle
