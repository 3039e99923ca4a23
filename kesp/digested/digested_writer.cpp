// The digested file as written: opened aside and renamed into place only
// when whole, the source entries, the lattice's globals, its branches with
// their elements and walls, controls, settings and the closing sum.

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kesp/digested/digested_fields.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "record_io/units.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace sim_utils;

namespace kesp {

using namespace digested_detail;

void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct& digest_info, bool& err_flag,
                              const std::vector<lat_source_struct>* sources) {
  write_digested_kesp_file(digested_name, lat, n_files, file_names, &digest_info, err_flag, sources);
}

void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct* extra, bool& err_flag,
                              const std::vector<lat_source_struct>* sources) {
  err_flag = true;
  const int n = file_names == nullptr ? 0 : std::clamp(n_files, 0, file_names->size());
  const std::string d = digested_path(digested_name);

  digested_writer_struct w;
  w.lat = &lat;
  const auto cannot_open = [&](bool opened) {
    std::vector<std::string> lines = {"NOTE: CANNOT OPEN FILE FOR OUTPUT:", "    " + std::string(rtrim(digested_name))};
    if (opened) lines.push_back("    " + record_io::last_error());
    lines.emplace_back("     [This does not affect program operation]");
    out_io(s_warn, r_write, lines);
    if (w.unit > 0 && record_io::unit_is_open(w.unit)) record_io::close_unit(w.unit);
  };
  if (d.empty()) {
    cannot_open(false);
    return;
  }
  // The file is a cache the next parse reads back: one cut short by a full
  // disk must never stand under its name, and losing it does not stop the
  // program, so the program's handler of write failures is held off.
  struct handler_off {
    record_io::io_failure_handler saved = record_io::set_io_failure_handler(nullptr);
    ~handler_off() { record_io::set_io_failure_handler(saved); }
  } const hold;
  w.unit = lunget();
  record_io::open_options opts;
  opts.status = record_io::file_status::replace;
  opts.action = record_io::file_action::write;
  opts.form = record_io::file_form::unformatted;
  opts.atomic_replace = true;
  // Never in place: the old file stays whole for a run reading it now, and
  // a write cut short would leave no file at all; the next parse tries again.
  opts.keep_old = true;
  if (record_io::open_unit(w.unit, d, opts) != 0) {
    w.unit = 0;
    cannot_open(true);
    return;
  }
  write1(w, [&](put& p) {
    p.i32(n + 1);
    p.i32(digested_file_version);
  });
  if (!w.ok) {
    cannot_open(true);
    return;
  }
  record_io::flush_unit(w.unit);

  // The file keeps its inode when it is renamed into place.
  const file_status ds = status_of(record_io::unit_write_path(w.unit));
  {
    source_record self;
    self.name = "!DIGESTED:" + d;
    self.inode = ds.inode;
    self.size = ds.size;
    self.mtime = ds.mtime;
    write1(w, [&](put& p) { io_source(p, std::as_const(self)); });
  }
  for (int i = 1; i <= n; ++i) {
    source_record rec;
    rec.name = (*file_names)(i);
    const auto at = static_cast<std::size_t>(i) - 1;
    const lat_source_struct* how = sources != nullptr && at < sources->size() ? &(*sources)[at] : nullptr;
    if (rec.name.empty() || rec.name[0] != '!') {
      simplify_path(rec.name, rec.name);
      rec.text = rec.name;
      if (how != nullptr && how->level > 0) {
        rec.level = how->level;
        rec.text = how->text;
        rec.folder = how->folder;
        rec.local_folder = how->local_folder;
        rec.vars = how->vars;
        rec.opened = how->opened;
      }
      // As the parser opened and read it, so that a file changed since then
      // no longer matches; a file it did not read itself as it stands now.
      const bool read = how != nullptr && how->level > 0 && how->read;
      const file_status st = read ? stored_status(how->inode, how->size, how->mtime) : status_of(rec.name);
      rec.inode = st.inode;
      rec.size = st.size;
      rec.mtime = st.mtime;
      if (read) {
        rec.contents = how->read->sum.value();
        rec.n_read = how->read->n;
      } else if (const auto bytes = contents_sum(rec.name)) {
        std::tie(rec.contents, rec.n_read) = *bytes;
      }
    }
    write1(w, [&](put& p) { io_source(p, std::as_const(rec)); });
  }

  write1(w, [&](put& p) {
    p.name(lat.use_name);
    p.text(lat.lattice, 40);
    p.name(lat.input_file_name);
    p.name(lat.title);
  });
  write1(w, [&](put& p) {
    for (const mode_info_struct* m : {&lat.a, &lat.b, &lat.z}) io_mode_info(p, *m);
    io_lat_param(p, lat.param);
    p.i32(lat.version);
    p.i32(lat.n_ele_track);
  });
  write1(w, [&](put& p) {
    p.i32(lat.n_ele_track);
    p.i32(lat.n_ele_max);
    io_bookkeeping(p, lat.lord_state);
    p.i32(lat.n_control_max);
    p.i32(lat.n_ic_max);
  });
  write1(w, [&](put& p) {
    p.i32(lat.input_taylor_order);
    p.log(lat.absolute_time_tracking);
    p.i32(lat.photon_type);
  });
  const int nb = lat.branch.empty() ? 0 : static_cast<int>(lat.branch.size()) - 1;
  write1(w, [&](put& p) {
    p.i32(nb);
    io_pre_tracker(p, lat.pre_tracker);
    p.i32(lat.custom.allocated ? lat.custom.size() : -1);
  });
  if (lat.custom.allocated) write1(w, [&](put& p) {
      for (double v : lat.custom.v) p.r64(v);
    });

  sim_utils::bounded_array<int> ix_list;
  sim_utils::bounded_array<std::string> name_list;
  custom_ele_attrib_name_list(ix_list, name_list);
  const int nn = std::min(ix_list.allocated ? ix_list.size() : 0, name_list.allocated ? name_list.size() : 0);
  write1(w, [&](put& p) { p.i32(nn); });
  for (int i = 1; i <= nn; ++i) write1(w, [&](put& p) {
      p.i32(ix_list(i));
      p.text(name_list(i), 100);
    });

  // -1: no list at all.
  const int nk = lat.constant.allocated ? lat.constant.size() : -1;
  write1(w, [&](put& p) { p.i32(nk); });
  for (int i = 1; i <= nk; ++i) write1(w, [&](put& p) { io_atom(p, lat.constant(i)); });

  const auto write_branch_eles = [&](int ib) {
    w.ix_branch = ib;
    w.wake_list.clear();
    const int last = n_ele_max_of(lat, ib);
    for (int ie = 0; ie <= last; ++ie) {
      ele_struct* e = const_cast<ele_struct*>(ele_at(lat, ib, ie));
      if (e == nullptr) break;
      write_this_ele(*e, w);
    }
  };
  write_branch_eles(0);
  const link_ptr<wall3d_list>* wall0 = lat.branch.empty() ? nullptr : &lat.branch[0].wall3d;
  write_this_wall3d(wall0 ? wall0->get() : nullptr, wall0 && *wall0, w);
  write1(w, [&](put& p) { p.text(lat.branch.empty() ? std::string() : lat.branch[0].name, 40); });

  for (int ib = 1; ib <= nb; ++ib) {
    const branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
    write1(w, [&](put& p) { io_lat_param(p, *b.param); });
    write1(w, [&](put& p) { io_branch_head(p, b, *b.n_ele_track, *b.n_ele_max); });
    write_branch_eles(ib);
    write_this_wall3d(b.wall3d.get(), static_cast<bool>(b.wall3d), w);
  }

  for (int c = 1; c <= lat.n_control_max && c <= lat.control.size(); ++c) {
    const control_struct& ctl = lat.control(c);
    const int ns = ctl.stack.allocated ? ctl.stack.size() : 0;
    const int ny = ctl.y_knot.allocated ? ctl.y_knot.size() : 0;
    write1(w, [&](put& p) { io_control_head(p, ctl, ns, ny); });
    for (int i = 1; i <= ns; ++i) write1(w, [&](put& p) { io_atom(p, ctl.stack(i)); });
    if (ny != 0) write1(w, [&](put& p) {
        for (double v : ctl.y_knot.v) p.r64(v);
      });
  }
  for (int i = 1; i <= lat.n_ic_max; ++i) {
    const int ic = i <= lat.ic.size() ? lat.ic(i) : 0;
    write1(w, [&](put& p) { io_ic(p, ic); });
  }
  write1(w, [&](put& p) { io_coord(p, lat.beam_start); });
  vok_params_struct vp;
  get_vok_params(vp);
  write1(w, [&](put& p) {
    p.log(vp.exact_model);
    p.log(vp.exact_misalign);
    p.r64(vp.phase0);
  });
  write1(w, [&](put& p) { p.log(extra != nullptr); });
  if (extra != nullptr) {
    write1(w, [&](put& p) { io_parse_settings(p, *extra); });
    write1(w, [&](put& p) { io_kesp_com(p, kesp_com); });
  }
  const std::uint64_t sum = w.sum.value();
  write1(w, [&](put& p) { p.u64(sum); });
  // A file not written whole is dropped; the one under the name stays.
  if (record_io::close_unit(w.unit, w.ok) != 0 || !w.ok) {
    out_io(s_warn, r_write,
           {"NOTE: CANNOT WRITE THE DIGESTED FILE:", "    " + std::string(rtrim(digested_name)),
            "    " + (w.cut ? std::string("a text of the lattice is longer than its field in the file")
                            : record_io::last_error()),
            "     [This does not affect program operation]"});
    return;
  }
  err_flag = false;
}

}  // namespace kesp
