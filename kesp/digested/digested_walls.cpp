// The wall records of the digested file: a wall written whole, read back
// whole or not at all, and the equality by which an element's wall is
// written as a reference to an earlier one.

#include <cstddef>
#include <memory>

#include "kesp/digested/digested_fields.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/parsing/parser_walls.hpp"

using namespace sim_utils;

namespace kesp {

using namespace digested_detail;

namespace digested_detail {

bool same_wall_list(const wall3d_list& a, const wall3d_list& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const wall3d_struct& wa = a[i];
    const wall3d_struct& wb = b[i];
    if (wa.type != wb.type || wa.ele_anchor_pt != wb.ele_anchor_pt || wa.superimpose != wb.superimpose ||
        wa.thickness != wb.thickness || rtrim(wa.clear_material) != rtrim(wb.clear_material) ||
        rtrim(wa.opaque_material) != rtrim(wb.opaque_material))
      return false;
    if (wa.section.size() != wb.section.size()) return false;
    for (int j = 0; j < wa.section.size(); ++j)
      if (!eq_wall3d_section(wa.section.v[static_cast<std::size_t>(j)], wb.section.v[static_cast<std::size_t>(j)]))
        return false;
  }
  return true;
}

}  // namespace digested_detail

namespace {

void wall_fail(digested_reader_struct& r, std::string_view line) { refuse_file(r, line); }

}  // namespace

void write_this_wall3d(const wall3d_list* wall3d, bool wall_present, digested_writer_struct& w) {
  if (!wall_present || wall3d == nullptr) {
    write1(w, [](put& p) { p.i32(0); });
    return;
  }
  write1(w, [&](put& p) { p.i32(static_cast<int>(wall3d->size())); });
  for (const wall3d_struct& wall : *wall3d) {
    write1(w, [&](put& p) {
      p.i32(wall.section.size());
      io_wall_header(p, wall);
    });
    for (const wall3d_section_struct& sec : wall.section.v) {
      const int nv = sec.v.allocated ? sec.v.size() : 0;
      write1(w, [&](put& p) {
        io_section(p, sec);
        p.i32(nv);
      });
      for (int i = 0; i < nv; ++i) write1(w, [&](put& p) { io_vertex(p, sec.v.v[static_cast<std::size_t>(i)]); });
    }
  }
}

void read_this_wall3d(link_ptr<wall3d_list>& wall3d, bool& err_flag, digested_reader_struct& r) {
  err_flag = true;
  static const long long vertex_bytes = frame_bytes + payload_of<wall3d_vertex_struct>([](put& p, const auto& v) {
                                          io_vertex(p, v);
                                        });
  static const long long section_bytes =
      frame_bytes + 4 + payload_of<wall3d_section_struct>([](put& p, const auto& s) { io_section(p, s); });
  int nw = 0;
  if (!read1(r, [&](get& g) { g.i32(nw); })) {
    wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
    return;
  }
  if (nw == 0) {
    err_flag = false;
    return;
  }
  if (!fits(r, nw, frame_bytes + 8)) {
    wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
    return;
  }
  // Attached only when read whole, so a refused record leaves nothing behind.
  auto walls = std::make_unique<wall3d_list>(static_cast<std::size_t>(nw));
  for (wall3d_struct& wall : *walls) {
    int ns = 0;
    if (!read1(r, [&](get& g) {
          g.i32(ns);
          io_wall_header(g, wall);
        }) ||
        !fits(r, ns, section_bytes)) {
      wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
      return;
    }
    // A wall without sections stays empty and the next wall follows.
    re_allocate_wall3d_section_array(wall.section, ns);
    for (wall3d_section_struct& sec : wall.section.v) {
      int nv = 0;
      if (!read1(r, [&](get& g) {
            io_section(g, sec);
            g.i32(nv);
          }) ||
          !fits(r, nv, vertex_bytes)) {
        wall_fail(r, "ERROR READING WALL3D SECTION");
        return;
      }
      if (!read_entries(r, sec.v, nv, [](get& g, auto& v) { io_vertex(g, v); })) {
        wall_fail(r, "ERROR READING WALL3D VERTEX");
        return;
      }
    }
  }
  wall3d.reset(walls.release());
  err_flag = false;
}

}  // namespace kesp
