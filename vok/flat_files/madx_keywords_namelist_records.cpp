// Element, fibre, magnet-chart, chart, patch and aperture records of the
// name = value flat file, each driven by its one field table.

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace vok::madx_keywords {

namespace ln = lines;
using record_io::group_field;
using record_io::group_field_array;
using record_io::group_record;
using record_io::name_group;

namespace {

name_group one(std::string group, record_io::name_group_item item) { return {std::move(group), {std::move(item)}}; }

void reset_item(const record_io::name_group_item& it) {
  const int lo = it.is_array ? it.lbound : 0;
  const int hi = it.is_array ? it.ubound : 0;
  for (int i = lo; i <= hi; ++i) {
    for (const auto& m : it.members) {
      if (m.nested) {
        reset_item(m.nested(i));
        continue;
      }
      std::visit(
          [](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            *p = T{};
          },
          m.at(i));
    }
  }
}

[[noreturn]] void refuse_read(int mf, const std::string& what) { ln::fail(mf, what); }

// The 16-bit members travel as int.
void check_short(int mf, int v, const char* member) {
  if (v < -32768 || v > 32767) refuse_read(mf, std::string(member) + " = " + std::to_string(v) + " does not fit 16 bits");
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The fixed width of a text member: longer texts are cut.
std::string cut(std::string_view s, std::size_t n) { return trimmed(std::string(s.substr(0, std::min(n, s.size())))); }

void set_twin(sim_utils::bounded_array<double>& a, int n, double v) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(n), v);
  a.allocated = true;
}

double at_or_zero(const sim_utils::bounded_array<double>& a, int i) {
  return a.allocated && i >= a.lb && i < a.lb + a.size() ? a(i) : 0.0;
}

point3 p3(const std::array<double, 4>& a) { return {a[1], a[2], a[3]}; }
void from3(std::array<double, 4>& a, const std::optional<point3>& v) {
  const point3 x = v ? *v : point3{0.0, 0.0, 0.0};
  a[1] = x[0];
  a[2] = x[1];
  a[3] = x[2];
}

bool has_maps(const sim_utils::bounded_array<tree_element_module::tree_element>& t) {
  return t.allocated && !t.v.empty();
}

void write_tree_maps(const sim_utils::bounded_array<tree_element_module::tree_element>& t, const std::string& name,
                     const element& el) {
  if (!tree_map_name_is_local(name))
    vok_stop("element " + el.name + ": tree-map file \"" + name + "\" is not a plain name in the working directory");
  const int mf = open_flat_unit(name, flat_open::write);
  s_status::print_tree_elements(t.v, mf);
  record_io::close_unit(mf);
}

void read_tree_maps(sim_utils::bounded_array<tree_element_module::tree_element>& t, const std::string& name) {
  const int mf = open_flat_unit(name, flat_open::read);
  if (!has_maps(t)) {
    t.lb = 1;
    t.v.clear();
    t.v.resize(3);
    t.allocated = true;
  }
  long long entries = 0;  // of the maps so far: one line each, all in this file
  for (int k = 1; k <= 3; ++k) {
    int n = 0, np = 0, no = 0;
    ln::values(mf, {&n, &np, &no});
    if (n < 1 || np < 1 || np > tree_element_module::tree_max_series)
      ln::fail(mf, "tree-map sizes " + std::to_string(n) + ", " + std::to_string(np) + " out of range");
    entries += n;
    ln::count_fits(mf, entries, "tree-map entry count");
    if (n % np != 0)
      ln::fail(mf, "tree-map entry count " + std::to_string(n) + " not a multiple of its " + std::to_string(np) +
                       " series");
    tree_element_module::tree_element& m = t(k);
    m = tree_element_module::tree_element{};
    tree_element_module::alloc_tree(m, n, np);
    m.entry_count = n;
    m.series_count = np;
    m.order = no;
    s_status::read_tree_element(m, mf);
  }
  record_io::close_unit(mf);
}

}  // namespace

int open_flat_unit(std::string_view name, flat_open how) {
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = how == flat_open::read     ? record_io::file_status::old
             : how == flat_open::append ? record_io::file_status::unknown
                                        : record_io::file_status::replace;
  o.action = how == flat_open::read ? record_io::file_action::read : record_io::file_action::write;
  if (how == flat_open::append) o.position = record_io::file_position::append;
  if (record_io::open_unit(mf, std::string(name), o) != 0)
    vok_stop(std::string(name) + (how == flat_open::read ? ": cannot be read: " : ": cannot be written: ") +
             record_io::last_error());
  return mf;
}

