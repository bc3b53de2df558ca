// The assignment of a block's eigenvectors to vibrational states (see assignment.h).
//
// The lists hold eigenvector numbers only; a weight or an energy is looked up by number
// when it is compared. An entry that balancing moves is appended to its new list and
// removed from the old one by shifting the entries after it, so that every list keeps
// the order in which its entries arrived: that order decides the ties of later passes
// and of the sort.

#include "levels/assignment.h"

namespace levels {

template <typename Real>
void state_weights(int n, int nv, const int* dim, const double* vectors, std::size_t vector_stride,
                   Real* weight, std::size_t weight_stride) {
  for (int l = 0; l < n; ++l) {
    const double* s = vectors + static_cast<std::size_t>(l) * vector_stride;
    Real* c = weight + static_cast<std::size_t>(l) * weight_stride;
    int p = 0;
    for (int v = 0; v < nv; ++v) {
      double w = 0.0;
      for (int q = 0; q < dim[v]; ++q, ++p) w += s[p] * s[p];
      c[v] = static_cast<Real>(w);
    }
  }
}

template <typename Real>
void assign_to_states(int n, int nv, const int* dim, const Real* weight, std::size_t weight_stride,
                      StateLists lists) {
  auto weight_of = [&](int l, int v) {
    return weight[static_cast<std::size_t>(l) * weight_stride + static_cast<std::size_t>(v)];
  };

  // First pass.
  for (int v = 0; v < nv; ++v) lists.count[v] = 0;
  for (int l = 0; l < n; ++l) {
    Real best = Real(-1);
    int to = 0;
    for (int v = 0; v < nv; ++v) {
      if (weight_of(l, v) > best) {
        best = weight_of(l, v);
        to = v;
      }
    }
    lists.of(to)[lists.count[to]++] = l;
  }

  // Balancing.
  for (int v = 0; v < nv; ++v) {
    while (lists.count[v] < dim[v]) {
      Real best = Real(-1);
      int bu = -1, bk = 0;
      for (int u = 0; u < nv; ++u) {
        if (u == v || lists.count[u] <= dim[u]) continue;
        if (bu < 0) bu = u;  // the first candidate, should every weight compare false
        const int* list = lists.of(u);
        for (int k = 0; k < lists.count[u]; ++k) {
          if (weight_of(list[k], v) > best) {
            best = weight_of(list[k], v);
            bu = u;
            bk = k;
          }
        }
      }
      if (bu < 0) break;  // cannot happen: the lists hold n = dim[0] + ... entries in all
      int* from = lists.of(bu);
      lists.of(v)[lists.count[v]++] = from[bk];
      for (int k = bk; k < lists.count[bu] - 1; ++k) from[k] = from[k + 1];
      --lists.count[bu];
    }
  }
}

void order_by_energy(int nv, const double* energy, StateLists lists, double* col, int* nom) {
  for (int v = 0; v < nv; ++v) {
    int* list = lists.of(v);
    const int cnt = lists.count[v];
    for (int k = 0; k < cnt; ++k) col[k] = energy[list[k]];
    sort(cnt, col, nom);
    // nom[i] - 1 is the list place of the i-th lowest energy: gather through it.
    for (int i = 0; i < cnt; ++i) nom[i] = list[nom[i] - 1];
    for (int i = 0; i < cnt; ++i) list[i] = nom[i];
  }
}

// Shell's method with the gaps halved from n/2 (D. L. Shell, Comm. ACM 2 (1959) 30).
void sort(int n, double* a, int* nom) {
  for (int i = 0; i < n; ++i) nom[i] = i + 1;
  for (int m = n / 2; m != 0; m /= 2) {
    for (int j = 1; j <= n - m; ++j) {
      for (int i = j; i >= 1; i -= m) {
        if (a[i + m - 1] >= a[i - 1]) break;
        const double t = a[i + m - 1];
        a[i + m - 1] = a[i - 1];
        a[i - 1] = t;
        const int it = nom[i + m - 1];
        nom[i + m - 1] = nom[i - 1];
        nom[i - 1] = it;
      }
    }
  }
}

template void state_weights<float>(int, int, const int*, const double*, std::size_t, float*,
                                   std::size_t);
template void state_weights<double>(int, int, const int*, const double*, std::size_t, double*,
                                    std::size_t);
template void assign_to_states<float>(int, int, const int*, const float*, std::size_t, StateLists);
template void assign_to_states<double>(int, int, const int*, const double*, std::size_t,
                                       StateLists);

}  // namespace levels
