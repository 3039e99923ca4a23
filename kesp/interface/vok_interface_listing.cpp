// Diagnostic listings of vok fibres: kind names and the fibre listing.

#include <array>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <optional>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace kesp {

namespace {

// Suffixes of the kind codes 30..56; empty: no name.
constexpr std::array<std::string_view, 27> kind_suffix = {
    ": KIND0 [Marker, Patch]",
    ": KIND1 [Drift]",
    ": KIND2 [Drift-Kick-Drift EXACT_MODEL = F]",
    ": KIND3 [Thin Element, L == 0]",
    ": KIND4 [RFcavity]",
    ": KIND5 [Solenoid]",
    ": KIND6 [Kick-SixTrack-Kick]",
    ": KIND7 [Matrix-Kick-Matrix]",
    ": KIND8 [Normal SMI]",
    ": KIND9 [Skew SMI]",
    ": KIND10 [Sector Bend, Exact_Model]",
    ": KIND11 [Monitor]",
    ": KIND12 [HMonitor]",
    ": KIND13 [VMonitor]",
    ": KIND14 [Instrument]",
    ": KIND15 [ElSeparator]",
    ": KIND16 [True RBend, EXACT_MODEL = T]",
    ": KIND17 [SixTrack Solenoid]",
    ": KIND18 [Rcollimator]",
    ": KIND19 [Ecollimator]",
    ": KIND20 [Straight Geometry MAD RBend]",
    ": KIND21 [Traveling Wave Cavity]",
    ": KIND22",
    ": KIND23",
    "",
    ": KINDWIGGLER [Wiggler]",
    ": KINDPA",
};

// The work buffer of a listing; it grows as lines come.
struct listing {
  std::vector<std::string> li;