bool tree_map_name_is_local(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

// --- group layer ------------------------------------------------------------------

name_group ele0_group() {
  return one("ELENAME",
             group_record<ele0_record>("ELE0", transfer.ele0,
                                       {group_field("KIND", &ele0_record::kind),
                                        group_field_array("NAME_VORNAME", &ele0_record::name_vorname, 1, 24),
                                        group_field("L", &ele0_record::l), group_field("B_SOL", &ele0_record::b_sol),
                                        group_field_array("AN", &ele0_record::an),
                                        group_field_array("BN", &ele0_record::bn),
                                        group_field_array("VOLT_FREQ_PHAS", &ele0_record::volt_freq_phas),
                                        group_field("THIN", &ele0_record::thin),
                                        group_field_array("FINT_HGAP_H1_H2_VA_VS", &ele0_record::fint_hgap_h1_h2_va_vs),
                                        group_field_array("RECUT_EVEN_ELECTRIC_MIS",
                                                          &ele0_record::recut_even_electric_mis),
                                        group_field("SLOW_AC", &ele0_record::slow_ac),
                                        group_field_array("USEBF_DO1BF", &ele0_record::usebf_do1bf),
                                        group_field_array("SKIPVOKBF", &ele0_record::skipvokbf),
                                        group_field("FILEF", &ele0_record::filef, 120),
                                        group_field("FILEB", &ele0_record::fileb, 120)}));
}

name_group fib0_group() {
  return one("FIBRENAME",
             group_record<fib0_record>("FIB0", transfer.fib0,
                                       {group_field_array("GAMMA0I_GAMBET_MASS_AG",
                                                          &fib0_record::gamma0i_gambet_mass_ag),
                                        group_field("CHARGE", &fib0_record::charge),
                                        group_field("DIR", &fib0_record::dir),
                                        group_field("PATCH", &fib0_record::patch)}));
}

name_group magl0_group() {
  return one("MAGLNAME",
             group_record<magl0_record>(
                 "MAGL0", transfer.magl0,
                 {group_field_array("LC_LD_B0_P0", &magl0_record::lc_ld_b0_p0),
                  group_field_array("TILTD_EDGE", &magl0_record::tiltd_edge),
                  group_field_array("KIN_KEX_BENDFRINGE_EXACT", &magl0_record::kin_kex_bendfringe_exact),
                  group_field_array("METHOD_NST_NMUL_PERMFRINGE_HIGHEST",
                                    &magl0_record::method_nst_nmul_permfringe_highest),
                  group_field_array("KILL_SPIN", &magl0_record::kill_spin),
                  group_field("NO_DIPOLE_MULTIPOLE_FRINGE", &magl0_record::no_dipole_multipole_fringe)}));
}

name_group chart0_group() {
  return one("CHARTNAME", group_record<chart0_record>("CHART0", transfer.chart0,
                                                       {group_field_array("D_IN", &chart0_record::d_in),
                                                        group_field_array("D_OUT", &chart0_record::d_out),
                                                        group_field_array("ANG_IN", &chart0_record::ang_in),
                                                        group_field_array("ANG_OUT", &chart0_record::ang_out)}));
}

name_group patch0_group() {
  return one("PATCHNAME",
             group_record<patch0_record>(
                 "PATCH0", transfer.patch0,
                 {group_field("A_X1", &patch0_record::a_x1), group_field("A_X2", &patch0_record::a_x2),
                  group_field("B_X1", &patch0_record::b_x1), group_field("B_X2", &patch0_record::b_x2),
                  group_field_array("A_D", &patch0_record::a_d), group_field_array("B_D", &patch0_record::b_d),
                  group_field_array("A_ANG", &patch0_record::a_ang),
                  group_field_array("B_ANG", &patch0_record::b_ang), group_field("A_L", &patch0_record::a_l),
                  group_field("B_L", &patch0_record::b_l), group_field("A_T", &patch0_record::a_t),
                  group_field("B_T", &patch0_record::b_t), group_field("ENERGY", &patch0_record::energy),
                  group_field("TIME", &patch0_record::time), group_field("GEOMETRY", &patch0_record::geometry)}));
}

name_group aplist_group() {
  return one("APERTURENAME",
             group_record<aplist_record>(
                 "APLIST", transfer.aplist,
                 {group_field("KIND", &aplist_record::kind), group_field_array("R", &aplist_record::r),
                  group_field("X", &aplist_record::x), group_field("Y", &aplist_record::y),
                  group_field("DX", &aplist_record::dx), group_field("DY", &aplist_record::dy),
                  group_field("ON", &aplist_record::on)}));
}

void reset_group(const name_group& g) {
  for (const auto& it : g.items) reset_item(it);
}

bool read_group(int mf, const name_group& g) {
  const record_io::name_group_status st = record_io::read_name_group_unit(mf, g);
  if (st.iostat == -1) return false;
  if (st.iostat != 0) {
    std::string why = st.reason.empty() ? st.message : st.reason;
    if (!st.item.empty()) why = st.item + ": " + why;
    vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(st.record) + ": group " + g.name + ": " + why);
  }
  // A file name cut to its width would name another file.
  for (const auto& c : st.cuts)
    vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(c.record) + ": group " + g.name + ": " + c.item +
             ": " + c.reason);
  return true;
}

