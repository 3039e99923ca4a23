// The element listing's later sections: field maps, walls, photon data,
// fork target, lords and slaves, Twiss and maps, wakes, floor coordinates.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/coords_frames.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/type_ele_listing.hpp"
#include "kesp/code/type_twiss.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/indexx_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp::listing_detail {

namespace {

std::string master_name(const ele_struct& ele, int slot) {
  return slot == 0 ? std::string("<None>") : trimmed(attribute_name2(ele, slot).view());
}

void etc_line(listing& out, int n_term) {
  if (n_term > 10) out.fmt("(a, i0, a)", {"     .... etc ... (#Terms = ", n_term, ")"});
}

}  // namespace

void field_map_section(listing& out, const ele_struct& ele, bool show_field_maps) {
  const bool standard = ele.field_calc == kesp_standard;
  auto title = [&](std::string_view name) {
    out.add("");
    out.add(std::string(name) + (standard ? ": [NOT USED SINCE FIELD_CALC = KESP_STANDARD]" : ":"));
  };

  if (ele.cartesian_map.size() > 0) {
    if (!show_field_maps) {
      out.fmt("(a, i5)", {"Number of Cartesian_map modes:", ele.cartesian_map.size()});
    } else {
      title("Cartesian_map");
      for (int im = 1; im <= ele.cartesian_map.size(); ++im) {
        const cartesian_map_struct& m = ele.cartesian_map.v[static_cast<std::size_t>(im - 1)];
        const cartesian_map_term_struct* p = m.ptr.get();
        out.fmt("(a, i0)", {"  Mode #:", im});
        out.fmt("(2a)", {"    From file:        ", p ? trimmed(p->file) : std::string()});
        out.fmt("(2a)", {"    field_type        ", trimmed(table_name(em_field_type_name, m.field_type, 8))});
        out.fmt("(2a)", {"    master_parameter: ", master_name(ele, m.master_parameter)});
        out.fmt("(2a)", {"    ele_anchor_pt:    ", table_name(anchor_pt_name, m.ele_anchor_pt, 12)});
        out.fmt("(a, es16.8)", {"    field_scale:      ", m.field_scale});
        out.fmt("(a, 3es16.8)", {"    r0:               ", m.r0[0], m.r0[1], m.r0[2]});
        out.fmt("(a, i0)", {"    n_link:           ", p ? p->n_link : 0});
        out.fmt("(5x, a, 6x, a, 3(9x, a), 2(12x, a), 9x, a, 3x, a)",
                {"Term#", "Coef", "K_x", "K_y", "K_z", "x0", "y0", "phi_z", "Type"});
        const int n_term = p ? p->term.size() : 0;
        for (int j = 1; j <= std::min(n_term, 10); ++j) {
          const cartesian_map_term1_struct& t = p->term.v[static_cast<std::size_t>(j - 1)];
          out.fmt("(i8, 4f12.6, 3f14.6, 3x, a, 2x, a)",
                  {j, t.coef, t.kx, t.ky, t.kz, t.x0, t.y0, t.phi_z, table_name(cartesian_map_family_name, t.family, 8),
                   table_name(cartesian_map_form_name, t.form, 8)});
        }
        etc_line(out, n_term);
      }
    }
  }

  if (ele.cylindrical_map.size() > 0) {
    if (!show_field_maps) {
      out.fmt("(a, i5)", {"Number of Cylindrical_map modes:", ele.cylindrical_map.size()});
    } else {
      title("Cylindrical_map");
      for (int im = 1; im <= ele.cylindrical_map.size(); ++im) {
        const cylindrical_map_struct& m = ele.cylindrical_map.v[static_cast<std::size_t>(im - 1)];
        const cylindrical_map_term_struct* p = m.ptr.get();
        out.fmt("(a, i0)", {"  Mode #:", im});
        out.fmt("(2a)", {"    From file:        ", p ? trimmed(p->file) : std::string()});
        out.fmt("(2a)", {"    master_parameter: ", master_name(ele, m.master_parameter)});
        out.fmt("(a, i0)", {"    harmonic:         ", m.harmonic});
        out.fmt("(a, i0)", {"    m:                ", m.m});
        out.fmt("(a, es16.8)", {"    field_scale:      ", m.field_scale});
        out.fmt("(a, es16.8)", {"    dz:               ", m.dz});
        out.fmt("(a, 3es16.8)", {"    r0:               ", m.r0[0], m.r0[1], m.r0[2]});
        out.fmt("(a, es16.8)", {"    phi0_fieldmap:    ", m.phi0_fieldmap});
        out.fmt("(a, es16.8)", {"    theta0_azimuth:   ", m.theta0_azimuth});
        out.fmt("(2a)", {"    ele_anchor_pt:    ", table_name(anchor_pt_name, m.ele_anchor_pt, 12)});
        out.fmt("(a, i0)", {"    n_link:           ", p ? p->n_link : 0});
        out.add("    Term                E                           B");
        const int n_term = p ? p->term.size() : 0;
        for (int j = 1; j <= std::min(n_term, 10); ++j) {
          const cylindrical_map_term1_struct& t = p->term.v[static_cast<std::size_t>(j - 1)];
          out.fmt("(i5, 3x, 2(a, 2es12.4), a)", {j, "(", t.e_coef.real(), t.e_coef.imag(), ")  (", t.b_coef.real(),
                                                  t.b_coef.imag(), ")"});
        }
        etc_line(out, n_term);
      }
    }
  }

  if (ele.grid_field.size() > 0) {
    if (!show_field_maps) {
      out.fmt("(a, i5)", {"Number of Grid_field modes:", ele.grid_field.size()});
    } else {
      title("Grid_field");
      for (int im = 1; im <= ele.grid_field.size(); ++im) {
        const grid_field_struct& g = ele.grid_field.v[static_cast<std::size_t>(im - 1)];
        const grid_field_pt_struct* p = g.ptr.get();
        out.fmt("(a, i0)", {"  Mode #:", im});
        out.fmt("(2a)", {"    From file:        ", p ? trimmed(p->file) : std::string()});
        out.fmt("(2a)", {"    field_type:       ", table_name(em_field_type_name, g.field_type, 8)});
        out.fmt("(2a)", {"    geometry:         ", table_name(grid_field_geometry_name, g.geometry, 30)});
        out.fmt("(2a)", {"    master_parameter: ", master_name(ele, g.master_parameter)});
        out.fmt("(2a)", {"    ele_anchor_pt:    ", table_name(anchor_pt_name, g.ele_anchor_pt, 12)});
        out.fmt("(a, i0)", {"    harmonic:         ", g.harmonic});
        out.fmt("(a, es16.8)", {"    field_scale:      ", g.field_scale});
        out.fmt("(a, es16.8)", {"    phi0_fieldmap:    ", g.phi0_fieldmap});
        out.fmt("(a, l1)", {"    curved_ref_frame  ", g.curved_ref_frame});
        out.fmt("(a, i0)", {"    n_link:           ", p ? p->n_link : 0});
        out.fmt("(a, 3f14.6)", {"    dr:               ", g.dr[0], g.dr[1], g.dr[2]});
        out.fmt("(a, 3f14.6)", {"    r0:               ", g.r0[0], g.r0[1], g.r0[2]});
        std::array<int, 3> lo{1, 1, 1}, hi{0, 0, 0};
        if (p) {
          for (int d = 0; d < 3; ++d) {
            if (p->pt.extent(d) > 0) {
              lo[static_cast<std::size_t>(d)] = p->pt.lb[static_cast<std::size_t>(d)];
              hi[static_cast<std::size_t>(d)] = p->pt.ub[static_cast<std::size_t>(d)];
            }
          }
        }
        out.fmt("(a, 3i14)", {"    Index_max:        ", hi[0], hi[1], hi[2]});
        out.fmt("(a, 3i14)", {"    Index_min:        ", lo[0], lo[1], lo[2]});
        out.fmt("(a, 3f14.6)", {"    r_max:            ", hi[0] * g.dr[0] + g.r0[0], hi[1] * g.dr[1] + g.r0[1],
                                hi[2] * g.dr[2] + g.r0[2]});
        out.fmt("(a, 3f14.6)", {"    r_min:            ", lo[0] * g.dr[0] + g.r0[0], lo[1] * g.dr[1] + g.r0[1],
                                lo[2] * g.dr[2] + g.r0[2]});
      }
    }
  }

  if (ele.taylor_field.size() > 0) {
    if (!show_field_maps) {
      out.fmt("(a, i5)", {"Number of Taylor_field modes:", ele.taylor_field.size()});
    } else {
      title("Taylor_field");
      for (int im = 1; im <= ele.taylor_field.size(); ++im) {
        const taylor_field_struct& t = ele.taylor_field.v[static_cast<std::size_t>(im - 1)];
        const taylor_field_plane_struct* p = t.ptr.get();
        out.fmt("(a, i0)", {"  Mode #:", im});
        out.fmt("(2a)", {"    From file:         ", p ? trimmed(p->file) : std::string()});
        out.fmt("(2a)", {"    field_type:        ", table_name(em_field_type_name, t.field_type, 8)});
        out.fmt("(a, es16.8)", {"    field_scale:       ", t.field_scale});
        out.fmt("(a, es16.8)", {"    dz:                ", t.dz});
        out.fmt("(a, 3es16.8)", {"    r0:                ", t.r0[0], t.r0[1], t.r0[2]});
        out.fmt("(2a)", {"    master_parameter:  ", master_name(ele, t.master_parameter)});
        out.fmt("(2a)", {"    ele_anchor_pt:     ", table_name(anchor_pt_name, t.ele_anchor_pt, 12)});
        out.fmt("(a, l1)", {"    curved_ref_frame   ", t.curved_ref_frame});
        out.fmt("(a, l1)", {"    canonical_tracking ", t.canonical_tracking});
        out.fmt("(a, i0)", {"    n_link:            ", p ? p->n_link : 0});
        out.fmt("(a, i0)", {"    n_plane:           ", p ? p->plane.size() : 0});
      }
    }
  }

  if (show_field_maps && ele.ac_kick) {
    const ac_kicker_struct& ac = *ele.ac_kick;
    out.add("");
    if (ac.amp_vs_time.allocated) {
      out.add("     Indx      Time     Amplitude");
      for (int i = 1; i <= ac.amp_vs_time.size(); ++i) {
        const ac_kicker_time_struct& t = ac.amp_vs_time.v[static_cast<std::size_t>(i - 1)];
        out.fmt("(i9, 2es14.6)", {i, t.time, t.amp});
      }
    }
    if (ac.frequencies.allocated) {
      out.add("     Indx          Freq     Amplitude           Phi");
      for (int i = 1; i <= ac.frequencies.size(); ++i) {
        const ac_kicker_freq_struct& f = ac.frequencies.v[static_cast<std::size_t>(i - 1)];
        out.fmt("(i9, 3es14.6)", {i, f.f, f.amp, f.phi});
      }
    }
  }
}

