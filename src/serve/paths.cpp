// Names resolved the way the system will open them, then compared component by
// component with the resolved root: a prefix test on text would take "/work/dir2" as
// inside "/work/dir".
#include "serve/paths.h"

#include <stdexcept>

namespace serve {

namespace fs = std::filesystem;

fs::path inside(const fs::path& root, const std::string& name) {
  if (name.empty()) throw std::invalid_argument("an empty file name");
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
    throw std::invalid_argument("a file name with a NUL or a backslash");
  const fs::path relative(name);
  if (relative.is_absolute() || name[0] == '/')
    throw std::invalid_argument("'" + name + "': an absolute path (name a file of the directory)");
  for (const fs::path& part : relative)
    if (part == "..") throw std::invalid_argument("'" + name + "': a path with '..'");
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) throw std::invalid_argument("the directory '" + root.string() + "': " + ec.message());
  const fs::path resolved = fs::weakly_canonical(base / relative, ec);
  if (ec) throw std::invalid_argument("'" + name + "': " + ec.message());
  auto r = resolved.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r)
    if (r == resolved.end() || *r != *b)
      throw std::invalid_argument("'" + name + "' leads outside the directory");
  return resolved;
}

}  // namespace serve
