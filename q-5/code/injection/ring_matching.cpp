// Twiss functions at the inflector exit that match the ring after one turn,
// and the Twiss transfers between a run record and the start of a branch.

#include "q-5/code/injection/ring_matching.hpp"

#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/run_print.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace q5 {

namespace {

using mat4_t = std::array<std::array<double, 4>, 4>;

void put(int unit, std::string_view format, std::initializer_list<record_io::item> items) {
  record_io::write_formatted(unit, record_io::compiled_format(format), items);
}

// The six label/value pairs of the matched or ring-end values.
void put_six(int unit, const char* first_label, const std::array<double, 6>& v) {
  put(unit, "(6(a11, es12.4))",
      {first_label, v[0], " beta_y = ", v[1], " alpha_x = ", v[2], " alpha_y = ", v[3], " eta = ", v[4], " etap = ",
       v[5]});
}

// Invariant matrix [[gamma, alpha], [alpha, beta]] of one plane at (r0, r0).
void set_invariant_block(mat4_t& g, int r0, double beta, double alpha) {
  g[r0][r0] = (alpha * alpha + 1) / beta;
  g[r0][r0 + 1] = alpha;
  g[r0 + 1][r0] = alpha;
  g[r0 + 1][r0 + 1] = beta;
}

void put_twiss_row(int unit, int i, const kesp::ele_struct& e) {
  put(unit, "(i10, 1x, es12.4, 1x, 6es12.4)",
      {i, e.s, e.a.beta, e.b.beta, e.a.alpha, e.b.alpha, e.x.eta, e.x.etap});
}

}  // namespace

std::optional<first_turn_loss> track_first_turn(kesp::lat_struct& lat, const initial_offsets_struct& offsets,
                                                const kicker_params_struct& kicker_params,
                                                std::vector<kesp::coord_struct>& inj_orb,
                                                std::vector<kesp::coord_struct>& ring_orb, bool quiet) {
  kesp::branch_struct& inj = lat.branch[inj_branch];
  kesp::branch_struct& ring = lat.branch[ring_branch];
  kesp::reallocate_coord_n(inj_orb, *inj.n_ele_max);
  kesp::reallocate_coord_n(ring_orb, *ring.n_ele_max);

  kesp::coord_struct& start = inj_orb[0];
  start.vec = {offsets.x_mean, offsets.pxmean, offsets.y_mean, offsets.pymean, offsets.tmean, offsets.pzmean};
  start.s = 0;
  start.t = offsets.tmean;

  // The tracking's words on a loss go into the warning, not onto the terminal.
  std::optional<first_turn_loss> loss;
  const held_library_errors held(false);
  int state = -9;
  bool err = false;
  kesp::track_all(lat, inj_orb, inj_branch, &state, &err);
  if (err) loss = first_turn_loss{true, state, {}, 0, {}};
  ring_orb[0] = inj_orb[static_cast<std::size_t>(*inj.n_ele_track)];

  set_kicker_params(lat, kicker_params, quiet);
  for (int i = 1; i <= *ring.n_ele_max; ++i) ring.ele[i].aperture_at = kesp::exit_end;

  if (!loss) {
    kesp::track_all(lat, ring_orb, ring_branch, &state, &err);
    if (err) loss = first_turn_loss{false, state, {}, 0, {}};
  }
  if (!loss) return loss;
  const kesp::branch_struct& where = loss->in_injection_line ? inj : ring;
  const std::vector<kesp::coord_struct>& orb = loss->in_injection_line ? inj_orb : ring_orb;
  loss->element = std::clamp(loss->element, 0, *where.n_ele_track);
  loss->name = where.ele[loss->element].name;
  loss->s = orb[static_cast<std::size_t>(loss->element)].s;
  loss->why = held.last();
  return loss;
}

