// The name = value flat file of one layout: header, initial chart, one block
// of groups per fibre, end record.

#include <span>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_faces.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/flat_files/madx_keywords_namelist_kinds.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::madx_keywords {

namespace ln = lines;
namespace pc = precision_constants;
using record_io::item;

namespace {

constexpr std::string_view start_banner = " $$$$$$$$$$$$$$$$$ START OF LAYOUT $$$$$$$$$$$$$$$$$";
constexpr std::string_view chart_banner = " $$$$$$$$$$$$$$$$$ INITIAL CHART $$$$$$$$$$$$$$$$$";
constexpr std::string_view chart_end = " $$$$$$$$$$$$$$$$$ END OF INITIAL CHART $$$$$$$$$$$$$$$$$";
constexpr std::string_view fibre_end = " $$$$$$$$$$$$$$$$$ END OF FIBRE $$$$$$$$$$$$$$$$$";

void say(std::initializer_list<item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What was put on a magnet from outside (madx_keywords_faces.hpp), the
// group FACENAME after the fibre's other groups, written only when there is
// some: its values are as many as N says.
struct put_on_record {
  std::string kind;
  bool spin_mirrored = false;
  int n = 0;
  std::vector<double> v;
  long line = 0;  // of the group's name, for a refusal of the faces
};
constexpr std::size_t put_on_capacity = 4096;
constexpr std::string_view put_on_name = "FACENAME";

record_io::name_group put_on_group(put_on_record& r) {
  record_io::name_group g{std::string(put_on_name), {}};
  g.items.push_back(record_io::group_scalar("KIND", &r.kind, 40));
  g.items.push_back(record_io::group_scalar("SPIN_MIRRORED", &r.spin_mirrored));
  g.items.push_back(record_io::group_scalar("N", &r.n));
  if (!r.v.empty()) g.items.push_back(record_io::group_array("V", std::span<double>(r.v)));
  return g;
}

void print_put_on(const element& el, int mf) {
  if (!el.spin_mirrored && !el.face) return;
  const face_hook_record f = face_record_of(el);
  put_on_record r{f.kind, el.spin_mirrored, static_cast<int>(f.values.size()), f.values, 0};
  write_group(mf, put_on_group(r));
}

// The fibre's last line, the end line, read after the FACENAME group when
// that stands first; the group's values, or none.
put_on_record read_put_on(int mf) {
  put_on_record r;
  const std::string held = ln::line(mf);
  if (ln::compressed(held) != "&" + std::string(put_on_name)) return r;
  const long at = record_io::record_number(mf);
  r.v.assign(put_on_capacity, 0.0);
  bool first = true;
  const record_io::record_source next = [&](std::string& rec) {
    if (first) {
      first = false;
      rec = held;
      return true;
    }
    return record_io::read_record(mf, rec) == 0;
  };
  const record_io::name_group_status st =
      record_io::read_name_group(next, put_on_group(r), record_io::unit_path(mf), at);
  if (st.iostat != 0 || !st.cuts.empty()) {
    std::string why = st.iostat != 0 ? (st.reason.empty() ? st.message : st.reason) : st.cuts.front().reason;
    if (!st.item.empty()) why = st.item + ": " + why;
    vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(st.record) + ": group " +
             std::string(put_on_name) + ": " + why);
  }
  if (r.n < 0 || static_cast<std::size_t>(r.n) > put_on_capacity)
    vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(at) + ": group " + std::string(put_on_name) +
             ": N = " + std::to_string(r.n) + " out of 0.." + std::to_string(put_on_capacity));
  r.v.resize(static_cast<std::size_t>(r.n));
  ln::line(mf);
  r.line = at;
  return r;
}

void row(int mf, const point3& v) { ln::list(mf, {v[0], v[1], v[2]}); }
void read_row(int mf, point3& v) { ln::values(mf, {&v[0], &v[1], &v[2]}); }

// Refused before the file is opened so that nothing is half written.
void check_fits(layout& r, std::string_view filename) {
  fibre* p = r.start;
  for (int i = 1; i <= r.n.value_or(0) && p != nullptr; ++i, p = p->next) {
    if (!p->mag) continue;
    const std::string why = flat_file_refusal(*p->mag);
    if (!why.empty()) vok_stop(std::string(filename) + ": " + why + "; nothing written");
  }
}

}  // namespace

std::string flat_file_refusal(const element& el) {
  const int nmul = el.p ? el.p->nmul : 0;
  if (nmul > 22)
    return "element " + el.name + " has " + std::to_string(nmul) +
           " multipole orders, more than the 22 the file holds";
  for (const auto* t : {&el.forward, &el.backward}) {
    const std::string& name = t == &el.forward ? el.filef : el.fileb;
    if (t->allocated && !t->v.empty() && !tree_map_name_is_local(name))
      return "element " + el.name + ": tree-map file \"" + name + "\" is not a plain name in the working directory";
  }
  const std::string over = kind_group_overflow(el);
  if (!over.empty()) return "element " + over;
  return face_hook_refusal(el);
}