void write_group(int mf, const name_group& g) {
  if (record_io::write_name_group_unit(mf, g) != 0)
    vok_stop(record_io::unit_path(mf) + ": group " + g.name + " not written: " + record_io::last_error());
}

void zero_ele0() {
  const int kind = transfer.ele0.kind;
  reset_group(ele0_group());
  transfer.ele0.kind = kind;
}
void zero_fib0() { reset_group(fib0_group()); }
void zero_magl0() { reset_group(magl0_group()); }
void zero_chart0() { reset_group(chart0_group()); }
void zero_patch0() { reset_group(patch0_group()); }

// --- element ---------------------------------------------------------------------------

void el_el0(element& el, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record) return;
  ele0_record& e = transfer.ele0;
  const int nmul = el.p ? el.p->nmul : 0;
  if (*to_record) {
    if (nmul > 22) vok_stop("element " + el.name + ": " + std::to_string(nmul) + " multipole orders, more than the 22 the file holds; not written");
    e.kind = el.kind;
    for (int k = 0; k < 2; ++k) {
      std::string s = ln::compressed(cut(k == 0 ? el.name : el.vorname, 24));
      if (!old_name_vorname)
        for (char& c : s)
          if (c == '$') c = '_';
      e.name_vorname[static_cast<std::size_t>(k + 1)] = s;
    }
    e.an.fill(0.0);
    e.bn.fill(0.0);
    for (int i = 1; i <= nmul; ++i) {
      e.an[static_cast<std::size_t>(i)] = at_or_zero(el.an, i);
      e.bn[static_cast<std::size_t>(i)] = at_or_zero(el.bn, i);
    }
    e.l = el.l;
    e.b_sol = el.b_sol.value_or(0.0);
    e.volt_freq_phas = {0.0, el.volt.value_or(0.0), el.freq.value_or(0.0), el.phas.value_or(0.0)};
    if (el.thin) e.thin = *el.thin;
    e.fint_hgap_h1_h2_va_vs = {0.0, at_or_zero(el.fint, 1), at_or_zero(el.fint, 2), at_or_zero(el.hgap, 1),
                               at_or_zero(el.hgap, 2), el.h1, el.h2, el.va, el.vs};
    e.recut_even_electric_mis = {false, el.recut, el.even, el.electric, el.mis};
    e.slow_ac = el.slow_ac;
    e.usebf_do1bf = {false, el.useb, el.usef, el.do1b, el.do1f};
    e.skipvokbf = {0, el.skipvokb ? 1 : 0, el.skipvokf ? 1 : 0};
    e.filef = cut(el.filef, 120);
    e.fileb = cut(el.fileb, 120);
    if (mf) {
      if (has_maps(el.forward)) write_tree_maps(el.forward, e.filef, el);
      if (has_maps(el.backward)) write_tree_maps(el.backward, e.fileb, el);
      write_group(*mf, ele0_group());
    }
    return;
  }
  if (mf) {
    if (!read_group(*mf, ele0_group())) ln::fail(*mf, "file ends before group ELENAME");
    check_short(*mf, e.slow_ac, "ELE0%SLOW_AC");
  }
  el.kind = e.kind;
  el.name = ln::compressed(e.name_vorname[1]).substr(0, 24);
  el.vorname = ln::compressed(e.name_vorname[2]).substr(0, 24);
  if (nmul > 0) {
    set_twin(el.an, std::max(nmul, el.an.allocated ? el.an.size() : 0), 0.0);
    set_twin(el.bn, std::max(nmul, el.bn.allocated ? el.bn.size() : 0), 0.0);
    for (int i = 1; i <= std::min(nmul, 22); ++i) {
      el.an(i) = e.an[static_cast<std::size_t>(i)];
      el.bn(i) = e.bn[static_cast<std::size_t>(i)];
    }
  }
  const auto& f = e.fint_hgap_h1_h2_va_vs;
  set_twin(el.fint, 2, 0.0);
  set_twin(el.hgap, 2, 0.0);
  el.fint(1) = f[1];
  el.fint(2) = f[2];
  el.hgap(1) = f[3];
  el.hgap(2) = f[4];
  el.h1 = f[5];
  el.h2 = f[6];
  el.va = f[7];
  el.vs = f[8];
  const auto& v = e.volt_freq_phas;
  if (el.kind == 34 || el.kind == 51) {
    if (!el.volt) {
      el.volt = 0.0;
      el.freq = 0.0;
      el.phas = 0.0;
      el.delta_e = 0.0;
      el.thin = false;
      el.lag = 0.0;
    }
    el.volt = v[1];
    el.freq = v[2];
    el.phas = v[3];
    el.thin = e.thin;
    el.delta_e = 0.0;
  } else if (el.kind == 45) {
    el.volt = v[1];
    el.phas = v[3];
  } else if (el.kind == 52) {
    el.freq = v[2];
    el.phas = v[3];
  }
  el.slow_ac = static_cast<short>(e.slow_ac);
  el.recut = e.recut_even_electric_mis[1];
  el.even = e.recut_even_electric_mis[2];
  el.electric = e.recut_even_electric_mis[3];
  el.mis = e.recut_even_electric_mis[4];
  s_def_kind::solve_electric = el.electric;
  el.l = e.l;
  el.useb = e.usebf_do1bf[1];
  el.usef = e.usebf_do1bf[2];
  el.do1b = e.usebf_do1bf[3];
  el.do1f = e.usebf_do1bf[4];
  el.skipvokb = e.skipvokbf[1] != 0;
  el.skipvokf = e.skipvokbf[2] != 0;
  el.fileb = trimmed(e.fileb);
  el.filef = trimmed(e.filef);
  if (readingmaps) {
    if (!el.filef.empty()) read_tree_maps(el.forward, el.filef);
    if (!el.fileb.empty()) read_tree_maps(el.backward, el.fileb);
  }
  if (el.kind == 33 || el.kind == 35) el.b_sol = e.b_sol;
}

