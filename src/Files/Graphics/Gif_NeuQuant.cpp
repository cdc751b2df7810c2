/*
 * Picks 256 colours to stand for one frame, then maps pixels onto them. The calls need a fixed
 * order: learn shapes network from the samples, buildcolormap rounds it to whole numbers, inxbuild
 * sorts those and fills netindex, and lookup reads both. Within learn, a sample either equals a
 * reserved colour or goes to contest, which chooses a neuron through the freq and bias kept
 * between samples; altersingle and alterneigh then pull that neuron and its neighbours towards the
 * sample.
 */
#include "Files/Graphics/Gif_NeuQuant.h"

#include <algorithm>
#include <cfloat>

namespace {

// Sampling steps: the first that does not divide the pixel count spreads the
// sample over the whole frame.
constexpr int64_t kPrimes[] = {499, 491, 487};
constexpr int64_t kLastPrime = 503;

double Distance(const double* neuron, double b, double g, double r)
{
    double dist = neuron[0] - b;
    if (dist < 0) dist = -dist;
    double a = neuron[1] - g;
    if (a < 0) a = -a;
    dist += a;
    a = neuron[2] - r;
    if (a < 0) a = -a;
    return dist + a;
}

// Goes the fraction a of the way to the sample: with a = 0.25, a component at 100 moves to 125 for
// a sample of 200.
void MoveTowards(double* neuron, double a, double b, double g, double r)
{
    neuron[0] -= a * (neuron[0] - b);
    neuron[1] -= a * (neuron[1] - g);
    neuron[2] -= a * (neuron[2] - r);
}

int32_t RoundComponent(double c)
{
    const int64_t rounded = static_cast<int64_t>(c + 0.5);
    return static_cast<int32_t>(std::clamp<int64_t>(rounded, 0, 255));
}

}  // namespace

NeuQuant::NeuQuant(const uint32_t* pixelData, int64_t count) : pixels(pixelData), lengthcount(count)
{
    for (int i = 0; i < 3; ++i) network[0][i] = 0.0;
    for (int i = 0; i < 3; ++i) network[1][i] = 255.0;
    for (int i = 0; i < 3; ++i) network[bgColour][i] = 0.0;
    for (int i = specials; i < netsize; ++i) {
        const double grey = 255.0 * (i - specials) / cutnetsize;
        network[i][0] = network[i][1] = network[i][2] = grey;
    }
    for (int i = 0; i < netsize; ++i) {
        freq[i] = 1.0 / netsize;
        bias[i] = 0.0;
        colormap[i][0] = colormap[i][1] = colormap[i][2] = 0;
        colormap[i][3] = i;
        netindex[i] = 0;
    }
}

void NeuQuant::learn()
{
    const int64_t samplepixels = lengthcount / samplefac;
    if (samplepixels < 1 || pixels == nullptr) return;
    // Frames with fewer samples than cycles shrink the rates at every sample:
    // the whole schedule still runs over the sample they have.
    const int64_t delta = std::max<int64_t>(1, samplepixels / ncycles);
    const int32_t alphadec = 30 + (samplefac - 1) / 3;
    int64_t step = kLastPrime;
    for (int64_t prime : kPrimes)
        if (lengthcount % prime != 0) {
            step = prime;
            break;
        }

    int32_t radius = initBiasRadius;
    int32_t rad = radius >> radiusbiasshift;
    if (rad <= 1) rad = 0;
    int32_t alpha = initalpha;
    int64_t pos = 0;
    for (int64_t i = 0; i < samplepixels;) {
        const uint32_t p = pixels[pos];
        const double r = static_cast<double>(p & 0xFF);
        const double g = static_cast<double>((p >> 8) & 0xFF);
        const double b = static_cast<double>((p >> 16) & 0xFF);
        if (i == 0) {
            // The first sample then matches in specialFind, so pixels of the background colour
            // never train a neuron.
            network[bgColour][0] = b;
            network[bgColour][1] = g;
            network[bgColour][2] = r;
        }
        int j = specialFind(b, g, r);
        if (j < 0) j = contest(b, g, r);
        if (j >= specials) {
            const double a = static_cast<double>(alpha) / initalpha;
            altersingle(a, j, b, g, r);
            if (rad > 0) alterneigh(a, rad, j, b, g, r);
        }
        // A prime step that does not divide the count repeats no pixel before all have been
        // visited: 1000 pixels give 0, 499, 998, 497 and so on.
        pos = (pos + step) % lengthcount;
        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / radiusdec;
            // The shift turns 2048 into a radius of 32 neurons; the first cut takes 2048 / 30 = 68
            // off, and 1980 >> 6 gives 30.
            rad = radius >> radiusbiasshift;
            if (rad <= 1) rad = 0;
        }
    }
}