bool kind_without_group(int kind) {
  return (kind >= 30 && kind <= 32) || (kind >= 36 && kind <= 39) || (kind >= 41 && kind <= 45) ||
         (kind >= 47 && kind <= 49) || kind == 56;
}

// --- initial chart ------------------------------------------------------------------

void print_initial_chart(const fibre* p, int mf) {
  point3 a{0, 0, 0}, b{0, 0, 0};
  basis3 ent = global_frame, exi = global_frame;
  if (p != nullptr && p->chart != nullptr && p->chart->f) {
    const magnet_frame& f = *p->chart->f;
    if (f.a) a = *f.a;
    if (f.ent) ent = *f.ent;
    if (f.b) b = *f.b;
    if (f.exi) exi = *f.exi;
  }
  ln::list(mf, {chart_banner});
  row(mf, a);
  for (const point3& v : ent) row(mf, v);
  row(mf, b);
  for (const point3& v : exi) row(mf, v);
  ln::list(mf, {chart_end});
}

void read_initial_chart(int mf) {
  initial_chart_record& c = transfer.initial;
  read_row(mf, c.a);
  for (point3& v : c.ent) read_row(mf, v);
  read_row(mf, c.b);
  for (point3& v : c.exi) read_row(mf, v);
}

// --- writer ---------------------------------------------------------------------------

void print_new_flat(layout& r, std::string_view filename, std::optional<bool> last,
                    std::optional<std::string_view> position) {
  const bool append = ln::compressed(position.value_or("REWIND")) == "APPEND";
  check_fits(r, filename);
  const int mf = open_flat_unit(filename, append ? flat_open::append : flat_open::write);
  std::string title = r.name.value_or(std::string());
  title.resize(120, ' ');
  ln::text(mf, title);
  ln::list(mf, {pc::highest_fringe, std::string_view(" highest fringe ")});
  ln::list(mf, {pc::lmax, std::string_view(" Maximum Length for Orbit ")});
  ln::list(mf, {s_def_element::always_exactmis, s_tracking::always_exact_patching,
                std::string_view("ALWAYS_EXACTMIS,ALWAYS_EXACT_PATCHING ")});
  ln::list(mf, {pc::sector_nmul, pc::sector_nmul_max, std::string_view(" SECTOR_NMUL,SECTOR_NMUL_MAX ")});
  ln::list(mf, {start_banner});
  const int n = r.start != nullptr ? r.n.value_or(0) : 0;
  print_initial_chart(n > 0 ? r.start : nullptr, mf);
  fibre* p = r.start;
  for (int i = 1; i <= n && p != nullptr; ++i, p = p->next) {
    element& el = *p->mag;
    el_el0(el, true, mf);
    fib_fib0(*p, true, mf);
    mc_mc0(*el.p, true, mf);
    if (kind_without_group(el.kind))
      ap_aplist(el, true, mf);
    else
      print_elementlist(el, true, mf);
    const patch* pa = p->patch;
    if (pa != nullptr && (pa->patch.value_or(0) != 0 || pa->time.value_or(0) != 0 || pa->energy.value_or(0) != 0))
      patch_patch0(*p->patch, true, mf);
    if (el.mis) chart_chart0(*p->chart, true, mf);
    print_put_on(el, mf);
    ln::list(mf, {fibre_end});
  }
  ln::list(mf, {std::string_view("&ELENAME")});
  ln::list(mf, {std::string_view(last.value_or(true) ? "ELE0%NAME_VORNAME='alldone','alldone',"
                                                     : "ELE0%NAME_VORNAME='endhere','endhere',")});
  ln::list(mf, {std::string_view("/")});
  record_io::close_unit(mf);
}

// --- reader ------------------------------------------------------------------------------


