/*
 * Models the chain as x' = A·x + B·u, y = C·x + d·u, and derives its motion in time and its
 * frequency response. ChainStateSpace joins the elements through Block and Series, while
 * ChainDelay sums the delays apart from them. Propagate and RestState work on the joined matrices.
 * ChainResponse gets the continuous response from the elements' formulas and StateSpaceResponse
 * gets it from the matrices, without the delay; HoldResponse gives the response for a held,
 * sampled input, with the delay put back.
 */
#include "linear_chain.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace lockin::dut {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

using Matrix = std::vector<double>;  // square, row-major

Matrix Multiply(const Matrix& x, const Matrix& y, int n) {
  Matrix r(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) {
      const double xik = x[i * n + k];
      if (xik == 0) continue;
      for (int j = 0; j < n; ++j) r[i * n + j] += xik * y[k * n + j];
    }
  }
  return r;
}

// The largest column sum of magnitudes. Exp uses it both to choose the number of halvings and to
// decide when the series has converged.
double Norm1(const Matrix& m, int n) {
  double worst = 0;
  for (int j = 0; j < n; ++j) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(m[i * n + j]);
    worst = std::max(worst, sum);
  }
  return worst;
}

// e^M by scaling and squaring: M/2^s has norm at most 1/2, where the Taylor
// series reaches double precision in under 20 terms.
Matrix Exp(Matrix m, int n) {
  const double norm = Norm1(m, n);
  int squarings = 0;
  // A norm of 3 gives log2(6) = 2.58, so 3 halvings, and 3/8 = 0.375 is within the bound.
  if (norm > 0.5) squarings = static_cast<int>(std::ceil(std::log2(norm / 0.5)));
  const double scale = std::ldexp(1.0, -squarings);
  for (double& v : m) v *= scale;
  Matrix sum(static_cast<size_t>(n) * n, 0.0), term = sum;
  for (int i = 0; i < n; ++i) sum[i * n + i] = term[i * n + i] = 1.0;
  for (int k = 1; k <= 30; ++k) {
    // term goes from m^(k-1)/(k-1)! to m^k/k!, so no factorial is formed on its own.
    term = Multiply(term, m, n);
    for (double& v : term) v /= k;
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += term[i];
    if (Norm1(term, n) <= 1e-17 * Norm1(sum, n)) break;
  }
  // Undoes the scaling: squaring e^(M/2^s) s times gives e^M.
  for (int i = 0; i < squarings; ++i) sum = Multiply(sum, sum, n);
  return sum;
}

// Solves m·x = rhs (m n×n, row-major) by elimination with partial pivoting.
template <typename T>
std::vector<T> Solve(std::vector<T> m, std::vector<T> rhs, int n) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      // The row swap is a necessity, not just a gain in precision: a resonance's state matrix has
      // 0 in its first diagonal place, and RestState passes it here.
      if (std::abs(m[r * n + col]) > std::abs(m[pivot * n + col])) pivot = r;
    }
    if (std::abs(m[pivot * n + col]) == 0) throw std::domain_error("singular system");
    if (pivot != col) {
      for (int j = 0; j < n; ++j) std::swap(m[col * n + j], m[pivot * n + j]);
      std::swap(rhs[col], rhs[pivot]);
    }
    for (int r = col + 1; r < n; ++r) {
      const T f = m[r * n + col] / m[col * n + col];
      if (f == T(0)) continue;
      for (int j = col; j < n; ++j) m[r * n + j] -= f * m[col * n + j];
      rhs[r] -= f * rhs[col];
    }
  }
  std::vector<T> x(n);
  // Back substitution runs upwards because row i needs the unknowns after it.
  for (int i = n - 1; i >= 0; --i) {
    T acc = rhs[i];
    for (int j = i + 1; j < n; ++j) acc -= m[i * n + j] * x[j];
    x[i] = acc / m[i * n + i];
  }
  return x;
}

