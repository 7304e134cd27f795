#ifndef COBALT_FBX_OBJECT_H
#define COBALT_FBX_OBJECT_H

// Objects of the FBX scene model and the manager that owns them.
//
// Every object is made by its class's Create, either with a manager or with
// a container object (usually the scene). The manager owns every object made
// with it and frees them when it is destroyed; managers that are never
// destroyed are freed when the program ends, so nothing leaks. Objects made
// with a scene as container are connected to the scene as its source objects
// (scene->GetSrcObjectCount<FbxAnimStack>() counts the stacks made in it).
//
// Connections are plain lists of source and destination objects kept in the
// order they were made; the node hierarchy and the node attributes are kept
// by FbxNode itself.

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "FbxMath.h"

class FbxManager;
class FbxScene;

// A small string class for the calls that take or give one.
class FbxString
{
public:
    FbxString() {}
    FbxString(const char *s) : mStr(s ? s : "") {}
    FbxString(const std::string &s) : mStr(s) {}

    const char *Buffer() const { return mStr.c_str(); }
    operator const char *() const { return mStr.c_str(); }
    size_t Size() const { return mStr.size(); }
    bool IsEmpty() const { return mStr.empty(); }
    const std::string &Str() const { return mStr; }

    bool operator==(const FbxString &o) const { return mStr == o.mStr; }
    bool operator!=(const FbxString &o) const { return mStr != o.mStr; }
    bool operator==(const char *o) const { return mStr == (o ? o : ""); }
    bool operator!=(const char *o) const { return !(*this == o); }

private:
    std::string mStr;
};

// Result of an operation, with an error text on failure.
class FbxStatus
{
public:
    enum EStatusCode
    {
        eSuccess = 0,
        eFailure,
        eInsufficientMemory,
        eInvalidParameter,
        eIndexOutOfRange,
        ePasswordError,
        eInvalidFileVersion,
        eInvalidFile,
        eSceneCheckFail
    };

    FbxStatus() {}
    FbxStatus(EStatusCode code) : mCode(code) {}

    EStatusCode GetCode() const { return mCode; }
    bool Error() const { return mCode != eSuccess; }
    void Clear() { mCode = eSuccess; mText.clear(); }
    void SetCode(EStatusCode code);
    // printf-style error text.
    void SetCode(EStatusCode code, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    // The error text; a generic text of the code when none was given.
    const char *GetErrorString() const;

private:
    EStatusCode mCode = eSuccess;
    std::string mText;
};

class FbxObject;
class FbxIOSettings;
class FbxIOPluginRegistry;

class FbxManager
{
public:
    static FbxManager *Create();
    // Frees the manager and every object it owns.
    void Destroy();

    void SetIOSettings(FbxIOSettings *settings) { mIOSettings = settings; }
    FbxIOSettings *GetIOSettings() const { return mIOSettings; }
    FbxIOPluginRegistry *GetIOPluginRegistry() const { return mRegistry.get(); }

    // Objects alive in this manager.
    int GetObjectCount() const { return (int)mObjects.size(); }
    // Managers made and not yet destroyed.
    static int GetLiveCount();

    // Used by FbxObject: take ownership, give back an id, free.
    void AdoptObject(FbxObject *object);
    void FreeObject(FbxObject *object);
    bool Owns(const FbxObject *object) const;

    ~FbxManager();

private:
    FbxManager();
    FbxManager(const FbxManager &) = delete;
    FbxManager &operator=(const FbxManager &) = delete;

    std::vector<std::unique_ptr<FbxObject>> mObjects;
    FbxIOSettings *mIOSettings = nullptr;
    std::unique_ptr<FbxIOPluginRegistry> mRegistry;
    FbxLongLong mNextId = 1;
};

// Declares Create(manager, name) and Create(container, name) for a class
// deriving from FbxObject, and the constructor they call.
#define COBALT_FBX_OBJECT(Class, Parent)                                             \
public:                                                                              \
    static Class *Create(FbxManager *manager, const char *name)                      \
    {                                                                                \
        return FbxObject::CreateInstance<Class>(manager, nullptr, name);             \
    }                                                                                \
    static Class *Create(FbxObject *container, const char *name)                     \
    {                                                                                \
        return FbxObject::CreateInstance<Class>(                                     \
            container ? container->GetFbxManager() : nullptr, container, name);      \
    }                                                                                \
    Class(FbxManager &manager, const char *name) : Parent(manager, name) {}

class FbxObject
{
public:
    static FbxObject *Create(FbxManager *manager, const char *name)
    {
        return CreateInstance<FbxObject>(manager, nullptr, name);
    }
    static FbxObject *Create(FbxObject *container, const char *name)
    {
        return CreateInstance<FbxObject>(container ? container->GetFbxManager() : nullptr, container, name);
    }
    FbxObject(FbxManager &manager, const char *name);
    virtual ~FbxObject();

    const char *GetName() const { return mName.c_str(); }
    const std::string &GetNameStr() const { return mName; }
    void SetName(const char *name) { mName = name ? name : ""; }
    FbxLongLong GetUniqueID() const { return mUniqueId; }
    FbxManager *GetFbxManager() const { return mManager; }
    // The scene the object was made in (or was connected to), or null.
    FbxScene *GetScene() const { return mScene ? mScene->AsScene() : nullptr; }

    // Disconnects the object from everything and frees it. The recursive
    // form also destroys the source objects that nothing else uses.
    void Destroy(bool recursive = false);

