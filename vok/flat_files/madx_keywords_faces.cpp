#include "vok/flat_files/madx_keywords_faces.hpp"

#include "vok/tracking/s_status_chart.hpp"

namespace vok::madx_keywords {

std::string face_hook_refusal(const element& el) {
  if (el.face && face_record_of(el).kind.empty())
    return "element " + el.name + ": its faces are hooked by a model that cannot be written";
  return {};
}

face_hook_record face_record_of(const element& el) { return el.face ? el.face->record() : face_hook_record{}; }

std::string put_read_faces(element& el, const face_hook_record& r) {
  const face_hook_factory* make = face_hook_factory_of(r.kind);
  const std::string who = "element " + el.name + ": faces \"" + r.kind + "\"";
  if (make == nullptr)
    return who + " are hooked, and no factory of that kind is registered to rebuild them; not read without them";
  std::string why;
  std::shared_ptr<const face_hook> hook = (*make)(r, why);
  if (!hook) return who + " cannot be rebuilt: " + (why.empty() ? std::string("refused by its factory") : why);
  el.face = std::move(hook);
  if (el.p) {
    el.p->kill_ent_spin = el.p->kill_exi_spin = true;
    el.p->kin = el.p->kex = true;
  }
  return {};
}

}  // namespace vok::madx_keywords