bool read_lattice(layout& r, std::string_view filename, std::optional<int> unit, std::optional<bool> survey) {
  const int mf = unit ? *unit : open_flat_unit(trimmed(std::string(filename)), flat_open::read);
  // its fibres carry their particle; the caller keeps its own
  const caller_state_kept kept(true);
  r.name = trimmed(ln::line_as_text(mf, 120));
  ln::values(mf, {&pc::highest_fringe});
  ln::values(mf, {&pc::lmax});
  ln::values(mf, {&s_def_element::always_exactmis, &s_tracking::always_exact_patching});
  {
    int se1 = 0, se2 = 0;
    ln::values(mf, {&se1, &se2});
    ln::sector_sizes_fit(mf, se1, se2);
    pc::input_sector(se1, se2);
  }
  s_status::make_states_0(false);
  mad_like::set_mad(2.0);
  ln::line(mf);
  ln::line(mf);
  read_initial_chart(mf);
  ln::line(mf);
  int count = 0;
  bool ended = false;
  for (;;) {
    zero_ele0();
    if (!read_group(mf, ele0_group())) break;
    const std::string first = transfer.ele0.name_vorname[1];
    if (first == "endhere" || first == "alldone") {
      std::string shown = first;
      shown.resize(24, ' ');
      say({std::string_view(shown)});
      ended = true;
      break;
    }
    if (transfer.ele0.slow_ac < -32768 || transfer.ele0.slow_ac > 32767)
      ln::fail(mf, "ELE0%SLOW_AC = " + std::to_string(transfer.ele0.slow_ac) + " does not fit 16 bits");
    zero_fib0();
    if (!read_group(mf, fib0_group())) break;
    zero_magl0();
    if (!read_group(mf, magl0_group())) break;
    const int kind = transfer.ele0.kind;
    const int nmul_read = transfer.magl0.method_nst_nmul_permfringe_highest[3];
    if (nmul_read > 22 || nmul_read < 0)
      ln::fail(mf, "MAGL0%METHOD_NST_NMUL_PERMFRINGE_HIGHEST(3) = " + std::to_string(nmul_read) +
                       ": the file holds 0 to 22 multipole orders");
    if (kind_without_group(kind))
      r_ap_aplist(mf);
    else
      read_elementlist(kind, mf);
    const bool mis = transfer.ele0.recut_even_electric_mis[4];
    if (transfer.fib0.patch != 0) {
      zero_patch0();
      if (!read_group(mf, patch0_group())) break;
      for (const int v : {transfer.patch0.energy, transfer.patch0.time, transfer.patch0.geometry})
        if (v < -32768 || v > 32767) ln::fail(mf, "a patch flag of " + std::to_string(v) + " does not fit 16 bits");
    }
    if (mis) {
      zero_chart0();
      if (!read_group(mf, chart0_group())) break;
    }
    const put_on_record put_on = read_put_on(mf);
    s_fibre_bundle::append_empty_fibre(r);
    fibre& f = *r.end;
    mad_like::nullify_for_madx(f);
    fib_fib0(f, false);
    int& nmul = transfer.magl0.method_nst_nmul_permfringe_highest[3];
    if (kind == 40 && nmul > pc::sector_nmul_max) nmul = pc::sector_nmul_max;
    s_def_element::zero_el(*f.mag, nmul);
    mc_mc0(*f.mag->p, false);
    el_el0(*f.mag, false);
    if (kind == 56) {
      s_def_element::setfamilyr(*f.mag, transfer.t_e);
      f.mag->p->method = 4;
      transfer.t_e.clear();
      transfer.t_ax.clear();
      transfer.t_ay.clear();
    } else {
      s_def_element::setfamilyr(*f.mag);
    }
    if (kind_without_group(kind))
      ap_aplist(*f.mag, false);
    else
      print_elementlist(*f.mag, false, std::nullopt);
    f.mag->spin_mirrored = put_on.spin_mirrored;
    if (!put_on.kind.empty()) {
      const std::string why = put_read_faces(*f.mag, {put_on.kind, put_on.v});
      if (!why.empty()) vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(put_on.line) + ": " + why);
    }
    s_def_element::zero_elp(*f.magp, 0);
    s_def_element::cop_el_elp(*f.mag, *f.magp);
    f.mag->parent_fibre = &f;
    f.magp->parent_fibre = &f;
    s_frame::zero_chart(*f.chart, 0);
    s_frame::zero_patch(*f.patch, 0);
    if (transfer.fib0.patch != 0) patch_patch0(*f.patch, false);
    if (mis) chart_chart0(*f.chart, false);
    ++count;
  }
  if (!ended) {
    const std::string where = record_io::unit_path(mf) + ", line " + std::to_string(record_io::record_number(mf) + 1);
    sim_utils::out_io(sim_utils::s_error, "read_lattice", where + ": file ends before its end record");
  }
  say({std::string_view("Read "), count});
  if (count > 0) {
    magnet_frame& f = *r.start->chart->f;
    const initial_chart_record& c = transfer.initial;
    f.a = c.a;
    f.ent = c.ent;
    f.b = c.b;
    f.exi = c.exi;
    r.closed = true;
    s_fibre_bundle::ring_l(r, true);
    if (survey.value_or(true)) s_family::survey_exist_planar_l_new(r);
  }
  if (!unit) record_io::close_unit(mf);
  return ended;
}

bool read_lattice_append(mad_universe& u, std::string_view filename, std::optional<bool> survey) {
  s_fibre_bundle::append_empty_layout(u);
  s_fibre_bundle::set_up(*u.end);
  const int mf = open_flat_unit(trimmed(std::string(filename)), flat_open::read);
  transfer.ele0.name_vorname[1].clear();
  transfer.ele0.name_vorname[2].clear();
  const bool ended = read_lattice(*u.end, filename, mf, survey);
  record_io::close_unit(mf);
  return ended;
}

}  // namespace vok::madx_keywords
