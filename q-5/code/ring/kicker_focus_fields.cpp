#include "q-5/code/ring/kicker_focus_fields.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "kesp/modules/attribute_mod.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "record_io/format.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

std::string kicker_pulse_reader() {
  return "KICKERCIRCUIT = " + std::to_string(kickercircuit) + " reads the kickers' pulse from it";
}

std::string pulse_column_fault(int nwords, int k, std::string_view element) {
  const int n = std::max(nwords - 1, 0);
  return "holds the pulses of " + std::to_string(n) + (n == 1 ? " kicker" : " kickers") + " (fields 2 to " +
         std::to_string(n + 1) + "), and the element " + std::string(element) + " has KICKER_ID = " +
         std::to_string(k) + ", whose pulse would be field " + std::to_string(k + 1);
}

bool kicker_circuit_has_pulse(int circuit) {
  return circuit == 1 || circuit == 317 || circuit == 604 || circuit == 20150328 || circuit == 20150331 ||
         circuit >= 20150507;
}

bool kicker_pulse_reads_width(int k) {
  if (!kicker_circuit_has_pulse(kickercircuit) || k < 1 || k > 4) return false;
  if (kickercircuit == 1 || kickercircuit == 604) return true;
  return kickercircuit >= 20150328 && k <= 3 && kicker_tstart[static_cast<std::size_t>(k)] == -1.0;
}

bool kicker_pulse_reads_rise() { return kickercircuit == 604; }

std::string kicker_field_type_fault() {
  if (kickerplates == 1 || kickerfieldtype == 1 || kickerfieldtype == 2) return {};
  return input_item_where("KICKERFIELDTYPE") + std::to_string(kickerfieldtype) +
         ": the kickers' field is the analytic field (1) or a map (2) for plates other than KICKERPLATES = 1, and "
         "KICKERPLATES is " + std::to_string(kickerplates);
}

std::string kicker_map_shown(std::string_view file, std::string_view element) {
  return std::to_string(kickerfieldtype) + " reads " + double_quoted(file) + " (the descrip of element " +
         std::string(element) + ")";
}

std::string kicker_map_reader() {
  return "with KICKERPLATES = " + std::to_string(kickerplates) + " the kickers' field is looked up in that map";
}

const kesp::ele_struct* kicker_map_element(const kesp::lat_struct& lat) {
  for (const kesp::branch_struct& branch : lat.branch) {
    if (branch.n_ele_track == nullptr) continue;
    for (int ie = 1; ie <= *branch.n_ele_track; ++ie) {
      const kesp::ele_struct& e = branch.ele[ie];
      if (e.field_calc == kesp::custom && e.name.find("KICK") != std::string::npos) return &e;
    }
  }
  return nullptr;
}