void wall_photon_fork_section(listing& out, const ele_struct& ele, const lat_struct* lat, bool show_wall) {
  const wall3d_list* walls = ele.wall3d.get();
  if (walls && !walls->empty()) {
    for (const wall3d_struct& w : *walls) {
      const auto& sec = w.section.v;
      out.add("");
      out.fmt("(2a)", {"Wall name: ", trimmed(w.name)});
      out.fmt("(a, i5)", {"Number of Wall Sections:", static_cast<int>(sec.size())});
      if (sec.empty())
        out.add("Wall region:");
      else
        out.fmt("(a, 2f11.5)", {"Wall region:", sec.front().s, sec.back().s});
      if (!show_wall) continue;
      out.fmt("(2a)", {"Wall%ele_anchor_pt = ", table_name(anchor_pt_name, w.ele_anchor_pt, 12)});
      if (ele.key != capillary) {
        if (ele.key == diffraction_plate || ele.key == mask) {
          out.fmt("(a, f10.6)", {"Wall%thickness       = ", w.thickness});
          out.fmt("(3a)", {"Wall%clear_material  = \"", trimmed(w.clear_material), "\""});
          out.fmt("(3a)", {"Wall%opaque_material = \"", trimmed(w.opaque_material), "\""});
        } else {
          out.fmt("(a, l)", {"Wall%superimpose     = ", w.superimpose});
        }
      }
      const int n_sec = std::min(static_cast<int>(sec.size()), 100);
      for (int is = 1; is <= n_sec; ++is) {
        const wall3d_section_struct& s = sec[static_cast<std::size_t>(is - 1)];
        const std::string text1 = s.dr_ds != real_garbage
                                      ? record_io::format_line("(a, f10.6)", {",  dr_ds =", s.dr_ds})
                                      : std::string(",  dr_ds = Not-set");
        const std::string text2 =
            ele.key == capillary
                ? std::string()
                : ",   Type = " + trimmed(table_name(wall3d_section_type_name, s.type, 16));
        out.fmt("(a, i0, a, f10.6, 2a, 2(f11.6, a), a)",
                {"Wall%Section(", is, "):  S =", s.s, trimmed(text1), ",   r0 = (", s.r0[0], ",", s.r0[1], ")",
                 trimmed(text2)});
        for (int iv = 1; iv <= s.v.size(); ++iv) {
          const wall3d_vertex_struct& v = s.v.v[static_cast<std::size_t>(iv - 1)];
          out.fmt("(4x, a, i0, a, 5f11.6)", {"v(", iv, ") =", v.x, v.y, v.radius_x, v.radius_y, v.tilt});
        }
      }
    }
  } else if (show_wall) {
    out.add("No associated Wall.");
  }

  if (ele.photon) {
    const photon_element_struct& ph = *ele.photon;
    const photon_surface_struct& surf = ph.surface;
    out.ld({});
    out.ld({"Surface:"});
    if (surf.has_curvature) {
      out.fmt("(a, f11.6)", {"Spherical_Curvature        = ", surf.spherical_curvature});
      out.fmt("(a, 3f11.6)", {"Elliptical_Curvature_X/Y/Z = ", surf.elliptical_curvature[0],
                              surf.elliptical_curvature[1], surf.elliptical_curvature[2]});
      for (int ix = 0; ix <= 6; ++ix) {
        for (int iy = 0; iy <= 6; ++iy) {
          const double c = surf.curvature_xy[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
          if (c == 0) continue;
          out.fmt("(2x, 2(2x, 2(a, i0), a, es14.6))", {"CURVATURE_X", ix, "_Y", iy, " =", c});
        }
      }
    } else {
      out.add("    No Curvature");
    }
    const surface_grid_struct& grid = surf.grid;
    out.fmt("(4x, 2a)", {"Grid type:    ", table_name(surface_grid_type_name, grid.type, 16)});
    if (grid.type != 1) {
      out.fmt("(4x, a, 2f10.6)", {"Grid dr:     ", grid.dr[0], grid.dr[1]});
      if (grid.pt.allocated()) {
        const int u1 = std::max(grid.pt.ub[0], 0);
        const int u2 = std::max(grid.pt.ub[1], 0);
        out.fmt("(4x, a, 2f10.6)", {"Grid r0:     ", grid.r0[0], grid.r0[1]});
        out.fmt("(4x, a, 2i10)", {"Num grid pts:", u1 + 1, u2 + 1});
        out.fmt("(4x, a, 2(a, f10.6, a, f10.6, a, 4x))",
                {"Grid bounds:", "(", -grid.r0[0], ",", u1 * grid.dr[0] - grid.r0[0], ")", "(", -grid.r0[1], ",",
                 u2 * grid.dr[1] - grid.r0[1], ")"});
      }
    }
    const photon_material_struct& mat = ph.material;
    if (mat.fh_factor != std::complex<double>(0, 0)) {
      auto factor_line = [&](std::string_view label, std::complex<double> f) {
        out.fmt("(2(a, f10.3))", {label, f.real(), " + I ", f.imag()});
      };
      if (ele.key == multilayer_mirror) {
        factor_line("F_0 (Material 1):", mat.layer1_factor);
        factor_line("F_0 (Material 2):", mat.layer2_factor);
      } else {
        factor_line("F_0:             ", mat.f0_factor);
      }
      factor_line("F_H:             ", mat.fh_factor);
      factor_line("F_Hbar:          ", mat.fhbar_factor);
      factor_line("Sqrt(F_H*F_Hbar):", mat.fhkl_factor);
    }
  }

  if (ele.key == fork_k || ele.key == photon_fork) {
    if (!out.last_is_blank()) out.add(" ");
    const int ib = nint(ele.value[ix_to_branch]);
    const int ie = nint(ele.value[ix_to_element]);
    // Indices that name nothing in the lattice are shown as they stand.
    const branch_struct* to_branch = nullptr;
    if (lat && ib >= 0 && ib < static_cast<int>(lat->branch.size())) to_branch = &lat->branch[static_cast<std::size_t>(ib)];
    if (to_branch && to_branch->ele && ie >= 0 && ie <= to_branch->ele.ubound()) {
      out.fmt("(5a, 2(i0, a))", {"Branch to: ", trimmed(to_branch->name), ">>", trimmed(to_branch->ele[ie].name), "  [",
                                 ib, ">>", ie, "]"});
    } else {
      out.fmt("(a, i0, a, i0)", {"Branch to: ", ib, ">>", ie});
    }
  }
}

namespace {

bool status_known(int code) { return code >= 1 && code < static_cast<int>(control_name.size()); }

std::string loc_text(const ele_struct& e) { return trimmed(ele_loc_to_string(e)); }

std::string key_text(const ele_struct& e) { return table_name(key_name, e.key, 20); }

}  // namespace

void control_section(listing& out, ele_struct& ele, const lat_struct&) {
  if (!out.last_is_blank()) out.add(" ");

  if (!status_known(ele.slave_status))
    out.ld({"Slave_status: BAD! PLEASE SEEK HELP!", ele.slave_status});
  else
    out.fmt("(2a)", {"Slave_status: ", fixed(control_name[static_cast<std::size_t>(ele.slave_status)], 20)});

  if (ele.slave_status == multipass_slave) {
    if (ele_struct* lord = pointer_to_lord(ele, 1)) {
      out.fmt("(3a, i0, a)", {"Associated Multipass_Lord: ", trimmed(lord->name), "  (Index: ", lord->ix_ele, ")"});
      out.add("Other slaves of this Lord:");
      out.add("   Index   Name");
      for (int i = 1; i <= lord->n_slave; ++i) {
        const ele_struct* s = pointer_to_slave(*lord, i);
        if (!s || (s->ix_ele == ele.ix_ele && s->ix_branch == ele.ix_branch)) continue;
        out.fmt("(i8, 3x, a)", {s->ix_ele, trimmed(s->name)});
      }
    }
  }

  if (ele.slave_status == super_slave) {
    out.add("Associated Super_Lord(s):");
    out.add("   Index   Name                             Type");
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (!lord || lord->lord_status != super_lord) continue;
      out.fmt("(i8, 3x, a, t45, a)", {lord->ix_ele, trimmed(lord->name), trimmed(key_text(*lord))});
    }
  }

  bool has_controller = false;
  for (int i = 1; i <= ele.n_lord; ++i) {
    const ele_struct* lord = pointer_to_lord(ele, i);
    if (lord && lord->lord_status != super_lord && lord->lord_status != multipass_lord) has_controller = true;
  }
  if (has_controller) {
    out.add("Controller Lord(s):");
    out.add("   Index   Name                            Attribute           Lord_Type           Expression");
    for (int i = 1; i <= ele.n_lord; ++i) {
      control_struct* ctl = nullptr;
      const ele_struct* lord = pointer_to_lord(ele, i, &ctl);
      if (!lord || lord->lord_status == super_lord || lord->lord_status == multipass_lord) continue;
      std::string attrib, expr;
      if (lord->lord_status != girder_lord && ctl) {
        attrib = attribute_name2(ele, ctl->ix_attrib).str();
        if (ctl->stack.size() > 0) expr = expression_stack_to_string(ctl->stack);
      }
      out.fmt("(i8, 3x, a32, a18, 2x, a20, a)", {lord->ix_ele, fixed(lord->name, 40), fixed(attrib, 40),
                                                  key_text(*lord), trimmed(expr)});
    }
    out.add("");
  }

  if (ele.n_lord_overlap > 0) {
    out.add("Elements whose fields overlap this one:");
    out.add("   Index   Name                               Type                   S");
    for (int i = 1; i <= ele.n_lord_overlap; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, ele.n_lord + i);
      if (!lord) continue;
      out.fmt("(a8, t12, a35, a16, f10.3)", {loc_text(*lord), fixed(lord->name, 40), key_text(*lord), lord->s});
    }
  }

  if (!status_known(ele.lord_status))
    out.ld({"Lord_status: BAD!", ele.lord_status});
  else
    out.fmt("(2a)", {"Lord_status:  ", fixed(control_name[static_cast<std::size_t>(ele.lord_status)], 20)});

  if (ele.control && ele.control->var.size() > 0) {
    const auto& vars = ele.control->var.v;
    out.add("Control Variables:");
    std::size_t w = 0;
    for (const auto& var : vars) w = std::max(w, trimmed(var.name).size());
    for (int i = 1; i <= static_cast<int>(vars.size()); ++i) {
      const controller_var1_struct& var = vars[static_cast<std::size_t>(i - 1)];
      if (ele.lord_status == group_lord)
        out.fmt("(i5, 3x, 2a, es15.7, 11x, 3a, es15.7)",
                {i, fixed(var.name, w), "  =", var.value, "OLD_", fixed(var.name, w), "  =", var.old_value});
      else
        out.fmt("(i5, 3x, 2a, es15.7)", {i, fixed(var.name, w), "  =", var.value});
    }

    sim_utils::str_indexx_struct seen;
    bool titled = false;
    for (int is = 1; is <= ele.n_slave; ++is) {
      control_struct* ctl = nullptr;
      if (!pointer_to_slave(ele, is, &ctl) || !ctl) continue;
      for (const expression_atom_struct& atom : ctl->stack.v) {
        if (atom.type == 0) break;
        if (atom.type != 30 || trimmed(atom.name).empty()) continue;
        const bool is_constant = std::any_of(sim_utils::physical_const_list.begin(), sim_utils::physical_const_list.end(),
                                             [&](const auto& c) { return c.name == trimmed(atom.name); });
        if (is_constant) continue;
        int ix = 0;
        bool added = false;
        sim_utils::find_indexx0(trimmed(atom.name), seen, ix, nullptr, true, nullptr, &added);
        if (!added) continue;
        if (!titled) out.add("Named Constants:");
        titled = true;
        out.fmt("(8x, 2a, es15.7)", {trimmed(atom.name), " = ", atom.value});
      }
    }
  }

  if (ele.n_slave != 0) {
    std::size_t m = 10;
    for (int is = 1; is <= ele.n_slave; ++is)
      if (const ele_struct* s = pointer_to_slave(ele, is)) m = std::max(m, trimmed(s->name).size());
    const std::string col = std::string(m + 13, ' ');
    if (ele.lord_status == super_lord || ele.lord_status == girder_lord || ele.lord_status == multipass_lord) {
      out.add("Slaves:");
      out.add(fixed("   Index   Name", m + 13) + "Type");
      for (int is = 1; is <= ele.n_slave; ++is) {
        const ele_struct* s = pointer_to_slave(ele, is);
        if (!s) continue;
        out.fmt("(a8, t12, a, 2x, a)", {loc_text(*s), fixed(s->name, m), key_text(*s)});
      }
    } else {
      out.add(ele.key == overlay
                  ? "Slaves: [Attrib_Value = Expression_Val summed over all Overlays controlling the attribute.]"
                  : "Slaves: [Attrib_Value = Value of the controlled attribute, Expression_Val = Value calculated by "
                    "this Group element.]");
      out.add(fixed("   Index   Ele_Name", m + 13) + "Attribute         Attrib_Value  Expression_Val    Expression");
      for (int is = 1; is <= ele.n_slave; ++is) {
        control_struct* ctl = nullptr;
        ele_struct* s = pointer_to_slave(ele, is, &ctl);
        if (!s || !ctl) continue;
        const std::string attrib = attribute_name2(*s, ctl->ix_attrib).str();
        std::string value_text;
        if (ctl->ix_attrib <= num_ele_attrib) {
          sim_utils::all_pointer_struct ptr;
          bool err = false;
          pointer_to_attribute(*s, attrib, false, ptr, err, false);
          value_text = !err && ptr.real_ptr ? record_io::format_value("es12.4", *ptr.real_ptr) : fixed(" ----", 12);
        } else {
          value_text = record_io::format_value("es12.4", 0.0);
        }
        const std::string expr = ctl->stack.size() > 0 ? trimmed(expression_stack_to_string(ctl->stack))
                                                       : std::string("<Knots>");
        const std::string expr_text = record_io::format_line("(es12.4, 4x, a)", {ctl->value, expr});
        out.fmt("(a8, t12, a, 2x, a18, a, 4x, a)",
                {loc_text(*s), fixed(s->name, m), fixed(attrib, 40), value_text, trimmed(expr_text)});
      }
    }
  }

  if (ele.n_slave_overlap > 0) {
    out.add("This element's field overlaps:");
    out.add("   Index   Name                                Type             S");
    for (int i = 1; i <= ele.n_slave_overlap; ++i) {
      const ele_struct* s = pointer_to_slave(ele, ele.n_slave + i);
      if (!s) continue;
      out.fmt("(a8, t12, a30, a16, f10.3)", {loc_text(*s), fixed(s->name, 40), trimmed(key_text(*s)), s->s});
    }
  }
}

