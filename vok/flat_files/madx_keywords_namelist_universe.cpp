// Universe files of the name = value flat file: the siamese and girder
// sections that join magnets across layouts.

#include "vok/flat_files/madx_keywords_namelist_universe.hpp"

#include <memory>
#include <string>

#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::madx_keywords {

namespace {

namespace fb = s_fibre_bundle;

// The two kinds of group differ in the link, the frame and the title.
struct group_kind {
  element* element::*link;
  std::unique_ptr<affine_frame> element::*frame;
  const char* title;
  bool girder;
};

constexpr group_kind siamese_kind{&element::siamese, &element::siamese_frame, " siamese in the universe ", false};
constexpr group_kind girder_kind{&element::girders, &element::girder_frame, " girders in the universe ", true};

fibre* first_fibre(mad_universe& u) { return u.start ? u.start->start : nullptr; }

bool carrier(const fibre& f, const group_kind& g) { return f.mag && f.mag->*g.link && f.mag->*g.frame; }

void list3(int mf, const point3& v) { lines::list(mf, {v[0], v[1], v[2]}); }

void print_section(mad_universe& u, std::string_view filename, const group_kind& g) {
  fb::tie_mad_universe(u);
  fibre* first = first_fibre(u);
  int count = 0;
  if (first) {
    fibre* p = first;
    do {
      if (carrier(*p, g)) ++count;
      p = p->universe_next;
    } while (p && p != first);
  }
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.action = record_io::file_action::write;
  o.position = record_io::file_position::append;
  if (record_io::open_unit(mf, std::string(filename), o) != 0)
    vok_stop(std::string(filename) + ": " + record_io::last_error());
  lines::list(mf, {count, std::string_view(g.title)});
  if (first) {
    fibre* c = first;
    do {
      if (carrier(*c, g)) {
        int l0 = 0, p0 = 0;
        fb::locate_in_universe(*c, l0, p0);
        const affine_frame& af = *(c->mag->*g.frame);
        const point3 zero{};
        if (g.girder) {
          list3(mf, af.a.value_or(zero));
          for (const auto& row : af.ent.value_or(basis3{})) list3(mf, row);
          list3(mf, af.b.value_or(zero));
          for (const auto& row : af.exi.value_or(basis3{})) list3(mf, row);
        } else {
          list3(mf, af.angle.value_or(zero));
          list3(mf, af.d.value_or(zero));
        }
        std::string name = c->mag->name;
        name.resize(24, ' ');
        lines::list(mf, {l0, p0, *c->loc, std::string_view(name)});
        fibre* m = c;
        for (;;) {
          m = (m->mag->*g.link)->parent_fibre;
          int l = 0, p = 0;
          fb::locate_in_universe(*m, l, p);
          if (l == l0 && p == p0) {
            lines::list(mf, {0, 0, 0});
            break;
          }
          lines::list(mf, {l, p, *m->loc});
        }
      }
      c = c->universe_next;
    } while (c && c != first);
  }
  record_io::close_unit(mf);
}

// The fibre numbered k in the tied universe.
fibre* numbered(mad_universe& u, int mf, int k) {
  const int total = u.fibre_count.value_or(0);
  if (k < 1 || k > total)
    lines::fail(mf, "member " + std::to_string(k) + " outside the universe's " + std::to_string(total) + " fibres");
  fibre* f = first_fibre(u);
  for (int i = 1; i < k; ++i) f = f->universe_next;
  return f;
}

void read_section(mad_universe& u, int mf, int n, const group_kind& g) {
  fb::tie_mad_universe(u);
  auto& ic = transfer.initial;
  for (int group = 0; group < n; ++group) {
    point3 angle{}, d{};
    if (g.girder) {
      auto three = [mf](point3& v) { lines::values(mf, {&v[0], &v[1], &v[2]}); };
      three(ic.a);
      for (auto& row : ic.ent) three(row);
      three(ic.b);
      for (auto& row : ic.exi) three(row);
    } else {
      lines::values(mf, {&angle[0], &angle[1], &angle[2]});
      lines::values(mf, {&d[0], &d[1], &d[2]});
    }
    int l = 0, p = 0, k = 0;
    lines::values(mf, {&l, &p, &k});
    fibre* h = numbered(u, mf, k);
    fibre* s = h;
    for (int i = 0; i < 1000000; ++i) {
      lines::values(mf, {&l, &p, &k});
      if (l == 0) break;
      fibre* m = numbered(u, mf, k);
      s->mag->*g.link = m->mag;
      s = m;
    }
    s->mag->*g.link = h->mag;
    auto& frame = h->mag->*g.frame;
    frame = std::make_unique<affine_frame>();
    s_frame::null_af(*frame);
    if (g.girder) {
      frame->a = ic.a;
      frame->ent = ic.ent;
      frame->b = ic.b;
      frame->exi = ic.exi;
    } else {
      frame->angle = angle;
      frame->d = d;
    }
  }
}

}  // namespace

void print_universe(mad_universe& u, std::string_view filename) {
  if (u.start == nullptr) return;
  // Refused before the first line so that no half-written file is left.
  for (layout* L = u.start; L != nullptr; L = L == u.end ? nullptr : L->next) {
    fibre* p = L->start;
    for (int i = 0; p != nullptr && i < L->n.value_or(0); ++i, p = p->next) {
      if (!p->mag) continue;
      const std::string why = kind_group_overflow(*p->mag);
      if (!why.empty()) {
        sim_utils::out_io(sim_utils::s_error, "print_universe", std::string(filename) + " not written: " + why);
        return;
      }
    }
  }
  for (layout* L = u.start; L != nullptr; L = L == u.end ? nullptr : L->next)
    print_new_flat(*L, filename, L == u.end,
                   L == u.start ? std::nullopt : std::optional<std::string_view>("APPEND"));
  print_universe_siamese(u, filename);
  print_universe_girders(u, filename);
}

void read_universe_database(mad_universe& u, std::string_view filename, std::optional<bool> survey) {
  transfer.ele0.name_vorname[1].clear();
  transfer.ele0.name_vorname[2].clear();
  std::string name(filename);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  if (record_io::open_unit(mf, name, o) != 0) {
    sim_utils::out_io(sim_utils::s_error, "read_universe_database", name + ": cannot be opened: " + record_io::last_error());
    return;
  }
  while (transfer.ele0.name_vorname[1] != "alldone") {
    fb::append_empty_layout(u);
    fb::set_up(*u.end);
    if (!read_lattice(*u.end, name, mf, survey)) {
      record_io::close_unit(mf);
      return;
    }
  }
  int n = 0;
  lines::values(mf, {&n});
  read_universe_siamese(u, mf, n);
  lines::values(mf, {&n});
  read_universe_girders(u, mf, n);
  record_io::close_unit(mf);
}

void print_universe_siamese(mad_universe& u, std::string_view filename) { print_section(u, filename, siamese_kind); }
void print_universe_girders(mad_universe& u, std::string_view filename) { print_section(u, filename, girder_kind); }
void read_universe_siamese(mad_universe& u, int mf, int n) { read_section(u, mf, n, siamese_kind); }
void read_universe_girders(mad_universe& u, int mf, int n) { read_section(u, mf, n, girder_kind); }

}  // namespace vok::madx_keywords