  void plain(std::string text) { li.push_back(std::move(text)); }
  void blank() { li.emplace_back(); }
  // Label from column 3, value from column 40.
  void value(std::string_view label, std::string_view val) {
    std::string line = "  ";
    line += label;
    if (line.size() < 39) line.resize(39, ' ');
    line += val;
    li.push_back(std::move(line));
  }
  // Label from column 3, value text from column 39: positive values start at
  // column 40, a minus sign stands at 39.
  void real(std::string_view label, std::string_view val) {
    std::string line = "  ";
    line += label;
    if (line.size() < 38) line.resize(38, ' ');
    if (val.empty() || val.front() != '-') line += ' ';
    line += val;
    li.push_back(std::move(line));
  }
  void is_associated(std::string_view label, bool flag) {
    if (flag) value(label, "Associated");
  }
};

std::string left(std::string text) {
  const std::size_t i = text.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : text.substr(i);
}

// n values each in descriptor d, left-justified as one text.
std::string reals_text(std::string_view d, const double* v, int n, double factor = 1) {
  std::string text;
  for (int i = 0; i < n; ++i) text += record_io::format_value(d, v[i] * factor);
  return left(text);
}

std::string real_of(std::string_view d, const double* v, double factor = 1) {
  return v ? reals_text(d, v, 1, factor) : "Not Associated";
}
std::string int_of(const int* v) { return v ? std::to_string(*v) : "Not Associated"; }
std::string logical_of(const bool* v) {
  if (!v) return "Not Associated";
  return *v ? "T" : "F";
}

std::string patch_name(const std::optional<short>& code) {
  if (!code) return "Not Associated.";
  switch (*code) {
    case 0: return "No patches (0)";
    case 1: return "Entrance patch (1)";
    case 2: return "Exit patch (2)";
    case 3: return "Patch both ends (3)";
    case 4: return "Internal entrance patch (4)";
    case 5: return "Internal exit patch (5)";
    default: {
      std::string text = "UNKNOWN! [";
      text += std::to_string(*code);
      text += ']';
      return text;
    }
  }
}

void write_real(listing& out, std::string_view label, const std::optional<double>& v, bool show_absent = false) {
  if (v) {
    out.real(label, real_of("es13.5", &*v));
  } else if (show_absent) {
    out.real(label, " Not Associated");
  }
}

void write_point(listing& out, std::string_view label, const std::optional<vok::point3>& v, std::string_view d,
                 bool show_absent = false) {
  if (v) {
    out.real(label, reals_text(d, v->data(), 3));
  } else if (show_absent) {
    out.real(label, " Not Associated");
  }
}

void write_basis(listing& out, std::string_view label, const std::optional<vok::basis3>& b) {
  if (!b) return;
  const std::string blanks(label.size(), ' ');
  for (int i = 0; i < 3; ++i) out.real(i == 0 ? label : blanks, reals_text("f11.7", (*b)[static_cast<std::size_t>(i)].data(), 3));
}

void chart_part(listing& out, const vok::fibre& f) {
  out.blank();
  if (!f.chart) {
    out.plain("fibre%chart (Type: chart): Not Associated.");
  } else {
    const vok::chart& c = *f.chart;
    out.plain("fibre%chart (Type: chart):");
    out.plain("  [Fibre to Magnet patch at Entrance End:]");
    write_point(out, "%d_in   [displacement]  ", c.d_in, "f11.7");
    write_point(out, "%ang_in [angle]         ", c.ang_in, "f11.7");
    out.plain("  [Magnet to Fibre patch at Exit End:]");
    write_point(out, "%d_out   [displacement]  ", c.d_out, "f11.7");
    write_point(out, "%ang_out [angle]         ", c.ang_out, "f11.7");
  }
  out.blank();
  if (!f.chart || !f.chart->f) {
    out.plain("fibre%chart (Type: chart): Not Associated");
    return;
  }
  const vok::magnet_frame& m = *f.chart->f;
  out.plain("fibre%chart%f (Type: magnet_frame):");
  out.plain("  [Global orientation of the Entrance end of the Fibre]:");
  write_point(out, "%a   [position]:   ", m.a, "f11.7");
  write_basis(out, "%ent [Orientation]:", m.ent);
  out.plain("  [Global orientation of the Center of the Fibre]:");
  write_point(out, "%o   [position]:   ", m.o, "f11.7");
  write_basis(out, "%mid [Orientation]:", m.mid);
  out.plain("  [Global orientation of the Exit end of the Fibre]:");
  write_point(out, "%b   [position]:   ", m.b, "f11.7");
  write_basis(out, "%exi [Orientation]:", m.exi);
}

void magnet_part(listing& out, const vok::fibre& f) {
  out.blank();
  if (!f.mag) {
    out.plain("fibre%mag (Type: element): Not Associated.");
    return;
  }
  const vok::element& m = *f.mag;
  out.plain("fibre%mag (Type: element):");
  std::string name = m.name;
  name.resize(24, ' ');
  out.value("%name   [Name]:     ", name);
  out.value("%kind   [Kind]:     ", kind_name(&m.kind));
  out.is_associated("%d0     [Drift]:", m.d0 != nullptr);
  out.is_associated("%k2     [Integrator]:", m.k2 != nullptr);
  out.is_associated("%k3     [Thin Kick]:", m.k3 != nullptr);
  out.is_associated("%c4     [Cavity]:", m.c4 != nullptr);
  out.is_associated("%s5     [Solenoid]:", m.s5 != nullptr);
  out.is_associated("%t6     [Integrator thick,slow]:", m.t6 != nullptr);
  out.is_associated("%t7     [Integrator thick,fast]:", m.t7 != nullptr);
  out.is_associated("%s8     [Normal SMI]:", m.s8 != nullptr);
  out.is_associated("%s9     [Skew SMI]:", m.s9 != nullptr);
  out.is_associated("%ml10   [Sector Morlan]:", m.mr10 != nullptr);
  out.is_associated("%mon14  [Monitor/Instrument]:", m.mon14 != nullptr);
  out.is_associated("%sep15  [Monitor/Instrument]:", m.sep15 != nullptr);
  out.is_associated("%k16    [Exact Straight Integrator]:", m.k16 != nullptr);
  out.is_associated("%enge17 [Solenoid Sixtrack style]:", m.enge17 != nullptr);
  out.is_associated("%rcol18 [Rcollimator]:", m.rcol18 != nullptr);
  out.is_associated("%ecol19 [Ecollimator]:", m.ecol19 != nullptr);
  out.is_associated("%cav21  [Cavity. Traveling Wave]:", m.cav21 != nullptr);
  out.is_associated("%wi     [Wiggler]:", m.wi != nullptr);
  out.is_associated("%pa     [General B]:", m.pa != nullptr);
  out.is_associated("%he22   [Helical Dipole]:", m.he22 != nullptr);

  out.real("%l [Integration Len] ", real_of("es13.5", &m.l));
  write_real(out, "%volt                ", m.volt);
  write_real(out, "%freq                ", m.freq);
  write_real(out, "%phas                ", m.phas);
  write_real(out, "%lag                 ", m.lag);
  write_real(out, "%delta_e             ", m.delta_e);
  if (m.fint.allocated && m.fint.size() >= 2) out.real("%fint                ", reals_text("es13.5", m.fint.v.data(), 2));
  if (m.hgap.allocated && m.hgap.size() >= 2) out.real("%hgap                ", reals_text("es13.5", m.hgap.v.data(), 2));
  out.real("%h1                  ", real_of("es13.5", &m.h1));
  out.real("%h2                  ", real_of("es13.5", &m.h2));
  write_real(out, "%b_sol               ", m.b_sol);
  out.real("%va [sad f1]         ", real_of("es13.5", &m.va));
  out.real("%vs [sad f2]         ", real_of("es13.5", &m.vs));

  if (!m.an.allocated) {
    out.value("%an(:), %bn(:):", "Not Associated");
  } else {
    bool any = false;
    for (int n = m.an.lbound(); n <= m.an.ubound(); ++n) {
      const double a = m.an(n);
      const double b = n <= m.bn.ubound() && n >= m.bn.lbound() ? m.bn(n) : 0.0;
      if (a == 0 && b == 0) continue;
      any = true;
      std::string line = "  %an(" + std::to_string(n);
      line += "), %bn(" + std::to_string(n);
      line += "):           ";
      if (line.size() < 37) line.resize(37, ' ');
      line += record_io::format_value("es13.5", a);
      line += record_io::format_value("es13.5", b);
      out.plain(std::move(line));
    }
    if (!any) out.value("%an(:), %bn(:):", "All Zero");
  }
  const bool thin = m.thin.value_or(false);
  out.value("%thin:        ", logical_of(m.thin ? &thin : nullptr));
}

void magnet_chart_part(listing& out, const vok::fibre& f, bool show_geometry) {
  out.blank();
  const vok::magnet_chart* p = f.mag ? f.mag->p.get() : nullptr;
  if (!p) {
    out.plain("fibre%mag%p (Type: magnet_chart): Not Associated.");
  } else {
    out.plain("fibre%mag%p (Type: magnet_chart):");
    out.real("%p0c   [P0C]     ", real_of("es13.5", &p->p0c, 1e9));
    out.real("%ld    [L]:      ", real_of("es13.5", &p->ld));
    out.real("%lc    [L_chord]:", real_of("es13.5", &p->lc));
    out.real("%tiltd [Tilt]:   ", real_of("es13.5", &p->tiltd));
    out.real("%b0    [Rho]:    ", real_of("es13.5", &p->b0));
    if (p->edge.allocated && p->edge.size() >= 2) out.real("%edge  [E1, E2]: ", reals_text("es13.5", p->edge.v.data(), 2));
    out.value("%method [Integration order]: ", int_of(&p->method));
    out.value("%nst    [Integration steps]: ", int_of(&p->nst));
    out.value("%exact  [Exact integration]: ", logical_of(&p->exact));
  }
  if (!show_geometry) return;
  out.blank();
  if (!p || !p->f) {
    out.plain("fibre%chart (Type: chart): Not Associated");
    return;
  }
  out.plain("fibre%mag%p%f (Type: magnet_frame):");
  out.plain("  [Global orientation of the Entrance end of the Magnet]:");
  write_point(out, "%a   [position]:   ", p->f->a, "f11.7");
  write_basis(out, "%ent [Orientation]:", p->f->ent);
  out.plain("  [Global orientation of the Exit end of the Magnet]:");
  write_point(out, "%b   [position]:   ", p->f->b, "f11.7");
  write_basis(out, "%exi [Orientation]:", p->f->exi);
}

void patch_part(listing& out, const vok::fibre& f) {
  out.blank();
  if (!f.patch) {
    out.plain("fibre%patch (Type: patch): Not Associated.");
    return;
  }
  const vok::patch& p = *f.patch;
  out.plain("fibre%patch (Type: patch):");
  out.value("%patch  [Patch at]:            ", patch_name(p.patch));
  const int code = p.patch.value_or(0);
  if (code == 1 || code == 3) {
    write_point(out, "%a_d    [Entrance translation]:", p.a_d, "f13.9", true);
    write_point(out, "%a_ang  [Entrance angle]:      ", p.a_ang, "f13.9", true);
  }
  if (code == 2 || code == 3) {
    write_point(out, "%b_d    [Exit translation]:", p.b_d, "f13.9", true);
    write_point(out, "%b_ang  [Exit angle]:      ", p.b_ang, "f13.9", true);
  }
  out.value("%energy [Energy Patch at]:     ", patch_name(p.energy));
  out.value("%time   [Time Patch at]:       ", patch_name(p.time));
  const int time = p.time.value_or(0);
  if (time == 1 || time == 3) write_real(out, "%a_t    [Patch Entrance dTime]:", p.a_t, true);
  if (time == 2 || time == 3) write_real(out, "%b_t    [Patch Exit dTime]:", p.b_t, true);
}

}  // namespace

