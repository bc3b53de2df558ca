// Upper-state cache "$calc.dat" and level listing "levels.dat".
//
// "$calc.dat" holds the last computed upper level table: 404004 bytes, little-endian,
// J (int32), then the 500 energies (float64), then the 500 eigenvector rows of 200
// components (float32). Beside it "$calc.key" records what the table was computed from,
// and a digest of the table's own bytes, so that a table of the same J but of other
// parameters is never taken for this run's, not even beside a key left by another run.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cli/outputs.h"
#include "driver/qvcalc_run.h"
#include "driver/runstate.h"
#include "levels/kwan.h"

namespace qv {

namespace {

const char* const kCacheFile = "$calc.dat";
const char* const kKeyFile = "$calc.key";
constexpr std::size_t kCacheBytes = 4 + 8 * kRows + 4 * kRows * kComp;  // 404004

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
[[maybe_unused]] std::uint64_t get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// 64-bit FNV-1a (Fowler, Noll and Vo) of n bytes, continued from h.
constexpr std::uint64_t kFnvStart = 1469598103934665603ULL;
// A zero byte only multiplies the hash by the prime, so a run of k zero bytes (most of a
// level table: components past each block's order, rows past the J) multiplies it by
// prime^k, taken by squaring: the same value, without a step per byte.
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
std::uint64_t fnv_prime_power(std::size_t k) {
  std::uint64_t result = 1, base = kFnvPrime;
  for (; k > 0; k >>= 1, base *= base)
    if (k & 1) result *= base;
  return result;
}

std::uint64_t fnv1a(std::uint64_t h, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (p[i] != 0) {
      h ^= p[i];
      h *= kFnvPrime;
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && p[e] == 0) ++e;
    h *= fnv_prime_power(e - i);
    i = e;
  }
  return h;
}

std::string hex64(std::uint64_t h) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
  return digest;
}

// What the upper levels are computed from: model, state counts, parameter counts and
// the parameter values bit for bit (FNV-1a over their little-endian bytes).
std::string cache_key(const RunState& st) {
  std::uint64_t h = kFnvStart;
  for (int i = 0; i < st.nxu; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &st.xu[i], sizeof bits);
    unsigned char le[8];
    put64(le, bits);
    h = fnv1a(h, le, 8);
  }
  std::ostringstream key;
  key << "model " << st.model << "\nnva " << st.nva << "\nnvb " << st.nvb << "\nnumb_diag "
      << st.numb_diag << "\nnumb_res " << st.numb_res << "\nnxu " << st.nxu << "\nxu " << hex64(h)
      << "\n";
  return key.str();
}

// FNV-1a of the 404004 bytes that "$calc.dat" holds for j_old, eu and svecu. The key
// records it, so that a key is only ever taken with the very table it was written
// for: a run stopped between writing the table and writing its key leaves an old key
// that no longer matches.
std::uint64_t table_digest(const RunState& st) {
  unsigned char j4[4];
  put32(j4, static_cast<std::uint32_t>(st.j_old));
  std::uint64_t h = fnv1a(kFnvStart, j4, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  h = fnv1a(h, reinterpret_cast<const unsigned char*>(st.eu), sizeof st.eu);
  h = fnv1a(h, static_cast<const unsigned char*>(st.svecu.data()), EigenvectorTable::bytes());
#else
  unsigned char b[8];
  for (int r = 0; r < kRows; ++r) {
    std::uint64_t bits;
    std::memcpy(&bits, &st.eu[r], 8);
    put64(b, bits);
    h = fnv1a(h, b, 8);
  }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kComp; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, &st.svecu[r][c], 4);
      put32(b, bits);
      h = fnv1a(h, b, 4);
    }
#endif
  return h;
}

// The key of the table now in j_old, eu and svecu, computed from the present parameters.
std::string table_key(const RunState& st, const std::string& parameters_key) {
  return parameters_key + "table " + hex64(table_digest(st)) + "\n";
}

// A piece of a file's contents.
struct Piece {
  const void* data;
  std::size_t size;
};

// The files a qvcalc run reads, which the cache must never replace (a "$calc.dat" that is a
// link to one of them).
void add_run_inputs(cli::OutputSet& out, const RunState& st) {
  out.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  out.add_input(std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]);
  out.add_input(std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]);
  out.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
}

// Writes the pieces over `path`, whole or not at all. Throws the output set's qv::Fatal.
void replace_file(const RunState& st, const char* path, std::initializer_list<Piece> pieces) {
  cli::OutputSet out;
  add_run_inputs(out, st);
  cli::Output& f = out.open(std::string("the cache file '") + path + "'", path);
  for (const Piece& p : pieces) f.write(static_cast<const char*>(p.data), p.size);
  out.commit();
}

// Reads the cache into j_old, eu and svecu when it is whole; a shorter file counts as missing.
// On a little-endian host the file's bytes are the tables' own, and the eigenvectors are
// read straight into svecu: should the file end early, j_old keeps its value and the
// calculation that follows rewrites all of svecu.
void read_cache_file(RunState& st) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(sizeof(float) == 4 && sizeof(double) == 8 && EigenvectorTable::bytes() == 4 * kRows * kComp,
                "IEEE tables without padding");
  std::FILE* f = std::fopen(kCacheFile, "rb");
  if (!f) return;
  unsigned char head[4 + 8 * kRows];
  static_assert(sizeof head + EigenvectorTable::bytes() == kCacheBytes, "the whole cache");
  const bool ok = std::fread(head, 1, sizeof head, f) == sizeof head &&
                  std::fread(st.svecu.data(), 1, EigenvectorTable::bytes(), f) ==
                      EigenvectorTable::bytes();
  std::fclose(f);
  if (!ok) return;
  st.j_old = static_cast<std::int32_t>(get32(head));
  std::memcpy(st.eu, head + 4, sizeof st.eu);
