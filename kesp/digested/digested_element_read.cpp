// The element record as read: every count checked against the bytes left
// before anything is made, references taken only to what earlier elements
// hold, and the element refused whole on the first record that fails.

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/digested/digested_fields.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/transfer_ele.hpp"

using namespace sim_utils;

namespace kesp {

using namespace digested_detail;

namespace {

// Element (ix_branch, ix_ele) of the lattice when it was read before element
// `ix_here` of branch `branch_here` (references never point at element 0).
ele_struct* earlier_ele(lat_struct* lat_ptr, int ix_branch, int ix_ele, int branch_here, int ix_here) {
  if (lat_ptr == nullptr) return nullptr;
  lat_struct& lat = *lat_ptr;
  if (ix_ele < 1 || ix_branch < 0 || ix_branch > branch_here) return nullptr;
  if (ix_branch == branch_here ? ix_ele >= ix_here : ix_ele > n_ele_max_of(lat, ix_branch)) return nullptr;
  return const_cast<ele_struct*>(ele_at(lat, ix_branch, ix_ele));
}

// Reports one failure of an element record and closes the file.
void ele_fail(digested_reader_struct& r, std::string_view line, int ix_ele) {
  std::string text(line);
  const std::size_t at = text.find("\\i0\\");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(ix_ele));
  refuse_file(r, text);
}

void ele_fail_name(digested_reader_struct& r, std::string_view line, const ele_struct& ele) {
  refuse_file(r, std::string(line) + ele.name);
}

constexpr std::string_view e_values = "ERROR READING VALUES OF ELEMENT # \\i0\\ ";

// Reads the maps of one kind; false (reported) on failure.
template <class M, class Rec, class HeaderFn, class ExtentFn, class DataFn>
bool read_maps(sim_utils::bounded_array<M>& maps, int n, int ix_ele, digested_reader_struct& r,
               HeaderFn header, ExtentFn extent, DataFn data) {
  if (n < 1) return true;
  if (!fits(r, n, 2 * frame_bytes + 12)) {
    ele_fail(r, e_values, ix_ele);
    return false;
  }
  maps = {};
  maps.allocated = true;
  maps.v.resize(static_cast<std::size_t>(n));
  for (int im = 1; im <= n; ++im) {
    M& m = maps(im);
    std::array<int, 3> ref{};
    typename ExtentFn::extent_type ext{};
    if (!read1(r, [&](get& g) { header(g, m); }) || !read1(r, [&](get& g) {
          for (int& v : ref) g.i32(v);
          extent.read_extent(g, ext);
        })) {
      ele_fail(r, e_values, ix_ele);
      return false;
    }
    if (ref[0] < 1) {
      if (ref[1] != -1 || ref[2] != -1 || !extent.ok(r, ext)) {
        ele_fail(r, e_values, ix_ele);
        return false;
      }
      // The map owns the new record from here on, so that a failure below
      // leaves nothing unowned.
      auto* rec = new Rec();
      m.ptr.reset(rec);
      if (!read1(r, [&](get& g) { g.name(rec->file); }) || !data(*rec, ext)) {
        ele_fail(r, e_values, ix_ele);
        return false;
      }
      continue;
    }
    ele_struct* src = earlier_ele(r.lat, ref[1], ref[0], r.ix_branch, ix_ele);
    const sim_utils::bounded_array<M>* src_maps = src ? &maps_of<M>(*src) : nullptr;
    if (src_maps == nullptr || ref[2] < 1 || ref[2] > src_maps->size() || !(*src_maps)(ref[2]).ptr) {
      ele_fail(r, e_values, ix_ele);
      return false;
    }
    Rec* rec = (*src_maps)(ref[2]).ptr.get();
    ++rec->n_link;
    m.ptr.reset(rec);
  }
  return true;
}

struct count_extent {
  using extent_type = int;
  long long bytes = 0;
  void read_extent(::kesp::get& g, int& n) const { g.i32(n); }
  bool ok(const digested_reader_struct& r, int n) const { return fits(r, n, bytes); }
};

struct grid_extent {
  using extent_type = std::array<int, 6>;
  long long bytes = 0;
  void read_extent(::kesp::get& g, extent_type& e) const {
    for (int& v : e) g.i32(v);
  }
  bool ok(const digested_reader_struct& r, const extent_type& e) const {
    const long long cells = box_cells({e[0], e[1], e[2]}, {e[3], e[4], e[5]});
    if (cells < 0) return false;
    const long long planes = static_cast<long long>(e[5]) - e[2] + 1;
    return cells == 0 || (fits(r, cells, bytes) && fits(r, planes, frame_bytes));
  }
};

struct plane_extent {
  using extent_type = std::array<int, 2>;
  void read_extent(::kesp::get& g, extent_type& e) const {
    g.i32(e[0]);
    g.i32(e[1]);
  }
  bool ok(const digested_reader_struct& r, const extent_type& e) const {
    const long long n = static_cast<long long>(e[1]) - e[0] + 1;
    return n >= 0 && fits(r, n, 3 * (frame_bytes + 4));
  }
};

}  // namespace