void type_end_stuff(const std::vector<std::string>& li, int nl, std::vector<std::string>* lines, int* n_lines) {
  const auto n = static_cast<std::size_t>(std::max(nl, 0));
  if (lines) {
    if (lines->size() < n) lines->resize(n);
    for (std::size_t i = 0; i < n; ++i) (*lines)[i] = li[i];
    if (n_lines) *n_lines = nl;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = li[i].find_last_not_of(' ');
    std::string record = " ";
    if (end != std::string::npos) record += li[i].substr(0, end + 1);
    record_io::write_record(record_io::stdout_unit, record);
  }
}

void type_vok_fibre(const vok::fibre* fibre, bool show_geometry, std::vector<std::string>* lines, int* n_lines) {
  listing out;
  if (!fibre) {
    out.plain("Fibre pointer not associated!");
  } else {
    const vok::fibre& f = *fibre;
    out.plain("Fibre:");
    out.value("%pos    [Index in layout]:    ", int_of(f.pos));
    out.value("%loc    [Index in universe]:  ", int_of(f.loc));
    out.value("%dir    [Direction]:          ", int_of(f.dir));
    out.real("%beta0  [Beta velocity]:      ", real_of("es13.5", f.beta0));
    out.real("%mass   [Mass]:               ", real_of("es13.5", f.mass, 1e9));
    out.real("%charge [Charge]:             ", real_of("es13.5", f.charge));
    if (show_geometry) chart_part(out, f);
    magnet_part(out, f);
    magnet_chart_part(out, f, show_geometry);
    out.blank();
    if (!f.magp) {
      out.plain("fibre%magp (Type: elementp): Not Associated.");
    } else {
      out.plain("fibre%magp (Type: elementp):");
      out.value("%knob:        ", logical_of(&f.magp->knob));
    }
    if (show_geometry) patch_part(out, f);
  }
  type_end_stuff(out.li, static_cast<int>(out.li.size()), lines, n_lines);
}

std::string kind_name(const int* kind) {
  if (!kind) return "Not Associated.";
  const int k = *kind;
  if (k >= 30 && k <= 56 && !kind_suffix[static_cast<std::size_t>(k - 30)].empty()) {
    std::string text = std::to_string(k);
    text += kind_suffix[static_cast<std::size_t>(k - 30)];
    return text;
  }
  std::string text = "UNKNOWN! [";
  text += std::to_string(k);
  text += ']';
  return text;
}

}  // namespace kesp
