// A crystal for the tests of the search and the calibration sequence: the carrier's
// offset is the crystal's own error plus its pull by the trim, a line (or, with `bow`, a
// gently bent curve, as real load capacitance pulls less at its ends), with a
// deterministic noise of a few tens of hertz.
#pragma once

#include <cmath>
#include <cstdint>

namespace trimstation {

struct CrystalModel {
    double errorHz = 0.0;         // offset at the middle trim
    double pullHzPerStep = -900;  // the slope at the middle trim
    int middleTrim = 32;
    double bow = 0.0;       // relative loss of pull per step away from the middle
    double noiseHz = 30.0;  // largest noise, either way

    double Offset(int trim, uint32_t& noiseState) const
    {
        const double steps = trim - middleTrim;
        const double pulled = pullHzPerStep * steps * (1.0 - bow * std::fabs(steps));
        noiseState = noiseState * 1664525u + 1013904223u;
        const double unit = (noiseState >> 8) / double(1u << 24);  // 0 to 1
        return errorHz + pulled + noiseHz * (2.0 * unit - 1.0);
    }
};

}  // namespace trimstation