    // Connections: this object is the destination of its sources.
    bool ConnectSrcObject(FbxObject *object);
    bool ConnectDstObject(FbxObject *object) { return object && object->ConnectSrcObject(this); }
    bool DisconnectSrcObject(FbxObject *object);
    bool DisconnectDstObject(FbxObject *object) { return object && object->DisconnectSrcObject(this); }
    void DisconnectAllSrcObject();
    void DisconnectAllDstObject();
    bool IsConnectedSrcObject(const FbxObject *object) const;
    bool IsConnectedDstObject(const FbxObject *object) const;

    int GetSrcObjectCount() const { return (int)mSrc.size(); }
    FbxObject *GetSrcObject(int index = 0) const
    {
        return index >= 0 && index < (int)mSrc.size() ? mSrc[index] : nullptr;
    }
    int GetDstObjectCount() const { return (int)mDst.size(); }
    FbxObject *GetDstObject(int index = 0) const
    {
        return index >= 0 && index < (int)mDst.size() ? mDst[index] : nullptr;
    }

    template <class T> int GetSrcObjectCount() const { return CountOf<T>(mSrc); }
    template <class T> T *GetSrcObject(int index = 0) const { return NthOf<T>(mSrc, index); }
    template <class T> int GetDstObjectCount() const { return CountOf<T>(mDst); }
    template <class T> T *GetDstObject(int index = 0) const { return NthOf<T>(mDst, index); }

    // Curve nodes (FbxAnimCurveNode) that animate properties of this object
    // (see FbxProperty).
    const std::vector<FbxObject *> &GetPropertyCurveNodes() const { return mCurveNodes; }
    void AddPropertyCurveNode(FbxObject *node);
    void RemovePropertyCurveNode(FbxObject *node);

    template <class T>
    static T *CreateInstance(FbxManager *manager, FbxObject *container, const char *name)
    {
        if (!manager)
            return nullptr;
        T *object = new T(*manager, name);
        manager->AdoptObject(object);
        static_cast<FbxObject *>(object)->OnCreated(container);
        return object;
    }

protected:
    // Called once the manager owns the object: joins the container's scene.
    virtual void OnCreated(FbxObject *container);
    // Drops every link that other objects hold to this one (before freeing).
    virtual void Unlink();
    // Makes the object a member of the scene of `other`, when it has none.
    void JoinSceneOf(const FbxObject *other);

    // Hooks by which each class cleans up after itself. A scene gives
    // itself, every other object null.
    virtual FbxScene *AsScene() { return nullptr; }
    // Told to an object's scene when the object is unlinked: the scene drops
    // what it keeps of it.
    virtual void ForgetMember(FbxObject *member) { (void)member; }
    // Told to the curve nodes of this object's properties when it is
    // unlinked: a curve node drops the property.
    virtual void ClearProperty() {}

private:
    friend class FbxManager;

    template <class T> static int CountOf(const std::vector<FbxObject *> &list)
    {
        int n = 0;
        for (FbxObject *o : list)
            if (dynamic_cast<T *>(o))
                n++;
        return n;
    }
    template <class T> static T *NthOf(const std::vector<FbxObject *> &list, int index)
    {
        if (index < 0)
            return nullptr;
        for (FbxObject *o : list)
            if (T *t = dynamic_cast<T *>(o))
                if (index-- == 0)
                    return t;
        return nullptr;
    }

    FbxObject(const FbxObject &) = delete;
    FbxObject &operator=(const FbxObject &) = delete;

    FbxManager *mManager;
    std::string mName;
    FbxLongLong mUniqueId = 0;
    size_t mManagerIndex = 0;
    FbxObject *mScene = nullptr;   // the scene the object belongs to
    std::vector<FbxObject *> mSrc, mDst;
    std::vector<FbxObject *> mCurveNodes;
};

// A set of member objects (the members are its source objects).
class FbxCollection : public FbxObject
{
    COBALT_FBX_OBJECT(FbxCollection, FbxObject)

    bool AddMember(FbxObject *member) { return ConnectSrcObject(member); }
    bool RemoveMember(FbxObject *member) { return DisconnectSrcObject(member); }
    int GetMemberCount() const { return GetSrcObjectCount(); }
    FbxObject *GetMember(int index = 0) const { return GetSrcObject(index); }
    template <class T> int GetMemberCount() const { return GetSrcObjectCount<T>(); }
    template <class T> T *GetMember(int index = 0) const { return GetSrcObject<T>(index); }
};

#define IOSROOT "IOSRoot"

// Import and export options. The layer keeps what is set but its reader and
// writer have no options.
class FbxIOSettings : public FbxObject
{
    COBALT_FBX_OBJECT(FbxIOSettings, FbxObject)

    void SetBoolProp(const char *name, bool value);
    bool GetBoolProp(const char *name, bool defaultValue) const;

private:
    std::vector<std::pair<std::string, bool>> mBools;
};

// The file formats of the layer: 0 is binary FBX, read and written.
class FbxIOPluginRegistry
{
public:
    int GetNativeWriterFormat() const { return 0; }
    int GetNativeReaderFormat() const { return 0; }
    int GetWriterFormatCount() const { return 1; }
    int GetReaderFormatCount() const { return 1; }
    // "FBX binary (*.fbx)" gives 0, anything else -1.
    int FindWriterIDByDescription(const char *description) const;
    int FindReaderIDByDescription(const char *description) const;
};

// Common part of the importer and the exporter.
class FbxIOBase : public FbxObject
{
public:
    FbxIOBase(FbxManager &manager, const char *name) : FbxObject(manager, name) {}

    virtual bool Initialize(const char *fileName, int fileFormat = -1, FbxIOSettings *settings = nullptr) = 0;
    FbxStatus &GetStatus() { return mStatus; }
    const char *GetFileName() const { return mFileName.c_str(); }

protected:
    FbxStatus mStatus;
    std::string mFileName;
};

#endif
