// Longitudinal data of a ring with one cavity, and the linear normal form of
// the transverse planes.

#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_work.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::s_fitting {

namespace tl = tpsalie;
namespace pt = polymorphic_taylor;
namespace ss = s_status;
namespace st = s_tracking;
using namespace detail;

namespace {

constexpr int standing_wave_cavity = 34;

}  // namespace

void detail::block_of(mat6& out, const tl::damap& m, int n) {
  tl::matrix8 full{};
  tl::matrixmapr(full, m);
  for (int i = 0; i < n && i < 6; ++i)
    for (int j = 0; j < n && j < 6; ++j) out[i][j] = full[i][j];
}

void comp_longitudinal_accel(layout& ring, const internal_state& state, int no, int tag, std::string_view filename) {
  static map_work w;  // its orbit is the next call's guess
  work ref{};
  s_family::work_fibre(ref, *ring.start);
  int u = 0;
  file_handler::kanalnummer(u, filename);
  say({tag, ref.mass, ref.p0c, ref.beta0});
  record_io::write_record(u, record_io::list_directed_line({tag}));
  record_io::write_record(u, record_io::list_directed_line({ref.mass, ref.p0c, ref.beta0}));
  double s_before = 0, s_after = 0;
  bool seen = false;
  fibre* f = ring.start;
  for (int i = 1; i <= ring.n.value_or(0) && f != nullptr; ++i, f = f->next) {
    const double ld = f->mag->p->ld;
    if (f->mag->kind == standing_wave_cavity) {
      if (seen) {
        record_io::close_unit(u);
        vok_stop("", 111);
      }
      s_after = ld / 2;
      s_before += ld / 2;
      seen = true;
    } else if (seen) {
      s_after += ld;
    } else {
      s_before += ld;
    }
  }
  say({s_before, s_after});
  record_io::write_record(u, record_io::list_directed_line({s_before, s_after}));
  w.state = state + ss::nocavity0;
  find_orbit_layout_noda(ring, w.closed, 1, &w.state, 1e-5);
  // order 0 has no coefficient to print and no map to normalise
  if (no < 1) {
    record_io::close_unit(u);
    return;
  }
  ss::s_init(w.state, no, 0);
  w.open(w.closed, true);
  st::track_layout_flag_p1(ring, w.y, 1, w.state);
  pt::normal_p(w.norm, w.y);
  std::vector<int> e(static_cast<std::size_t>(std::max(pt::nv, 5)), 0);
  for (int i = 1; i <= no; ++i) {
    e[4] = i;
    const double c = tpsa::getint(w.norm.dhdj.component[3], e);
    say({c});
    record_io::write_record(u, record_io::list_directed_line({c}));
  }
  w.close();
  record_io::close_unit(u);
}

void comp_linear2(layout& ring, const internal_state& state, mat6& a, mat6& ai, mat6& mat,
                  std::array<double, 6>& closed) {
  static map_work w;
  w.state = four_d(state);
  find_orbit_layout_noda(ring, closed, 1, &w.state, 1e-5);
  ss::s_init(w.state, 1, 0);
  w.open(closed, true);
  st::track_layout_flag_p1(ring, w.y, 1, w.state);
  pt::normal_p(w.norm, w.y);
  say({" Tunes ", w.norm.tune[1], w.norm.tune[2]});
  a = ai = mat = mat6{};
  const int n = pt::nd2;
  block_of(a, w.norm.transformation, n);
  tl::damap inv;
  tl::allocmap(inv);
  tl::equalmap(inv, tl::powmap(w.norm.transformation, -1));
  block_of(ai, inv, n);
  tl::killmap(inv);
  pt::mapreal_8(w.id, w.y);
  block_of(mat, w.id, n);
  w.close();
}

}  // namespace vok::s_fitting