// One element as a state-space block.
StateSpace Block(const Element& e) {
  StateSpace s;
  switch (e.kind) {
    case Element::Kind::kGain:
    case Element::Kind::kDelay:
      // A delay becomes a plain pass-through here; ChainStateSpace leaves delays out before
      // calling.
      s.d = e.kind == Element::Kind::kGain ? e.value : 1.0;
      break;
    case Element::Kind::kLowpass:
    case Element::Kind::kHighpass: {
      // The capacitor's voltage x: x' = ωc·(u − x); the low-pass shows x,
      // the high-pass the resistor's u − x.
      const double w = kTwoPi * e.value;
      const bool low = e.kind == Element::Kind::kLowpass;
      // In the order: size, A, B, C, d. At rest x equals u, so the low-pass shows u and the
      // high-pass u − u = 0.
      s = {1, {-w}, {w}, {low ? 1.0 : -1.0}, low ? 0.0 : 1.0};
      break;
    }
    case Element::Kind::kResonance: {
      // x1' = ω0·x2, x2' = −ω0·x1 − (ω0/Q)·x2 + ω0·u, y = x2/Q: both states
      // of one scale, so the propagator keeps its precision at any ω0.
      const double w = kTwoPi * e.value;
      s = {2, {0, w, -w, -w / e.q}, {0, w}, {0, 1 / e.q}, 0};
      break;
    }
  }
  return s;
}

// first, then second: second's input is first's output.
StateSpace Series(const StateSpace& first, const StateSpace& second) {
  // The joined state is first's n1 values, then second's n2. Putting u2 = C1·x1 + d1·u into
  // second's equations gives the coupling block B2·C1 at lower left; the upper right stays 0, as
  // second does not act back on first. A gain of 0.5 before a low-pass has n1 = 0 and simply
  // halves the low-pass's B.
  const int n1 = first.order, n2 = second.order, n = n1 + n2;
  StateSpace r;
  r.order = n;
  r.a.assign(static_cast<size_t>(n) * n, 0.0);
  r.b.assign(n, 0.0);
  r.c.assign(n, 0.0);
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < n1; ++j) r.a[i * n + j] = first.a[i * n1 + j];
    r.b[i] = first.b[i];
    r.c[i] = second.d * first.c[i];
  }
  for (int i = 0; i < n2; ++i) {
    for (int j = 0; j < n1; ++j) r.a[(n1 + i) * n + j] = second.b[i] * first.c[j];
    for (int j = 0; j < n2; ++j) r.a[(n1 + i) * n + n1 + j] = second.a[i * n2 + j];
    r.b[n1 + i] = second.b[i] * first.d;
    r.c[n1 + i] = second.c[i];
  }
  r.d = second.d * first.d;
  return r;
}

}  // namespace

StateSpace ChainStateSpace(const DeviceSpec& description) {
  StateSpace s;
  for (const Element& e : description.chain) {
    // Delays can be taken out wherever they stand, because delaying a linear, time-invariant
    // element's input or its output comes to the same.
    if (e.kind != Element::Kind::kDelay) s = Series(s, Block(e));
  }
  return s;
}

double ChainDelay(const DeviceSpec& description) {
  double t = 0;
  for (const Element& e : description.chain) {
    if (e.kind == Element::Kind::kDelay) t += e.value;
  }
  return t;
}

std::complex<double> ChainResponse(const DeviceSpec& description, double hz) {
  using C = std::complex<double>;
  const C s(0, kTwoPi * hz);
  C h = 1;
  for (const Element& e : description.chain) {
    const double w = kTwoPi * e.value;
    switch (e.kind) {
      case Element::Kind::kGain: h *= e.value; break;
      // At the corner s/w = j, so the gain is 1/(1 + j), about 0.707 in magnitude and 45 degrees
      // late.
      case Element::Kind::kLowpass: h *= 1.0 / (1.0 + s / w); break;
      case Element::Kind::kHighpass: h *= (s / w) / (1.0 + s / w); break;
      // At the centre s·s cancels w·w, and what remains divides to exactly 1.
      case Element::Kind::kResonance: h *= (w / e.q) * s / (s * s + (w / e.q) * s + w * w); break;
      case Element::Kind::kDelay: h *= std::exp(-s * e.value); break;
    }
  }
  return h;
}

