#include "vok/layouts/s_face_hook.hpp"

#include <map>

namespace vok {

namespace {
std::map<std::string, face_hook_factory, std::less<>>& factories() {
  static std::map<std::string, face_hook_factory, std::less<>> f;
  return f;
}
}  // namespace

void register_face_hook_factory(const std::string& kind, face_hook_factory factory) {
  if (factory)
    factories()[kind] = std::move(factory);
  else
    factories().erase(kind);
}

const face_hook_factory* face_hook_factory_of(std::string_view kind) {
  const auto it = factories().find(kind);
  return it == factories().end() ? nullptr : &it->second;
}

}  // namespace vok