void matchtoring(kesp::lat_struct& lat, const initial_offsets_struct& offsets,
                 const kicker_params_struct& kicker_params, twiss_input_struct& twiss,
                 const first_turn_cause& cause) {
  const int out = record_io::stdout_unit;
  if (lat.branch.size() <= static_cast<std::size_t>(ring_branch)) {
    put(out, "(a)", {" MatchToRing: the lattice has no ring branch"});
    return;
  }
  kesp::branch_struct& ring = lat.branch[ring_branch];

  std::vector<kesp::coord_struct> inj_orb, ring_orb;
  if (const auto loss = track_first_turn(lat, offsets, kicker_params, inj_orb, ring_orb)) {
    std::vector<std::string> lost;
    const std::string not_written =
        "\"MatchInfToRing.dat\" is not written and the Twiss functions matched to the ring are not set;";
    if (cause) {
      const lost_reference_cause c = cause(*loss);
      lost = {c.where + "the reference muon is lost in " +
                  (loss->in_injection_line ? "the injection line" : "the first turn of the ring") + " at " +
                  loss->name + " (s = " + message_number(loss->s) + " m" +
                  (loss->why.empty() ? "" : ": " + loss->why) + "), likely by " + c.item + " (" + c.why + "):",
              not_written,
              "the run goes on; give " + c.item +
                  (c.item.find(" and ") == std::string::npos ? " a setting" : " settings") +
                  " whose muon goes round the ring"};
    } else {
      lost = {"the reference muon (INITIAL_OFFSETS_REF) is lost in the injection line or the first turn of the ring" +
                  (loss->why.empty() ? std::string() : " (" + loss->why + ")") + ":",
              not_written, "the run goes on; give INITIAL_OFFSETS_REF an offset whose muon goes round the ring"};
    }
    sim_utils::out_io(sim_utils::s_warn, "matchtoring", std::span<const std::string>(lost));
    return;
  }

  kesp::lat_make_mat6(lat, -1, &ring_orb, ring_branch);

  const int n = *ring.n_ele_track;
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  for (int ie = 1; ie <= n; ++ie) {
    const sim_utils::mat6_t& mi = ring.ele[ie].mat6;
    sim_utils::mat6_t p{};
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 6; ++j) p[i][j] += mi[i][k] * m[k][j];
    m = p;
  }
  const std::array<double, 2> t_vec = {m[0][5], m[1][5]};

  const kesp::ele_struct& end = ring.ele[n];
  mat4_t twiss_ring{};
  set_invariant_block(twiss_ring, 0, end.a.beta, end.a.alpha);
  set_invariant_block(twiss_ring, 2, end.b.beta, end.b.alpha);
  const std::array<double, 2> eta_vec = {end.x.eta, end.x.etap};
  const std::array<double, 6> ring_end = {end.a.beta, end.b.beta, end.a.alpha, end.b.alpha, end.x.eta, end.x.etap};

  // M^T G M over the transverse 4x4 block.
  mat4_t gm{}, twiss_inf{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) gm[i][j] += twiss_ring[i][k] * m[k][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) twiss_inf[i][j] += m[k][i] * gm[k][j];

  // Checked before the file is made, so a failure leaves no file, as a loss does.
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  if (det == 0) {
    put(out, "(a)", {" Horizontal one-turn matrix is singular in MatchToRing"});
    return;
  }
  const std::array<std::array<double, 2>, 2> m_inv = {
      {{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}}};
  const std::array<double, 2> d = {eta_vec[0] - t_vec[0], eta_vec[1] - t_vec[1]};
  const std::array<double, 2> eta_in = {m_inv[0][0] * d[0] + m_inv[0][1] * d[1],
                                        m_inv[1][0] * d[0] + m_inv[1][1] * d[1]};

  const std::array<double, 6> matched = {twiss_inf[1][1], twiss_inf[3][3], twiss_inf[0][1],
                                         twiss_inf[2][3], eta_in[0],       eta_in[1]};
  twiss.betax = matched[0];
  twiss.betay = matched[1];
  twiss.alphax = matched[2];
  twiss.alphay = matched[3];
  twiss.etax = matched[4];
  twiss.etapx = matched[5];

  put(out, "(/, a)", {" Twiss parameters at inflector exit that match into ring"});
  put_six(out, " beta_x = ", matched);

  // Element n's values were taken above; the propagation overwrites them.
  kesp::ele_struct& e0 = ring.ele[0];
  e0.a.beta = matched[0];
  e0.b.beta = matched[1];
  e0.a.alpha = matched[2];
  e0.b.alpha = matched[3];
  e0.x.eta = matched[4];
  e0.x.etap = matched[5];
  kesp::twiss_propagate_all(lat, ring_branch);

  const int lun = sim_utils::lunget();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  o.result = true;
  if (record_io::open_unit(lun, result_file_path("MatchInfToRing.dat"), o) != 0) return;

  put(lun, "(/, a1, a10, 1x, a12, 1x, 6a12, /)", {"#", "Element", "s", "x", "xp", "y", "yp", "l", "pz"});
  for (int i = 1; i <= n; ++i) {
    const auto& v = ring_orb[static_cast<std::size_t>(i)].vec;
    put(lun, "(i10, 1x, es12.4, 1x, 6es12.4)", {i, ring.ele[i].s, v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  put(lun, "(/, a)", {"# Twiss parameters at inflector exit: "});
  put_six(lun, "# beta_x = ", matched);
  put(lun, "(/, a)", {" match to twiss parameters for closed ring at end of first turn: "});
  put_six(lun, "# beta_x = ", ring_end);
  put(lun, "(/, a10, 1x, a12, 1x, 6a12, /)", {"# Element", "s", "betax", "betay", "alphax", "alphay", "etax", "etapx"});
  for (int i = 1; i <= n; ++i) put_twiss_row(lun, i, ring.ele[i]);
  record_io::close_unit(lun);
}

void copy_twiss_to_lat(const twiss_input_struct& twiss, kesp::lat_struct& lat, int ix_branch) {
  kesp::ele_struct& e = lat.branch[static_cast<std::size_t>(ix_branch)].ele[0];
  e.a.beta = twiss.betax;
  e.b.beta = twiss.betay;
  e.a.alpha = twiss.alphax;
  e.b.alpha = twiss.alphay;
  e.x.eta = twiss.etax;
  e.x.etap = twiss.etapx;
  e.y.eta = twiss.etay;
  e.y.etap = twiss.etapy;
}

void copy_lat_to_twiss(const kesp::lat_struct& lat, twiss_input_struct& twiss, int ix_branch) {
  const kesp::ele_struct& e = lat.branch[static_cast<std::size_t>(ix_branch)].ele[0];
  twiss.betax = e.a.beta;
  twiss.betay = e.b.beta;
  twiss.alphax = e.a.alpha;
  twiss.alphay = e.b.alpha;
  twiss.etax = e.x.eta;
  twiss.etapx = e.x.etap;
  twiss.etay = e.y.eta;
  twiss.etapy = e.y.etap;
}

}  // namespace q5