#else
  std::string bytes;
  if (!read_whole_file(kCacheFile, bytes) || bytes.size() < kCacheBytes) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  st.j_old = static_cast<std::int32_t>(get32(p));
  p += 4;
  for (int r = 0; r < kRows; ++r, p += 8) {
    const std::uint64_t bits = get64(p);
    std::memcpy(&st.eu[r], &bits, 8);
  }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kComp; ++c, p += 4) {
      const std::uint32_t bits = get32(p);
      std::memcpy(&st.svecu[r][c], &bits, 4);
    }
#endif
}

// True when the energies and eigenvectors of every level of J = ju are finite numbers.
bool levels_finite(const RunState& st) {
  const long long rows = std::min<long long>(kRows, st.nv * (2LL * st.ju + 1));
  for (int r = 0; r < rows; ++r) {
    if (!std::isfinite(st.eu[r])) return false;
    for (int c = 0; c < kComp; ++c)
      if (!std::isfinite(st.svecu[r][c])) return false;
  }
  return true;
}

void write_cache(const RunState& st) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The tables' own bytes.
  unsigned char j4[4];
  put32(j4, static_cast<std::uint32_t>(st.j_old));
  replace_file(st, kCacheFile,
               {{j4, 4}, {st.eu, sizeof st.eu}, {st.svecu.data(), EigenvectorTable::bytes()}});
#else
  std::vector<unsigned char> bytes(kCacheBytes);
  unsigned char* p = bytes.data();
  put32(p, static_cast<std::uint32_t>(st.j_old));
  p += 4;
  for (int r = 0; r < kRows; ++r, p += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, &st.eu[r], 8);
    put64(p, bits);
  }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kComp; ++c, p += 4) {
      std::uint32_t bits;
      std::memcpy(&bits, &st.svecu[r][c], 4);
      put32(p, bits);
    }
  replace_file(st, kCacheFile, {{bytes.data(), bytes.size()}});
#endif
}

}  // namespace

void jtau_to_jkakc(int j, int tau, int& ka, int& kc) {
  if (j == 0) {
    ka = 0;
    kc = 0;
    return;
  }
  ka = (j + tau + 1) / 2;
  kc = ka - tau;
}

void level_label(char* out, int j, int ka, int kc) {
  // J, Ka, Kc <= 249 here, so the label is at most 9 characters of the 14 it may take.
  char text[40];
  std::snprintf(text, sizeof text, "%2d%3d%3d", j, ka, kc);
  const std::size_t len = std::min<std::size_t>(std::strlen(text), kLabel - 1);
  std::memcpy(out, text, len);
  out[len] = '\0';
}

bool read_cache(RunState& st) {
  st.j_old = st.ju + 1;  // a missing or short cache never matches
  read_cache_file(st);
  if (st.j_old != st.ju) return false;
  // A damaged table (NaN or infinite values in its rows) counts as missing.
  if (!levels_finite(st)) st.j_old = st.ju + 1;
  return st.j_old == st.ju;
}

void upper_levels(RunState& st) {
  const std::string parameters = cache_key(st);
  if (read_cache(st)) {
    std::string stored;
    // A cache without a key file (written by another tool) is trusted by its J; with
    // one, the key must be that of these parameters and of this very table.
    if (!read_whole_file(kKeyFile, stored) || stored == table_key(st, parameters)) return;
  }

  std::printf(" Calc of upper state ");
  std::fflush(stdout);
  levels::kwan(st.model, st.ju, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res, st.eu,
               st.svecu);
  st.j_old = st.ju;
  const std::string key = table_key(st, parameters);
  // The table first, then its key: an interruption between the two leaves a key that
  // does not match, never a matching key beside an old table.
  try {
    write_cache(st);
    replace_file(st, kKeyFile, {{key.data(), key.size()}});
  } catch (const Fatal& e) {
    std::printf("Error writing output file '$calc.dat' ");
    std::fflush(stdout);
    // On a terminal the warning starts a line of its own.
    const std::string why = e.error != 0
                                ? with_reason("cannot replace the cache '$calc.dat'", e.error)
                                : std::string("cannot replace the cache '$calc.dat': ") + e.what();
    std::fprintf(stderr, "%sqvcalc: warning: %s; the run goes on without it\n",
                 isatty(STDOUT_FILENO) ? "\n" : "", why.c_str());
    wait_key();
  }
}

void write_levels_listing(RunState& st, std::FILE* f) {
  for (int v = 1; v <= st.nv; ++v) {
    std::fprintf(f, "v=%2d\n", v);
    for (st.tayu = -st.ju; st.tayu <= st.ju; ++st.tayu) {
      st.ecu = st.eu[(2 * st.ju + 1) * (v - 1) + st.ju + st.tayu];
      jtau_to_jkakc(st.ju, st.tayu, st.kau, st.kcu);
      level_label(st.upper, st.ju, st.kau, st.kcu);
      std::fprintf(f, "%s   %12.5f\n", st.upper, st.ecu);
    }
  }
}

}  // namespace qv
