#include "kesp/modules/time_tracker_utils.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/coords_frames.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

using namespace sim_utils;

coord_struct particle_in_global_frame(const coord_struct& orbit, const branch_struct& branch, bool in_time_coordinates,
                                      bool in_body_frame, mat3_t* w_mat) {
  coord_struct out = orbit;
  if (orbit.ix_ele < 0 || orbit.ix_ele > branch.ele.ubound()) {
    // No element to place the particle in: leave it as it is.
    out_io(s_error, "particle_in_global_frame", "PARTICLE ELEMENT INDEX OUT OF RANGE: \\i0\\ ", orbit.ix_ele);
    if (w_mat) *w_mat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return out;
  }
  const ele_struct& ele = branch.ele[orbit.ix_ele];
  if (!in_time_coordinates) convert_particle_coordinates_s_to_t(out, orbit.s - ele.s_start, ele.orientation);

  floor_position_struct local;
  local.r = {out.vec[0], out.vec[2], out.vec[4]};
  mat3_t w{};
  const floor_position_struct global = coords_local_curvilinear_to_floor(local, ele, in_body_frame, &w);

  const std::array<double, 3> p = {out.vec[1], out.vec[3], out.vec[5]};
  std::array<double, 3> pg{};
  for (int i = 0; i < 3; ++i) pg[i] = w[i][0] * p[0] + w[i][1] * p[1] + w[i][2] * p[2];
  out.vec = {global.r[0], pg[0], global.r[1], pg[1], global.r[2], pg[2]};
  if (w_mat) *w_mat = w;
  return out;
}

void drift_orbit_time(coord_struct& orbit, double& z, double beta0, std::optional<double> delta_s, double& delta_t) {
  auto& v = orbit.vec;
  const double m = mass_of(orbit.species);
  const double e_tot = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[5] * v[5] + m * m);
  const std::array<double, 3> vel = {c_light * v[1] / e_tot, c_light * v[3] / e_tot, c_light * v[5] / e_tot};

  double ds = 0;
  if (delta_s) {
    if (vel[2] == 0) {
      out_io(s_warn, "drift_orbit_time", "v_s == 0, will not drift");
      return;
    }
    delta_t = *delta_s / vel[2];
    ds = *delta_s;
  } else {
    ds = vel[2] * delta_t;
  }

  v[0] += vel[0] * delta_t;
  v[2] += vel[1] * delta_t;
  v[4] += ds;
  orbit.s += ds;
  orbit.t += delta_t;
  z += orbit.beta * (ds / beta0 - c_light * delta_t);
}

void track_until_dead(const coord_struct& start_orb, lat_struct& lat, coord_struct& end_orb, track_struct* track) {
  constexpr std::string_view r_name = "track_until_dead";
  branch_struct& branch = lat.branch[0];
  coord_struct start2 = start_orb;
  end_orb = start_orb;
  // Beyond the end of the branch the search gives an index past the tracking
  // part: start from the last element, whose bounds check reports it.
  const int ix_start = std::min(element_at_s_lat(lat, start_orb.s, true), *branch.n_ele_track);
  ele_struct* ele = &branch.ele[ix_start];

  for (int n = 0;; ++n) {
    if (n == track_until_dead_max_elements) {
      out_io(s_warn, r_name,
             {"TRACKING STOPPED AFTER \\i0\\ ELEMENTS WITHOUT A LOSS OR THE END OF THE BRANCH.",
              "THE PARTICLE IS LEFT AFTER ELEMENT: " + ele->name},
             out_io_nums{.i_array = std::vector<int>{track_until_dead_max_elements}});
      return;
    }

    const double s_rel = start2.s - ele->s_start;
    const double sig = kesp_com.significant_length;
    if (s_rel < -sig || s_rel > ele->value[l] + sig) {
      out_io(s_fatal, r_name, "PARTICLE STARTED BEYOND ELEMENT BOUNDS FOR: " + ele->name);
      const auto& v = start2.vec;
      for (const std::string& line :
           {record_io::list_directed_line({"s_rel: ", s_rel}),
            record_io::list_directed_line({"start2_orb vec: ", v[0], v[1], v[2], v[3], v[4], v[5]}),
            record_io::list_directed_line({"start2_orb%s: ", start2.s}),
            record_io::list_directed_line({"ele%s_start", ele->s_start}),
            record_io::list_directed_line({"ele%s", ele->s})})
        record_io::write_record(record_io::stdout_unit, line);
      if (global_com.stop_on_error) err_exit();
    }

    if (kesp_com.debug)
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"  Tracking element:", ele->name, ele->ix_ele}));

    track1(start2, *ele, lat.param, end_orb, track);
    const bool lost = end_orb.state != alive;

    if (kesp_com.debug) {
      if (track)
        record_io::write_record(record_io::stdout_unit,
                                record_io::list_directed_line({"    Number of track points: ", track->n_pt}));
      if (lost)
        record_io::write_record(
            record_io::stdout_unit,
            record_io::list_directed_line(
                {"  Particle lost in open area or hit wall at element index: ", ele->name, ele->ix_ele}));
    }

    ele_struct* next = pointer_to_next_ele(*ele, end_orb.direction);
    if (!next) return;

    if (end_orb.direction == -1 && next->ix_ele == 0) {
      int ix_pass = 0, n_links = 0, ix_pass_next = 0, n_links_next = 0;
      bounded_array<ele_ref_struct> chain;
      multipass_chain(*ele, ix_pass, n_links, &chain);
      multipass_chain(*next, ix_pass_next, n_links_next);
      if (ix_pass != 1 || ix_pass_next != -1 || n_links < 2) return;
      next = pointer_to_next_ele(*chain(2).ele, -1);
      if (!next) return;
    }

    if (next->ix_ele == *branch.n_ele_track || lost) return;

    if (kesp_com.debug) {
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"  entering ele:     = ", next->name, next->ix_ele}));
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"  end_orb%direction = ", end_orb.direction}));
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"  end_orb%location  = ", end_orb.location}));
    }

    end_orb.s = end_orb.direction == 1 ? next->s_start : next->s;
    start2 = end_orb;
    ele = next;
  }
}

