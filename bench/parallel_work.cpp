// The speed-up that this machine gives a whole process of perfectly parallel work: a
// fixed number of products of two 48 x 48 matrices (the order of the triad's symmetry
// blocks at J = 30: a kernel that stays in the core's own caches, as the level solver
// does), shared out evenly over T threads, the calling thread one of them. Nothing is
// serial but the process start and the thread starts, so the time of T = 1 over that of
// T = 4 is what the machine gives four threads of arithmetic at that moment (on a shared
// virtual machine, well below 4: virtual CPUs that share a physical core, or whose host
// is busy, run slower); bench/targets.sh prints it beside qvband's ratio.
//   parallel_work THREADS PRODUCTS
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kOrder = 48;

double products(int count) {
  std::vector<double> a(kOrder * kOrder), b(kOrder * kOrder), c(kOrder * kOrder, 0.0);
  for (int i = 0; i < kOrder * kOrder; ++i) {
    a[i] = 1.0 + 1e-3 * (i % 17);
    b[i] = 1.0 - 1e-3 * (i % 13);
  }
  for (int r = 0; r < count; ++r)
    for (int i = 0; i < kOrder; ++i)
      for (int k = 0; k < kOrder; ++k) {
        const double x = a[i * kOrder + k] * 1e-9;
        for (int j = 0; j < kOrder; ++j) c[i * kOrder + j] += x * b[k * kOrder + j];
      }
  return c[kOrder + 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: parallel_work THREADS PRODUCTS\n");
    return 1;
  }
  const int threads = std::atoi(argv[1]), total = std::atoi(argv[2]);
  if (threads < 1 || total < threads) {
    std::fprintf(stderr, "parallel_work: need 1 <= THREADS <= PRODUCTS\n");
    return 1;
  }
  std::vector<double> result(threads);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&result, t, threads, total] { result[t] = products(total / threads); });
  result[0] = products(total / threads);
  for (auto& th : pool) th.join();
  double sum = 0;
  for (double r : result) sum += r;
  return sum > 0 ? 0 : 2;  // the sum is used, so the work is not left out
}
