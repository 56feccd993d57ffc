// SPDX-License-Identifier: GPL-3.0-or-later
// Measurements of rendered sound for the parameter tests: the amplitude of one frequency, the
// frequency of the strongest component in a band, a sine's amplitude over short windows, and the
// times at which a signal crosses a level. All take samples in 16-bit scale at `rate` Hz.
#pragma once

#include <cmath>
#include <vector>

namespace tarsk::measure {

inline constexpr double kPi = 3.14159265358979323846;

// Amplitude of the component at hz in x[0..n), seen through a Hann window: a sinusoid of
// amplitude A alone gives A; others leak in only as the window's side lobes allow.
inline double ToneAmplitude(const float* x, int n, double hz, double rate) {
  // Phasors by rotation instead of a sine and cosine per sample.
  const double step = 2.0 * kPi * hz / rate;
  const double stepRe = std::cos(step), stepIm = -std::sin(step);
  double pRe = 1.0, pIm = 0.0, sumRe = 0.0, sumIm = 0.0, weights = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / n);
    sumRe += w * x[i] * pRe;
    sumIm += w * x[i] * pIm;
    weights += w;
    const double re = pRe * stepRe - pIm * stepIm;
    pIm = pRe * stepIm + pIm * stepRe;
    pRe = re;
  }
  return 2.0 * std::hypot(sumRe, sumIm) / weights;
}

// Frequency of the strongest component between lo and hi Hz: a scan in half bins (the window's
// main lobe is four bins wide), then a golden-section search around the best of them.
inline double PeakHz(const float* x, int n, double lo, double hi, double rate) {
  const double bin = rate / n / 2.0;
  double best = lo, bestAmplitude = -1.0;
  for (double f = lo; f <= hi; f += bin) {
    const double a = ToneAmplitude(x, n, f, rate);
    if (a > bestAmplitude) {
      bestAmplitude = a;
      best = f;
    }
  }
  double a = best - bin, b = best + bin;
  const double ratio = 0.6180339887498949;
  for (int i = 0; i < 40; ++i) {
    const double c = b - (b - a) * ratio, d = a + (b - a) * ratio;
    if (ToneAmplitude(x, n, c, rate) > ToneAmplitude(x, n, d, rate)) {
      b = d;
    } else {
      a = c;
    }
  }
  return 0.5 * (a + b);
}

// Least-squares fit of c + a cos(wt) + b sin(wt) to x[0..n) at a known frequency; returns the
// sine's amplitude hypot(a, b). Good over a few periods, so it follows a changing level.
inline double FitAmplitude(const float* x, int n, double hz, double rate) {
  const double step = 2.0 * kPi * hz / rate;
  // Normal equations of the basis (1, cos, sin).
  double m[3][4] = {};
  for (int i = 0; i < n; ++i) {
    const double basis[3] = {1.0, std::cos(step * i), std::sin(step * i)};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * x[i];
    }
  }
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  double solution[3];
  for (int r = 2; r >= 0; --r) {
    double s = m[r][3];
    for (int c = r + 1; c < 3; ++c) s -= m[r][c] * solution[c];
    solution[r] = s / m[r][r];
  }
  return std::hypot(solution[1], solution[2]);
}

// A value over time: track[i] belongs to sample time times[i].
struct Track {
  std::vector<double> times;
  std::vector<double> values;
};

// The amplitude of a sine of frequency hz in windows of `window` samples every `hop` samples;
// each value is placed at its window's centre.
inline Track AmplitudeTrack(const std::vector<float>& x, double hz, double rate, int window = 64,
                            int hop = 16) {
  Track t;
  for (size_t at = 0; at + static_cast<size_t>(window) <= x.size();
       at += static_cast<size_t>(hop)) {
    t.times.push_back(static_cast<double>(at) + window / 2.0);
    t.values.push_back(FitAmplitude(x.data() + at, window, hz, rate));
  }
  return t;
}

// Frequency period by period: rising crossings of `level`, linearly interpolated; each value is
// the frequency of the period between two crossings, placed at the period's centre.
inline Track FrequencyTrack(const std::vector<float>& x, double rate, double level = 0.0) {
  Track t;
  double previous = -1.0;
  for (size_t i = 1; i < x.size(); ++i) {
    const double a = x[i - 1] - level, b = x[i] - level;
    if (a < 0.0 && b >= 0.0) {
      const double crossing = static_cast<double>(i - 1) + a / (a - b);
      if (previous >= 0.0) {
        t.times.push_back(0.5 * (previous + crossing));
        t.values.push_back(rate / (crossing - previous));
      }
      previous = crossing;
    }
  }
  return t;
}

// The first time from `after` on at which the track passes `level` (upward when rising, else
// downward), linearly interpolated between its points; -1 when it never does.
inline double CrossingTime(const Track& t, double level, bool rising, double after = 0.0) {
  for (size_t i = 1; i < t.values.size(); ++i) {
    if (t.times[i] < after) continue;
    const double a = t.values[i - 1] - level, b = t.values[i] - level;
    if (rising ? (a < 0.0 && b >= 0.0) : (a > 0.0 && b <= 0.0)) {
      return t.times[i - 1] + (t.times[i] - t.times[i - 1]) * a / (a - b);
    }
  }
  return -1.0;
}

// The times at which the track rises through `level`, each counted once the track has been
// below level - hysteresis since the last one, so that noise on a slow slope counts once.
inline std::vector<double> RisingCrossings(const Track& t, double level, double hysteresis) {
  std::vector<double> crossings;
  bool armed = false;
  for (size_t i = 1; i < t.values.size(); ++i) {
    if (t.values[i - 1] < level - hysteresis) armed = true;
    const double a = t.values[i - 1] - level, b = t.values[i] - level;
    if (armed && a < 0.0 && b >= 0.0) {
      crossings.push_back(t.times[i - 1] + (t.times[i] - t.times[i - 1]) * a / (a - b));
      armed = false;
    }
  }
  return crossings;
}

// Mean of the track's values whose times lie in [from, to).
inline double MeanOver(const Track& t, double from, double to) {
  double sum = 0.0;
  int count = 0;
  for (size_t i = 0; i < t.values.size(); ++i) {
    if (t.times[i] >= from && t.times[i] < to) {
      sum += t.values[i];
      ++count;
    }
  }
  return count > 0 ? sum / count : NAN;
}

}  // namespace tarsk::measure
