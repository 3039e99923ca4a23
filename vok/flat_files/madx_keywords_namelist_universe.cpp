// Universe files of the name = value flat file: the siamese and girder
// sections that join magnets across layouts.

#include "vok/flat_files/madx_keywords_namelist_universe.hpp"


#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family_survey.hpp"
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

int layout_count(const mad_universe& u) {
  int n = 0;
  for (const layout* L = u.start; L != nullptr; L = L == u.end ? nullptr : L->next) ++n;
  return n;
}

// The element name as the pointed-layout file writes and compares it.
std::string pointed_name(const std::string& name) {
  std::string s = name;
  if (!old_name_vorname) file_handler::context(s, std::nullopt, true);
  return s;
}

void say(std::initializer_list<record_io::item> items) { lines::list(6, items); }

}  // namespace

void create_dna(mad_universe& u, mad_universe& ut) {
  fb::tie_mad_universe(ut);
  const int d = layout_count(u);
  for (layout* L = ut.start; L != nullptr; L = L == ut.end ? nullptr : L->next) {
    std::vector<bool> used(static_cast<std::size_t>(d) + 1, false);
    fibre* p = L->start;
    for (int j = 1; j <= L->n.value_or(0); ++j, p = p->next) {
      int k = 0, pos = 0;
      fb::locate_in_universe(*p, k, pos);
      if (k < 1 || k > d) {
        say({std::string_view("create_dna: fibre"), j, std::string_view("of layout"),
             std::string_view(L->name.value_or("")), std::string_view("owns its element; skipped")});
        continue;
      }
      used[static_cast<std::size_t>(k)] = true;
    }
    if (L->dna.allocated) {
      L->dna = {};
      say({std::string_view("deallocated DNA")});
    }
    L->dna.lb = 1;
    L->dna.allocated = true;
    layout* dl = u.start;
    for (int k = 1; k <= d; ++k, dl = dl->next)
      if (used[static_cast<std::size_t>(k)]) L->dna.v.push_back(dna_entry{dl, k});
  }
}

void print_universe_pointed(mad_universe& u, mad_universe& ut, std::string_view filename,
                            std::optional<std::string_view> position) {
  const bool append = position && lines::compressed(*position) == "APPEND";
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = append ? record_io::file_status::unknown : record_io::file_status::replace;
  o.action = record_io::file_action::write;
  if (append) o.position = record_io::file_position::append;
  if (record_io::open_unit(mf, std::string(filename), o) != 0)
    vok_stop(std::string(filename) + ": cannot be opened: " + record_io::last_error());
  fb::tie_mad_universe(u);
  const int d = layout_count(u);
  lines::list(mf, {layout_count(ut), d, std::string_view(" trackable and DNA Layouts")});
  for (layout* L = ut.start; L != nullptr; L = L == ut.end ? nullptr : L->next) {
    std::vector<int> used(static_cast<std::size_t>(d) + 1, 0);
    const int n = L->n.value_or(0);
    {
      std::string name = L->name.value_or("");
      name.resize(120, ' ');
      lines::text(mf, record_io::format_value("a120", name));
    }
    lines::list(mf, {n, std::string_view(" Number elements in pointed layout ")});
    print_initial_chart(L->start, mf);
    fibre* p = L->start;
    int before = 0;
    for (int j = 1; j <= n; ++j, p = p->next) {
      int k = 0, pos = 0;
      fb::locate_in_universe(*p, k, pos);
      if (k >= 1 && k <= d) used[static_cast<std::size_t>(k)] = -1;
      const int flag = p->patch ? p->patch->patch.value_or(0) : 0;
      const int dir = p->dir ? *p->dir : 1;
      std::string line = " ";
      line += record_io::format_value("i4", k);
      line += ' ';
      line += record_io::format_value("i8", pos * dir);
      line += ' ';
      line += record_io::format_value("i2", flag);
      line += ' ';
      std::string name = pointed_name(p->mag->name);
      name.resize(24, ' ');
      line += record_io::format_value("a24", name);
      line += ' ';
      line += record_io::format_value("i8", j);
      lines::text(mf, line);
      if (j == 1 || flag != 0 || before != 0) fib_fib0(*p, true, mf);
      if (flag != 0) patch_patch0(*p->patch, true, mf);
      before = flag;
    }
    lines::list(mf, {std::string_view(" DNA SUMMARY ")});
    for (int k = 1; k <= d; ++k) lines::list(mf, {k, used[static_cast<std::size_t>(k)]});
    lines::list(mf, {std::string_view(" !!!!!!! End of Pointed Layout !!!!!!!")});
  }
  record_io::close_unit(mf);
}

