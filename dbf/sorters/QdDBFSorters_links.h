// Search-tree links over plain arrays, shared by the item trees and the bucket tree of the
// tree sorters (internal to the sorter unit).
//
// A tree is three arrays Left, Right, Parent indexed by node number and a sentinel Nil; every
// number above Nil is a head pseudo-node whose Right entry is the root (so Right must also
// hold the heads, Left and Parent need not). A root's parent is its head. Nil's own Parent is
// scratch space for the red-black deletion. Nothing here allocates or recurses.
#pragma once

#include <cstdint>

namespace qd::sorter_links {

inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kRed = 1;

template <typename ColorT>
struct TLinks {
  std::uint32_t* L;
  std::uint32_t* R;
  std::uint32_t* P;
  ColorT* C;  // red-black colours, or nil for trees that keep none
  std::uint32_t Nil;

  bool IsHead(std::uint32_t x) const { return x > Nil; }
  bool IsLeftChild(std::uint32_t x) const {
    const std::uint32_t p = P[x];
    return !IsHead(p) && L[p] == x;
  }
  // Parent p's link to Old now goes to New (a head links only through Right).
  void Relink(std::uint32_t p, std::uint32_t Old, std::uint32_t New) {
    if (IsHead(p) || L[p] != Old)
      R[p] = New;
    else
      L[p] = New;
  }
  // v takes u's place under u's parent (v may be Nil; its Parent is then set all the same).
  void Transplant(std::uint32_t u, std::uint32_t v) {
    Relink(P[u], u, v);
    P[v] = P[u];
  }
  void RotateLeft(std::uint32_t x) {
    const std::uint32_t y = R[x];
    R[x] = L[y];
    if (L[y] != Nil) P[L[y]] = x;
    P[y] = P[x];
    Relink(P[x], x, y);
    L[y] = x;
    P[x] = y;
  }
  void RotateRight(std::uint32_t x) {
    const std::uint32_t y = L[x];
    L[x] = R[y];
    if (R[y] != Nil) P[R[y]] = x;
    P[y] = P[x];
    Relink(P[x], x, y);
    R[y] = x;
    P[x] = y;
  }
  std::uint32_t Leftmost(std::uint32_t x) const {
    while (L[x] != Nil) x = L[x];
    return x;
  }
  std::uint32_t Rightmost(std::uint32_t x) const {
    while (R[x] != Nil) x = R[x];
    return x;
  }
  // The in-order successor of x, found from the links (not by comparing): Nil after the last.
  std::uint32_t Successor(std::uint32_t x) const {
    if (R[x] != Nil) return Leftmost(R[x]);
    while (!IsHead(P[x]) && P[x] != Nil && R[P[x]] == x) x = P[x];
    const std::uint32_t p = P[x];
    return IsHead(p) ? Nil : p;
  }

  // Unbalanced removal of z, replacing a node with two children by its in-order predecessor.
  struct TSpliceResult {
    std::uint32_t X, Y, Start;
    bool StartLeft;
  };
  TSpliceResult Splice(std::uint32_t z) {
    const std::uint32_t zp = P[z];
    const bool zLeft = IsLeftChild(z);
    TSpliceResult r{Nil, Nil, zp, zLeft};
    if (R[z] == Nil) {
      r.X = L[z];
      Transplant(z, r.X);
    } else if (L[z] == Nil) {
      r.X = R[z];
      Transplant(z, r.X);
    } else {
      const std::uint32_t y = Rightmost(L[z]);
      r.Y = y;
      r.X = L[y];
      if (y == L[z]) {
        P[r.X] = y;  // y keeps its left subtree, which lost a level below y
        r.Start = y;
        r.StartLeft = true;
      } else {
        r.Start = P[y];  // y was the right child of its parent
        r.StartLeft = false;
        Transplant(y, r.X);
        L[y] = L[z];
        P[L[y]] = y;
      }
      Transplant(z, y);
      R[y] = R[z];
      P[R[y]] = y;
    }
    L[z] = Nil;
    R[z] = Nil;
    P[z] = Nil;
    return r;
  }

  // Red-black repair after x was linked in as a leaf.
  void InsertFixup(std::uint32_t x) {
    C[x] = kRed;
    for (;;) {
      std::uint32_t p = P[x];
      if (IsHead(p)) {
        C[x] = kBlack;
        return;
      }
      if (C[p] == kBlack) return;
      const std::uint32_t g = P[p];  // p is red, so not the root
      if (p == L[g]) {
        const std::uint32_t u = R[g];
        if (C[u] == kRed) {
          C[p] = kBlack;
          C[u] = kBlack;
          C[g] = kRed;
          x = g;
          continue;
        }
        if (x == R[p]) {
          RotateLeft(p);
          x = p;
          p = P[x];
        }
        C[p] = kBlack;
        C[g] = kRed;
        RotateRight(g);
      } else {
        const std::uint32_t u = L[g];
        if (C[u] == kRed) {
          C[p] = kBlack;
          C[u] = kBlack;
          C[g] = kRed;
          x = g;
          continue;
        }
        if (x == L[p]) {
          RotateRight(p);
          x = p;
          p = P[x];
        }
        C[p] = kBlack;
        C[g] = kRed;
        RotateLeft(g);
      }
      return;
    }
  }

  // Red-black removal of z (which is in the tree); z ends black and unlinked.
  void Erase(std::uint32_t z) {
    const ColorT zColor = C[z];
    const TSpliceResult s = Splice(z);
    ColorT removed = zColor;
    if (s.Y != Nil) {
      removed = C[s.Y];
      C[s.Y] = zColor;
    }
    C[z] = kBlack;
    if (removed == kBlack) EraseFixup(s.X);
    C[Nil] = kBlack;
  }

  void EraseFixup(std::uint32_t x) {
    while (!IsHead(P[x]) && C[x] == kBlack) {
      const std::uint32_t p = P[x];
      if (x == L[p]) {
        std::uint32_t w = R[p];
        if (C[w] == kRed) {
          C[w] = kBlack;
          C[p] = kRed;
          RotateLeft(p);
          w = R[p];
        }
        if (C[L[w]] == kBlack && C[R[w]] == kBlack) {
          C[w] = kRed;
          x = p;
          continue;
        }
        if (C[R[w]] == kBlack) {
          C[L[w]] = kBlack;
          C[w] = kRed;
          RotateRight(w);
          w = R[p];
        }
        C[w] = C[p];
        C[p] = kBlack;
        C[R[w]] = kBlack;
        RotateLeft(p);
      } else {
        std::uint32_t w = L[p];
        if (C[w] == kRed) {
          C[w] = kBlack;
          C[p] = kRed;
          RotateRight(p);
          w = L[p];
        }
        if (C[L[w]] == kBlack && C[R[w]] == kBlack) {
          C[w] = kRed;
          x = p;
          continue;
        }
        if (C[L[w]] == kBlack) {
          C[R[w]] = kBlack;
          C[w] = kRed;
          RotateLeft(w);
          w = L[p];
        }
        C[w] = C[p];
        C[p] = kBlack;
        C[L[w]] = kBlack;
        RotateRight(p);
      }
      break;  // the black height is restored
    }
    C[x] = kBlack;
  }
};

}  // namespace qd::sorter_links
