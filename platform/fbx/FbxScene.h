#ifndef COBALT_FBX_SCENE_H
#define COBALT_FBX_SCENE_H

// The scene: root node, global settings and every object made in it.

#include "FbxAnimation.h"
#include "FbxGeometry.h"

// A length unit, as centimetres per unit.
class FbxSystemUnit
{
public:
    explicit FbxSystemUnit(double scaleFactor = 1.0, double multiplier = 1.0)
        : mScale(scaleFactor), mMultiplier(multiplier) {}

    double GetScaleFactor() const { return mScale; }
    double GetMultiplier() const { return mMultiplier; }
    bool operator==(const FbxSystemUnit &o) const { return mScale == o.mScale && mMultiplier == o.mMultiplier; }
    bool operator!=(const FbxSystemUnit &o) const { return !(*this == o); }

    static const FbxSystemUnit mm;
    static const FbxSystemUnit cm;
    static const FbxSystemUnit dm;
    static const FbxSystemUnit m;
    static const FbxSystemUnit km;
    static const FbxSystemUnit Inch;
    static const FbxSystemUnit Foot;
    static const FbxSystemUnit Yard;
    static const FbxSystemUnit Mile;

private:
    double mScale, mMultiplier;
};

// Scene-wide settings. The axis system is always Y up, right-handed.
class FbxGlobalSettings
{
public:
    // Recorded in the file as is; nothing in the scene is converted.
    void SetSystemUnit(const FbxSystemUnit &unit) { mUnit = unit; }
    FbxSystemUnit GetSystemUnit() const { return mUnit; }
    void SetOriginalSystemUnit(const FbxSystemUnit &unit) { mOriginalUnit = unit; mOriginalUnitSet = true; }
    FbxSystemUnit GetOriginalSystemUnit() const { return mOriginalUnitSet ? mOriginalUnit : mUnit; }

    // eDefaultMode (the initial value) lets the writer choose the frame
    // rate from the key times.
    void SetTimeMode(FbxTime::EMode mode) { mTimeMode = mode; }
    FbxTime::EMode GetTimeMode() const { return mTimeMode; }
    void SetCustomFrameRate(double rate) { mCustomRate = rate; }
    double GetCustomFrameRate() const { return mCustomRate; }
    void SetTimelineDefaultTimeSpan(const FbxTimeSpan &span) { mSpan = span; }
    void GetTimelineDefaultTimeSpan(FbxTimeSpan &span) const { span = mSpan; }

private:
    FbxSystemUnit mUnit{1.0};
    FbxSystemUnit mOriginalUnit{1.0};
    bool mOriginalUnitSet = false;
    FbxTime::EMode mTimeMode = FbxTime::eDefaultMode;
    double mCustomRate = -1.0;
    FbxTimeSpan mSpan;
};

class FbxScene : public FbxCollection
{
public:
    static FbxScene *Create(FbxManager *manager, const char *name)
    {
        return FbxObject::CreateInstance<FbxScene>(manager, nullptr, name);
    }
    static FbxScene *Create(FbxObject *container, const char *name)
    {
        return FbxObject::CreateInstance<FbxScene>(container ? container->GetFbxManager() : nullptr, container, name);
    }
    FbxScene(FbxManager &manager, const char *name) : FbxCollection(manager, name) {}

    // The root node (named "RootNode"), made with the scene.
    FbxNode *GetRootNode() const { return mRoot; }
    FbxGlobalSettings &GetGlobalSettings() { return mSettings; }
    const FbxGlobalSettings &GetGlobalSettings() const { return mSettings; }

    // First node of that name, depth first from the root node (pre-order).
    FbxNode *FindNodeByName(const char *name) const;
    FbxNode *FindNodeByName(const FbxString &name) const { return FindNodeByName(name.Buffer()); }
    FbxNode *FindNodeByName(const std::string &name) const { return FindNodeByName(name.c_str()); }

    // Nodes made in the scene, the root node first.
    int GetNodeCount() const { return GetSrcObjectCount<FbxNode>(); }
    FbxNode *GetNode(int index) const { return GetSrcObject<FbxNode>(index); }

    void SetCurrentAnimationStack(FbxAnimStack *stack) { mCurrentStack = stack; }
    FbxAnimStack *GetCurrentAnimationStack() const { return mCurrentStack; }

protected:
    void OnCreated(FbxObject *container) override;
    void Unlink() override;
    FbxScene *AsScene() override { return this; }
    void ForgetMember(FbxObject *member) override;

private:
    FbxNode *mRoot = nullptr;
    FbxGlobalSettings mSettings;
    FbxAnimStack *mCurrentStack = nullptr;
};

#endif