void specify_element_type(const fibre& p, int mf) {
  if (p.mag == nullptr) return;
  const element& el = *p.mag;
  const std::pair<bool, std::string_view> labels[] = {
      {bool(el.d0), "TYPE(DRIFT1), POINTER :: D0"},
      {bool(el.k2), "TYPE(DKD2), POINTER :: K2 "},
      {bool(el.k3), "TYPE(KICKT3), POINTER :: K3"},
      {bool(el.c4), "TYPE(CAV4), POINTER :: C4 "},
      {bool(el.s5), "TYPE(SOL5), POINTER :: S5 "},
      {bool(el.t6), "TYPE(KTK), POINTER :: T6 "},
      {bool(el.t7), "TYPE(TKTF), POINTER :: T7 "},
      {bool(el.s8), "TYPE(NSMI), POINTER :: S8"},
      {bool(el.s9), "TYPE(SSMI), POINTER :: S9"},
      {bool(el.mr10), "TYPE(MORLAN), POINTER :: ML10 "},
      {bool(el.mon14), "TYPE(MON), POINTER :: MON14"},
      {bool(el.sep15), "TYPE(ESEPTUM), POINTER :: SEP15"},
      {bool(el.k16), "TYPE(STREX), POINTER :: K16 "},
      {bool(el.enge17), "TYPE(ENGE), POINTER :: ENGE17"},
      {bool(el.rcol18), "TYPE(RCOL), POINTER :: RCOL18"},
      {bool(el.ecol19), "TYPE(ECOL), POINTER :: ECOL19"},
      {bool(el.cav21), "TYPE(CAV_TRAV), POINTER :: CAV21"},
      {bool(el.wi), "TYPE(NEBRO), POINTER :: WI"},
      {bool(el.pa), "TYPE(PANCAKE), POINTER :: PA"},
      {bool(el.he22), "TYPE(HELICAL_DIPOLE), POINTER :: HE22"},
      {bool(el.sdr), "TYPE(SUPERDRIFT), POINTER :: SDR"}};
  for (const auto& [has, label] : labels)
    if (has) {
      ln::list(mf, {el.kind, label});
      return;
    }
}

