#pragma once

#include <optional>

// The 1€ filter (Casiez, Roussel, Vogel, CHI 2012): a low-pass filter whose
// cutoff rises with the signal's speed, so a still signal is smoothed hard
// and a moving one followed with little lag. Samples may come at any
// interval; each carries its own time.
class OneEuroFilter {
public:
    struct Parameters {
        // Cutoff in Hz while the signal is still: lower is steadier.
        double minCutoff = 0.005;
        // How much the cutoff rises per unit of speed: higher follows faster.
        double beta = 0.02;
        // Cutoff in Hz of the speed estimate itself.
        double derivativeCutoff = 0.05;
    };

    explicit OneEuroFilter(Parameters parameters) : parameters_(parameters) {}

    // The filtered value after `value` taken at `seconds`. The first sample
    // is taken as it is; one not later than the last leaves the value alone.
    double filter(double value, double seconds);

private:
    struct Sample {
        double value;
        double speed;
        double seconds;
    };

    static double smoothing(double cutoff, double period);

    Parameters parameters_;
    std::optional<Sample> last_;
};