void NeuQuant::buildcolormap()
{
    for (int i = 0; i < netsize; ++i) {
        for (int c = 0; c < 3; ++c) colormap[i][c] = RoundComponent(network[i][c]);
        colormap[i][3] = i;
    }
}

// A selection sort on green that fills netindex as it goes. A green in the map points to the
// middle of its run of entries, an absent one to the first larger green. With greens 0, 0, 0, 0,
// 5, reaching position 4 sets netindex[0] to (0 + 4) >> 1 = 2 and entries 1 to 4 to 4.
void NeuQuant::inxbuild()
{
    int previouscol = 0;
    int startpos = 0;
    for (int i = 0; i < netsize; ++i) {
        int smallpos = i;
        int smallval = colormap[i][1];
        for (int j = i + 1; j < netsize; ++j)
            if (colormap[j][1] < smallval) {
                smallpos = j;
                smallval = colormap[j][1];
            }
        if (smallpos != i)
            for (int c = 0; c < 4; ++c) std::swap(colormap[i][c], colormap[smallpos][c]);
        if (smallval != previouscol) {
            netindex[previouscol] = (startpos + i) >> 1;
            for (int j = previouscol + 1; j < smallval; ++j) netindex[j] = i;
            previouscol = smallval;
            startpos = i;
        }
    }
    netindex[previouscol] = (startpos + maxnetpos) >> 1;
    for (int j = previouscol + 1; j < 256; ++j) netindex[j] = maxnetpos;
}

int NeuQuant::lookup(uint32_t pixel) const
{
    const int r = static_cast<int>(pixel & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>((pixel >> 16) & 0xFF);
    int bestd = 1000;  // above the largest distance, 3 x 255
    int best = -1;
    // Tests entry pos, whose green lies key away in the direction searched;
    // false once that direction can hold nothing nearer.
    const auto visit = [&](int pos, int key) {
        // The map is sorted by green, so key only grows from here. An exact match makes bestd 0
        // and ends both sides at their next test.
        if (key >= bestd) return false;
        const int32_t* p = colormap[pos];
        int dist = key < 0 ? -key : key;
        int a = p[0] - b;
        if (a < 0) a = -a;
        dist += a;
        if (dist < bestd) {
            a = p[2] - r;
            if (a < 0) a = -a;
            dist += a;
            if (dist < bestd) {
                bestd = dist;
                best = pos;
            }
        }
        return true;
    };
    int i = netindex[g];
    int j = i - 1;
    while (i < netsize || j >= 0) {
        if (i < netsize) i = visit(i, colormap[i][1] - g) ? i + 1 : netsize;
        if (j >= 0) j = visit(j, g - colormap[j][1]) ? j - 1 : -1;
    }
    return best;
}

// Pulls the neighbours on both sides of neuron i, less the further out they lie. As q starts at 0,
// the adjacent ones get the full alpha; with rad 32 the furthest, 31 away, get 1 - 900 / 1024,
// about 0.12 of it. The bounds keep the reserved neurons and the array's end out of reach.
void NeuQuant::alterneigh(double alpha, int rad, int i, double b, double g, double r)
{
    const int lo = std::max(i - rad, specials - 1);
    const int hi = std::min(i + rad, netsize);
    int j = i + 1;
    int k = i - 1;
    int q = 0;
    const double radSquared = static_cast<double>(rad) * rad;
    while (j < hi || k > lo) {
        const double a = alpha * (radSquared - static_cast<double>(q) * q) / radSquared;
        ++q;
        if (j < hi) MoveTowards(network[j++], a, b, g, r);
        if (k > lo) MoveTowards(network[k--], a, b, g, r);
    }
}

void NeuQuant::altersingle(double alpha, int i, double b, double g, double r)
{
    MoveTowards(network[i], alpha, b, g, r);
}

int NeuQuant::specialFind(double b, double g, double r) const
{
    for (int i = 0; i < specials; ++i)
        if (network[i][0] == b && network[i][1] == g && network[i][2] == r) return i;
    return -1;
}

// Returns the neuron with the smallest distance after its bias is taken off, which need not be the
// nearest one. Each call raises every bias by that neuron's freq and takes betagamma, 1, from the
// nearest one's, so neurons that seldom win gain ground and frequent winners give way.
int NeuQuant::contest(double b, double g, double r)
{
    double bestd = FLT_MAX;
    double bestbiasd = bestd;
    int bestpos = -1;
    int bestbiaspos = -1;
    for (int i = specials; i < netsize; ++i) {
        const double dist = Distance(network[i], b, g, r);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        const double biasdist = dist - bias[i];
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        freq[i] -= beta * freq[i];
        bias[i] += betagamma * freq[i];
    }
    freq[bestpos] += beta;
    bias[bestpos] -= betagamma;
    return bestbiaspos;
}
