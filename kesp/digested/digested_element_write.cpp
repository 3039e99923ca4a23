// The element record as written: its counts, its own fields, the values
// that are not zero, and its parts (controller, AC kicker, field maps,
// arrays, photon, multipoles, Taylor series, wake, wall), where a map, a
// wake or a wall an earlier element holds already stands as a reference.

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kesp/digested/digested_fields.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace sim_utils;

namespace kesp {

using namespace digested_detail;

namespace {

// First earlier element holding the very shared record `rec` in a map of
// the same kind: (ix_ele, ix_branch, map index), or -1s.
template <class M, class Rec>
std::array<int, 3> find_shared_map(const lat_struct& lat, const Rec* rec, int ix_branch, int ix_ele) {
  for (int ib = 0; ib <= ix_branch; ++ib) {
    const int last = ib == ix_branch ? ix_ele - 1 : n_ele_max_of(lat, ib);
    for (int ie = 1; ie <= last; ++ie) {
      const ele_struct* e = ele_at(lat, ib, ie);
      if (e == nullptr) break;
      const auto& maps = maps_of<M>(*e);
      for (int im = 1; im <= maps.size(); ++im)
        if (maps(im).ptr.get() == rec) return {ie, ib, im};
    }
  }
  return {-1, -1, -1};
}

std::string generated_map_name(const ele_struct& ele, int ix_map) {
  return std::to_string(ele.ix_branch) + std::to_string(ele.ix_ele) + std::to_string(ix_map);
}

template <class M, class HeaderFn, class ExtentFn, class DataFn>
void write_maps(ele_struct& ele, sim_utils::bounded_array<M>& maps, std::string_view kind,
                digested_writer_struct& w, HeaderFn header, ExtentFn extent, DataFn data) {
  for (int im = 1; im <= maps.size(); ++im) {
    M& m = maps(im);
    auto* rec = m.ptr.get();
    if (rec != nullptr && is_blank(rec->file)) {
      out_io(s_error, r_write, std::string(kind) + " FILE REFERENCE IS BLANK!!??. PLEASE REPORT THIS.");
      rec->file = generated_map_name(ele, im);
    }
    write1(w, [&](put& p) { header(p, m); });
    std::array<int, 3> ref{-1, -1, -1};
    if (rec != nullptr && w.lat != nullptr) ref = find_shared_map<M>(*w.lat, rec, w.ix_branch, ele.ix_ele);
    write1(w, [&](put& p) {
      for (int v : ref) p.i32(v);
      extent(p, rec);
    });
    if (ref[0] > 0) continue;
    write1(w, [&](put& p) { p.name(rec ? rec->file : std::string()); });
    if (rec != nullptr) data(rec);
  }
}

bool wake_counts(const wake_struct* wk) {
  return wk != nullptr && (wk->sr_long.mode.size() > 0 || wk->sr_trans.mode.size() > 0 || wk->lr.size() > 0 ||
                           wk->lr_wake_spline.size() > 0);
}

}  // namespace

void write_this_ele(ele_struct& ele, digested_writer_struct& w) {
  const lat_struct* lat = w.lat;
  // Header items.
  std::array<int, 6> nt{};
  std::array<int, 4> nst{};
  for (std::size_t i = 0; i < 6; ++i) nt[i] = ele.taylor[i].term.allocated ? ele.taylor[i].term.size() : -1;
  for (std::size_t i = 0; i < 4; ++i)
    nst[i] = ele.spin_taylor[i].term.allocated ? ele.spin_taylor[i].term.size() : -1;

  // Wake: a reference to an equal wake of an earlier element of the branch.
  int nls = 0, nsl = 0, nsr = 0, nlr = 0;
  bool wake_whole = false;
  if (wake_counts(ele.wake.get())) {
    for (int ix : w.wake_list) {
      const ele_struct* e = lat ? ele_at(*lat, w.ix_branch, ix) : nullptr;
      if (e != nullptr && e->wake && eq_wake(*e->wake, *ele.wake)) {
        nlr = -ix;
        break;
      }
    }
    if (nlr == 0) {
      wake_whole = true;
      nls = ele.wake->lr_wake_spline.size();
      nsl = ele.wake->sr_long.mode.size();
      nsr = ele.wake->sr_trans.mode.size();
      nlr = ele.wake->lr.size();
      // Element 0 cannot be referred to (-0 is no reference).
      if (ele.ix_ele > 0) w.wake_list.push_back(ele.ix_ele);
    }
  }

  // Wall: a reference to an equal wall of an earlier element.
  int nw = ele.wall3d ? static_cast<int>(ele.wall3d->size()) : 0;
  int wb = 0;
  if (nw > 0 && lat != nullptr) {
    for (const auto& [ib, ie] : w.wall_owners) {
      const ele_struct* e = ele_at(*lat, ib, ie);
      if (e != nullptr && e->wall3d && same_wall_list(*e->wall3d, *ele.wall3d)) {
        wb = ib;
        nw = -ie;
        break;
      }
    }
    if (nw > 0 && ele.ix_ele > 0) w.wall_owners.emplace_back(w.ix_branch, ele.ix_ele);
  }

  const int nv = ele.control ? ele.control->var.size() : 0;
  write1(w, [&](put& p) {
    p.log(ele.mode3 != nullptr);
    p.i32(ele.r ? 1 : 0);
    p.i32(ele.photon ? 1 : 0);
    p.i32(nw < 0 ? wb : 0);
    p.log(ele.ac_kick != nullptr);
    p.i32(nls);
    p.i32(ele.descrip ? 1 : 0);
    p.i32(ele.a_pole ? 1 : 0);
    for (int v : nt) p.i32(v);
    for (int v : nst) p.i32(v);
    p.i32(ele.a_pole_elec ? 1 : 0);
    p.i32(nsl);
    p.i32(nsr);
    p.i32(nlr);
    p.i32(nw);
    p.i32(nv);
    p.i32(ele.cartesian_map.size());
    p.i32(ele.cylindrical_map.size());
    p.i32(ele.grid_field.size());
    p.i32(ele.taylor_field.size());
    p.i32(ele.custom.allocated ? ele.custom.size() : 0);
    p.log(ele.control != nullptr);
  });

  write1(w, [&](put& p) { io_ele_main(p, std::as_const(ele)); });

  // Values: only the slots that are not exactly zero.
  std::vector<int> slots;
  for (int i = 1; i <= num_ele_attrib; ++i)
    if (ele.value[static_cast<std::size_t>(i)] != 0) slots.push_back(i);
  write1(w, [&](put& p) { p.i32(static_cast<int>(slots.size())); });
  write1(w, [&](put& p) {
    for (int i : slots) p.i32(i);
    for (int i : slots) p.r64(ele.value[static_cast<std::size_t>(i)]);
  });
  // Old values: only where they differ from the values, bit for bit (a
  // lord's stay as the parse left them).
  slots.clear();
  for (int i = 1; i <= num_ele_attrib; ++i)
    if (std::bit_cast<std::uint64_t>(ele.old_value[static_cast<std::size_t>(i)]) !=
        std::bit_cast<std::uint64_t>(ele.value[static_cast<std::size_t>(i)]))
      slots.push_back(i);
  write1(w, [&](put& p) {
    p.i32(static_cast<int>(slots.size()));
    for (int i : slots) p.i32(i);
    for (int i : slots) p.r64(ele.old_value[static_cast<std::size_t>(i)]);
  });

  if (ele.control) write1(w, [&](put& p) { io_controller_head(p, *ele.control); });
  for (int i = 1; i <= nv; ++i) write1(w, [&](put& p) { io_controller_var(p, ele.control->var(i)); });

  if (ele.ac_kick) {
    const auto& ak = *ele.ac_kick;
    write1(w, [&](put& p) {
      p.i32(ak.amp_vs_time.allocated ? ak.amp_vs_time.size() : -1);
      p.i32(ak.frequencies.allocated ? ak.frequencies.size() : -1);
    });
    for (const auto& t : ak.amp_vs_time.v) write1(w, [&](put& p) { io_ac_time(p, t); });
    for (const auto& f : ak.frequencies.v) write1(w, [&](put& p) { io_ac_freq(p, f); });
  }

  write_maps(
      ele, ele.cartesian_map, "CARTESIAN_MAP", w, [](put& p, const auto& m) { io_cartesian_header(p, m); },
      [](put& p, const cartesian_map_term_struct* rec) { p.i32(rec ? rec->term.size() : 0); },
      [&](const cartesian_map_term_struct* rec) {
        for (const auto& t : rec->term.v) write1(w, [&](put& p) { io_cartesian_term(p, t); });
      });
  write_maps(
      ele, ele.cylindrical_map, "CYLINDRICAL_MAP", w, [](put& p, const auto& m) { io_cylindrical_header(p, m); },
      [](put& p, const cylindrical_map_term_struct* rec) { p.i32(rec ? rec->term.size() : 0); },
      [&](const cylindrical_map_term_struct* rec) {
        for (const auto& t : rec->term.v) write1(w, [&](put& p) { io_cylindrical_term(p, t); });
      });
  write_maps(
      ele, ele.grid_field, "GRID_FIELD", w, [](put& p, const auto& m) { io_grid_header(p, m); },
      [](put& p, const grid_field_pt_struct* rec) {
        std::array<int, 3> lo{1, 1, 1}, hi{0, 0, 0};
        if (rec != nullptr && rec->pt.allocated()) {
          lo = rec->pt.lb;
          hi = rec->pt.ub;
        }
        for (int v : lo) p.i32(v);
        for (int v : hi) p.i32(v);
      },
      [&](const grid_field_pt_struct* rec) {
        if (!rec->pt.allocated()) return;
        const auto& pt = rec->pt;
        for (int k = pt.lb[2]; k <= pt.ub[2]; ++k)
          write1(w, [&](put& p) {
            for (int j = pt.lb[1]; j <= pt.ub[1]; ++j)
              for (int i = pt.lb[0]; i <= pt.ub[0]; ++i) io_grid_pt(p, pt(i, j, k));
          });
      });
  write_maps(
      ele, ele.taylor_field, "TAYLOR_FIELD", w, [](put& p, const auto& m) { io_taylor_field_header(p, m); },
      [](put& p, const taylor_field_plane_struct* rec) {
        if (rec != nullptr && rec->plane.allocated) {
          p.i32(rec->plane.lbound());
          p.i32(rec->plane.ubound());
        } else {
          p.i32(1);
          p.i32(0);
        }
      },
      [&](const taylor_field_plane_struct* rec) {
        for (const auto& plane : rec->plane.v)
          for (const em_taylor_struct& f : plane.field) {
            write1(w, [&](put& p) { p.i32(f.term.size()); });
            for (const auto& t : f.term.v) write1(w, [&](put& p) { io_em_taylor_term(p, t); });
          }
      });

  if (ele.mode3) write1(w, [&](put& p) {
      for (double v : ele.mode3->v) p.r64(v);
    });

  if (ele.r) {
    const auto& r = *ele.r;
    write1(w, [&](put& p) {
      for (int v : r.lb) p.i32(v);
      for (int v : r.ub) p.i32(v);
    });
    for (int k = r.lb[2]; k <= r.ub[2]; ++k)
      write1(w, [&](put& p) {
        for (int j = r.lb[1]; j <= r.ub[1]; ++j)
          for (int i = r.lb[0]; i <= r.ub[0]; ++i) p.r64(r(i, j, k));
      });
  }

  if (ele.custom.allocated && ele.custom.size() > 0) write1(w, [&](put& p) {
      for (double v : ele.custom.v) p.r64(v);
    });

  if (ele.photon) {
    const photon_element_struct& ph = *ele.photon;
    const auto& grid = ph.surface.grid;
    write1(w, [&](put& p) {
      io_photon_head(p, ph);
      p.log(grid.pt.allocated());
    });
    if (grid.pt.allocated()) {
      write1(w, [&](put& p) {
        p.i32(grid.pt.lb[0]);
        p.i32(grid.pt.lb[1]);
        p.i32(grid.pt.ub[0]);
        p.i32(grid.pt.ub[1]);
      });
      if (ele.key != detector)
        for (int i = grid.pt.lb[0]; i <= grid.pt.ub[0]; ++i)
          for (int j = grid.pt.lb[1]; j <= grid.pt.ub[1]; ++j)
            write1(w, [&](put& p) { io_surface_pt(p, grid.pt(i, j)); });
    }
  }

  if (ele.descrip) write1(w, [&](put& p) { p.name(*ele.descrip); });

  const pole_array zeros{};
  if (ele.a_pole) write1(w, [&](put& p) {
      for (double v : *ele.a_pole) p.r64(v);
      for (double v : ele.b_pole ? *ele.b_pole : zeros) p.r64(v);
    });
  if (ele.a_pole_elec) write1(w, [&](put& p) {
      for (double v : *ele.a_pole_elec) p.r64(v);
      for (double v : ele.b_pole_elec ? *ele.b_pole_elec : zeros) p.r64(v);
    });

  const auto write_series = [&](const taylor_struct& t) {
    if (!t.term.allocated) return;
    write1(w, [&](put& p) { p.r64(t.ref); });
    for (const auto& term : t.term.v) write1(w, [&](put& p) { io_taylor_term(p, term); });
  };
  for (const taylor_struct& t : ele.taylor) write_series(t);
  for (const taylor_struct& t : ele.spin_taylor) write_series(t);

  if (wake_whole)
    wake_records(std::as_const(*ele.wake), [&](auto fields, std::string_view) {
      write1(w, fields);
      return true;
    });

  write_this_wall3d(ele.wall3d.get(), nw > 0, w);
}

}  // namespace kesp
