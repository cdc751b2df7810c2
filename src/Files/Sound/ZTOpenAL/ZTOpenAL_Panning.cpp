// Where a source sits for the listener: distance attenuation, the cone,
// Doppler, and the panning table that turns a direction into channel gains.
#include <cmath>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// Plain float triples; the source code keeps its vectors as float[3], so Load copies them in
// before any arithmetic.
struct Vec3 {
    float x, y, z;
};

Vec3 Load(const float* v) { return {v[0], v[1], v[2]}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

// A zero vector stays as it is.
Vec3 Normalised(const Vec3& v)
{
    // Returning a zero vector unchanged avoids a division by zero, and lets a source without a
    // direction pass through as zero.
    const float length = Length(v);
    if (length == 0.0f) return v;
    return {v.x / length, v.y / length, v.z / length};
}

// The listener's right, up and forward axes: x to the right, y up, z behind.
struct ListenerBasis {
    // All three axes must be unit length for Apply to keep distances.
    Vec3 right, up, at;
    // The forward axis is negated so that z grows behind the listener. With the default listener,
    // at (0, 0, -1) and up (0, 1, 0), right comes out as (1, 0, 0) and the transform changes
    // nothing.
    Vec3 Apply(const Vec3& v) const { return {Dot(v, right), Dot(v, up), -Dot(v, at)}; }
};

// Single-precision operands, a double-precision power, a single-precision result.
float Power(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

// The low bound is tested first, so a value below low returns low even when low lies above high.
float Clamped(float value, float low, float high)
{
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// The inverse law's denominator must stay positive, or the attenuation is 1.
float Inverse(float r, float k, float d, float fallback)
{
    // For r = 1, k = 1 and d = 3 the denominator is 3 and the gain a third; at d = r it is r,
    // which gives exactly 1.
    const float denominator = k * (d - r) + r;
    return denominator > 0.0f ? r / denominator : fallback;
}

// Each law returns 1, no attenuation, when its distances would divide by zero or give the power a
// bad base. The result may leave the range 0 to 1: the unclamped laws pass 1 closer than the
// reference distance, and a linear law with a high rolloff goes negative. The caller's gain limits
// deal with that.
float Attenuation(const ALsource& source, float dist)
{
    const float r = source.m_referenceDistance;
    const float m = source.m_maxDistance;
    const float k = source.m_rolloffFactor;
    const float d = Clamped(dist, r, m);
    switch (source.m_distanceModel) {
    case AL_INVERSE_DISTANCE: return r > 0.0f ? Inverse(r, k, dist, 1.0f) : 1.0f;
    case AL_INVERSE_DISTANCE_CLAMPED: return (r > 0.0f && r <= m) ? Inverse(r, k, d, 1.0f) : 1.0f;
    // Only the far side is bounded here. For r = 1, m = 5, k = 1 and dist = 3 the gain is 1 - 2 /
    // 4 = 0.5.
    case AL_LINEAR_DISTANCE: return m != r ? 1.0f - k * ((dist < m ? dist : m) - r) / (m - r) : 1.0f;
    case AL_LINEAR_DISTANCE_CLAMPED: return (r <= m && m != r) ? 1.0f - k * (d - r) / (m - r) : 1.0f;
    case AL_EXPONENT_DISTANCE: return (dist > 0.0f && r > 0.0f) ? Power(dist / r, -k) : 1.0f;
    case AL_EXPONENT_DISTANCE_CLAMPED: return (r <= m && d > 0.0f && r > 0.0f) ? Power(d / r, -k) : 1.0f;
    // The fades multiply the plain law by a power that is 1 at the reference distance and 0 at the
    // maximum, so the sound is silent by then. For r = 1, m = 5, k = 1 and d = 3 that is 0.5 to
    // the power 0.6, about 0.66, times a third: 0.22.
    case AL_INVERSE_DISTANCE_FADE:
        if (!(r > 0.0f && r < m) || !(k * (d - r) + r > 0.0f)) return 1.0f;
        return Power((m - d) / (m - r), d / m) * r / (k * (d - r) + r);
    case AL_EXPONENT_DISTANCE_FADE:
        if (!(r > 0.0f && r < m)) return 1.0f;
        return Power(d / r, -k) * Power((m - d) / (m - r), d / m);
    default: return 1.0f;
    }
}

// Both vectors are expected at unit length or zero, since their dot product goes straight into the
// arc cosine. The angle is at most 180 degrees, so the default cone angles of 360 leave the gain
// alone.
float ConeFactor(const ALsource& source, const Vec3& direction, const Vec3& toListener)
{
    const float angle = static_cast<float>(std::acos(static_cast<double>(Dot(direction, toListener)))) * 180.0f / kPi;
    const float inner = source.m_coneInnerAngle;
    const float outer = source.m_coneOuterAngle;
    if (angle > outer) return source.m_coneOuterGain;
    if (angle >= inner) {
        // Equal angles leave no slope to interpolate over and would divide by zero. Otherwise,
        // inner 60, outer 120 and outer gain 0.2 give 1 - 0.8 * 30 / 60 = 0.6 at 90 degrees.
        if (inner == outer) return 1.0f;
        return 1.0f + (source.m_coneOuterGain - 1.0f) * (angle - inner) / (outer - inner);
    }
    return 1.0f;
}

// Velocities at or beyond the speed that the Doppler factor allows are held just inside it.
float LimitedSpeed(float v, float limit)
{
    // One unit inside the limit keeps the Doppler quotient's denominator above zero: with a limit
    // of 343.3, a speed of 400 counts as 342.3.
    if (v >= limit) return limit - 1.0f;
    if (v <= -limit) return 1.0f - limit;
    return v;
}

// The panning table's entry for a direction in the listener's plane (x right, z behind).
int TablePosition(float x, float z)
{
    const float ax = std::fabs(x);
    const float s = ax + std::fabs(z);
    // The share of x in |x| + |z| stands in for the angle, 0 to 128 per quarter turn, and spares
    // an arc tangent for each source. A zero vector lands on entry 0, straight ahead.
    int p = s > 0.0f ? static_cast<int>(ax * 128.0f / s + 0.5f) : 0;
    // The folds place the quarters clockwise: (1, -1) gives 64, (1, 1) gives 192, (-1, 1) gives
    // 320 and (-1, -1) gives 448. The mask brings a 512, from a tiny negative x straight ahead,
    // back to 0.
    if (z > 0.0f) p = 256 - p;
    if (x < 0.0f) p = 512 - p;
    return p & (ZTAL_PANNING_ENTRIES - 1);
}

// The direction of a table entry in radians: 0 ahead, positive to the right.
float EntryAngle(int p)
{
    // Undoes TablePosition: the quotient is the tangent of the angle within the quarter. Entry 64
    // gives a ratio of 1 and so 45 degrees; entry 320 gives -180 + 45 = -135. The divisor is never
    // below 1.
    const int quarter = p >> 7;
    const int within = p & 127;
    const float ratio = static_cast<float>(within) / static_cast<float>(128 - within);
    const float turn = static_cast<float>(std::atan(static_cast<double>(ratio)));
    static const float kQuarterStart[4] = {0.0f, kHalfPi, -kPi, -kHalfPi};
    return turn + kQuarterStart[quarter];
}

}  // namespace

void ALsource::calcSourceParams(const ALCcontext* context, const ALCdevice* device, float gain,
                                SMixingParams* params) const
{
    Vec3 position = Load(m_position);
    Vec3 velocity = Load(m_velocity);
    Vec3 direction = Load(m_direction);
    Vec3 listenerVelocity{0.0f, 0.0f, 0.0f};
    if (!m_headRelative) {
        // Brings everything into listener space. A head-relative source is there already, and its
        // listener velocity stays zero. Only the position is shifted by the listener's place;
        // velocities and directions are just turned.
        ListenerBasis basis;
        basis.at = Normalised(Load(context->m_listenerAt));
        basis.up = Normalised(Load(context->m_listenerUp));
        basis.right = Normalised(Cross(basis.at, basis.up));
        const Vec3 listener = Load(context->m_listenerPosition);
        position = basis.Apply({position.x - listener.x, position.y - listener.y, position.z - listener.z});
        velocity = basis.Apply(velocity);
        direction = basis.Apply(direction);
        listenerVelocity = basis.Apply(Load(context->m_listenerVelocity));
    }

    const float dist = Length(position);
    // A source right at the listener has no direction to it; the zero vector avoids dividing by
    // zero and makes both Doppler speeds 0.
    const Vec3 toListener = dist != 0.0f ? Vec3{-position.x / dist, -position.y / dist, -position.z / dist}
                                         : Vec3{0.0f, 0.0f, 0.0f};
    direction = Normalised(direction);

    float g = Attenuation(*this, dist) * gain * ConeFactor(*this, direction, toListener);
    // The minimum is applied last and wins if it exceeds the maximum. The listener gain comes
    // after both limits, so it can still take the amplitude outside them.
    if (g > m_maxGain) g = m_maxGain;
    if (g < m_minGain) g = m_minGain;
    const float amplitude = context->m_listenerGain * g;

    for (float& channelGain : params->m_gains) channelGain = 0.0f;
    const int channels = device->m_numPanningChannels;

    // Skips panning and Doppler only: distance and cone are already in the amplitude, which every
    // panning channel gets in full.
    if (m_nonPositional) {
        params->m_pitch = 1.0f;
        for (int i = 0; i < channels; ++i) params->m_gains[i] = amplitude;
        return;
    }

    const float doppler = context->m_dopplerFactor * m_dopplerFactor;
    // Handled apart because the speed limit below divides by this factor.
    if (doppler == 0.0f) {
        params->m_pitch = 1.0f;
    } else {
        const float speed = context->m_dopplerVelocity * context->m_speedOfSound;
        const float limit = speed / doppler;
        // Both speeds are measured along the line from source to listener, so an approaching
        // source counts as positive and shrinks the denominator. At speed 343.3 and factor 1, an
        // approach at 34.33 gives 343.3 / 308.97, about 1.11.
        const float sourceSpeed = LimitedSpeed(Dot(velocity, toListener), limit);
        const float listenerSpeed = LimitedSpeed(Dot(listenerVelocity, toListener), limit);
        params->m_pitch = (speed - listenerSpeed * doppler) / (speed - sourceSpeed * doppler);
    }

    float x = position.x;
    float z = position.z;
    // Inside the reference distance the vector stays shorter than 1, which blends the source
    // towards all channels as it nears the listener instead of letting it jump from side to side.
    const float scale = dist > m_referenceDistance ? dist : m_referenceDistance;
    if (scale > 0.0f) {
        x /= scale;
        z /= scale;
    }
    const float* entry = device->m_panningTable[TablePosition(x, z)];
    const float directional = std::sqrt(x * x + z * z);
    // Height counts in dist but not in x and z, so a source overhead is all ambient. Dividing by
    // the root of the channel count keeps the power at 1: two channels get 0.707 each. A source
    // 0.5 to the right with reference distance 1 gets 0.854 right and 0.354 left.
    const float ambient = (1.0f - directional) / std::sqrt(static_cast<float>(channels));
    for (int i = 0; i < channels; ++i) {
        // The result is indexed by panning channel, the table by the device channel mapped to it.
        const int q = device->m_channelMap[i];
        params->m_gains[i] =
            q == ZTAL_LOW_FREQUENCY ? amplitude : (entry[q] * directional + ambient) * amplitude;
    }
}

// No configuration store changes the layout, so every device pans over two
// speakers at the sides, whatever its format later becomes.
void ALCdevice_struct::initPanning()
{
    constexpr int kSpeakers = 2;
    const int speakerChannel[kSpeakers] = {ZTAL_FRONT_LEFT, ZTAL_FRONT_RIGHT};
    // Must stay in ascending order: the search below takes neighbours as the ends of an arc.
    const float speakerAngle[kSpeakers] = {-kHalfPi, kHalfPi};

    m_numPanningChannels = kSpeakers;
    for (int& channel : m_channelMap) channel = 0;
    for (int i = 0; i < kSpeakers; ++i) m_channelMap[i] = speakerChannel[i];

    for (int p = 0; p < ZTAL_PANNING_ENTRIES; ++p) {
        float* gains = m_panningTable[p];
        for (int q = 0; q < ZTAL_MAX_CHANNELS; ++q) gains[q] = 0.0f;
        const float theta = EntryAngle(p);
        int from = kSpeakers - 1;
        int to = 0;
        float alpha = 0.0f;
        bool found = false;
        for (int s = 0; s + 1 < kSpeakers; ++s) {
            if (speakerAngle[s] <= theta && theta < speakerAngle[s + 1]) {
                from = s;
                to = s + 1;
                // Scales the place within the arc to a quarter turn. Straight ahead, theta = 0 is
                // halfway from -90 to 90 degrees and gives an alpha of 45 degrees, so both
                // speakers get 0.707.
                alpha = (theta - speakerAngle[s]) * kHalfPi / (speakerAngle[s + 1] - speakerAngle[s]);
                found = true;
                break;
            }
        }
        // Between the last speaker and the first, the long way round.
        if (!found) {
            // Adding a full turn keeps the angle ascending past the last speaker. Entry 320, at
            // -135 degrees, becomes 225; (225 - 90) * 90 / 180 gives 67.5 degrees, hence 0.383
            // right and 0.924 left.
            const float wrapped = theta < speakerAngle[0] ? theta + 2.0f * kPi : theta;
            alpha = (wrapped - speakerAngle[from]) * kHalfPi / (speakerAngle[to] + 2.0f * kPi - speakerAngle[from]);
        }
        // Cosine and sine keep the sum of the squared gains at 1 in every direction.
        gains[speakerChannel[from]] = static_cast<float>(std::cos(static_cast<double>(alpha)));
        gains[speakerChannel[to]] = static_cast<float>(std::sin(static_cast<double>(alpha)));
    }
}
