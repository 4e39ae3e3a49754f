/*
 * Smooths timed samples one by one: the smoothed speed sets the cutoff, and the cutoff weights the
 * step from the last output towards the new value.
 */
#include "presence/OneEuroFilter.h"

#include <cmath>
#include <numbers>

double OneEuroFilter::filter(double value, double seconds)
{
    if (!last_) {
        last_ = Sample{value, 0.0, seconds};
        return value;
    }
    const double period = seconds - last_->seconds;
    // Negated, so that a NaN period also ends here.
    if (!(period > 0.0)) {
        return last_->value;
    }
    const double rawSpeed = (value - last_->value) / period;
    const double speed = last_->speed + smoothing(parameters_.derivativeCutoff, period) * (rawSpeed - last_->speed);
    const double cutoff = parameters_.minCutoff + parameters_.beta * std::abs(speed);
    const double filtered = last_->value + smoothing(cutoff, period) * (value - last_->value);
    last_ = Sample{filtered, speed, seconds};
    return filtered;
}

// The weight of a new sample for a first-order low-pass at `cutoff` Hz.
double OneEuroFilter::smoothing(double cutoff, double period)
{
    const double tau = 1.0 / (2.0 * std::numbers::pi * cutoff);
    // With a cutoff of 0.005 Hz tau is about 31.8 s, so a sample one second later weighs about
    // 0.03.
    return 1.0 / (1.0 + tau / period);
}