// ------------------------------------------------------------------ writer

namespace {

constexpr std::string_view writer_name = "write_time_particle_distribution";

// One real edit descriptor (E, ES, EN, F, D or G with a width), nothing more:
// the text goes into every line and must not be able to change the layout.
bool is_real_descriptor(std::string_view f) {
  std::size_t i = 0;
  auto lower = [&](std::size_t k) { return static_cast<char>(std::tolower(static_cast<unsigned char>(f[k]))); };
  auto digits = [&]() {
    const std::size_t i0 = i;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
    return i > i0;
  };
  if (f.empty()) return false;
  const char c0 = lower(0);
  if (c0 == 'e') {
    i = 1;
    if (i < f.size() && (lower(i) == 's' || lower(i) == 'n')) ++i;
  } else if (c0 == 'f' || c0 == 'd' || c0 == 'g') {
    i = 1;
  } else {
    return false;
  }
  if (!digits()) return false;
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < f.size() && (c0 == 'e' || c0 == 'g') && lower(i) == 'e') {
    ++i;
    if (!digits()) return false;
  }
  return i == f.size();
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

int astra_index(int species) {
  if (species == electron) return 1;
  if (species == positron) return 2;
  out_io(s_warn, writer_name, "Only electrons or positrons allowed for Astra. Setting index to -1");
  return -1;
}

void put_reals(std::string& line, std::string_view fmt, std::initializer_list<double> values) {
  for (double x : values) line += record_io::format_value(fmt, x);
}

}  // namespace

