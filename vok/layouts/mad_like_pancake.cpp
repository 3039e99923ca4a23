// The sliced-field magnet from its slices.

#include "vok/layouts/mad_like_pancake.hpp"

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/mad_like_detail.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa_text.hpp"

namespace vok::mad_like {

namespace {

constexpr std::size_t work_series = 8;

[[noreturn]] void bad_file(int unit, std::string_view what) {
  vok_stop(" pancake field file " + record_io::unit_path(unit) + " line " +
           std::to_string(record_io::record_number(unit)) + ": " + std::string(what));
}

void read_items(int unit, std::span<const record_io::read_target> targets, std::string_view what) {
  const record_io::read_status st = record_io::list_read_unit(unit, targets);
  if (st.iostat != 0 || st.n_read != static_cast<int>(targets.size())) {
    bad_file(unit, st.iostat < 0 ? std::string("end of file before ") + std::string(what)
                                 : std::string(what) + " expected" + (st.message.empty() ? "" : "; " + st.message));
  }
}

void check_slices() {
  if (nstc < 3 || nstc % 2 == 0) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({"NUMBER OF SLICES IN 'pancake'  MUST BE ODD AND >= 3", nstc}));
    vok_stop("", 101);
  }
}

// The eight series of one slice from its field over brho.
void build_slice(std::array<tpsa::taylor, work_series>& w, const tpsa::taylor& it, tree_element& out) {
  using tpsa::equal;
  for (int c = 0; c < 3; ++c) equal(w[c], w[c] * (1.0 / brho));
  equal(w[3], -tpsa::getintegrate(w[2], 2));
  // The longitudinal derivative of the fourth series along the magnet is 0:
  // the slices carry no such series.
  equal(w[4], -(it * w[1]));
  equal(w[5], it * w[0]);
  equal(w[6], tpsa::getdiff(w[3], 1));
  equal(w[7], tpsa::getdiff(w[3], 2));
  tree_element_module::set_tree_g(out, w);
}

}  // namespace

void allocate_for_pancake(pancake_field& field) {
  field.assign(static_cast<std::size_t>(std::max(nstc, 0)), {});
  for (auto& slice : field)
    for (tpsa::taylor& t : slice) tpsa::allocda(t);
}

void kill_for_pancake(pancake_field& field) {
  for (auto& slice : field)
    for (tpsa::taylor& t : slice)
      if (t.i != 0) tpsa::killda(t);
  field.clear();
}

el_desc pancake_tilt(std::string_view name, std::optional<std::string_view> file, const tilt_angles* t,
                     const pancake_field* field) {
  el_desc d;
  el_0(d, 0);
  int unit = 0;
  int order = 0;
  if (file) {
    if (file->size() > 24) {
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"warning: pancake name too long for length storage ", 24}));
    }
    filec = std::string(file->substr(0, 24));
    file_handler::kanalnummer(unit, *file, true);
    const record_io::read_target r1[] = {&ld, &hd};
    read_items(unit, r1, "the design length and curvature");
    const record_io::read_target r2[] = {&nstc, &order};
    read_items(unit, r2, "the slice count and the order");
    const record_io::read_target r3[] = {&lc, &hc};
    read_items(unit, r3, "the field length and curvature");
    const record_io::read_target r4[] = {&dc, &vc, &xc};
    read_items(unit, r4, "dc, vc and xc");
    const record_io::read_target r5[] = {&angc};
    read_items(unit, r5, "angc");
  }
  check_slices();
  if (field && static_cast<int>(field->size()) < nstc) {
    vok_stop(record_io::list_directed_line({" pancake field array holds fewer slices than", nstc}));
  }
  if (!field && file) polymorphic_complextaylor::init_map_cp(order + 1, 1, 0);

  if (file || field) {
    delete t_em;
    t_em = new std::vector<tree_element>(static_cast<std::size_t>(nstc));
    std::array<tpsa::taylor, work_series> w{};
    tpsa::taylor it;
    tpsa::allocdas(w);
    tpsa::allocda(it);
    tpsa::equal(it, 1.0 + hc * tpsa::dputint0(1.0, 1));
    for (int k = 1; k <= nstc; ++k) {
      if (file) {
        int slice = 0;
        const record_io::read_target r[] = {&slice};
        read_items(unit, r, "the slice number");
        for (int c = 0; c < 3; ++c) {
          if (!tpsa::rea(w[static_cast<std::size_t>(c)], unit, "pancake_tilt"))
            bad_file(unit, "the field series of slice " + std::to_string(k));
        }
      } else {
        for (int c = 0; c < 3; ++c)
          tpsa::equal(w[static_cast<std::size_t>(c)], (*field)[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(c)]);
      }
      build_slice(w, it, (*t_em)[static_cast<std::size_t>(k - 1)]);
    }
    tpsa::killdas(w);
    tpsa::killda(it);
    if (file) record_io::close_unit(unit);
  }

  d.l = lc;
  d.ld = ld;
  d.b0 = hd;
  // A straight design (hd 0) has its length as chord whatever the frame.
  d.lc = (hc == 0 || hd == 0) ? ld : 2 * std::sin(ld * hd / 2) / hd;
  detail::set_name(d, name);
  d.kind = 56;
  d.nst = (nstc - 1) / 2;
  detail::explicit_tilt(d, t);
  return d;
}

}  // namespace vok::mad_like
