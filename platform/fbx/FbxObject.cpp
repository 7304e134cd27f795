/*
 * Keeps status texts, the manager's ownership of objects and the links between those objects. A
 * new object is first handed to its manager, which records its slot, and then joins its
 * container's scene as one of the scene's sources. Links are plain pointers held at both ends, so
 * destroying a single object means unlinking it from its neighbours before the manager frees it.
 * The settings and format lookups at the end work by name and stand apart from this.
 */
#include "FbxObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- FbxStatus

void FbxStatus::SetCode(EStatusCode code)
{
    mCode = code;
    mText.clear();
}

void FbxStatus::SetCode(EStatusCode code, const char *format, ...)
{
    mCode = code;
    mText.clear();
    if (!format)
        return;
    // The text whole, however long the names in it.
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up the first argument list, so the writing call needs its own copy.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0)
    {
        // One byte more than the text, for the null that vsnprintf writes, then cut off again:
        // "abc" measures 3, takes 4 and ends at 3. An empty or failed format leaves mText empty,
        // and GetErrorString then falls back on the code.
        mText.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&mText[0], mText.size(), format, again);
        mText.resize(static_cast<size_t>(length));
    }
    va_end(again);
}

const char *FbxStatus::GetErrorString() const
{
    // This pointer reaches into mText, so it lasts only until the status is changed or destroyed.
    if (!mText.empty())
        return mText.c_str();
    switch (mCode)
    {
    case eSuccess: return "Success";
    case eFailure: return "Failure";
    case eInsufficientMemory: return "Out of memory";
    case eInvalidParameter: return "Invalid parameter";
    case eIndexOutOfRange: return "Index out of range";
    case ePasswordError: return "Password error";
    case eInvalidFileVersion: return "Invalid file version";
    case eInvalidFile: return "Invalid file";
    case eSceneCheckFail: return "Scene check failed";
    }
    return "Unknown error";
}

// ---- FbxManager

namespace {

// Managers that the program never destroys are freed at exit.
struct ManagerList
{
    std::vector<FbxManager *> list;
    ~ManagerList()
    {
        // The shared list is emptied before the first delete, so no manager being freed is still
        // listed.
        std::vector<FbxManager *> all;
        all.swap(list);
        for (FbxManager *m : all)
            delete m;
    }
};

ManagerList &Managers()
{
    static ManagerList managers;
    return managers;
}

} // namespace

FbxManager::FbxManager() : mRegistry(new FbxIOPluginRegistry) {}

FbxManager::~FbxManager()
{
    // Objects only hold plain pointers to each other; freeing needs no order.
    mObjects.clear();
}

FbxManager *FbxManager::Create()
{
    FbxManager *m = new FbxManager;
    Managers().list.push_back(m);
    return m;
}

void FbxManager::Destroy()
{
    // The manager must leave the list before it is deleted, or the cleanup at exit would delete it
    // a second time.
    auto &list = Managers().list;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    delete this;
}

int FbxManager::GetLiveCount()
{
    return (int)Managers().list.size();
}

void FbxManager::AdoptObject(FbxObject *object)
{
    // Ids count up from 1 and are not reused. The index is the object's slot in mObjects, which
    // lets FreeObject work without a search.
    object->mUniqueId = mNextId++;
    object->mManagerIndex = mObjects.size();
    mObjects.emplace_back(object);
}

// Compares addresses and never looks inside the object, so it can be asked about a pointer whose
// object is already freed.
bool FbxManager::Owns(const FbxObject *object) const
{
    for (const auto &o : mObjects)
        if (o.get() == object)
            return true;
    return false;
}

void FbxManager::FreeObject(FbxObject *object)
{
    // The object must still be alive here, since its index is read; the slot is then checked to
    // hold this very object.
    size_t i = object->mManagerIndex;
    if (i >= mObjects.size() || mObjects[i].get() != object)
        return;
    // The last object fills the gap, so freeing costs the same at any size but the order changes:
    // with five objects, freeing slot 1 moves slot 4 there and updates its index to 1.
    if (i + 1 != mObjects.size())
    {
        std::swap(mObjects[i], mObjects.back());
        mObjects[i]->mManagerIndex = i;
    }
    mObjects.pop_back();   // frees the object
}

// ---- FbxObject

FbxObject::FbxObject(FbxManager &manager, const char *name) : mManager(&manager), mName(name ? name : "") {}

FbxObject::~FbxObject() {}

void FbxObject::OnCreated(FbxObject *container)
{
    if (!container)
        return;
    // A container that is not a scene passes on its own scene; the new object is not connected to
    // that container here.
    FbxObject *scene = container->AsScene() ? container : container->mScene;
    if (scene && scene != this)
    {
        mScene = scene;
        scene->ConnectSrcObject(this);
    }
}

