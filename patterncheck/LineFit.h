#pragma once

// A straight line by least squares, from running sums: points are added one
// at a time and only the sums are kept, however many there are.
namespace patterncheck {

struct LineFit {
    double n = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;

    void add(double x, double y)
    {
        n++;
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
    }
    double meanX() const { return sumX / n; }
    double meanY() const { return sumY / n; }
    // The spread of x, and of x with y, about their means.
    double sxx() const { return sumXX - n * meanX() * meanX(); }
    double sxy() const { return sumXY - n * meanX() * meanY(); }
    // The slope; 0 through fewer than two points, or points of one x.
    double slope() const { return n > 1 && sxx() > 0 ? sxy() / sxx() : 0; }
};

}  // namespace patterncheck