std::complex<double> StateSpaceResponse(const StateSpace& ss, double hz) {
  using C = std::complex<double>;
  const int n = ss.order;
  if (n == 0) return ss.d;
  std::vector<C> m(static_cast<size_t>(n) * n), rhs(n);
  for (int i = 0; i < n; ++i) {
    // Builds jωI − A; solving it against B gives the states' complex amplitudes for a unit input.
    for (int j = 0; j < n; ++j) m[i * n + j] = -ss.a[i * n + j];
    m[i * n + i] += C(0, kTwoPi * hz);
    rhs[i] = ss.b[i];
  }
  const std::vector<C> x = Solve(m, rhs, n);
  C y = ss.d;
  for (int i = 0; i < n; ++i) y += ss.c[i] * x[i];
  return y;
}

Propagator Propagate(const StateSpace& ss, double h) {
  const int n = ss.order, m = n + 1;
  Propagator p;
  if (n == 0) return p;
  // Appends the input as an extra state whose row is zero, hence constant over h. The exponential
  // of this larger matrix then holds Φ at upper left and Γ in its last column, with no need to
  // invert A. For a low-pass with ω·h = 0.1, Φ is about 0.905 and Γ about 0.095; they sum to 1, so
  // a state equal to the input stays put.
  Matrix aug(static_cast<size_t>(m) * m, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) aug[i * m + j] = ss.a[i * n + j] * h;
    aug[i * m + n] = ss.b[i] * h;
  }
  const Matrix e = Exp(aug, m);
  p.phi.resize(static_cast<size_t>(n) * n);
  p.gamma.resize(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) p.phi[i * n + j] = e[i * m + j];
    p.gamma[i] = e[i * m + n];
  }
  return p;
}

std::vector<double> RestState(const StateSpace& ss, double u) {
  if (ss.order == 0) return {};
  std::vector<double> rhs(ss.order);
  // At rest x' = 0, so A·x = −B·u. For a low-pass this reads −ω·x = −ω·u, hence x = u.
  for (int i = 0; i < ss.order; ++i) rhs[i] = -ss.b[i] * u;
  return Solve(ss.a, rhs, ss.order);
}

std::complex<double> HoldResponse(const DeviceSpec& description, double hz, double sample_rate_hz,
                                  double sample_after_step) {
  using C = std::complex<double>;
  const double period = 1.0 / sample_rate_hz;
  const C z = std::polar(1.0, kTwoPi * hz * period);
  // The delay moves the steps later: the sample falls `offset` after the
  // delayed step `shift` periods from its own (shift ≤ 0).
  const double late = sample_after_step - ChainDelay(description);
  // With a period of 100 µs, a sample 20 µs after the step and a delay of 50 µs, late is −30 µs,
  // shift is −1 and offset is 70 µs. floor keeps offset from going negative, so Propagate moves
  // forwards.
  const double shift = std::floor(late / period);
  const double offset = late - shift * period;
  const C z_shift = std::polar(1.0, kTwoPi * hz * period * shift);
  const StateSpace ss = ChainStateSpace(description);
  const int n = ss.order;
  if (n == 0) return z_shift * ss.d;
  // State at the steps: X·z = Φ·X + Γ, so X = (zI − Φ)⁻¹·Γ; then `offset`
  // into the step: Φc·X + Γc.
  const Propagator whole = Propagate(ss, period), part = Propagate(ss, offset);
  std::vector<C> m(static_cast<size_t>(n) * n), rhs(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) m[i * n + j] = -whole.phi[i * n + j];
    m[i * n + i] += z;
    rhs[i] = whole.gamma[i];
  }
  const std::vector<C> x = Solve(m, rhs, n);
  // The held input has amplitude 1 at the step, so d enters as it is.
  C y = ss.d;
  for (int i = 0; i < n; ++i) {
    C xi = part.gamma[i];
    for (int j = 0; j < n; ++j) xi += part.phi[i * n + j] * x[j];
    y += ss.c[i] * xi;
  }
  return z_shift * y;
}

double HoldDroop(double hz, double sample_rate_hz) {
  const double x = std::numbers::pi * hz / sample_rate_hz;
  // At 0 Hz the quotient would be 0/0; its limit is 1. At half the sample rate x = π/2 and the
  // result is about 0.637. Between one and two times the sample rate it is negative, a reversal of
  // phase.
  return x == 0 ? 1.0 : std::sin(x) / x;
}

}  // namespace lockin::dut
