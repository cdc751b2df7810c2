// The colour quantiser of GIF recordings: a self-organising network of 256
// colour neurons trained on a prime-stepped sample of one frame's pixels,
// then sorted by green so that a lookup searches outwards from the green
// value and stops each side as soon as green alone is too far.
#pragma once

#include <cstdint>

class NeuQuant {
public:
    // pixels: count 32-bit values, red in the low byte, then green, then
    // blue; read by learn and never owned. The network starts as black,
    // white, the background (black until the first sample) and 253 greys.
    NeuQuant(const uint32_t* pixels, int64_t count);

    void learn();
    // Rounds the network into the colour map, each entry remembering its neuron.
    void buildcolormap();
    void inxbuild();
    // The sorted colour-map position nearest to the pixel.
    int lookup(uint32_t pixel) const;
    void alterneigh(double alpha, int rad, int i, double b, double g, double r);

    // Red, green and blue of sorted colour-map position k.
    uint8_t red(int k) const { return static_cast<uint8_t>(colormap[k][2]); }
    uint8_t green(int k) const { return static_cast<uint8_t>(colormap[k][1]); }
    uint8_t blue(int k) const { return static_cast<uint8_t>(colormap[k][0]); }

    static constexpr int netsize = 256;

    int32_t ncycles = 100;
    int32_t specials = 3;        // neurons 0 to 2 never learn
    int32_t bgColour = 2;        // the reserved neuron of the background colour
    int32_t cutnetsize = 253;
    int32_t maxnetpos = 255;
    int32_t initrad = 32;
    int32_t radiusbiasshift = 6;
    int32_t radiusbias = 64;
    int32_t initBiasRadius = 2048;
    int32_t radiusdec = 30;
    int32_t alphabiasshift = 10;
    int32_t initalpha = 1024;
    double gamma = 1024.0;
    double beta = 1.0 / 1024.0;
    double betagamma = 1.0;

    double network[netsize][3];  // blue, green, red
    int32_t colormap[netsize][4];  // blue, green, red, neuron before sorting
    int32_t netindex[256];       // first colour-map position to search, by green
    double bias[netsize];
    double freq[netsize];

    const uint32_t* pixels;
    int64_t lengthcount;
    int32_t samplefac = 30;

private:
    void altersingle(double alpha, int i, double b, double g, double r);
    int specialFind(double b, double g, double r) const;
    int contest(double b, double g, double r);
};