void write_time_particle_distribution(int iunit, const bunch_struct& bunch, const ele_struct& ele,
                                      std::optional<std::string_view> style, const branch_struct* branch,
                                      std::optional<std::string_view> format, bool* err) {
  static const std::vector<std::string> style_names = {"KESP", "OPAL", "ASTRA", "GPT"};
  constexpr int kesp_style = 1, opal_style = 2, astra_style = 3, gpt_style = 4;

  if (err) *err = true;

  int ix_style = kesp_style;
  if (style) {
    match_word(*style, style_names, ix_style);
    if (ix_style < 1) {
      out_io(s_error, writer_name, "Invalid style: " + trimmed(*style));
      return;
    }
  }

  std::string fmt = format ? std::string(format->substr(0, 10)) : std::string("es15.7");
  if (!is_real_descriptor(fmt)) {
    out_io(s_error, writer_name, "Invalid real format: " + fmt);
    return;
  }

  const auto& particles = bunch.particle;
  int n_alive = 0;
  for (int i = particles.lbound(); i <= particles.ubound(); ++i)
    if (particles(i).state == alive) ++n_alive;

  coord_struct ref;  // ASTRA's reference particle
  int ref_status = 0;
  std::string line;

  switch (ix_style) {
    case kesp_style:
    case opal_style:
      record_io::write_record(iunit, record_io::format_value("i8", n_alive));
      break;
    case astra_style: {
      if (!branch) {
        out_io(s_error, writer_name, "Branch must be specified for ASTRA style");
        return;
      }
      double q_tot = 0;
      std::array<double, 6> qv{};
      double qt = 0;
      for (int i = particles.lbound(); i <= particles.ubound(); ++i) {
        const auto& p = particles(i);
        if (p.state != alive) continue;
        q_tot += p.charge;
        for (int k = 0; k < 6; ++k) qv[k] += p.charge * p.vec[k];
        qt += p.charge * p.t;
      }
      if (q_tot == 0) {
        out_io(s_warn, writer_name, "Zero alive charge in bunch, nothing written to file");
        return;
      }
      for (int k = 0; k < 6; ++k) ref.vec[k] = qv[k] / q_tot;
      ref.t = qt / q_tot;
      const auto& first = particles(particles.lbound());
      ref.s = first.s;
      ref.p0c = first.p0c;
      ref.species = first.species;
      ref.ix_ele = bunch.bunch_int[0];
      const int index = astra_index(ref.species);
      ref_status = ref.p0c == 0 ? -1 : 5;
      ref = particle_in_global_frame(ref, *branch, false, true);
      put_reals(line, fmt, {ref.vec[0], ref.vec[2], ref.vec[4], ref.vec[1], ref.vec[3], ref.vec[5], ref.t * 1e9,
                            ref.charge * 1e9});
      line += record_io::format_value("i8", index) + record_io::format_value("i8", ref_status);
      record_io::write_record(iunit, line);
      break;
    }
    case gpt_style:
      line.clear();
      for (std::string_view name : {"x", "y", "z", "GBx", "GBy", "GBz", "t", "q", "nmacro"})
        line += std::string(13 - name.size(), ' ') + std::string(name);
      record_io::write_record(iunit, line);
      break;
  }

  const double t_ref = ix_style == astra_style ? ref.t : 0;

  for (int i = particles.lbound(); i <= particles.ubound(); ++i) {
    const auto& p = particles(i);
    if (p.state != alive) continue;

    const double m = mass_of(p.species);
    const double dt = p.t - t_ref;
    const double pc = (1 + p.vec[5]) * p.p0c;
    coord_struct orb = p;
    convert_particle_coordinates_s_to_t(orb, p.s - ele.s_start, ele.orientation);
    const double e_tot = std::sqrt(pc * pc + m * m);
    auto& v = orb.vec;
    v[0] -= v[1] * c_light * dt / e_tot;
    v[2] -= v[3] * c_light * dt / e_tot;
    v[4] -= v[5] * c_light * dt / e_tot;
    orb.t -= dt;

    line.clear();
    switch (ix_style) {
      case kesp_style:
        put_reals(line, fmt, {v[0], v[1], v[2], v[3], v[4], v[5], bunch.bunch_real[3], orb.charge});
        break;
      case opal_style: {
        const double gbz = v[5] / m == 0 ? 1e-30 : v[5] / m;
        put_reals(line, fmt, {v[0], v[1] / m, v[2], v[3] / m, v[4], gbz});
        break;
      }
      case astra_style: {
        const coord_struct g = particle_in_global_frame(orb, *branch, true, true);
        const int index = astra_index(ref.species);
        put_reals(line, fmt, {g.vec[0], g.vec[2], g.vec[4] - ref.vec[4], g.vec[1], g.vec[3], g.vec[5] - ref.vec[5],
                              (g.t - t_ref) * 1e9, g.charge * 1e9});
        line += record_io::format_value("i8", index) + record_io::format_value("i8", ref_status);
        break;
      }
      case gpt_style: {
        const coord_struct g = particle_in_global_frame(orb, *branch, true, true);
        put_reals(line, fmt, {g.vec[0], g.vec[2], g.vec[4], g.vec[1] / m, g.vec[3] / m, g.vec[5] / m, g.t,
                              charge_of(p.species) * e_charge, g.charge / e_charge});
        break;
      }
    }
    record_io::write_record(iunit, line);
  }

  if (err) *err = false;
}

}  // namespace kesp