// --- fibre -------------------------------------------------------------------------------

void fib_fib0(fibre& f, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record) return;
  fib0_record& r = transfer.fib0;
  if (*to_record) {
    auto d = [](const double* p) { return p != nullptr ? *p : 0.0; };
    r.gamma0i_gambet_mass_ag = {0.0, d(f.gamma0i), d(f.gambet), d(f.mass), d(f.ag)};
    r.charge = d(f.charge);
    r.dir = f.dir != nullptr ? *f.dir : 1;
    const patch* p = f.patch;
    r.patch = p == nullptr ? 0 : p->patch.value_or(0) + 7 * p->energy.value_or(0) + 49 * p->time.value_or(0);
    if (mf) write_group(*mf, fib0_group());
    return;
  }
  if (mf && !read_group(*mf, fib0_group())) ln::fail(*mf, "file ends before group FIBRENAME");
  const auto& g = r.gamma0i_gambet_mass_ag;
  if (f.gamma0i) *f.gamma0i = g[1];
  if (f.gambet) *f.gambet = g[2];
  if (f.mass) *f.mass = g[3];
  if (f.ag) *f.ag = g[4];
  if (f.dir) *f.dir = r.dir;
  if (f.charge) *f.charge = r.charge;
  if (f.beta0) *f.beta0 = std::sqrt(1.0 - g[1] * g[1]);
}

// --- magnet chart ----------------------------------------------------------------------

void mc_mc0(magnet_chart& p, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record) return;
  magl0_record& r = transfer.magl0;
  if (*to_record) {
    r.lc_ld_b0_p0 = {0.0, p.lc, p.ld, p.b0, p.p0c};
    r.tiltd_edge = {0.0, p.tiltd, at_or_zero(p.edge, 1), at_or_zero(p.edge, 2)};
    r.kin_kex_bendfringe_exact = {false, p.kin, p.kex, p.bendfringe, p.exact};
    r.method_nst_nmul_permfringe_highest = {0, p.method, p.nst, p.nmul, p.permfringe, p.highest};
    r.kill_spin = {false, p.kill_ent_spin, p.kill_exi_spin};
    r.no_dipole_multipole_fringe = !p.dipole_multipole_fringe;
    if (mf) write_group(*mf, magl0_group());
    return;
  }
  if (mf && !read_group(*mf, magl0_group())) ln::fail(*mf, "file ends before group MAGLNAME");
  p.lc = r.lc_ld_b0_p0[1];
  p.ld = r.lc_ld_b0_p0[2];
  p.b0 = r.lc_ld_b0_p0[3];
  p.p0c = r.lc_ld_b0_p0[4];
  p.tiltd = r.tiltd_edge[1];
  set_twin(p.edge, 2, 0.0);
  p.edge(1) = r.tiltd_edge[2];
  p.edge(2) = r.tiltd_edge[3];
  p.kin = r.kin_kex_bendfringe_exact[1];
  p.kex = r.kin_kex_bendfringe_exact[2];
  p.bendfringe = r.kin_kex_bendfringe_exact[3];
  p.exact = r.kin_kex_bendfringe_exact[4];
  p.method = r.method_nst_nmul_permfringe_highest[1];
  p.nst = r.method_nst_nmul_permfringe_highest[2];
  p.nmul = r.method_nst_nmul_permfringe_highest[3];
  p.permfringe = r.method_nst_nmul_permfringe_highest[4];
  p.highest = r.method_nst_nmul_permfringe_highest[5];
  p.kill_ent_spin = r.kill_spin[1];
  p.kill_exi_spin = r.kill_spin[2];
  p.dipole_multipole_fringe = !r.no_dipole_multipole_fringe;
}

// --- chart and patch ---------------------------------------------------------------------

