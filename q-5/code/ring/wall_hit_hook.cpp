#include "q-5/code/ring/wall_hit_hook.hpp"

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/wall3d.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/beam/scattering.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace q5 {

namespace {
constexpr double plate_gap = 0.0235f;  // half distance between opposite plates
}  // namespace

void wall_hit_handler_custom(kesp::coord_struct& orb, const kesp::ele_struct& ele, double /*s*/) {
  if (!ele.wall3d || ele.wall3d->empty()) return;
  if (ele.aperture_at != kesp::wall_transition) return;
  if (ele.name.find("QUAD") == std::string::npos) return;

  if (orb.species == sim_utils::positron) {
    orb.state = kesp::alive;
    return;
  }
  const double x = orb.vec[0], px = orb.vec[1], y = orb.vec[2], py = orb.vec[3];
  if (std::abs(x) > plate_gap && std::abs(y) > plate_gap) {
    orb.state = kesp::alive;
    return;
  }

  const std::array<double, 6> position = {x, px, y, py, orb.s - ele.s_start, 1};
  std::array<double, 3> perp{};
  kesp::wall3d_d_radius(position, ele, 1, &perp);
  const double v2 = px * px + py * py + 1;
  const double perp2 = perp[0] * perp[0] + perp[1] * perp[1] + perp[2] * perp[2];
  const double cos_alpha = (px * perp[0] + py * perp[1] + perp[2]) / std::sqrt(v2 * perp2);
  // A path along the plate (or no wall normal) has no finite thickness: the
  // particle is left as the integrator found it.
  if (!(std::abs(cos_alpha) > 0)) return;
  const double thickness = std::abs(ele.wall3d->front().thickness / cos_alpha);

  // The kick is that of a reference muon crossing straight.
  kesp::coord_struct kick = orb;
  kick.vec = {};
  scatter(al, thickness, kick);
  orb.vec[1] += kick.vec[1];
  orb.vec[3] += kick.vec[3];
  orb.state = kesp::alive;
}

void install_wall_hit_hook(kesp::kesp_hooks_struct& hooks) { hooks.wall_hit_handler_custom = &q5::wall_hit_handler_custom; }

}  // namespace q5