namespace {

constexpr std::array<std::string_view, n_kicker_attr> attr_names = {
    "B_FIELD", "DTRISE_AND_FALL", "KICK_WIDTH", "KICKER_ID", "KICKER_FIELD", "X_ANGLE", "FIELD_INDEX"};

constexpr int max_pulse_rows = 10000;

// Value of an attribute through the cached index; found = the key has it.
// Inlined: the ring field asks four at every integrator stage.
[[gnu::always_inline]] inline double attr(const kesp::ele_struct& ele, kicker_attr a, bool* found = nullptr) {
  if (ele.key < 1 || ele.key > 59) {
    if (found) *found = false;
    return 0.0;
  }
  const int key = ele.key;
  int& ix = kicker_state.attr_ix[static_cast<std::size_t>(key)][static_cast<std::size_t>(a)];
  if (ix < 0) ix = std::max(0, kesp::attribute_index2(key, attr_names[static_cast<std::size_t>(a)], nullptr, false));
  if (found) *found = ix > 0;
  if (ix <= 0) return 0.0;
  if (ix <= kesp::num_ele_attrib) return ele.value[static_cast<std::size_t>(ix)];
  const int c = ix - kesp::custom_attribute0;
  if (c >= 1 && c <= kesp::n_custom_attribute_max && ele.custom.allocated && ele.custom.size() >= c)
    return ele.custom(c);
  return 0.0;
}

bool contains(std::string_view name, std::string_view what) { return name.find(what) != std::string_view::npos; }

// Fatal condition of the model: message, then stop under stop_on_error.
void model_stop(std::string_view routine, std::string_view text) {
  sim_utils::out_io(sim_utils::s_fatal, routine, text);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

void say(std::string_view text) { sim_utils::out_io(sim_utils::s_blank, "fields", text); }

// Kicker number from "KICKER_ID", or 0 (after the stop message) when absent.
int kicker_number(const kesp::ele_struct& ele, bool& ok) {
  const double id = attr(ele, ka_kicker_id, &ok);
  if (!ok) {
    model_stop("fields", " subroutine fields: line 151: KICKER_ID not found");
    return 0;
  }
  return static_cast<int>(std::trunc(id));
}

// The samples of the open kicker pulse file `in` into the table of `st`
// (pulse_time, pulse_height, nwords, npoints, max_pulse), touching nothing
// else: "" when they give a pulse, else why not ("line L: ..." where a line
// is at fault). The reader and the check at start-up parse through here.
std::string parse_kicker_pulse(input_file& in, kicker_state_struct& st) {
  st.pulse_time.assign(max_pulse_rows + 1, 0.0);
  for (auto& h : st.pulse_height) h.assign(max_pulse_rows + 1, 0.0);
  std::string line;
  // row counts the samples: a comment line that took a row would put a
  // sample of time 0 inside the pulse.
  int row = 0;
  for (int ios; (ios = in.next(line)) >= 0;) {
    if (ios > 0) return in.why();
    if (line.find('#') != std::string::npos) continue;
    const std::string at = "line " + std::to_string(in.line_number()) + ": ";
    if (++row > 9999) return at + "a sample past the 9999 the file may hold";
    double v[6];
    int got = 0;
    // A line of no heights or of more than the table's four is refused.
    if (!list_read_reals(line, v, 6, got)) return at + "field " + std::to_string(got + 1) + " is no number";
    if (got < 2) return at + "it holds " + std::to_string(got) + " numbers, not a time and 1 to 4 heights";
    if (got > 5) return at + "it holds more than 5 numbers, a time and at most 4 heights";
    st.nwords = got;
    st.pulse_time[static_cast<std::size_t>(row)] = v[0];
    for (int k = 1; k < got; ++k) st.pulse_height[static_cast<std::size_t>(k)][static_cast<std::size_t>(row)] = v[k];
    st.npoints = row;
  }
  // An empty file, or one of comments, gives no pulse to kick with.
  if (row == 0) return "holds no pulse (no data line)";
  for (int k = 1; k < st.nwords; ++k) {
    const auto& h = st.pulse_height[static_cast<std::size_t>(k)];
    st.max_pulse[static_cast<std::size_t>(k)] =
        static_cast<int>(std::max_element(h.begin() + 1, h.end()) - h.begin());
  }
  return {};
}

// A kicker's pulse is its column over the column's peak: a zero peak gives
// none. A column no kicker takes may hold anything.
std::string pulse_peak_fault(const kicker_state_struct& st, int k) {
  const auto& h = st.pulse_height[static_cast<std::size_t>(k)];
  if (h[static_cast<std::size_t>(st.max_pulse[static_cast<std::size_t>(k)])] != 0.0) return {};
  return "holds a zero peak in field " + std::to_string(k + 1) + " (the pulse of kicker " + std::to_string(k) + ")";
}

bool read_pulse_file() {
  kicker_state_struct& st = kicker_state;
  st.first_read = false;
  say(record_io::format_line("(a, i0)", {" Use Kick Custom Timing: kickerCircuit = ", kickercircuit}));
  st.filename = kickerpulsefile.substr(0, 60);
  say(" Kick Custom TIming filename = " + st.filename);
  st.pulse_time.assign(max_pulse_rows + 1, 0.0);
  for (auto& h : st.pulse_height) h.assign(max_pulse_rows + 1, 0.0);
  // A blank name, or the word none, names no file, and this circuit takes
  // its pulse from one.
  if (names_no_file(st.filename)) {
    model_stop("fields", unreadable_input_line("KICKERPULSEFILE", double_quoted(st.filename), "names no file",
                                               kicker_pulse_reader()));
    return false;
  }
  input_file in{st.filename};
  if (!in.is_open()) {
    model_stop("fields", unreadable_input_line("KICKERPULSEFILE", double_quoted(st.filename), in.why(),
                                               kicker_pulse_reader()));
    return false;
  }
  say(" Open file = " + st.filename);
  if (const std::string fault = parse_kicker_pulse(in, st); !fault.empty()) {
    model_stop("fields",
               unreadable_input_line("KICKERPULSEFILE", double_quoted(st.filename), fault, kicker_pulse_reader()));
    return false;
  }
  if (contains(st.filename, "KICKER1") || kickercircuit >= 20171113) {
    for (int i = 1; i <= max_pulse_rows; ++i) {
      st.pulse_time[static_cast<std::size_t>(i)] = (st.pulse_time[static_cast<std::size_t>(i)] - 200.0) / 100.0;
      for (int k = 1; k <= 4; ++k) st.pulse_height[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] /= 25.0;
    }
  }
  return true;
}

// Measured-pulse circuits (dates from 20150328 on).
double kick_custom_timing(const kesp::ele_struct& ele, double t, double t0) {
  bool ok = false;
  const int k = kicker_number(ele, ok);
  if (!ok) return 0.0;
  kicker_state_struct& st = kicker_state;
  if (kickercircuit >= 20150507 && st.first_read && !read_pulse_file()) return 0.0;
  const double off = t0 * 1.0e7;
  const double u = t * 1.0e7;
  st.t0_offset = off;
  if (kickercircuit == 20150328)
    return (std::tanh(-2.8441100120544434 * (u - 1.2742799520492554 - off)) +
            std::tanh(3.9240500926971436 * (0.0970148965716362 - off + u))) *
           3.335099935531616 / 6.528647062792533;
  if (kickercircuit == 20150331)
    return (std::tanh(-3.893470048904419 * (u - 1.1040899753570557 - off)) +
            std::tanh(6.756440162658691 * (0.26436400413513184 - off + u))) *
           2.626430034637451 / 5.240294093853885;
  if (kickercircuit < 20150507) return 0.0;
  if (st.pulse_time.empty()) return 0.0;  // the file was refused
  if (k >= st.nwords || k < 1) {
    model_stop("fields", unreadable_input_line("KICKERPULSEFILE", double_quoted(st.filename),
                                               pulse_column_fault(st.nwords, k, ele.name), kicker_pulse_reader()));
    return 0.0;
  }
  if (const std::string fault = pulse_peak_fault(st, k); !fault.empty()) {
    model_stop("fields", unreadable_input_line("KICKERPULSEFILE", double_quoted(st.filename), fault,
                                               kicker_pulse_reader()));
    return 0.0;
  }
  const double up = u - off;
  const auto& h = st.pulse_height[static_cast<std::size_t>(k)];
  const auto& pt = st.pulse_time;
  const int last = std::min(st.npoints, max_pulse_rows - 1);
  for (int n = 1; n <= last; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    if (pt[i] < up && up < pt[i + 1])
      return (h[i] + (h[i + 1] - h[i]) / (pt[i + 1] - pt[i]) * (up - pt[i])) /
             h[static_cast<std::size_t>(st.max_pulse[static_cast<std::size_t>(k)])];
  }
  return 0.0;
}

// Sum over j = 0..24 of kmc(p, j) rho^j (sin, cos)(j phi).
std::array<double, 2> kmc_sum(int p, double rho, double phi) {
  double s = 0.0;
  double c = 0.0;
  if (!kmc.allocated()) return {0.0, 0.0};
  double rj = 1.0;
  for (int j = kmc.lb[1]; j <= kmc.ub[1]; ++j) {
    const double k = kmc(p, j);
    s += k * rj * std::sin(j * phi);
    c += k * rj * std::cos(j * phi);
    rj *= rho;
  }
  return {s, c};
}

bool focus_ele_is_electric(double g0) { return std::abs(g0) > 100.0; }

// V/m^2 of the plate voltage g0 over the electrode radius squared.
double focus_ele_electric_gradient(double g0, double omega, double phase, double t) {
  return g0 / 0.002500000176951289 * 2.0 * std::cos(omega * t + phase);
}

// E and B of focus_ele alone: tracking asks it at every stage, and the rest
// of a field record would only be cleared to be dropped.
void focus_ele_eb(const kesp::ele_struct& ele, double x, double y, double t, std::array<double, 3>& e,
                  std::array<double, 3>& b) {
  const double omega = attr(ele, ka_kick_width);
  const double phase = attr(ele, ka_x_angle);
  const double g0 = attr(ele, ka_field_index);
  e = {0.0, 0.0, 0.0};
  b = {0.0, 0.0, 0.0};
  if (focus_ele_is_electric(g0)) {
    const double g = focus_ele_electric_gradient(g0, omega, phase, t);
    e[0] = -x * g;
    e[1] = y * g;
  } else {
    const double g = g0 * std::cos(omega * t + phase);
    b[0] = y * g;
    b[1] = x * g;
  }
}

}  // namespace

std::array<double, 2> kicker_analytic_field(double x, double y, double k_field) {
  const double r = std::sqrt(x * x + y * y);
  const double theta = std::atan2(y, x);
  const double sigma = x < 0 ? -1.0 : 1.0;
  const double ax = std::abs(x);
  if (kickerplates == 317) {
    constexpr double r_ref = 0.045f;
    constexpr double x_in = 0.05f;
    constexpr double x_out = 0.05075f;
    constexpr double dw = 0.0007499977946281433;
    if (ax < x_in) {
      const auto sc = kmc_sum(1, r / r_ref, theta);
      return {-k_field * sc[0], -k_field * sc[1]};
    }
    if (x_in < ax && ax < x_out) {
      const double xs = sigma * x_in;
      const auto sc = kmc_sum(1, std::sqrt(y * y + xs * xs) / r_ref, std::atan2(y, xs));
      const double w1 = (x_out - ax) / dw;
      const double w2 = (ax - x_in) / dw;
      return {-k_field * (sc[0] * w1 - sc[0] * w2), -k_field * (sc[1] * w1 - sc[1] * w2)};
    }
    const double xm = sigma * 0.10075f - x;
    const auto sc = kmc_sum(1, std::sqrt(y * y + xm * xm) / r_ref, std::atan2(y, xm));
    return {k_field * sc[0], k_field * sc[1]};
  }
  constexpr double r_ref = 0.04f;
  constexpr double r_in = 0.045f;
  constexpr double r_out = 0.046f;
  constexpr double dw = 0.000999998301267624;
  if (r < r_in || ax < 0.8314794301986694 * r) {
    const auto sc = kmc_sum(2, r / r_ref, theta);
    return {-k_field * sc[0], -k_field * sc[1]};
  }
  if (std::abs(y) < 0.025f) {
    const auto sc = kmc_sum(2, 1.1250000698491947, std::asin(y / r_in));
    if (r_in < r && r < r_out) {
      const double w1 = (r_out - r) / dw;
      const double w2 = (r - r_in) / dw;
      return {-k_field * (sigma * (sc[0] * w1 - sc[0] * w2)), -k_field * (sc[1] * w1 - sc[1] * w2)};
    }
    return {-k_field * (-sigma * sc[0]), -k_field * (-sc[1])};
  }
  return {0.0, 0.0};  // outside the plates' defined region
}

double kicker_start_time(const kesp::ele_struct& ele, int k) {
  if (k < 1 || k > 4) return 0.0;
  const double ts = kicker_tstart[static_cast<std::size_t>(k)];
  if (ts != -1.0) return ts;
  const double tp = (k == 2 ? ele.s : ele.s - kicker_position_offset) / kicker_muon_speed;
  if (kickercircuit == 317) return tp - kickerk317_tstarttopeak;
  const double d = attr(ele, ka_dtrise_and_fall);
  const double w = attr(ele, ka_kick_width);
  if (kickercircuit == 604) return tp - d - w / 2.0;
  if (k <= 3 || kickercircuit == 1) return tp - w / 2.0;
  return 0.0;
}

double kicker_pulse_amplitude(const kesp::ele_struct& ele, double t) {
  bool ok = false;
  const int k = kicker_number(ele, ok);
  if (!ok) return 0.0;
  const double d = attr(ele, ka_dtrise_and_fall);
  const double w_kick = attr(ele, ka_kick_width);
  const double t0 = kicker_start_time(ele, k);
  if (kickercircuit == 317) {
    if (t <= t0) return 0.0;
    return kickerk317_normalization * std::exp(-(t - t0) / kickerk317_tau) * std::sin(kickerk317_omega * (t - t0));
  }
  if (kickercircuit == 604) {
    const double a = k604_steepness;
    const double w = std::max(d, k604_min_rise);
    const double ts = t0 + w_kick / 2.0 + w;
    if (t < ts) return 0.5 * (1.0 + std::tanh(a * (t - t0 - w / 2.0) / w));
    auto f = [&](double u) { return std::tanh(-a * (u - w_kick - t0 - w - w / 2.0) / w); };
    auto& fall = kicker_state.k604_fall;
    if (!(fall.t0 == t0 && fall.rise == w && fall.width == w_kick)) {
      fall = {t0, w, w_kick, std::tanh(a * (ts - t0 - w / 2.0) / w), f(ts)};
    }
    return 0.5 * (1.0 + f(t) + fall.rise_end - fall.fall_start);
  }
  if (kickercircuit >= 20150328) return kick_custom_timing(ele, t, t0);
  if (kickercircuit == 1) return (t0 < t && t < t0 + w_kick) ? 1.0 : 0.0;
  return 0.0;
}

void focus_ele(const kesp::ele_struct& ele, double x, double y, double t, kesp::em_field_struct& field) {
  focus_ele_eb(ele, x, y, t, field.E, field.B);
}

double fields_potential(const kesp::ele_struct& ele, double x, double y, double t) {
  if (!contains(ele.name, "FOCUS_ELE")) return 0.0;
  const double g0 = attr(ele, ka_field_index);
  if (!focus_ele_is_electric(g0)) return 0.0;
  const double g = focus_ele_electric_gradient(g0, attr(ele, ka_kick_width), attr(ele, ka_x_angle), t);
  return g * (x * x - y * y) / 2;
}

void fields(const kesp::ele_struct& ele, double x, double y, double, double t, kesp::em_field_struct& field) {
  const std::string_view name = ele.name;
  if (kicker_state.setup_pending && contains(name, "KICK")) {
    if (kickerfieldtype == 1) initializekickermultipolecoeffs(kmc);
    // The map is the field of the plates other than the uniform model: with
    // KICKERPLATES = 1 it is never evaluated, so it is not read.
    if (kickerfieldtype == 2 && kickerplates != 1) {
      const std::string descrip = ele.descrip.value_or("");
      say(" ele%descrip = " + descrip);
      // The whole name: cut, it would open another file.
      kicker.filename = descrip;
      kicker.filename.erase(sim_utils::trim_trailing(kicker.filename).size());
      say(" kicker%filename =" + kicker.filename);
      // In the words of the check at start-up, for a map that changed since.
      std::string why = "names no file";
      if (!names_no_file(kicker.filename)) {
        input_file in{kicker.filename};
        why = !in.is_open() ? in.why()
                            : parse_fieldmap2d(in, kicker.nx, kicker.ny, kicker.x, kicker.y, kicker.bx, kicker.by,
                                               kicker.bx2, kicker.by2)
                                  .in_file();
      }
      if (why.empty())
        fieldmap2d_prepare(kicker);
      else
        model_stop("fields", unreadable_input_line("KICKERFIELDTYPE", kicker_map_shown(kicker.filename, ele.name), why,
                                                   kicker_map_reader()));
    }
    if (kickercircuit == 317) {
      kickerk317_omega = k317_omega;
      kickerk317_tau = k317_tau;
      kickerk317_tstarttopeak = k317_tstarttopeak;
      kickerk317_normalization = k317_normalization;
    }
    kicker_state.setup_pending = false;
  }

  field.B = {b_radial, attr(ele, ka_b_field), 0.0};

  if (contains(name, "FOCUS_ELE")) {
    std::array<double, 3> e, b;
    focus_ele_eb(ele, x, y, t, e, b);
    for (std::size_t c = 0; c < 3; ++c) {
      field.E[c] += e[c];
      field.B[c] += b[c];
    }
  }

  if (!contains(name, "KICKER")) return;
  const double e = kicker_pulse_amplitude(ele, t);
  if (!(std::abs(e) > kicker_min_amplitude)) return;
  const double k_field = attr(ele, ka_kicker_field);
  if (kickerplates == 1) {
    field.B[1] -= e * k_field;
    return;
  }
  if (kickerfieldtype == 1) {
    const auto bk = kicker_analytic_field(x, y, k_field);
    field.B[0] += e * bk[0];
    field.B[1] += e * bk[1];
    return;
  }
  if (kickerfieldtype != 2) {
    model_stop("fields", kicker_field_type_fault());
    return;
  }
  const double xc = 100.0 * x;
  const double yc = 100.0 * y;
  field.B[0] -= e * k_field * fieldmap2d_splin2(kicker, kicker.bx, kicker.bx2, xc, yc);
  field.B[1] -= e * k_field * fieldmap2d_splin2(kicker, kicker.by, kicker.by2, xc, yc);
}

std::string kicker_pulse_fault(const std::string& name, const std::vector<pulse_kicker>& kickers) {
  input_file in{name};
  if (!in.is_open()) return in.why();
  kicker_state_struct st;
  if (std::string fault = parse_kicker_pulse(in, st); !fault.empty()) return fault;
  for (const pulse_kicker& k : kickers) {
    if (k.id >= st.nwords) return pulse_column_fault(st.nwords, k.id, k.name);
    if (std::string fault = pulse_peak_fault(st, k.id); !fault.empty()) return fault;
  }
  return {};
}

}  // namespace q5
