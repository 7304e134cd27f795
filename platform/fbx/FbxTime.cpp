/*
 * Converts between ticks, seconds and frame numbers. Frame conversions go through seconds as
 * doubles, using the rate table in GetFrameRate, so both directions must read the same rate. The
 * tick count is the only stored state.
 */
#include "FbxTime.h"

#include <cmath>

void FbxTime::SetSecondDouble(double seconds)
{
    double ticks = seconds * (double)kTicksPerSecond;
    // Only NaN differs from itself; it becomes 0. Values near the 64-bit limits saturate, because
    // llround has no defined result beyond them.
    if (!(ticks == ticks))
        mTicks = 0;
    else if (ticks >= 9.2e18)
        mTicks = INT64_MAX;
    else if (ticks <= -9.2e18)
        mTicks = INT64_MIN;
    else
        mTicks = std::llround(ticks);
}

double FbxTime::GetSecondDouble() const
{
    return (double)mTicks / (double)kTicksPerSecond;
}

double FbxTime::GetFrameRate(EMode mode)
{
    switch (mode)
    {
    case eFrames120: return 120.0;
    case eFrames100: return 100.0;
    case eFrames60: return 60.0;
    case eFrames50: return 50.0;
    case eFrames48: return 48.0;
    case eFrames30: return 30.0;
    case eFrames30Drop: return 30.0;
    case eNTSCDropFrame: return 29.97002617;
    case eNTSCFullFrame: return 29.97002617;
    case ePAL: return 25.0;
    case eFrames24: return 24.0;
    case eFrames1000: return 1000.0;
    case eFilmFullFrame: return 23.976;
    case eFrames96: return 96.0;
    case eFrames72: return 72.0;
    case eFrames59dot94: return 59.94;
    default: return 30.0;
    }
}

FbxTime::EMode FbxTime::ConvertFrameRateToTimeMode(double rate, double precision)
{
    static const EMode modes[] = {eFrames120, eFrames100, eFrames60, eFrames50, eFrames48, eFrames30,
                                  ePAL, eFrames24, eFrames1000, eFilmFullFrame, eFrames96, eFrames72,
                                  eFrames59dot94, eNTSCFullFrame};
    // The first match wins: 30.0 gives eFrames30, and a precision of 0.1 turns 59.94 into
    // eFrames60.
    for (EMode m : modes)
        if (std::fabs(GetFrameRate(m) - rate) <= precision)
            return m;
    return eCustom;
}

void FbxTime::SetFrame(FbxLongLong frame, EMode mode)
{
    SetSecondDouble((double)frame / GetFrameRate(mode));
}

FbxLongLong FbxTime::GetFrameCount(EMode mode) const
{
    // Tick rounding can leave a frame's time up to half a tick early, under 1e-9 frame at 59.94,
    // which floor would otherwise drop to the previous frame.
    return (FbxLongLong)std::floor(GetSecondDouble() * GetFrameRate(mode) + 1e-9);
}