void twiss_matrix_taylor_section(listing& out, const ele_struct& ele, int twiss_units, int matrix_size,
                                 bool show_taylor_terms) {
  if (twiss_units != 0 && ele.a.beta != 0) {
    out.add("");
    out.add("Twiss at end of element:");
    std::vector<std::string> tw;
    type_twiss_lines(ele, twiss_units, false, tw);
    for (const std::string& s : tw) out.add(s);
  }

  if (ele.lord_status == overlay_lord || ele.lord_status == multipass_lord || ele.lord_status == group_lord ||
      ele.lord_status == girder_lord)
    return;

  const int l = std::clamp(matrix_size, 0, 6);
  if (matrix_size >= 1) {
    out.add("");
    out.fmt("(a, es12.3, a)", {"Transfer Matrix : Kick  [Matrix symplectic error:",
                               sim_utils::mat_symp_error(sim_utils::mview(ele.mat6)), "]"});
    bool big = false;
    for (int i = 0; i < l; ++i)
      for (int j = 0; j < l; ++j)
        if (std::abs(ele.mat6[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) >= 1000) big = true;
    const std::string row = record_io::format_line("(a, i0, a)", {"(", l, big ? "es13.5, a, es13.5)" : "f12.7, a, es13.5)"});
    record_io::compiled_format f(row);
    for (int i = 0; i < l; ++i) {
      std::vector<record_io::item> items;
      for (int j = 0; j < l; ++j) items.emplace_back(ele.mat6[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
      items.emplace_back(std::string_view("   : "));
      items.emplace_back(ele.vec0[static_cast<std::size_t>(i)]);
      for (const std::string& r : f.records(items)) out.add(r);
    }
  }

  auto append_taylor = [&](std::span<const taylor_struct> map, std::string_view type) {
    sim_utils::string_array tmp(200);
    int n = 0;
    type_taylors(map, std::nullopt, &tmp, &n, std::nullopt, type);
    for (int i = 1; i <= n; ++i) out.add(tmp(i));
  };
  auto n_terms = [](std::span<const taylor_struct> map) {
    int n = 0;
    for (const taylor_struct& t : map) n += t.term.size();
    return n;
  };

  if (ele.taylor[0].term.size() > 0) {
    out.add("");
    out.fmt("(a, l1)", {"taylor_map_includes_offsets: ", ele.taylor_map_includes_offsets});
    if (show_taylor_terms)
      append_taylor(ele.taylor, "PHASE");
    else
      out.fmt("(a, i6)", {"Taylor map total number of terms:", n_terms(ele.taylor)});
  }

  if (ele.spin_taylor[0].term.size() > 0 || ele.key == taylor) {
    if (show_taylor_terms) {
      out.add("");
      append_taylor(ele.spin_taylor, "SPIN");
    } else {
      out.fmt("(a, i6)", {"Spin_Taylor map total number of terms:", n_terms(ele.spin_taylor)});
    }
  }
}

void wake_section(listing& out, const ele_struct& ele, bool show_wake_modes) {
  if (!ele.wake) return;
  const wake_struct& wake = *ele.wake;
  const auto& sr_long = wake.sr_long.mode.v;
  const auto& sr_trans = wake.sr_trans.mode.v;

  if (show_wake_modes && (!sr_long.empty() || !sr_trans.empty())) {
    out.add("");
    out.add("Short-Range Wake:");
    out.add("  SR_File: " + trimmed(wake.sr_file));
    out.fmt("(2x, a, f10.6)", {"z_sr_max =", wake.z_sr_max});
  }
  auto sr_table = [&](const std::vector<wake_sr_mode_struct>& modes, std::string_view title) {
    if (modes.empty()) return;
    out.ld({});
    if (!show_wake_modes) return;
    out.add(title);
    out.add("   #        Amp        Damp           K         Phi   Polarization  Transverse_Dependence");
    for (int i = 1; i <= static_cast<int>(modes.size()); ++i) {
      const wake_sr_mode_struct& m = modes[static_cast<std::size_t>(i - 1)];
      out.fmt("(i4, 4es12.4, a15, a16)", {i, m.amp, m.damp, m.k, m.phi, table_name(sr_polarization_name, m.polarization, 8),
                                          table_name(sr_transverse_dependence_name, m.transverse_dependence, 16)});
    }
  };
  sr_table(sr_long, "  Short-Range Longitudinal Pseudo Modes:");
  sr_table(sr_trans, "  Short-Range Transverse Pseudo Modes:");

  const auto& lr = wake.lr.v;
  if (show_wake_modes && !lr.empty()) {
    out.add("");
    out.add("Long-Range Wake:");
    out.add("  LR_File: " + trimmed(wake.lr_file));
    out.fmt("(2x, a, f10.6)", {"lr_freq_spread  =", wake.lr_freq_spread});
    out.fmt("(2x, a, l2)", {"lr_self_wake_on =", wake.lr_self_wake_on});
  }
  if (!lr.empty()) {
    out.ld({});
    if (show_wake_modes) {
      out.add("  Long-range HOM modes:");
      out.add("  #       Freq         R/Q           Q   m   Angle    b_sin     b_cos     a_sin     a_cos     t_ref");
      for (int i = 1; i <= static_cast<int>(lr.size()); ++i) {
        const wake_lr_mode_struct& m = lr[static_cast<std::size_t>(i - 1)];
        const std::string angle = m.is_polarized ? record_io::format_value("f8.3", m.angle) : std::string(" unpolar");
        out.fmt("(i3, 3es12.4, i3, a, 5es10.2)",
                {i, m.freq, m.r_over_q, m.q, m.m, angle, m.b_sin, m.b_cos, m.a_sin, m.a_cos, m.t_ref});
      }
    }
  }
}

namespace {

void floor_line(listing& out, std::string_view label, const floor_position_struct& f, std::string_view note) {
  out.fmt("(a, 6f12.5, 3x, a)", {label, f.r[0], f.r[1], f.r[2], f.theta, f.phi, f.psi, note});
}

constexpr std::string_view floor_header =
    "                   X           Y           Z       Theta         Phi         Psi";

}  // namespace

void floor_section(listing& out, ele_struct& ele) {
  const ele_struct* prev = pointer_to_next_ele(ele, -1);
  const auto& v = ele.value;
  const vec3_t offset{v[x_offset_tot], v[y_offset_tot], v[z_offset_tot]};
  const floor_angles_t mis{v[x_pitch_tot], v[y_pitch_tot], v[tilt_tot]};
  const floor_position_struct& ref = ele.floor;
  floor_position_struct actual;

  switch (ele.key) {
    case group: case overlay: case hybrid: case patch: case null_ele: case beginning_ele: case match:
    case floor_shift:
      actual = ref;
      break;
    case girder:
      actual = coords_relative_to_floor(ref, offset, mis);
      break;
    case mirror: case crystal: case multilayer_mirror:
      // Without a previous element there is no start for the surface.
      if (prev) {
        floor_position_struct s_ref, s_act;
        ele_geometry(prev->floor, ele, s_ref, 0.5);
        floor_position_struct m = prev->floor;
        mat3_t s{};
        floor_angles_to_w_mat(mis.theta, mis.phi, mis.psi, &s);
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            m.r[static_cast<std::size_t>(i)] += prev->floor.w[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] *
                                                offset[static_cast<std::size_t>(j)];
            double sum = 0;
            for (int k = 0; k < 3; ++k)
              sum += prev->floor.w[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] *
                     s[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
            m.w[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = sum;
          }
        }
        floor_w_mat_to_angles(m.w, m.theta, m.phi, m.psi, &prev->floor);
        ele_geometry(m, ele, s_act, 0.5);
        out.add("");
        out.add("Global Floor Coords at Surface of Element:");
        out.add(floor_header);
        floor_line(out, "Reference", s_ref, "! Position without misalignments");
        floor_line(out, "Actual   ", s_act, "! Position with offset/pitch/tilt misalignments");
        ele_geometry(coords_relative_to_floor(prev->floor, offset, mis), ele, actual);
        break;
      }
      [[fallthrough]];
    default: {
      floor_position_struct middle;
      ele_geometry(ref, ele, middle, -0.5);
      ele_geometry(coords_relative_to_floor(middle, offset, mis), ele, actual, 0.5);
      break;
    }
  }

  out.add("");
  out.add("Global Floor Coords at End of Element:");
  out.add(floor_header);
  floor_line(out, "Reference", ref, "! Position without misalignments");
  floor_line(out, "Actual   ", actual, "! Position with offset/pitch/tilt misalignments");

  const branch_struct* branch = ele.branch;
  const bool closed_branch = branch && branch->param && branch->param->geometry == closed;
  if (prev && (ele.ix_ele != 0 || closed_branch)) {
    floor_position_struct d;
    for (std::size_t i = 0; i < 3; ++i) d.r[i] = actual.r[i] - prev->floor.r[i];
    d.theta = actual.theta - prev->floor.theta;
    d.phi = actual.phi - prev->floor.phi;
    d.psi = actual.psi - prev->floor.psi;
    floor_line(out, "delta Ref", d, "! Delta with respect to last element");
  }
}

}  // namespace kesp::listing_detail
