// File names sent by a client, held to one directory.
#pragma once

#include <filesystem>
#include <string>

namespace serve {

// The file that `name`, a path relative to the directory `root`, names inside root; the
// directories of root and of the file resolved (symbolic links followed). Refuses, by
// throwing std::invalid_argument with the reason: an empty name, an absolute one, a name
// with a ".." component, a NUL or a backslash, and any name that resolves outside root,
// a symbolic link leading out included. The file itself need not exist. root must exist.
std::filesystem::path inside(const std::filesystem::path& root, const std::string& name);

}  // namespace serve
