// The version of the suite and the commit it was built from, for --version and for the
// headers of the files the programs write.
#pragma once

namespace cli {

// "1.0.0": the release, as CMakeLists.txt's project() names it.
const char* version();
// The commit of the source tree at build time, as `git describe --always --dirty` gives it
// ("5554760", "5554760-dirty" with uncommitted changes), or "unknown" outside a git checkout.
const char* commit();

}  // namespace cli
