#ifndef COBALT_FBX_TIME_H
#define COBALT_FBX_TIME_H

// Time in FBX ticks: 46186158000 per second.

#include "FbxMath.h"

class FbxTime
{
public:
    static constexpr FbxLongLong kTicksPerSecond = 46186158000LL;

    // Frame-rate modes; the values are those of the file's TimeMode setting.
    enum EMode
    {
        eDefaultMode = 0,
        eFrames120 = 1,
        eFrames100 = 2,
        eFrames60 = 3,
        eFrames50 = 4,
        eFrames48 = 5,
        eFrames30 = 6,
        eFrames30Drop = 7,
        eNTSCDropFrame = 8,
        eNTSCFullFrame = 9,
        ePAL = 10,
        eFrames24 = 11,
        eFrames1000 = 12,
        eFilmFullFrame = 13,
        eCustom = 14,
        eFrames96 = 15,
        eFrames72 = 16,
        eFrames59dot94 = 17,
        eModesCount = 18
    };

    FbxTime(FbxLongLong ticks = 0) : mTicks(ticks) {}

    void Set(FbxLongLong ticks) { mTicks = ticks; }
    FbxLongLong Get() const { return mTicks; }

    // Seconds to ticks, rounded to the nearest tick.
    void SetSecondDouble(double seconds);
    double GetSecondDouble() const;

    // Frames at the rate of a mode (eDefaultMode and eCustom count 30 per second).
    void SetFrame(FbxLongLong frame, EMode mode = eDefaultMode);
    FbxLongLong GetFrameCount(EMode mode = eDefaultMode) const;   // rounded down
    static double GetFrameRate(EMode mode);
    // The mode of a frame rate; eCustom when no mode has that rate.
    static EMode ConvertFrameRateToTimeMode(double rate, double precision = 1e-8);

    bool operator==(const FbxTime &o) const { return mTicks == o.mTicks; }
    bool operator!=(const FbxTime &o) const { return mTicks != o.mTicks; }
    bool operator<(const FbxTime &o) const { return mTicks < o.mTicks; }
    bool operator<=(const FbxTime &o) const { return mTicks <= o.mTicks; }
    bool operator>(const FbxTime &o) const { return mTicks > o.mTicks; }
    bool operator>=(const FbxTime &o) const { return mTicks >= o.mTicks; }
    FbxTime operator+(const FbxTime &o) const { return FbxTime(mTicks + o.mTicks); }
    FbxTime operator-(const FbxTime &o) const { return FbxTime(mTicks - o.mTicks); }

private:
    FbxLongLong mTicks;
};

#define FBXSDK_TC_SECOND FbxTime::kTicksPerSecond
#define FBXSDK_TIME_INFINITE FbxTime(INT64_MAX)
#define FBXSDK_TIME_MINUS_INFINITE FbxTime(INT64_MIN)
#define FBXSDK_TIME_ZERO FbxTime(0)

class FbxTimeSpan
{
public:
    FbxTimeSpan() {}
    FbxTimeSpan(FbxTime start, FbxTime stop) : mStart(start), mStop(stop) {}

    void Set(FbxTime start, FbxTime stop) { mStart = start; mStop = stop; }
    void SetStart(FbxTime t) { mStart = t; }
    void SetStop(FbxTime t) { mStop = t; }
    FbxTime GetStart() const { return mStart; }
    FbxTime GetStop() const { return mStop; }
    FbxTime GetDuration() const { return mStop - mStart; }
    bool operator==(const FbxTimeSpan &o) const { return mStart == o.mStart && mStop == o.mStop; }

private:
    FbxTime mStart, mStop;
};

#endif