void read_this_ele(ele_struct& ele, int ix_ele, bool& err_flag, digested_reader_struct& r) {
  err_flag = true;
  r.ix_ele = ix_ele;
  constexpr std::string_view e_element = "ERROR READING ELEMENT # \\i0\\ ";

  bool has_mode3 = false, has_ac_kick = false, has_control = false;
  int has_r = 0, has_photon = 0, wb = 0, nls = 0, has_descrip = 0, has_pole = 0, has_pole_elec = 0;
  int nsl = 0, nsr = 0, nlr = 0, nw = 0, nv = 0, nc = 0, ny = 0, ng = 0, ntf = 0, nu = 0;
  std::array<int, 6> nt{};
  std::array<int, 4> nst{};
  if (!read1(r, [&](get& g) {
        g.log(has_mode3);
        g.i32(has_r);
        g.i32(has_photon);
        g.i32(wb);
        g.log(has_ac_kick);
        g.i32(nls);
        g.i32(has_descrip);
        g.i32(has_pole);
        for (int& v : nt) g.i32(v);
        for (int& v : nst) g.i32(v);
        g.i32(has_pole_elec);
        g.i32(nsl);
        g.i32(nsr);
        g.i32(nlr);
        g.i32(nw);
        g.i32(nv);
        g.i32(nc);
        g.i32(ny);
        g.i32(ng);
        g.i32(ntf);
        g.i32(nu);
        g.log(has_control);
      })) {
    ele_fail(r, e_element, ix_ele);
    return;
  }
  // Counts that cannot be: negative ones (but the references) and more
  // entries than the bytes left can hold.
  bool bad = false;
  for (int v : nt) bad = bad || v < -1 || !fits(r, std::max(v, 0), frame_bytes + 32);
  for (int v : nst) bad = bad || v < -1 || !fits(r, std::max(v, 0), frame_bytes + 32);
  for (int v : {nls, nsl, nsr, nv, nc, ny, ng, ntf, nu}) bad = bad || !fits(r, v, 8);
  if (nlr > 0) bad = bad || !fits(r, nlr, 8);
  if (nw > 0) bad = bad || !fits(r, nw, frame_bytes + 8);
  if (bad) {
    ele_fail(r, e_element, ix_ele);
    return;
  }

  if (!read1(r, [&](get& g) { io_ele_main(g, ele); })) {
    ele_fail(r, e_element, ix_ele);
    return;
  }

  int na = 0;
  if (!read1(r, [&](get& g) { g.i32(na); }) || na < 0 || na > num_ele_attrib) {
    ele_fail(r, "ERROR READING K_MAX OF ELEMENT # \\i0\\ ", ix_ele);
    return;
  }
  {
    std::vector<int> slot(static_cast<std::size_t>(na));
    std::vector<double> val(static_cast<std::size_t>(na));
    bool ok = read1(r, [&](get& g) {
      for (int& s : slot) g.i32(s);
      for (double& v : val) g.r64(v);
    });
    for (int i = 0; ok && i < na; ++i) {
      const int s = slot[static_cast<std::size_t>(i)];
      ok = s >= 1 && s <= num_ele_attrib && (i == 0 || s > slot[static_cast<std::size_t>(i) - 1]);
    }
    if (!ok) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    for (int i = 0; i < na; ++i)
      ele.value[static_cast<std::size_t>(slot[static_cast<std::size_t>(i)])] = val[static_cast<std::size_t>(i)];
  }
  {
    ele.old_value = ele.value;
    std::vector<int> slot;
    std::vector<double> val;
    bool counted = false;
    const bool ok = read1(r, [&](get& g) {
      const int n = g.i32();
      if (n < 0 || n > num_ele_attrib || g.left() != static_cast<std::size_t>(n) * 12) return;
      counted = true;
      slot.resize(static_cast<std::size_t>(n));
      val.resize(static_cast<std::size_t>(n));
      for (int& i : slot) g.i32(i);
      for (double& v : val) g.r64(v);
    });
    // Slots ascending within 1..num_ele_attrib.
    bool in_order = ok && counted;
    for (std::size_t i = 0; in_order && i < slot.size(); ++i)
      in_order = slot[i] >= 1 && slot[i] <= num_ele_attrib && (i == 0 || slot[i] > slot[i - 1]);
    if (!in_order) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    for (std::size_t i = 0; i < slot.size(); ++i) ele.old_value[static_cast<std::size_t>(slot[i])] = val[i];
  }

  if (has_control) {
    ele.control = std::make_unique<controller_struct>();
    controller_struct& c = *ele.control;
    bool ok = false;
    if (!read1(r, [&](get& g) { ok = io_controller_head(g, c); }) || !ok || (nv != 0 && !c.var.allocated)) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    if (c.var.allocated &&
        !read_entries(r, c.var, nv, [](get& g, auto& v) { io_controller_var(g, v); })) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
  } else if (nv != 0) {
    ele_fail(r, e_values, ix_ele);
    return;
  }

  if (has_ac_kick) {
    constexpr std::string_view e_ac = "ERROR READING AC_KICKER VALUES OF ELEMENT # \\i0\\ ";
    static const long long time_bytes =
        frame_bytes + payload_of<ac_kicker_time_struct>([](put& p, const auto& t) { io_ac_time(p, t); });
    static const long long freq_bytes =
        frame_bytes + payload_of<ac_kicker_freq_struct>([](put& p, const auto& f) { io_ac_freq(p, f); });
    ele.ac_kick = std::make_unique<ac_kicker_struct>();
    int n_time = 0, n_freq = 0;
    if (!read1(r, [&](get& g) {
          g.i32(n_time);
          g.i32(n_freq);
        }) ||
        n_time < -1 || n_freq < -1 || !fits(r, std::max(0, n_time), time_bytes) ||
        !fits(r, std::max(0, n_freq), freq_bytes)) {
      ele_fail(r, e_ac, ix_ele);
      return;
    }
    auto& ak = *ele.ac_kick;
    // -1: the list is not there at all.
    if ((n_time >= 0 && !read_entries(r, ak.amp_vs_time, n_time, [](get& g, auto& t) { io_ac_time(g, t); })) ||
        (n_freq >= 0 && !read_entries(r, ak.frequencies, n_freq, [](get& g, auto& f) { io_ac_freq(g, f); }))) {
      ele_fail(r, e_ac, ix_ele);
      return;
    }
  }

  static const long long cart_bytes = frame_bytes + payload_of<cartesian_map_term1_struct>(
                                                        [](put& p, const auto& t) { io_cartesian_term(p, t); });
  static const long long cyl_bytes = frame_bytes + payload_of<cylindrical_map_term1_struct>(
                                                       [](put& p, const auto& t) { io_cylindrical_term(p, t); });
  static const long long grid_bytes =
      payload_of<grid_field_pt1_struct>([](put& p, const auto& t) { io_grid_pt(p, t); });
  static const long long em_term_bytes =
      frame_bytes + payload_of<em_taylor_term_struct>([](put& p, const auto& t) { io_em_taylor_term(p, t); });

  if (!read_maps<cartesian_map_struct, cartesian_map_term_struct>(
          ele.cartesian_map, nc, ix_ele, r, [](get& g, auto& m) { io_cartesian_header(g, m); },
          count_extent{cart_bytes}, [&](cartesian_map_term_struct& rec, int n) {
            return read_entries(r, rec.term, n, [](get& g, auto& t) { io_cartesian_term(g, t); });
          }))
    return;
  if (!read_maps<cylindrical_map_struct, cylindrical_map_term_struct>(
          ele.cylindrical_map, ny, ix_ele, r, [](get& g, auto& m) { io_cylindrical_header(g, m); },
          count_extent{cyl_bytes}, [&](cylindrical_map_term_struct& rec, int n) {
            return read_entries(r, rec.term, n, [](get& g, auto& t) { io_cylindrical_term(g, t); });
          }))
    return;
  if (!read_maps<grid_field_struct, grid_field_pt_struct>(
          ele.grid_field, ng, ix_ele, r, [](get& g, auto& m) { io_grid_header(g, m); }, grid_extent{grid_bytes},
          [&](grid_field_pt_struct& rec, const std::array<int, 6>& e) {
            const std::array<int, 3> lo{e[0], e[1], e[2]}, hi{e[3], e[4], e[5]};
            for (int d = 0; d < 3; ++d)
              if (hi[static_cast<std::size_t>(d)] < lo[static_cast<std::size_t>(d)]) return true;  // no points
            rec.pt.resize(lo, hi);
            for (int k = lo[2]; k <= hi[2]; ++k)
              if (!read1(r, [&](get& g) {
                    for (int j = lo[1]; j <= hi[1]; ++j)
                      for (int i = lo[0]; i <= hi[0]; ++i) io_grid_pt(g, rec.pt(i, j, k));
                  }))
                return false;
            return true;
          }))
    return;
  if (!read_maps<taylor_field_struct, taylor_field_plane_struct>(
          ele.taylor_field, ntf, ix_ele, r, [](get& g, auto& m) { io_taylor_field_header(g, m); },
          plane_extent{}, [&](taylor_field_plane_struct& rec, const std::array<int, 2>& e) {
            rec.plane.allocated = true;
            rec.plane.lb = e[0];
            rec.plane.v.resize(static_cast<std::size_t>(e[1] - e[0] + 1));
            for (auto& plane : rec.plane.v)
              for (em_taylor_struct& f : plane.field) {
                int n = 0;
                if (!read1(r, [&](get& g) { g.i32(n); }) || !fits(r, n, em_term_bytes) ||
                    !read_entries(r, f.term, n, [](get& g, auto& t) { io_em_taylor_term(g, t); }))
                  return false;
              }
            return true;
          }))
    return;

  if (has_mode3) {
    ele.mode3 = std::make_unique<mode3_struct>();
    if (!read1(r, [&](get& g) {
          for (double& v : ele.mode3->v) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING MODE3 COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  if (has_r != 0) {
    std::array<int, 3> lo{}, hi{};
    bool ok = read1(r, [&](get& g) {
      for (int& v : lo) g.i32(v);
      for (int& v : hi) g.i32(v);
    });
    const long long cells = ok ? box_cells(lo, hi) : -1;
    if (cells < 0 || !fits(r, cells, 8) || !fits(r, static_cast<long long>(hi[2]) - lo[2] + 1, frame_bytes)) {
      ele_fail_name(r, "ERROR READING %R ARRAY SIZE: ", ele);
      return;
    }
    ele.r.emplace();
    ele.r->resize(lo, hi);
    for (int k = lo[2]; k <= hi[2]; ++k)
      if (!read1(r, [&](get& g) {
            for (int j = lo[1]; j <= hi[1]; ++j)
              for (int i = lo[0]; i <= hi[0]; ++i) g.r64((*ele.r)(i, j, k));
          })) {
        ele_fail_name(r, "ERROR READING R COMPONENT FOR ELEMENT: ", ele);
        return;
      }
  }

  if (nu != 0) {
    ele.custom = {};
    ele.custom.allocated = true;
    ele.custom.v.resize(static_cast<std::size_t>(nu));
    if (!read1(r, [&](get& g) {
          for (double& v : ele.custom.v) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING CUSTOM COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  if (has_photon != 0) {
    ele.photon = std::make_unique<photon_element_struct>();
    photon_element_struct& ph = *ele.photon;
    auto& grid = ph.surface.grid;
    bool has_pts = false;
    if (!read1(r, [&](get& g) {
          io_photon_head(g, ph);
          g.log(has_pts);
        })) {
      ele_fail_name(r, "ERROR READING %PHOTON FOR ELEMENT: ", ele);
      return;
    }
    if (has_pts) {
      static const long long pt_bytes =
          frame_bytes + payload_of<surface_grid_pt_struct>([](put& p, const auto& t) { io_surface_pt(p, t); });
      std::array<int, 4> b{};
      bool ok = read1(r, [&](get& g) {
        for (int& v : b) g.i32(v);
      });
      const long long n1 = static_cast<long long>(b[2]) - b[0] + 1;
      const long long n2 = static_cast<long long>(b[3]) - b[1] + 1;
      ok = ok && n1 >= 0 && n2 >= 0 && n1 <= max_cells && n2 <= max_cells && n1 * n2 <= max_cells;
      if (ok && ele.key != detector) ok = fits(r, n1 * n2, pt_bytes);
      if (!ok) {
        ele_fail_name(r, "ERROR READING %PHOTON%GRID BOUNDS FOR ELEMENT: ", ele);
        return;
      }
      grid.pt.resize(b[0], b[2], b[1], b[3]);
      if (ele.key != detector)
        for (int i = b[0]; i <= b[2]; ++i)
          for (int j = b[1]; j <= b[3]; ++j)
            if (!read1(r, [&](get& g) { io_surface_pt(g, grid.pt(i, j)); })) {
              ele_fail_name(r, "ERROR READING %PHOTON%SURFACE%GRID FOR ELEMENT: ", ele);
              return;
            }
    }
  }

  if (has_descrip != 0) {
    ele.descrip.emplace();
    if (!read1(r, [&](get& g) { g.name(*ele.descrip); })) {
      ele_fail_name(r, "ERROR READING DESCRIP COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  const auto read_poles = [&](int who, std::optional<pole_array>& a, std::optional<pole_array>& b) {
    multipole_init(ele, who);
    if (!a) a.emplace();
    if (!b) b.emplace();
    if (!read1(r, [&](get& g) {
          for (double& v : *a) g.r64(v);
          for (double& v : *b) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING AN,BN COMPONENTS FOR ELEMENT: ", ele);
      return false;
    }
    return true;
  };
  if (has_pole != 0 && !read_poles(magnetic_multipoles, ele.a_pole, ele.b_pole)) return;
  if (has_pole_elec != 0 && !read_poles(electric_multipoles, ele.a_pole_elec, ele.b_pole_elec)) return;

  const auto read_series = [&](taylor_struct& t, int n) {
    if (n == -1) return true;
    if (!read1(r, [&](get& g) { g.r64(t.ref); })) {
      ele_fail_name(r, "ERROR READING %TAYLOR(:)%REF FOR ELEMENT: ", ele);
      return false;
    }
    if (!read_entries(r, t.term, n, [](get& g, auto& term) { io_taylor_term(g, term); })) {
      ele_fail_name(r, "ERROR READING TAYLOR COMPONENTS FOR ELEMENT: ", ele);
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < 6; ++i)
    if (!read_series(ele.taylor[i], nt[i])) return;
  for (std::size_t i = 0; i < 4; ++i)
    if (!read_series(ele.spin_taylor[i], nst[i])) return;

  if (nsl != 0 || nsr != 0 || nlr != 0 || nls != 0) {
    if (nlr < 0) {
      // A copy of the equal wake of an earlier element of this branch.
      // INT_MIN has no negation: it names no element.
      const int ref = nlr == INT_MIN ? 0 : -nlr;
      const ele_struct* src = earlier_ele(r.lat, r.ix_branch, ref, r.ix_branch, ix_ele);
      if (src == nullptr || !src->wake || nsl != 0 || nsr != 0 || nls != 0) {
        ele_fail_name(r, "ERROR READING WAKE%LR FOR ELEMENT: ", ele);
        return;
      }
      transfer_wake(src->wake, ele.wake);
    } else {
      init_wake(ele.wake, nsl, nsr, nlr, nls);
      const bool ok = wake_records(*ele.wake, [&](auto fields, std::string_view line) {
        if (read1(r, fields)) return true;
        ele_fail_name(r, line, ele);
        return false;
      });
      if (!ok) return;
    }
  }

  if (nw > 0) {
    bool wall_err = true;
    read_this_wall3d(ele.wall3d, wall_err, r);
    if (wall_err) return;
  } else {
    int idum = 0;
    if (!read1(r, [&](get& g) { g.i32(idum); }) || idum != 0) {
      ele_fail_name(r, "ERROR READING IDUM1 FOR ELEMENT: ", ele);
      return;
    }
    if (nw < 0) {
      const ele_struct* src = earlier_ele(r.lat, wb, nw == INT_MIN ? 0 : -nw, r.ix_branch, ix_ele);
      if (src == nullptr || !src->wall3d || src->wall3d->empty()) {
        refuse_file(r, "WALL3D: NO EARLIER WALL AT THE REFERENCE");
        return;
      }
      for (wall3d_struct& wall : *src->wall3d) ++wall.n_link;
      ele.wall3d.reset(src->wall3d.get());
    }
  }

  if (const std::string why = element_misfit(ele); !why.empty()) {
    refuse_misfit(r, why);
    return;
  }
  r.ix_ele = -1;
  err_flag = false;
}

}  // namespace kesp