void chart_chart0(chart& c, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record) return;
  chart0_record& r = transfer.chart0;
  if (*to_record) {
    from3(r.d_in, c.d_in);
    from3(r.d_out, c.d_out);
    from3(r.ang_in, c.ang_in);
    from3(r.ang_out, c.ang_out);
    if (mf) write_group(*mf, chart0_group());
    return;
  }
  if (mf && !read_group(*mf, chart0_group())) ln::fail(*mf, "file ends before group CHARTNAME");
  c.d_in = p3(r.d_in);
  c.d_out = p3(r.d_out);
  c.ang_in = p3(r.ang_in);
  c.ang_out = p3(r.ang_out);
}

void patch_patch0(patch& p, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record) return;
  patch0_record& r = transfer.patch0;
  if (*to_record) {
    r.a_x1 = p.a_x1.value_or(0);
    r.a_x2 = p.a_x2.value_or(0);
    r.b_x1 = p.b_x1.value_or(0);
    r.b_x2 = p.b_x2.value_or(0);
    from3(r.a_d, p.a_d);
    from3(r.b_d, p.b_d);
    from3(r.a_ang, p.a_ang);
    from3(r.b_ang, p.b_ang);
    r.a_l = p.a_l.value_or(0.0);
    r.b_l = p.b_l.value_or(0.0);
    r.a_t = p.a_t.value_or(0.0);
    r.b_t = p.b_t.value_or(0.0);
    r.energy = p.energy.value_or(0);
    r.time = p.time.value_or(0);
    r.geometry = p.patch.value_or(0);
    if (mf) write_group(*mf, patch0_group());
    return;
  }
  if (mf) {
    if (!read_group(*mf, patch0_group())) ln::fail(*mf, "file ends before group PATCHNAME");
    check_short(*mf, r.energy, "PATCH0%ENERGY");
    check_short(*mf, r.time, "PATCH0%TIME");
    check_short(*mf, r.geometry, "PATCH0%GEOMETRY");
  }
  p.a_x1 = r.a_x1;
  p.a_x2 = r.a_x2;
  p.b_x1 = r.b_x1;
  p.b_x2 = r.b_x2;
  p.a_d = p3(r.a_d);
  p.b_d = p3(r.b_d);
  p.a_ang = p3(r.a_ang);
  p.b_ang = p3(r.b_ang);
  p.a_l = r.a_l;
  p.b_l = r.b_l;
  p.a_t = r.a_t;
  p.b_t = r.b_t;
  p.energy = static_cast<short>(r.energy);
  p.time = static_cast<short>(r.time);
  p.patch = static_cast<short>(r.geometry);
}

// --- aperture ----------------------------------------------------------------------------

void ap_aplist(element& el, std::optional<bool> to_record, std::optional<int> mf) {
  if (!to_record || !el.p) return;
  aplist_record& r = transfer.aplist;
  std::unique_ptr<madx_aperture>& a = el.p->aperture;
  if (*to_record) {
    if (a) {
      r.kind = a->kind.value_or(0);
      r.r = {0.0, at_or_zero(a->r, 1), at_or_zero(a->r, 2)};
      r.x = a->x.value_or(0.0);
      r.y = a->y.value_or(0.0);
      r.dx = a->dx.value_or(0.0);
      r.dy = a->dy.value_or(0.0);
      if (mf) {
        ln::list(*mf, {std::string_view(" APERTURE ")});
        write_group(*mf, aplist_group());
      }
    } else if (mf) {
      ln::list(*mf, {std::string_view(" NO APERTURE ")});
    }
    return;
  }
  if (!r.on) return;
  if (!a) s_status::alloc_a(a);
  if (mf && !read_group(*mf, aplist_group())) ln::fail(*mf, "file ends before group APERTURENAME");
  a->kind = r.kind;
  set_twin(a->r, 2, 0.0);
  a->r(1) = r.r[1];
  a->r(2) = r.r[2];
  a->x = r.x;
  a->y = r.y;
  a->dx = r.dx;
  a->dy = r.dy;
}

void r_ap_aplist(int mf) {
  const std::string head = ln::compressed(ln::line_as_text(mf, 120));
  if (head.rfind("NO", 0) == 0) {
    transfer.aplist.on = false;
    return;
  }
  if (!read_group(mf, aplist_group())) ln::fail(mf, "file ends before group APERTURENAME");
  transfer.aplist.on = true;
}

}  // namespace vok::madx_keywords
