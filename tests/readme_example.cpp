#include <string>

#include "g1/G1mFile.h"

// dir holds body.g1m. Writes body.g1m.xml with its buffer folder body/, the
// submesh dumps 0.vb, 0.ib, 0.fmt and 0.vgmap, and body_new.g1m.
bool RoundTripModel(const std::string &dir)
{
    G1mFile model;
    if (!model.SmartLoad(dir + "/body.g1m"))
        return false;
    model.SetDefaultBoneNames(); // or model.LoadBoneNames(dir + "/body.oid")
    if (!model.SmartSave(dir + "/body.g1m.xml"))
        return false;

    // ... a person edits body.g1m.xml and the files of body/ ...
    G1mFile edited;
    if (!edited.SmartLoad(dir + "/body.g1m.xml"))
        return false;

    if (!edited.ExportTo3DM(dir, true))
        return false;
    // ... an outside mesh tool edits 0.vb, 0.ib and 0.vgmap ...
    if (!edited.ImportSubmeshFrom3DM(0, dir + "/0.vb", dir + "/0.ib", dir + "/0.vgmap"))
        return false;
    return edited.SmartSave(dir + "/body_new.g1m");
}