void read_universe_pointed(mad_universe& u, mad_universe& ut, std::string_view filename) {
  int mf = 0;
  file_handler::kanalnummer(mf, filename, true);
  fb::tie_mad_universe(u);
  int t = 0, d = 0;
  lines::values(mf, {&t, &d});
  lines::count_fits(mf, d, "DNA layout count");
  for (int i = 1; i <= t; ++i) {
    std::string name = lines::line_as_text(mf, 120);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    int n = 0;
    lines::values(mf, {&n});
    lines::line(mf);
    read_initial_chart(mf);
    lines::line(mf);
    fb::append_empty_layout(ut);
    layout& L = *ut.end;
    fb::set_up(L);
    L.name = name;
    for (int j = 1; j <= n; ++j) {
      const std::string s = lines::line(mf);
      int k1 = 0, k2 = 0, k3 = 0;
      lines::values_from(mf, s, {&k1, &k2, &k3});
      // (1X,I4,1X,I8,1X,I2,1X,A24,...): the name in columns 19 to 42
      std::string read_name = s.size() > 18 ? s.substr(18, 24) : std::string();
      while (!read_name.empty() && read_name.back() == ' ') read_name.pop_back();
      while (!read_name.empty() && read_name.front() == ' ') read_name.erase(0, 1);
      const bool last_patched = L.end != nullptr && L.end->patch && L.end->patch->patch.value_or(0) > 0;
      if (j == 1 || k3 > 0 || last_patched)
        if (!read_group(mf, fib0_group())) lines::fail(mf, "file ends before group FIBRENAME");
      layout* dl = nullptr;
      fb::move_to_layout_i(u, dl, k1);
      fibre* p = nullptr;
      if (dl != nullptr) fb::move_to_p_safe(*dl, p, std::abs(k2));
      if (p == nullptr) lines::fail(mf, "no fibre " + std::to_string(std::abs(k2)) + " in DNA layout " + std::to_string(k1));
      fb::append_point(L, *p);
      fibre& f = *L.end;
      const std::string found = pointed_name(f.mag->name);
      if (found != read_name) {
        say({j, std::string_view(" serious error in read_universe_pointed ")});
        say({k1, k2, k3, std::string_view(read_name)});
        say({i, std::string_view(found), std::abs(k2)});
        for (int e = 0; e < 3; ++e) {
          std::string echo;
          if (record_io::read_record(mf, echo) != 0) break;
          echo.resize(120, ' ');
          record_io::write_record(6, echo);
        }
        vok_stop("", 666);
      }
      if (k3 != 0) {
        if (!read_group(mf, patch0_group())) lines::fail(mf, "file ends before group PATCHNAME");
        patch_patch0(*f.patch, false);
      }
      f.patch->patch = static_cast<short>(k3);
      const auto& g = transfer.fib0.gamma0i_gambet_mass_ag;
      *f.gamma0i = g[1];
      *f.gambet = g[2];
      *f.mass = g[3];
      *f.ag = g[4];
      *f.charge = transfer.fib0.charge;
      *f.beta0 = std::sqrt(1.0 - g[1] * g[1]);
      *f.dir = k2 > 0 ? 1 : -1;
    }
    say({L.index.value_or(0), d, layout_count(ut)});
    L.closed = true;
    fb::ring_l(L, true);
    if (L.start != nullptr && L.start->chart && L.start->chart->f) {
      magnet_frame& fr = *L.start->chart->f;
      const auto& c = transfer.initial;
      fr.a = c.a;
      fr.ent = c.ent;
      fr.b = c.b;
      fr.exi = c.exi;
      s_family::survey_exist_planar_l_new(L);
    }
    lines::line(mf);
    std::vector<int> flags(static_cast<std::size_t>(d) + 1, 0);
    for (int k = 1; k <= d; ++k) {
      int kk = 0;
      lines::values(mf, {&kk, &flags[static_cast<std::size_t>(k)]});
    }
    lines::line(mf);
    L.dna = {};
    L.dna.lb = 1;
    L.dna.allocated = true;
    for (int k = 1; k <= d; ++k)
      if (flags[static_cast<std::size_t>(k)] & 1) {
        layout* dl = nullptr;
        fb::move_to_layout_i(u, dl, k);
        L.dna.v.push_back(dna_entry{dl, 0});
      }
  }
  record_io::close_unit(mf);
}

void print_universe(mad_universe& u, std::string_view filename) {
  if (u.start == nullptr) return;
  // Refused before the first line so that no half-written file is left.
  for (layout* L = u.start; L != nullptr; L = L == u.end ? nullptr : L->next) {
    fibre* p = L->start;
    for (int i = 0; p != nullptr && i < L->n.value_or(0); ++i, p = p->next) {
      if (!p->mag) continue;
      const std::string why = flat_file_refusal(*p->mag);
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
    // A file cut right behind 'endhere' has no title line: reported, the layouts read kept.
    const long at = record_io::record_number(mf);
    std::string probe;
    if (record_io::read_record(mf, probe) == -1) {
      sim_utils::out_io(sim_utils::s_error, "read_universe_database",
                        name + ", line " + std::to_string(at + 1) + ": file ends before its end record");
      record_io::close_unit(mf);
      return;
    }
    record_io::rewind_unit(mf);
    for (long i = 0; i < at; ++i) record_io::read_record(mf, probe);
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