void FbxObject::JoinSceneOf(const FbxObject *other)
{
    // An object that already has a scene keeps it, so this never moves one between scenes.
    FbxObject *scene = other ? other->mScene : nullptr;
    if (!scene || mScene || scene == this)
        return;
    mScene = scene;
    scene->ConnectSrcObject(this);
}

void FbxObject::Unlink()
{
    // The list is being walked here, so an override of ClearProperty must not change it.
    for (FbxObject *cn : mCurveNodes)
        cn->ClearProperty();
    mCurveNodes.clear();
    if (mScene)
        mScene->ForgetMember(this);
    // The members of a scene stay with the manager but no longer belong to it.
    for (FbxObject *o : mSrc)
        if (o->mScene == this)
            o->mScene = nullptr;
    // Has to follow the loop above, which finds the scene's members through mSrc.
    DisconnectAllSrcObject();
    DisconnectAllDstObject();
}

void FbxObject::Destroy(bool recursive)
{
    // Unlink empties mSrc, so the sources are copied first.
    std::vector<FbxObject *> sources;
    if (recursive)
        sources = mSrc;
    Unlink();
    FbxManager *manager = mManager;
    manager->FreeObject(this);   // `this` is gone from here on
    // Owns comes first because an earlier round may have freed src. A scene counts as a user too:
    // a source whose destinations were this object and the scene still has the scene left, and
    // survives.
    for (FbxObject *src : sources)
        if (manager->Owns(src) && src->mDst.empty())   // may have gone with an earlier one
            src->Destroy(true);
}

bool FbxObject::ConnectSrcObject(FbxObject *object)
{
    if (!object || object == this)
        return false;
    // A repeated connection succeeds without a second entry, so each link appears once in either
    // list.
    if (IsConnectedSrcObject(object))
        return true;
    mSrc.push_back(object);
    object->mDst.push_back(this);
    return true;
}

bool FbxObject::DisconnectSrcObject(FbxObject *object)
{
    if (!object)
        return false;
    auto it = std::find(mSrc.begin(), mSrc.end(), object);
    if (it == mSrc.end())
        return false;
    mSrc.erase(it);
    auto &dst = object->mDst;
    dst.erase(std::remove(dst.begin(), dst.end(), this), dst.end());
    return true;
}

void FbxObject::DisconnectAllSrcObject()
{
    // Only the far ends are edited inside the loop; mSrc itself stays unchanged until the walk is
    // over.
    for (FbxObject *src : mSrc)
    {
        auto &dst = src->mDst;
        dst.erase(std::remove(dst.begin(), dst.end(), this), dst.end());
    }
    mSrc.clear();
}

void FbxObject::DisconnectAllDstObject()
{
    for (FbxObject *dst : mDst)
    {
        auto &src = dst->mSrc;
        src.erase(std::remove(src.begin(), src.end(), this), src.end());
    }
    mDst.clear();
}

// Every link is held at both ends (this object's sources, that object's
// destinations), so the shorter of the two lists answers: a new object joins
// a scene of any size, or a cluster a skin of any size, at once.
bool FbxObject::IsConnectedSrcObject(const FbxObject *object) const
{
    if (!object)
        return false;
    if (object->mDst.size() < mSrc.size())
        return std::find(object->mDst.begin(), object->mDst.end(), this) != object->mDst.end();
    return std::find(mSrc.begin(), mSrc.end(), object) != mSrc.end();
}

bool FbxObject::IsConnectedDstObject(const FbxObject *object) const
{
    return object && object->IsConnectedSrcObject(this);
}

void FbxObject::AddPropertyCurveNode(FbxObject *node)
{
    if (node && std::find(mCurveNodes.begin(), mCurveNodes.end(), node) == mCurveNodes.end())
        mCurveNodes.push_back(node);
}

void FbxObject::RemovePropertyCurveNode(FbxObject *node)
{
    mCurveNodes.erase(std::remove(mCurveNodes.begin(), mCurveNodes.end(), node), mCurveNodes.end());
}

// ---- FbxIOSettings, FbxIOPluginRegistry

void FbxIOSettings::SetBoolProp(const char *name, bool value)
{
    std::string key = name ? name : "";
    // An existing entry is overwritten, so each name is held once. A null name counts as an empty
    // one.
    for (auto &p : mBools)
        if (p.first == key)
        {
            p.second = value;
            return;
        }
    mBools.emplace_back(key, value);
}

bool FbxIOSettings::GetBoolProp(const char *name, bool defaultValue) const
{
    std::string key = name ? name : "";
    for (auto &p : mBools)
        if (p.first == key)
            return p.second;
    return defaultValue;
}

int FbxIOPluginRegistry::FindWriterIDByDescription(const char *description) const
{
    // The match is exact, case included, and a null description gives -1.
    return description && std::strcmp(description, "FBX binary (*.fbx)") == 0 ? 0 : -1;
}

int FbxIOPluginRegistry::FindReaderIDByDescription(const char *description) const
{
    return description && std::strcmp(description, "FBX binary (*.fbx)") == 0 ? 0 : -1;
}
